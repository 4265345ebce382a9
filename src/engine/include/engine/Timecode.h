#pragma once

// Timecode labels HH:MM:SS:FF (';' before the frames at drop-frame rates), their arithmetic, and
// the conversions between sample positions, timecodes and frame boundaries. Seconds are timecode
// seconds unless named real. Failures are std::runtime_error with one of the texts
// "Invalid timecode format", "Timecode values out of range", "Timecode is a drop frame".

#include <cstdint>
#include <string>

#include "engine/FrameRate.h"

namespace Orvane {
namespace Vantor {

class Timecode {
public:
    // The invalid timecode: every counter -1.
    Timecode() = default;
    Timecode(FrameRate rate, int hours, int minutes, int seconds, int frames);
    // "--:--:--:--" gives the invalid timecode; anything but an exact label text throws.
    Timecode(FrameRate rate, const std::string& text);
    Timecode(FrameRate rate, const char* text);
    // Negative seconds or an invalid rate give the invalid timecode with rate Invalid.
    Timecode(FrameRate rate, double tcSeconds);

    // n counts labels from 00:00:00:00, dropped labels included; hours wrap at 24.
    void setFromFrameCount(FrameRate rate, int32_t n);
    void validate() const;
    // The next label (hours wrap from 24 to 0); skips dropped labels; does not validate.
    void increment();

    bool isValid() const { return hours_ != -1 && minutes_ != -1 && seconds_ != -1 && frames_ != -1; }
    // -1.0 for the invalid timecode or rate.
    double toSeconds() const;
    // First sample of the frame; -1 for the invalid timecode.
    int64_t toSamples(double sampleRate) const;
    // 11 characters and a terminating zero.
    void format(char out[12]) const;
    std::string toString() const;

    FrameRate rate() const { return rate_; }
    int hours() const { return hours_; }
    int minutes() const { return minutes_; }
    int seconds() const { return seconds_; }
    int frames() const { return frames_; }

    friend bool operator==(const Timecode& a, const Timecode& b)
    {
        return a.rate_ == b.rate_ && a.hours_ == b.hours_ && a.minutes_ == b.minutes_ && a.seconds_ == b.seconds_ &&
               a.frames_ == b.frames_;
    }

private:
    void parse(const char* text);

    FrameRate rate_;
    int32_t hours_ = -1;
    int32_t minutes_ = -1;
    int32_t seconds_ = -1;
    int32_t frames_ = -1;
};

struct SubframeTimecode {
    Timecode timecode;
    int32_t subframe = 0;
    int32_t divisions = 100;
};

// Two decimal digits at p followed by next (':', ';' or '\0'); never reads past a '\0'.
int parseTimecodeField(const char* p, char next);

Timecode timecodeFloorFromSamples(FrameRate rate, int64_t samples, double sampleRate);
Timecode timecodeCeilFromSamples(FrameRate rate, int64_t samples, double sampleRate);
int64_t snapSamplesDownToFrame(FrameRate rate, double sampleRate, int64_t samples);
int64_t snapSamplesUpToFrame(FrameRate rate, double sampleRate, int64_t samples);
// A tie goes to the lower boundary.
int64_t snapSamplesToNearestFrame(FrameRate rate, double sampleRate, int64_t samples);
// Nearest boundary unless it lies before limit, then the boundary on the other side.
int64_t snapSamplesToFrameWithLimit(FrameRate rate, double sampleRate, int64_t samples, int64_t limit);
bool isOnFrameBoundary(FrameRate rate, double sampleRate, int64_t samples);

SubframeTimecode subframeTimecodeFromSamples(FrameRate rate, int64_t samples, double sampleRate, int divisions);
// The subframe follows a '.' (numbers never depend on the user's locale).
std::string formatSubframeTimecode(const SubframeTimecode& timecode, bool forceSubframe);

// Time-field texts: "" for an invalid rate or sample rate 0, the dashed text for position -1,
// "INVALID" for other negative positions, else the label with hundredths when off the boundary.
std::string timecodeText(FrameRate rate, double sampleRate, int64_t samples);
// The same texts, but a position inside a frame shows that frame's label: no hundredths.
std::string frameTimecodeText(FrameRate rate, double sampleRate, int64_t samples);
std::string emptyTimecodeText(FrameRate rate);
// -1 for either dashed text; the timecode's exceptions pass through.
int64_t timecodeTextToSamples(FrameRate rate, double sampleRate, const std::string& text);

bool isValidTimecodeSeconds(FrameRate rate, double tcSeconds);
// Moves a dropped label forward by half frames onto the next valid one.
double nudgeToValidTimecodeSeconds(FrameRate rate, double tcSeconds);

enum FrameRounding { RoundNearest = 0, RoundDown = 1, RoundUp = 2 };
double round_seconds_to_frame(FrameRateCode code, double tcSeconds, double sampleRate, int mode);
// The nearest frame boundary, or the next one up when the nearest lies before minimumSeconds.
double snap_ffoa_to_frame(FrameRateCode code, double tcSeconds, double minimumSeconds, double sampleRate);

// Frames counted from timecode zero (drop-frame labels skipped): where timecode seconds lie, in
// frames with their fraction (a dropped label lies on the next frame), and the seconds of a frame.
// Positions are computed in frames, so a frame's seconds never drift off it by rounding: at 23.976
// and 29.97 its real seconds are one division of whole numbers.
double frame_position(FrameRateCode code, double tcSeconds);
double frame_real_seconds(FrameRateCode code, int64_t frame);
double frame_timecode_seconds(FrameRateCode code, int64_t frame);
// Real seconds of timecode seconds; those of a frame exactly when they name one.
double timecode_seconds_to_frame_real_seconds(FrameRateCode code, double tcSeconds);
// The frame a first frame of action marks: the nearest one, or the next when the nearest lies
// before minimumSeconds (both timecode seconds). Within half a sample of a frame it is on it;
// `rounded`, when given, tells whether the FFOA moved by more.
int64_t ffoa_frame(FrameRateCode code, double tcSeconds, double minimumSeconds, double sampleRate,
                   bool* rounded = nullptr);

// Where a frame-rate change puts a first frame of action: its frame on the target grid (-1 for
// none) and how far after the start it marks the audio, in source frames. The engine and the
// window's preview both place it here, so what is shown is what is written.
struct FfoaPlacement {
    int64_t targetFrame = -1;
    double sourceFramesAfterStart = 0.0;
};
FfoaPlacement place_ffoa(FrameRateCode source, FrameRateCode target, double ffoaSeconds, double startSeconds,
                         double sampleRate);
// The one rule for a first frame of action, in both programs. It is refused when its frame on the
// target grid lies before the start or at or past 24:00:00:00 (compared on frames), when the audio
// sample it marks lies at or after the end of the input (`samples` long at sampleRate), or when the
// frame the output holds lies at or after the end of the output's audio. Seconds are timecode
// seconds at `source`. The window shows kInvalidFfoaText for a refused one.
enum class FfoaFault { None, BeforeStart, AfterEnd, FrameAfterEnd, PastDay };
FfoaFault ffoa_fault(FrameRateCode source, FrameRateCode target, double ffoaSeconds, double startSeconds,
                     uint64_t samples, double sampleRate);
extern const char* const kInvalidFfoaText;
// The target frame the output starts on, so that the audio before the FFOA keeps its resampled
// length (pcmRatio: input over output length); negative when that would lie before timecode zero.
int64_t output_start_frame(FrameRateCode source, FrameRateCode target, const FfoaPlacement& ffoa, double pcmRatio);

}  // namespace Vantor
}  // namespace Orvane
