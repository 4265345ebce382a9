// Through the real back end: two masters written by our own plug-ins are imported, placed on the
// timeline with a trim and a silence, converted to a print master, and the output is read back
// through the storage interface.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "CompositionTestSupport.h"
#include "tavrel_storage/tavrel_storage.h"
#include "ui/values/BackEndProxyDelegate.h"
#include "vantor_test/WrittenMaster.h"

extern "C" {
// The three registration functions are declared by hand with C linkage. Like the other storage
// calls checked in this test, they return 0 on success.
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions);
}

namespace compositiontest {
namespace {

constexpr uint32_t kSampleRate = 48000;
// Eight bed channels come first, at indices 0 to 7, followed by the two objects at 8 and 9.
constexpr uint16_t kChannels = 10;

// The value a written master holds on channel c at sample index n of its file.
int32_t sourceValue(uint32_t c, uint64_t n) { return static_cast<int32_t>(((c + 1) * 3000 + n * 7) % 8000000) * 256; }

// The fixture owns a storage system of its own, used to write the source masters before the
// application starts and to read the result after it has gone. Between these two steps the files
// on disk are what the test and the application share.
class ProxyRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The system has to exist before a plug-in can be registered with it, and the plug-ins
        // before writeMaster and the final read use them.
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(sys_, 19), 0);
        // Settings is one shared instance, so start time, FFOA and file format are set to known
        // values here; values left over from elsewhere could shift the timeline or change the
        // output.
        Settings& settings = Settings::instance();
        settings.setStartTime(QStringLiteral("00:00:00:00"));
        settings.setEnabledFfoa(false);
        settings.setFileFormat(0);
    }

    // The storage system is destroyed here, before the members are; the temporary folder is
    // deleted later by the destructor of dir_.
    void TearDown() override { tavrel_storage_sys_destroy(sys_); }

    // A 7.1 bed and two objects at 24 fps, starting at `start` seconds.
    std::string writeMaster(const std::string& name, double seconds, double start)
    {
        vantor_test::WrittenMaster master;
        master.channels = vantor_test::bedAndObjects(TAVREL_STORAGE_MASTER_TYPE_OTMF);
        master.sampleRate = kSampleRate;
        master.start = start;
        master.samples = static_cast<uint64_t>(seconds * kSampleRate);
        // Audio is written in blocks of a tenth of a second, which is 4800 samples.
        master.block = kSampleRate / 10;
        master.sample = [](uint16_t c, uint64_t at) { return sourceValue(c, at); };
        // The first object gets x 0.25 and the second 0.75, whatever the position in the file, so
        // the two differ and do not move.
        master.move = [](tavrel_storage_metadata& record, uint16_t o, uint64_t) { record.x = o ? 0.75f : 0.25f; };
        const std::string path = (dir_.path() + "/" + QString::fromStdString(name)).toStdString();
        // An ASSERT macro returns without a value and would not compile in a function returning a
        // string. A failed write is therefore recorded and the path still returned.
        EXPECT_EQ(vantor_test::writeMaster(sys_, path, master), 0);
        return path;
    }

    // Runs the GUI thread's events until done() holds; false after a minute without it.
    static bool runUntil(const std::function<bool()>& done)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > 60000)
                return false;
            // Events are processed for up to 20 ms a turn. Sleeping instead would leave queued
            // events undelivered on this thread, and done() might not come true.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    QTemporaryDir dir_;
    tavrel_storage_sys_s* sys_ = nullptr;
};

TEST_F(ProxyRoundTrip, ATrimmedClipASilenceAndAClipConvertToAPrintMaster)
{
    // A lasts two seconds and starts at 3600 seconds, which is 01:00:00:00; B lasts one second
    // from zero. The differing starts show whether positions within a master and on the timeline
    // are kept apart.
    const std::string a = writeMaster("a.tavrel", 2.0, 3600.0);
    const std::string b = writeMaster("b.tavrel", 1.0, 0.0);
    ASSERT_TRUE(QDir(dir_.path()).mkpath("print"));
    const std::string out = (dir_.path() + "/print/dub_out.rpl").toStdString();
    {
        // The application lives in its own block, so it is destroyed before the output file is
        // opened below.
        Application app;
        auto* gw = qobject_cast<CompositionGateway*>(app.compositionGateway());
        ASSERT_NE(gw, nullptr);
        EXPECT_EQ(app.compositionGateway(), gw) << "made once";
        gw->setFlickableWidth(1000.0f);
        gw->setFlickableHeight(312.0f);
        gw->setUniverseWidth(800.0f);

        gw->handleImportMedia({QUrl::fromLocalFile(QString::fromStdString(a)), QUrl::fromLocalFile(QString::fromStdString(b))});
        // Two rows alone do not prove that loading is over: both rows must have left the loading
        // state and the gateway must have no load under way.
        ASSERT_TRUE(runUntil([&] {
            const auto& rows = gw->masterRows();
            return rows.size() == 2 && !rows[0].loading && !rows[1].loading && !gw->loadingMaster();
        }));
        EXPECT_EQ(gw->compositionFrameRate(), FrameRate(FrameRate::Rate24));
        const Samples hour = 3600 * 48000;
        EXPECT_EQ(gw->masterRows()[0].start, hour);

        // The menu action adds the currently selected master, so selecting and adding alternate to
        // bring A before B on the timeline.
        gw->handleSelectMaster(0, 0, 0, false);
        gw->handleMenuAddToTimeline();
        gw->handleSelectMaster(1, 0, 0, false);
        gw->handleMenuAddToTimeline();
        ASSERT_EQ(gw->clipRows().size(), 2);
        // A from 01:00:00:12 for one second, half a second of silence, then all of B.
        gw->handleSegmentSelection(0);
        ASSERT_EQ(gw->selectedClipIndex(), 0);
        // Twelve frames at 24 fps are half a second, so the trim skips the first 24000 samples of
        // A and keeps the next 48000. It applies to the clip selected just before.
        gw->setTrimmedStartEnd("01:00:00:12", "01:00:01:12");
        gw->handleMenuAddSilenceAfter();
        gw->insertSilence("00:00:00:12");
        ASSERT_EQ(gw->clipRows().size(), 3);
        EXPECT_TRUE(gw->clipRows()[1].isSilence);
        // One second, half a second and one second make 120000 samples, the same count expected of
        // the output file.
        EXPECT_EQ(gw->universeEnd() - gw->universeStart(), 48000 + 24000 + 48000);

        gw->setSelectedFileFormatIdx(1);
        ASSERT_TRUE(gw->isConvertEnabled());
        ASSERT_TRUE(gw->hasValidOutputParameters());
        // The spies are connected before the conversion is requested, or a quick answer could be
        // missed.
        QSignalSpy finished(app.delegate(), &BackEndProxyDelegate::doConversionFinished);
        QSignalSpy failed(app.delegate(), &BackEndProxyDelegate::doConversionError);
        gw->handleConvertToMaster(QUrl::fromLocalFile(QString::fromStdString(out)));
        // A refusal would send neither signal. Looking for a pending notification now reports it
        // at once instead of waiting out the full minute.
        ASSERT_EQ(app.notificationGateway()->pendingCount(), 0u) << "the request was refused";
        // Success and failure both end the wait; the failure's message is read only if the next
        // check does not hold.
        ASSERT_TRUE(runUntil([&] { return finished.count() + failed.count() > 0; }));
        ASSERT_EQ(failed.count(), 0) << failed.at(0).at(0).toString().toStdString();
        EXPECT_EQ(finished.at(0).at(0).toString().toStdString(), out);
    }

    tavrel_storage_master_i* m = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, out.c_str(), 0, nullptr, nullptr, &m, &desc), 0);
    const uint64_t count = tavrel_storage_get_sample_count(m);
    EXPECT_EQ(count, 120000u);
    // The channel count is copied while the master is open, since it is needed after the close.
    const uint16_t outChannels = desc->channel_count;
    std::vector<std::vector<int32_t>> planes(outChannels, std::vector<int32_t>(count));
    std::vector<int32_t*> pointers;
    for (auto& plane : planes)
        pointers.push_back(plane.data());
    std::vector<tavrel_storage_metadata> records(1024);
    uint64_t done = 0;
    while (done < count) {
        uint64_t got = 0;
        // The last request is cut to what remains; 120000 samples in steps of 4800 take 25 full
        // reads if none returns fewer.
        const uint64_t want = std::min<uint64_t>(4800, count - done);
        ASSERT_EQ(tavrel_storage_read_int(m, pointers.data(), records.data(), want, done, &got), 0);
        // A read that succeeds but delivers nothing would keep this loop running for ever, so it
        // fails the test.
        ASSERT_GT(got, 0u);
        done += got;
    }
    tavrel_storage_master_close(m);

    // Each source channel must reappear whole on one output channel: A's second from 12 frames
    // after its start, half a second of silence, then B from its first sample.
    std::set<uint32_t> found;
    for (uint16_t k = 0; k < outChannels; ++k) {
        // Dividing by 256 undoes the scaling in sourceValue. A zero at the very start means the
        // output channel does not begin with source audio, and it is skipped.
        const int32_t first = planes[k][0] / 256;
        if (first == 0)
            continue;
        // This inverts sourceValue at sample 24000, the first one kept of A. For channel 2 the
        // value is 3 * 3000 + 168000 = 177000; taking off 168000 leaves 9000, divided by 3000
        // gives 3, and less one gives 2.
        const uint32_t c = static_cast<uint32_t>((first - 24000 * 7) / 3000 - 1);
        // A small first value makes the result negative, which turns into a huge unsigned number
        // and fails the range check. The second test rejects values that the integer division
        // merely rounded to a channel.
        if (c >= kChannels || sourceValue(c, 24000) != planes[k][0])
            continue;
        bool same = true;
        // The loop ends at the first difference, so a wrong channel yields one failure instead of
        // thousands.
        for (uint64_t i = 0; i < count && same; ++i) {
            // Output samples 0 to 47999 come from A at 24000 onwards, 48000 to 71999 are silence,
            // and 72000 onwards start again at sample 0 of B.
            const int32_t expected =
                i < 48000 ? sourceValue(c, 24000 + i) : i < 72000 ? 0 : sourceValue(c, i - 72000);
            same = planes[k][i] == expected;
            EXPECT_EQ(planes[k][i], expected) << "output channel " << k << " sample " << i;
        }
        if (same)
            found.insert(c);
    }
    // The eight bed channels must each be found unchanged; the two object channels are not
    // required here.
    for (uint32_t c = 0; c < 8; ++c)
        EXPECT_TRUE(found.count(c)) << "bed channel " << c << " is missing from the output";
}

}  // namespace
}  // namespace compositiontest
