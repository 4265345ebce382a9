#pragma once

// Timecode texts of the composition file ("hh:mm:ss:ff") <-> sample positions, for one sample
// rate and one frame rate. A small value type: it holds the two settings and nothing else.

#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/exception/exception.hpp>

#include "print_master/FrameRate.h"

namespace tavrel_storage {

class TimecodeStringFormat {
public:
    // Base that callers catch. Thrown objects also carry the throwing function, file and line as
    // Boost error information.
    class Exception : public std::runtime_error, public virtual boost::exception {
    public:
        using std::runtime_error::runtime_error;
    };
    // Not a timecode, or a drop-frame label that does not exist; the text is the timecode text.
    class InvalidStringFormatException : public Exception {
    public:
        using Exception::Exception;
    };
    // A field out of range (the text is the timecode text), or a position at or beyond 24 hours.
    class OutOfRangeException : public Exception {
    public:
        using Exception::Exception;
    };

    TimecodeStringFormat(double sampleRate, FrameRateCode frameRate) : sampleRate_(sampleRate), frameRate_(frameRate) {}

    double sampleRate() const { return sampleRate_; }
    FrameRateCode frameRate() const { return frameRate_; }

    // "hh:mm:ss:ff" of the nearest whole frame, at least two digits a field; drop-frame rates
    // are written with a colon before the frames too.
    std::string generate(uint64_t samplePosition) const;
    // Accepts a colon or a semicolon before the frames at every rate.
    uint64_t parse(const std::string& text) const;
    // An end: as parse, and the day's end, 24:00:00:00, too (a clip may run to midnight).
    uint64_t parseEnd(const std::string& text) const;
    // An end's text: as generate, and 24:00:00:00 at the day's end.
    std::string generateEnd(uint64_t samplePosition) const;

private:
    uint64_t parseFields(const std::string& text, bool end) const;
    // The sample position of 24:00:00:00.
    uint64_t dayEnd() const;

    double sampleRate_;
    FrameRateCode frameRate_;
};

}  // namespace tavrel_storage
