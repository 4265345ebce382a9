/*
 * Maps frame rates between numbers, texts, framework codes and the engine's FrameRate values, and
 * converts timecode seconds to real seconds or samples and back. The engine_ functions wrap
 * tavrel_storage and turn a code numbered above Fps30 into None, 0.0 or an empty string. FrameRate
 * holds an index into kRates, or Invalid. Its time conversions apply the drop-frame step first and
 * the 1001/1000 factor second, and undo them in reverse.
 */
#include "engine/FrameRate.h"

#include <cmath>
#include <cstring>

namespace Orvane {
namespace Vantor {

namespace {

constexpr uint32_t kLastEngineCode = FrameRateCode::Fps30;

// Only the upper end is tested, so this rests on the numeric order of the codes.
bool isEngineCode(FrameRateCode code)
{
    return code.code() <= kLastEngineCode;
}

struct RateInfo {
    const char* name;
    const char* displayName;
    int nominal;
};

// Rows follow the order of FrameRate::Value, because info() uses the value itself as the index.
const RateInfo kRates[] = {
    {"23.976", "23.976 fps", 24}, {"24", "24 fps", 24},   {"25", "25 fps", 25},       {"29.97", "29.97 fps", 30},
    {"29.97df", "29.97 fps DF", 30}, {"30", "30 fps", 30}, {"30df", "30 fps DF", 30},
};

const RateInfo* info(int32_t value)
{
    return value >= 0 && value <= FrameRate::Rate30DF ? &kRates[value] : nullptr;
}

// 17982 labels are dropped to 17982 frames per ten minutes of 29.97 drop frame; 1798 per minute.
constexpr int32_t kFramesPerTenMinutesDf = 17982;
// A minute has 1800 labels less the 2 it skips; ten minutes have 18000 less 18, because one minute
// in ten skips none.
constexpr int32_t kFramesPerMinuteDf = 1798;

}  // namespace

FrameRateCode engine_frame_rate_from_fps(double fps, bool dropFrame)
{
    // The window takes in both 29.97 and 30000/1001 (about 29.97003); a drop-frame 30 gives None.
    if (dropFrame)
        return fps > 29.96 && fps < 29.99 ? FrameRateCode::Fps29_97DropFrame : FrameRateCode::None;
    const FrameRateCode code = tavrel_storage::frame_rate_from_fps(fps, false);
    return isEngineCode(code) ? code : FrameRateCode(FrameRateCode::None);
}

FrameRateCode engine_frame_rate_from_text(const std::string& text)
{
    const FrameRateCode code = tavrel_storage::frame_rate_from_text(text);
    if (!isEngineCode(code))
        return FrameRateCode::None;
    // The framework accepts a suffix on any rate; here only 29.97 has a drop-frame code.
    if (tavrel_storage::find_drop_frame_suffix(text) != std::string::npos && code != FrameRateCode::Fps29_97DropFrame)
        return FrameRateCode::None;
    return code;
}

FrameRateCode engine_frame_rate_from_whole_text(const std::string& text)
{
    const FrameRateCode code = tavrel_storage::frame_rate_from_whole_text(text);
    return isEngineCode(code) ? code : FrameRateCode(FrameRateCode::None);
}

std::string imf_output_frame_rate_refusal(const std::string& target, const std::string& source)
{
    return "Invalid target FPS for IMF format: " + target + source +
           ". An IMF output is 23.976, 24, 25 or 30 fps: give one of them with --target_fps.";
}

bool imf_output_frame_rate_supported(FrameRateCode code)
{
    return code == FrameRateCode::Fps23_976 || code == FrameRateCode::Fps24 || code == FrameRateCode::Fps25 ||
           code == FrameRateCode::Fps30;
}

bool rpl_output_frame_rate_supported(FrameRateCode code)
{
    return code == FrameRateCode::Fps24 || code == FrameRateCode::Fps25 || code == FrameRateCode::Fps30;
}

double engine_frame_rate_to_fps(FrameRateCode code)
{
    return isEngineCode(code) ? tavrel_storage::frame_rate_exact_fps(code) : 0.0;
}

std::string engine_frame_rate_to_string(FrameRateCode code)
{
    return isEngineCode(code) ? tavrel_storage::frame_rate_to_string(code) : std::string();
}

tavrel_storage_video_frame_rate internal_to_public_frame_rate(FrameRateCode code)
{
    return static_cast<tavrel_storage_video_frame_rate>(tavrel_storage::video_frame_rate_from_frame_rate(code));
}

const std::vector<FrameRateCode>& supported_frame_rates()
{
    static const std::vector<FrameRateCode> rates = [] {
        std::vector<FrameRateCode> list;
        for (const char* text : {"23.976", "24", "25", "29.97", "29.97df", "30"})
            list.push_back(engine_frame_rate_from_text(text));
        return list;
    }();
    return rates;
}

// A stored value outside the table (an old or damaged setting) is no rate: callers that divide by
// nominalRate() check isValid() first.
FrameRate::FrameRate(int value) : value_(value >= Rate23_976 && value <= Rate30DF ? value : Invalid) {}

FrameRate::FrameRate(const std::string& text) : value_(parse(text.c_str())) {}

// Compares the whole text with the listed spellings, without trimming: "29.97DF" is found, while
// "29.97Df", "24 " and null give Invalid.
FrameRate::Value FrameRate::parse(const char* text)
{
    struct Entry {
        const char* text;
        Value value;
    };
    static const Entry entries[] = {
        {"23.976", Rate23_976}, {"24", Rate24},           {"25", Rate25},           {"29.97", Rate29_97},
        {"29.97df", Rate29_97DF}, {"29.97DF", Rate29_97DF}, {"29.97 df", Rate29_97DF}, {"29.97 DF", Rate29_97DF},
        {"30", Rate30},         {"30df", Rate30DF},       {"30DF", Rate30DF},       {"30 df", Rate30DF},
        {"30 DF", Rate30DF},
    };
    if (!text)
        return Invalid;
    for (const Entry& e : entries) {
        if (std::strcmp(text, e.text) == 0)
            return e.value;
    }
    return Invalid;
}

FrameRate FrameRate::fromStorage(uint8_t publicCode)
{
    switch (publicCode) {
    case TAVREL_STORAGE_VIDEO_FRAME_RATE_23_976: return Rate23_976;
    case TAVREL_STORAGE_VIDEO_FRAME_RATE_24: return Rate24;
    case TAVREL_STORAGE_VIDEO_FRAME_RATE_25: return Rate25;
    case TAVREL_STORAGE_VIDEO_FRAME_RATE_29_97_DF: return Rate29_97DF;
    case TAVREL_STORAGE_VIDEO_FRAME_RATE_29_97: return Rate29_97;
    case TAVREL_STORAGE_VIDEO_FRAME_RATE_30: return Rate30;
    default: return Invalid;
    }
}

const std::vector<FrameRate>& FrameRate::all()
{
    static const std::vector<FrameRate> rates = {Rate23_976, Rate24, Rate25, Rate29_97, Rate29_97DF, Rate30, Rate30DF};
    return rates;
}

const char* FrameRate::name() const
{
    const RateInfo* i = info(value_);
    return i ? i->name : "";
}

const char* FrameRate::displayName() const
{
    const RateInfo* i = info(value_);
    return i ? i->displayName : "";
}

int FrameRate::nominalRate() const
{
    const RateInfo* i = info(value_);
    return i ? i->nominal : 0;
}

// In drop frame, 2 labels are skipped in each whole minute except every tenth, and their time is
// taken off before the NTSC stretch. At 600 s, m is 10 and 18 labels (0.6 s) go, leaving 599.4; a
// rate that is also NTSC then gives 599.9994.
double FrameRate::toRealSeconds(double t) const
{
    if (isDropFrame()) {
        const int32_t m = saturatingInt32(std::trunc(t)) / 60;
        t = t - 2 * (m - m / 10) / 30.0;
    }
    if (isNtsc())
        t = t * 1001.0 / 1000.0;
    return t;
}

// The 1e-7 s lets a time a hair below a minute, such as 59.99999999, count as that minute in the
// drop-frame step. At 48 kHz it is about 0.005 sample, far too little to shift the rounding
// otherwise.
int64_t FrameRate::toSamples(double tcSeconds, double sampleRate) const
{
    return saturatingInt64(toRealSeconds(tcSeconds + 1e-7) * sampleRate + 0.5);
}

double FrameRate::samplesToSeconds(int64_t samples, double sampleRate) const
{
    double r = static_cast<double>(samples) / sampleRate;
    if (isNtsc())
        r = r * 1000.0 / 1001.0;
    if (!isDropFrame())
        return r;
    // Half a sample is added so that a position rounded to just before a frame still counts as
    // that frame.
    const int32_t n = saturatingInt32(((0.5 / sampleRate) + r) * 30);
    const int32_t d = n / kFramesPerTenMinutesDf;
    const int32_t k = n % kFramesPerTenMinutesDf;
    // Puts back 18 labels per ten minutes and 2 for each later minute begun in the rest. The first
    // minute keeps all 1800 frames, hence k - 2: k = 1799 adds 0, k = 1800 adds 2, and the last,
    // 17981, adds 18.
    const int32_t added = 18 * d + 2 * ((k - 2) / kFramesPerMinuteDf);
    return r + added / 30.0;
}

// Takes real seconds, so unlike toSamples() it applies no drop-frame or NTSC correction.
int64_t secondsToSampleCount(double realSeconds, double sampleRate)
{
    return saturatingInt64(std::round((realSeconds + 1e-7) * sampleRate));
}

}  // namespace Vantor
}  // namespace Orvane
