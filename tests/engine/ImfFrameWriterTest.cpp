// Frames of IMF track files encoded on worker threads and written in order: byte for byte the
// frames that one thread makes encoding and writing each in turn through the plug-in's exports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FrameEncoderExports.h"
#include "PreprocessorExports.h"
#include "RawTrackDescriptor.h"
#include "RawTrackExports.h"
#include "RawTrackFrames.h"
#include "engine/ImfFrameWriter.h"
#include "tavrel_storage/tavrel_storage.h"

extern "C" uint8_t tavrel_storage_iab_sys_reg(tavrel_storage_sys_s* sys);

namespace {

namespace fs = std::filesystem;
using Orvane::Vantor::ImfFrameWriter;
using Orvane::Vantor::SampleBlock;

using Frames = std::vector<std::vector<uint8_t>>;

struct Rate {
    const char* name;
    uint8_t code;  // public video frame-rate code
    uint64_t spf;
};

constexpr uint16_t kBedChannels = 8;
constexpr uint16_t kObjects = 6;

// A 7.1 bed and objects.
std::vector<tavrel_storage_channel_desc> channelTable()
{
    const uint8_t types[kBedChannels] = {0, 1, 2, 3, 6, 7, 8, 9};
    std::vector<tavrel_storage_channel_desc> table;
    for (uint16_t c = 0; c < kBedChannels; ++c)
        table.push_back({c, types[c], 0});
    for (uint16_t o = 0; o < kObjects; ++o)
        table.push_back({uint16_t(10 + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT, o});
    return table;
}

// Distinct samples; now and then a channel is silent for a frame (its audio element is left out).
void fillFrame(uint64_t frame, uint64_t spf, uint64_t count, float* const* rows)
{
    for (uint16_t c = 0; c < kBedChannels + kObjects; ++c) {
        const bool silent = (frame + c) % 5 == 0;
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t p = frame * spf + i;
            const auto v = int32_t(uint32_t((c + 1) * 2654435761u ^ uint32_t(p * 40503u)) & 0xffffffu) - (1 << 23);
            rows[c][i] = silent ? 0.0f : float(v) / 8388608.0f;
        }
    }
}

// Each object's state at the frame start and a move within the frame; sizes come and go.
// `withoutStart` leaves out the first object's state at the start, a frame the encoder refuses.
std::vector<tavrel_storage_metadata> frameRecords(tavrel_storage_iab_dyn_metadata_preprocessor_s* pre, uint64_t frame,
                                                  uint64_t spf, bool withoutStart = false)
{
    std::vector<tavrel_storage_metadata> records;
    for (uint64_t at : {uint64_t(0), spf / 2 + frame % 3}) {
        for (uint16_t o = 0; o < kObjects; ++o) {
            if (withoutStart && at == 0 && o == 0)
                continue;
            tavrel_storage_metadata r;
            tavrel_storage_set_metadata_defaults(&r, 1);
            r.elementIndex = uint16_t(kBedChannels + o);
            r.samplePosition = frame * spf + at;
            r.updateFlag = 1;
            r.positionActive = 1;
            r.x = float((frame + o + at) % 21) / 20.0f;
            r.y = float((frame * 3 + o) % 11) / 10.0f;
            r.z = float((frame + 2 * o) % 5) / 4.0f;
            r.size = (frame + o) % 3 == 0 ? 0.5f : 0.0f;
            records.push_back(r);
        }
    }
    tavrel_storage_iab_dyn_metadata_preprocessor_process(pre, records.data(), records.size(), records.data());
    return records;
}

class ImfFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_iab_sys_reg(sys_), 0);
        tavrel_storage_log_set_level(sys_, 3);
        tavrel_storage_log_set_callback(
            sys_,
            [](const char*, const char* t, uint8_t, void* u) { *static_cast<std::string*>(u) += std::string(t) + "\n"; },
            &log_);
        dir_ = fs::temp_directory_path() / ("vantor_imf_frames_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(tavrel_storage_iab_dyn_metadata_preprocessor_init(table_.data(), table_.size(), &pre_), 0);
    }

    void TearDown() override
    {
        tavrel_storage_iab_dyn_metadata_preprocessor_destroy(pre_);
        tavrel_storage_sys_destroy(sys_);
        fs::remove_all(dir_);
    }

    tavrel_storage_iab_raw_i* create(const std::string& name, uint8_t rateCode)
    {
        tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
        tavrel_storage_iab_raw_desc_set_type(desc, 1);
        tavrel_storage_iab_raw_desc_set_audio_sample_rate(desc, 48000);
        tavrel_storage_iab_raw_desc_set_channel_count(desc, uint16_t(table_.size()));
        for (std::size_t k = 0; k < table_.size(); ++k)
            tavrel_storage_iab_raw_desc_set_channel_desc(desc, uint16_t(k), &table_[k]);
        tavrel_storage_iab_raw_desc_get_content_info(desc)->video_frame_rate = rateCode;
        tavrel_storage_iab_raw_i* raw = nullptr;
        EXPECT_EQ(tavrel_storage_iab_raw_create(sys_, (dir_ / name).c_str(), desc, &raw), 0) << log_;
        tavrel_storage_iab_raw_desc_destroy(desc);
        return raw;
    }

    // One thread encodes a frame and writes it, then the next: the engine's order before workers.
    void writeInTurn(const std::string& name, const Rate& rate, uint64_t frames, uint64_t lastCount)
    {
        tavrel_storage_iab_raw_i* raw = create(name, rate.code);
        ASSERT_TRUE(raw);
        tavrel_storage_iab_frame_encoder_i* encoder = encoderFor(raw);
        ASSERT_TRUE(encoder);
        SampleBlock block;
        block.resize(rate.spf, table_.size());
        for (uint64_t f = 0; f < frames; ++f) {
            const uint64_t count = f + 1 == frames ? lastCount : rate.spf;
            block.zeroTail(0);
            fillFrame(f, rate.spf, count, block.rows.data());
            const auto records = frameRecords(pre_, f, rate.spf);
            const uint8_t* bytes = nullptr;
            uint64_t size = 0;
            ASSERT_EQ(tavrel_storage_iab_frame_encode_float(encoder, block.rows.data(), records.data(), records.size(),
                                                            &bytes, &size),
                      0)
                << log_;
            ASSERT_EQ(tavrel_storage_iab_raw_write(raw, bytes, size), 0);
        }
        tavrel_storage_iab_frame_encoder_destroy(encoder);
        ASSERT_EQ(tavrel_storage_iab_raw_close(raw), 0) << log_;
    }

    // Through the frame writer with `workers` encoding threads; `after` sees each frame handed over.
    void writeQueued(const std::string& name, const Rate& rate, uint64_t frames, uint64_t lastCount, unsigned workers,
                     const std::function<void(ImfFrameWriter&, tavrel_storage_iab_raw_i*, uint64_t)>& after = {})
    {
        tavrel_storage_iab_raw_i* raw = create(name, rate.code);
        ASSERT_TRUE(raw);
        {
            ImfFrameWriter writer(sys_, raw, rate.spf, table_.size(), workers);
            ASSERT_EQ(writer.open(), 0);
            for (uint64_t f = 0; f < frames; ++f) {
                const uint64_t count = f + 1 == frames ? lastCount : rate.spf;
                SampleBlock* block = writer.next();
                ASSERT_TRUE(block);
                // The slot holds an earlier frame: only the first `count` samples are given.
                fillFrame(f, rate.spf, count, block->rows.data());
                auto records = frameRecords(pre_, f, rate.spf);
                ASSERT_EQ(writer.submit(count, records, f + 1), 0);
                EXPECT_TRUE(records.empty());
                if (after)
                    after(writer, raw, f);
            }
            ASSERT_EQ(writer.finish(), 0) << log_;
        }
        ASSERT_EQ(tavrel_storage_iab_raw_close(raw), 0) << log_;
    }

    Frames read(const std::string& name) { return vantor_test::rawTrackFrames(sys_, (dir_ / name).string()); }

    // An encoder of the track's frames, as the engine made one before its workers.
    tavrel_storage_iab_frame_encoder_i* encoderFor(tavrel_storage_iab_raw_i* raw)
    {
        tavrel_storage_iab_frame_encoder_i* encoder = nullptr;
        EXPECT_EQ(tavrel_storage_iab_frame_encoder_init(sys_, tavrel_storage_iab_raw_get_frame_shared_info(raw),
                                                        &encoder),
                  0);
        return encoder;
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    std::string log_;
    fs::path dir_;
    std::vector<tavrel_storage_channel_desc> table_ = channelTable();
    tavrel_storage_iab_dyn_metadata_preprocessor_s* pre_ = nullptr;
};

// More frames than the slots of four workers, the last one short; each rate's frame length.
TEST_F(ImfFrames, WorkersWriteTheFramesOfOneThreadByteForByte)
{
    const Rate rates[] = {{"23.976", 1, 2002}, {"24", 2, 2000}, {"25", 3, 1920}, {"30", 6, 1600}};
    for (const Rate& rate : rates) {
        SCOPED_TRACE(rate.name);
        const uint64_t frames = 23;
        const uint64_t lastCount = rate.spf / 3 + 1;
        writeInTurn("in_turn.mxf", rate, frames, lastCount);
        const Frames expected = read("in_turn.mxf");
        ASSERT_EQ(expected.size(), frames);
        for (unsigned workers : {0u, 1u, 4u}) {
            SCOPED_TRACE(std::to_string(workers) + " workers");
            const std::string name = "queued" + std::to_string(workers) + ".mxf";
            writeQueued(name, rate, frames, lastCount, workers);
            const Frames got = read(name);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t f = 0; f < got.size(); ++f)
                EXPECT_TRUE(got[f] == expected[f]) << "frame " << f;
        }
    }
}

// The mark reported is that of the last frame written, and the file then holds exactly the
// frames up to it: never fewer, however far the workers are ahead. A report may be skipped while
// a frame is being written, never more than the limit in a row.
TEST_F(ImfFrames, TheMarkReportedIsThatOfTheFramesInTheFile)
{
    const Rate rate{"24", 2, 2000};
    const uint64_t frames = 3 * ImfFrameWriter::kMostSkippedReports + 5;
    uint64_t last = 0;
    uint64_t lastCall = 0;
    writeQueued("marked.mxf", rate, frames, rate.spf, 4,
                [&](ImfFrameWriter& writer, tavrel_storage_iab_raw_i* raw, uint64_t f) {
                    writer.reportWritten([&](uint64_t mark) {
                        EXPECT_EQ(tavrel_storage_iab_raw_get_frame_count(raw), mark);
                        EXPECT_GE(mark, last);
                        EXPECT_LE(mark, f + 1);
                        last = mark;
                        lastCall = f + 1;
                    });
                    EXPECT_LT(f + 1 - lastCall, ImfFrameWriter::kMostSkippedReports) << "frame " << f;
                });
    EXPECT_EQ(read("marked.mxf").size(), frames);
}

// A frame the encoder refuses ends the file: the caller learns it at its next hand-over or wait,
// never waits for good, and the encoder's own reason is in the log, as on one thread.
TEST_F(ImfFrames, AFrameThatCannotBeEncodedFailsTheFile)
{
    const Rate rate{"24", 2, 2000};
    std::string alone;
    {
        tavrel_storage_iab_raw_i* raw = create("alone.mxf", rate.code);
        tavrel_storage_iab_frame_encoder_i* encoder = encoderFor(raw);
        ASSERT_TRUE(encoder);
        SampleBlock block;
        block.resize(rate.spf, table_.size());
        const auto records = frameRecords(pre_, 0, rate.spf, true);
        const uint8_t* bytes = nullptr;
        uint64_t size = 0;
        EXPECT_EQ(tavrel_storage_iab_frame_encode_float(encoder, block.rows.data(), records.data(), records.size(),
                                                        &bytes, &size),
                  15);
        tavrel_storage_iab_frame_encoder_destroy(encoder);
        tavrel_storage_iab_raw_abandon(raw);
        alone = log_;
        ASSERT_FALSE(alone.empty());
    }
    for (unsigned workers : {0u, 4u}) {
        for (uint64_t bad : {uint64_t(0), uint64_t(7)}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, frame " + std::to_string(bad) + " refused");
            log_.clear();
            tavrel_storage_iab_raw_i* raw = create("failed.mxf", rate.code);
            {
                ImfFrameWriter writer(sys_, raw, rate.spf, table_.size(), workers);
                ASSERT_EQ(writer.open(), 0);
                // Frames keep coming until the writer says no; the slots are far fewer than these.
                uint64_t f = 0;
                for (; f < 200; ++f) {
                    SampleBlock* block = writer.next();
                    if (!block)
                        break;
                    fillFrame(f, rate.spf, rate.spf, block->rows.data());
                    auto records = frameRecords(pre_, f, rate.spf, f == bad);
                    if (writer.submit(rate.spf, records, f + 1) != 0)
                        break;
                }
                EXPECT_LT(f, 200u);
                EXPECT_EQ(writer.finish(), 1);
                EXPECT_EQ(writer.next(), nullptr);
                writer.reportWritten([&](uint64_t mark) { EXPECT_LE(mark, bad); });
            }
            // Read once the writer has ended: a frame taken before the failure may still be in its write.
            EXPECT_LE(tavrel_storage_iab_raw_get_frame_count(raw), bad);
            EXPECT_NE(log_.find(alone), std::string::npos) << log_;
            EXPECT_EQ(tavrel_storage_iab_raw_abandon(raw), 0);
            EXPECT_TRUE(fs::is_empty(dir_)) << "the working file goes with the track";
        }
    }
}

// A conversion stopped part way ends the writer with frames still queued: its threads finish the
// frame in hand and stop, nothing more is written, and the track is abandoned.
TEST_F(ImfFrames, AWriterEndedPartWayStopsItsThreads)
{
    const Rate rate{"25", 3, 1920};
    for (unsigned workers : {0u, 4u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        tavrel_storage_iab_raw_i* raw = create("stopped.mxf", rate.code);
        uint32_t writtenAtEnd = 0;
        {
            ImfFrameWriter writer(sys_, raw, rate.spf, table_.size(), workers);
            ASSERT_EQ(writer.open(), 0);
            for (uint64_t f = 0; f < 12; ++f) {
                SampleBlock* block = writer.next();
                ASSERT_TRUE(block);
                fillFrame(f, rate.spf, rate.spf, block->rows.data());
                auto records = frameRecords(pre_, f, rate.spf);
                ASSERT_EQ(writer.submit(rate.spf, records, f + 1), 0);
            }
            // The slot being filled is never written.
            ASSERT_TRUE(writer.next());
        }
        writtenAtEnd = tavrel_storage_iab_raw_get_frame_count(raw);
        EXPECT_LE(writtenAtEnd, 12u);
        EXPECT_EQ(tavrel_storage_iab_raw_abandon(raw), 0);
        EXPECT_TRUE(fs::is_empty(dir_));
    }
}

TEST(ImfFrameWriterWorkers, LeaveCoresForTheReaderAndTheWriter)
{
    EXPECT_EQ(ImfFrameWriter::defaultWorkers(0), 1u);
    EXPECT_EQ(ImfFrameWriter::defaultWorkers(2), 1u);
    EXPECT_EQ(ImfFrameWriter::defaultWorkers(4), 2u);
    EXPECT_EQ(ImfFrameWriter::defaultWorkers(8), 4u);
    EXPECT_EQ(ImfFrameWriter::defaultWorkers(64), 4u);
}

}  // namespace
