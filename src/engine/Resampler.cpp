#include "engine/Resampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/FpsRatioTables.h"
#include "engine/FrameRate.h"

namespace Orvane {
namespace Vantor {

namespace {

// Frames past the ratio's share that the converter may hand out in one call.
constexpr uint64_t kOutputMargin = 512;
// Frames of silence per library call when flushing a sinc converter.
constexpr uint64_t kSilenceFrames = 256;

uint64_t checkedProduct(uint64_t a, uint64_t b)
{
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
        throw std::length_error("Resampler buffer too large");
    return a * b;
}

uint64_t checkedSum(uint64_t a, uint64_t b)
{
    if (b > std::numeric_limits<uint64_t>::max() - a)
        throw std::length_error("Resampler buffer too large");
    return a + b;
}

void zeroTail(float* plane, uint64_t from, uint64_t to)
{
    if (from < to)
        std::fill(plane + from, plane + to, 0.0f);
}

bool isSinc(int converterType)
{
    return converterType == SRC_SINC_BEST_QUALITY || converterType == SRC_SINC_MEDIUM_QUALITY ||
           converterType == SRC_SINC_FASTEST;
}

}  // namespace

// Frames per tile of the (de)interleaving loops: the rows of one tile stay in the first-level cache
// while every channel passes over them.
constexpr uint64_t kTileFrames = 32;

void interleaveChannels(float* const* planes, float* out, uint64_t frames, uint64_t channels)
{
    for (uint64_t start = 0; start < frames; start += kTileFrames) {
        const uint64_t end = std::min(frames, start + kTileFrames);
        for (uint64_t c = 0; c < channels; ++c) {
            const float* plane = planes[c];
            for (uint64_t f = start; f < end; ++f)
                out[f * channels + c] = plane[f];
        }
    }
}

void deinterleaveChannels(const float* in, float* const* planes, uint64_t frames, uint64_t channels)
{
    for (uint64_t start = 0; start < frames; start += kTileFrames) {
        const uint64_t end = std::min(frames, start + kTileFrames);
        for (uint64_t c = 0; c < channels; ++c) {
            float* plane = planes[c];
            for (uint64_t f = start; f < end; ++f)
                plane[f] = in[f * channels + c];
        }
    }
}

Resampler::Resampler(uint64_t channels, uint64_t framesPerBlock, double ratio, int converterType,
                     ResamplerErrorCallback callback, void* client)
    : channels_(channels),
      framesPerBlock_(framesPerBlock),
      ratio_(ratio),
      outputFrames_(saturatingUint64(static_cast<double>(framesPerBlock) * ratio) + kOutputMargin),
      callback_(callback),
      client_(client)
{
    if (channels > static_cast<uint64_t>(std::numeric_limits<int>::max()) ||
        framesPerBlock > static_cast<uint64_t>(std::numeric_limits<long>::max()) ||
        outputFrames_ > static_cast<uint64_t>(std::numeric_limits<long>::max()))
        throw std::length_error("Resampler buffer too large");
    // One guard frame in front of the block (see run()).
    input_.assign(checkedProduct(channels, checkedSum(framesPerBlock, 1)), 0.0f);
    output_.assign(checkedProduct(channels, outputFrames_), 0.0f);
    if (isSinc(converterType))
        silence_.assign(checkedProduct(channels, kSilenceFrames), 0.0f);

    data_.data_in = input_.data() + channels;
    data_.data_out = output_.data();
    data_.input_frames = static_cast<long>(framesPerBlock);
    data_.output_frames = static_cast<long>(outputFrames_);
    data_.src_ratio = ratio;
    // A converter that cannot be made reports its error on every processing call.
    state_ = src_new(converterType, static_cast<int>(channels), &creationError_);
}

Resampler::~Resampler()
{
    if (state_)
        src_delete(state_);
}

void Resampler::report(const char* text)
{
    if (callback_)
        callback_(text, client_);
}

void Resampler::fail(const char* text)
{
    failed_ = true;
    report(text);
}

void Resampler::failEach(const std::string& text, Reports reports)
{
    failed_ = true;
    const uint64_t times = reports == Reports::PerChannel ? channels_ : 1;
    for (uint64_t c = 0; c < times; ++c)
        report(text.c_str());
}

void Resampler::reportLostFrames(uint64_t inputFrames)
{
    const uint64_t used = static_cast<uint64_t>(data_.input_frames_used);
    if (used >= inputFrames)
        return;
    lostFrames_ += inputFrames - used;
    report(("WARNING: lost frames while resampling: " + std::to_string(inputFrames - used)).c_str());
}

int Resampler::processingError(int code) const
{
    // Without a state the library would only say "bad state"; its creation error says why.
    return state_ ? code : (creationError_ != 0 ? creationError_ : code);
}

int32_t Resampler::run(float* const* inPlanes, float* const* outPlanes, uint64_t minOutputFrames,
                       uint64_t inputFrames, bool endOfInput, Reports reports)
{
    const bool flushing = endOfInput && !silence_.empty();
    data_.input_frames = static_cast<long>(std::min(inputFrames, framesPerBlock_));
    data_.end_of_input = endOfInput && !flushing ? 1 : 0;
    if (inputFrames > framesPerBlock_) {
        failEach("Input block larger than the resampler's buffer.", reports);
        return 0;
    }
    float* const guard = input_.data();
    float* const block = guard + channels_;
    interleaveChannels(inPlanes, block, inputFrames, channels_);
    // The hold and linear converters read the frame before a one-frame block. The guard in front
    // holds what a contiguous stream has there: the previous block's last frame, or at the very
    // start the first frame, which the library itself takes as the frame before the input.
    if (inputTotal_ == 0 && inputFrames > 0)
        std::copy(block, block + channels_, guard);
    // The linear converter reads a frame past the last one it is given at the end of input: let it
    // read silence, not what the previous block left there.
    if (endOfInput)
        std::fill(block + inputFrames * channels_, input_.data() + input_.size(), 0.0f);
    int error = processingError(src_process(state_, &data_));
    uint64_t generated = 0;
    if (error == 0) {
        reportLostFrames(inputFrames);
        inputTotal_ += inputFrames;
        if (inputFrames > 0)
            std::copy(block + (inputFrames - 1) * channels_, block + inputFrames * channels_, guard);
        generated = static_cast<uint64_t>(data_.output_frames_gen);
        if (flushing)
            error = flush(generated);
    }
    if (error != 0) {
        if (reports == Reports::PerChannel)
            failEach("Error #" + std::to_string(error) + "(" + src_strerror(error) + ") processing resampling",
                     reports);
        else
            failEach("Error processing audio in resampler: " + std::string(src_strerror(error)), reports);
        return 0;
    }
    generated = static_cast<uint64_t>(data_.output_frames_gen);
    outputTotal_ += generated;
    deinterleaveChannels(output_.data(), outPlanes, generated, channels_);
    for (uint64_t c = 0; c < channels_; ++c)
        zeroTail(outPlanes[c], generated, minOutputFrames);
    return static_cast<int32_t>(generated);
}

int Resampler::flush(uint64_t generated)
{
    // Every output frame whose place lies inside the input, whatever the library's own end would be.
    const uint64_t wanted = resampled_frames(inputTotal_, ratio_);
    const uint64_t made = outputTotal_ + generated;
    uint64_t missing = wanted > made ? std::min(wanted - made, outputFrames_ - generated) : 0;
    SRC_DATA data = data_;
    data.data_in = silence_.data();
    data.input_frames = static_cast<long>(kSilenceFrames);
    data.end_of_input = 0;
    // Bounded, in case the library stops taking silence: each round hands it kSilenceFrames more.
    for (int round = 0; missing > 0 && round < 64; ++round) {
        data.data_out = output_.data() + generated * channels_;
        data.output_frames = static_cast<long>(missing);
        const int error = src_process(state_, &data);
        if (error != 0)
            return error;
        const uint64_t more = static_cast<uint64_t>(data.output_frames_gen);
        if (more == 0 && data.input_frames_used == 0)
            break;
        generated += more;
        missing -= std::min(missing, more);
    }
    data_.output_frames_gen = static_cast<long>(generated);
    return 0;
}

int32_t Resampler::process(float* const* inPlanes, float* const* outPlanes, uint64_t channels,
                           uint64_t minOutputFrames, uint64_t inputFrames, bool endOfInput)
{
    if (channels != channels_) {
        fail("Mismatched channel count in resampler.");
        return 0;
    }
    return run(inPlanes, outPlanes, minOutputFrames, inputFrames, endOfInput, Reports::Group);
}

int32_t Resampler::processGroup(float* const* inPlanes, float* const* outPlanes, uint64_t minOutputFrames,
                                uint64_t inputFrames, bool endOfInput)
{
    return run(inPlanes, outPlanes, minOutputFrames, inputFrames, endOfInput, Reports::PerChannel);
}

}  // namespace Vantor
}  // namespace Orvane
