#include "engine/Resampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/FrameRate.h"

namespace Orvane {
namespace Vantor {

namespace {

// Frames past the ratio's share that the converter may hand out in one call.
constexpr uint64_t kOutputMargin = 512;

uint64_t checkedProduct(uint64_t a, uint64_t b)
{
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
        throw std::length_error("Resampler buffer too large");
    return a * b;
}

void zeroTail(float* plane, uint64_t from, uint64_t to)
{
    if (from < to)
        std::fill(plane + from, plane + to, 0.0f);
}

}  // namespace

void interleaveChannels(float* const* planes, float* out, uint64_t frames, uint64_t channels)
{
    for (uint64_t c = 0; c < channels; ++c) {
        const float* plane = planes[c];
        for (uint64_t f = 0; f < frames; ++f)
            out[f * channels + c] = plane[f];
    }
}

void deinterleaveChannels(const float* in, float* const* planes, uint64_t frames, uint64_t channels)
{
    for (uint64_t c = 0; c < channels; ++c) {
        float* plane = planes[c];
        for (uint64_t f = 0; f < frames; ++f)
            plane[f] = in[f * channels + c];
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
    input_.assign(checkedProduct(channels, framesPerBlock), 0.0f);
    output_.assign(checkedProduct(channels, outputFrames_), 0.0f);

    data_.data_in = input_.data();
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

int32_t Resampler::process(float* const* inPlanes, float* const* outPlanes, uint64_t channels,
                           uint64_t minOutputFrames, uint64_t inputFrames, bool endOfInput)
{
    data_.input_frames = static_cast<long>(std::min(inputFrames, framesPerBlock_));
    data_.end_of_input = endOfInput ? 1 : 0;
    if (channels != channels_) {
        fail("Mismatched channel count in resampler.");
        return 0;
    }
    if (inputFrames > framesPerBlock_) {
        fail("Input block larger than the resampler's buffer.");
        return 0;
    }
    interleaveChannels(inPlanes, input_.data(), inputFrames, channels);
    const int error = processingError(src_process(state_, &data_));
    if (error != 0) {
        fail(("Error processing audio in resampler: " + std::string(src_strerror(error))).c_str());
        return 0;
    }
    reportLostFrames(inputFrames);
    const uint64_t generated = static_cast<uint64_t>(data_.output_frames_gen);
    deinterleaveChannels(output_.data(), outPlanes, generated, channels);
    for (uint64_t c = 0; c < channels; ++c)
        zeroTail(outPlanes[c], generated, minOutputFrames);
    return static_cast<int32_t>(generated);
}

int32_t Resampler::processChannel(const float* in, float* out, uint64_t inputFrames, uint64_t minOutputFrames,
                                  bool endOfInput)
{
    if (channels_ != 1) {
        fail("Mismatched channel count in resampler.");
        return 0;
    }
    if (inputFrames > framesPerBlock_) {
        fail("Input block larger than the resampler's buffer.");
        return 0;
    }
    data_.data_in = in;
    data_.data_out = out;
    data_.input_frames = static_cast<long>(inputFrames);
    data_.end_of_input = endOfInput ? 1 : 0;
    const int error = processingError(src_process(state_, &data_));
    data_.data_in = input_.data();
    data_.data_out = output_.data();
    if (error != 0) {
        fail(("Error #" + std::to_string(error) + "(" + src_strerror(error) + ") processing resampling").c_str());
        return 0;
    }
    reportLostFrames(inputFrames);
    const uint64_t generated = static_cast<uint64_t>(data_.output_frames_gen);
    zeroTail(out, generated, minOutputFrames);
    return static_cast<int32_t>(generated);
}

}  // namespace Vantor
}  // namespace Orvane
