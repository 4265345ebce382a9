#include "TimecodeStringFormat.h"

#include <cmath>

#include "print_master/StorageException.h"

namespace tavrel_storage {

namespace {

// Largest magnitude a field keeps while reading; far above every limit, so saturating there
// changes no verdict and keeps the arithmetic in range.
constexpr int64_t kFieldMagnitudeCap = 1000000000000;

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One number read as strtol(base 10) reads it in the "C" locale: leading blanks and a sign are
// consumed with the digits. consumed is 0 when no digit follows them, as strtol then consumes
// nothing. Our own reader keeps the result independent of the process's locale.
struct Field {
    int64_t value = 0;
    std::size_t consumed = 0;
};

Field readField(const std::string& text, std::size_t start)
{
    std::size_t p = start;
    while (p < text.size() && isCSpace(text[p]))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    const std::size_t digits = p;
    int64_t magnitude = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        if (magnitude < kFieldMagnitudeCap)
            magnitude = magnitude * 10 + (text[p] - '0');
        ++p;
    }
    if (p == digits)
        return {};
    return {negative ? -magnitude : magnitude, p - start};
}

void appendTwoDigits(std::string& out, uint64_t value)
{
    std::string digits = std::to_string(value);
    if (digits.size() < 2)
        out += '0';
    out += digits;
}

}  // namespace

std::string TimecodeStringFormat::generate(uint64_t samplePosition) const
{
    const double fps = frame_rate_timecode_fps(frameRate_);
    // A format without frames, or with a sample rate that measures nothing, has no texts; the
    // arithmetic below would divide by zero.
    if (!(fps > 0.0))
        TAVREL_THROW(Exception("Frame rate not indicated"));
    if (!(sampleRate_ > 0.0) || !std::isfinite(sampleRate_))
        TAVREL_THROW(Exception("Invalid sample rate"));

    const double ts = samples_to_timecode_seconds(frameRate_, samplePosition, sampleRate_);
    const double nearest = fps * ts + 0.5;
    // Checked before the conversion: a position far beyond a day does not fit the frame count.
    if (!(nearest < 18446744073709551616.0))
        TAVREL_THROW(OutOfRangeException("Sample position over 24 hours"));
    const uint64_t totalFrames = static_cast<uint64_t>(nearest);

    const double framesPerHour = fps * 3600.0;
    const double hoursExact = static_cast<double>(totalFrames) / framesPerHour;
    if (hoursExact >= 24.0)
        TAVREL_THROW(OutOfRangeException("Sample position over 24 hours"));
    const uint32_t hours = static_cast<uint32_t>(hoursExact);
    uint64_t rest = totalFrames - static_cast<uint64_t>(hours * framesPerHour);
    const uint32_t minutes = static_cast<uint32_t>(static_cast<double>(rest) / (fps * 60.0));
    rest -= static_cast<uint64_t>(minutes * fps * 60.0);
    const uint32_t seconds = static_cast<uint32_t>(static_cast<double>(rest) / fps);
    const uint64_t frames = rest - static_cast<uint64_t>(seconds * fps);

    std::string text;
    text.reserve(11);
    appendTwoDigits(text, hours);
    text += ':';
    appendTwoDigits(text, minutes);
    text += ':';
    appendTwoDigits(text, seconds);
    text += ':';
    appendTwoDigits(text, frames);
    return text;
}

uint64_t TimecodeStringFormat::parse(const std::string& text) const
{
    return parseFields(text, false);
}

uint64_t TimecodeStringFormat::parseEnd(const std::string& text) const
{
    return parseFields(text, true);
}

std::string TimecodeStringFormat::generateEnd(uint64_t samplePosition) const
{
    if (frame_rate_timecode_fps(frameRate_) > 0.0 && sampleRate_ > 0.0 && std::isfinite(sampleRate_) &&
        samplePosition == dayEnd())
        return "24:00:00:00";
    return generate(samplePosition);
}

uint64_t TimecodeStringFormat::dayEnd() const
{
    return timecode_seconds_to_samples(frameRate_, 86400.0, sampleRate_);
}

uint64_t TimecodeStringFormat::parseFields(const std::string& text, bool end) const
{
    // Without a frame rate (0 frames a second) every frame field is out of range.
    const double fps = frame_rate_timecode_fps(frameRate_);

    // Split first: each field must be followed by its separator.
    std::size_t pos = 0;
    int64_t values[3] = {};
    for (int i = 0; i < 3; ++i) {
        const Field field = readField(text, pos);
        pos += field.consumed;
        const bool separated = pos < text.size() && (text[pos] == ':' || (i == 2 && text[pos] == ';'));
        if (field.consumed == 0 || !separated)
            TAVREL_THROW(InvalidStringFormatException(text));
        values[i] = field.value;
        ++pos;
    }
    const Field frameField = readField(text, pos);
    if (frameField.consumed < 2 || frameField.consumed > 5)
        TAVREL_THROW(InvalidStringFormatException(text));
    // Whatever follows the frames is not looked at.

    const int64_t hours = values[0];
    const int64_t minutes = values[1];
    const int64_t seconds = values[2];
    const int64_t frames = frameField.value;
    if (end && hours == 24 && minutes == 0 && seconds == 0 && frames == 0 && fps > 0.0)
        return dayEnd();
    // Negative and oversized values fail here whatever their low 32 bits are.
    if (hours < 0 || hours >= 24 || minutes < 0 || minutes >= 60 || seconds < 0 || seconds >= 60 || frames < 0 ||
        !(static_cast<double>(frames) < fps))
        TAVREL_THROW(OutOfRangeException(text));

    // Drop frame skips labels 0 and 1 at the start of each minute except every tenth.
    if (frameRate_ == FrameRateCode::Fps29_97DropFrame && minutes % 10 != 0 && seconds == 0 && frames <= 1)
        TAVREL_THROW(InvalidStringFormatException(text));

    const double timecodeSeconds = static_cast<double>(frames) / fps +
                                   static_cast<double>((hours * 60 + minutes) * 60) + static_cast<double>(seconds);
    return timecode_seconds_to_samples(frameRate_, timecodeSeconds, sampleRate_);
}

}  // namespace tavrel_storage
