/*
 * Drives the frame encoder through its exported functions: init from a track description, encode
 * one frame of sample planes with metadata records, then read the returned bytes back with
 * FrameUnpacker and compare samples, beds, objects and events. Init must succeed before encoding,
 * and the bytes are read while the encoder still lives. The encode call takes no frame number, so
 * the frame is found from the records' sample positions. A storage system with a log callback
 * collects messages, which lets refusals be checked by status and by text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FrameEncoderExports.h"
#include "iab/decoder/FrameUnpacker.h"
#include "print_master/MetadataRecordConversion.h"
#include "tavrel_storage/tavrel_storage.h"

using namespace tavrel_storage;
using namespace tavrel_storage::iab;

namespace {

constexpr uint8_t kObject = TAVREL_STORAGE_CHAN_TYPE_OBJECT;
const char* const kInvalidLine = "Invalid dynamic metadata in frame. Must have at least one event on frame start.";
const char* const kMismatchLine =
    "Decorrelation and size mismatch. Did you forget to call tavrel_storage_iab_dyn_metadata_preprocessor_process?";

// A storage system whose log lines the test reads.
class LogSystem {
public:
    LogSystem()
    {
        tavrel_storage_sys_init(&sys);
        // The callback keeps this object's address as its user pointer, so the object must stay
        // where it is for as long as the system can log.
        tavrel_storage_log_set_callback(sys, &LogSystem::collect, this);
        // Level 5 is needed for the "creating encoded frame" lines that the round-trip test
        // counts. Errors are read at level 2 and skipped records at level 3.
        tavrel_storage_log_set_level(sys, 5);
    }
    ~LogSystem() { tavrel_storage_sys_destroy(sys); }
    // A copy would destroy the same system twice, and the callback would still write into the
    // first object.
    LogSystem(const LogSystem&) = delete;
    LogSystem& operator=(const LogSystem&) = delete;

    std::string all() const
    {
        std::string out;
        for (const auto& [text, level] : lines)
            out += std::to_string(level) + ": " + text + "\n";
        return out;
    }

    std::vector<std::string> textsAt(int level) const
    {
        std::vector<std::string> out;
        for (const auto& [text, l] : lines)
            if (l == level)
                out.push_back(text);
        return out;
    }

    tavrel_storage_sys_s* sys = nullptr;
    std::vector<std::pair<std::string, int>> lines;

private:
    static void collect(const char*, const char* text, uint8_t level, void* user)
    {
        // The text is copied into a std::string, so the stored line does not depend on the
        // logger's buffer after the callback returns.
        static_cast<LogSystem*>(user)->lines.emplace_back(text, level);
    }
};

struct EncoderDeleter {
    void operator()(tavrel_storage_iab_frame_encoder_i* e) const { tavrel_storage_iab_frame_encoder_destroy(e); }
};
using EncoderPtr = std::unique_ptr<tavrel_storage_iab_frame_encoder_i, EncoderDeleter>;

// The result points into table and does not own it. The vector has to outlive the use of the
// returned struct, so pass a named one, not a temporary.
tavrel_storage_iab_frame_shared_info make_info(uint8_t type, uint32_t rate, double fps, uint32_t bits,
                                               const std::vector<tavrel_storage_channel_desc>& table)
{
    return {type, rate, fps, bits, 1, uint32_t(table.size()), table.data()};
}

// One record with the decorrelation flag the preprocessor would give its size.
tavrel_storage_metadata record(uint16_t element, uint64_t position, float x = 0.5f, float y = 0.5f, float z = 0.0f,
                               float size = 0.0f)
{
    tavrel_storage_metadata r;
    tavrel_storage_set_metadata_defaults(&r, 1);
    // The element is an index into the channel table, not a channel id: in the round-trip table,
    // element 2 is the object whose id is 20.
    r.elementIndex = element;
    r.samplePosition = position;
    r.updateFlag = 1;
    r.x = x;
    r.y = y;
    r.z = z;
    r.size = size;
    // Keeps size and decorrelation consistent so that the encoder does not refuse the record: size
    // 0.3 gives 1 and size 0.01 gives 0. Tests that want a mismatch set the flag themselves
    // afterwards.
    r.decorrelation = size >= 0.04f ? 1.0f : 0.0f;
    return r;
}

// Left-justified 24-bit noise, different per channel and frame.
std::vector<int32_t> noise(uint32_t n, uint32_t seed)
{
    // The standard fixes the output of mt19937, so a seed gives the same samples on each platform
    // and a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<int32_t> s(n);
    // The values run from -8388608 to 8388607 and are then moved up by 8 bits, leaving the low
    // byte zero; 1 becomes 256. The shift is done on an unsigned value because shifting a negative
    // int left is not defined before C++20.
    for (int32_t& v : s)
        v = int32_t(uint32_t(int32_t(rng() % 16777216u) - 8388608) << 8);
    return s;
}

// The starting status 255 matches no status the tests expect, so a result that was not filled in
// cannot pass. The tests do not free data; it points at bytes held on the encoder's side.
struct Encoded {
    uint8_t status = 255;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};

Encoded encode_int(tavrel_storage_iab_frame_encoder_i* e, const std::vector<std::vector<int32_t>>& planes,
                   const std::vector<tavrel_storage_metadata>& records)
{
    // The encoder takes an array of plane pointers. They point into the caller's vectors, which
    // stay alive during the call.
    std::vector<const int32_t*> p;
    for (const auto& plane : planes)
        p.push_back(plane.data());
    Encoded out;
    out.status = tavrel_storage_iab_frame_encode_int(e, p.data(), records.data(), records.size(), &out.data, &out.size);
    return out;
}

Encoded encode_float(tavrel_storage_iab_frame_encoder_i* e, const std::vector<std::vector<float>>& planes,
                     const std::vector<tavrel_storage_metadata>& records)
{
    std::vector<const float*> p;
    for (const auto& plane : planes)
        p.push_back(plane.data());
    Encoded out;
    out.status = tavrel_storage_iab_frame_encode_float(e, p.data(), records.data(), records.size(), &out.data, &out.size);
    return out;
}

// A failed init is still expected to hand over an encoder object, hence the non-null check for
// every expected status. Returning it in an EncoderPtr means it is destroyed in that case too.
EncoderPtr make_encoder(LogSystem& log, const tavrel_storage_iab_frame_shared_info& info, uint8_t expected = 0)
{
    tavrel_storage_iab_frame_encoder_i* raw = nullptr;
    EXPECT_EQ(tavrel_storage_iab_frame_encoder_init(log.sys, &info, &raw), expected);
    EXPECT_NE(raw, nullptr);
    return EncoderPtr(raw);
}

std::vector<std::vector<int32_t>> silent_planes(size_t channels, uint32_t spf)
{
    return std::vector<std::vector<int32_t>>(channels, std::vector<int32_t>(spf, 0));
}

void expect_event(const InputControlEvent& got, const tavrel_storage_metadata& sent)
{
    // The wanted event comes from the library's own record conversion, so this checks what
    // encoding and decoding do to an event and not whether the conversion itself is right.
    InputControlEvent want;
    metadata_record_to_event(sent, want);
    // The tolerances follow the step of the stored values: one step of 1/32768 for x and y, one of
    // 1/65535 for z, and half a step of 1/4095 for size, plus a little for float rounding.
    EXPECT_NEAR(got.x, want.x, 1.0f / 32768.0f);
    EXPECT_NEAR(got.y, want.y, 1.0f / 32768.0f);
    EXPECT_NEAR(got.z, want.z, 1.0f / 65535.0f);
    EXPECT_NEAR(got.size, want.size, 0.5f / 4095.0f + 1e-6f);
    EXPECT_EQ(got.zones, want.zones);
    // Flags are compared as zero or non-zero, since their exact non-zero value may differ between
    // the two sides.
    EXPECT_EQ(got.elevation != 0, want.elevation != 0);
    EXPECT_EQ(got.interpolate == 0, want.interpolate == 0);
    EXPECT_EQ(got.decorrelation != 0, want.decorrelation != 0);
    EXPECT_EQ(got.active != 0, want.active != 0);
}

}  // namespace

// ---- init ----

struct InitCase {
    uint8_t type;
    uint32_t rate;
    double fps;
    uint32_t bits;
    uint8_t status;
    const char* line;  // the one error line, or null for none
};

class FrameEncoderInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(FrameEncoderInit, ChecksTheTrackParameters)
{
    const InitCase& c = GetParam();
    LogSystem log;
    const std::vector<tavrel_storage_channel_desc> table = {{1, TAVREL_STORAGE_CHAN_TYPE_L, 0}};
    EncoderPtr encoder = make_encoder(log, make_info(c.type, c.rate, c.fps, c.bits, table), c.status);
    // make_encoder has already checked the status. The log is checked separately because a refusal
    // need not log: track type 2 gives status 7 and no error line.
    const auto errors = log.textsAt(2);
    if (c.line) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], c.line);
    } else {
        EXPECT_TRUE(errors.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameEncoderInit,
    ::testing::Values(InitCase{1, 48000, 24000.0 / 1001.0, 24, 0, nullptr}, InitCase{0, 48000, 24000.0 / 1001.0, 24, 0, nullptr},
                      InitCase{1, 96000, 25.0, 24, 0, nullptr}, InitCase{0, 48000, 120.0, 16, 0, nullptr},
                      InitCase{1, 48000, 24.0, 16, 9, "IMF IAB track files must have 24-bit audio."},
                      InitCase{1, 48000, 24.0, 20, 9, "Unsupported audio bit depth."},
                      InitCase{0, 44100, 24.0, 24, 10, "Unsupported sample rate."},
                      InitCase{1, 48000, 30000.0 / 1001.0, 24, 14, "Unsupported frame rate."},
                      InitCase{1, 48000, 29.97, 24, 14, "Unsupported frame rate."},
                      InitCase{1, 48000, 0.0, 24, 14, "Unsupported frame rate."},
                      InitCase{2, 48000, 24.0, 24, 7, nullptr}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

TEST(FrameEncoderLifecycle, MisuseGivesStatusesNotCrashes)
{
    LogSystem log;
    tavrel_storage_iab_frame_encoder_destroy(nullptr);
    const std::vector<tavrel_storage_channel_desc> table = {{1, kObject, 1}};
    auto info = make_info(1, 48000, 24.0, 24, table);
    EXPECT_EQ(tavrel_storage_iab_frame_encoder_init(log.sys, &info, nullptr), 16);
    {
        tavrel_storage_iab_frame_encoder_i* raw = nullptr;
        EXPECT_EQ(tavrel_storage_iab_frame_encoder_init(log.sys, nullptr, &raw), 16);
        // Whatever init left in raw is owned from here on; a unique_ptr does not call its deleter
        // for null. Encoding with it has to give status 16.
        EncoderPtr owned(raw);
        EXPECT_EQ(encode_int(raw, silent_planes(1, 2000), {record(0, 0)}).status, 16);
    }
    // A failed second init leaves nothing half-made to encode with.
    EncoderPtr encoder = make_encoder(log, info);
    EXPECT_EQ(encode_int(encoder.get(), silent_planes(1, 2000), {record(0, 0)}).status, 0);
    auto bad = make_info(1, 44100, 24.0, 24, table);
    // Calls init again on an encoder that has just worked. The failure must also drop the earlier
    // setup, so the next encode gives 16 until a good init follows.
    EXPECT_EQ(encoder->init(log.sys, &bad), 10);
    EXPECT_EQ(encode_int(encoder.get(), silent_planes(1, 2000), {record(0, 0)}).status, 16);
    EXPECT_EQ(encoder->init(log.sys, &info), 0);

    // Missing planes or out pointers.
    const tavrel_storage_metadata r = record(0, 0);
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    // Missing input, meaning no plane array, a null plane or null records with a count of 1, gives
    // 15. A missing out pointer gives 16, like an encoder that is not set up.
    EXPECT_EQ(tavrel_storage_iab_frame_encode_int(encoder.get(), nullptr, &r, 1, &data, &size), 15);
    const int32_t* nullPlane[] = {nullptr};
    EXPECT_EQ(tavrel_storage_iab_frame_encode_int(encoder.get(), nullPlane, &r, 1, &data, &size), 15);
    const std::vector<int32_t> plane(2000, 0);
    const int32_t* planes[] = {plane.data()};
    EXPECT_EQ(tavrel_storage_iab_frame_encode_int(encoder.get(), planes, nullptr, 1, &data, &size), 15);
    EXPECT_EQ(tavrel_storage_iab_frame_encode_int(encoder.get(), planes, &r, 1, nullptr, &size), 16);
    // data started as null, so this shows that none of the refused calls above wrote to it. The
    // good call that follows shows that they did not harm the encoder either.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(tavrel_storage_iab_frame_encode_int(encoder.get(), planes, &r, 1, &data, &size), 0);
    EXPECT_NE(data, nullptr);
}

// ---- round trip through the codec's unpacker ----

// (track type, float planes)
class FrameEncoderRoundTrip : public ::testing::TestWithParam<std::tuple<uint8_t, bool>> {};

TEST_P(FrameEncoderRoundTrip, SamplesExactAndEventsWithinOneStep)
{
    const auto [type, useFloat] = GetParam();
    LogSystem log;
    // L, R, object, C of bed 0 and a second object: one bed of three channels.
    const std::vector<tavrel_storage_channel_desc> table = {{10, TAVREL_STORAGE_CHAN_TYPE_L, 0},
                                                            {11, TAVREL_STORAGE_CHAN_TYPE_R, 0},
                                                            {20, kObject, 1},
                                                            {12, TAVREL_STORAGE_CHAN_TYPE_C, 0},
                                                            {21, kObject, 2}};
    // The lossless coder of DCP tracks has no 23.976 layout; IMF tracks run at 23.976.
    const double fps = type == 0 ? 24.0 : 24000.0 / 1001.0;
    // The codec's own frame rate code: 0 for 24 fps and 9 for 23.976, the same values that the
    // FrameRateCodes test pins. It has to match fps above, as the frame size used for the planes
    // is taken from it.
    const uint32_t iabRate = type == 0 ? 0 : 9;
    EncoderPtr encoder = make_encoder(log, make_info(type, 48000, fps, 24, table));
    const SharedInfo info(0, 1, iabRate);
    const uint32_t spf = info.samplesPerFrame();
    // Five samples past the start of sub-block 3. Events are stored per sub-block, so the decoded
    // event has to come back at the start of the sub-block: at 24 fps, 755 into the frame becomes
    // 750.
    const uint64_t mid = info.subBlockOffset(3) + 5;
    FrameUnpacker unpacker(log.sys);

    for (uint32_t f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        std::vector<std::vector<int32_t>> expected;
        for (uint32_t j = 0; j < table.size(); ++j)
            expected.push_back(noise(spf, f * 100 + j));
        const uint64_t start = uint64_t(f) * spf;
        // Both objects get a record exactly on the frame start, without which the frame would be
        // refused. The last record belongs to a bed channel and must be accepted without an error,
        // a warning or an extra object.
        std::vector<tavrel_storage_metadata> records = {
            record(2, start, 0.1f * float(f), 0.25f, 0.5f, 0.3f), record(4, start, 0.9f, 0.125f, 1.0f, 0.0f),
            record(2, start + mid, 0.75f, 0.5f - 0.1f * float(f), 0.2f, 0.01f), record(0, start)};
        records[0].zoneCode = 3;
        records[1].snap = 1;
        records[1].elevation = 0;
        records[2].positionActive = 0;

        Encoded out;
        if (useFloat) {
            std::vector<std::vector<float>> planes;
            for (const auto& plane : expected) {
                // A 24-bit integer fits a float exactly and dividing by a power of two loses
                // nothing, so the encoder can recover the same integer and the comparison can
                // demand equality.
                std::vector<float> p;
                for (int32_t s : plane)
                    p.push_back(float(s >> 8) / 8388608.0f);
                planes.push_back(p);
            }
            // Out-of-range and NaN samples clip and silence.
            planes[0][0] = std::numeric_limits<float>::quiet_NaN();
            planes[0][1] = 2.0f;
            planes[0][2] = -2.0f;
            // The expected samples change only after the float planes were built from them: NaN
            // becomes 0, 2.0 the largest 24-bit value 8388607 and -2.0 the smallest, -8388608, all
            // moved up by 8 bits.
            expected[0][0] = 0;
            expected[0][1] = int32_t(uint32_t(8388607) << 8);
            expected[0][2] = int32_t(uint32_t(-8388608) << 8);
            out = encode_float(encoder.get(), planes, records);
        } else {
            out = encode_int(encoder.get(), expected, records);
        }
        ASSERT_EQ(out.status, 0) << log.all();
        ASSERT_NE(out.data, nullptr);

        // The encoded frame does not carry its own place in the track, so the index passed here is
        // what gives decoded events their absolute sample positions, checked below as start plus
        // the sub-block offset.
        auto decoded = unpacker.unpackFrame(f, out.data, out.size);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->usesDlc, type == 0);
        EXPECT_EQ(decoded->sharedInfo.frameRate, iabRate);
        ASSERT_EQ(decoded->beds.size(), 1u);
        ASSERT_EQ(decoded->beds[0].size(), 3u);
        const uint32_t bedIds[] = {0, 4, 2};
        const uint32_t bedElements[] = {10, 11, 12};
        // Plane 2 belongs to an object, so bed channel C uses plane 3. The object between R and C
        // does not split the bed.
        const size_t bedPlanes[] = {0, 1, 3};
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(decoded->beds[0][c]->channelId, bedIds[c]);
            EXPECT_EQ(decoded->beds[0][c]->elementNumber, bedElements[c]);
            EXPECT_EQ(decoded->beds[0][c]->samples, expected[bedPlanes[c]]) << "bed channel " << c;
        }
        ASSERT_EQ(decoded->objects.size(), 2u);
        EXPECT_EQ(decoded->objects[0]->elementNumber, 20);
        EXPECT_EQ(decoded->objects[1]->elementNumber, 21);
        EXPECT_EQ(decoded->objects[0]->samples, expected[2]);
        EXPECT_EQ(decoded->objects[1]->samples, expected[4]);

        const auto& first = decoded->objects[0]->events;
        // Asserting the count first gives a clear failure; at() on a missing sub-block would throw
        // instead.
        ASSERT_EQ(first.count(0), 1u);
        ASSERT_EQ(first.count(3), 1u);
        expect_event(first.at(0), records[0]);
        expect_event(first.at(3), records[2]);
        EXPECT_EQ(first.at(3).samplePosition, start + info.subBlockOffset(3));
        const auto& second = decoded->objects[1]->events;
        ASSERT_EQ(second.count(0), 1u);
        expect_event(second.at(0), records[1]);
    }
    EXPECT_TRUE(log.textsAt(2).empty());
    // A skipped record would have logged at level 3, so this shows that all the records were taken
    // as part of their frame.
    EXPECT_TRUE(log.textsAt(3).empty());
    // The raw track numbers the frames it stores; every encoded frame carries index 0.
    size_t created = 0;
    for (const std::string& text : log.textsAt(5)) {
        // rfind with position 0 matches only at the start of the text, which makes it a prefix
        // test.
        if (text.rfind("creating encoded frame", 0) == 0) {
            EXPECT_EQ(text, "creating encoded frame 0");
            ++created;
        }
    }
    EXPECT_EQ(created, 3u);
}

INSTANTIATE_TEST_SUITE_P(ImfAndDcp, FrameEncoderRoundTrip,
                         ::testing::Combine(::testing::Values(uint8_t(1), uint8_t(0)), ::testing::Bool()),
                         [](const auto& p) {
                             // Gives names such as DcpFloat and ImfInt; googletest allows only
                             // letters, digits and underscores in them.
                             return std::string(std::get<0>(p.param) == 0 ? "Dcp" : "Imf") +
                                    (std::get<1>(p.param) ? "Float" : "Int");
                         });

// ---- events of one frame ----

class FrameEncoderEvents : public ::testing::Test {
protected:
    static constexpr uint32_t kSpf = 2000;  // 48 kHz at 24 fps, sub-blocks of 250
    // Member order matters: the encoder's initializer reads log and table, so both must be
    // declared before it.
    LogSystem log;
    std::vector<tavrel_storage_channel_desc> table = {{1, TAVREL_STORAGE_CHAN_TYPE_L, 0}, {2, kObject, 1}};
    EncoderPtr encoder = make_encoder(log, make_info(1, 48000, 24.0, 24, table));

    std::shared_ptr<SourceFrame> encodeAndDecode(const std::vector<tavrel_storage_metadata>& records)
    {
        const Encoded out = encode_int(encoder.get(), silent_planes(table.size(), kSpf), records);
        EXPECT_EQ(out.status, 0);
        if (out.status != 0)
            return nullptr;
        FrameUnpacker unpacker(log.sys);
        // Index 2 matches records placed at 4000, the start of the third frame of 2000 samples.
        return unpacker.unpackFrame(2, out.data, out.size);
    }
};

TEST_F(FrameEncoderEvents, RecordsOfAnotherFrameAreSkippedAndTheLastOfASubBlockWins)
{
    // Traced with 250-sample sub-blocks: 4000 falls in sub-block 0, while 4750 and 4760 both fall
    // in sub-block 3, where the later record replaces 0.3 with 0.6. 6000 is the first sample of
    // the next frame and is skipped without ending the pass over the records. The bed record adds
    // no event, so two remain.
    auto frame = encodeAndDecode({record(1, 4000, 0.1f), record(1, 4750, 0.3f), record(1, 6000, 0.7f),
                                  record(1, 4760, 0.6f), record(0, 4000)});
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->objects.size(), 1u);
    const auto& events = frame->objects[0]->events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NEAR(events.at(0).x, 0.1f, 1.0f / 32768.0f);
    EXPECT_NEAR(events.at(3).x, 0.6f, 1.0f / 32768.0f);
    EXPECT_EQ(log.textsAt(3), std::vector<std::string>{"Skipping event outside of current writing frame: 6000"});
    EXPECT_TRUE(log.textsAt(2).empty());
}

// The table has elements 0 and 1, so a record for element 7 has no channel to go to. It neither
// fails the frame nor changes the object's own event.
TEST_F(FrameEncoderEvents, RecordForAnElementOutsideTheTableIsLeftOut)
{
    auto frame = encodeAndDecode({record(1, 4000, 0.2f), record(7, 4000, 0.9f)});
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->objects.size(), 1u);
    EXPECT_NEAR(frame->objects[0]->events.at(0).x, 0.2f, 1.0f / 32768.0f);
}

struct FrameErrorCase {
    const char* name;
    std::vector<tavrel_storage_metadata> records;
    uint8_t status;
    std::vector<std::string> errors;
};

// Sets decorrelation on its own, past the rule in record(), so that a size can be paired with the
// wrong flag.
tavrel_storage_metadata with_size(float size, float decorrelation)
{
    tavrel_storage_metadata r = record(1, 4000);
    r.size = size;
    r.decorrelation = decorrelation;
    return r;
}

TEST_F(FrameEncoderEvents, InvalidMetadataIsRefusedWithItsStatus)
{
    // A size of 0.05 needs decorrelation on; 0.01 and the unset value -1000 need it off; 0.03 lies
    // between the thresholds and passes either way. A mismatched record logs its own line and also
    // leaves the object without a valid event on the frame start, so the second line follows it.
    const std::vector<FrameErrorCase> cases = {
        {"object's first record off the frame start", {record(1, 4010)}, 15, {kInvalidLine}},
        {"object without a record", {record(0, 4000)}, 15, {kInvalidLine}},
        {"no records at all", {}, 15, {kInvalidLine}},
        {"large size without decorrelation", {with_size(0.05f, 0.0f)}, 15, {kMismatchLine, kInvalidLine}},
        {"small size with decorrelation", {with_size(0.01f, 1.0f)}, 15, {kMismatchLine, kInvalidLine}},
        {"unset size with decorrelation", {with_size(-1000.0f, 1.0f)}, 15, {kMismatchLine, kInvalidLine}},
        {"size between the thresholds, off", {with_size(0.03f, 0.0f)}, 0, {}},
        {"size between the thresholds, on", {with_size(0.03f, 1.0f)}, 0, {}},
        {"unset size, off", {with_size(-1000.0f, 0.0f)}, 0, {}},
    };
    for (const FrameErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by the cases, so lines of an earlier case would be counted again
        // without this. The encoder is shared as well, and the last cases must succeed after the
        // failures before them.
        log.lines.clear();
        const Encoded out = encode_int(encoder.get(), silent_planes(table.size(), kSpf), c.records);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(log.textsAt(2), c.errors);
    }
}

TEST_F(FrameEncoderEvents, BytesOfTheLastSuccessOutliveAFailure)
{
    auto planes = silent_planes(table.size(), kSpf);
    planes[1] = noise(kSpf, 7);
    const Encoded first = encode_int(encoder.get(), planes, {record(1, 0, 0.2f)});
    ASSERT_EQ(first.status, 0);
    planes[1] = noise(kSpf, 8);
    Encoded second = encode_int(encoder.get(), planes, {record(1, 2000, 0.4f)});
    ASSERT_EQ(second.status, 0);
    // A copy is needed because second.data points at bytes on the encoder's side; without one, the
    // check after the failed call would compare the buffer with itself.
    const std::vector<uint8_t> kept(second.data, second.data + second.size);

    const tavrel_storage_metadata bad = record(1, 4010);
    const int32_t* p[] = {planes[0].data(), planes[1].data()};
    // The out pointers of the last success go in again. Whether the failed call leaves them alone
    // or sets them anew, they must still describe that frame's bytes.
    EXPECT_EQ(tavrel_storage_iab_frame_encode_int(encoder.get(), p, &bad, 1, &second.data, &second.size), 15);
    ASSERT_EQ(second.size, kept.size());
    EXPECT_EQ(std::vector<uint8_t>(second.data, second.data + second.size), kept);

    FrameUnpacker unpacker(log.sys);
    auto decoded = unpacker.unpackFrame(0, second.data, second.size);
    // planes[1] holds the noise of seed 8 by now, so a match means that the bytes are the second
    // frame's and not the first's.
    EXPECT_EQ(decoded->objects.at(0)->samples, planes[1]);
}

// ---- beds ----

TEST(FrameEncoderBeds, ConsecutiveChannelsOfOneBedNumberFormOneBed)
{
    struct Case {
        std::vector<uint16_t> numbers;  // of L, R, C (an object sits between R and C)
        std::vector<size_t> bedSizes;
    };
    // A bed is a run of equal numbers among the bed channels, in table order. 0, 1, 0 gives three
    // beds, as the two zeros are not neighbours, while the object between R and C does not end a
    // run: 0, 0, 0 gives one bed of three.
    const Case cases[] = {{{0, 0, 0}, {3}}, {{0, 1, 0}, {1, 1, 1}}, {{1, 1, 2}, {2, 1}}, {{0, 0, 5}, {2, 1}}};
    for (const Case& c : cases) {
        LogSystem log;
        const std::vector<tavrel_storage_channel_desc> table = {{1, TAVREL_STORAGE_CHAN_TYPE_L, c.numbers[0]},
                                                                {2, TAVREL_STORAGE_CHAN_TYPE_R, c.numbers[1]},
                                                                {3, kObject, 1},
                                                                {4, TAVREL_STORAGE_CHAN_TYPE_C, c.numbers[2]}};
        EncoderPtr encoder = make_encoder(log, make_info(1, 48000, 24.0, 24, table));
        // Element 2 is the object, which needs a record on the frame start for the frame to be
        // accepted.
        const Encoded out = encode_int(encoder.get(), silent_planes(4, 2000), {record(2, 0)});
        ASSERT_EQ(out.status, 0);
        FrameUnpacker unpacker(log.sys);
        auto decoded = unpacker.unpackFrame(0, out.data, out.size);
        std::vector<size_t> sizes;
        for (const auto& bed : decoded->beds)
            sizes.push_back(bed.size());
        EXPECT_EQ(sizes, c.bedSizes);
        EXPECT_EQ(decoded->objects.size(), 1u);
    }
}

TEST(FrameEncoderBeds, ChannelTypesMapToIabChannelIds)
{
    EXPECT_THROW(chan_type_to_iab_channel_id(19, 0), SingleTavrelFrameProvider::InvalidFrameException);
    EXPECT_THROW(chan_type_to_iab_channel_id(254, 0), SingleTavrelFrameProvider::InvalidFrameException);

    // Through the stream, as the decoder reads it back: each bed's ids depend on the whole bed, and
    // a bed carries up to the nineteen labels of a master.
    const struct {
        const char* name;
        std::vector<uint8_t> types;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"one channel", {14}, {0x15}},
        {"LFE2 alone", {0, 1, 18}, {0x00, 0x04, 0x0D}},
        {"9.1.6 + LFE2", {0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 16, 17, 10, 11, 14, 15, 18},
         {0x00, 0x04, 0x02, 0x0D, 0x05, 0x09, 0x07, 0x08, 0x0B, 0x0C, 0x88, 0x89, 0x0E, 0x0F, 0x15, 0x16, 0x87}},
        {"all nineteen", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
         {0x00, 0x04, 0x02, 0x0D, 0x06, 0x0A, 0x05, 0x09, 0x07, 0x08, 0x0E, 0x0F, 0x0B, 0x0C, 0x15, 0x16, 0x88, 0x89,
          0x87}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogSystem log;
        std::vector<tavrel_storage_channel_desc> table;
        for (std::size_t k = 0; k < c.types.size(); ++k)
            table.push_back({uint16_t(5 + k), c.types[k], 0});
        // The bed ids run from 5 to at most 23, so 100 cannot repeat one of them. As the last
        // entry, the object's element index equals the number of bed channels, which the record
        // below relies on.
        table.push_back({100, kObject, 1});
        EncoderPtr encoder = make_encoder(log, make_info(1, 48000, 24.0, 24, table));
        const Encoded out = encode_int(encoder.get(), silent_planes(table.size(), 2000), {record(uint16_t(c.types.size()), 0)});
        ASSERT_EQ(out.status, 0) << (log.textsAt(2).empty() ? "" : log.textsAt(2).front());
        FrameUnpacker unpacker(log.sys);
        auto decoded = unpacker.unpackFrame(0, out.data, out.size);
        ASSERT_EQ(decoded->beds.size(), 1u);
        std::vector<uint32_t> ids;
        for (const auto& channel : decoded->beds[0])
            ids.push_back(channel->channelId);
        EXPECT_EQ(ids, c.ids);
    }

    LogSystem log;
    const std::vector<tavrel_storage_channel_desc> table = {{1, 19, 0}, {2, kObject, 1}};
    // Init accepts the unknown type and only encoding refuses it. The log then carries the general
    // invalid-metadata line although the record itself is valid.
    EncoderPtr encoder = make_encoder(log, make_info(1, 48000, 24.0, 24, table));
    EXPECT_EQ(encode_int(encoder.get(), silent_planes(2, 2000), {record(1, 0)}).status, 15);
    EXPECT_EQ(log.textsAt(2), std::vector<std::string>{kInvalidLine});
}

TEST(FrameEncoderMaps, FrameRateCodes)
{
    // 255 means that the codec has no code for the rate. Codes 4 and 5 lie inside the range 1 to
    // 12 and still have none; 0 and 13 lie just outside it.
    const std::pair<uint32_t, uint8_t> map[] = {{1, 9}, {2, 0},  {3, 1},  {4, 255}, {5, 255}, {6, 2},  {7, 3},
                                                {8, 4}, {9, 5}, {10, 6}, {11, 7},  {12, 8},  {0, 255}, {13, 255}};
    for (const auto& [code, iab] : map)
        EXPECT_EQ(frame_rate_to_iab_code(FrameRateCode(code)), iab) << code;
}

TEST(FrameEncoderBeds, RepeatedChannelIdsAreRefusedAtInit)
{
    // A bed channel and an object, or two objects, with one id would give a frame that repeats an
    // element id, which a reader refuses.
    const std::vector<std::vector<tavrel_storage_channel_desc>> tables = {
        {{3, kObject, 1}, {3, kObject, 2}}, {{3, TAVREL_STORAGE_CHAN_TYPE_L, 0}, {3, kObject, 1}}};
    for (const auto& table : tables) {
        LogSystem log;
        EncoderPtr encoder = make_encoder(log, make_info(1, 48000, 24.0, 24, table), 13);
        EXPECT_EQ(log.textsAt(2), std::vector<std::string>{"Duplicate channel id 3 in the channel table."});
        // Both elements get a record on the frame start, so a missing record cannot be the cause
        // of the refusal: status 16 comes from the failed init, as in the lifecycle test.
        EXPECT_EQ(encode_int(encoder.get(), silent_planes(2, 2000), {record(0, 0), record(1, 0)}).status, 16);
    }
}
