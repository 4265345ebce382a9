// The conversion gateway over the real back end: a master written by our own plug-ins is imported
// through the proxy and converted to a print master at another frame rate; the output is read
// back through the core.

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "GatewayFixture.h"
#include "MasterFiles.h"
#include "engine/Timecode.h"
#include "ui/values/BackEndProxyDelegate.h"

namespace gatewaytest {
namespace {

// Runs the event loop until the condition holds; false when the back end never got there.
bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 120000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

using ConversionProxyTest = GatewayTest;

TEST_F(ConversionProxyTest, ImportsAndConvertsToAPrintMasterAt25)
{
    QTemporaryDir dir;
    Storage storage;
    const QString input = dir.path() + "/in/output.tavrel";
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/in"));
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/out"));
    storage.writeMaster(input.toStdString());
    ASSERT_FALSE(HasFailure());

    QSignalSpy master(gw, &ConversionGateway::masterChanged);
    gw->handleImportMedia(QUrl::fromLocalFile(input));
    ASSERT_TRUE(waitFor([&] { return master.count() > 0 || !notes().empty(); }));
    ASSERT_EQ(master.count(), 1);
    ASSERT_TRUE(waitFor([&] { return !gw->isLoading(); }));
    EXPECT_TRUE(gw->isConvertEnabled());
    EXPECT_TRUE(gw->allowLoadingMasters());
    EXPECT_FALSE(gw->enableModalMode());

    const Master& m = gw->master();
    EXPECT_EQ(m.filename, input);
    EXPECT_EQ(m.name, "in/output.tavrel");
    EXPECT_EQ(m.sampleRate, 48000.0);
    EXPECT_EQ(m.frameRate, FrameRate::Rate24);
    EXPECT_EQ(m.start, 3600 * second);
    EXPECT_EQ(m.duration, static_cast<int64_t>(masterSamples));
    EXPECT_EQ(m.ffoa, 3601 * second);
    EXPECT_EQ(m.channelCount, 8);
    EXPECT_EQ(m.objectCount, 2);
    EXPECT_TRUE(gw->outputFfoaEnabled());
    EXPECT_EQ(gw->outputFfoaSamples(), 3601 * second);
    EXPECT_EQ(gw->convertedOutputFfoa(), "01:00:01:00");
    EXPECT_EQ(gw->convertedOutputStart(), "01:00:00:00");
    EXPECT_EQ(gw->convertedOutputLength(), "00:00:02:00");
    EXPECT_FALSE(details()->masterRows().isEmpty());

    // Print master at 25 fps: the FFOA is not carried, the name must be dub_out.rpl. The stored
    // FFOA still places the start: the second before it lasts 24 frames at 25 fps.
    gw->setSelectedFileFormatIdx(1);
    EXPECT_EQ(names(gw->frameRates()), (QStringList{"24 fps", "25 fps", "30 fps"}));
    gw->setSelectedFrameRateIdx(1);
    EXPECT_EQ(gw->outputFrameRateName(), "25");
    EXPECT_EQ(gw->convertedOutputFfoa(), "Not included");
    EXPECT_EQ(gw->convertedOutputStart(), "01:00:00:01");
    EXPECT_EQ(gw->samplesTrimmedForFrameBoundaryStart(), 0);
    EXPECT_TRUE(gw->hasValidOutputParameters());
    notes();

    const QString output = dir.path() + "/out/dub_out.rpl";
    QSignalSpy finished(gw, &OutputGateway::conversionFinishedChanged);
    gw->handleConvertMaster(QUrl::fromLocalFile(output));
    EXPECT_TRUE(gw->isProcessing());
    ASSERT_TRUE(waitFor([&] { return gw->isConversionFinished() && !gw->isProcessing(); }))
        << (notes().empty() ? "" : "notification");
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(gw->progress(), 1.0f);
    EXPECT_EQ(gw->progressViewFileName(), "dub_out.rpl");
    EXPECT_TRUE(notes().empty());
    gw->handleConfirmed();
    EXPECT_TRUE(gw->allowLoadingMasters());

    const Storage::Read in = storage.read(input.toStdString(), 0);
    const Storage::Read out = storage.read(output.toStdString(), 3);
    EXPECT_NEAR(out.start, 3600.04, 1e-9) << "the start shown";
    EXPECT_EQ(out.channels, in.channels);
    EXPECT_EQ(out.objects, 2u);
    EXPECT_NEAR(static_cast<double>(out.samples), masterSamples * 24.0 / 25.0, 2.0);
    ASSERT_EQ(in.objectEvents.size(), out.objectEvents.size());
    for (std::size_t i = 0; i < in.objectEvents.size(); ++i) {
        EXPECT_LE(std::fabs(out.objectEvents[i].samplePosition - in.objectEvents[i].samplePosition * 24.0 / 25.0), 1.0)
            << i;
        // Print masters keep positions with less precision than the master file set.
        EXPECT_NEAR(out.objectEvents[i].x, in.objectEvents[i].x, 1e-4) << i;
    }

    // A second conversion to the same name: the save dialog asked "Replace?" and the operator
    // said Yes, so the print master is replaced and reads as before.
    gw->handleConvertMaster(QUrl::fromLocalFile(output));
    EXPECT_TRUE(gw->isProcessing());
    ASSERT_TRUE(waitFor([&] { return gw->isConversionFinished() && !gw->isProcessing(); }))
        << (notes().empty() ? "" : "notification");
    EXPECT_TRUE(notes().empty());
    gw->handleConfirmed();
    const Storage::Read again = storage.read(output.toStdString(), 3);
    EXPECT_EQ(again.samples, out.samples);
    EXPECT_EQ(again.objectEvents.size(), out.objectEvents.size());
}

#ifdef VANTOR_CLI
// A master whose stored FFOA lies between frames, converted to another rate as it was loaded: the
// window writes what the console writes (the FFOA keeps the audio it marks, not the frame the FFOA
// field shows), in a master file set and in a print master, and the times it shows are the ones
// written. An FFOA typed in the window is placed from the frame typed.
TEST_F(ConversionProxyTest, AStoredFfoaBetweenFramesGivesTheConsolesOutput)
{
    const struct {
        uint8_t source;
        const char* sourceName;
        const char* target;
        uint8_t rplTarget;
        int64_t ffoaAfterStart;  // samples; where the audio and the nearest source frame place apart
    } cases[] = {
        {TAVREL_STORAGE_VIDEO_FRAME_RATE_24, "24", "25", TAVREL_STORAGE_VIDEO_FRAME_RATE_25, 51000},
        {TAVREL_STORAGE_VIDEO_FRAME_RATE_30, "30", "25", TAVREL_STORAGE_VIDEO_FRAME_RATE_25, 51000},
        {TAVREL_STORAGE_VIDEO_FRAME_RATE_30, "30", "25", TAVREL_STORAGE_VIDEO_FRAME_RATE_25, 50600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sourceName) + " to " + c.target + " at " + std::to_string(c.ffoaAfterStart));
        QTemporaryDir dir;
        Storage storage;
        const QString input = dir.path() + "/in/output.tavrel";
        for (const char* sub : {"/in", "/window", "/typed", "/console"})
            ASSERT_TRUE(QDir().mkpath(dir.path() + sub));
        storage.writeMaster(input.toStdString(), c.source, TAVREL_STORAGE_MASTER_TYPE_OTMF, 3600.0,
                            static_cast<double>(c.ffoaAfterStart) / second);
        ASSERT_FALSE(HasFatalFailure());
        gw->handleImportMedia(QUrl::fromLocalFile(input));
        ASSERT_TRUE(waitFor([&] { return gw->master().filename == input && !gw->isLoading(); }));
        ASSERT_TRUE(gw->outputFfoaEnabled());
        const FrameRate target(c.target);

        // Converts in the window to the format given at the target rate; checks the times shown
        // against the ones written.
        auto convert = [&](int format, const QString& path, uint8_t rplRate) {
            gw->setSelectedFileFormatIdx(format);
            gw->setSelectedFrameRateIdx(names(gw->frameRates()).indexOf(QString::fromLatin1(c.target) + " fps"));
            EXPECT_EQ(gw->outputFrameRateName(), c.target);
            const QString shownStart = gw->convertedOutputStart(), shownFfoa = gw->convertedOutputFfoa();
            notes();
            gw->handleConvertMaster(QUrl::fromLocalFile(path));
            EXPECT_TRUE(waitFor([&] { return gw->isConversionFinished() && !gw->isProcessing(); }));
            EXPECT_TRUE(notes().empty());
            gw->handleConfirmed();
            const Storage::Read written = storage.read(path.toStdString(), rplRate);
            EXPECT_EQ(shownStart.toStdString(), frameTimecodeText(target, second, std::llround(written.start * second)));
            if (rplRate == 0) {
                EXPECT_EQ(shownFfoa.toStdString(), frameTimecodeText(target, second, std::llround(written.ffoa * second)));
            }
            return written;
        };
        auto console = [&](const char* format, const QString& name, uint8_t rplRate) {
            const std::string command = std::string("'") + VANTOR_CLI + "' --pm_in '" + input.toStdString() +
                                        "' -o '" + (dir.path() + "/console").toStdString() + "' -f " + format +
                                        " --target_fps " + c.target + " > /dev/null";
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
            return storage.read((dir.path() + "/console/" + name).toStdString(), rplRate);
        };

        const QString field = gw->outputFfoaInSourceFps();
        const Storage::Read byWindow = convert(0, dir.path() + "/window/output.tavrel", 0);
        EXPECT_EQ(gw->outputFfoaInSourceFps(), field) << "the FFOA field keeps its frame";
        const Storage::Read byConsole = console("tavrel", "output.tavrel", 0);
        ASSERT_FALSE(byConsole.audio.empty());
        EXPECT_EQ(byWindow.start, byConsole.start);
        EXPECT_EQ(byWindow.ffoa, byConsole.ffoa);
        EXPECT_TRUE(byWindow.audio == byConsole.audio);

        const Storage::Read printByWindow = convert(1, dir.path() + "/window/dub_out.rpl", c.rplTarget);
        const Storage::Read printByConsole = console("rpl", "dub_out.rpl", c.rplTarget);
        ASSERT_FALSE(printByConsole.audio.empty());
        EXPECT_EQ(printByWindow.start, printByConsole.start);
        EXPECT_TRUE(printByWindow.audio == printByConsole.audio);

        // The frame the field shows, typed: placed from that frame, apart from the stored audio.
        gw->setSelectedFileFormatIdx(0);
        gw->setOutputFfoaInSourceFps(field);
        const Storage::Read typed = convert(0, dir.path() + "/typed/output.tavrel", 0);
        EXPECT_TRUE(typed.start != byConsole.start || typed.ffoa != byConsole.ffoa);
    }
}
#endif

// Cancel pressed while the progress view is still shown after the conversion ended: the output
// is in place, and the operator's next conversion runs to its end.
TEST_F(ConversionProxyTest, ACancelAfterTheConversionEndedLeavesTheNextOneAlone)
{
    QTemporaryDir dir;
    Storage storage;
    const QString input = dir.path() + "/in/output.tavrel";
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/in"));
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/a"));
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/b"));
    storage.writeMaster(input.toStdString());
    ASSERT_FALSE(HasFailure());
    gw->handleImportMedia(QUrl::fromLocalFile(input));
    ASSERT_TRUE(waitFor([&] { return gw->isConvertEnabled() && !gw->isLoading(); }));
    gw->setSelectedFileFormatIdx(1);
    notes();

    QSignalSpy ended(app->delegate(), &BackEndProxyDelegate::doConversionFinished);
    QSignalSpy cancelled(app->delegate(), &BackEndProxyDelegate::doConversionCanceled);
    gw->handleConvertMaster(QUrl::fromLocalFile(dir.path() + "/a/dub_out.rpl"));
    ASSERT_TRUE(waitFor([&] { return ended.count() + cancelled.count() > 0 || !notes().empty(); }));
    ASSERT_EQ(ended.count(), 1);
    // What the progress view's Cancel passes on.
    app->delegate()->cancelConversion();
    ASSERT_TRUE(waitFor([&] { return gw->isConversionFinished() && !gw->isProcessing(); }));
    gw->handleConfirmed();

    gw->handleConvertMaster(QUrl::fromLocalFile(dir.path() + "/b/dub_out.rpl"));
    ASSERT_TRUE(waitFor([&] { return ended.count() + cancelled.count() > 1 || !notes().empty(); }));
    EXPECT_EQ(cancelled.count(), 0);
    EXPECT_EQ(ended.count(), 2);
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/b/dub_out.rpl"));
}

TEST_F(ConversionProxyTest, UnreadableFileReturnsToTheEmptyView)
{
    QTemporaryDir dir;
    const QString input = dir.path() + "/broken.tavrel";
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a master");
    file.close();
    gw->handleImportMedia(QUrl::fromLocalFile(input));
    std::vector<Note> posted;
    ASSERT_TRUE(waitFor([&] {
        for (const Note& n : notes())
            posted.push_back(n);
        return !posted.empty();
    }));
    EXPECT_EQ(posted[0].title, "error:loading_master_error");
    EXPECT_TRUE(posted[0].message.startsWith("message:loading_master_error broken.tavrel\n\n"))
        << posted[0].message.toStdString();
    EXPECT_FALSE(gw->isConvertEnabled());
    EXPECT_FALSE(gw->isLoading());
    EXPECT_FALSE(gw->enableModalMode());
}

// Every file below a folder with its bytes.
std::map<QString, QByteArray> filesUnder(const QString& folder)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files[file.fileName()] = file.readAll();
    }
    return files;
}

// The operator has answered "Replace?" with Yes for a name of another format's master: the
// window refuses it, naming both formats, and the master there stays byte for byte.
TEST_F(ConversionProxyTest, AnOutputNamedForAnotherFormatIsRefusedAndTheMasterThereKept)
{
    QTemporaryDir dir;
    Storage storage;
    const QString input = dir.path() + "/in/master.tavrel";
    const QString masters = dir.path() + "/masters";
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/in") && QDir().mkpath(masters));
    storage.writeMaster(input.toStdString());
    ASSERT_FALSE(HasFailure());
    gw->handleImportMedia(QUrl::fromLocalFile(input));
    ASSERT_TRUE(waitFor([&] { return gw->isConvertEnabled() && !gw->isLoading(); }));

    // A master of each format under the name the window proposes for it.
    for (int format : {0, 1, 3}) {
        gw->setSelectedFileFormatIdx(format);
        notes();
        gw->handleConvertMaster(QUrl::fromLocalFile(masters + "/" + gw->property("outputFileName").toString()));
        ASSERT_TRUE(waitFor([&] { return gw->isConversionFinished() && !gw->isProcessing(); })) << format;
        ASSERT_TRUE(notes().empty()) << format;
        gw->handleConfirmed();
    }
    const auto before = filesUnder(masters);
    ASSERT_EQ(before.count(masters + "/output.tavrel") + before.count(masters + "/dub_out.rpl") +
                  before.count(masters + "/output_IMF.mxf"),
              3u);

    const struct {
        int format;
        const char *name, *named, *chosen;
    } cases[] = {
        {0, "dub_out.rpl", "an RPL print master (.rpl)", "an OTMF master file (.tavrel)"},
        {0, "output_IMF.mxf", "an IMF IAB track file (.mxf)", "an OTMF master file (.tavrel)"},
        {3, "dub_out.rpl", "an RPL print master (.rpl)", "an IMF IAB track file (.mxf)"},
        {3, "output.tavrel", "an OTMF master file (.tavrel)", "an IMF IAB track file (.mxf)"},
        {1, "output.tavrel", "an OTMF master file (.tavrel)", "an RPL print master (.rpl)"},
        {1, "output_IMF.mxf", "an IMF IAB track file (.mxf)", "an RPL print master (.rpl)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + c.name);
        gw->setSelectedFileFormatIdx(c.format);
        notes();
        const QString output = masters + "/" + QString::fromUtf8(c.name);
        gw->handleConvertMaster(QUrl::fromLocalFile(output));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        ASSERT_TRUE(waitFor([&] { return !gw->isProcessing(); }));
        const std::vector<Note> posted = notes();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].title, "error:output_filename_error");
        EXPECT_EQ(posted[0].message, "The output \"" + output + "\" is named as " + QString::fromUtf8(c.named) +
                                         ", but the chosen output format is " + QString::fromUtf8(c.chosen) +
                                         ". Name the output with " + gw->getOutputFormatExtension() +
                                         ", or choose the " + QFileInfo(output).suffix().prepend('.') + " format.");
        EXPECT_FALSE(gw->isConversionFinished());
        EXPECT_TRUE(filesUnder(masters) == before) << "the master there stays byte for byte";
    }
}

}  // namespace
}  // namespace gatewaytest
