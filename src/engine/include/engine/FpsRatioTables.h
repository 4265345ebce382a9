#pragma once

// Factors of a frame-rate change between the six supported rates (codes 1 to 6): how the audio is
// resampled, how timeline durations scale, and how many input samples make one output frame.

#include <cstdint>
#include <map>

#include "engine/FrameRate.h"

namespace Orvane {
namespace Vantor {

// Every output frame whose place lies inside the input: the frames a converter makes from
// inputFrames at ratio (output per input frame), its output cut or filled to that length.
uint64_t resampled_frames(uint64_t inputFrames, double ratio);
// Whether a conversion resamples: the speed or the sample rate changes.
bool conversion_resamples(double inputSampleRate, double pcmRatio);
// The 48 kHz samples a conversion writes from inputSamples at inputSampleRate, where pcmRatio is
// the rates' (pcmAudioRatio): what the window shows is what the engine writes.
uint64_t converted_sample_count(uint64_t inputSamples, double inputSampleRate, double pcmRatio);

class FpsRatioTables {
public:
    FpsRatioTables();

    // Output samples per input sample at equal sample rates: speed(source) / speed(target), where
    // 23.976, 29.97 and 29.97df run at 24000/1001, 24 and 30 at 24, 25 at 25. Throws
    // std::runtime_error for a code outside 1 to 6.
    double pcmAudioRatio(const FrameRateCode& source, const FrameRateCode& target) const;
    // 25/24 from 25 to another rate, 0.96 from another rate to 25, else 1.0.
    double ntscTimeRatio(const FrameRateCode& source, const FrameRateCode& target) const;

    // Input samples that make output frame outputFrameIndex (0 at the start of the output).
    uint64_t inputSamplesForOutputFrame(uint64_t outputFrameIndex, const FrameRateCode& source,
                                        const FrameRateCode& target, double inputSampleRate,
                                        double outputSampleRate) const;
    // The largest of those over a cadence of ten frames.
    uint64_t maxInputSamplesPerOutputFrame(const FrameRateCode& source, const FrameRateCode& target,
                                           double inputSampleRate, double outputSampleRate) const;

private:
    using Table = std::map<int, std::map<int, double>>;

    Table pcmAudio_;
    Table ntscTime_;
};

}  // namespace Vantor
}  // namespace Orvane
