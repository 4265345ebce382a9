// The output settings and the activity state shared by the screen gateways, through the
// conversion gateway.

#include <QFile>
#include <QSignalSpy>
#include <QUrl>

#include <unistd.h>

#include "GatewayFixture.h"

namespace gatewaytest {
namespace {

using OutputGatewayTest = GatewayTest;

// The order of the cases matters: each format differs from the one selected before it, so each
// selection rebuilds the rate list exactly once.
TEST_F(OutputGatewayTest, FrameRateListFollowsTheFileFormat)
{
    const QStringList all{"23.976 fps", "24 fps", "25 fps", "29.97 fps", "29.97 fps DF", "30 fps"};
    struct Case {
        int format;
        QString extension;
        QStringList rates;
    };
    const Case cases[] = {
        {1, ".rpl", {"24 fps", "25 fps", "30 fps"}},
        {2, ".wav", all},
        {3, ".mxf", {"23.976 fps", "24 fps", "25 fps", "30 fps"}},
        {0, ".tavrel", all},
    };
    // This is the full list, whose positions are the format indices used throughout these tests.
    EXPECT_EQ(names(gw->fileFormats()), (QStringList{".tavrel", ".rpl", ".wav (ADM BWF)", ".mxf (IMF IAB)"}));
    // The boxes offer only what can be written here.
    EXPECT_EQ(names(gw->offeredFileFormats()), (QStringList{".tavrel", ".rpl", ".mxf (IMF IAB)"}));
    // The offered list lacks .wav, so its indices shift: offered 2 is format 3. Selecting format 2
    // in the full list has no offered counterpart and gives -1.
    gw->setSelectedOfferedFileFormatIdx(2);
    EXPECT_EQ(gw->getOutputFormatExtension(), ".mxf");
    EXPECT_EQ(gw->selectedFileFormatIdx(), 3);
    gw->setSelectedFileFormatIdx(2);
    EXPECT_EQ(gw->selectedOfferedFileFormatIdx(), -1);
    // Format 0 is selected again so that the loop below starts from the full rate list and its
    // first case is a real change.
    gw->setSelectedOfferedFileFormatIdx(0);
    EXPECT_EQ(gw->selectedOfferedFileFormatIdx(), 0);
    EXPECT_EQ(names(gw->frameRates()), all);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension.toStdString());
        QSignalSpy rebuilt(gw, &OutputGateway::frameRatesChanged);
        gw->setSelectedFileFormatIdx(c.format);
        EXPECT_EQ(rebuilt.count(), 1);
        EXPECT_EQ(gw->selectedFileFormatIdx(), c.format);
        EXPECT_EQ(gw->getOutputFormatExtension(), c.extension);
        EXPECT_EQ(names(gw->frameRates()), c.rates);
    }
    // 30 drop frame is offered for no format.
    for (int format = 0; format < 5; ++format) {
        // The loop runs one step past the four formats: format 4 must refuse even 24 fps, which
        // the real formats all accept.
        EXPECT_FALSE(OutputGateway::isFrameRateAllowed(FileFormat(format), FrameRate::Rate30DF));
        EXPECT_EQ(OutputGateway::isFrameRateAllowed(FileFormat(format), FrameRate::Rate24), format < 4);
    }
}

// In the cases that warn, the replacement is the first rate of the new format's list: 24 fps for
// .rpl and 23.976 fps for .mxf.
TEST_F(OutputGatewayTest, FormatChangeReplacesAnUnsupportedRateWithAWarning)
{
    struct Case {
        FrameRate before;
        int format;
        FrameRate after;
        bool warned;
    };
    const Case cases[] = {
        {FrameRate::Rate23_976, 1, FrameRate::Rate24, true},
        {FrameRate::Rate29_97DF, 3, FrameRate::Rate23_976, true},
        {FrameRate::Rate29_97, 1, FrameRate::Rate24, true},
        {FrameRate::Rate25, 1, FrameRate::Rate25, false},
        {FrameRate::Rate30, 3, FrameRate::Rate30, false},
        {FrameRate::Rate29_97DF, 2, FrameRate::Rate29_97DF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before.name()) + " to format " + std::to_string(c.format));
        // Format 0 takes all the rates in the table, so the starting rate can be set without being
        // replaced first.
        gw->setSelectedFileFormatIdx(0);
        gw->setOutputFrameRate(c.before);
        // Drains whatever the setup posted, so that only the format change below is counted.
        notes();
        QSignalSpy rate(gw, &OutputGateway::outputFrameRateChanged);
        gw->setSelectedFileFormatIdx(c.format);
        EXPECT_EQ(gw->outputFrameRate(), c.after);
        EXPECT_GE(rate.count(), 1);  // the index in the rebuilt list may have moved
        // The selected index must point at the rate in the rebuilt list, not keep its old number:
        // 25 fps is at index 2 of the full list but at index 1 of the .rpl list.
        EXPECT_EQ(static_cast<FrameRate>(gw->frameRates()[gw->selectedFrameRateIdx()]->property("value").toInt()),
                  c.after);
        const std::vector<Note> posted = notes();
        if (c.warned) {
            // Exactly one notification is required before its members are read; an empty vector
            // would be indexed out of range.
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].type, 2);
            EXPECT_EQ(posted[0].title, "warning:unsupported_framerate");
            EXPECT_EQ(posted[0].message, "msg:unsupported_framerate");
        } else {
            EXPECT_TRUE(posted.empty());
        }
        // Back to the master file set: the rate stays, nothing is posted.
        gw->setSelectedFileFormatIdx(0);
        // The replaced rate does not come back: after 23.976 fps became 24 fps for .rpl, format 0
        // keeps 24 fps although it allows both.
        EXPECT_EQ(gw->outputFrameRate(), c.after);
        EXPECT_TRUE(notes().empty());
    }
}

TEST_F(OutputGatewayTest, SelectingTheSameFormatOrRateChangesNothing)
{
    QSignalSpy format(gw, &OutputGateway::outputFileFormatChanged);
    QSignalSpy rate(gw, &OutputGateway::outputFrameRateChanged);
    // Both selections repeat the start values, so neither signal may fire.
    gw->setSelectedFileFormatIdx(0);
    gw->setSelectedFrameRateIdx(1);  // 24 fps, the start value
    EXPECT_EQ(format.count(), 0);
    EXPECT_EQ(rate.count(), 0);
    // Index 2 of the full list is 25 fps. The later out-of-range calls are checked against this
    // value rather than the start value, so a silent reset would be noticed.
    gw->setSelectedFrameRateIdx(2);
    EXPECT_EQ(gw->outputFrameRateName(), "25");
    EXPECT_EQ(rate.count(), 1);
    // Indices outside the lists are ignored.
    gw->setSelectedFrameRateIdx(6);
    // The rate list has indices 0 to 5 and the format list 0 to 3, so 6, -1 and 4 are the nearest
    // values outside them.
    gw->setSelectedFileFormatIdx(-1);
    gw->setSelectedFileFormatIdx(4);
    EXPECT_EQ(gw->outputFrameRateName(), "25");
    EXPECT_EQ(gw->selectedFileFormatIdx(), 0);
}

// A format without FFOA hides the stored switch and position but does not erase them: with the
// switch on, format 1 shows dashes and format 2 after it shows 00:00:01:00 again.
TEST_F(OutputGatewayTest, FfoaExistsOnlyForFormatsThatCarryIt)
{
    struct Case {
        int format;
        bool hasFfoa;
        bool hasLanguage;
    };
    const Case cases[] = {{0, true, false}, {1, false, false}, {2, true, false}, {3, false, true}};
    gw->setOutputFfoa(QStringLiteral("00:00:01:00"), FrameRate::Rate24);
    // One second at 24 fps is 24 frames of 2000 samples, that is 48000.
    EXPECT_EQ(gw->outputFfoaSamples(), second);
    for (bool stored : {true, false}) {
        // The switch is set under a format that carries FFOA, before the loop visits the others.
        gw->setSelectedFileFormatIdx(0);
        gw->setOutputFfoaEnabled(stored);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.format) + (stored ? " on" : " off"));
            gw->setSelectedFileFormatIdx(c.format);
            EXPECT_EQ(gw->outputFormatHasFfoa(), c.hasFfoa);
            EXPECT_EQ(gw->outputFormatHasLanguage(), c.hasLanguage);
            // The position is shown only when the format carries it and the stored switch is on;
            // failing either gives the dashed text.
            const bool shown = c.hasFfoa && stored;
            EXPECT_EQ(gw->outputFfoaEnabled(), shown);
            EXPECT_EQ(gw->outputFfoa(), shown ? QString("00:00:01:00") : QString("--:--:--:--"));
        }
    }
    // The empty text of a drop-frame rate.
    gw->setSelectedFileFormatIdx(1);
    // Format 1 has no FFOA, so the text is empty whatever the stored position is. The rate passed
    // in only decides the separator before the frames.
    EXPECT_EQ(gw->outputFfoaText(FrameRate::Rate29_97DF), "--:--:--;--");
    // The dashed text clears the position.
    gw->setOutputFfoa(QStringLiteral("--:--:--:--"), FrameRate::Rate24);
    // A position of -1 means none is set; 0 would be a valid position at the very start.
    EXPECT_EQ(gw->outputFfoaSamples(), -1);
}

TEST_F(OutputGatewayTest, FfoaSwitchSignalsOnlyOnChange)
{
    QSignalSpy ffoa(gw, &OutputGateway::outputFfoaChanged);
    QSignalSpy enabled(gw, &OutputGateway::outputFfoaEnabledChanged);
    QSignalSpy inSource(gw, &ConversionGateway::outputFfoaInSourceFpsChanged);
    // The switch is already on at the start, so setting it again is silent.
    gw->setOutputFfoaEnabled(true);
    EXPECT_EQ(ffoa.count(), 0);
    EXPECT_EQ(enabled.count(), 0);
    // One real change must reach all three listeners: the shown text, the switch, and the
    // conversion gateway's value in the source's frame rate.
    gw->setOutputFfoaEnabled(false);
    EXPECT_EQ(ffoa.count(), 1);
    EXPECT_EQ(enabled.count(), 1);
    EXPECT_EQ(inSource.count(), 1);
}

// One output name tried under a format, with the message key expected when it is refused.
struct NameCase {
    int format;
    const char* name;
    const char* message;  // null when accepted
};

TEST_F(OutputGatewayTest, OutputNamesAreCheckedInOrder)
{
    QTemporaryDir dir;
    // The order shows where a name breaks two rules: ".dub_out.rpl" gets the print master message
    // and not the leading-dot one, and ".a:b.tavrel" gets the leading-dot message and not the
    // character one. Case matters for the fixed print master name, while "TRACK.MXF" passes.
    const NameCase cases[] = {
        {1, "dub_out.rpl", nullptr},
        {1, "DUB_OUT.RPL", "msg:rpl_filename_error"},
        {1, "output.rpl", "msg:rpl_filename_error"},
        {1, ".dub_out.rpl", "msg:rpl_filename_error"},
        {0, "master.tavrel", nullptr},
        {0, ".master.tavrel", "msg:filename_starts_with_dot"},
        {0, ".a:b.tavrel", "msg:filename_starts_with_dot"},
        {0, "a|b.tavrel", "msg:filename_with_invalid_chars"},
        {0, "a?b.tavrel", "msg:filename_with_invalid_chars"},
        {0, "a:b.tavrel", "msg:filename_with_invalid_chars"},
        {0, "a*b.tavrel", "msg:filename_with_invalid_chars"},
        {0, "a\\b.tavrel", "msg:filename_with_invalid_chars"},
        {0, "a\"b.tavrel", "msg:filename_with_invalid_chars"},
        {0, "a<b.tavrel", "msg:filename_with_invalid_chars"},
        {0, "a>b.tavrel", "msg:filename_with_invalid_chars"},
        {0, "a b#c%d.tavrel", nullptr},
        {2, "mix.wav", nullptr},
        {3, "track.mxf", nullptr},
        {3, "TRACK.MXF", nullptr},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        gw->setSelectedFileFormatIdx(c.format);
        notes();
        const QUrl url = QUrl::fromLocalFile(dir.path() + "/" + QString::fromUtf8(c.name));
        // Characters such as '#', '%' and '?' have a meaning in URLs. This confirms that the whole
        // name survives the conversion, so that a refusal below comes from the name rules.
        EXPECT_EQ(url.fileName(QUrl::FullyDecoded), QString::fromUtf8(c.name));
        const bool accepted = gw->isValidOutputUrl(url);
        const std::vector<Note> posted = notes();
        if (c.message == nullptr) {
            EXPECT_TRUE(accepted);
            EXPECT_TRUE(posted.empty());
        } else {
            EXPECT_FALSE(accepted);
            // Only the first broken rule is reported, even for a name that breaks two.
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].type, 3);
            EXPECT_EQ(posted[0].title, "error:output_filename_error");
            EXPECT_EQ(posted[0].message, c.message);
        }
    }
}

// The name says the format: the save dialog proposes a name for every format, with its
// extension, and a name with another extension is refused naming both formats, by the rule
// the engine applies to every output.
TEST_F(OutputGatewayTest, TheOutputNameSaysTheFormat)
{
    const struct {
        int format;
        const char* proposed;
    } proposals[] = {{0, "output.tavrel"}, {1, "dub_out.rpl"}, {2, "output.wav"}, {3, "output_IMF.mxf"}};
    // Format 0 is already selected when the loop begins, so four proposals make three changes at
    // least.
    QSignalSpy changed(gw, &OutputGateway::outputFileFormatChanged);
    for (const auto& p : proposals) {
        gw->setSelectedFileFormatIdx(p.format);
        // Read by name through the property system, the way a QML binding reaches it.
        EXPECT_EQ(gw->property("outputFileName").toString(), QString::fromUtf8(p.proposed));
    }
    EXPECT_GE(changed.count(), 3) << "the proposal follows the chosen format";
    notes();

    QTemporaryDir dir;
    // The expected messages are beginnings, some cut short. A known extension of another format is
    // named together with the chosen one; no extension, as in "mix", or an unknown one, as in
    // "take.v2", gets the other sentence.
    const struct {
        int format;
        const char* name;
        const char* message;
    } cases[] = {
        {0, "dub_out.rpl",
         "is named as an RPL print master (.rpl), but the chosen output format is an OTMF master file (.tavrel). "
         "Name the output with .tavrel, or choose the .rpl format."},
        {0, "old.mxf", "is named as an IMF IAB track file (.mxf), but the chosen output format is an OTMF master file"},
        {3, "dub_out.rpl", "is named as an RPL print master (.rpl), but the chosen output format is an IMF IAB track"},
        {3, "output.tavrel", "is named as an OTMF master file (.tavrel), but the chosen output format is an IMF IAB"},
        {1, "output.tavrel", "is named as an OTMF master file (.tavrel), but the chosen output format is an RPL"},
        {1, "output_IMF.mxf", "is named as an IMF IAB track file (.mxf), but the chosen output format is an RPL"},
        {0, "mix.wav", "is named as an ADM BWF file (.wav), but the chosen output format is an OTMF master file"},
        {0, "mix", "does not end in .tavrel, the extension of the chosen output format (an OTMF master file)."},
        {3, "take.v2", "does not end in .mxf, the extension of the chosen output format (an IMF IAB track file)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gw->setSelectedFileFormatIdx(c.format);
        // Drains earlier notifications, so that the single one counted below belongs to the name
        // check.
        notes();
        const QString path = dir.path() + "/" + QString::fromUtf8(c.name);
        EXPECT_FALSE(gw->isValidOutputUrl(QUrl::fromLocalFile(path)));
        const std::vector<Note> posted = notes();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].title, "error:output_filename_error");
        // The message starts with the full path in quotes. Only its beginning is compared, which
        // is what allows the shortened texts in the table.
        EXPECT_TRUE(posted[0].message.startsWith("The output \"" + path + "\" " + QString::fromUtf8(c.message)))
            << posted[0].message.toStdString();
    }
}

TEST_F(OutputGatewayTest, OutputFolderMustBeWritableAndAnExistingNameAFile)
{
    QTemporaryDir dir;
    // The name itself is acceptable for the default format, so the missing folder is the only
    // reason left to refuse it.
    const QString missing = dir.path() + "/no such folder/master.tavrel";
    EXPECT_FALSE(gw->isValidOutputUrl(QUrl::fromLocalFile(missing)));
    std::vector<Note> posted = notes();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].title, "error:writing_master_error");
    // The message names the folder, not the file.
    EXPECT_EQ(posted[0].message, "msg:output_path_not_writable " + dir.path() + "/no such folder");

    // An existing file: the save dialog asked "Replace?", so it is accepted and left for the
    // back end to replace when the conversion starts.
    const QString existing = dir.path() + "/taken.tavrel";
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(gw->isValidOutputUrl(QUrl::fromLocalFile(existing)));
    EXPECT_TRUE(notes().empty());
    // Checking the name must not remove the file: the user can still give up before the conversion
    // starts.
    EXPECT_TRUE(QFile::exists(existing));

    // A folder of that name is never replaced.
    const QString folder = dir.path() + "/folder.tavrel";
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_FALSE(gw->isValidOutputUrl(QUrl::fromLocalFile(folder)));
    posted = notes();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].title, "error:writing_master_error");
    EXPECT_EQ(posted[0].message, "msg:output_file_already_exists " + folder);

    // A dangling link is an existing name too: writing through it would land elsewhere.
    const QString link = dir.path() + "/link.tavrel";
    ASSERT_EQ(::symlink((dir.path() + "/nowhere").toUtf8().constData(), link.toUtf8().constData()), 0);
    // QFile::exists follows links and answers false for a dangling one, so a plain existence check
    // would miss this case.
    EXPECT_FALSE(gw->isValidOutputUrl(QUrl::fromLocalFile(link)));
    // The text is not compared here; the notification is only removed so that the next block
    // counts its own.
    notes();

    // Root may write whatever the permission bits say, so this case could not fail as expected and
    // is skipped.
    if (::geteuid() != 0) {
        const QString locked = dir.path() + "/locked";
        ASSERT_TRUE(QDir().mkdir(locked));
        // The folder can be listed and entered but not written to, which separates a missing write
        // permission from a missing folder.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        EXPECT_FALSE(gw->isValidOutputUrl(QUrl::fromLocalFile(locked + "/master.tavrel")));
        posted = notes();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].title, "error:writing_master_error");
        // Write permission is given back before the temporary folder is removed at the end of the
        // test.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

TEST_F(OutputGatewayTest, VanishedInputIsReported)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/gone.tavrel";
    EXPECT_FALSE(gw->inputMasterExists(path));
    const std::vector<Note> posted = notes();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].title, "error:converting_master_error");
    EXPECT_EQ(posted[0].message, "message:input_master_file_not_found " + path);
    // An existing folder passes too: the check asks whether the path exists, not whether it is a
    // file.
    EXPECT_TRUE(gw->inputMasterExists(dir.path()));
}

// The type text is matched exactly: ".rpl" has three rates but ".RPL" none, and "IMF IAB" gives
// none although ".mxf" gives four.
TEST_F(OutputGatewayTest, SourceRatesDependOnTheMasterType)
{
    const QStringList all{"23.976 fps", "24 fps", "25 fps", "29.97 fps", "29.97 fps DF", "30 fps"};
    struct Case {
        QString type;
        QStringList rates;
    };
    const Case cases[] = {
        {".tavrel", all},
        {".rpl", {"24 fps", "25 fps", "30 fps"}},
        {".wav", all},
        {".mxf", {"23.976 fps", "24 fps", "25 fps", "30 fps"}},
        {"IMF IAB", {}},
        {"DCP IAB", {}},
        {"LX3", {}},
        {".RPL", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        QSignalSpy changed(gw, &OutputGateway::sourceFrameRatesChanged);
        gw->buildSourceFrameRates(c.type);
        // The signal comes with every build, even when an empty list follows an empty one, as in
        // the last four cases.
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(names(gw->sourceFrameRates()), c.rates);
    }
}

// The animation clock is driven by hand: the 10 ms timer never fires without an event loop.
class ProgressTest : public GatewayTest {
protected:
    // Stands in for the timer: each step advances the animation once and checks that the bar never
    // moves back. The condition is tested before a step, so one that already holds gives 0 ticks,
    // and one that is never true runs exactly to the limit.
    int ticksUntil(const std::function<bool()>& done, int limit = 200)
    {
        int ticks = 0;
        float last = gw->progress();
        while (!done() && ticks < limit) {
            gw->advanceProgressAnimation();
            ++ticks;
            EXPECT_GE(gw->progress(), last);
            last = gw->progress();
        }
        return ticks;
    }
};

TEST_F(ProgressTest, AnInstantReportStillAnimatesTheBar)
{
    gw->onConversionStarted(QStringLiteral("/out/dub_out.rpl"));
    EXPECT_TRUE(gw->isProcessing());
    EXPECT_TRUE(gw->enableModalMode());
    EXPECT_FALSE(gw->allowLoadingMasters());
    EXPECT_EQ(gw->progressViewFileName(), "dub_out.rpl");
    EXPECT_TRUE(gw->isProgressTimerActive());
    gw->onConversionProgress(QString(), 1.0f);
    // The report alone does not move the bar while the animation is running; only its ticks do.
    EXPECT_EQ(gw->progress(), 0.0f);
    QSignalSpy processing(gw, &OutputGateway::processingChanged);
    // A full run takes 34 ticks, about a third of a second at 10 ms each. The other tests pick
    // their tick counts around this number: 10 or 20 stop midway, 40 or more reach the end.
    EXPECT_EQ(ticksUntil([&] { return !gw->isProcessing(); }), 34);
    EXPECT_EQ(gw->progress(), 1.0f);
    EXPECT_EQ(processing.count(), 1);
    EXPECT_FALSE(gw->isProgressTimerActive());
}

TEST_F(ProgressTest, TheBarNeverRunsAheadOfTheReports)
{
    gw->onConversionStarted(QStringLiteral("/out/a.tavrel"));
    gw->onConversionProgress(QString(), 0.5f);
    // 60 ticks are well past the 34 of a full run, so the bar has stopped at the reported half and
    // not for lack of time.
    ticksUntil([] { return false; }, 60);
    EXPECT_FLOAT_EQ(gw->progress(), 0.5f);
    EXPECT_TRUE(gw->isProcessing());
    EXPECT_FALSE(gw->isProgressTimerActive());  // the animation reached its end
    // With the animation over there are no more ticks to wait for, so the report itself moves the
    // bar to the end and closes the processing state.
    gw->onConversionProgress(QString(), 1.0f);
    EXPECT_EQ(gw->progress(), 1.0f);
    EXPECT_FALSE(gw->isProcessing());
}

TEST_F(ProgressTest, FinishedViewWaitsForTheBar)
{
    gw->onConversionStarted(QStringLiteral("/out/a.tavrel"));
    QSignalSpy finished(gw, &OutputGateway::conversionFinishedChanged);
    gw->onConversionProgress(QString(), 1.0f);
    // Ten ticks leave the bar midway, so the finish below arrives before the bar is full.
    ticksUntil([] { return false; }, 10);
    gw->onConversionFinished(QStringLiteral("/out/a.tavrel"));
    // The state is set at once but its signal is held back until the bar is full, so a view bound
    // to the signal does not appear over a moving bar.
    EXPECT_TRUE(gw->isConversionFinished());
    EXPECT_EQ(finished.count(), 0);
    ticksUntil([&] { return !gw->isProcessing(); });
    EXPECT_EQ(finished.count(), 1);
    // The end of processing does not unlock the window: loading stays blocked until the user
    // confirms the finished view.
    EXPECT_FALSE(gw->allowLoadingMasters());
    EXPECT_TRUE(gw->enableModalMode());

    gw->handleConfirmed();
    EXPECT_FALSE(gw->isConversionFinished());
    EXPECT_FALSE(gw->enableModalMode());
    EXPECT_TRUE(gw->allowLoadingMasters());
    EXPECT_EQ(finished.count(), 2);
}

TEST_F(ProgressTest, FinishAfterTheBarShowsAtOnce)
{
    gw->onConversionStarted(QStringLiteral("/out/a.tavrel"));
    gw->onConversionProgress(QString(), 0.9f);
    // After 40 ticks the animation has ended at 0.9, so nothing is left to hold back the finished
    // signal.
    ticksUntil([] { return false; }, 40);
    QSignalSpy finished(gw, &OutputGateway::conversionFinishedChanged);
    gw->onConversionFinished(QStringLiteral("/out/a.tavrel"));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(gw->isProcessing());  // the bar still waits for the last report
}

TEST_F(ProgressTest, CancelAndErrorResetEverything)
{
    // Both endings run on the same gateway, so the second round also shows that the first left it
    // able to start again.
    for (bool error : {false, true}) {
        gw->onConversionStarted(QStringLiteral("/out/a.tavrel"));
        gw->onConversionProgress(QString(), 0.4f);
        // 20 ticks leave the bar and its timer in motion, so the reset has something to stop.
        ticksUntil([] { return false; }, 20);
        // Sets the finished state before the bar is full, which gives the cancel or error a
        // pending finish to clear as well.
        gw->onConversionFinished(QString());
        notes();
        if (error) {
            gw->onConversionError(QStringLiteral("disk full"));
        } else {
            gw->onConversionCanceled(QStringLiteral("/out/a.tavrel"));
        }
        EXPECT_FALSE(gw->isProcessing());
        EXPECT_FALSE(gw->isConversionFinished());
        EXPECT_FALSE(gw->enableModalMode());
        EXPECT_TRUE(gw->allowLoadingMasters());
        EXPECT_EQ(gw->progress(), 0.0f);
        EXPECT_TRUE(gw->progressViewFileName().isEmpty());
        EXPECT_FALSE(gw->isProgressTimerActive());
        const std::vector<Note> posted = notes();
        if (error) {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].type, 3);
            EXPECT_EQ(posted[0].title, "error:converting_master_error");
            // The reason given by the back end follows the general text after an empty line.
            EXPECT_EQ(posted[0].message, "message:converting_master_error\n\ndisk full");
        } else {
            // A cancel says so and what it left: here no file was there before.
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].type, 1);
            EXPECT_EQ(posted[0].title, "info:conversion_canceled");
            EXPECT_EQ(posted[0].message, "message:conversion_canceled_nothing /out/a.tavrel");
        }
    }
}

TEST_F(ProgressTest, LoadingEndsOnTheFinishedSignalWhateverTheLastReport)
{
    // An open that reports 1.0 and one that never reports it: both end on the finished signal.
    for (float lastReport : {1.0f, 0.0f}) {
        SCOPED_TRACE(lastReport);
        QSignalSpy loading(gw, &OutputGateway::loadingChanged);
        gw->onLoadMasterStarted(QStringLiteral("/masters/a.tavrel"));
        EXPECT_TRUE(gw->isLoading());
        EXPECT_TRUE(gw->isConvertEnabled());
        EXPECT_TRUE(gw->enableModalMode());
        EXPECT_EQ(gw->progressViewFileName(), "a.tavrel");
        gw->onLoadMasterProgress(QString(), lastReport);
        // 50 ticks outlast the animation, so the bar is done in both rounds and loading still goes
        // on.
        ticksUntil([] { return false; }, 50);
        EXPECT_TRUE(gw->isLoading());
        gw->onLoadMasterFinished(makeMaster(".tavrel", 0, second, -1));
        EXPECT_FALSE(gw->isLoading());
        // The bar is filled on finishing even in the round whose last report was 0.0.
        EXPECT_EQ(gw->progress(), 1.0f);
        EXPECT_FALSE(gw->isProgressTimerActive());
        // One signal for the start and one for the end; the reports between them add none.
        EXPECT_EQ(loading.count(), 2);
        EXPECT_FALSE(gw->enableModalMode());
        EXPECT_TRUE(gw->allowLoadingMasters());
    }

    // An open message dialog keeps the window locked.
    gw->onLoadMasterStarted(QStringLiteral("/masters/b.tavrel"));
    // The dialog opens during the load, so two reasons hold the lock. The end of the load removes
    // one, and closing the dialog the other.
    gw->setMessageDialogOpen(true);
    gw->onLoadMasterProgress(QString(), 1.0f);
    gw->onLoadMasterFinished(makeMaster(".tavrel", 0, second, -1, FrameRate::Rate24, "/masters/b.tavrel"));
    EXPECT_FALSE(gw->isLoading());
    EXPECT_TRUE(gw->enableModalMode());
    gw->setMessageDialogOpen(false);
    EXPECT_FALSE(gw->enableModalMode());
}

TEST_F(ProgressTest, ResetLoadingClearsTheDirtyFlag)
{
    QSignalSpy dirty(gw, &OutputGateway::isDirtyChanged);
    gw->setDirty(true);
    // Setting the flag to the value it already has emits nothing.
    gw->setDirty(true);
    EXPECT_EQ(dirty.count(), 1);
    gw->onLoadMasterStarted(QStringLiteral("/masters/a.tavrel"));
    // A canceled load clears the flag and the loading state together, which accounts for the
    // second dirty signal.
    gw->onLoadMasterCanceled(QStringLiteral("/masters/a.tavrel"));
    EXPECT_FALSE(gw->isDirty());
    EXPECT_EQ(dirty.count(), 2);
    EXPECT_FALSE(gw->isLoading());
    EXPECT_FALSE(gw->isConvertEnabled());
    EXPECT_FALSE(gw->enableModalMode());
}

TEST_F(ProgressTest, ModalModeSignalsEvenWhenUnchanged)
{
    QSignalSpy modal(gw, &OutputGateway::enableModalModeChanged);
    // Modal mode is off already, yet both calls emit. This differs from the dirty flag, so a
    // listener must not take the signal as proof of a change.
    gw->setModalMode(false);
    gw->setModalMode(false);
    EXPECT_EQ(modal.count(), 2);
    QSignalSpy dialog(gw, &OutputGateway::messageDialogOpenChanged);
    // Opening the dialog also turns modal mode on, with no separate call to setModalMode.
    gw->setMessageDialogOpen(true);
    EXPECT_TRUE(gw->messageDialogOpen());
    EXPECT_TRUE(gw->enableModalMode());
    EXPECT_EQ(dialog.count(), 1);
}

}  // namespace
}  // namespace gatewaytest
