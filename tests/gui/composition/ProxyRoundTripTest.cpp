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

extern "C" {
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions);
}

namespace compositiontest {
namespace {

constexpr uint32_t kSampleRate = 48000;
constexpr uint16_t kChannels = 10;

// The value a written master holds on channel c at sample index n of its file.
int32_t sourceValue(uint32_t c, uint64_t n) { return static_cast<int32_t>(((c + 1) * 3000 + n * 7) % 8000000) * 256; }

class ProxyRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(sys_, 19), 0);
        Settings& settings = Settings::instance();
        settings.setStartTime(QStringLiteral("00:00:00:00"));
        settings.setEnabledFfoa(false);
        settings.setFileFormat(0);
    }

    void TearDown() override { tavrel_storage_sys_destroy(sys_); }

    // A 7.1 bed and two objects at 24 fps, starting at `start` seconds.
    std::string writeMaster(const std::string& name, double seconds, double start)
    {
        const uint8_t bedTypes[8] = {0, 1, 2, 3, 6, 7, 8, 9};
        std::vector<tavrel_storage_channel_desc> channels;
        for (uint16_t c = 0; c < 8; ++c)
            channels.push_back({c, bedTypes[c], 0});
        for (uint16_t o = 0; o < 2; ++o)
            channels.push_back({uint16_t(10 + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT, o});
        tavrel_storage_master_desc desc{};
        desc.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
        desc.audio_sample_rate_hz = kSampleRate;
        desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc.channel_count = kChannels;
        desc.channels = channels.data();
        const std::string path = (dir_.path() + "/" + QString::fromStdString(name)).toStdString();
        tavrel_storage_master_i* m = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc, &m), 0);
        if (!m)
            return path;
        tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
        info.video_frame_rate = 2;
        info.start_time_seconds = start;
        tavrel_storage_set_content_info(m, &info);
        const uint64_t samples = static_cast<uint64_t>(seconds * kSampleRate);
        const uint64_t block = kSampleRate / 10;
        std::vector<std::vector<int32_t>> audio(kChannels, std::vector<int32_t>(block));
        for (uint64_t at = 0; at < samples; at += block) {
            const uint64_t n = std::min<uint64_t>(block, samples - at);
            std::vector<int32_t*> planes;
            for (uint16_t c = 0; c < kChannels; ++c) {
                for (uint64_t i = 0; i < n; ++i)
                    audio[c][i] = sourceValue(c, at + i);
                planes.push_back(audio[c].data());
            }
            std::vector<tavrel_storage_metadata> records(2);
            tavrel_storage_set_metadata_defaults(records.data(), 2);
            for (uint16_t o = 0; o < 2; ++o) {
                records[o].elementIndex = uint16_t(8 + o);
                records[o].samplePosition = at;
                records[o].updateFlag = 1;
                records[o].x = o ? 0.75f : 0.25f;
            }
            EXPECT_EQ(tavrel_storage_write_int(m, planes.data(), 0, n, records.data(), 2), 0);
        }
        EXPECT_EQ(tavrel_storage_master_close(m), 0);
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
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    QTemporaryDir dir_;
    tavrel_storage_sys_s* sys_ = nullptr;
};

TEST_F(ProxyRoundTrip, ATrimmedClipASilenceAndAClipConvertToAPrintMaster)
{
    const std::string a = writeMaster("a.tavrel", 2.0, 3600.0);
    const std::string b = writeMaster("b.tavrel", 1.0, 0.0);
    ASSERT_TRUE(QDir(dir_.path()).mkpath("print"));
    const std::string out = (dir_.path() + "/print/dub_out.rpl").toStdString();
    {
        Application app;
        auto* gw = qobject_cast<CompositionGateway*>(app.compositionGateway());
        ASSERT_NE(gw, nullptr);
        EXPECT_EQ(app.compositionGateway(), gw) << "made once";
        gw->setFlickableWidth(1000.0f);
        gw->setFlickableHeight(312.0f);
        gw->setUniverseWidth(800.0f);

        gw->handleImportMedia({QUrl::fromLocalFile(QString::fromStdString(a)), QUrl::fromLocalFile(QString::fromStdString(b))});
        ASSERT_TRUE(runUntil([&] {
            const auto& rows = gw->masterRows();
            return rows.size() == 2 && !rows[0].loading && !rows[1].loading && !gw->loadingMaster();
        }));
        EXPECT_EQ(gw->compositionFrameRate(), FrameRate(FrameRate::Rate24));
        const Samples hour = 3600 * 48000;
        EXPECT_EQ(gw->masterRows()[0].start, hour);

        gw->handleSelectMaster(0, 0, 0, false);
        gw->handleMenuAddToTimeline();
        gw->handleSelectMaster(1, 0, 0, false);
        gw->handleMenuAddToTimeline();
        ASSERT_EQ(gw->clipRows().size(), 2);
        // A from 01:00:00:12 for one second, half a second of silence, then all of B.
        gw->handleSegmentSelection(0);
        ASSERT_EQ(gw->selectedClipIndex(), 0);
        gw->setTrimmedStartEnd("01:00:00:12", "01:00:01:12");
        gw->handleMenuAddSilenceAfter();
        gw->insertSilence("00:00:00:12");
        ASSERT_EQ(gw->clipRows().size(), 3);
        EXPECT_TRUE(gw->clipRows()[1].isSilence);
        EXPECT_EQ(gw->universeEnd() - gw->universeStart(), 48000 + 24000 + 48000);

        gw->setSelectedFileFormatIdx(1);
        ASSERT_TRUE(gw->isConvertEnabled());
        ASSERT_TRUE(gw->hasValidOutputParameters());
        QSignalSpy finished(app.delegate(), &BackEndProxyDelegate::doConversionFinished);
        QSignalSpy failed(app.delegate(), &BackEndProxyDelegate::doConversionError);
        gw->handleConvertToMaster(QUrl::fromLocalFile(QString::fromStdString(out)));
        ASSERT_EQ(app.notificationGateway()->pendingCount(), 0u) << "the request was refused";
        ASSERT_TRUE(runUntil([&] { return finished.count() + failed.count() > 0; }));
        ASSERT_EQ(failed.count(), 0) << failed.at(0).at(0).toString().toStdString();
        EXPECT_EQ(finished.at(0).at(0).toString().toStdString(), out);
    }

    tavrel_storage_master_i* m = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, out.c_str(), 0, nullptr, nullptr, &m, &desc), 0);
    const uint64_t count = tavrel_storage_get_sample_count(m);
    EXPECT_EQ(count, 120000u);
    const uint16_t outChannels = desc->channel_count;
    std::vector<std::vector<int32_t>> planes(outChannels, std::vector<int32_t>(count));
    std::vector<int32_t*> pointers;
    for (auto& plane : planes)
        pointers.push_back(plane.data());
    std::vector<tavrel_storage_metadata> records(1024);
    uint64_t done = 0;
    while (done < count) {
        uint64_t got = 0;
        const uint64_t want = std::min<uint64_t>(4800, count - done);
        ASSERT_EQ(tavrel_storage_read_int(m, pointers.data(), records.data(), want, done, &got), 0);
        ASSERT_GT(got, 0u);
        done += got;
    }
    tavrel_storage_master_close(m);

    // Each source channel must reappear whole on one output channel: A's second from 12 frames
    // after its start, half a second of silence, then B from its first sample.
    std::set<uint32_t> found;
    for (uint16_t k = 0; k < outChannels; ++k) {
        const int32_t first = planes[k][0] / 256;
        if (first == 0)
            continue;
        const uint32_t c = static_cast<uint32_t>((first - 24000 * 7) / 3000 - 1);
        if (c >= kChannels || sourceValue(c, 24000) != planes[k][0])
            continue;
        bool same = true;
        for (uint64_t i = 0; i < count && same; ++i) {
            const int32_t expected =
                i < 48000 ? sourceValue(c, 24000 + i) : i < 72000 ? 0 : sourceValue(c, i - 72000);
            same = planes[k][i] == expected;
            EXPECT_EQ(planes[k][i], expected) << "output channel " << k << " sample " << i;
        }
        if (same)
            found.insert(c);
    }
    for (uint32_t c = 0; c < 8; ++c)
        EXPECT_TRUE(found.count(c)) << "bed channel " << c << " is missing from the output";
}

}  // namespace
}  // namespace compositiontest
