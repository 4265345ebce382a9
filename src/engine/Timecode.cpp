/*
 * Converts between sample positions, timecode labels, timecode seconds, text and frame counts, and
 * places an FFOA on the frame grid of another rate. A label count includes the labels that
 * drop-frame timecode skips; a frame count leaves them out, and frame_position and
 * frame_timecode_seconds translate between the two. Timecode checks its fields after each text or
 * count it takes in and wraps at 24 hours, while the label helpers used for snapping and display
 * count on past it. The FFOA functions build on frame positions: ffoa_frame picks a frame,
 * place_ffoa carries it to the target rate, and ffoa_fault tests the result against the day, the
 * start and the audio.
 */
#include "engine/Timecode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "engine/FpsRatioTables.h"

namespace Orvane {
namespace Vantor {

namespace {

const char kInvalidFormat[] = "Invalid timecode format";
const char kOutOfRange[] = "Timecode values out of range";
const char kDropFrame[] = "Timecode is a drop frame";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Frame labels counted from 00:00:00:00, dropped labels included, as a Timecode counts them; but
// where a Timecode wraps at 24:00:00:00 the count goes on, so that a position on or past the
// day's end (an end on the boundary, an FFOA rounded up onto it) keeps its frame and its label.
int64_t floorLabel(FrameRate rate, int64_t samples, double sampleRate)
{
    // Half a sample is added so that a frame start rounded down to a whole sample still counts as
    // its own frame, not the one before. At 24 labels a second and 48000 Hz that is 0.00025 of a
    // label; 1e-9 covers floating-point error.
    return saturatingInt64(rate.nominalRate() * (rate.samplesToSeconds(samples, sampleRate) + 0.5 / sampleRate) +
                           1e-9);
}

int64_t labelSamples(FrameRate rate, int64_t label, double sampleRate)
{
    // Label over nominal rate is timecode seconds, not real seconds; the rate's own conversion
    // accounts for the difference.
    return rate.toSamples(static_cast<double>(label) / rate.nominalRate(), sampleRate);
}

// The next label, past the dropped ones.
int64_t nextLabel(FrameRate rate, int64_t label)
{
    // The largest count stays as it is, since adding one would overflow.
    if (label == std::numeric_limits<int64_t>::max())
        return label;
    ++label;
    const int64_t perMinute = int64_t(rate.nominalRate()) * 60;
    // At 30 labels a second, 1799 steps to 1800, the first label of minute 1, and goes on to 1802,
    // which reads 00:01:00;02. Minutes divisible by ten keep both labels.
    if (rate.isDropFrame() && label % perMinute < 2 && (label / perMinute) % 10 != 0)
        label += 2 - label % perMinute;
    return label;
}

// HH:MM:SS:FF, the hours counted on past 23.
std::string labelText(FrameRate rate, int64_t label)
{
    const int64_t perHour = int64_t(rate.nominalRate()) * 3600;
    Timecode within;
    // Reducing the label to one day keeps it within 32 bits; the hours lost here are put back
    // below.
    within.setFromFrameCount(rate, static_cast<int32_t>(label % (24 * perHour)));
    std::string text = within.toString();
    const int64_t hours = label / perHour;
    // Only the two hour digits are replaced: a label 25 hours in formats as 01:00:00:00 and
    // becomes 25:00:00:00.
    if (hours >= 24)
        text = std::to_string(hours) + text.substr(2);
    return text;
}

// The label of the frame holding a position, with its hundredths where it lies inside the frame.
std::string positionText(FrameRate rate, double sampleRate, int64_t samples, bool hundredths)
{
    const int64_t label = floorLabel(rate, samples, sampleRate);
    std::string text = labelText(rate, label);
    const int64_t s0 = labelSamples(rate, label, sampleRate);
    if (!hundredths || samples <= s0)
        return text;
    const int64_t off = samples - s0;
    // The length runs to the next label that exists, so a frame before dropped labels is measured
    // like the others.
    const int64_t len = labelSamples(rate, nextLabel(rate, label), sampleRate) - s0;
    if (len <= 0 || off >= len)
        return text;
    // As subframeTimecodeFromSamples counts them.
    const int64_t bias = off <= len / 2 ? len - 1 : 0;
    const int64_t subframe = (bias + off * 100) / len;
    if (subframe == 0)
        return text;
    return text + '.' + static_cast<char>('0' + subframe / 10) + static_cast<char>('0' + subframe % 10);
}

}  // namespace

Timecode::Timecode(FrameRate rate, int hours, int minutes, int seconds, int frames)
    : rate_(rate), hours_(hours), minutes_(minutes), seconds_(seconds), frames_(frames)
{
    validate();
}

Timecode::Timecode(FrameRate rate, const std::string& text) : rate_(rate)
{
    // The rate must be set before this call, because parse takes the last separator from it.
    parse(text.c_str());
}

Timecode::Timecode(FrameRate rate, const char* text) : rate_(rate)
{
    // Null is replaced first, as parse builds a std::string from its argument.
    parse(text ? text : "");
}

Timecode::Timecode(FrameRate rate, double tcSeconds)
{
    // Written as a negation so that NaN is turned away too. The fields then keep their defaults
    // and nothing is thrown.
    if (!(tcSeconds >= 0.0) || !rate.isValid())
        return;
    // The small addition keeps a product that lands just under a whole label from falling to the
    // label before. The count may still hit a dropped label and throw: 60.0 seconds in drop frame
    // is label 1800. isValidTimecodeSeconds relies on that.
    setFromFrameCount(rate, saturatingInt32(rate.nominalRate() * tcSeconds + 1e-9));
}

void Timecode::parse(const char* text)
{
    if (std::string(text) == "--:--:--:--")
        return;
    // Each field is checked together with its separator before the next offset is read, so short
    // text throws before anything past its end is touched. The members change only once all four
    // fields have parsed, and the closing terminator check rejects trailing text.
    const int hours = parseTimecodeField(text, ':');
    const int minutes = parseTimecodeField(text + 3, ':');
    const int seconds = parseTimecodeField(text + 6, rate_.isDropFrame() ? ';' : ':');
    const int frames = parseTimecodeField(text + 9, '\0');
    hours_ = hours;
    minutes_ = minutes;
    seconds_ = seconds;
    frames_ = frames;
    validate();
}

// Here n counts labels, dropped ones included, and hours wrap at 24. With 30 labels a second,
// 109802 leaves 1802 after one hour, then 2 after one minute, giving 01:01:00 and frame 2. A rate
// without a nominal value sets all fields to -1.
void Timecode::setFromFrameCount(FrameRate rate, int32_t n)
{
    rate_ = rate;
    const int32_t nominal = rate.nominalRate();
    if (nominal < 1) {
        hours_ = minutes_ = seconds_ = frames_ = -1;
        return;
    }
    const int32_t perHour = nominal * 3600;
    hours_ = (n / perHour) % 24;
    const int32_t r = n % perHour;
    minutes_ = r / (nominal * 60);
    const int32_t r2 = r - minutes_ * nominal * 60;
    seconds_ = r2 / nominal;
    frames_ = r2 - seconds_ * nominal;
    validate();
}

void Timecode::validate() const
{
    // Only upper bounds are tested, so negative fields pass here.
    if (hours_ >= 24 || minutes_ >= 60 || seconds_ >= 60 || frames_ >= rate_.nominalRate())
        throw std::runtime_error(kOutOfRange);
    // Drop frame has no labels 00 and 01 at the start of a minute, except in minutes divisible by
    // ten.
    if (rate_.isDropFrame() && seconds_ == 0 && (frames_ == 0 || frames_ == 1) && minutes_ % 10 != 0)
        throw std::runtime_error(kDropFrame);
}

void Timecode::increment()
{
    const int32_t nominal = rate_.nominalRate();
    if (++frames_ >= nominal) {
        frames_ = 0;
        if (++seconds_ >= 60) {
            seconds_ = 0;
            if (++minutes_ >= 60) {
                minutes_ = 0;
                if (++hours_ >= 24)
                    hours_ = 0;
            }
        }
    }
    // Runs after the carries, since they are what lands on a dropped label: 00:00:59;29 carries to
    // 00:01:00;00 and ends at 00:01:00;02.
    if (rate_.isDropFrame() && frames_ < 2 && seconds_ == 0 && minutes_ % 10 != 0)
        frames_ = 2;
}

// Gives timecode seconds, in which an hour of labels is 3600 at each rate, even where it plays for
// longer. -1 stands for no timecode, and toSamples passes that on.
double Timecode::toSeconds() const
{
    const int32_t nominal = rate_.nominalRate();
    if (!isValid() || !rate_.isValid() || nominal < 1)
        return -1.0;
    const int32_t labels = ((hours_ * 60 + minutes_) * 60 + seconds_) * nominal + frames_;
    return static_cast<double>(labels) / nominal;
}

int64_t Timecode::toSamples(double sampleRate) const
{
    const double seconds = toSeconds();
    if (seconds < 0.0)
        return -1;
    return rate_.toSamples(seconds, sampleRate);
}

// Needs room for 11 characters and the terminator.
void Timecode::format(char out[12]) const
{
    if (!isValid()) {
        const std::string empty = emptyTimecodeText(rate_);
        empty.copy(out, 11);
        // std::string::copy writes no terminator, so it is added by hand.
        out[11] = '\0';
        return;
    }
    const int fields[] = {hours_, minutes_, seconds_, frames_};
    const char separators[] = {':', ':', rate_.isDropFrame() ? ';' : ':', '\0'};
    for (int i = 0; i < 4; ++i) {
        // Counters outside 0..99 cannot pass validate; keep the text two digits regardless.
        const int v = fields[i] < 0 ? 0 : fields[i] % 100;
        out[i * 3] = static_cast<char>('0' + v / 10);
        out[i * 3 + 1] = static_cast<char>('0' + v % 10);
        if (i < 3)
            out[i * 3 + 2] = separators[i];
    }
    out[11] = '\0';
}

std::string Timecode::toString() const
{
    char text[12];
    format(text);
    return text;
}

// The tests stop at the first mismatch, so a terminator met early ends the reading there. Values
// up to 99 pass; the range is left to validate.
int parseTimecodeField(const char* p, char next)
{
    if (!isDigit(p[0]) || !isDigit(p[1]) || p[2] != next)
        throw std::runtime_error(kInvalidFormat);
    return 10 * (p[0] - '0') + (p[1] - '0');
}

Timecode timecodeFloorFromSamples(FrameRate rate, int64_t samples, double sampleRate)
{
    return Timecode(rate, rate.samplesToSeconds(samples, sampleRate) + 0.5 / sampleRate);
}

Timecode timecodeCeilFromSamples(FrameRate rate, int64_t samples, double sampleRate)
{
    Timecode t = timecodeFloorFromSamples(rate, samples, sampleRate);
    // If the floored frame does not start exactly at the position, the position lies inside it and
    // the next frame is the ceiling.
    if (t.isValid() && t.toSamples(sampleRate) != samples)
        t.increment();
    return t;
}

int64_t snapSamplesDownToFrame(FrameRate rate, double sampleRate, int64_t samples)
{
    // Input that cannot be counted in labels takes the route through Timecode, which gives -1 for
    // an invalid rate.
    if (!rate.isValid() || !(sampleRate > 0.0) || samples < 0)
        return timecodeFloorFromSamples(rate, samples, sampleRate).toSamples(sampleRate);
    return labelSamples(rate, floorLabel(rate, samples, sampleRate), sampleRate);
}

int64_t snapSamplesUpToFrame(FrameRate rate, double sampleRate, int64_t samples)
{
    if (!rate.isValid() || !(sampleRate > 0.0) || samples < 0)
        return timecodeCeilFromSamples(rate, samples, sampleRate).toSamples(sampleRate);
    const int64_t label = floorLabel(rate, samples, sampleRate);
    const int64_t down = labelSamples(rate, label, sampleRate);
    // A position already on a frame start stays there instead of moving a whole frame up.
    return down == samples ? down : labelSamples(rate, nextLabel(rate, label), sampleRate);
}

int64_t snapSamplesToNearestFrame(FrameRate rate, double sampleRate, int64_t samples)
{
    const int64_t down = snapSamplesDownToFrame(rate, sampleRate, samples);
    const int64_t up = snapSamplesUpToFrame(rate, sampleRate, samples);
    // A tie goes down: with 2000-sample frames, 3000 is equally far from 2000 and 4000 and snaps
    // to 2000.
    return up - samples < samples - down ? up : down;
}

int64_t snapSamplesToFrameWithLimit(FrameRate rate, double sampleRate, int64_t samples, int64_t limit)
{
    // Negative positions and those already on a frame are returned before the limit is looked at.
    if (samples < 0 || isOnFrameBoundary(rate, sampleRate, samples))
        return samples;
    const int64_t nearest = snapSamplesToNearestFrame(rate, sampleRate, samples);
    if (nearest >= limit)
        return nearest;
    return nearest > samples ? snapSamplesDownToFrame(rate, sampleRate, samples)
                             : snapSamplesUpToFrame(rate, sampleRate, samples);
}

bool isOnFrameBoundary(FrameRate rate, double sampleRate, int64_t samples)
{
    return snapSamplesDownToFrame(rate, sampleRate, samples) == samples;
}

SubframeTimecode subframeTimecodeFromSamples(FrameRate rate, int64_t samples, double sampleRate, int divisions)
{
    SubframeTimecode result;
    result.timecode = timecodeFloorFromSamples(rate, samples, sampleRate);
    result.divisions = divisions;
    if (!result.timecode.isValid())
        return result;
    const int64_t s0 = result.timecode.toSamples(sampleRate);
    if (samples > s0) {
        Timecode next = result.timecode;
        next.increment();
        const int64_t off = samples - s0;
        const int64_t len = next.toSamples(sampleRate) - s0;
        // A frame that wraps past 24 hours has no next label to measure against.
        if (len > 0 && off < len) {
            // Rounds up in the first half of the frame and down in the second, so a position
            // inside the frame gets neither 0 nor the full division count. With 2000 samples and
            // 100 divisions, offset 1 gives (1999 + 100) / 2000 = 1, and offset 1999 gives 199900
            // / 2000 = 99.
            const int64_t bias = off <= len / 2 ? len - 1 : 0;
            result.subframe = static_cast<int32_t>((bias + off * divisions) / len);
        }
    }
    return result;
}

std::string formatSubframeTimecode(const SubframeTimecode& timecode, bool forceSubframe)
{
    std::string text = timecode.timecode.toString();
    if (timecode.divisions < 2 || (timecode.subframe == 0 && !forceSubframe))
        return text;
    // The width is that of the largest subframe: 100 divisions end at 99, so 5 is padded to 05.
    const int width = static_cast<int>(std::to_string(timecode.divisions - 1).size());
    std::string digits = std::to_string(timecode.subframe);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, width - digits.size(), '0');
    return text + '.' + digits;
}

std::string timecodeText(FrameRate rate, double sampleRate, int64_t samples)
{
    if (!rate.isValid() || sampleRate == 0.0)
        return std::string();
    // -1 is the mark for no position, which timecodeTextToSamples returns for the dashes written
    // here.
    if (samples == -1)
        return emptyTimecodeText(rate);
    if (samples < 0)
        return "INVALID";
    return positionText(rate, sampleRate, samples, true);
}

std::string frameTimecodeText(FrameRate rate, double sampleRate, int64_t samples)
{
    // The special cases are left to timecodeText so that both functions word them alike.
    if (!rate.isValid() || sampleRate == 0.0 || samples < 0)
        return timecodeText(rate, sampleRate, samples);
    return positionText(rate, sampleRate, samples, false);
}

std::string emptyTimecodeText(FrameRate rate)
{
    return rate.isDropFrame() ? "--:--:--;--" : "--:--:--:--";
}

int64_t timecodeTextToSamples(FrameRate rate, double sampleRate, const std::string& text)
{
    // Both dash forms are accepted whatever the rate. Other text that does not parse throws from
    // the constructor.
    if (text == "--:--:--:--" || text == "--:--:--;--")
        return -1;
    return Timecode(rate, text).toSamples(sampleRate);
}

bool isValidTimecodeSeconds(FrameRate rate, double tcSeconds)
{
    try {
        // Validity is whatever the constructor accepts without throwing, so negative seconds and
        // NaN, which it leaves empty, count as valid.
        Timecode(rate, tcSeconds);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

double nudgeToValidTimecodeSeconds(FrameRate rate, double tcSeconds)
{
    if (isValidTimecodeSeconds(rate, tcSeconds))
        return tcSeconds;
    const double halfFrame = 1.0 / (2.0 * rate.nominalRate());
    double value = tcSeconds;
    // Two labels are dropped in a row, so four half-frame steps are enough to leave them: in drop
    // frame, 60.0 seconds reaches label 1802. The result is then brought to the start of that
    // label.
    for (int i = 0; i < 4 && !isValidTimecodeSeconds(rate, value); ++i)
        value += halfFrame;
    if (!isValidTimecodeSeconds(rate, value))
        return value;
    return Timecode(rate, value).toSeconds();
}

double round_seconds_to_frame(FrameRateCode code, double tcSeconds, double sampleRate, int mode)
{
    const double fps = engine_frame_rate_to_fps(code);
    if (fps <= 0.0)
        return tcSeconds;
    double frameLength = sampleRate / fps;
    // 48000 / 23.976... is 2001.9999999999998: the frame is 2002 samples.
    if (code == FrameRateCode::Fps23_976)
        frameLength = std::ceil(frameLength);
    const FrameRate rate(engine_frame_rate_to_string(code));

    // Seconds on a dropped label name no frame, so they move to the next existing label before
    // samples are taken.
    if (!isValidTimecodeSeconds(rate, tcSeconds))
        tcSeconds = nudgeToValidTimecodeSeconds(rate, tcSeconds);
    const uint64_t s = tavrel_storage::timecode_seconds_to_samples(code, tcSeconds, sampleRate);
    // A position on a frame is returned untouched, so repeated rounding does not make it drift.
    if (isOnFrameBoundary(rate, sampleRate, static_cast<int64_t>(s)))
        return tcSeconds;

    const double q = static_cast<double>(s) / frameLength;
    const double f = std::floor(q);
    if (q == f)
        return tcSeconds;
    // Less than one sample past a frame start counts as that frame, or RoundUp would skip a whole
    // frame over sample rounding. With frames of 1601.6 samples, sample 1602 is only 0.4 past
    // frame 1 and stays on it.
    const double h = (q - f) * frameLength < 1.0 ? f : q;
    double k;
    switch (mode) {
    case RoundDown: k = std::floor(h); break;
    case RoundUp: k = std::ceil(h); break;
    default: k = std::round(h); break;
    }
    const uint64_t snapped = saturatingUint64(k * frameLength + 0.5);
    const double o = tavrel_storage::samples_to_timecode_seconds(code, snapped, sampleRate);
    return isValidTimecodeSeconds(rate, o) ? o : nudgeToValidTimecodeSeconds(rate, o);
}

double snap_ffoa_to_frame(FrameRateCode code, double tcSeconds, double minimumSeconds, double sampleRate)
{
    const double d = round_seconds_to_frame(code, tcSeconds, sampleRate, RoundNearest);
    // Rounds up from the original seconds rather than from d, giving the first frame at or after
    // the requested time.
    if (minimumSeconds > d)
        return round_seconds_to_frame(code, tcSeconds, sampleRate, RoundUp);
    return d;
}

namespace {

constexpr int64_t kLabelsPerMinuteDf = 1800;

// These rates play at 1000/1001 of their nominal rate, which frame_real_seconds applies.
bool isThousandOneRate(FrameRateCode code)
{
    return code == FrameRateCode::Fps23_976 || code == FrameRateCode::Fps29_97 ||
           code == FrameRateCode::Fps29_97DropFrame;
}

}  // namespace

// Returns a frame count with a fraction, dropped labels taken out. For rates other than drop
// frame, labels and frames are the same number.
double frame_position(FrameRateCode code, double tcSeconds)
{
    const double labels = tcSeconds * tavrel_storage::frame_rate_timecode_fps(code);
    // The negated test also catches NaN, and the upper bound keeps the cast to int64_t in range.
    if (code != FrameRateCode::Fps29_97DropFrame || !(labels >= 0.0) || labels > 1e15)
        return labels;
    // Two labels start every minute but each tenth; a position within them is on the next frame.
    auto label = static_cast<int64_t>(std::floor(labels + 1e-6));
    // The label may have been rounded up by the 1e-6 above, which would leave a tiny negative
    // fraction.
    double fraction = std::max(0.0, labels - static_cast<double>(label));
    int64_t minutes = label / kLabelsPerMinuteDf;
    if (label % kLabelsPerMinuteDf < 2 && minutes % 10 != 0) {
        label = minutes * kLabelsPerMinuteDf + 2;
        fraction = 0.0;
    }
    minutes = label / kLabelsPerMinuteDf;
    // Two labels go for each minute begun, less those for each tenth: label 1802 is frame 1800,
    // and label 18000, ten minutes in, is 18000 - 2 * 9 = 17982.
    return static_cast<double>(label - 2 * (minutes - minutes / 10)) + fraction;
}

double frame_real_seconds(FrameRateCode code, int64_t frame)
{
    const double nominal = tavrel_storage::frame_rate_timecode_fps(code);
    if (!(nominal > 0.0))
        return 0.0;
    if (isThousandOneRate(code))
        return static_cast<double>(frame * 1001) / (nominal * 1000.0);
    // The thousand-one rates multiply in integers first, so only the division rounds: 30 frames at
    // nominal 30 last 30030 / 30000 = 1.001 seconds.
    return static_cast<double>(frame) / nominal;
}

// The inverse of frame_position for whole frames.
double frame_timecode_seconds(FrameRateCode code, int64_t frame)
{
    const double nominal = tavrel_storage::frame_rate_timecode_fps(code);
    if (!(nominal > 0.0))
        return 0.0;
    int64_t labels = frame;
    if (code == FrameRateCode::Fps29_97DropFrame && frame >= 0) {
        // 17982 frames make ten minutes, 1798 each minute after the first of the ten.
        const int64_t tens = frame / 17982;
        const int64_t rest = frame % 17982;
        // Each ten minutes skip 18 labels. The first minute of the ten has 1800 frames, two more
        // than the rest, hence rest - 2: frame 1799 stays label 1799, while frame 1800 becomes
        // label 1802.
        labels = frame + 18 * tens + (rest < 2 ? 0 : 2 * ((rest - 2) / 1798));
    }
    return static_cast<double>(labels) / nominal;
}

double timecode_seconds_to_frame_real_seconds(FrameRateCode code, double tcSeconds)
{
    const double position = frame_position(code, tcSeconds);
    const double frame = std::round(position);
    // On a whole frame the time comes from the frame number itself, free of the rounding in
    // tcSeconds. The bound keeps the multiplication by 1001 within 64 bits.
    if (std::fabs(position - frame) < 1e-6 && frame <= 1e12)
        return frame_real_seconds(code, static_cast<int64_t>(frame));
    return tavrel_storage::timecode_seconds_to_real_seconds(code, tcSeconds);
}

// Returns the nearest frame, or -1 when there is none to give. The optional rounded flag tells
// whether the position was more than half a sample off that frame or had to move to a later one.
int64_t ffoa_frame(FrameRateCode code, double tcSeconds, double minimumSeconds, double sampleRate, bool* rounded)
{
    const double fps = engine_frame_rate_to_fps(code);
    const double position = frame_position(code, tcSeconds);
    const double minimum = frame_position(code, minimumSeconds);
    if (!(fps > 0.0) || !(position >= 0.0) || position > 1e12) {
        if (rounded)
            *rounded = false;
        return -1;
    }
    double frame = std::round(position);
    const double halfSample = 0.5 * fps / sampleRate;
    bool moved = std::fabs(position - frame) > halfSample;
    if (frame < minimum - 1e-9) {
        // The nearest frame lies before the minimum, so the next one up is taken. Subtracting half
        // a sample keeps a position barely past a frame on it: at 24 fps and 48000 Hz, 10.0001
        // stays 10 but 10.4 becomes 11.
        const double next = std::ceil(position - halfSample);
        moved = moved || next != frame;
        frame = next;
    }
    if (rounded)
        *rounded = moved;
    return static_cast<int64_t>(frame);
}

FfoaPlacement place_ffoa(FrameRateCode source, FrameRateCode target, double ffoaSeconds, double startSeconds,
                         double sampleRate)
{
    // Within half a sample of a frame the FFOA is on it, as when loading, so the same FFOA stored
    // or typed places the same. Then its timecode on the target grid.
    FfoaPlacement placement;
    bool offFrame = false;
    const int64_t marked = ffoa_frame(source, ffoaSeconds, startSeconds, sampleRate, &offFrame);
    if (marked < 0)
        return placement;
    // An FFOA on a frame uses the whole number, so rounding in the seconds does not reach the
    // distance from the start.
    const double at = offFrame ? frame_position(source, ffoaSeconds) : static_cast<double>(marked);
    placement.sourceFramesAfterStart = std::max(0.0, at - frame_position(source, startSeconds));
    // The timecode is carried over, not the frame number: frame 48 at 24 fps is 2 seconds, which
    // is frame 60 at 30 fps. The tolerance on the target grid is taken at 48000 Hz, whatever the
    // input's rate.
    placement.targetFrame = ffoa_frame(target, offFrame ? ffoaSeconds : frame_timecode_seconds(source, marked),
                                       startSeconds, 48000.0);
    return placement;
}

const char* const kInvalidFfoaText = "Invalid FFOA";

// The checks run in order and the first failure is returned, so later ones may rely on a placed
// frame inside the day and not before the start.
FfoaFault ffoa_fault(FrameRateCode source, FrameRateCode target, double ffoaSeconds, double startSeconds,
                     uint64_t samples, double sampleRate)
{
    const FfoaPlacement placement = place_ffoa(source, target, ffoaSeconds, startSeconds, sampleRate);
    // No frame for positive seconds means they were too large; otherwise they were negative or not
    // a number.
    if (placement.targetFrame < 0)
        return ffoaSeconds > 0.0 ? FfoaFault::PastDay : FfoaFault::BeforeStart;
    const double placed = frame_timecode_seconds(target, placement.targetFrame);
    // Its frame's label, not the seconds typed: 86399.99 at 24 fps is on 24:00:00:00.
    if (placed > 86400.0 - 0.5 / tavrel_storage::frame_rate_timecode_fps(target))
        return FfoaFault::PastDay;
    // Compared on frames: a start kept in real seconds lies a rounding off its frame at 23.976 and
    // 29.97, and an FFOA on that frame is on the start.
    const double targetFps = engine_frame_rate_to_fps(target);
    const double halfSample = 0.5 * targetFps / 48000.0;
    const double startFrame = frame_position(target, startSeconds);
    if (static_cast<double>(placement.targetFrame) < startFrame - halfSample)
        return FfoaFault::BeforeStart;
    const double marked = placement.sourceFramesAfterStart / engine_frame_rate_to_fps(source) * sampleRate;
    // The last usable position is samples - 1. With 48000 samples, a mark at 48000 exceeds 47999.5
    // and is refused, while 47999 passes.
    if (marked > static_cast<double>(samples) - 0.5)
        return FfoaFault::AfterEnd;
    // Where the output holds it: its frame from the output's start, within the audio written.
    const auto convertible = [](FrameRateCode code) {
        // Compares code values, so it depends on the rates between these two being numbered in
        // sequence. Other rates skip the output check, and the ratio tables are not asked about
        // them.
        return code.code() >= FrameRateCode::Fps23_976 && code.code() <= FrameRateCode::Fps30;
    };
    if (!convertible(source) || !convertible(target))
        return FfoaFault::None;
    // Built on the first call that gets here and shared by later ones; C++ makes that
    // initialization safe between threads.
    static const FpsRatioTables tables;
    const double ratio = tables.pcmAudioRatio(source, target);
    // At an unchanged rate the start keeps its fraction; a conversion moves it to a whole frame.
    const double outputStart = source == target
                                   ? startFrame
                                   : static_cast<double>(output_start_frame(source, target, placement, ratio));
    const double held = (static_cast<double>(placement.targetFrame) - outputStart) / targetFps * 48000.0;
    if (held > static_cast<double>(converted_sample_count(samples, sampleRate, ratio)) - 0.5)
        return FfoaFault::FrameAfterEnd;
    return FfoaFault::None;
}

int64_t output_start_frame(FrameRateCode source, FrameRateCode target, const FfoaPlacement& ffoa, double pcmRatio)
{
    // The audio is stretched by the speed ratio, not by the frame ratio (24 and 30 fps play at one
    // speed): the start goes to the target frame nearest to where the resampled audio puts it.
    const double before = ffoa.sourceFramesAfterStart / engine_frame_rate_to_fps(source) * pcmRatio *
                          engine_frame_rate_to_fps(target);
    // With a ratio of 1, 48 source frames at 24 fps are 2 seconds, or 60 frames at 30 fps, so an
    // FFOA on target frame 60 puts the start at 0. The result can be negative when the FFOA lies
    // closer to zero than that distance.
    return static_cast<int64_t>(std::round(static_cast<double>(ffoa.targetFrame) - before));
}

}  // namespace Vantor
}  // namespace Orvane
