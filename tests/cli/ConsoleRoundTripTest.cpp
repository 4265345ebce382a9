// Masters holding values on the edges of what they may hold, converted by the console program to
// every output format and back: every output reopens through the public interface, and its values
// come back as closely as its format keeps them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "ConsoleSupport.h"
#include "tavrel_storage/tavrel_storage.h"

namespace {

namespace fs = std::filesystem;
using consoletest::Outcome;

constexpr int64_t kSampleRate = 48000;

// A frame rate as the console names it, its public code, and its frames per second as a fraction.
struct Rate {
    const char* text;
    uint8_t code;
    int64_t num, den;
    int64_t nominal;  // frames in a timecode second
    bool dropFrame;
};

const Rate k23_976{"23.976", TAVREL_STORAGE_VIDEO_FRAME_RATE_23_976, 24000, 1001, 24, false};
const Rate k24{"24", TAVREL_STORAGE_VIDEO_FRAME_RATE_24, 24, 1, 24, false};
const Rate k25{"25", TAVREL_STORAGE_VIDEO_FRAME_RATE_25, 25, 1, 25, false};
const Rate k29_97{"29.97", TAVREL_STORAGE_VIDEO_FRAME_RATE_29_97, 30000, 1001, 30, false};
const Rate k29_97df{"29.97df", TAVREL_STORAGE_VIDEO_FRAME_RATE_29_97_DF, 30000, 1001, 30, true};
const Rate k30{"30", TAVREL_STORAGE_VIDEO_FRAME_RATE_30, 30, 1, 30, false};

// Frames from 00:00:00:00 to the timecode hours:00:00:00; drop-frame labels skip 108 an hour.
int64_t framesToHour(const Rate& rate, int64_t hours)
{
    return hours * (rate.nominal * 3600 - (rate.dropFrame ? 108 : 0));
}

double frameSeconds(const Rate& rate, int64_t frame)
{
    return double(frame) * double(rate.den) / double(rate.num);
}

// Whole samples in a run of frames, none past its end: at 29.97 fps a frame is 1601.6 samples.
uint64_t samplesIn(const Rate& rate, int64_t frames)
{
    return uint64_t(frames * kSampleRate * rate.den / rate.num);
}

// A frame's timecode as the console takes it: seconds of its label, 01:00:00:00 being 3600.
std::string timecodeSecondsText(const Rate& rate, int64_t frame)
{
    int64_t label = frame;
    if (rate.dropFrame) {
        // Labels ;00 and ;01 are skipped at each minute but every tenth.
        const int64_t tens = frame / 17982, rest = frame % 17982;
        label += 18 * tens + (rest < 2 ? 0 : 2 * ((rest - 2) / 1798));
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.9f", double(label) / double(rate.nominal));
    return text;
}

enum class Start { OneFrameAfterMidnight, OnTheHour, TwoSecondsBeforeMidnight, OnTheDaysLastFrame };
enum class Ffoa { None, AtTheStart, OnTheLastFrame, TypedAtTheStart, TypedOnTheLastFrame };
constexpr int64_t kToMidnight = -1;  // the audio runs to 24:00:00:00, the last whole sample before it

// One object's state: a position on the room's edges, a size, a linear gain, a ramp length and
// the flags.
struct State {
    float x, y, z, size, gain;
    uint32_t ramp;
    uint8_t snap, zoneCode, decorrelation;
};

constexpr uint32_t kLongestRamp = std::numeric_limits<uint32_t>::max();
const State kLow{0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0, 0, 0, 0};
const State kHigh{1.0f, 1.0f, 1.0f, 1.0f, 0.0f, kLongestRamp, 1, 5, 1};

enum Format : unsigned { Otmf = 0, Rpl = 1, Imf = 2 };

struct Case {
    const char* name;
    Rate rate;
    Start start;
    int64_t frames;  // of audio, or kToMidnight
    Ffoa ffoa;
    uint16_t objects;
    State first, then;  // the first object's states; the others take other edges
};

const Case kCases[] = {
    {"OnTheHour24", k24, Start::OnTheHour, 6, Ffoa::None, 1, kLow, kHigh},
    {"OnTheHour23_976FfoaAtTheStart", k23_976, Start::OnTheHour, 6, Ffoa::AtTheStart, 1, kHigh, kLow},
    {"OneFrameAfterMidnight23_976FfoaAtTheStart", k23_976, Start::OneFrameAfterMidnight, 4, Ffoa::AtTheStart, 1, kLow,
     kHigh},
    {"OneFrameAfterMidnight23_976TypedFfoaAtTheStart", k23_976, Start::OneFrameAfterMidnight, 4, Ffoa::TypedAtTheStart,
     1, kHigh, kLow},
    {"OnTheHour25FfoaOnTheLastFrame", k25, Start::OnTheHour, 5, Ffoa::OnTheLastFrame, 1, kHigh, kLow},
    {"OnTheHour29_97FfoaAtTheStart", k29_97, Start::OnTheHour, 6, Ffoa::AtTheStart, 1, kHigh, kLow},
    {"OnTheHour29_97dfFfoaOnTheLastFrame", k29_97df, Start::OnTheHour, 6, Ffoa::OnTheLastFrame, 1, kLow, kHigh},
    {"OnTheHour29_97dfTypedFfoaAtTheStart", k29_97df, Start::OnTheHour, 6, Ffoa::TypedAtTheStart, 1, kHigh, kLow},
    {"TwoSecondsBeforeMidnight25", k25, Start::TwoSecondsBeforeMidnight, kToMidnight, Ffoa::None, 1, kLow, kHigh},
    {"TwoSecondsBeforeMidnight23_976FfoaOnTheLastFrame", k23_976, Start::TwoSecondsBeforeMidnight, kToMidnight,
     Ffoa::OnTheLastFrame, 1, kHigh, kLow},
    {"TwoSecondsBeforeMidnight24TypedFfoaOnTheLastFrame", k24, Start::TwoSecondsBeforeMidnight, kToMidnight,
     Ffoa::TypedOnTheLastFrame, 1, kLow, kHigh},
    {"TwoSecondsBeforeMidnight30FfoaAtTheStart", k30, Start::TwoSecondsBeforeMidnight, kToMidnight, Ffoa::AtTheStart,
     1, kLow, kHigh},
    {"TwoSecondsBeforeMidnight29_97df", k29_97df, Start::TwoSecondsBeforeMidnight, kToMidnight, Ffoa::None, 1, kHigh,
     kLow},
    {"LastFrameOfTheDay24FfoaOnTheLastFrame", k24, Start::OnTheDaysLastFrame, kToMidnight, Ffoa::OnTheLastFrame, 1,
     kLow, kHigh},
    {"LastFrameOfTheDay30FfoaAtTheStart", k30, Start::OnTheDaysLastFrame, kToMidnight, Ffoa::AtTheStart, 1, kHigh,
     kLow},
    {"LastFrameOfTheDay25TypedFfoaAtTheStart", k25, Start::OnTheDaysLastFrame, kToMidnight, Ffoa::TypedAtTheStart, 1,
     kLow, kHigh},
    {"LastFrameOfTheDay29_97FfoaAtTheStart", k29_97, Start::OnTheDaysLastFrame, kToMidnight, Ffoa::AtTheStart, 1, kLow,
     kHigh},
    {"LastFrameOfTheDay29_97dfFfoaAtTheStart", k29_97df, Start::OnTheDaysLastFrame, kToMidnight, Ffoa::AtTheStart, 1,
     kHigh, kLow},
    {"Objects118OnTheHour24", k24, Start::OnTheHour, 3, Ffoa::None, 118, kLow, kHigh},
    {"Objects118LastFrameOfTheDay23_976FfoaAtTheStart", k23_976, Start::OnTheDaysLastFrame, kToMidnight,
     Ffoa::AtTheStart, 118, kHigh, kLow},
};

struct Param {
    const Case* c;
    Format format;
};

const char* const kFormatNames[] = {"Otmf", "Rpl", "Imf"};

const char* const kFormatOptions[] = {"otmf", "rpl", "mxf"};
const char* const kOutputNames[] = {"out.tavrel", "out.rpl", "out.mxf"};

void PrintTo(const Param& p, std::ostream* os)
{
    *os << p.c->name << " to " << kFormatNames[p.format];
}

// What a format keeps of a value: how far a value read back may lie from the one written.
struct Precision {
    float position;  // x and y
    float height;    // z
    float size;
    double gainRatio;          // a gain read back over the one written, less one
    bool gain;                 // false: every gain reads as unity
    bool ramp;                 // false: every ramp length reads as 0
    bool silenceHasNoPlace;    // a silent object reads as one without a position
    bool decorrelationOfSize;  // decorrelation follows the size: on from 0.04, off from 0.02 down
};

Precision precisionOf(Format format)
{
    switch (format) {
    case Otmf:
        // The event file writes seven significant digits; positions as 2x - 1.
        return {1e-6f, 1e-6f, 1e-6f, 1e-6, true, true, false, false};
    case Rpl:
        // Six decimals for positions and sizes; no gain and no ramp length in an event line.
        return {1e-6f, 1e-6f, 1e-6f, 0.0, false, false, false, false};
    case Imf:
        // IAB positions: x and y in steps of 1/32768, z of 1/65535; a 12-bit spread; gains as
        // 2^(-code/64) and silence as a code of its own; no ramp length; decorrelation is set
        // from the size as the track is written.
        return {0.5f / 32768 + 1e-7f, 0.5f / 65535 + 1e-7f, 0.5f / 4095 + 1e-7f, std::exp2(1.0 / 128) - 1, true,
                false, true, true};
    }
    return {};
}

bool holdsRate(Format format, const Rate& rate)
{
    switch (format) {
    case Otmf: return true;
    case Rpl:
        return rate.code == TAVREL_STORAGE_VIDEO_FRAME_RATE_24 || rate.code == TAVREL_STORAGE_VIDEO_FRAME_RATE_25 ||
               rate.code == TAVREL_STORAGE_VIDEO_FRAME_RATE_30;
    case Imf:
        return rate.code != TAVREL_STORAGE_VIDEO_FRAME_RATE_29_97 &&
               rate.code != TAVREL_STORAGE_VIDEO_FRAME_RATE_29_97_DF;
    }
    return false;
}

// The 7.1.2 bed.
const uint8_t kBedTypes[] = {TAVREL_STORAGE_CHAN_TYPE_L,   TAVREL_STORAGE_CHAN_TYPE_R,   TAVREL_STORAGE_CHAN_TYPE_C,
                             TAVREL_STORAGE_CHAN_TYPE_LFE, TAVREL_STORAGE_CHAN_TYPE_LSS, TAVREL_STORAGE_CHAN_TYPE_RSS,
                             TAVREL_STORAGE_CHAN_TYPE_LRS, TAVREL_STORAGE_CHAN_TYPE_RRS, TAVREL_STORAGE_CHAN_TYPE_LTS,
                             TAVREL_STORAGE_CHAN_TYPE_RTS};
constexpr uint16_t kBeds = sizeof kBedTypes;

// Object o's state: each object past the first turns other edges and flags of the first's.
State stateOf(const State& first, uint16_t o)
{
    auto edge = [&](float v, int b) { return (o >> b) & 1 ? 1.0f - v : v; };
    State s = first;
    s.x = edge(s.x, 0);
    s.y = edge(s.y, 1);
    s.z = edge(s.z, 2);
    s.size = edge(s.size, 3);
    s.gain = edge(s.gain, 4);
    if ((o >> 5) & 1)
        s.ramp = s.ramp ? 0 : kLongestRamp;
    s.snap = uint8_t(s.snap ^ ((o >> 6) & 1));
    s.zoneCode = uint8_t((s.zoneCode + o) % 6);
    s.decorrelation = uint8_t(s.decorrelation ^ (o % 3 == 1));
    return s;
}

// A 24-bit sample of a channel, full scale both ways at its first two samples.
int32_t sampleOf(uint16_t channel, uint64_t i)
{
    if (i < 2)
        return (i + channel) % 2 ? -8388608 : 8388607;
    const uint64_t h = (i * 2654435761u + channel * 40503u + 12345u) % 16777216u;
    return int32_t(h) - 8388608;
}

// The master a case converts, and what any output of it holds where its format keeps it all.
struct Source {
    fs::path path;
    int64_t startFrame = 0;
    double start = 0.0;  // real seconds from timecode zero
    double ffoa = -1.0;
    int64_t ffoaFrame = -1;
    uint64_t samples = 0;
    uint64_t change = 0;    // where the objects take their second state
    std::string typedFfoa;  // the FFOA given to the first conversion, when the source holds none
};

class ConsoleRoundTrip : public consoletest::StorageTest, public ::testing::WithParamInterface<Param> {
protected:
    ConsoleRoundTrip() : StorageTest("vantor_roundtrip_") {}

    void TearDown() override
    {
        StorageTest::TearDown();
        // A parameterised test's name holds a '/': its folder lies in one of its own, removed once
        // empty.
        std::error_code ignored;
        fs::remove(dir_.parent_path(), ignored);
    }

    Source writeSource(const Case& c);
    void expectHeld(const fs::path& path, const Case& c, const Source& source, Format through, bool back);
};

Source ConsoleRoundTrip::writeSource(const Case& c)
{
    Source s;
    const int64_t day = framesToHour(c.rate, 24);
    switch (c.start) {
    case Start::OneFrameAfterMidnight: s.startFrame = 1; break;
    case Start::OnTheHour: s.startFrame = framesToHour(c.rate, 1); break;
    case Start::TwoSecondsBeforeMidnight: s.startFrame = day - 2 * c.rate.nominal; break;
    case Start::OnTheDaysLastFrame: s.startFrame = day - 1; break;
    }
    const int64_t endFrame = c.frames == kToMidnight ? day : s.startFrame + c.frames;
    const int64_t frames = endFrame - s.startFrame;
    s.start = frameSeconds(c.rate, s.startFrame);
    s.samples = samplesIn(c.rate, frames);
    switch (c.ffoa) {
    case Ffoa::None: break;
    case Ffoa::AtTheStart:
    case Ffoa::TypedAtTheStart: s.ffoaFrame = s.startFrame; break;
    case Ffoa::OnTheLastFrame:
    case Ffoa::TypedOnTheLastFrame: s.ffoaFrame = endFrame - 1; break;
    }
    if (s.ffoaFrame >= 0)
        s.ffoa = frameSeconds(c.rate, s.ffoaFrame);
    const bool typed = c.ffoa == Ffoa::TypedAtTheStart || c.ffoa == Ffoa::TypedOnTheLastFrame;
    if (typed)
        s.typedFfoa = timecodeSecondsText(c.rate, s.ffoaFrame);
    // The second state starts on a frame, or halfway through the only one: a sub-block start of
    // an IAB frame at every rate an IMF output takes.
    s.change = frames >= 2 ? samplesIn(c.rate, frames / 2) : samplesIn(c.rate, 1) / 2;

    std::vector<tavrel_storage_channel_desc> channels;
    for (uint16_t b = 0; b < kBeds; ++b)
        channels.push_back({b, kBedTypes[b], 0});
    for (uint16_t o = 0; o < c.objects; ++o)
        channels.push_back({uint16_t(kBeds + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT, o});
    tavrel_storage_master_desc desc{};
    desc.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
    desc.audio_sample_rate_hz = kSampleRate;
    desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    desc.channel_count = uint16_t(channels.size());
    desc.channels = channels.data();
    fs::create_directories(dir_ / "source");
    s.path = dir_ / "source" / "source.tavrel";
    tavrel_storage_master_i* m = nullptr;
    EXPECT_EQ(tavrel_storage_master_create(sys_, s.path.c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE, &desc, &m), 0);
    if (!m)
        return s;
    tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
    info.video_frame_rate = c.rate.code;
    info.start_time_seconds = s.start;
    info.ffoa_seconds = s.typedFfoa.empty() ? s.ffoa : -1.0;
    tavrel_storage_set_content_info(m, &info);

    constexpr uint64_t kBlock = 4000;
    std::vector<std::vector<int32_t>> audio(desc.channel_count, std::vector<int32_t>(kBlock));
    std::vector<int32_t*> planes;
    for (auto& p : audio)
        planes.push_back(p.data());
    for (uint64_t at = 0; at < s.samples; at += kBlock) {
        const uint64_t n = std::min<uint64_t>(kBlock, s.samples - at);
        for (uint16_t ch = 0; ch < desc.channel_count; ++ch)
            for (uint64_t i = 0; i < n; ++i)
                audio[ch][i] = sampleOf(ch, at + i) * 256;
        std::vector<tavrel_storage_metadata> records;
        for (const uint64_t position : {uint64_t(0), s.change}) {
            if (position < at || position >= at + n)
                continue;
            for (uint16_t o = 0; o < c.objects; ++o) {
                const State st = stateOf(position == 0 ? c.first : c.then, o);
                tavrel_storage_metadata r;
                tavrel_storage_set_metadata_defaults(&r, 1);
                r.elementIndex = uint16_t(kBeds + o);
                r.samplePosition = position;
                r.updateFlag = 1;
                r.x = st.x;
                r.y = st.y;
                r.z = st.z;
                r.size = r.size2 = r.size3 = st.size;
                r.gain = st.gain;
                r.carriedValue = st.ramp;
                r.snap = st.snap;
                r.zoneCode = st.zoneCode;
                r.decorrelation = st.decorrelation ? 1.0f : 0.0f;
                records.push_back(r);
            }
        }
        EXPECT_EQ(tavrel_storage_write_int(m, planes.data(), 0, n, records.data(), records.size()), 0);
    }
    EXPECT_EQ(tavrel_storage_master_close(m), 0);
    return s;
}

// The state an object's records put in force at a sample: the last one at or before it.
const tavrel_storage_metadata* stateAt(const std::vector<tavrel_storage_metadata>& records, uint64_t position)
{
    const tavrel_storage_metadata* found = nullptr;
    for (const auto& r : records)
        if (r.samplePosition <= position && (!found || r.samplePosition >= found->samplePosition))
            found = &r;
    return found;
}

// A master written by the console program opens, and holds the source's layout, audio, times and
// object states as its format keeps them. `through` is the format the values went through;
// `back` says the master was converted back from it.
void ConsoleRoundTrip::expectHeld(const fs::path& path, const Case& c, const Source& source, Format through, bool back)
{
    SCOPED_TRACE(path.string());
    tavrel_storage_master_i* m = nullptr;
    const tavrel_storage_master_desc* d = nullptr;
    const uint8_t opened = tavrel_storage_master_open(sys_, path.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_ONLY, nullptr,
                                                      nullptr, &m, &d);
    ASSERT_EQ(opened, 0) << tavrel_storage_res_get_name(opened);
    struct Closer {
        tavrel_storage_master_i* m;
        ~Closer() { tavrel_storage_master_close(m); }
    } closer{m};

    EXPECT_EQ(d->audio_sample_rate_hz, uint32_t(kSampleRate));
    ASSERT_EQ(d->channel_count, kBeds + c.objects);
    std::vector<uint16_t> objects;
    for (uint16_t ch = 0; ch < d->channel_count; ++ch) {
        if (ch < kBeds)
            EXPECT_EQ(d->channels[ch].channel_type, kBedTypes[ch]) << "channel " << ch;
        else if (d->channels[ch].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
            objects.push_back(ch);
    }
    ASSERT_EQ(objects.size(), c.objects);

    // Times: an IMF track starts at zero and keeps an FFOA only at its start; an RPL keeps no FFOA
    // and no rate, its start as timecode seconds of six decimals.
    const tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
    const uint64_t samples = tavrel_storage_get_sample_count(m);
    if (through == Imf) {
        EXPECT_EQ(info.start_time_seconds, 0.0);
        EXPECT_EQ(info.ffoa_seconds, source.ffoa >= 0.0 ? 0.0 : -1.0);
        EXPECT_EQ(info.video_frame_rate, c.rate.code);
        const uint64_t frame = samplesIn(c.rate, 1);
        EXPECT_EQ(samples, (source.samples + frame - 1) / frame * frame);
    } else {
        EXPECT_EQ(samples, source.samples);
        if (through == Rpl) {
            EXPECT_NEAR(info.start_time_seconds, source.start, 1e-6);
            EXPECT_EQ(info.ffoa_seconds, -1.0);
            if (back) {
                EXPECT_EQ(info.video_frame_rate, c.rate.code);
            }
        } else {
            EXPECT_EQ(info.start_time_seconds, source.start);
            EXPECT_EQ(info.video_frame_rate, c.rate.code);
            if (source.ffoa < 0.0) {
                EXPECT_EQ(info.ffoa_seconds, -1.0);
            } else {
                EXPECT_NEAR(info.ffoa_seconds, source.ffoa, 1e-9);
                EXPECT_EQ(std::llround(info.ffoa_seconds * double(c.rate.num) / double(c.rate.den)), source.ffoaFrame);
            }
        }
    }

    // Every sample as written; an IMF track's last frame is filled with silence.
    std::vector<std::vector<int32_t>> audio(d->channel_count, std::vector<int32_t>(samples));
    std::vector<int32_t*> planes;
    for (auto& p : audio)
        planes.push_back(p.data());
    uint64_t count = 0, got = 0;
    ASSERT_EQ(tavrel_storage_get_event_count(m, samples, &count), 0);
    std::vector<tavrel_storage_metadata> records(count);
    ASSERT_EQ(tavrel_storage_read_int(m, planes.data(), records.data(), samples, 0, &got), 0);
    EXPECT_EQ(got, samples);
    for (uint16_t ch = 0; ch < d->channel_count; ++ch) {
        const uint16_t written = ch < kBeds ? ch : uint16_t(kBeds + (std::find(objects.begin(), objects.end(), ch) -
                                                                      objects.begin()));
        uint64_t wrong = 0, first = samples;
        for (uint64_t i = 0; i < samples; ++i) {
            const int32_t expected = i < source.samples ? sampleOf(written, i) : 0;
            if (audio[ch][i] / 256 != expected && wrong++ == 0)
                first = i;
        }
        EXPECT_EQ(wrong, 0u) << "channel " << ch << ", first at sample " << first;
    }

    // Each object's state at the start, before and at its change, and at the end.
    const Precision p = precisionOf(through);
    for (uint16_t o = 0; o < c.objects; ++o) {
        std::vector<tavrel_storage_metadata> own;
        for (const auto& r : records)
            if (r.elementIndex == objects[o])
                own.push_back(r);
        std::vector<uint64_t> checks{0, source.change - 1, source.change, source.samples - 1};
        for (const uint64_t at : checks) {
            const State want = stateOf(at < source.change ? c.first : c.then, o);
            const tavrel_storage_metadata* r = stateAt(own, at);
            SCOPED_TRACE("object " + std::to_string(o) + " at sample " + std::to_string(at));
            ASSERT_NE(r, nullptr);
            // An object silent in IAB has no position there: only its silence is kept.
            const bool silent = p.gain && want.gain == 0.0f;
            EXPECT_EQ(r->positionActive, p.silenceHasNoPlace && silent ? 0 : 1);
            if (!r->positionActive)
                continue;
            EXPECT_NEAR(r->x, want.x, p.position);
            EXPECT_NEAR(r->y, want.y, p.position);
            EXPECT_NEAR(r->z, want.z, p.height);
            EXPECT_NEAR(r->size, want.size, p.size);
            const double wantGain = p.gain ? want.gain : 1.0;
            EXPECT_NEAR(r->gain, wantGain, wantGain * p.gainRatio) << "gain";
            EXPECT_EQ(r->carriedValue, p.ramp ? want.ramp : 0u) << "ramp length";
            EXPECT_EQ(r->snap, want.snap) << "snap";
            EXPECT_EQ(r->zoneCode, want.zoneCode) << "zone";
            const bool decorrelated = p.decorrelationOfSize ? want.size >= 0.04f : want.decorrelation != 0;
            EXPECT_EQ(r->decorrelation, decorrelated ? 1.0f : 0.0f) << "decorrelation";
        }
    }
}

TEST_P(ConsoleRoundTrip, EveryOutputReopensWithItsValues)
{
    const Case& c = *GetParam().c;
    const Format format = GetParam().format;
    const Source source = writeSource(c);
    ASSERT_FALSE(HasFailure());

    const fs::path output = dir_ / "out" / kOutputNames[format];
    std::vector<std::string> args{"--pm_in", source.path.string(), "-o", output.string(), "-f", kFormatOptions[format]};
    if (!source.typedFfoa.empty()) {
        args.push_back("--ffoa");
        args.push_back(source.typedFfoa);
    }
    const Outcome there = run(args);

    if (!holdsRate(format, c.rate)) {
        // Refused before anything is written; a print master's refusal names the rate and its file.
        EXPECT_NE(there.status, 0) << there.out;
        EXPECT_FALSE(fs::exists(dir_ / "out")) << there.out << there.err;
        if (format == Rpl) {
            const std::string named = std::string(": ") + c.rate.text + ", the frame rate of \"" + source.path.string();
            EXPECT_NE(there.err.find(named + "\""), std::string::npos) << there.err;
        }
        return;
    }
    ASSERT_EQ(there.status, 0) << there.out << there.err;
    if (format == Rpl) {
        // Every case silences an object, and a print master keeps no gain: said once.
        EXPECT_EQ(consoletest::occurrences(there.out, "WARN: Object gains other than unity are dropped"), 1u);
    }
    // Every case holds ramp lengths, which neither a print master nor an IMF track keeps: said once.
    EXPECT_EQ(consoletest::occurrences(there.out, "WARN: Ramp lengths other than 0 are dropped"), format == Otmf ? 0u : 1u)
        << there.out;
    expectHeld(output, c, source, format, false);

    const fs::path back = dir_ / "back" / "back.tavrel";
    std::vector<std::string> backArgs{"--pm_in", output.string(), "-o", back.string(), "-f", "otmf"};
    if (format == Rpl) {
        // A print master keeps no rate.
        backArgs.push_back("--source_fps");
        backArgs.push_back(c.rate.text);
    }
    const Outcome again = run(backArgs);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    expectHeld(back, c, source, format, true);
}

std::vector<Param> everyCaseToEveryFormat()
{
    std::vector<Param> params;
    for (const Case& c : kCases)
        for (Format f : {Otmf, Rpl, Imf})
            params.push_back({&c, f});
    return params;
}

INSTANTIATE_TEST_SUITE_P(ExtremeValues, ConsoleRoundTrip, ::testing::ValuesIn(everyCaseToEveryFormat()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(info.param.c->name) + "To" + kFormatNames[info.param.format];
                         });

}  // namespace
