#pragma once

// Frame rates as the programs name them: the framework's FrameRateCode, of which the engine knows
// 0 to 6 only, and FrameRate, the timecode numbering of the windowed program (with 30 drop frame).
//
// Timecode seconds count labels (HH:MM:SS:FF is ((HH*60+MM)*60+SS) + FF/nominal); real seconds
// measure audio. They differ for the 1000/1001 rates and for drop-frame rates.

#include <cstdint>
#include <string>
#include <vector>

#include "print_master/FrameRate.h"
#include "rules/NumericRules.h"
#include "tavrel_storage/records.h"

namespace Orvane {
namespace Vantor {

using tavrel_storage::FrameRateCode;

// 29.96 < fps < 29.99 gives 29.97 (drop frame when asked); drop frame on any other rate gives 0;
// 23.96 < fps < 23.99 gives 23.976; exactly 24, 25 or 30 give their codes; anything else 0.
FrameRateCode engine_frame_rate_from_fps(double fps, bool dropFrame);
// "29.97df", "29.97 DF" give 5, "29.97" 4, "24.0" 2; "30df", "48" and "" give 0.
FrameRateCode engine_frame_rate_from_text(const std::string& text);
// A rate typed or stored as the whole of a text (tavrel_storage::frame_rate_from_whole_text), the
// engine's rates only: "2.4e1" and "29.97DF" are rates, "24abc" and "24 fps" none.
FrameRateCode engine_frame_rate_from_whole_text(const std::string& text);
// IMF IAB output is written at 23.976, 24, 25 and 30 fps.
bool imf_output_frame_rate_supported(FrameRateCode code);
// The refusal of another target rate for an IMF output, typed as `target` (`source` says where
// it comes from), and what to give.
std::string imf_output_frame_rate_refusal(const std::string& target, const std::string& source = std::string());
// An RPL holds no rate and is read at 24, 25 or 30 fps: only those are written.
bool rpl_output_frame_rate_supported(FrameRateCode code);
double engine_frame_rate_to_fps(FrameRateCode code);
std::string engine_frame_rate_to_string(FrameRateCode code);
tavrel_storage_video_frame_rate internal_to_public_frame_rate(FrameRateCode code);
// Codes 1 to 6 in ascending order.
const std::vector<FrameRateCode>& supported_frame_rates();

class FrameRate {
public:
    enum Value : int32_t {
        Invalid = -1,
        Rate23_976 = 0,
        Rate24 = 1,
        Rate25 = 2,
        Rate29_97 = 3,
        Rate29_97DF = 4,
        Rate30 = 5,
        Rate30DF = 6,
    };

    FrameRate() = default;
    FrameRate(int value);                // NOLINT: values convert freely
    FrameRate(const std::string& text);  // NOLINT

    // Exact, case-sensitive match of the whole text; Invalid otherwise.
    static Value parse(const char* text);
    // Public video frame-rate code to FrameRate; 0 and unknown codes give Invalid.
    static FrameRate fromStorage(uint8_t publicCode);
    // The seven valid rates in ascending order.
    static const std::vector<FrameRate>& all();

    int32_t value() const { return value_; }
    const char* name() const;
    const char* displayName() const;
    // Labels per timecode second: 24, 25 or 30; 0 for Invalid.
    int nominalRate() const;
    bool isValid() const { return value_ != Invalid; }
    bool isDropFrame() const { return value_ == Rate29_97DF || value_ == Rate30DF; }
    bool isNtsc() const { return value_ == Rate23_976 || value_ == Rate29_97 || value_ == Rate29_97DF; }

    double toRealSeconds(double tcSeconds) const;
    // First sample of a timecode position: real seconds of tcSeconds + 1e-7, rounded half up.
    int64_t toSamples(double tcSeconds, double sampleRate) const;
    // Timecode seconds of a sample position (half a sample of tolerance at drop-frame rates).
    double samplesToSeconds(int64_t samples, double sampleRate) const;

    friend bool operator==(FrameRate a, FrameRate b) { return a.value_ == b.value_; }
    friend bool operator!=(FrameRate a, FrameRate b) { return a.value_ != b.value_; }

private:
    int32_t value_ = Invalid;
};

// (realSeconds + 1e-7) * sampleRate rounded to nearest, halves away from zero; no rate conversion.
int64_t secondsToSampleCount(double realSeconds, double sampleRate);

// Saturating conversions of outside values, used wherever a double becomes an integer.
using tavrel_storage::saturatingInt32;
using tavrel_storage::saturatingInt64;
using tavrel_storage::saturatingUint64;

}  // namespace Vantor
}  // namespace Orvane
