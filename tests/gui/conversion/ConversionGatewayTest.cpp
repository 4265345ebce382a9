// The conversion screen's gateway over synthetic master records: drops, a loaded master's FFOA
// and frame rates, the converted times, the checks before saving, and the notifications.

#include <QSignalSpy>
#include <QUrl>

#include <cmath>
#include <string>

#include "GatewayFixture.h"
#include "ui/values/Settings.h"

namespace gatewaytest {
namespace {

using ConversionGatewayTest = GatewayTest;

// Each text goes through two checks. Entering the drop area asks for exactly one master file,
// while the text check accepts several as long as each line names one. Two lines with a.tavrel and
// b.rpl are therefore accepted but not entered, and with b.xml in the second line both checks say
// no.
TEST_F(ConversionGatewayTest, DropsAcceptOneMasterFile)
{
    struct Case {
        const char* text;
        bool entered;
        bool accepted;
    };
    // The extension is compared without regard to case and taken from the end of the file name, so
    // a folder called masters.tavrel or a name ending in .tavrel.bak does not count. A line break
    // at the end does not make a second file, and a text without any file is refused.
    const Case cases[] = {
        {"file:///masters/a.tavrel", true, true},
        {"file:///masters/a.TAVREL", true, true},
        {"file:///masters/a.Otmf", true, true},
        {"file:///masters/dub_out.rpl", true, true},
        {"file:///masters/track.mxf", true, true},
        {"file:///masters/mix.wav", true, true},
        {"/masters/plain%20path.rpl", true, true},
        {"file:///masters/a.tavrel\r\n", true, true},
        {"file:///masters/a.tavrel\n", true, true},
        {"file:///masters/a.tavrel\nfile:///masters/b.rpl", false, true},
        {"file:///masters/a.tavrel\nfile:///masters/b.rpl\n", false, true},
        {"file:///masters/a.tavrel\nfile:///masters/b.xml", false, false},
        {"file:///masters/composition.xml", false, false},
        {"file:///masters.tavrel/noextension", false, false},
        {"file:///masters/a.tavrel.bak", false, false},
        {"", false, false},
        {"\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(gw->handleDropAreaEntered(QString::fromUtf8(c.text)), c.entered);
        EXPECT_EQ(ConversionGateway::isAcceptedDropText(QString::fromUtf8(c.text)), c.accepted);
    }
    // The drop is checked again by itself, so a refused file does not get in even if the enter
    // step was passed over.
    EXPECT_FALSE(gw->handleDropAreaDropped(QStringLiteral("file:///masters/composition.xml")));
}

// A click on the drop area opens the dialog while nothing is loaded; the menu item opens it in
// either state.
TEST_F(ConversionGatewayTest, ClickOpensTheImportDialogOnlyWithoutMaster)
{
    QSignalSpy dialog(gw, &ConversionGateway::openImportFileDialog);
    gw->handleDropAreaClicked();
    ASSERT_EQ(dialog.count(), 1);
    // takeFirst also empties the spy, so a count of 0 further down means that no new signal came.
    EXPECT_EQ(dialog.takeFirst().at(0).toUrl(), Settings::instance().loadDir());
    // The start of a load is enough to silence the click; the load does not have to finish.
    gw->onLoadMasterStarted(QStringLiteral("/masters/a.tavrel"));
    gw->handleDropAreaClicked();
    EXPECT_EQ(dialog.count(), 0);
    gw->handleMenuImportMedia();
    EXPECT_EQ(dialog.count(), 1);
}

TEST_F(ConversionGatewayTest, ImportAndSaveDialogsRememberTheirFolders)
{
    QTemporaryDir dir;
    // No master is loaded at this point, yet the folder of the chosen output is kept, with a slash
    // at its end, and offered by the next save dialog.
    const QUrl output = QUrl::fromLocalFile(dir.path() + "/.bad.tavrel");
    gw->handleConvertMaster(output);
    EXPECT_EQ(Settings::instance().saveDir(), QUrl::fromLocalFile(dir.path() + "/"));
    QSignalSpy save(gw, &ConversionGateway::openConvertOutputFileDialog);
    gw->handleConvertOutputFilenameSelector();
    ASSERT_EQ(save.count(), 1);
    EXPECT_EQ(save.takeFirst().at(0).toUrl(), QUrl::fromLocalFile(dir.path() + "/"));

    // The file does not exist. Its folder is remembered all the same, so the setting does not
    // depend on a successful import.
    gw->handleImportMedia(QUrl::fromLocalFile(dir.path() + "/missing.tavrel"));
    EXPECT_EQ(Settings::instance().loadDir(), QUrl::fromLocalFile(dir.path() + "/"));
}

// Two refusals in a row, each at a different check. After both of them the gateway must be out of
// its processing state, or the screen would stay locked behind the modal mode.
TEST_F(ConversionGatewayTest, RefusedOutputLeavesProcessing)
{
    load(makeMaster(".tavrel", 0, 10 * second, -1));
    // Fetching the notes also clears them, so calls whose result is dropped throw away what the
    // setup posted and the later counts cover one action each.
    notes();
    QSignalSpy processing(gw, &OutputGateway::processingChanged);
    QSignalSpy modal(gw, &OutputGateway::enableModalModeChanged);
    gw->setSelectedFileFormatIdx(1);
    notes();
    QTemporaryDir dir;
    gw->handleConvertMaster(QUrl::fromLocalFile(dir.path() + "/master.rpl"));
    // One change into processing and one back out. The final state alone would not show that
    // processing was ever entered.
    EXPECT_EQ(processing.count(), 2);
    EXPECT_FALSE(gw->isProcessing());
    EXPECT_FALSE(gw->enableModalMode());
    EXPECT_GE(modal.count(), 2);
    const std::vector<Note> posted = notes();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, "msg:rpl_filename_error");

    // A good name whose input has vanished.
    gw->handleConvertMaster(QUrl::fromLocalFile(dir.path() + "/dub_out.rpl"));
    // This name passes the file name check that refused master.rpl, so the conversion gets as far
    // as looking for its input, /masters/a.tavrel, which does not exist.
    EXPECT_FALSE(gw->isProcessing());
    const std::vector<Note> vanished = notes();
    ASSERT_EQ(vanished.size(), 1u);
    EXPECT_EQ(vanished[0].message, "message:input_master_file_not_found /masters/a.tavrel");
}

// The FFOA shown is moved to the nearest frame, but never to one before the master's start. A
// frame at 24 fps and 48 kHz is 2000 samples, so 10900 goes down to 10000 and 11100 up to 12000.
// With the start at 10500, an FFOA of 10600 is nearest to 10000, which lies before the start, so
// it becomes 12000.
TEST_F(ConversionGatewayTest, LoadedMasterSetsTheFfoa)
{
    struct Case {
        const char* what;
        int64_t start;
        // In samples, with -1 for a master that has no FFOA. The switch is then off and the
        // position falls back to the start, itself moved up to a frame if it lies between two.
        int64_t ffoa;
        bool enabled;
        int64_t samples;
    };
    const Case cases[] = {
        {"no FFOA: the switch is off, the position at the start", 3600 * second, -1, false, 3600 * second},
        {"FFOA on a frame", 0, 5 * frame24, true, 5 * frame24},
        {"FFOA just after a frame goes down", 0, 5 * frame24 + 900, true, 5 * frame24},
        {"FFOA just before a frame goes up", 0, 5 * frame24 + 1100, true, 6 * frame24},
        {"nearest frame before the start goes up", 5 * frame24 + 500, 5 * frame24 + 600, true, 6 * frame24},
        {"FFOA equal to a start between frames", 5 * frame24 + 500, 5 * frame24 + 500, true, 6 * frame24},
        {"start between frames without FFOA", 5 * frame24 + 500, -1, false, 6 * frame24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The spies are made anew for each case, so the counts belong to this load alone although
        // the gateway is shared by all cases.
        QSignalSpy master(gw, &ConversionGateway::masterChanged);
        QSignalSpy inSource(gw, &ConversionGateway::outputFfoaInSourceFpsChanged);
        load(makeMaster(".tavrel", c.start, 10 * second, c.ffoa));
        EXPECT_EQ(gw->outputFfoaEnabled(), c.enabled);
        EXPECT_EQ(gw->outputFfoaSamples(), c.samples);
        EXPECT_EQ(master.count(), 1);
        EXPECT_GE(inSource.count(), 1);
    }
}

TEST_F(ConversionGatewayTest, LoadedMasterPublishesItsRecord)
{
    // The FFOA is 24 frames of 24 fps, one second in, hence 00:00:01:00 both in the map and in the
    // field.
    Master m = makeMaster(".tavrel", 0, 10 * second, 24 * frame24);
    gw->onLoadMasterFinished(m);
    const QVariantMap map = gw->masterMap().toMap();
    EXPECT_EQ(map.value("filename").toString(), "/masters/a.tavrel");
    EXPECT_EQ(map.value("name").toString(), "a.tavrel");
    EXPECT_EQ(map.value("filetype").toString(), ".tavrel");
    EXPECT_EQ(map.value("framerate").toString(), "24 fps");
    EXPECT_EQ(map.value("samplerate").toString(), "48 kHz");
    EXPECT_EQ(map.value("ffoa").toString(), "00:00:01:00");
    EXPECT_EQ(gw->sourceFrameRate(), "24");
    EXPECT_EQ(gw->outputFfoaInSourceFps(), "00:00:01:00");
    // A rate read from the file itself cannot be changed on the screen; the print master test
    // shows when it can.
    EXPECT_TRUE(gw->masterHasReadOnlyFps());
    // The details panel shows it in the conversion form.
    EXPECT_EQ(details()->name(), "a.tavrel");
    EXPECT_TRUE(details()->masterShown());
}

// Format 0 keeps the source rate, drop frame included. Format 1 keeps 30 but turns 23.976 into 24,
// and format 3 turns 29.97 into 23.976.
TEST_F(ConversionGatewayTest, OutputRateFollowsTheSource)
{
    struct Case {
        int format;
        FrameRate source;
        FrameRate output;
    };
    const Case cases[] = {
        {0, FrameRate::Rate25, FrameRate::Rate25},
        {0, FrameRate::Rate29_97DF, FrameRate::Rate29_97DF},
        {1, FrameRate::Rate30, FrameRate::Rate30},
        {1, FrameRate::Rate23_976, FrameRate::Rate24},
        {3, FrameRate::Rate29_97, FrameRate::Rate23_976},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source.name()) + " format " + std::to_string(c.format));
        // Chosen before the load, so the output rate has to be worked out when the master arrives
        // and not just when the format changes.
        gw->setSelectedFileFormatIdx(c.format);
        load(makeMaster(".tavrel", 0, 10 * second, -1, c.source));
        EXPECT_EQ(gw->outputFrameRate(), c.output);
    }
}

// The rate of a .rpl master is offered as a choice, and choosing one rewrites the rate of the
// loaded master. The output rate then follows it.
TEST_F(ConversionGatewayTest, PrintMasterOffersItsSourceRates)
{
    Master rpl = makeMaster(".rpl", 0, 10 * second, -1, FrameRate::Rate24, QStringLiteral("/masters/dub_out.rpl"));
    load(rpl);
    EXPECT_FALSE(gw->masterHasReadOnlyFps());
    EXPECT_EQ(names(gw->sourceFrameRates()), (QStringList{"24 fps", "25 fps", "30 fps"}));
    EXPECT_EQ(gw->selectedSourceFrameRateIdx(), 0);

    QSignalSpy source(gw, &ConversionGateway::sourceFrameRateChanged);
    // Index 1 in the list above is 25 fps.
    gw->setSelectedSourceFrameRateIdx(1);
    EXPECT_EQ(source.count(), 1);
    EXPECT_EQ(gw->master().frameRate, FrameRate::Rate25);
    EXPECT_EQ(gw->sourceFrameRate(), "25");
    EXPECT_EQ(gw->selectedSourceFrameRateIdx(), 1);
    EXPECT_EQ(gw->outputFrameRate(), FrameRate::Rate25);
    // Choosing the present index again and an index beyond the three entries must both do nothing,
    // so the signal count stays at 1.
    gw->setSelectedSourceFrameRateIdx(1);
    gw->setSelectedSourceFrameRateIdx(7);
    EXPECT_EQ(source.count(), 1);

    // Other masters show their rate as read-only text and offer no choice in the view.
    load(makeMaster("IMF IAB", 0, 10 * second, -1));
    EXPECT_TRUE(gw->masterHasReadOnlyFps());
    EXPECT_TRUE(gw->sourceFrameRates().isEmpty());
    EXPECT_EQ(gw->selectedSourceFrameRateIdx(), 0);

    // A master without a rate has no source rate text.
    load(makeMaster(".rpl", 0, 10 * second, -1, FrameRate::Invalid));
    EXPECT_EQ(gw->sourceFrameRate(), "");

    // A master file that stores no rate shows the default it was read at as a choice, not as read.
    Master assumed = makeMaster(".tavrel", 0, 10 * second, -1, FrameRate::Rate23_976);
    // With this flag the same kind of master that is read-only elsewhere in these tests becomes
    // selectable, while its text still shows the rate it was read at.
    assumed.frameRateAssumed = true;
    load(assumed);
    EXPECT_FALSE(gw->masterHasReadOnlyFps());
    EXPECT_EQ(gw->sourceFrameRate(), "23.976");
    EXPECT_FALSE(gw->sourceFrameRates().isEmpty());
}

TEST_F(ConversionGatewayTest, ConvertedTimesFollowTheSettings)
{
    // The master runs from 3600 to 3610 seconds with its FFOA at 3601, so the end is 01:00:10:00
    // and the FFOA 01:00:01:00.
    load(makeMaster(".tavrel", 3600 * second, 10 * second, 3601 * second));
    EXPECT_EQ(gw->convertedOutputStart(), "01:00:00:00");
    EXPECT_EQ(gw->convertedOutputLength(), "00:00:10:00");
    EXPECT_EQ(gw->convertedOutputEnd(), "01:00:10:00");
    EXPECT_EQ(gw->convertedOutputFfoa(), "01:00:01:00");
    EXPECT_FALSE(gw->invalidOutputFfoa());

    // IMF IAB outputs start at zero whatever the input's start.
    QSignalSpy times(gw, &OutputGateway::outputConvertedTimesChanged);
    gw->setSelectedFileFormatIdx(3);
    EXPECT_GE(times.count(), 1);
    EXPECT_EQ(gw->convertedOutputStart(), "00:00:00:00");
    EXPECT_EQ(gw->convertedOutputFfoa(), "Not included");

    // Back to a format that carries an FFOA, so that "Not included" now comes from the switch and
    // not from the format.
    gw->setSelectedFileFormatIdx(0);
    gw->setOutputFfoaEnabled(false);
    EXPECT_EQ(gw->convertedOutputFfoa(), "Not included");
    gw->setOutputFfoaEnabled(true);

    // An FFOA outside the master cannot be carried over.
    gw->setOutputFfoaInSourceFps(QStringLiteral("01:00:20:00"));
    // The typed time is kept although it lies ten seconds past the end at 3610. What changes is
    // the converted side: the FFOA reads as invalid and the other three times become placeholders.
    EXPECT_EQ(gw->outputFfoaSamples(), 3620 * second);
    EXPECT_TRUE(gw->invalidOutputFfoa());
    EXPECT_EQ(gw->convertedOutputFfoa(), "Invalid FFOA");
    EXPECT_EQ(gw->convertedOutputStart(), "--:--:--:--");
    EXPECT_EQ(gw->convertedOutputEnd(), "--:--:--:--");
    EXPECT_EQ(gw->convertedOutputLength(), "--:--:--:--");

    // A text the timecode parser refuses leaves the FFOA alone.
    gw->setOutputFfoaInSourceFps(QStringLiteral("01:00:05:00"));
    gw->setOutputFfoaInSourceFps(QStringLiteral("99:99"));
    // The position is still the 01:00:05:00 typed just before, 3605 seconds.
    EXPECT_EQ(gw->outputFfoaSamples(), 3605 * second);
    EXPECT_EQ(gw->convertedOutputFfoa(), "01:00:05:00");
}

// Changing the settings with nothing loaded emits no change of times; the texts stay placeholders
// and the trimmed sample count is 0.
TEST_F(ConversionGatewayTest, NoTimesWithoutAMaster)
{
    QSignalSpy times(gw, &OutputGateway::outputConvertedTimesChanged);
    gw->setSelectedFileFormatIdx(2);
    gw->setOutputFrameRate(FrameRate::Rate25);
    EXPECT_EQ(times.count(), 0);
    EXPECT_EQ(gw->convertedOutputStart(), "--:--:--:--");
    EXPECT_EQ(gw->samplesTrimmedForFrameBoundaryStart(), 0);
}

// The start belongs to the allowed range and the end does not. For audio from 01:00:00:00 to
// 01:00:10:00 the last valid frame at 24 fps is 01:00:09:23, and one frame before the start is
// refused as well.
TEST_F(ConversionGatewayTest, FfoaMustLieInsideTheMaster)
{
    load(makeMaster(".tavrel", 3600 * second, 10 * second, 3600 * second));
    notes();
    struct Case {
        const char* ffoa;
        bool valid;
    };
    const Case cases[] = {
        {"01:00:00:00", true},
        {"01:00:09:23", true},
        {"01:00:10:00", false},
        {"00:59:59:23", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ffoa);
        gw->setOutputFfoaInSourceFps(QString::fromUtf8(c.ffoa));
        EXPECT_EQ(gw->hasValidOutputParameters(), c.valid);
        const std::vector<Note> posted = notes();
        if (c.valid) {
            EXPECT_TRUE(posted.empty());
        } else {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].title, "error:invalidffoa");
            // The two times in the message are the start and the end of the master, not the time
            // that was typed.
            EXPECT_EQ(posted[0].message, "message:invalidffoa 01:00:00:00 01:00:10:00");
        }
    }
    // Without an FFOA in the output there is nothing to check.
    gw->setSelectedFileFormatIdx(1);
    notes();
    EXPECT_TRUE(gw->hasValidOutputParameters());
}

// Convert checks the FFOA the conversion will place: the master's own as it stores it, until
// another is typed, not the frame the FFOA field shows for it.
TEST_F(ConversionGatewayTest, ConvertChecksTheFfoaTheConversionPlaces)
{
    struct Case {
        // Start and stored FFOA are in seconds, and the audio lasts two seconds in each case. An
        // empty `typed` leaves the master's own FFOA in force, and an empty `message` means that
        // the parameters are accepted.
        double start;  // seconds
        double storedFfoa;
        const char* typed;  // empty: none typed
        const char* message;  // empty: accepted
    };
    // The FFOA is judged by its nearest frame. 3619.9833 s * 24 is 86879.6, which rounds to 86880,
    // or 01:00:20:00, the end of audio that starts at 3618. 86399.99 s * 24 is 2073599.76 and
    // rounds to 2073600, or 24:00:00:00. Typing 01:00:20:00 names the same frame as the first case
    // but gets the message for an entered time.
    const Case cases[] = {
        // 0.4 frame before the end of the audio: the audio it marks is in, but the frame the output
        // would hold is the end. Stored, it is named as the master's own.
        {3618.0, 3619.9833, "", "message:invalidstoredffoa a.tavrel 01:00:20:00 01:00:18:00 01:00:20:00"},
        {3618.0, 3619.9833, "01:00:20:00", "message:invalidffoa 01:00:18:00 01:00:20:00"},
        {3618.0, 3619.9833, "01:00:19:23", ""},
        // Its frame is 24:00:00:00.
        {86390.0, 86399.99, "", "message:stored_ffoa_past_day a.tavrel 24:00:00:00 24 fps"},
        // Stored after the end of the audio: named as the master's own, not as a time entered.
        {3618.0, 3625.0, "", "message:invalidstoredffoa a.tavrel 01:00:25:00 01:00:18:00 01:00:20:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.storedFfoa) + " typed '" + c.typed + "'");
        const int64_t start = std::llround(c.start * second);
        Master m = makeMaster(".tavrel", start, 2 * second, std::llround(c.storedFfoa * second));
        // The record holds the stored FFOA twice: as a sample position and, unrounded, in seconds.
        // Both are set from the same value so that they agree.
        m.storedFfoaSeconds = c.storedFfoa;
        load(m);
        if (*c.typed)
            gw->setOutputFfoaInSourceFps(QString::fromUtf8(c.typed));
        // Drops what loading and typing posted, so that the notes below come from the check alone.
        notes();
        EXPECT_EQ(gw->hasValidOutputParameters(), !*c.message);
        const std::vector<Note> posted = notes();
        if (!*c.message) {
            EXPECT_TRUE(posted.empty());
        } else {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].title, "error:invalidffoa");
            EXPECT_EQ(posted[0].message.toStdString(), c.message);
        }
    }
}

// A failed open leaves what was open as it was; with nothing open before, the empty view stays.
TEST_F(ConversionGatewayTest, FailedImportAfterASuccessKeepsTheOpenMaster)
{
    gw->onLoadMasterStarted(QStringLiteral("/masters/a.tavrel"));
    load(makeMaster(".tavrel", 0, 10 * second, -1));
    EXPECT_TRUE(gw->isConvertEnabled());
    // Copies taken before the failing load, to compare with afterwards.
    const QString shown = gw->master().filename;
    const QString end = gw->convertedOutputEnd();
    notes();

    QSignalSpy enabled(gw, &OutputGateway::isConvertEnabledChanged);
    gw->onLoadMasterStarted(QStringLiteral("/masters/b/output.tavrel"));
    gw->onLoadMasterError(QStringLiteral("/masters/b/output.tavrel"), QStringLiteral("first\nsecond"));
    EXPECT_TRUE(gw->isConvertEnabled());
    EXPECT_EQ(gw->master().filename, shown);
    EXPECT_EQ(gw->convertedOutputEnd(), end);
    EXPECT_FALSE(gw->isLoading());
    EXPECT_FALSE(gw->enableModalMode());
    // Convert is switched off when the second load starts and on again when it fails. Checking
    // just the final value would miss a button left enabled during the load.
    EXPECT_EQ(enabled.count(), 2);
    const std::vector<Note> posted = notes();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].type, 3);
    EXPECT_EQ(posted[0].title, "error:loading_master_error");
    // The file is named with its folder, which tells apart masters that share a file name. The
    // error text follows after an empty line with its own line break kept.
    EXPECT_EQ(posted[0].message, "message:loading_master_error b/output.tavrel\n\nfirst\nsecond");

    // A cancelled load keeps it too.
    gw->onLoadMasterStarted(QStringLiteral("/masters/c.tavrel"));
    // No error is reported on this path, but the master from before the load has to come back in
    // the same way.
    gw->onLoadMasterCanceled(QStringLiteral("/masters/c.tavrel"));
    EXPECT_TRUE(gw->isConvertEnabled());
    EXPECT_EQ(gw->master().filename, shown);
}

// The same failure as in the test above, but with no earlier master to return to, so Convert stays
// disabled.
TEST_F(ConversionGatewayTest, AFailedFirstImportShowsTheEmptyView)
{
    gw->onLoadMasterStarted(QStringLiteral("/masters/b/output.tavrel"));
    gw->onLoadMasterError(QStringLiteral("/masters/b/output.tavrel"), QStringLiteral("refused"));
    EXPECT_FALSE(gw->isConvertEnabled());
    EXPECT_FALSE(gw->isLoading());
}

TEST_F(ConversionGatewayTest, RoundedFfoaIsAWarning)
{
    // No master is loaded here, and the warning then uses its plain wording.
    gw->onLoadMasterWarningFfoaRounded(QStringLiteral("/masters/a.tavrel"), QStringLiteral("00:00:01:00"));
    const std::vector<Note> posted = notes();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].type, 2);
    EXPECT_EQ(posted[0].title, "warning:ffoa_rounded_title");
    EXPECT_EQ(posted[0].message, "warning:ffoa_rounded_message");
}

// The warning on load promises the audio the FFOA marks only where a conversion takes it as it
// stands: one whose frame is the end of the audio or 24:00:00:00 is said to be one the output
// cannot hold.
TEST_F(ConversionGatewayTest, ARoundedFfoaTheOutputCannotHoldIsSaidSoOnLoad)
{
    struct Case {
        double start;  // seconds
        double storedFfoa;
        const char* shown;
        const char* message;
    };
    // In the first case 3619.9 s * 24 is 86877.6, which rounds to 86878, or 01:00:19:22, inside
    // audio that ends at 01:00:20:00. The second rounds to that end and the third to 24:00:00:00,
    // so both get the other message.
    const Case cases[] = {
        {3618.0, 3619.9, "01:00:19:22", "warning:ffoa_rounded_message"},
        {3618.0, 3619.9833, "01:00:20:00", "warning:ffoa_rounded_refused_message"},
        {86390.0, 86399.99, "24:00:00:00", "warning:ffoa_rounded_refused_message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.storedFfoa));
        Master m = makeMaster(".tavrel", std::llround(c.start * second), 2 * second,
                              std::llround(c.storedFfoa * second));
        m.storedFfoaSeconds = c.storedFfoa;
        load(m);
        notes();
        // The warning is sent after the load because its wording depends on the loaded master: its
        // stored FFOA and where its audio ends.
        gw->onLoadMasterWarningFfoaRounded(m.filename, QString::fromUtf8(c.shown));
        const std::vector<Note> posted = notes();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].type, 2);
        EXPECT_EQ(posted[0].message.toStdString(), c.message);
    }
}

TEST_F(ConversionGatewayTest, CancelRequestsNeedARunningActivity)
{
    // Without a load or a conversion the requests are dropped; with one they reach the delegate
    // (the flags are consumed by the worker's next progress report, covered with the delegate).
    gw->handleCancelLoad();
    gw->handleCancelConversion();
    gw->onConversionStarted(QStringLiteral("/out/a.tavrel"));
    gw->handleCancelConversion();
    // Cancelling is a request and does not end the conversion by itself, so the gateway is still
    // processing right after it.
    EXPECT_TRUE(gw->isProcessing());
}

}  // namespace
}  // namespace gatewaytest
