// The conversion gateway over the real back end: a master written by our own plug-ins is imported
// through the proxy and converted to a print master at another frame rate; the output is read
// back through the core.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "GatewayFixture.h"
#include "MasterFiles.h"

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

    // Print master at 25 fps: the FFOA is not carried, the name must be dub_out.rpl.
    gw->setSelectedFileFormatIdx(1);
    EXPECT_EQ(names(gw->frameRates()), (QStringList{"24 fps", "25 fps", "30 fps"}));
    gw->setSelectedFrameRateIdx(1);
    EXPECT_EQ(gw->outputFrameRateName(), "25");
    EXPECT_EQ(gw->convertedOutputFfoa(), "Not included");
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

}  // namespace
}  // namespace gatewaytest
