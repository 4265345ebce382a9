#pragma once

// One libsamplerate converter for a group of channels, with its own interleaved buffers.
// Problems go to an error callback as texts; the converter also remembers that an error happened,
// so the conversion that owns it can fail instead of finishing with silence.
//
// Where the library's sinc converters stop at the end of input depends on their channel count
// (a frame more or less), while every sample they make is the same bits whatever the count. So
// a sinc converter is never told the input ended: the last block is followed by silence and the
// output cut at the input length times the ratio, rounded up. Grouping the channels differently
// then changes nothing in the output.

#include <cstdint>
#include <string>
#include <vector>

#include <samplerate.h>

namespace Orvane {
namespace Vantor {

using ResamplerErrorCallback = void (*)(const char* text, void* client);

// out[f * channels + c] = planes[c][f]
void interleaveChannels(float* const* planes, float* out, uint64_t frames, uint64_t channels);
// planes[i % channels][i / channels] = in[i]
void deinterleaveChannels(const float* in, float* const* planes, uint64_t frames, uint64_t channels);

class Resampler {
public:
    // converterType is libsamplerate's: 0 best sinc, 1 medium sinc, 2 fastest sinc, 3 zero-order
    // hold, 4 linear. ratio is output frames per input frame.
    Resampler(uint64_t channels, uint64_t framesPerBlock, double ratio, int converterType,
              ResamplerErrorCallback callback, void* client);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Several channels through the interleaved buffers. inputFrames is at most framesPerBlock;
    // each output plane holds at least outputCapacity() and minOutputFrames frames, zero-filled
    // past the generated count up to minOutputFrames. Returns the generated frames, 0 on error.
    int32_t process(float* const* inPlanes, float* const* outPlanes, uint64_t channels, uint64_t minOutputFrames,
                    uint64_t inputFrames, bool endOfInput);
    // All channels of the converter, for a worker of a parallel set: the same as process, but each
    // error is reported once per channel in the "Error #" form, as one-channel converters would.
    int32_t processGroup(float* const* inPlanes, float* const* outPlanes, uint64_t minOutputFrames,
                         uint64_t inputFrames, bool endOfInput);

    uint64_t channels() const { return channels_; }
    uint64_t framesPerBlock() const { return framesPerBlock_; }
    // Largest number of frames one call writes to an output plane.
    uint64_t outputCapacity() const { return outputFrames_; }
    // True once any call reported an error (lost frames are counted, not errors).
    bool hasFailed() const { return failed_; }
    uint64_t lostFrames() const { return lostFrames_; }

private:
    void report(const char* text);
    void fail(const char* text);
    void reportLostFrames(uint64_t inputFrames);
    int processingError(int code) const;
    enum class Reports { Group, PerChannel };
    int32_t run(float* const* inPlanes, float* const* outPlanes, uint64_t minOutputFrames, uint64_t inputFrames,
                bool endOfInput, Reports reports);
    void failEach(const std::string& text, Reports reports);

    int32_t flush(uint64_t generated);

    uint64_t channels_;
    uint64_t framesPerBlock_;
    double ratio_;
    uint64_t outputFrames_;
    // A guard frame, then the block, interleaved: the library never reads outside this buffer.
    std::vector<float> input_;
    std::vector<float> output_;
    // Silence fed after the last block of a sinc converter; empty for the others.
    std::vector<float> silence_;
    uint64_t inputTotal_ = 0;
    uint64_t outputTotal_ = 0;
    SRC_DATA data_{};
    SRC_STATE* state_ = nullptr;
    int creationError_ = 0;
    ResamplerErrorCallback callback_;
    void* client_;
    bool failed_ = false;
    uint64_t lostFrames_ = 0;
};

}  // namespace Vantor
}  // namespace Orvane
