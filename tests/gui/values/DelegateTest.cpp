/*
 * The tests feed BackEndProxyDelegate the engine's records and reports by hand and check what
 * reaches the interface. Static helpers turn a MasterInfo into a Master; the report methods emit
 * signals, which QSignalSpy objects collect. Progress reports also answer back: false tells the
 * engine to stop, because a cancel request was pending. Most tests stay on one thread; the last
 * one reports from a worker and runs an event loop to see the calls arrive on the GUI thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>

#include "engine/Timecode.h"
#include "ui/values/BackEndProxyDelegate.h"

namespace {

using namespace Orvane::Vantor;
using namespace Orvane::Vantor::Ui;

// A complete record that tests change in single fields. It starts at one hour, sample 172800000,
// and lasts 96000 samples, two seconds at 48 kHz. Frame rate 1 gives 2000 samples a frame here, so
// the start lies on a frame.
MasterInfo info(const std::string& path = "/work/a/master.tavrel")
{
    MasterInfo i;
    i.path = path;
    i.masterType = 2;
    i.sampleRate = 48000.0;
    i.sampleFormat = 2;
    i.sampleCount = 96000;
    i.startSamples = 3600ull * 48000;
    i.ffoaSamples = -1;
    i.frameRate = 1;
    i.channelCount = 8;
    i.objectCount = 2;
    i.beds = {{0, {0, 1, 2, 3, 4, 5}}};
    i.createdWith = "Tool";
    i.createdWithVersion[0] = 2;
    i.createdWithVersion[1] = 10;
    i.createdWithVersion[2] = 7;
    i.languageName = "French";
    return i;
}

TEST(Delegate, MakesTheInterfacesMasterRecord)
{
    MasterInfo i = info();
    // The beds are out of order on purpose: the result sorts them by their first number, and 0
    // becomes "Bed #1". A channel set with a known layout gets its name, another is listed channel
    // by channel, and the repeated 0 in the last bed counts once, which leaves 2.0.
    i.beds = {{1, {0, 1, 2, 3, 6, 7, 8, 9, 12, 13}}, {0, {0, 1, 10, 11}}, {3, {}}, {2, {0, 0, 1}}};
    const Master m = BackEndProxyDelegate::makeMaster(i);
    EXPECT_EQ(m.filename, "/work/a/master.tavrel");
    EXPECT_EQ(m.name, "master.tavrel");
    EXPECT_EQ(m.filetype, ".tavrel");
    EXPECT_EQ(m.bitDepth, "24 bit");
    EXPECT_EQ(m.sampleRate, 48000.0);
    EXPECT_EQ(m.duration, 96000);
    EXPECT_EQ(m.start, 3600ll * 48000);
    // The end is the start plus the duration, so it is the first sample after the master.
    EXPECT_EQ(m.end, 3600ll * 48000 + 96000);
    EXPECT_EQ(m.ffoa, -1);
    EXPECT_EQ(m.frameRate.value(), 1);
    EXPECT_EQ(m.channelCount, 8);
    EXPECT_EQ(m.objectCount, 2);
    EXPECT_EQ(m.bedCount, 4);
    EXPECT_EQ(m.beds, (QStringList{"Bed #1 (L,R,Lfh,Rfh)", "Bed #2 (7.1.2)", "Bed #3 (2.0)", "Bed #4 (empty)"}));
    EXPECT_EQ(m.createdWith, "Tool");
    EXPECT_EQ(m.createdWithVersion, "2.10.7");
    EXPECT_EQ(m.spokenLanguage, "French");
    EXPECT_FALSE(m.loading);

    // A file called output.tavrel is shown with its parent folder, while master.tavrel above is
    // shown by its file name alone.
    i.path = "/work/a/b/output.tavrel";
    EXPECT_EQ(BackEndProxyDelegate::makeMaster(i).name, "b/output.tavrel");
}

// Both tables include a value past the last known one, which must give "Unknown" instead of
// failing. For the type 0 is unknown as well, but for the sample format 0 is a real value, 32 bit
// float.
TEST(Delegate, TypeAndSampleFormatTexts)
{
    const std::vector<std::pair<uint32_t, QString>> types = {{0, "Unknown"},  {1, ".rpl"},    {2, ".tavrel"},
                                                              {3, "ADM BWF"}, {4, "DCP IAB"}, {5, "IMF IAB"},
                                                              {6, "LX3"},     {7, "Unknown"}};
    for (const auto& [type, text] : types)
        EXPECT_EQ(BackEndProxyDelegate::masterTypeText(type), text) << type;
    const std::vector<std::pair<uint32_t, QString>> formats = {
        {0, "32 bit (float)"}, {1, "16 bit"}, {2, "24 bit"}, {3, "32 bit"}, {4, "Unknown"}};
    for (const auto& [format, text] : formats)
        EXPECT_EQ(BackEndProxyDelegate::sampleFormatText(format), text) << format;
}

// An ffoa between two frames moves to the nearer one: 4700 samples after the start is 2.35 frames,
// so it goes to frame 2 at 4000, and 5200 is 2.6 frames, so it goes to frame 3 at 6000. The value
// -1 passes through untouched and without a warning.
TEST(Delegate, AnFfoaOffTheFrameGridMovesAndWarns)
{
    BackEndProxyDelegate delegate;
    QSignalSpy finished(&delegate, &BackEndProxyDelegate::doLoadMasterFinished);
    QSignalSpy rounded(&delegate, &BackEndProxyDelegate::doLoadMasterWarningFfoaRounded);
    struct Case {
        int64_t ffoa;
        int64_t expected;
        bool warns;
    };
    const int64_t start = 3600ll * 48000;
    const Case cases[] = {
        {-1, -1, false},
        {start + 4000, start + 4000, false},  // on a frame (2000 samples a frame)
        {start + 4700, start + 4000, true},   // nearer the frame before
        {start + 5200, start + 6000, true},   // nearer the frame after
        {start - 700, start, true},           // the nearer frame lies before the start
    };
    for (const Case& c : cases) {
        MasterInfo i = info();
        i.ffoaSamples = c.ffoa;
        // The spies gather signals over the whole loop; without clearing, index 0 below would
        // still be the first case's report.
        finished.clear();
        rounded.clear();
        delegate.loadMasterFinished(i);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished[0][0].value<Master>().ffoa, c.expected) << c.ffoa;
        ASSERT_EQ(rounded.count(), c.warns ? 1 : 0) << c.ffoa;
        if (c.warns) {
            EXPECT_EQ(rounded[0][0].toString(), "/work/a/master.tavrel");
            // The warning names the position after the move, not the one found in the file.
            EXPECT_EQ(rounded[0][1].toString().toStdString(), timecodeText(FrameRate(1), 48000.0, c.expected));
        }
    }
}

// A cancel request is a flag that the next progress report uses up by returning false. The test
// goes through what sets it, what clears it and what must leave it alone, first for loads and then
// for conversions. The steps share one delegate, so each relies on the one before leaving no
// request behind.
TEST(Delegate, CancelRequestsAreConsumedOnce)
{
    BackEndProxyDelegate delegate;
    QSignalSpy loadProgress(&delegate, &BackEndProxyDelegate::doLoadMasterProgress);
    QSignalSpy canceled(&delegate, &BackEndProxyDelegate::doLoadMasterCanceled);
    QSignalSpy conversionProgress(&delegate, &BackEndProxyDelegate::doConversionProgress);

    // A cancel raised while the master waited in the queue stops it at its first report.
    delegate.cancelLoad(false);
    // Starting a master must not clear the request, or a cancel made while it waited would be
    // lost. Starting a composition does clear it, as the list of clearers below shows.
    delegate.loadMasterStarted("a");
    EXPECT_FALSE(delegate.loadMasterProgress("a", 0.1f));
    // The report that answers the cancel sends no progress signal.
    EXPECT_EQ(loadProgress.count(), 0);
    EXPECT_TRUE(delegate.loadMasterProgress("a", 0.2f));
    EXPECT_EQ(loadProgress.count(), 1);
    delegate.loadMasterCanceled("a");
    EXPECT_EQ(canceled.count(), 1);

    // The canceled report of a load the interface already dropped is swallowed, once.
    delegate.cancelLoad(true);
    // Master and composition loads share one request: cancelLoad() does not say which is meant,
    // and whichever reports first takes it.
    EXPECT_FALSE(delegate.loadCompositionProgress("c", 0.5f));
    delegate.loadMasterCanceled("a");
    EXPECT_EQ(canceled.count(), 1);
    delegate.loadMasterCanceled("a");
    EXPECT_EQ(canceled.count(), 2);

    // Starts, finishes and errors clear a pending request.
    const std::vector<std::function<void()>> clearers = {
        [&] { delegate.loadCompositionStarted("c"); },
        [&] { delegate.loadMasterFinished(info()); },
        [&] { delegate.loadMasterError("a", BackEndError(13, {"x", "a"})); },
    };
    for (const auto& clear : clearers) {
        delegate.cancelLoad(false);
        clear();
        // Progress returns true, so the request was dropped before it could stop a load it was not
        // meant for.
        EXPECT_TRUE(delegate.loadMasterProgress("a", 0.3f));
    }
    delegate.cancelLoad(false);
    delegate.loadCompositionError("c", BackEndError(1, {"x", "c"}));
    // This report also uses up the request that the composition error left standing.
    EXPECT_FALSE(delegate.loadMasterProgress("a", 0.3f)) << "a composition error leaves the request alone";

    // A cancel raised while the conversion waited in the queue stops it at its first report.
    delegate.conversionQueued();
    // The cancel counts because conversionQueued() came first; a request made while no conversion
    // is queued or running is ignored, as the last loop checks.
    delegate.cancelConversion();
    delegate.conversionStarted("o");
    EXPECT_FALSE(delegate.conversionProgress("o", 0.5f));
    EXPECT_TRUE(delegate.conversionProgress("o", 0.6f));
    EXPECT_EQ(conversionProgress.count(), 1);
    // Here the cancel comes too late for any progress report to see it. The end of the conversion,
    // finished in one round and failed in the other, must clear it.
    for (int i = 0; i < 2; ++i) {
        delegate.conversionQueued();
        delegate.conversionStarted("o");
        delegate.cancelConversion();
        if (i == 0)
            delegate.conversionFinished("o");
        else
            delegate.conversionError(BackEndError(13, {"failed", "o"}));
        EXPECT_TRUE(delegate.conversionProgress("o", 0.7f));
    }

    // A Cancel that comes once the conversion has ended (the progress view still shown) leaves
    // the next conversion alone, and a cancel of that one still stops it.
    for (const bool failed : {false, true}) {
        delegate.conversionQueued();
        delegate.conversionStarted("o");
        if (failed)
            delegate.conversionError(BackEndError(13, {"failed", "o"}));
        else
            delegate.conversionFinished("o");
        delegate.cancelConversion();
        delegate.conversionQueued();
        delegate.conversionStarted("p");
        EXPECT_TRUE(delegate.conversionProgress("p", 0.1f)) << failed;
        delegate.cancelConversion();
        // The second cancel shows that ignoring the late one did not switch canceling off for the
        // next conversion.
        EXPECT_FALSE(delegate.conversionProgress("p", 0.2f)) << failed;
        delegate.conversionCanceled("p");
    }
}

// The first string of a BackEndError is the text shown. A load error signal carries the path and
// the text, a conversion error just the text. The accented letter takes two bytes in UTF-8, so
// decoding byte by byte would show two wrong characters.
TEST(Delegate, ErrorsCarryTheirTextDecodedAsUtf8)
{
    BackEndProxyDelegate delegate;
    QSignalSpy loadError(&delegate, &BackEndProxyDelegate::doLoadMasterError);
    QSignalSpy conversionError(&delegate, &BackEndProxyDelegate::doConversionError);
    delegate.loadMasterError("/m/Ré.tavrel", BackEndError(13, {"Cannot find /m/Ré.tavrel", "/m/Ré.tavrel"}));
    ASSERT_EQ(loadError.count(), 1);
    EXPECT_EQ(loadError[0][0].toString(), QString::fromUtf8("/m/Ré.tavrel"));
    EXPECT_EQ(loadError[0][1].toString(), QString::fromUtf8("Cannot find /m/Ré.tavrel"));
    // An error with an empty text is still reported, so the interface learns that the conversion
    // ended.
    delegate.conversionError(BackEndError(13, {"", "/o"}));
    ASSERT_EQ(conversionError.count(), 1);
    EXPECT_EQ(conversionError[0][0].toString(), "");
}

TEST(Delegate, ACompositionBecomesMastersAndClips)
{
    BackEndProxyDelegate delegate;
    QSignalSpy finished(&delegate, &BackEndProxyDelegate::doLoadCompositionFinished);
    delegate.loadCompositionFinished({}, CompositionLayout{});
    EXPECT_EQ(finished.count(), 0) << "nothing without masters";

    const MasterInfo a = info("/c/a.tavrel");
    MasterInfo b = info("/c/b.rpl");
    b.masterType = 1;
    b.startSamples = 0;
    CompositionLayout layout;
    const uint64_t hour = 3600ull * 48000;
    // Each clip gives a file, a first sample and a length. The first master is used twice, so two
    // masters make four clips.
    layout.clips = {{"/c/a.tavrel", hour, 48000}, {"", 0, 24000}, {"/c/b.rpl", 24000, 48000}, {"/c/a.tavrel", hour, 4000}};
    layout.primaryIndex = 1;
    layout.startSamples = hour;
    delegate.loadCompositionFinished({a, b}, layout);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), 1);
    const auto masters = finished[0][1].value<QVector<Master>>();
    ASSERT_EQ(masters.size(), 2);
    EXPECT_EQ(masters[0].filename, "/c/a.tavrel");
    EXPECT_EQ(masters[1].filetype, ".rpl");
    const auto clips = finished[0][2].value<QVector<Clip>>();
    ASSERT_EQ(clips.size(), 4);
    EXPECT_EQ(clips[0].trimmedStart, Samples(hour));
    // The length becomes an end position; the third clip, 48000 samples from 24000, ends at 72000.
    EXPECT_EQ(clips[0].trimmedEnd, Samples(hour + 48000));
    EXPECT_EQ(clips[0].targetStart, Samples(hour)) << "the first clip carries the start";
    EXPECT_TRUE(clips[1].isSilence);
    EXPECT_EQ(clips[1].trimmedStart, 0);
    EXPECT_EQ(clips[1].trimmedEnd, 24000);
    // Silence has no master to describe it, yet its clip needs a sample rate and a frame rate like
    // the others.
    EXPECT_EQ(clips[1].sampleRate, 48000.0);
    EXPECT_EQ(clips[1].frameRate.value(), 1);
    EXPECT_EQ(clips[2].filename, "/c/b.rpl");
    EXPECT_EQ(clips[2].trimmedStart, 24000);
    // Clips after the first get 0 here, not their own place on the timeline.
    EXPECT_EQ(clips[2].targetStart, 0);
    EXPECT_EQ(clips[3].trimmedEnd, Samples(hour + 4000));
    EXPECT_EQ(clips[3].targetStart, 0);
}

// Stands in for a gateway: records what arrives on the GUI thread.
class Gateway : public QObject {
public:
    // The class has no Q_OBJECT, so the connect functions must bind these methods by member
    // pointer; a changed name or argument list would break them.
    void onLoadMasterStarted(QString f) { events << "started " + f; }
    void onLoadMasterProgress(QString, float p) { events << QString("progress %1").arg(double(p)); }
    // The thread is noted here alone, which is enough to tell where queued calls run.
    void onLoadMasterFinished(Master m) { events << "finished " + m.name, thread = QThread::currentThread(); }
    void onLoadMasterCanceled(QString f) { events << "canceled " + f; }
    void onLoadMasterError(QString f, QString e) { events << "error " + f + " " + e; }
    void onConversionStarted(QString f) { events << "conversion " + f; }
    void onConversionProgress(QString, float) { events << "conversion progress"; }
    void onConversionFinished(QString f) { events << "converted " + f; }
    void onConversionCanceled(QString f) { events << "conversion canceled " + f; }
    void onConversionError(QString e) { events << "conversion error " + e; }
    void onLoadMasterWarningFfoaRounded(QString, QString t) { events << "rounded " + t; }
    void onLoadCompositionStarted(QString f) { events << "composition " + f; }
    void onLoadCompositionProgress(QString, float) { events << "composition progress"; }
    void onLoadCompositionFinished(int primary, QVector<Master> masters, QVector<Clip> clips)
    {
        events << QString("composition finished %1 %2 %3").arg(primary).arg(masters.size()).arg(clips.size());
    }
    void onLoadCompositionCanceled(QString f) { events << "composition canceled " + f; }
    void onLoadCompositionError(QString f, QString e) { events << "composition error " + f + " " + e; }

    QStringList events;
    QThread* thread = nullptr;
};

// The delegate's signals are emitted on the worker, but the gateways live on this thread, so Qt
// has to queue each call and copy its arguments. The two gateways listen to the same delegate and
// differ in what they take: the conversion side gets the rounding warning, the composition side
// the composition reports.
TEST(Delegate, ReportsFromTheWorkerArriveQueuedOnTheGuiThread)
{
    // QCoreApplication keeps references to argc and argv, so both must outlive it; declared first,
    // they are destroyed after it.
    int argc = 1;
    char name[] = "gui_values_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    BackEndProxyDelegate delegate;
    Gateway conversion, composition;
    BackEndProxyDelegate::connectConversionGateway(&delegate, &conversion);
    BackEndProxyDelegate::connectCompositionGateway(&delegate, &composition);

    std::thread worker([&] {
        delegate.loadMasterStarted("/m/a.tavrel");
        delegate.loadMasterProgress("/m/a.tavrel", 0.5f);
        MasterInfo i = info("/m/a.tavrel");
        // 4700 samples past the start round down to frame 2, which gives the 01:00:00:02 expected
        // below.
        i.ffoaSamples = static_cast<int64_t>(i.startSamples) + 4700;
        delegate.loadMasterFinished(i);
        delegate.conversionStarted("/o/x.rpl");
        delegate.conversionError(BackEndError(13, {"no room", "/o/x.rpl"}));
        delegate.loadCompositionStarted("/c/c.xml");
        CompositionLayout layout;
        layout.clips = {{"/m/a.tavrel", i.startSamples, 2000}};
        delegate.loadCompositionFinished({i}, layout);
    });
    // After the join all reports have been posted, and none can have run, because this thread has
    // not processed events yet.
    worker.join();
    EXPECT_TRUE(conversion.events.isEmpty()) << "nothing is delivered outside the GUI thread's event loop";
    // Delivers the queued calls in the order they were posted, which the two lists rely on.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_EQ(conversion.events,
              (QStringList{"started /m/a.tavrel", "progress 0.5", "finished a.tavrel", "rounded 01:00:00:02",
                           "conversion /o/x.rpl", "conversion error no room"}));
    EXPECT_EQ(conversion.thread, QThread::currentThread());
    EXPECT_EQ(composition.events,
              (QStringList{"started /m/a.tavrel", "progress 0.5", "finished a.tavrel", "conversion /o/x.rpl",
                           "conversion error no room", "composition /c/c.xml", "composition finished 0 1 1"}));
}

}  // namespace
