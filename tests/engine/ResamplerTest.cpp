#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <samplerate.h>

#include <stdexcept>

#include "engine/FpsRatioTables.h"
#include "engine/ResamplerSet.h"
#include "engine/VantorClient.h"

using namespace Orvane::Vantor;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFastSinc = 2;
constexpr int kLinear = 4;

// Collects callback texts from any thread.
struct Messages {
    static void callback(const char* text, void* client)
    {
        auto* self = static_cast<Messages*>(client);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->texts.emplace_back(text);
    }
    std::mutex mutex;
    std::vector<std::string> texts;
};

struct Planar {
    Planar(std::size_t channels, std::size_t frames) : data(channels, std::vector<float>(frames)), ptrs(channels)
    {
        for (std::size_t c = 0; c < channels; ++c)
            ptrs[c] = data[c].data();
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
};

Planar sines(std::size_t channels, std::size_t frames, double sampleRate)
{
    Planar p(channels, frames);
    for (std::size_t c = 0; c < channels; ++c) {
        const double frequency = 500.0 * static_cast<double>(c + 1);
        for (std::size_t f = 0; f < frames; ++f)
            p.data[c][f] = static_cast<float>(0.5 * std::sin(2.0 * kPi * frequency * static_cast<double>(f) / sampleRate));
    }
    return p;
}

// Runs a whole signal through a set in blocks; returns each channel's output.
std::vector<std::vector<float>> resampleAll(ResamplerSet& set, const Planar& input, std::size_t block, double ratio)
{
    const std::size_t channels = input.data.size();
    const std::size_t frames = input.data[0].size();
    const std::size_t capacity = static_cast<std::size_t>(block * ratio) + 512;
    std::vector<std::vector<float>> result(channels);
    Planar in(channels, block);
    Planar out(channels, capacity);
    for (std::size_t start = 0; start <= frames; start += block) {
        const std::size_t n = std::min(block, frames - start);
        for (std::size_t c = 0; c < channels; ++c)
            std::copy(input.data[c].begin() + start, input.data[c].begin() + start + n, in.data[c].begin());
        const bool last = start + block > frames;
        const int32_t made = set.resampleParallel(in.ptrs.data(), out.ptrs.data(), channels, 0, n, last);
        for (std::size_t c = 0; c < channels; ++c)
            result[c].insert(result[c].end(), out.data[c].begin(), out.data[c].begin() + made);
    }
    return result;
}

// Frequency from the first and last rising zero crossings, interpolated between samples.
double measuredFrequency(const std::vector<float>& s, std::size_t from, std::size_t to, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int cycles = -1;
    for (std::size_t i = from; i + 1 < to; ++i) {
        if (s[i] < 0.0f && s[i + 1] >= 0.0f) {
            const double at = static_cast<double>(i) + s[i] / (s[i] - s[i + 1]);
            if (first < 0.0)
                first = at;
            last = at;
            ++cycles;
        }
    }
    return cycles > 0 ? cycles * sampleRate / (last - first) : 0.0;
}

}  // namespace

TEST(Resampler, WorkerCount)
{
    EXPECT_EQ(ResamplerSet::defaultWorkerCount(0), 1u);
    EXPECT_EQ(ResamplerSet::defaultWorkerCount(1), 1u);
    EXPECT_EQ(ResamplerSet::defaultWorkerCount(8), 8u);
    ResamplerSet set(nullptr, nullptr);
    set.setupResamplers(3, 64, 1.0, kLinear, 0, false);
    EXPECT_GE(set.workerCount(), 1u);
    EXPECT_EQ(set.converterCount(), 3u);
    // Sinc converters: one per worker, of all the channels of its slice.
    set.setupResamplers(128, 64, 1.0, kFastSinc, 7, false);
    EXPECT_EQ(set.workerCount(), 7u);
    EXPECT_EQ(set.converterCount(), 7u);
    set.setupResamplers(128, 64, 1.0, kFastSinc, 8, false);
    EXPECT_EQ(set.converterCount(), 8u);
    // At least four channels each while the channels allow it.
    set.setupResamplers(5, 64, 1.0, kFastSinc, 7, false);
    EXPECT_EQ(set.converterCount(), 2u);
    set.setupResamplers(3, 64, 1.0, kFastSinc, 7, false);
    EXPECT_EQ(set.converterCount(), 1u);
    set.setupResamplers(3, 64, 1.0, kLinear, 5, true);
    EXPECT_EQ(set.workerCount(), 5u);
    EXPECT_EQ(set.converterCount(), 1u);
}

TEST(Resampler, PullDownRatioLengthAndFrequency)
{
    const double rate = 48000.0;
    const double ratio = 1001.0 / 1000.0;
    const std::size_t frames = 24000;
    Messages messages;
    ResamplerSet set(&Messages::callback, &messages);
    set.setupResamplers(2, 4000, ratio, kFastSinc, 2, false);
    const auto out = resampleAll(set, sines(2, frames, rate), 4000, ratio);

    EXPECT_TRUE(messages.texts.empty());
    EXPECT_FALSE(set.hasFailed());
    ASSERT_EQ(out[0].size(), out[1].size());
    EXPECT_NEAR(static_cast<double>(out[0].size()), frames * ratio, 2.0);
    // The same sound, sampled 1001/1000 as densely: each period is 1.001 times longer.
    EXPECT_NEAR(measuredFrequency(out[0], 2000, 22000, rate), 500.0 / ratio, 0.01);
    EXPECT_NEAR(measuredFrequency(out[1], 2000, 22000, rate), 1000.0 / ratio, 0.01);
}

TEST(Resampler, ThreadingDoesNotChangeTheOutput)
{
    const double ratio = 25.0 / 24.0;
    const Planar input = sines(5, 6000, 48000.0);
    ResamplerSet oneThreadPerBatch(nullptr, nullptr);
    oneThreadPerBatch.setupResamplers(5, 1000, ratio, kFastSinc, 1, false);
    ResamplerSet threeWorkers(nullptr, nullptr);
    threeWorkers.setupResamplers(5, 1000, ratio, kFastSinc, 3, false);
    ResamplerSet singleGroup(nullptr, nullptr);
    singleGroup.setupResamplers(5, 1000, ratio, kFastSinc, 0, true);

    const auto a = resampleAll(oneThreadPerBatch, input, 1000, ratio);
    const auto b = resampleAll(threeWorkers, input, 1000, ratio);
    const auto c = resampleAll(singleGroup, input, 1000, ratio);
    // Per-channel converters give the same bits whatever the batch size.
    EXPECT_EQ(a, b);
    // One interleaved converter takes the library's multichannel sinc path: its rounding, and where
    // it ends the flushed tail, may differ by a frame.
    ASSERT_EQ(a.size(), c.size());
    for (std::size_t ch = 0; ch < a.size(); ++ch) {
        const std::size_t common = std::min(a[ch].size(), c[ch].size());
        EXPECT_LE(std::max(a[ch].size(), c[ch].size()) - common, 1u);
        float largest = 0.0f;
        for (std::size_t f = 0; f < common; ++f)
            largest = std::max(largest, std::fabs(a[ch][f] - c[ch][f]));
        EXPECT_LT(largest, 1e-6f) << ch;
    }
    EXPECT_NEAR(static_cast<double>(a[0].size()), 6000 * ratio, 2.0);

    // The linear converter has one path for any channel count: the same bits both ways.
    ResamplerSet linearGroup(nullptr, nullptr);
    linearGroup.setupResamplers(5, 1000, ratio, kLinear, 0, true);
    ResamplerSet linearChannels(nullptr, nullptr);
    linearChannels.setupResamplers(5, 1000, ratio, kLinear, 2, false);
    EXPECT_EQ(resampleAll(linearGroup, input, 1000, ratio), resampleAll(linearChannels, input, 1000, ratio));
}

TEST(Resampler, ManyChannelsInUnevenBatches)
{
    const std::size_t channels = 9;
    const Planar input = sines(channels, 300, 48000.0);
    ResamplerSet set(nullptr, nullptr);
    set.setupResamplers(channels, 300, 0.96, kLinear, 2, false);
    Planar out(channels, 300 + 512);
    const int32_t made = set.resampleParallel(input.ptrs.data(), out.ptrs.data(), channels, 0, 300, true);
    EXPECT_NEAR(made, 288, 2);
    EXPECT_FALSE(set.hasFailed());

    // Every channel lands in its own plane: compare with each channel resampled alone.
    for (std::size_t c = 0; c < channels; ++c) {
        ResamplerSet alone(nullptr, nullptr);
        alone.setupResamplers(1, 300, 0.96, kLinear, 1, true);
        float* in = const_cast<float*>(input.data[c].data());
        Planar single(1, 300 + 512);
        ASSERT_EQ(alone.resampleParallel(&in, single.ptrs.data(), 1, 0, 300, true), made);
        EXPECT_TRUE(std::equal(single.data[0].begin(), single.data[0].begin() + made, out.data[c].begin())) << c;
    }
}

TEST(Resampler, RelayTurnsErrorsIntoConversionErrors)
{
    struct Client : VantorClient {
        void onError(BackEndError error) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            errors.push_back(std::move(error));
        }
        void onWarning(const std::string&) override {}
        void onInfo(const std::string&) override {}
        void onProgress(float, std::string) override {}
        std::mutex mutex;
        std::vector<BackEndError> errors;
    } client;
    const Planar input = sines(3, 50, 48000.0);
    Planar out(3, 50 + 512);
    ResamplerSet set(&resamplerErrorRelay, &client);
    set.setupResamplers(3, 50, 1.0, 9, 3, false);
    EXPECT_EQ(set.resampleParallel(input.ptrs.data(), out.ptrs.data(), 3, 0, 50, true), 0);
    ASSERT_EQ(client.errors.size(), 3u);
    for (const BackEndError& e : client.errors) {
        EXPECT_EQ(e.code, 11u);
        EXPECT_EQ(e.argument(0).rfind("Error #", 0), 0u);
    }
}

TEST(Resampler, OutputIsZeroFilledUpToTheMinimum)
{
    const float sentinel = 7.0f;
    const Planar input = sines(2, 100, 48000.0);
    for (const bool single : {true, false}) {
        ResamplerSet set(nullptr, nullptr);
        set.setupResamplers(2, 100, 1.0, kLinear, 2, single);
        Planar out(2, 100 + 512 + 400);
        for (auto& plane : out.data)
            std::fill(plane.begin(), plane.end(), sentinel);
        const int32_t made = set.resampleParallel(input.ptrs.data(), out.ptrs.data(), 2, 400, 100, true);
        ASSERT_GT(made, 0);
        ASSERT_LT(made, 400);
        for (auto& plane : out.data) {
            for (std::size_t f = static_cast<std::size_t>(made); f < 400; ++f)
                ASSERT_EQ(plane[f], 0.0f) << f;
            EXPECT_EQ(plane[400], sentinel);
        }

        // A minimum below the generated count touches nothing past the output.
        ResamplerSet again(nullptr, nullptr);
        again.setupResamplers(2, 100, 1.0, kLinear, 2, single);
        for (auto& plane : out.data)
            std::fill(plane.begin(), plane.end(), sentinel);
        const int32_t madeAgain = again.resampleParallel(input.ptrs.data(), out.ptrs.data(), 2, 1, 100, true);
        EXPECT_EQ(out.data[0][static_cast<std::size_t>(madeAgain)], sentinel);
    }
}

TEST(Resampler, ErrorsAreReportedAndRemembered)
{
    const Planar input = sines(2, 100, 48000.0);
    Planar out(2, 100 + 512);

    Messages grouped;
    ResamplerSet badGroup(&Messages::callback, &grouped);
    badGroup.setupResamplers(2, 100, 1.0, 9, 0, true);  // no such converter
    EXPECT_EQ(badGroup.resampleParallel(input.ptrs.data(), out.ptrs.data(), 2, 0, 100, false), 0);
    EXPECT_EQ(badGroup.resampleParallel(input.ptrs.data(), out.ptrs.data(), 2, 0, 100, true), 0);
    ASSERT_EQ(grouped.texts.size(), 2u);
    EXPECT_EQ(grouped.texts[0].rfind("Error processing audio in resampler: ", 0), 0u) << grouped.texts[0];
    EXPECT_GT(grouped.texts[0].size(), std::string("Error processing audio in resampler: ").size());
    EXPECT_TRUE(badGroup.hasFailed());

    Messages parallel;
    ResamplerSet badChannels(&Messages::callback, &parallel);
    badChannels.setupResamplers(2, 100, 1.0, 9, 2, false);
    EXPECT_EQ(badChannels.resampleParallel(input.ptrs.data(), out.ptrs.data(), 2, 0, 100, true), 0);
    ASSERT_EQ(parallel.texts.size(), 2u);
    for (const std::string& text : parallel.texts) {
        EXPECT_EQ(text.rfind("Error #", 0), 0u) << text;
        EXPECT_NE(text.find(") processing resampling"), std::string::npos) << text;
    }
    EXPECT_TRUE(badChannels.hasFailed());

    // A ratio the library refuses fails each call the same way.
    Messages ratio;
    ResamplerSet badRatio(&Messages::callback, &ratio);
    badRatio.setupResamplers(1, 100, 1000.0, kLinear, 1, true);
    EXPECT_EQ(badRatio.resampleParallel(input.ptrs.data(), out.ptrs.data(), 1, 0, 100, true), 0);
    EXPECT_EQ(ratio.texts.size(), 1u);
    EXPECT_TRUE(badRatio.hasFailed());

    Messages mismatch;
    ResamplerSet wrongCount(&Messages::callback, &mismatch);
    wrongCount.setupResamplers(2, 100, 1.0, kLinear, 1, true);
    EXPECT_EQ(wrongCount.resampleParallel(input.ptrs.data(), out.ptrs.data(), 1, 0, 100, true), 0);
    ASSERT_EQ(mismatch.texts.size(), 1u);
    EXPECT_EQ(mismatch.texts[0], "Mismatched channel count in resampler.");
    EXPECT_TRUE(wrongCount.hasFailed());

    // An input block past the converter's buffer is refused instead of overrunning it.
    Messages oversized;
    ResamplerSet small(&Messages::callback, &oversized);
    small.setupResamplers(2, 50, 1.0, kLinear, 1, false);
    EXPECT_EQ(small.resampleParallel(input.ptrs.data(), out.ptrs.data(), 2, 0, 100, true), 0);
    EXPECT_TRUE(small.hasFailed());
    EXPECT_EQ(oversized.texts.size(), 2u);

    ResamplerSet fine(nullptr, nullptr);
    fine.setupResamplers(2, 100, 1.0, kLinear, 1, false);
    EXPECT_GT(fine.resampleParallel(input.ptrs.data(), out.ptrs.data(), 2, 0, 100, true), 0);
    EXPECT_FALSE(fine.hasFailed());
}

TEST(Resampler, InterleaveRoundTrip)
{
    Planar planes(3, 4);
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t f = 0; f < 4; ++f)
            planes.data[c][f] = static_cast<float>(10 * c + f);
    std::vector<float> interleaved(12);
    interleaveChannels(planes.ptrs.data(), interleaved.data(), 4, 3);
    EXPECT_EQ(interleaved[0], 0.0f);
    EXPECT_EQ(interleaved[1], 10.0f);
    EXPECT_EQ(interleaved[5], 21.0f);
    Planar back(3, 4);
    deinterleaveChannels(interleaved.data(), back.ptrs.data(), 4, 3);
    EXPECT_EQ(back.data, planes.data);
}

namespace {

// The output of one library converter per channel, fed block by block from one contiguous stream:
// what a converter of a channel alone makes. The hold and linear converters read the frame before a
// one-frame block; here that is the real previous frame, and a NaN guards the front of the stream so
// that reading before the first frame shows.
std::vector<std::vector<float>> perChannelReference(const Planar& input, std::size_t block, double ratio, int type)
{
    const std::size_t frames = input.data[0].size();
    const long capacity = static_cast<long>(static_cast<double>(block) * ratio) + 512;
    std::vector<std::vector<float>> result;
    for (const std::vector<float>& channel : input.data) {
        int error = 0;
        SRC_STATE* state = src_new(type, 1, &error);
        EXPECT_NE(state, nullptr);
        if (state == nullptr)
            return {};
        std::vector<float> out(static_cast<std::size_t>(capacity));
        // NaN, the channel, then a block of silence: the linear converter looks one frame past the end.
        std::vector<float> stream(1, std::numeric_limits<float>::quiet_NaN());
        stream.insert(stream.end(), channel.begin(), channel.end());
        stream.resize(stream.size() + block, 0.0f);
        std::vector<float> made;
        for (std::size_t start = 0; start <= frames; start += block) {
            SRC_DATA data{};
            data.data_in = stream.data() + 1 + start;
            data.data_out = out.data();
            data.input_frames = static_cast<long>(std::min(block, frames - start));
            data.output_frames = capacity;
            data.end_of_input = start + block > frames ? 1 : 0;
            data.src_ratio = ratio;
            EXPECT_EQ(src_process(state, &data), 0);
            made.insert(made.end(), out.begin(), out.begin() + data.output_frames_gen);
        }
        src_delete(state);
        result.push_back(std::move(made));
    }
    return result;
}

}  // namespace

// Lengths off the block size (one ending on a one-frame block, one on an empty block), the three usual
// pull-ups and pull-downs, every converter type: one converter for all channels and the grouped
// workers give the same frames, and each channel has the bits of a converter of that channel alone
// reading one contiguous stream.
TEST(Resampler, GroupingAndThreadingKeepEveryChannelsBits)
{
    const FpsRatioTables tables;
    struct Change {
        int source, target;
        const char* name;
    };
    const Change changes[] = {{2, 3, "24->25"}, {3, 2, "25->24"}, {1, 2, "23.976->24"}};
    const std::size_t block = 1000;
    for (const int type : {0, 1, 2, 3, 4}) {
        for (const Change& change : changes) {
            const double ratio = tables.pcmAudioRatio(change.source, change.target);
            for (const std::size_t channels : {1u, 2u, 7u, 13u}) {
                // Thirteen sinc channels go through converters of four and one; the hold and
                // linear types keep a converter per channel whatever the count.
                if (channels == 13u && type > 2)
                    continue;
                for (const std::size_t frames : {2999u, 3001u, 3000u}) {
                    // The best sinc is slow: one length is enough to show its tail.
                    if (type == 0 && frames != 2999u)
                        continue;
                    SCOPED_TRACE(std::string(change.name) + " type " + std::to_string(type) + " channels " +
                                 std::to_string(channels) + " frames " + std::to_string(frames));
                    const Planar input = sines(channels, frames, 48000.0);
                    ResamplerSet single(nullptr, nullptr);
                    single.setupResamplers(channels, block, ratio, type, 0, true);
                    const auto one = resampleAll(single, input, block, ratio);
                    for (const uint64_t workers : {1u, 3u}) {
                        ResamplerSet parallel(nullptr, nullptr);
                        parallel.setupResamplers(channels, block, ratio, type, workers, false);
                        std::vector<std::vector<float>> grouped;
                        EXPECT_NO_THROW(grouped = resampleAll(parallel, input, block, ratio)) << workers << " workers";
                        EXPECT_EQ(grouped, one) << workers << " workers";
                        EXPECT_FALSE(parallel.hasFailed());
                    }
                    EXPECT_FALSE(single.hasFailed());
                    // A sinc output covers the input's length times the ratio, rounded up.
                    const double exact = static_cast<double>(frames) * ratio;
                    if (type <= 2)
                        EXPECT_EQ(one[0].size(), static_cast<std::size_t>(std::ceil(exact)));
                    else
                        EXPECT_NEAR(static_cast<double>(one[0].size()), exact, 1.0);

                    const auto alone = perChannelReference(input, block, ratio, type);
                    ASSERT_EQ(alone.size(), channels);
                    for (std::size_t c = 0; c < channels; ++c) {
                        // The library's own end may stop a frame short; everything it makes is the same.
                        ASSERT_LE(alone[c].size(), one[c].size());
                        EXPECT_LE(one[c].size() - alone[c].size(), type <= 2 ? 1u : 0u);
                        const auto firstDifference = std::mismatch(alone[c].begin(), alone[c].end(), one[c].begin());
                        EXPECT_TRUE(firstDifference.first == alone[c].end())
                            << "channel " << c << " frame " << (firstDifference.first - alone[c].begin()) << " of "
                            << alone[c].size();
                    }
                }
            }
        }
    }
}

TEST(Resampler, AThrowingGroupDoesNotHangTheCaller)
{
    // The error callback throws inside the groups, on the workers and on the calling thread.
    struct Thrower {
        static void callback(const char* text, void* client)
        {
            if (std::string(text).rfind("Error #", 0) == 0)
                throw std::runtime_error("callback");
            Messages::callback(text, client);
        }
    };
    Messages messages;
    const Planar input = sines(6, 100, 48000.0);
    Planar out(6, 100 + 512);
    ResamplerSet set(&Thrower::callback, &messages);
    set.setupResamplers(6, 100, 1.0, 9, 2, false);  // no such converter: every group fails
    ASSERT_EQ(set.converterCount(), 6u);
    for (int call = 0; call < 3; ++call) {
        try {
            set.resampleParallel(input.ptrs.data(), out.ptrs.data(), 6, 0, 100, call == 2);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "asynchronous computation has thrown an exception");
        }
    }
    EXPECT_TRUE(set.hasFailed());
    ASSERT_EQ(messages.texts.size(), 3u);
    EXPECT_EQ(messages.texts[0], "Resampler: asynchronous computation has thrown an exception");

    // Only some groups throw: the others still finish before the call returns.
    struct OnlyWorkers {
        static void callback(const char* text, void* client)
        {
            if (std::string(text) == "Input block larger than the resampler's buffer.")
                throw std::runtime_error("callback");
            Messages::callback(text, client);
        }
    };
    Messages partial;
    ResamplerSet mixed(&OnlyWorkers::callback, &partial);
    mixed.setupResamplers(6, 100, 1.0, kLinear, 2, false);
    EXPECT_THROW(mixed.resampleParallel(input.ptrs.data(), out.ptrs.data(), 6, 0, 200, false), std::runtime_error);
    const int32_t made = mixed.resampleParallel(input.ptrs.data(), out.ptrs.data(), 6, 0, 100, true);
    EXPECT_GT(made, 0);
}

// The conversion loop keeps a queue of blocks with the workers, reading the next ones and taking
// back the oldest while they resample: whatever the queue's depth and however many blocks are in,
// the bits are those of one call per block, and of one converter for all channels.
TEST(Resampler, BlocksQueuedWithTheWorkersKeepTheirBits)
{
    const FpsRatioTables tables;
    const double ratio = tables.pcmAudioRatio(2, 3);
    const std::size_t channels = 13;
    const std::size_t block = 1000;
    const std::size_t frames = 9321;
    const Planar input = sines(channels, frames, 48000.0);
    for (const int type : {kFastSinc, kLinear}) {
        ResamplerSet reference(nullptr, nullptr);
        reference.setupResamplers(channels, block, ratio, type, 0, true);
        const auto expected = resampleAll(reference, input, block, ratio);
        for (const bool singleGroup : {false, true}) {
            for (const std::size_t depth : {1u, 2u, 5u}) {
                for (const uint64_t workers : {1u, 3u}) {
                    SCOPED_TRACE("type " + std::to_string(type) + (singleGroup ? " single group" : " workers ") +
                                 std::to_string(workers) + " depth " + std::to_string(depth));
                    ResamplerSet set(nullptr, nullptr);
                    set.setupResamplers(channels, block, ratio, type, workers, singleGroup, depth);
                    EXPECT_EQ(set.depth(), depth);
                    const std::size_t capacity = static_cast<std::size_t>(block * ratio) + 512;
                    // Each block its own planes (a copied Planar would point at its original's).
                    std::vector<Planar> in;
                    std::vector<Planar> out;
                    for (std::size_t d = 0; d < depth; ++d) {
                        in.emplace_back(channels, block);
                        out.emplace_back(channels, capacity);
                    }
                    std::vector<std::vector<float>> result(channels);
                    std::size_t handedIn = 0, takenBack = 0;
                    bool ended = false;
                    while (!ended || set.inFlight() > 0) {
                        // Fill the queue, then take back the oldest block.
                        while (!ended && set.inFlight() < depth) {
                            const std::size_t start = handedIn * block;
                            const std::size_t n = std::min(block, frames - start);
                            Planar& p = in[handedIn % depth];
                            for (std::size_t c = 0; c < channels; ++c)
                                std::copy(input.data[c].begin() + start, input.data[c].begin() + start + n,
                                          p.data[c].begin());
                            ended = start + block > frames;
                            set.submit(p.ptrs.data(), out[handedIn % depth].ptrs.data(), channels, 0, n, ended);
                            ++handedIn;
                        }
                        if (set.inFlight() == depth) {
                            EXPECT_THROW(set.submit(in[0].ptrs.data(), out[0].ptrs.data(), channels, 0, 1, false),
                                         std::logic_error);
                        }
                        const int32_t made = set.collect();
                        const Planar& o = out[takenBack % depth];
                        ++takenBack;
                        for (std::size_t c = 0; c < channels; ++c)
                            result[c].insert(result[c].end(), o.data[c].begin(), o.data[c].begin() + made);
                    }
                    EXPECT_EQ(result, expected);
                    EXPECT_FALSE(set.hasFailed());
                    // Nothing handed in: nothing to take back.
                    EXPECT_EQ(set.collect(), 0);
                }
            }
        }
    }

    // A set destroyed with blocks still queued waits for its workers before the planes go.
    Planar out1(channels, 2000);
    Planar out2(channels, 2000);
    {
        ResamplerSet set(nullptr, nullptr);
        set.setupResamplers(channels, block, ratio, kFastSinc, 3, false, 2);
        set.submit(input.ptrs.data(), out1.ptrs.data(), channels, 0, block, false);
        set.submit(input.ptrs.data(), out2.ptrs.data(), channels, 0, block, false);
    }
}
