// The timeline model and its editing: clip names, target times with the 24-hour clamp, layout,
// trims with their warnings, splits, silences, the 70-clip limit, clearing and the primary master.

#include <QDir>

#include "CompositionTestSupport.h"

namespace compositiontest {
namespace {

const FrameRate k24(FrameRate::Rate24);
const FrameRate k25(FrameRate::Rate25);

TEST(ClipNames, LetterAndPartSuffixes)
{
    struct Case {
        int letter, part;
        const char* expected;
    };
    // Zero means no suffix, for letter and part alike. After Z the letters start over behind a
    // number: index 27 is one full round of 26 plus one, hence 2A, and 53 is two rounds plus one,
    // hence 3A. Part numbers are padded to two digits.
    const Case cases[] = {{0, 0, "Name"},      {1, 0, "Name(A)"},    {26, 0, "Name(Z)"},   {27, 0, "Name(2A)"},
                          {52, 0, "Name(2Z)"}, {53, 0, "Name(3A)"},  {0, 1, "Name-01"},    {0, 10, "Name-10"},
                          {2, 3, "Name(B)-03"}};
    for (const Case& c : cases) {
        Clip clip(makeMaster("/m/a.tavrel", "Name", k24, 1.0));
        clip.letterIndex = c.letter;
        clip.partNumber = c.part;
        EXPECT_EQ(clipDisplayName(clip), QString::fromLatin1(c.expected)) << c.letter << " " << c.part;
    }
    // A master built from just a sample rate and a frame rate has no file behind it and stands for
    // silence.
    EXPECT_EQ(clipDisplayName(Clip(Master(kRate, k24))), QString()) << "a silence has no name";
}

// Most of these tests load a finished composition through loadComposition, which avoids the load
// queue, and then edit it through the gateway's menu and popup calls.
class Timeline : public GatewayTest {};

TEST_F(Timeline, PartsOfOneFileAreNumberedByTrimmedStartWhateverTheirOrder)
{
    const Master a = makeMaster("/m/a.tavrel", "Name", k24, 30.0);
    // The clip starting at sample 40000 stands first on the timeline but is the last part of the
    // file, so it is called Name-03. Numbers follow the position in the source, not on the
    // timeline.
    loadComposition({a}, {makeClip(a, 40000, 60000), makeClip(a, 0, 20000), makeClip(a, 20000, 40000)});
    EXPECT_EQ(clipNames(), (QStringList{"Name-03", "Name-01", "Name-02"}));
    EXPECT_EQ(gw->masterNamesFromClips(), (QStringList{"Name"})) << "later parts are not listed";
}

TEST_F(Timeline, FilesSharingANameGetLettersInPathOrder)
{
    const Master b = makeMaster("/m/b/x.tavrel", "Name", k24, 10.0);
    const Master a = makeMaster("/m/a/x.tavrel", "Name", k24, 10.0);
    const Master c = makeMaster("/m/c/x.tavrel", "Name", k24, 10.0);
    const Master other = makeMaster("/m/o.tavrel", "Other", k24, 10.0);
    // Letters come from the sorted paths, so /m/a/x.tavrel is A although b is listed and placed
    // first. Parts are counted within one file: just the file with two clips gets -01 and -02, and
    // a name used by a single file gets no letter.
    loadComposition({a, b, c, other}, {makeClip(b, 0, 2000), makeClip(other, 0, 2000), makeClip(a, 0, 2000),
                                       makeClip(c, 0, 2000), makeClip(a, 2000, 4000)});
    EXPECT_EQ(clipNames(), (QStringList{"Name(B)", "Other", "Name(A)-01", "Name(C)", "Name(A)-02"}));
    // One entry stands for each file, at the place of its first clip on the timeline, and without
    // letter or part. The second clip of a is the one left out.
    EXPECT_EQ(gw->masterNamesFromClips(), (QStringList{"Name", "Other", "Name", "Name"}));
}

TEST_F(Timeline, TheTwentySeventhFileOfOneNameReadsTwoA)
{
    QVector<Master> masters;
    QVector<Clip> clips;
    for (int i = 0; i < 27; ++i) {
        // Adding 10 keeps the folder names at two digits, from 10 to 36, so sorting them as text
        // gives the numeric order. With plain numbers, 10 would come before 2 and the letters
        // would not match the loop.
        masters << makeMaster(QString("/m/%1/x.tavrel").arg(i + 10), "Name", k24, 1.0);
        clips << makeClip(masters.back(), 0, 2000);
    }
    loadComposition(masters, clips);
    EXPECT_EQ(clipNames().front(), "Name(A)");
    EXPECT_EQ(clipNames().at(25), "Name(Z)");
    EXPECT_EQ(clipNames().at(26), "Name(2A)");
}

TEST_F(Timeline, TargetTimesFollowEachOtherFromTheSourceStart)
{
    const Master a = makeMaster("/m/a.tavrel", "A", k24, 20.0, tc(k24, "01:00:00:00"));
    const Master s(kRate, k24);
    // The silence asks for 00:59:59:00, but the timeline starts at the target of the first clip
    // with a master, 01:00:00:00. The silence fills that first second, and the master's clip is
    // pushed to 01:00:01:00.
    loadComposition({a}, {makeClip(s, 0, 48000, tc(k24, "00:59:59:00")),
                          makeClip(a, a.start, a.start + 96000, tc(k24, "01:00:00:00"))});
    EXPECT_EQ(gw->sourceStart(), tc(k24, "01:00:00:00")) << "the first master clip's target start";
    ASSERT_EQ(gw->clipRows().size(), 2);
    EXPECT_EQ(gw->clipRows()[0].targetStart, tc(k24, "01:00:00:00"));
    EXPECT_EQ(gw->clipRows()[1].targetStart, tc(k24, "01:00:01:00"));
    // One second of silence and 96000 samples, or two seconds, put the end at 01:00:03:00.
    EXPECT_EQ(gw->universeEnd(), tc(k24, "01:00:03:00"));
    EXPECT_EQ(gw->universeDurationTimeCode(), "00:00:03:00");
    // There is a separator before the first clip and one after each clip, so two clips give three.
    EXPECT_EQ(gw->separatorRows().size(), 3);
}

TEST_F(Timeline, TheEndIsClampedAtTheLastFrameBeforeMidnightAt25Fps)
{
    const Master a = makeMaster("/m/a.tavrel", "A", k25, 60.0, tc(k25, "23:59:00:00"));
    // Clips of 40, 40 and 10 seconds from 23:59:00:00 would run 30 seconds past midnight.
    loadComposition({a}, {makeClip(a, a.start, a.start + 40 * 48000, a.start),
                          makeClip(a, a.start, a.start + 40 * 48000), makeClip(a, a.start, a.start + 10 * 48000)});
    const Samples limit = tc(k25, "23:59:59:24");
    ASSERT_EQ(gw->clipRows().size(), 3);
    // The second clip still starts at its true place, 40 seconds in; only its end is cut back to
    // the limit.
    EXPECT_EQ(gw->clipRows()[1].targetStart, tc(k25, "23:59:40:00"));
    EXPECT_EQ(gw->clipRows()[1].targetEnd, limit);
    // Lying wholly beyond the limit, the third clip shrinks to zero length there instead of
    // wrapping round to the start of the day.
    EXPECT_EQ(gw->clipRows()[2].targetStart, limit);
    EXPECT_EQ(gw->clipRows()[2].targetEnd, limit);
    EXPECT_TRUE(gw->crossingMidnight());
    EXPECT_TRUE(gw->crossingMidnightBoundary());
    // Notifications from loading are removed first, because hasValidOutputParameters reports its
    // reason through the same channel.
    takeNotifications();
    EXPECT_FALSE(gw->hasValidOutputParameters());
    EXPECT_EQ(takeNotifications(),
              (QStringList{"error:crossing_midnight_boundary|message:crossing_midnight_boundary_non_adm"}));
}

TEST_F(Timeline, AdmOutputHasAnEarlierDayLimit)
{
    const Master a = makeMaster("/m/a.tavrel", "A", k24, 60.0, tc(k24, "23:58:00:00"));
    // The timeline ends at 23:59:00:00, a full minute before midnight. That is late enough for
    // output format 2 to be refused while the other three accept it.
    loadComposition({a}, {makeClip(a, a.start, a.start + 60 * 48000, a.start)});
    ASSERT_EQ(gw->universeEnd(), tc(k24, "23:59:00:00"));
    struct Case {
        int format;
        bool crossing;
        const char* message;
    };
    const Case cases[] = {{0, false, nullptr},
                          {1, false, nullptr},
                          {2, true, "error:crossing_midnight_boundary|message:crossing_midnight_boundary_adm"},
                          {3, false, nullptr}};
    for (const Case& c : cases) {
        gw->setSelectedFileFormatIdx(c.format);
        // Draining after the format change leaves just what the validity check itself reports.
        takeNotifications();
        EXPECT_EQ(gw->crossingMidnightBoundary(), c.crossing) << c.format;
        EXPECT_EQ(gw->hasValidOutputParameters(), !c.crossing) << c.format;
        EXPECT_EQ(takeNotifications(), c.message ? QStringList{c.message} : QStringList()) << c.format;
    }
}

TEST_F(Timeline, FfoaMustLieInsideTheTimeline)
{
    const Master a = makeMaster("/m/a.tavrel", "A", k24, 10.0, tc(k24, "01:00:00:00"));
    loadComposition({a}, {makeClip(a, a.start, a.start + 10 * 48000, a.start)});
    gw->setOutputFfoaEnabled(true);
    // The timeline covers 01:00:00:00 up to 01:00:10:00, and its end does not belong to it. An
    // FFOA on the end is refused, while one on the very first frame is accepted.
    gw->setOutputFfoaInSourceFps("01:00:10:00");
    takeNotifications();
    EXPECT_FALSE(gw->hasValidOutputParameters());
    EXPECT_EQ(takeNotifications(), (QStringList{"error:invalidffoa|message:invalidffoa 01:00:00:00 01:00:10:00"}));
    gw->setOutputFfoaInSourceFps("01:00:00:00");
    EXPECT_TRUE(gw->hasValidOutputParameters());
    EXPECT_TRUE(takeNotifications().isEmpty());
}

TEST_F(Timeline, LayoutWidthsOfLoadingShortAndSingleClips)
{
    const Master a = makeMaster("/m/a.tavrel", "A", k24, 600.0);
    const Master shortOne = makeMaster("/m/s.tavrel", "S", k24, 600.0);
    // One clip lasts 600 seconds and the other a single frame of 2000 samples. Drawn to scale, the
    // second would be narrower than a pixel, so the minimum widths take over.
    loadComposition({a, shortOne}, {makeClip(a, 0, 600 * 48000), makeClip(shortOne, 0, 2000)});
    ASSERT_EQ(gw->clipRows().size(), 2);
    EXPECT_EQ(gw->clipRows()[1].size, 20) << "a very short clip is drawn 20 pixels wide";
    ASSERT_EQ(gw->segmentRows().size(), 2);
    EXPECT_EQ(gw->segmentRows()[1].size, 5) << "and 5 in the overview strip";
    EXPECT_EQ(gw->segmentRows()[0].pos, 2);
    // The separators and clips tile the content, and the drop room follows the last separator.
    int x = 0;
    for (int i = 0; i < gw->clipRows().size(); ++i) {
        EXPECT_EQ(gw->separatorRows()[i].pos, x);
        // A separator takes 24 pixels and the next clip begins right behind it; x carries the
        // running position and must match each row without gaps.
        x += 24;
        EXPECT_EQ(gw->clipRows()[i].pos, x);
        x += gw->clipRows()[i].size;
    }
    EXPECT_EQ(gw->separatorRows().back().pos, x);
    EXPECT_EQ(gw->dropInfoPos(), x + 24);
    // Behind the clips come the last separator with 24 pixels, the drop room with 170 and a margin
    // of 10.
    EXPECT_EQ(gw->totalClipsSize(), x + 24 + 170 + 10);

    // One loaded clip fills the strip; a dropped master still loading is 170 wide and takes no time.
    gw->handleMenuClear(true);
    loadComposition({a}, {makeClip(a, 0, 48000)});
    ASSERT_EQ(gw->segmentRows().size(), 1);
    EXPECT_EQ(gw->segmentRows()[0].pos, 2);
    // The strip is 800 pixels wide and keeps a margin of 2 on either side, which leaves 796 for a
    // lone clip.
    EXPECT_EQ(gw->segmentRows()[0].size, 800 - 4);
    ASSERT_TRUE(gw->handleDropAreaDropped(900.0f, bandY(), "file:///m/new.tavrel"));
    ASSERT_EQ(gw->clipRows().size(), 2);
    EXPECT_TRUE(gw->clipRows()[1].loading);
    EXPECT_EQ(gw->clipRows()[1].size, 170);
    // The clip's length is unknown until its master has loaded, so start and end coincide and the
    // times of the others do not shift for now.
    EXPECT_EQ(gw->clipRows()[1].targetStart, gw->clipRows()[1].targetEnd);
    EXPECT_EQ(gw->segmentRows().size(), 1) << "no segment for a clip still loading";
}

// Trims on a clip of a master from 00:00:01:00 to 00:00:11:00 at 24 fps (frames of 2000 samples).
class Trim : public GatewayTest {
protected:
    void SetUp() override
    {
        GatewayTest::SetUp();
        // The master starts at sample 48000, or 00:00:01:00, and lasts ten seconds, so trims can
        // lie between 48000 and 528000.
        master = makeMaster("/m/a.tavrel", "A", k24, 10.0, 48000);
        // The clip is trimmed at both ends, from 00:00:02:00 to 00:00:09:00, which leaves room to
        // move either bound outwards as well as inwards.
        loadComposition({master}, {makeClip(master, 96000, 432000)});
        // Trims, splits and resets act on the selected clip, so a test of this fixture starts with
        // clip 0 selected.
        clickClip(0);
    }
    Master master;
};

TEST_F(Trim, ValuesAndTheirWarnings)
{
    enum Op { Start, End, Both };
    struct Case {
        Op op;
        const char* first;
        const char* second;
        const char* warning;  // signal name or nullptr
        Samples start, end;
    };
    // A single bound outside the master is refused with a warning and both trims stay. Given
    // together, the bounds are clamped instead: 00:00:00:00 and 00:00:20:00 become 48000 and
    // 528000 without a warning. Start and end on the same frame would leave an empty clip, which
    // brings the length warning in either form.
    const Case cases[] = {
        {Start, "00:00:01:00", "", nullptr, 48000, 432000},
        {Start, "00:00:00:23", "", "showInvalidClipTrimStartPopup", 96000, 432000},
        {Start, "00:00:09:00", "", "showInvalidClipLengthPopup", 96000, 432000},
        {End, "00:00:02:00", "", "showInvalidClipLengthPopup", 96000, 432000},
        {End, "00:00:11:01", "", "showInvalidClipTrimEndPopup", 96000, 432000},
        {End, "00:00:11:00", "", nullptr, 96000, 528000},
        {Both, "00:00:00:00", "00:00:20:00", nullptr, 48000, 528000},
        {Both, "00:00:05:00", "00:00:05:00", "showInvalidClipLengthPopup", 96000, 432000},
        {Both, "00:00:03:00", "00:00:04:00", nullptr, 144000, 192000},
    };
    for (const Case& c : cases) {
        // Each case starts from the same trims.
        gw->setTrimmedStartEnd("00:00:02:00", "00:00:09:00");
        QSignalSpy length(gw.get(), &CompositionGateway::showInvalidClipLengthPopup);
        QSignalSpy start(gw.get(), &CompositionGateway::showInvalidClipTrimStartPopup);
        QSignalSpy end(gw.get(), &CompositionGateway::showInvalidClipTrimEndPopup);
        if (c.op == Start)
            gw->setTrimmedStart(c.first);
        else if (c.op == End)
            gw->setTrimmedEnd(c.first);
        else
            gw->setTrimmedStartEnd(c.first, c.second);
        const QString fired = length.count() ? "showInvalidClipLengthPopup"
                              : start.count() ? "showInvalidClipTrimStartPopup"
                              : end.count()   ? "showInvalidClipTrimEndPopup"
                                              : QString();
        EXPECT_EQ(fired, c.warning ? QString(c.warning) : QString()) << c.first << " " << c.second;
        // A refused value must raise exactly one popup; the line above alone would hide a second
        // one behind the first.
        EXPECT_EQ(length.count() + start.count() + end.count(), c.warning ? 1 : 0);
        EXPECT_EQ(gw->clipRows()[0].trimmedStart, c.start) << c.first << " " << c.second;
        EXPECT_EQ(gw->clipRows()[0].trimmedEnd, c.end) << c.first << " " << c.second;
    }
}

TEST_F(Trim, ResetOfAnUntrimmedClipLeavesTheDirtyFlag)
{
    gw->setTrimmedStartEnd("00:00:01:00", "00:00:11:00");
    // Setting the trims may itself mark the composition as changed, so the flag is cleared before
    // the reset that must leave it alone.
    gw->setDirty(false);
    EXPECT_FALSE(gw->selectedClipCanBeReset());
    gw->handleContextReset();
    EXPECT_FALSE(gw->isDirty());
    gw->setTrimmedStart("00:00:03:00");
    EXPECT_TRUE(gw->isDirty());
    EXPECT_TRUE(gw->selectedClipCanBeReset());
    gw->handleContextReset();
    // Reset goes back to the full extent of the master, 48000 to 528000, not to the trims the clip
    // was loaded with.
    EXPECT_EQ(gw->clipRows()[0].trimmedStart, 48000);
    EXPECT_EQ(gw->clipRows()[0].trimmedEnd, 528000);
}

TEST_F(Trim, SplitAtTheBoundsWarnsAndInTheMiddleMakesTwoParts)
{
    gw->setTrimmedStartEnd("00:00:02:00", "00:00:09:00");
    QSignalSpy warning(gw.get(), &CompositionGateway::showInvalidClipLengthPopup);
    // A split on either bound would leave one part without samples, so it warns and the clip stays
    // whole.
    gw->split("00:00:02:00");
    gw->split("00:00:09:00");
    EXPECT_EQ(warning.count(), 2);
    EXPECT_EQ(gw->clipRows().size(), 1);
    // The menu action just opens the popup; the cut is made by split(), which also closes it.
    gw->handleMenuSplit();
    EXPECT_TRUE(gw->popupOpened());
    gw->split("00:00:05:00");
    EXPECT_FALSE(gw->popupOpened());
    ASSERT_EQ(gw->clipRows().size(), 2);
    EXPECT_EQ(clipNames(), (QStringList{"A-01", "A-02"}));
    // Five seconds are sample 240000, where the first part ends and the second begins, so no
    // sample is lost or played twice.
    EXPECT_EQ(gw->clipRows()[0].trimmedEnd, 240000);
    EXPECT_EQ(gw->clipRows()[1].trimmedStart, 240000);
    EXPECT_EQ(gw->clipRows()[1].trimmedEnd, 432000);
    // Neither part inherits the selection, so code that acts on the selected clip has to select
    // one again.
    EXPECT_EQ(gw->selectedClipIndex(), -1);
    EXPECT_EQ(gw->separatorRows().size(), 3);
}

TEST_F(Trim, SplitNeedsTwoFramesOfNominalRate)
{
    // At 24 fps two frames are 4000 samples, enough for one frame on each side of a cut. The
    // single frame tried next cannot be divided.
    gw->setTrimmedStartEnd("00:00:02:00", "00:00:02:02");
    EXPECT_TRUE(gw->selectedClipCanBeSplit());
    gw->setTrimmedStartEnd("00:00:02:00", "00:00:02:01");
    EXPECT_FALSE(gw->selectedClipCanBeSplit());
}

TEST_F(Trim, SilencesAreInsertedBeforeAndResized)
{
    QSignalSpy silenceWarning(gw.get(), &CompositionGateway::showInvalidSilenceLengthPopup);
    gw->handleMenuAddSilenceBefore();
    // Separator 0 lies in front of clip 0. The index is kept when a length is refused, so the
    // second insertSilence call still knows its place.
    EXPECT_EQ(gw->insertSilenceSeparatorIndex(), 0);
    gw->insertSilence("00:00:00:00");
    EXPECT_EQ(silenceWarning.count(), 1);
    EXPECT_EQ(gw->clipRows().size(), 1);
    gw->insertSilence("00:00:01:00");
    ASSERT_EQ(gw->clipRows().size(), 2);
    EXPECT_TRUE(gw->clipRows()[0].isSilence);
    // A silence counts its samples from zero, so its trimmed end is also its length.
    EXPECT_EQ(gw->clipRows()[0].trimmedEnd, 48000);
    // The new silence takes over the selection, which is why setLength below changes it and not
    // the master's clip.
    EXPECT_EQ(gw->selectedClipIndex(), 0);
    EXPECT_TRUE(gw->selectedClipIsSilence());
    EXPECT_EQ(gw->separatorRows().size(), 3);
    EXPECT_EQ(gw->clipRows()[1].targetStart, gw->sourceStart() + 48000);

    QSignalSpy lengthWarning(gw.get(), &CompositionGateway::showInvalidClipLengthPopup);
    gw->setLength("00:00:00:00");
    // Zero length is refused for an existing silence too, but with the clip length popup rather
    // than the one used on insertion.
    EXPECT_EQ(lengthWarning.count(), 1);
    gw->setLength("00:00:02:12");
    // Two seconds and twelve frames are 96000 + 24000 = 120000 samples, and the clip behind the
    // silence moves by the same amount.
    EXPECT_EQ(gw->clipRows()[0].trimmedEnd, 2 * 48000 + 12 * 2000);
    EXPECT_EQ(gw->clipRows()[1].targetStart, gw->sourceStart() + 2 * 48000 + 12 * 2000);
}

TEST_F(Timeline, SeventyClipsAtMost)
{
    const Master a = makeMaster("/m/a.tavrel", "A", k24, 100.0);
    QVector<Clip> clips;
    for (int i = 0; i < 80; ++i)
        clips << makeClip(a, i * 48000, (i + 1) * 48000);
    QSignalSpy limit(gw.get(), &CompositionGateway::maxClipsReached);
    loadComposition({a}, clips);
    // Ten clips are too many, yet the limit is reported once for the load as a whole; the first 70
    // stay.
    EXPECT_EQ(limit.count(), 1);
    EXPECT_EQ(gw->clipRows().size(), 70);
    EXPECT_EQ(gw->separatorRows().size(), 71) << "the timeline still ends with a separator";

    // Adding, splitting and inserting a silence are refused at the limit and change nothing.
    clickClip(3);
    // Clip 3 covers the fourth second, so 00:00:03:12 lies in its middle and the split would be
    // valid. The clip limit is the reason it is refused.
    gw->split("00:00:03:12");
    gw->handleMenuAddSilenceAfter();
    gw->insertSilence("00:00:01:00");
    gw->handleSelectMaster(0, 0, 0, false);
    gw->handleMenuAddToTimeline();
    // One signal from the load and one from each of the three refused edits make four.
    EXPECT_EQ(limit.count(), 4);
    EXPECT_EQ(gw->clipRows().size(), 70);
    EXPECT_EQ(gw->separatorRows().size(), 71);
}

TEST_F(Timeline, RemovingClipsAndMasters)
{
    const Master a = makeMaster("/m/a.tavrel", "A", k24, 10.0);
    const Master b = makeMaster("/m/b.tavrel", "B", k24, 10.0);
    loadComposition({a, b}, {makeClip(a, 0, 48000), makeClip(b, 0, 48000), makeClip(a, 48000, 96000)});
    gw->handleSelectMaster(0, 0, 0, false);
    QSignalSpy confirm(gw.get(), &CompositionGateway::openConfirmRemoveDialog);
    // Without confirmation nothing is removed. The signal carries the path and the number of clips
    // that would go with the master, here two.
    gw->handleMenuRemove(false);
    ASSERT_EQ(confirm.count(), 1);
    EXPECT_EQ(confirm.at(0).at(0).toString(), "/m/a.tavrel");
    EXPECT_EQ(confirm.at(0).at(1).toInt(), 2);
    EXPECT_EQ(gw->masterRows().size(), 2);
    gw->handleMenuRemove(true);
    EXPECT_EQ(gw->masterRows().size(), 1);
    // Row 0 is removed, and the selection stays in range by falling on the master that moves up.
    EXPECT_EQ(gw->selectedIndex(), 0);
    ASSERT_EQ(gw->clipRows().size(), 1);
    EXPECT_EQ(gw->clipRows()[0].filename, "/m/b.tavrel");
    EXPECT_EQ(gw->separatorRows().size(), 2);

    clickClip(0);
    // After the click the clip is the target of the same menu action, so the clip goes and its
    // master stays listed.
    gw->handleMenuRemove();
    EXPECT_TRUE(gw->clipRows().isEmpty());
    EXPECT_TRUE(gw->separatorRows().isEmpty()) << "removing the last clip empties the separators";
    EXPECT_TRUE(gw->isEmpty());
    EXPECT_EQ(gw->masterRows().size(), 1);
}

TEST_F(Timeline, ClearAsksFirstAndClearTimelineKeepsTheMasters)
{
    const Master a = makeMaster("/m/a.tavrel", "A", k25, 10.0);
    loadComposition({a}, {makeClip(a, 0, 48000)});
    gw->handleSelectMaster(0, 0, 0, false);
    QSignalSpy confirm(gw.get(), &CompositionGateway::openConfirmNewCompositionDialog);
    gw->handleMenuClear(false);
    EXPECT_EQ(confirm.count(), 1);
    EXPECT_EQ(gw->clipRows().size(), 1);

    // Clearing the timeline keeps the masters, and therefore also the frame rate they were checked
    // against.
    gw->handleMenuClearTimeline(true);
    EXPECT_TRUE(gw->clipRows().isEmpty());
    EXPECT_EQ(gw->masterRows().size(), 1);
    EXPECT_EQ(gw->compositionFrameRate(), k25);
    EXPECT_EQ(gw->selectedIndex(), 0);

    gw->handleMenuClear(true);
    EXPECT_TRUE(gw->masterRows().isEmpty());
    // A full clear leaves no valid frame rate, so the next master can set one freely, while the
    // sample rate reads 48000.
    EXPECT_FALSE(gw->compositionFrameRate().isValid());
    EXPECT_EQ(gw->sampleRate(), 48000.0);
    EXPECT_EQ(gw->sourceFrameRate(), QString());
}

TEST_F(Timeline, PrimaryMasterFollowsItsClips)
{
    const Master a = makeMaster("/m/a.tavrel", "A", k24, 10.0);
    const Master b = makeMaster("/m/b.tavrel", "B", k24, 10.0);
    // The last argument is the primary master's index, counted in the list of master clips and not
    // in the clip rows.
    loadComposition({a, b}, {makeClip(a, 0, 48000), makeClip(b, 0, 48000)}, 1);
    EXPECT_EQ(gw->primaryMasterIndex(), 1);
    EXPECT_EQ(gw->primaryMasterPath(), "/m/b.tavrel");

    // A silence before B's clip: the combo box re-finds B in the list of master clips.
    clickClip(1);
    gw->handleMenuAddSilenceBefore();
    // B's clip moves from row 1 to row 2, but its place in the list of master clips stays 1.
    gw->insertSilence("00:00:01:00");
    gw->updatePrimaryMasterIndex();
    EXPECT_EQ(gw->primaryMasterIndex(), 1) << "silences are not listed";
    EXPECT_EQ(gw->primaryMasterPath(), "/m/b.tavrel");

    // Removing every clip of the primary master makes the first clip's master primary.
    clickClip(2);
    gw->handleMenuRemove();
    gw->updatePrimaryMasterIndex();
    EXPECT_EQ(gw->primaryMasterIndex(), 0);
    EXPECT_EQ(gw->primaryMasterPath(), "/m/a.tavrel");

    gw->handleMenuClearTimeline(true);
    gw->updatePrimaryMasterIndex();
    // With no clip left there is no primary master, which is shown as -1.
    EXPECT_EQ(gw->primaryMasterIndex(), -1);
}

TEST_F(Timeline, ImfOutputWithAStartTimeAsksBeforeTheFileDialog)
{
    const Master a = makeMaster("/m/a.tavrel", "A", k24, 10.0);
    loadComposition({a}, {makeClip(a, 0, 48000)});
    gw->setSelectedFileFormatIdx(3);
    QSignalSpy question(gw.get(), &CompositionGateway::openConvertToIMFForcedStartTime);
    QSignalSpy dialog(gw.get(), &CompositionGateway::openConvertOutputFileDialog);
    // The start time is still zero, so there is nothing to ask and the file dialog opens directly.
    gw->handleConvertOutputFilenameSelector(false);
    EXPECT_EQ(question.count(), 0);
    EXPECT_EQ(dialog.count(), 1);
    gw->setSourceStartTime("01:00:00:00");
    EXPECT_EQ(gw->sourceStart(), tc(k24, "01:00:00:00"));
    EXPECT_EQ(gw->universeStart(), gw->sourceStart());
    // Now the question comes instead of the dialog, whose count stays at 1. Calling again with
    // true is the positive answer and opens the dialog without asking twice.
    gw->handleConvertOutputFilenameSelector(false);
    EXPECT_EQ(question.count(), 1);
    EXPECT_EQ(dialog.count(), 1);
    gw->handleConvertOutputFilenameSelector(true);
    EXPECT_EQ(dialog.count(), 2);
    gw->setSelectedFileFormatIdx(0);
    gw->handleConvertOutputFilenameSelector(false);
    EXPECT_EQ(dialog.count(), 3) << "only IMF output asks";
}

TEST_F(Timeline, AMissingMasterIsReportedOnceAndNothingIsQueued)
{
    const Master a = makeMaster("/nonexistent/a.tavrel", "A", k24, 10.0);
    const Master b = makeMaster("/nonexistent/b.tavrel", "B", k24, 10.0);
    // The silence in front has no file to look for and must not be reported. B stands before A on
    // the timeline though A is first in the master list, which shows which order the check
    // follows.
    loadComposition({a, b}, {makeClip(Master(kRate, k24), 0, 48000), makeClip(b, 0, 48000), makeClip(a, 0, 48000)});
    takeNotifications();
    gw->handleConvertToMaster(QUrl::fromLocalFile(QDir::tempPath() + "/out.tavrel"));
    const QStringList notes = takeNotifications();
    ASSERT_EQ(notes.size(), 1) << notes.join(" / ").toStdString();
    EXPECT_TRUE(notes[0].contains("/nonexistent/b.tavrel")) << "the first missing master in timeline order";
    // The request ends before any processing starts, so the window must not be left in its modal
    // state.
    EXPECT_FALSE(gw->isProcessing());
    EXPECT_FALSE(gw->enableModalMode());
}

TEST_F(Timeline, SilencesOnlyLeaveConvertDisabled)
{
    const Master a = makeMaster("/m/a.tavrel", "A", k24, 10.0);
    loadComposition({a}, {makeClip(Master(kRate, k24), 0, 48000)});
    EXPECT_FALSE(gw->isEmpty());
    // A silence counts as content for isEmpty but gives nothing to convert, so conversion depends
    // on onlySilenceOrEmpty as well.
    EXPECT_TRUE(gw->onlySilenceOrEmpty());
    EXPECT_FALSE(gw->isConvertEnabled());
}

TEST_F(Timeline, CancelPopupRestoresTheTrimPreview)
{
    const Master a = makeMaster("/m/a.tavrel", "A", k24, 60.0);
    loadComposition({a}, {makeClip(a, 480000, 60 * 48000)});
    clickClip(0);
    // A copy is needed, because the drag changes the selected clip's record and the old values are
    // compared afterwards.
    const Clip before = gw->clipRows()[0];
    // Press on the end handle, drag left and release: the trim popup opens.
    const float handle = static_cast<float>(before.pos + before.size - 2) - gw->flickContentX();
    ASSERT_TRUE(gw->handleMouseAreaPressed(handle, bandY(), false));
    gw->handleMouseAreaPositionChanged(handle - 40.0f, bandY(), true);
    gw->handleMouseAreaReleased(handle - 40.0f, bandY());
    ASSERT_TRUE(gw->popupOpened());
    // The drag already changes the width while the popup is open, so cancelling has something to
    // undo.
    EXPECT_NE(gw->selectedClipRecord().size, before.size);
    gw->cancelPopup(false);
    EXPECT_TRUE(gw->popupCanceled());
    // A trim side of 0 means that neither handle is held any more.
    EXPECT_EQ(gw->trimSide(), 0);
    EXPECT_EQ(gw->selectedClipRecord().size, before.size);
    EXPECT_EQ(gw->selectedClipRecord().pos, before.pos);
    // The two calls form a pair: false cancels the popup and raises the flag, true lowers it
    // again.
    gw->cancelPopup(true);
    EXPECT_FALSE(gw->popupCanceled());
}

}  // namespace
}  // namespace compositiontest
