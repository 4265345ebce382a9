/*
 * Maps frame rates between texts, frames per second, codes and public video codes, and converts
 * times between timecode seconds, real seconds and samples. Timecode seconds count frame labels at
 * the nominal rate, 30 for 29.97, so the 23.976 and 29.97 codes stretch them by 1001/1000 to reach
 * real time. Drop-frame also skips labels, which the conversions make up for by the minute. Other
 * codes pass seconds through unchanged. Both text readers end in frame_rate_from_fps, which
 * settles the code.
 */
#include "print_master/FrameRate.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

#include "rules/DecimalText.h"
#include "rules/NumericRules.h"

namespace tavrel_storage {

namespace {

// 17982 frames make ten minutes of 29.97 drop-frame timecode.
constexpr int32_t kFramesPerTenMinutesDf = 17982;
// The first minute of each ten keeps its 1800 labels and the other nine lose two each: 1800 + 9 *
// 1798 = 17982.
constexpr int32_t kFramesPerMinuteDf = 1798;

// Leading decimal number of a text, exponent included, like the C library's conversion but
// independent of the locale.
double leading_number(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    std::size_t end = i;
    if (end < text.size() && (text[end] == '+' || text[end] == '-'))
        ++end;
    bool digits = false;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
        ++end;
        digits = true;
    }
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
            ++end;
            digits = true;
        }
    }
    if (!digits)
        return 0.0;
    // An exponent belongs to the number only with digits after it: "2.4e1" is 24, "24e" is 24.
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;
        if (exponent < text.size() && std::isdigit(static_cast<unsigned char>(text[exponent]))) {
            while (exponent < text.size() && std::isdigit(static_cast<unsigned char>(text[exponent])))
                ++exponent;
            end = exponent;
        }
    }
    // Only the span found above goes to the stream: given "24e" whole, it would take the e as the
    // start of an exponent and fail.
    std::istringstream in(text.substr(i, end - i));
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    return in.fail() ? 0.0 : value;
}

}  // namespace

// The fractional rates match within open windows, so 23.976 and 24000/1001 give one code; the
// others must match exactly. dropFrame matters for 29.97 alone.
FrameRateCode frame_rate_from_fps(double fps, bool dropFrame)
{
    if (fps > 29.96 && fps < 29.99)
        return dropFrame ? FrameRateCode::Fps29_97DropFrame : FrameRateCode::Fps29_97;
    if (fps > 23.96 && fps < 23.99)
        return FrameRateCode::Fps23_976;
    struct Exact {
        double fps;
        uint32_t code;
    };
    static const Exact exact[] = {{24, 2}, {25, 3}, {30, 6}, {48, 7}, {50, 8}, {60, 9}, {96, 10}, {100, 11}, {120, 12}};
    for (const Exact& e : exact) {
        if (fps == e.fps)
            return e.code;
    }
    return FrameRateCode::None;
}

std::size_t find_drop_frame_suffix(const std::string& text)
{
    const std::size_t lower = text.find("df");
    return lower != std::string::npos ? lower : text.find("DF");
}

// Lenient: what follows the number is ignored, so "24 fps" and even "24df" give the code for 24.
FrameRateCode frame_rate_from_text(const std::string& text)
{
    if (text.empty())
        return FrameRateCode::None;
    const std::size_t suffix = find_drop_frame_suffix(text);
    const bool dropFrame = suffix != std::string::npos;
    return frame_rate_from_fps(leading_number(dropFrame ? text.substr(0, suffix) : text), dropFrame);
}

// Strict where frame_rate_from_text is lenient: the suffix must end the text, and "24df" gives
// None, since 29.97 alone has a drop-frame code.
FrameRateCode frame_rate_from_whole_text(const std::string& text)
{
    const std::size_t suffix = find_drop_frame_suffix(text);
    const bool dropFrame = suffix != std::string::npos;
    if (dropFrame && suffix + 2 != text.size())
        return FrameRateCode::None;
    const std::size_t end = dropFrame ? suffix : text.size();
    double fps = 0.0;
    if (!read_whole_decimal(text.data(), text.data() + end, fps))
        return FrameRateCode::None;
    const FrameRateCode code = frame_rate_from_fps(fps, dropFrame);
    return dropFrame && code != FrameRateCode::Fps29_97DropFrame ? FrameRateCode(FrameRateCode::None) : code;
}

std::string frame_rate_to_string(FrameRateCode code)
{
    static const char* const names[] = {"",   "23.976", "24", "25", "29.97", "29.97df", "30",
                                        "48", "50",     "60", "96", "100",   "120"};
    // Indexed by the code itself, so the table must keep the order of the code values; a code past
    // its end gives an empty text.
    return code.code() < sizeof(names) / sizeof(names[0]) ? names[code.code()] : "";
}

double timecode_seconds_to_real_seconds(FrameRateCode code, double t)
{
    switch (code.code()) {
    case FrameRateCode::Fps23_976:
    case FrameRateCode::Fps29_97:
        return (1001.0 * t) / 1000.0;
    case FrameRateCode::Fps29_97DropFrame: {
        // Saturating conversion: values past the 32-bit range are not timecodes anyway.
        const int32_t seconds = saturatingInt32(t);
        // Two labels are dropped each minute but every tenth: 600 s has m = 10 and dropped = 2 *
        // (10 - 1) = 18, so (600 - 0.6) * 1.001 = 599.9994 real seconds.
        const int32_t m = seconds / 60;
        const int32_t dropped = 2 * (m - m / 10);
        return ((t - dropped / 30.0) * 1001.0) / 1000.0;
    }
    default:
        return t;
    }
}

double real_seconds_to_timecode_seconds(FrameRateCode code, double s)
{
    switch (code.code()) {
    case FrameRateCode::Fps23_976:
    case FrameRateCode::Fps29_97:
        return (1000.0 * s) / 1001.0;
    case FrameRateCode::Fps29_97DropFrame: {
        const double v = (1000.0 * s) / 1001.0;
        const int32_t frames = saturatingInt32(v * 30.0);
        const int32_t d = frames / kFramesPerTenMinutesDf;
        // The 2 taken off moves the steps to frames 1800, 3598 and so on, as the first minute is
        // two frames longer. At the start of a block r is -2, which the division truncates to 0:
        // 600 real seconds are frame 17982, so d = 1, dropped = 18 and the result is about
        // 600.0006.
        const int32_t r = frames - kFramesPerTenMinutesDf * d - 2;
        const int32_t dropped = 2 * (9 * d + r / kFramesPerMinuteDf);
        return v + dropped / 30.0;
    }
    default:
        return s;
    }
}

// The 1e-7 s lifts a time that rounding left just under a minute over it, or that minute's dropped
// labels would be missed; at 48 kHz it is under a hundredth of a sample. The 0.5 rounds to the
// nearest sample.
uint64_t timecode_seconds_to_samples(FrameRateCode code, double timecodeSeconds, double sampleRate)
{
    // Outside values saturate instead of wrapping through undefined conversions.
    return saturatingUint64(timecode_seconds_to_real_seconds(code, timecodeSeconds + 1e-7) * sampleRate + 0.5);
}

double samples_to_timecode_seconds(FrameRateCode code, uint64_t position, double sampleRate)
{
    const double t = static_cast<double>(position) / sampleRate;
    switch (code.code()) {
    case FrameRateCode::Fps23_976:
    case FrameRateCode::Fps29_97:
        return t * 1000.0 / 1001.0;
    case FrameRateCode::Fps29_97DropFrame: {
        const double tp = t * 1000.0 / 1001.0;
        // Half a sample is added for the frame count alone, so a position rounded down to a whole
        // sample is not taken for the frame before; the result keeps the unshifted tp.
        const int32_t b = saturatingInt32((0.5 / sampleRate + tp) * 30.0);
        const int32_t q = b / kFramesPerTenMinutesDf;
        const int32_t r = b - kFramesPerTenMinutesDf * q;
        const int32_t d = 18 * q + 2 * ((r - 2) / kFramesPerMinuteDf);
        return tp + d / 30.0;
    }
    default:
        return t;
    }
}

// Public codes have drop-frame 29.97 at 4 and plain 29.97 at 5, the other way round from the name
// table above, so one kind of code cannot be cast to the other.
FrameRateCode frame_rate_from_video_frame_rate(uint8_t publicCode)
{
    switch (publicCode) {
    case 1: return FrameRateCode::Fps23_976;
    case 2: return FrameRateCode::Fps24;
    case 3: return FrameRateCode::Fps25;
    case 4: return FrameRateCode::Fps29_97DropFrame;
    case 5: return FrameRateCode::Fps29_97;
    case 6: return FrameRateCode::Fps30;
    default: return FrameRateCode::None;
    }
}

// Inverse of the lookup above; rates over 30 have no public code and give 0, as None does.
uint8_t video_frame_rate_from_frame_rate(FrameRateCode code)
{
    switch (code.code()) {
    case FrameRateCode::Fps23_976: return 1;
    case FrameRateCode::Fps24: return 2;
    case FrameRateCode::Fps25: return 3;
    case FrameRateCode::Fps29_97: return 5;
    case FrameRateCode::Fps29_97DropFrame: return 4;
    case FrameRateCode::Fps30: return 6;
    default: return 0;
    }
}

double frame_rate_exact_fps(FrameRateCode code)
{
    switch (code.code()) {
    case FrameRateCode::Fps23_976: return 24000.0 / 1001.0;
    case FrameRateCode::Fps24: return 24.0;
    case FrameRateCode::Fps25: return 25.0;
    case FrameRateCode::Fps29_97:
    case FrameRateCode::Fps29_97DropFrame: return 30000.0 / 1001.0;
    case FrameRateCode::Fps30: return 30.0;
    case FrameRateCode::Fps48: return 48.0;
    case FrameRateCode::Fps50: return 50.0;
    case FrameRateCode::Fps60: return 60.0;
    case FrameRateCode::Fps96: return 96.0;
    case FrameRateCode::Fps100: return 100.0;
    case FrameRateCode::Fps120: return 120.0;
    default: return 0.0;
    }
}

double frame_rate_timecode_fps(FrameRateCode code)
{
    switch (code.code()) {
    case FrameRateCode::Fps23_976: return 24.0;
    case FrameRateCode::Fps29_97:
    case FrameRateCode::Fps29_97DropFrame: return 30.0;
    default: return frame_rate_exact_fps(code);
    }
}

// offset and frames count samples of 4 bytes each, so this fits 32-bit formats only; null channels
// are skipped.
void clear_planar_buffers(void* const* channels, uint64_t offset, uint64_t channelCount, uint64_t frames)
{
    if (!channels || channelCount == 0 || frames == 0)
        return;
    for (uint64_t c = 0; c < channelCount; ++c) {
        if (channels[c])
            std::memset(static_cast<char*>(channels[c]) + offset * 4, 0, frames * 4);
    }
}

}  // namespace tavrel_storage
