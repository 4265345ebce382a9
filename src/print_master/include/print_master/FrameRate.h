#pragma once

// Video frame-rate codes of the framework and the arithmetic between timecode seconds, real
// seconds and sample positions.

#include <cstdint>
#include <string>

#include "tavrel_storage/export.h"

namespace tavrel_storage {

// 0 none, 1 23.976, 2 24, 3 25, 4 29.97, 5 29.97 drop frame, 6 30, 7 48, 8 50, 9 60, 10 96,
// 11 100, 12 120. The public video frame-rate code swaps 4 and 5.
class TAVREL_STORAGE_API FrameRateCode {
public:
    enum : uint32_t {
        None = 0,
        Fps23_976 = 1,
        Fps24 = 2,
        Fps25 = 3,
        Fps29_97 = 4,
        Fps29_97DropFrame = 5,
        Fps30 = 6,
        Fps48 = 7,
        Fps50 = 8,
        Fps60 = 9,
        Fps96 = 10,
        Fps100 = 11,
        Fps120 = 12,
    };

    constexpr FrameRateCode() = default;
    constexpr FrameRateCode(uint32_t code) : code_(code) {}  // NOLINT: codes convert freely

    constexpr uint32_t code() const { return code_; }
    constexpr operator uint32_t() const { return code_; }
    constexpr bool isIndicated() const { return code_ != None; }

private:
    uint32_t code_ = None;
};

// Two codes name the same rate (drop-frame and non-drop 29.97 are different rates).
constexpr bool frame_rate_equals(FrameRateCode a, FrameRateCode b) { return a.code() == b.code(); }

TAVREL_STORAGE_API FrameRateCode frame_rate_from_fps(double fps, bool dropFrame);
// Position of the first "df" in the text, else of the first "DF", else npos.
TAVREL_STORAGE_API std::size_t find_drop_frame_suffix(const std::string& text);
TAVREL_STORAGE_API FrameRateCode frame_rate_from_text(const std::string& text);
// A frame rate typed or stored as the whole of a text: a number read whole, then "df" or "DF" at
// its very end for 29.97 drop frame. None for any other text ("24abc", "24 fps", " 25", "30df").
TAVREL_STORAGE_API FrameRateCode frame_rate_from_whole_text(const std::string& text);
TAVREL_STORAGE_API std::string frame_rate_to_string(FrameRateCode code);

TAVREL_STORAGE_API double timecode_seconds_to_real_seconds(FrameRateCode code, double t);
TAVREL_STORAGE_API double real_seconds_to_timecode_seconds(FrameRateCode code, double s);

// Timecode seconds and sample positions at a sample rate.
TAVREL_STORAGE_API uint64_t timecode_seconds_to_samples(FrameRateCode code, double timecodeSeconds,
                                                        double sampleRate);
TAVREL_STORAGE_API double samples_to_timecode_seconds(FrameRateCode code, uint64_t position, double sampleRate);

// Public video frame-rate code <-> framework code.
TAVREL_STORAGE_API FrameRateCode frame_rate_from_video_frame_rate(uint8_t publicCode);
TAVREL_STORAGE_API uint8_t video_frame_rate_from_frame_rate(FrameRateCode code);

TAVREL_STORAGE_API double frame_rate_exact_fps(FrameRateCode code);
// Frames one timecode second counts: 24 for 23.976, 30 for 29.97 with or without drop frame.
TAVREL_STORAGE_API double frame_rate_timecode_fps(FrameRateCode code);

// Sets frames samples from offset to zero in each of the channels (4-byte samples).
TAVREL_STORAGE_API void clear_planar_buffers(void* const* channels, uint64_t offset, uint64_t channelCount,
                                             uint64_t frames);

}  // namespace tavrel_storage
