#pragma once
// Frame arithmetic of the public rate codes (1 23.976, 2 24, 3 25, 4 29.97 DF, 5 29.97, 6 30),
// written out here rather than taken from the engine, so the console's timing is checked against
// an account of its own.

#include <cstdint>

namespace consoletest {
namespace rates {

inline double nominalOf(uint8_t rate)
{
    return rate <= 2 ? 24.0 : rate == 3 ? 25.0 : 30.0;
}

inline bool thousandOne(uint8_t rate)
{
    return rate == 1 || rate == 4 || rate == 5;
}

inline double fpsOf(uint8_t rate)
{
    return thousandOne(rate) ? nominalOf(rate) * 1000.0 / 1001.0 : nominalOf(rate);
}

// The real seconds of a frame counted from timecode zero, the double nearest to them.
inline double frameSeconds(uint8_t rate, int64_t frame)
{
    return thousandOne(rate) ? double(frame * 1001) / (nominalOf(rate) * 1000.0) : double(frame) / nominalOf(rate);
}

// Timecode labels from zero up to a frame (drop frame skips two labels a minute but each tenth).
inline int64_t labelsOf(uint8_t rate, int64_t frame)
{
    if (rate != 4)
        return frame;
    const int64_t tens = frame / 17982, rest = frame % 17982;
    return frame + 18 * tens + (rest < 2 ? 0 : 2 * ((rest - 2) / 1798));
}

// Frames in a day: 24:00:00:00 as a frame count.
inline int64_t dayFrames(uint8_t rate)
{
    return rate == 4 ? 2589408 : int64_t(86400 * nominalOf(rate));
}

inline const char* rateText(uint8_t rate)
{
    static const char* const texts[] = {"", "23.976", "24", "25", "29.97df", "29.97", "30"};
    return texts[rate];
}

}  // namespace rates
}  // namespace consoletest
