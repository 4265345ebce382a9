#pragma once

// Conversions between the library's frame-rate codes, the public video frame-rate codes and
// numbers (frames per second, MXF edit rates, samples per frame).

#include <cstdint>
#include <string>

#include "print_master/FrameRate.h"

namespace tavrel_storage::iab {

struct Rational {
    int32_t numerator = 0;
    int32_t denominator = 1;
};

FrameRateCode frame_rate_from_public(uint8_t publicCode);
uint8_t frame_rate_to_public(FrameRateCode code);
double frame_rate_to_fps(FrameRateCode code);
// 24 for 23.976, 30 for both 29.97 rates.
double frame_rate_to_nominal_fps(FrameRateCode code);
// 24000/1001 and 30000/1001 exactly; whole rates over 1; 0/1 for none.
Rational frame_rate_to_rational(FrameRateCode code);
uint64_t samples_per_frame(FrameRateCode code, double sampleRate);
bool frame_rate_differs(FrameRateCode a, FrameRateCode b);
// The rate a refusal names: the code's own name ("48"), else the number no code names ("240"),
// else "none".
std::string refused_frame_rate_text(FrameRateCode code, double fps);

}  // namespace tavrel_storage::iab
