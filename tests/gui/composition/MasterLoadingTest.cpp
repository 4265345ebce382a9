// Masters entering a composition: the load queue, the rate checks, roll-back of an import batch,
// the print-master frame-rate question and the 70-master limit.

#include "CompositionTestSupport.h"

namespace compositiontest {
namespace {

const FrameRate k23(FrameRate::Rate23_976);
const FrameRate k24(FrameRate::Rate24);
const FrameRate k25(FrameRate::Rate25);
const FrameRate k30(FrameRate::Rate30);

// The tests play the back end by hand: a drop or an import fills the queue, then
// onLoadMasterStarted, onLoadMasterProgress and onLoadMasterFinished, or the error or cancel call,
// are made for one path at a time. The rows, the load state and the notifications are compared
// between these steps, so the order of the calls is part of what is tested.
class Loading : public GatewayTest {};

TEST_F(Loading, DropsAreAcceptedByFileSuffix)
{
    struct Case {
        const char* text;
        bool accepted;
    };
    // Suffixes match without regard to case, and one unknown suffix refuses the whole drop. A line
    // break at the end is tolerated, but a blank line between two files is not. Empty text counts
    // as accepted, which is a separate question from whether it adds a master.
    const Case cases[] = {{"", true},
                          {"file:///m/a.tavrel\n", true},
                          {"file:///m/a.WAV", true},
                          {"file:///m/a.otmf\nfile:///m/b.mxf\nfile:///m/c.rpl", true},
                          {"file:///m/a.xml", false},
                          {"file:///m/a.wav\nfile:///m/b.xml", false},
                          {"file:///m/a.wav\n\nfile:///m/b.wav", false}};
    for (const Case& c : cases)
        EXPECT_EQ(CompositionGateway::isAcceptedMasterDrop(c.text), c.accepted) << c.text;
    EXPECT_TRUE(gw->handleDropAreaDropped(10.0f, bandY(), ""));
    EXPECT_TRUE(gw->masterRows().isEmpty()) << "an empty drop adds nothing";
    // The timeline and the masters panel have separate drop handlers; both must refuse the suffix
    // and leave the list as it was.
    EXPECT_FALSE(gw->handleDropAreaDropped(10.0f, bandY(), "file:///m/a.xml"));
    EXPECT_FALSE(gw->handleMasterListDropped(10.0f, 10.0f, "file:///m/a.xml"));
    EXPECT_TRUE(gw->masterRows().isEmpty());
}

TEST_F(Loading, ThreeDroppedMastersWaitInOneQueue)
{
    // The closing line break must not produce a fourth, nameless master.
    ASSERT_TRUE(gw->handleDropAreaDropped(10.0f, bandY(), "file:///m/a.tavrel\nfile:///m/b.tavrel\nfile:///m/c.tavrel\n"));
    ASSERT_EQ(gw->masterRows().size(), 3);
    // Only the head of the queue is handed to the back end. The others are listed at once but keep
    // loadRequested false until the one before them has ended.
    EXPECT_TRUE(gw->masterRows()[0].loadRequested);
    EXPECT_FALSE(gw->masterRows()[1].loadRequested);
    EXPECT_FALSE(gw->masterRows()[2].loadRequested);
    ASSERT_EQ(gw->clipRows().size(), 3);
    EXPECT_EQ(gw->clipRows()[0].filename, "/m/a.tavrel");
    EXPECT_EQ(gw->clipRows()[2].filename, "/m/c.tavrel");
    EXPECT_EQ(gw->loadingClipCount(), 3);
    // Clips still waiting for their masters do not count as content, so the composition is empty
    // although it has three clip rows.
    EXPECT_TRUE(gw->isEmpty());

    // While the clips wait for their masters the pointer changes nothing.
    EXPECT_FALSE(gw->handleMouseAreaPressed(viewCentreOf(1), bandY(), false));
    gw->handleMouseAreaPositionChanged(viewCentreOf(1), bandY(), false);
    // With nothing selected, hovered or marked, both indices and the marker position read -1.
    EXPECT_EQ(gw->selectedClipIndex(), -1);
    EXPECT_EQ(gw->hoveredClipIndex(), -1);
    EXPECT_EQ(gw->markerPos(), -1.0f);

    gw->onLoadMasterStarted("/m/a.tavrel");
    // Progress is reported by path and has to reach both the master row and the clip made from
    // that master.
    gw->onLoadMasterProgress("/m/a.tavrel", 0.5f);
    EXPECT_EQ(gw->masterRows()[0].loadProgress, 0.5f);
    EXPECT_EQ(gw->clipRows()[0].loadProgress, 0.5f);
    EXPECT_FALSE(gw->isConvertEnabled()) << "a master is loading";
    gw->onLoadMasterFinished(makeMaster("/m/a.tavrel", "a.tavrel", k24, 2.0));
    EXPECT_TRUE(gw->masterRows()[1].loadRequested) << "the next master goes to the back end";
    EXPECT_FALSE(gw->masterRows()[2].loadRequested);
    EXPECT_EQ(gw->loadingClipCount(), 2);
    EXPECT_FALSE(gw->clipRows()[0].loading);
    // A clip has no length until its master has loaded; 2.0 seconds at 48000 samples per second
    // then give a trimmed end of 96000.
    EXPECT_EQ(gw->clipRows()[0].trimmedEnd, 96000);
    // The second master has been requested but not yet reported as started, and two clips are
    // still loading. Conversion is enabled again all the same, so it is the started load that
    // blocks it, not the waiting queue.
    EXPECT_TRUE(gw->isConvertEnabled());
    gw->onLoadMasterStarted("/m/b.tavrel");
    gw->onLoadMasterFinished(makeMaster("/m/b.tavrel", "b.tavrel", k24, 2.0));
    gw->onLoadMasterStarted("/m/c.tavrel");
    gw->onLoadMasterFinished(makeMaster("/m/c.tavrel", "c.tavrel", k24, 2.0));
    EXPECT_EQ(gw->loadingClipCount(), 0);
    EXPECT_TRUE(gw->pendingClipIndices().empty()) << "the batch ends when nothing is left to load";
    EXPECT_TRUE(gw->loadState().isEmpty());
    // Three clips of 96000 samples laid end to end from zero finish at 288000.
    EXPECT_EQ(gw->universeEnd(), 3 * 96000);
    EXPECT_EQ(gw->segmentRows().size(), 3);
}

TEST_F(Loading, AMasterAlreadyListedAddsOnlyAClip)
{
    // This import lists the master without placing a clip; the one clip counted below comes from
    // the drop.
    importLoaded(makeMaster("/m/a.tavrel", "a.tavrel", k24, 2.0));
    ASSERT_TRUE(gw->handleDropAreaDropped(10.0f, bandY(), "file:///m/a.tavrel"));
    EXPECT_EQ(gw->masterRows().size(), 1);
    EXPECT_EQ(gw->clipRows().size(), 1);
    // The master is already loaded, so the new clip is complete at once and no load callback is
    // needed to end the batch.
    EXPECT_FALSE(gw->clipRows()[0].loading);
    EXPECT_TRUE(gw->loadState().isEmpty()) << "nothing of the batch is left to load";
    EXPECT_TRUE(gw->pendingClipIndices().empty());
}

TEST_F(Loading, AFrameRateMismatchRollsTheWholeBatchBack)
{
    importLoaded(makeMaster("/m/first.tavrel", "first.tavrel", k25, 2.0));
    // The first master decides the composition's frame rate, against which later ones are checked.
    EXPECT_EQ(gw->compositionFrameRate(), k25);
    EXPECT_EQ(gw->sourceFrameRate(), QString::fromUtf8(k25.name()));
    gw->handleMenuAddToTimeline();
    ASSERT_EQ(gw->clipRows().size(), 1);

    // The last separator is 24 pixels wide, so adding 12 aims at its middle. Subtracting
    // flickContentX turns the content position into the view position that the drop handler takes.
    const float end = static_cast<float>(gw->separatorRows().back().pos + 12) - gw->flickContentX();
    ASSERT_TRUE(gw->handleDropAreaDropped(end, bandY(), "file:///m/b.tavrel\nfile:///m/c.tavrel"));
    ASSERT_EQ(gw->masterRows().size(), 3);
    ASSERT_EQ(gw->clipRows().size(), 3);
    EXPECT_EQ(gw->clipRows()[1].filename, "/m/b.tavrel") << "clips stand at the drop position";
    // Notifications collected so far are drained here, so the comparison below sees just the one
    // caused by the mismatch.
    takeNotifications();
    gw->onLoadMasterStarted("/m/b.tavrel");
    // At this point /m/c.tavrel has not even started. It still goes with /m/b.tavrel, because both
    // came in the same drop and a rate mismatch undoes the whole batch.
    gw->onLoadMasterFinished(makeMaster("/m/b.tavrel", "b.tavrel", k24, 2.0));
    // The message names the master's rate, then the composition's.
    EXPECT_EQ(takeNotifications(), (QStringList{"error:framerate_mismatch|msg:framerate_mismatch 24 fps 25 fps"}));
    ASSERT_EQ(gw->masterRows().size(), 1);
    EXPECT_EQ(gw->masterRows()[0].filename, "/m/first.tavrel");
    ASSERT_EQ(gw->clipRows().size(), 1);
    EXPECT_EQ(gw->clipRows()[0].filename, "/m/first.tavrel");
    // One remaining clip needs a separator on either side of it; those of the two rolled-back
    // clips must be gone.
    EXPECT_EQ(gw->separatorRows().size(), 2);
    EXPECT_EQ(gw->loadingClipCount(), 0);
    // The selection must point at a master that still exists, which after the roll-back is the one
    // in row 0.
    EXPECT_EQ(gw->selectedIndex(), 0);
    EXPECT_TRUE(gw->loadState().isEmpty());
}

TEST_F(Loading, RefusalsOfSampleRates)
{
    struct Case {
        double first, second;
        const char* notification;  // of the second master; nullptr when it is accepted
    };
    const Case cases[] = {{48000.0, 48000.0, nullptr},
                          {48000.0, 44100.0, "error:samplerate_mismatch|msg:samplerate_mismatch"},
                          {48000.0, 96000.0, "error:samplerate_mismatch|msg:samplerate_mismatch"}};
    for (const Case& c : cases) {
        // Each pair needs a cleared composition, since the first master's sample rate would
        // otherwise carry over into the next case.
        gw->clear();
        importLoaded(makeMaster("/m/a.tavrel", "a", k24, 1.0, 0, c.first));
        // Whatever the first import reported is dropped, so the list compared below belongs to the
        // second master.
        takeNotifications();
        importLoaded(makeMaster("/m/b.tavrel", "b", k24, 1.0, 0, c.second));
        EXPECT_EQ(takeNotifications(), c.notification ? QStringList{c.notification} : QStringList()) << c.second;
        // A refused second master leaves the first one listed alone; an accepted one makes two
        // rows.
        EXPECT_EQ(gw->masterRows().size(), c.notification ? 1 : 2) << c.second;
    }

    // A first master at 96 kHz is refused; the next one sets the rates anew.
    gw->clear();
    takeNotifications();
    importLoaded(makeMaster("/m/hi.tavrel", "hi", k24, 1.0, 0, 96000.0));
    EXPECT_EQ(takeNotifications(), (QStringList{"error:unsupported_samplerate|msg:unsupported_samplerate"}));
    EXPECT_TRUE(gw->masterRows().isEmpty());
    // This master runs at 25 fps while the refused one had 24. Had the refusal left its frame rate
    // behind, the import would end in a mismatch notification instead of an empty list.
    importLoaded(makeMaster("/m/lo.tavrel", "lo", k25, 1.0, 0, 48000.0));
    EXPECT_TRUE(takeNotifications().isEmpty());
    EXPECT_EQ(gw->compositionFrameRate(), k25);
    EXPECT_EQ(gw->sampleRate(), 48000.0);
}

TEST_F(Loading, PrintMastersAskForTheirFrameRate)
{
    // A default FrameRate stands for a print master that brings no rate of its own, so the rate
    // must come from the user or from the composition.
    const Master firstRpl = makeMaster("/m/one.rpl", "one.rpl", FrameRate(), 1.0, 0, kRate, ".rpl");
    // Both spies have to exist before the import, as they record only signals sent after their
    // creation.
    QSignalSpy ask(gw.get(), &CompositionGateway::showSourceFrameRateForRPLDialog);
    QSignalSpy info(gw.get(), &CompositionGateway::showRPLFrameRateInfoDialog);
    gw->handleImportMedia({QUrl::fromLocalFile(firstRpl.filename)});
    // The flag is set as soon as the print master is queued, before the back end reports a start.
    // It falls when loading finishes, even though the frame-rate question is still open.
    EXPECT_TRUE(gw->isLoadingRplInProgress());
    gw->onLoadMasterStarted(firstRpl.filename);
    gw->onLoadMasterFinished(firstRpl);
    ASSERT_EQ(ask.count(), 1);
    EXPECT_EQ(ask.at(0).at(0).toString(), "/m/one.rpl");
    EXPECT_FALSE(gw->isLoadingRplInProgress());

    // The choices are 24, 25 and 30 fps; the third sets the composition to 30.
    ASSERT_EQ(gw->sourceFrameRates().size(), 3);
    // The first argument is an index into sourceFrameRates(), not a rate: 2 picks the third entry.
    gw->setSessionFrameRateAndAcceptRpl(2, firstRpl.filename);
    EXPECT_EQ(gw->compositionFrameRate(), k30);
    ASSERT_EQ(gw->masterRows().size(), 1);
    // The answer is written into the master row as well, replacing the missing rate the master was
    // loaded with.
    EXPECT_EQ(gw->masterRows()[0].frameRate, k30);
    EXPECT_TRUE(gw->masterRows()[0].rplAccepted);

    const Master secondRpl = makeMaster("/m/two.rpl", "two.rpl", FrameRate(), 1.0, 0, kRate, ".rpl");
    importLoaded(secondRpl);
    // The composition now has a rate, so the second print master brings up the information dialog
    // instead of the question. Accepting it gives the master the composition's 30 fps.
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info.at(0).at(1).toString(), QString::fromUtf8(k30.displayName()));
    gw->acceptRpl(secondRpl.filename);
    ASSERT_EQ(gw->masterRows().size(), 2);
    EXPECT_EQ(gw->masterRows()[1].frameRate, k30);
    EXPECT_TRUE(takeNotifications().isEmpty());
}

TEST_F(Loading, APrintMasterCannotJoinA23976Composition)
{
    importLoaded(makeMaster("/m/a.tavrel", "a", k23, 1.0));
    takeNotifications();
    importLoaded(makeMaster("/m/b.rpl", "b.rpl", FrameRate(), 1.0, 0, kRate, ".rpl"));
    EXPECT_EQ(takeNotifications(), (QStringList{"error:rpl_unsupported_framerate|msg:rpl_unsupported_framerate"}));
    // The print master is taken out again, and the master that set the rate is left untouched.
    ASSERT_EQ(gw->masterRows().size(), 1);
    EXPECT_EQ(gw->masterRows()[0].filename, "/m/a.tavrel");
}

TEST_F(Loading, CancellingTheLoadingPrintMasterIsNotAllowed)
{
    // Row 0 holds the print master at the head of the queue, row 1 the master waiting behind it.
    // The two cancels below hit these different states.
    gw->handleImportMedia({QUrl::fromLocalFile("/m/p.rpl"), QUrl::fromLocalFile("/m/q.tavrel")});
    QSignalSpy confirm(gw.get(), &CompositionGateway::openConfirmNewCompositionDialog);
    gw->handleCancelMasterLoad(0, false);
    // The refusal shows as the openConfirmNewCompositionDialog signal, with both rows kept. The
    // spy is not reset, so the later counts of 2 and 3 each stand for one more refusal.
    EXPECT_EQ(confirm.count(), 1);
    EXPECT_EQ(gw->masterRows().size(), 2);

    // A waiting master goes at once, with its clips and its batch entry.
    gw->handleCancelMasterLoad(1, false);
    ASSERT_EQ(gw->masterRows().size(), 1);
    EXPECT_FALSE(gw->loadState().contains("/m/q.tavrel"));
    // Even with the confirmation argument set to true, a loading print master blocks the clearing.
    gw->handleMenuClear(true);
    EXPECT_EQ(confirm.count(), 2) << "clearing is refused while a print master loads";
    gw->handleMenuLoadComposition();
    EXPECT_EQ(confirm.count(), 3);
}

TEST_F(Loading, ErrorsAndCancelsOfALoad)
{
    importLoaded(makeMaster("/m/a.tavrel", "a.tavrel", k24, 1.0));
    gw->handleMenuAddToTimeline();
    ASSERT_TRUE(gw->handleDropAreaDropped(1000.0f, bandY(), "file:///m/b.tavrel\nfile:///m/c.tavrel"));
    // A cancel removes only the cancelled master and its clip; the next one goes on loading.
    gw->onLoadMasterStarted("/m/b.tavrel");
    gw->onLoadMasterCanceled("/m/b.tavrel");
    ASSERT_EQ(gw->masterRows().size(), 2);
    EXPECT_EQ(gw->clipRows().size(), 2);
    EXPECT_TRUE(gw->masterRows()[1].loadRequested);
    // The clips were first, b and c at indices 0, 1 and 2, with 1 and 2 pending. Removing b moves
    // c down to 1, so the pending indices must be renumbered along with the rows.
    EXPECT_EQ(gw->pendingClipIndices(), std::vector<int32_t>{1});

    takeNotifications();
    gw->onLoadMasterStarted("/m/c.tavrel");
    // The text shown to the user carries the file name without its folder, then the reason given
    // by the back end. The failed master leaves together with its clip.
    gw->onLoadMasterError("/m/c.tavrel", "unreadable");
    EXPECT_EQ(takeNotifications(),
              (QStringList{"error:loading_master_error|message:loading_master_error c.tavrel\n\nunreadable"}));
    EXPECT_EQ(gw->masterRows().size(), 1);
    EXPECT_EQ(gw->clipRows().size(), 1);
    EXPECT_FALSE(gw->loadingMaster());
}

TEST_F(Loading, SeventyMastersAtMost)
{
    QList<QUrl> many;
    for (int i = 0; i < 68; ++i)
        many << QUrl::fromLocalFile(QString("/m/%1.tavrel").arg(i));
    // Starting from 68 leaves room for exactly two more, so a batch of five crosses the limit in
    // its middle: two are taken and three refused.
    gw->handleImportMedia(many);
    ASSERT_EQ(gw->masterRows().size(), 68);
    QList<QUrl> five;
    QString dropText;
    for (int i = 0; i < 5; ++i) {
        five << QUrl::fromLocalFile(QString("/n/%1.tavrel").arg(i));
        dropText += five.back().toString() + "\n";
    }
    QSignalSpy limit(gw.get(), &CompositionGateway::maxMastersReached);
    gw->handleImportMedia(five);
    EXPECT_EQ(gw->masterRows().size(), 70);
    EXPECT_EQ(limit.count(), 3) << "once for each refused file of the dialog";

    for (int i = 0; i < 2; ++i)
        gw->handleCancelMasterLoad(69 - i, false);
    ASSERT_EQ(gw->masterRows().size(), 68);
    // The three signals of the dialog import are discarded before the drop is counted.
    limit.clear();
    EXPECT_TRUE(gw->handleMasterListDropped(0, 0, dropText));
    EXPECT_EQ(gw->masterRows().size(), 70);
    EXPECT_EQ(limit.count(), 1) << "a drop stops at the first refused file";
    EXPECT_TRUE(gw->clipRows().isEmpty()) << "the masters panel only lists masters";
}

TEST_F(Loading, ACompositionAnswerReplacesEverything)
{
    importLoaded(makeMaster("/m/old.tavrel", "old", k24, 1.0));
    const Master a = makeMaster("/m/a.tavrel", "a", k25, 10.0, tc(k25, "10:00:00:00"));
    const Master s(kRate, k25);
    // The first clip is a gap of one second at 09:59:59:00, and the master's own clip has its
    // target at 10:00:00:00. The source start is taken from the latter, so the gap does not pull
    // the start back by a second.
    loadComposition({a}, {makeClip(s, 0, 48000, tc(k25, "09:59:59:00")),
                          makeClip(a, a.start, a.start + 48000, tc(k25, "10:00:00:00"))});
    ASSERT_EQ(gw->masterRows().size(), 1);
    EXPECT_EQ(gw->masterRows()[0].filename, "/m/a.tavrel");
    // The earlier master had set 24 fps. The answer's 25 fps replaces it without a mismatch,
    // because the old content is gone.
    EXPECT_EQ(gw->compositionFrameRate(), k25);
    EXPECT_EQ(gw->sourceStart(), tc(k25, "10:00:00:00")) << "a composition starting with a gap";
    EXPECT_EQ(gw->sourceStartTime().toStdString(), "10:00:00:00");
    EXPECT_EQ(gw->outputFfoaSamples(), gw->sourceStart());
    EXPECT_EQ(gw->outputFrameRate(), k25);
    EXPECT_EQ(gw->primaryMasterPath(), "/m/a.tavrel");

    takeNotifications();
    gw->onLoadCompositionError("/c/comp.xml", "broken");
    EXPECT_EQ(takeNotifications(),
              (QStringList{"error:loading_composition_error|message:loading_composition_error comp.xml\n\nbroken"}));
}

}  // namespace
}  // namespace compositiontest
