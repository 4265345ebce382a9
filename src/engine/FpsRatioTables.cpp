/*
 * Works out how audio length and sample counts change between two frame rates. The constructor
 * fills two tables by source and target code, and the const ratio methods only read them.
 * Per-frame input counts are derived from the PCM ratio or taken from a fixed cadence, and the
 * largest one sizes the input buffer in ConversionEngine::prepareConversion. The free functions
 * decide whether a conversion resamples at all and how many samples it yields.
 */
#include "engine/FpsRatioTables.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "rules/FrameSamples.h"

namespace Orvane {
namespace Vantor {

namespace {

// Audio speed of each rate as a fraction, so every ratio is one correctly rounded division.
struct Speed {
    int64_t numerator;
    int64_t denominator;
};

// 30 fps shares the speed of 24, so going between them leaves the audio length alone. Any unlisted
// code falls to 24000/1001, so callers must pass valid codes.
Speed speedOf(int code)
{
    switch (code) {
    case FrameRateCode::Fps25: return {25, 1};
    case FrameRateCode::Fps24:
    case FrameRateCode::Fps30: return {24, 1};
    default: return {24000, 1001};  // 23.976, 29.97, 29.97df
    }
}

// One output frame at 30 fps takes 1601.6 (3203.2) input samples from the 24000/1001-speed rates.
const uint64_t kCadence48k[10] = {1602, 1601, 1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602};
// Ten entries add up to 32032, ten times 3203.2, so the rounding never drifts over a cycle.
const uint64_t kCadence96k[10] = {3203, 3203, 3203, 3203, 3204, 3203, 3203, 3203, 3203, 3204};

// Uses find, so a code outside the filled range throws instead of reading as a zero ratio.
double lookup(const std::map<int, std::map<int, double>>& table, const FrameRateCode& source,
              const FrameRateCode& target, const char* message)
{
    const auto row = table.find(static_cast<int>(source.code()));
    if (row != table.end()) {
        const auto cell = row->second.find(static_cast<int>(target.code()));
        if (cell != row->second.end())
            return cell->second;
    }
    throw std::runtime_error(message);
}

}  // namespace

uint64_t resampled_frames(uint64_t inputFrames, double ratio)
{
    // Rounding noise just above a whole number must not add a frame: 48048 * 1000/1001 is exactly
    // 48000, and the small allowance keeps ceil from giving 48001.
    const double exact = static_cast<double>(inputFrames) * ratio;
    return saturatingUint64(std::ceil(exact - 1e-12 * std::max(1000.0, exact)));
}

bool conversion_resamples(double inputSampleRate, double pcmRatio)
{
    // The negated comparison makes a NaN ratio count as resampling.
    return !(std::fabs(1.0 - pcmRatio) < static_cast<double>(1e-6f)) || inputSampleRate != 48000.0;
}

uint64_t converted_sample_count(uint64_t inputSamples, double inputSampleRate, double pcmRatio)
{
    if (!conversion_resamples(inputSampleRate, pcmRatio))
        return inputSamples;
    // 96000 samples at 96 kHz from 24 to 25 fps: 0.5 * 0.96 gives 46080.
    return resampled_frames(inputSamples, 48000.0 / inputSampleRate * pcmRatio);
}

FpsRatioTables::FpsRatioTables()
{
    // Codes 1 (23.976) to 6 (30).
    for (int s = 1; s <= 6; ++s) {
        for (int t = 1; t <= 6; ++t) {
            const Speed a = speedOf(s);
            const Speed b = speedOf(t);
            // Output length over input length: 25 to 24 gives 25/24, so the audio gets longer.
            pcmAudio_[s][t] = static_cast<double>(a.numerator * b.denominator) /
                              static_cast<double>(a.denominator * b.numerator);
            double time = 1.0;
            if (s == FrameRateCode::Fps25 && t != FrameRateCode::Fps25)
                time = 25.0 / 24.0;
            else if (s != FrameRateCode::Fps25 && t == FrameRateCode::Fps25)
                time = 0.96;
            ntscTime_[s][t] = time;
        }
    }
}

double FpsRatioTables::pcmAudioRatio(const FrameRateCode& source, const FrameRateCode& target) const
{
    return lookup(pcmAudio_, source, target, "Unsupported source/target frame rate conversion requested.");
}

double FpsRatioTables::ntscTimeRatio(const FrameRateCode& source, const FrameRateCode& target) const
{
    return lookup(ntscTime_, source, target, "Unsupported source/target NTSC rate conversion requested.");
}

uint64_t FpsRatioTables::inputSamplesForOutputFrame(uint64_t outputFrameIndex, const FrameRateCode& source,
                                                    const FrameRateCode& target, double inputSampleRate,
                                                    double outputSampleRate) const
{
    const double ratio = pcmAudioRatio(source, target);
    const double rateFactor = outputSampleRate / inputSampleRate;
    const uint64_t perOutputFrame = tavrel_storage::frame_samples(outputSampleRate, engine_frame_rate_to_fps(target));
    if (target == FrameRateCode::Fps30 &&
        (source == FrameRateCode::Fps23_976 || source == FrameRateCode::Fps29_97 ||
         source == FrameRateCode::Fps29_97DropFrame)) {
        const uint64_t* cadence = inputSampleRate == 96000.0 ? kCadence96k : kCadence48k;
        return cadence[outputFrameIndex % 10];
    }
    // From 25 to 24 fps at 48 kHz: 2000 / (25/24) = 1920 input samples.
    return saturatingUint64(static_cast<double>(perOutputFrame) / (ratio * rateFactor) + 0.5);
}

uint64_t FpsRatioTables::maxInputSamplesPerOutputFrame(const FrameRateCode& source, const FrameRateCode& target,
                                                       double inputSampleRate, double outputSampleRate) const
{
    uint64_t largest = 0;
    // Ten indexes cover one whole cadence; without a cadence each gives the same count.
    for (uint64_t i = 0; i < 10; ++i)
        largest = std::max(largest,
                           inputSamplesForOutputFrame(i, source, target, inputSampleRate, outputSampleRate));
    return largest;
}

}  // namespace Vantor
}  // namespace Orvane
