/*
 * Maps frame-rate codes to public codes, to frames per second as a double or a fraction, and to
 * samples per frame, mostly by forwarding to the framework's functions.
 */
#include "iab/FrameRates.h"

#include <charconv>
#include <cmath>

#include "rules/FrameSamples.h"
#include "rules/NumericRules.h"

namespace tavrel_storage::iab {

// The plug-in's names for the framework's conversions.
FrameRateCode frame_rate_from_public(uint8_t publicCode) { return frame_rate_from_video_frame_rate(publicCode); }

uint8_t frame_rate_to_public(FrameRateCode code) { return video_frame_rate_from_frame_rate(code); }

double frame_rate_to_fps(FrameRateCode code) { return frame_rate_exact_fps(code); }

double frame_rate_to_nominal_fps(FrameRateCode code) { return frame_rate_timecode_fps(code); }

Rational frame_rate_to_rational(FrameRateCode code) {
    // The fractional rates need cases of their own because the default truncates: 29.97 would come
    // out as 29/1 instead of 30000/1001.
    switch (code.code()) {
    case FrameRateCode::Fps23_976: return {24000, 1001};
    case FrameRateCode::Fps29_97:
    case FrameRateCode::Fps29_97DropFrame: return {30000, 1001};
    default: return {static_cast<int32_t>(frame_rate_to_fps(code)), 1};
    }
}

uint64_t samples_per_frame(FrameRateCode code, double sampleRate) {
    return frame_samples(sampleRate, frame_rate_to_fps(code));
}

bool frame_rate_differs(FrameRateCode a, FrameRateCode b) { return a.code() != b.code(); }

std::string refused_frame_rate_text(FrameRateCode code, double fps) {
    if (code.isIndicated()) return frame_rate_to_string(code);
    // Written as a negated comparison so that NaN also ends up as "none", along with zero and
    // negative rates.
    if (!(fps > 0.0)) return "none";
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, fps);
    return std::string(text, r.ptr);
}

}  // namespace tavrel_storage::iab
