/*
 * Tests the ovmd payload encoder and decoder by round trip, by fixed byte offsets and by malformed
 * input. One group of helpers works on records: randomRecords fills them, payloadOf encodes them
 * and expectSame compares them with what was decoded. A second group, payloadWith and supBody,
 * assembles payload bytes by hand, so the decoder is also tested on input the encoder did not
 * produce. The malformed cases go through decode_ovmd_segments, which reports a code and a mask of
 * segments met, and through decode_ovmd_payload, which resets the records and reports a message
 * when it refuses.
 */
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "adm/OvmdChunk.h"

using namespace tavrel_storage_adm;

namespace {

// Sizes the buffer exactly from ovmd_payload_size, then expects the encoder to return that same
// count. The two functions must therefore agree for any record passed in, including its object
// count.
std::vector<std::uint8_t> payloadOf(const OvmdMetadata& m)
{
    std::vector<std::uint8_t> bytes(std::size_t(ovmd_payload_size(m)));
    EXPECT_EQ(encode_ovmd_payload(bytes.data(), m), std::int64_t(bytes.size()));
    return bytes;
}

// Every field of the three records, as far as the payload carries it.
void expectSame(const OvmdMetadata& a, const OvmdMetadata& b)
{
    const ovp_metadata &x = a.ovp_metadata, &y = b.ovp_metadata;
    // Both lists must name the fields in the same order, since only positions are compared. A
    // failure prints the position: "ovp field 3" is acmod. The casts on langcod are needed because
    // braces reject an implicit signed to unsigned narrowing.
    const std::uint32_t ovpA[] = {x.program_id, x.lfeon, x.bsmod, x.acmod, x.cmixlev, x.surmixlev, x.dsurmod,
                                  x.langcod_exists, x.copyrightb, x.origbs, x.dialnorm, std::uint32_t(x.langcod),
                                  x.audprodie, x.mixlevel, x.roomtyp, x.lorocmixlev, x.lorosurmixlev, x.dmixmod,
                                  x.ltrtcmixlev, x.ltrtsurmixlev, x.dsurexmod, x.dheadphonmod, x.adconvtyp, x.compr1,
                                  x.dynrng1, x.stream_type, x.datarate};
    const std::uint32_t ovpB[] = {y.program_id, y.lfeon, y.bsmod, y.acmod, y.cmixlev, y.surmixlev, y.dsurmod,
                                  y.langcod_exists, y.copyrightb, y.origbs, y.dialnorm, std::uint32_t(y.langcod),
                                  y.audprodie, y.mixlevel, y.roomtyp, y.lorocmixlev, y.lorosurmixlev, y.dmixmod,
                                  y.ltrtcmixlev, y.ltrtsurmixlev, y.dsurexmod, y.dheadphonmod, y.adconvtyp, y.compr1,
                                  y.dynrng1, y.stream_type, y.datarate};
    for (std::size_t i = 0; i < std::size(ovpA); ++i)
        EXPECT_EQ(ovpA[i], ovpB[i]) << "ovp field " << i;

    // Flattens the record into 64-bit values, wide enough for its signed and unsigned 32-bit
    // members without narrowing. The direct fields take positions 0 to 33, then each sp config
    // adds four: 34 to 37 for int_mezz, 38 to 41 for emission, 42 to 45 for ldr.
    auto program = [](const tavrel_ovmd& p) {
        std::vector<std::int64_t> v = {p.is_tavrel, p.content_creation_tool_version.major,
                                       p.content_creation_tool_version.minor, p.content_creation_tool_version.micro,
                                       p.monitor_renderer, p.monitor_renderer_version.major,
                                       p.monitor_renderer_version.minor, p.monitor_renderer_version.micro,
                                       p.source_master_file_type, p.source_master_file_version.major,
                                       p.source_master_file_version.minor, p.source_master_file_version.micro,
                                       p.content_type, p.frames_per_second, p.is_spatially_processed,
                                       p.first_action_frame_hours, p.first_action_frame_minutes,
                                       p.first_action_frame_seconds_fract, p.is_position_smoothed,
                                       p.dialog_normalization, p.room_width.m, p.room_width.cm, p.room_length.m,
                                       p.room_length.cm, p.room_height.m, p.room_height.cm,
                                       p.monitored_sp_mode_applied, p.monitored_sp_bed_configuration,
                                       p.monitored_sp_elements, p.downmix_type_5to2, p.phaseshift_90deg_5to2,
                                       p.downmix_type_7to5, p.bed_distribution, p.warp_mode};
        for (const tavrel_ovmd_sp_config* c : {&p.int_mezz_sp_config, &p.emission_sp_config, &p.ldr_sp_config}) {
            v.insert(v.end(), {c->sp_mode, c->sp_content_bucketing_mode, c->sp_elements, c->sp_output_bed_config});
        }
        return v;
    };
    const auto pa = program(a.tavrel_ovmd), pb = program(b.tavrel_ovmd);
    for (std::size_t i = 0; i < pa.size(); ++i)
        EXPECT_EQ(pa[i], pb[i]) << "program field " << i;
    EXPECT_STREQ(a.tavrel_ovmd.content_creation_tool, b.tavrel_ovmd.content_creation_tool);

    const tavrel_sup_ovmd &s = a.tavrel_sup_ovmd, &t = b.tavrel_sup_ovmd;
    // Must come before the per-object loop, which indexes both records by one count. A failed
    // ASSERT returns only from this helper, so the calling test carries on.
    ASSERT_EQ(s.object_count, t.object_count);
    for (std::size_t i = 0; i < TAVREL_OVMD_TRIM_CONFIG_COUNT; ++i) {
        SCOPED_TRACE(i);
        const auto &e = s.trim_config_data[i], &f = t.trim_config_data[i];
        EXPECT_EQ(e.trim_mode, f.trim_mode);
        // Compares the bytes of the floats, so the round trip has to be bit exact: 0.0 and -0.0
        // would count as different, and no tolerance hides a rounding step.
        EXPECT_EQ(std::memcmp(&e.center_trim, &f.center_trim, 4), 0);
        EXPECT_EQ(std::memcmp(&e.surround_trim, &f.surround_trim, 4), 0);
        EXPECT_EQ(std::memcmp(&e.height_trim, &f.height_trim, 4), 0);
        EXPECT_EQ(e.fbb_overhead_floor_sign, f.fbb_overhead_floor_sign);
        EXPECT_EQ(e.fbb_overhead_floor_level, f.fbb_overhead_floor_level);
        EXPECT_EQ(e.fbb_listener_sign, f.fbb_listener_sign);
        EXPECT_EQ(e.fbb_listener_level, f.fbb_listener_level);
    }
    for (std::int32_t i = 0; i < s.object_count; ++i) {
        EXPECT_EQ(s.trim_bypass[i], t.trim_bypass[i]);
        EXPECT_EQ(s.headphone_metadata[i].head_track_mode, t.headphone_metadata[i].head_track_mode);
        EXPECT_EQ(s.headphone_metadata[i].binaural_render_mode, t.headphone_metadata[i].binaural_render_mode);
    }
}

// Records with every field set to a random value its payload bits can carry.
OvmdMetadata randomRecords(std::mt19937& rng, std::int32_t objects)
{
    // Keeps the low bitsWide bits, for example r(3) gives 0 to 7. The width must stay below 32,
    // because shifting a 32-bit value by 32 is undefined.
    auto r = [&rng](std::uint32_t bitsWide) { return std::uint32_t(rng()) & ((1u << bitsWide) - 1); };
    OvmdMetadata m;
    ovp_metadata& o = m.ovp_metadata;
    // Positional initialisation: the widths follow the declared member order, so moving a member
    // in ovp_metadata would pair it with the wrong width. Braces also fix left to right
    // evaluation, which keeps the records reproducible for a given seed.
    o = {r(8), r(1), r(3), r(3), r(2), r(2), r(2), {r(1)}, r(1), r(1), r(5), std::int32_t(r(8)), r(1), r(5), r(2),
         r(3), r(3), r(2), r(3), r(3), r(2), r(2), r(1), r(8), r(8), r(2), r(16)};
    tavrel_ovmd& p = m.tavrel_ovmd;
    p.is_tavrel = r(1);
    const std::string tool = "Tool " + std::to_string(rng() % 100000);
    std::snprintf(p.content_creation_tool, sizeof p.content_creation_tool, "%s", tool.c_str());
    p.content_creation_tool_version = {std::int32_t(r(8)), std::int32_t(r(8)), std::int32_t(r(8))};
    p.monitor_renderer = r(8);
    p.monitor_renderer_version = {std::int32_t(r(8)), std::int32_t(r(8)), std::int32_t(r(8))};
    p.source_master_file_type = r(8);
    p.source_master_file_version = {std::int32_t(r(8)), std::int32_t(r(8)), std::int32_t(r(8))};
    p.content_type = r(4);
    p.frames_per_second = r(4);
    // The hours travel as a signed byte, so the random byte is sign extended: 0xFF becomes -1. The
    // minutes below stay in 0 to 255.
    p.first_action_frame_hours = std::int32_t(std::int8_t(r(8)));
    p.first_action_frame_minutes = std::int32_t(r(8));
    p.first_action_frame_seconds_fract = std::int32_t(r(31));
    p.is_spatially_processed = r(1);
    p.is_position_smoothed = r(2);
    p.dialog_normalization = r(6);
    p.room_width = {std::int32_t(r(8)), std::int32_t(r(8))};
    p.room_length = {std::int32_t(r(8)), std::int32_t(r(8))};
    p.room_height = {std::int32_t(r(8)), std::int32_t(r(8))};
    p.monitored_sp_mode_applied = r(4);
    p.monitored_sp_bed_configuration = r(24);
    p.monitored_sp_elements = r(8);
    p.downmix_type_5to2 = r(3);
    p.phaseshift_90deg_5to2 = r(2);
    p.downmix_type_7to5 = r(3);
    p.bed_distribution = r(2);
    p.warp_mode = r(3);
    for (tavrel_ovmd_sp_config* c : {&p.int_mezz_sp_config, &p.emission_sp_config, &p.ldr_sp_config})
        *c = {r(4), r(4), r(8), r(24)};
    tavrel_sup_ovmd& s = m.tavrel_sup_ovmd;
    s.object_count = objects;
    for (auto& t : s.trim_config_data) {
        t.trim_mode = r(1);
        // Values set here would be lost in encoding and expectSame would then fail, so the trims
        // keep their defaults.
        if (t.trim_mode != 0)
            continue;  // the payload carries no values then
        // Spans roughly -2000 to 2295 with fractional parts, which exercises the bitwise float
        // comparison on values of both signs.
        t.center_trim = float(rng()) / 1e6f - 2000.0f;
        t.surround_trim = -0.25f;
        t.height_trim = float(r(10));
        t.fbb_overhead_floor_sign = r(1) ? 1 : -1;
        t.fbb_overhead_floor_level = std::int32_t(r(7));
        t.fbb_listener_sign = r(1) ? 1 : -1;
        t.fbb_listener_level = std::int32_t(r(7));
    }
    for (std::int32_t i = 0; i < objects; ++i) {
        s.trim_bypass[i] = r(2);
        s.headphone_metadata[i] = {r(2), r(3)};
    }
    return m;
}

// One segment to be written by payloadWith. A nonzero checksumDelta shifts the stored checksum
// away from the right value; leaving it out gives a valid segment.
struct Segment {
    std::uint8_t id;
    std::vector<std::uint8_t> body;
    int checksumDelta = 0;
};

// Writes the four leading bytes, then for each segment its id, a 16-bit little-endian length, the
// body and a checksum byte. No padding follows the end marker, unlike in the encoder's output.
std::vector<std::uint8_t> payloadWith(const std::vector<Segment>& segments, bool endMarker = true)
{
    std::vector<std::uint8_t> p = {6, 0, 0, 1};
    for (const Segment& s : segments) {
        const auto length = std::uint16_t(s.body.size());
        p.insert(p.end(), {s.id, std::uint8_t(length), std::uint8_t(length >> 8)});
        p.insert(p.end(), s.body.begin(), s.body.end());
        // Only the low byte of the length enters the sum. For the body {1, 2, 3} the sum is 3 + 6
        // = 9 and the checksum 0xF7; a delta of 5 makes it 0xFC. A sum of 0 gives 0x100, which the
        // cast cuts to 0.
        std::uint32_t sum = length & 0xFF;
        for (std::uint8_t b : s.body)
            sum += b;
        p.push_back(std::uint8_t(0x100 - (sum & 0xFF) + s.checksumDelta));
    }
    if (endMarker)
        p.push_back(0);
    return p;
}

// Builds a segment 10 body whose length matches its object count: 4 tag bytes, 2 count bytes, 1
// more byte, nine blocks of 15 bytes, then 2 bytes per object. Without objects that is 7 + 135 =
// 142.
std::vector<std::uint8_t> supBody(std::uint16_t objects)
{
    std::vector<std::uint8_t> body(142 + 2 * objects, 0);
    body[0] = 0xBD, body[1] = 0x6F, body[2] = 0x72, body[3] = 0xF8;
    body[4] = std::uint8_t(objects), body[5] = std::uint8_t(objects >> 8);
    // Sets the first byte of each 15-byte block, at offsets 7, 22 and so on up to 127.
    for (int i = 0; i < 9; ++i)
        body[7 + 15 * i] = 1;
    return body;
}

}  // namespace

// Pins absolute offsets, so a change in any segment's size shows up here even if encoder and
// decoder still agree with each other.
TEST(OvmdChunk, DefaultRecordsGiveTheDocumentedLayout)
{
    const OvmdMetadata defaults;
    const std::vector<std::uint8_t> p = payloadOf(defaults);
    // The total is 4 leading bytes, segments of 100, 252 and 146 bytes, an end marker and one
    // padding byte. Each segment is its body plus 4 bytes, which puts the ids at 4, 104 and 356.
    // The check has to be an ASSERT because fixed indexes are read below.
    ASSERT_EQ(p.size(), 504u);
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.begin() + 4), (std::vector<std::uint8_t>{6, 0, 0, 1}));
    EXPECT_EQ(p[4], 7);
    EXPECT_EQ(p[5], 0x60);
    EXPECT_EQ(p[6], 0x00);
    EXPECT_EQ(p[104], 9);
    EXPECT_EQ(p[105], 0xF8);
    EXPECT_EQ(p[356], 10);
    EXPECT_EQ(p[357] | p[358] << 8, 142);
    EXPECT_EQ(p[502], 0);  // end marker
    EXPECT_EQ(p[503], 0);  // padding
    // Every segment sums, with the low byte of its length, to 0 modulo 256.
    for (std::size_t at : {std::size_t(4), std::size_t(104), std::size_t(356)}) {
        const std::size_t length = p[at + 1] | p[at + 2] << 8;
        std::uint32_t sum = length & 0xFF;
        // The bound is inclusive so that the checksum byte just after the body is summed too; for
        // the first segment that is p[103].
        for (std::size_t i = 0; i <= length; ++i)
            sum += p[at + 3 + i];
        EXPECT_EQ(sum % 256, 0u) << "segment at " << at;
    }
    // Segment 9 starts with the creator text because is_tavrel is set.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[107]), 29), kOvmdCreatorText);

    OvmdMetadata withObject;
    withObject.tavrel_sup_ovmd.object_count = 1;
    // One object adds two bytes, so the end marker moves to 504 and the padding to 505.
    EXPECT_EQ(ovmd_payload_size(withObject), 506);
    const std::vector<std::uint8_t> chunk = encode_ovmd_chunk(defaults);
    // The chunk is an 8-byte header, the 504-byte payload and 4 zero bytes. The size field counts
    // the payload and those zeros but not the header, hence 508.
    ASSERT_EQ(chunk.size(), 516u);
    EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4), "ovmd");
    EXPECT_EQ(chunk[4] | chunk[5] << 8 | chunk[6] << 16 | chunk[7] << 24, 508);
    EXPECT_EQ(std::vector<std::uint8_t>(chunk.begin() + 8, chunk.end() - 4), p);
    EXPECT_EQ(std::vector<std::uint8_t>(chunk.end() - 4, chunk.end()), std::vector<std::uint8_t>(4, 0));

    EXPECT_EQ(encode_ovmd_payload(nullptr, defaults), 0);
    // With every record null no segment is written: 4 leading bytes, the end marker and a padding
    // byte make 6.
    EXPECT_EQ(encode_ovmd_segments(nullptr, nullptr, nullptr, nullptr), 6);
}

// Encodes and decodes random records at several object counts, up to the capacity of 2048. One
// generator runs through all the counts, so changing the list also changes the records of later
// entries.
TEST(OvmdChunk, RecordsRoundTrip)
{
    std::mt19937 rng(20241);
    for (std::int32_t objects : {0, 1, 7, 118, 2048}) {
        SCOPED_TRACE(objects);
        const OvmdMetadata original = randomRecords(rng, objects);
        const std::vector<std::uint8_t> p = payloadOf(original);
        EXPECT_EQ(std::int64_t(p.size()), 504 + 2 * objects);
        OvmdMetadata back;
        std::vector<std::string> messages;
        ASSERT_TRUE(decode_ovmd_payload(p.data(), std::int32_t(p.size()), back,
                                        [&](const std::string& m) { messages.push_back(m); }));
        EXPECT_TRUE(messages.empty());
        expectSame(original, back);
    }
    OvmdMetadata defaults, back;
    const std::vector<std::uint8_t> p = payloadOf(defaults);
    // A null message callback has to be accepted.
    ASSERT_TRUE(decode_ovmd_payload(p.data(), std::int32_t(p.size()), back, nullptr));
    expectSame(defaults, back);
}

TEST(OvmdChunk, FieldsAtTheirEdges)
{
    OvmdMetadata m;
    m.tavrel_ovmd.first_action_frame_hours = -1;
    m.tavrel_ovmd.is_tavrel = 0;
    const std::string tool(70, 'x');
    // Copies 64 of the 70 characters without a terminator, so the next line adds it. This is the
    // longest text the test expects to survive the round trip whole.
    std::memcpy(m.tavrel_ovmd.content_creation_tool, tool.data(), 64);
    m.tavrel_ovmd.content_creation_tool[64] = '\0';
    const std::vector<std::uint8_t> p = payloadOf(m);
    // 104 is where segment 9 starts, 3 skips its id and length, and 112 is the offset of the hours
    // in its body. The value -1 is stored as 0xFF.
    EXPECT_EQ(p[104 + 3 + 112], 0xFF);
    EXPECT_EQ(p[104 + 3], 0);  // no creator text without is_tavrel

    OvmdMetadata back;
    ASSERT_TRUE(decode_ovmd_payload(p.data(), std::int32_t(p.size()), back, nullptr));
    EXPECT_EQ(back.tavrel_ovmd.first_action_frame_hours, -1);
    EXPECT_EQ(back.tavrel_ovmd.is_tavrel, 0u);
    EXPECT_EQ(std::string(back.tavrel_ovmd.content_creation_tool), std::string(64, 'x'));

    // Counts outside the records' capacity are written as their nearest bound.
    OvmdMetadata many;
    many.tavrel_sup_ovmd.object_count = 5000;
    EXPECT_EQ(ovmd_payload_size(many), 504 + 2 * 2048);
    many.tavrel_sup_ovmd.object_count = -3;
    EXPECT_EQ(ovmd_payload_size(many), 504);
}

// Checks the code and the mask of segments met, where 7, 9 and 10 give bits 1, 2 and 4. The bit is
// set even if the segment then fails on checksum, tag or count, but not for a segment 7 of the
// wrong length. Unknown ids are skipped without their checksum mattering, and a length reaching
// past the data ends the walk with success.
TEST(OvmdChunk, WalkCodesOfMalformedPayloads)
{
    const std::vector<std::uint8_t> ovp(96, 0), program(248, 0);
    std::vector<std::uint8_t> badTag = supBody(0);
    badTag[0] = 0xBE;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        std::int32_t code;
        std::uint32_t seen;
    };
    std::vector<std::uint8_t> noEnd = payloadWith({{7, ovp}}, false);
    std::vector<std::uint8_t> cutLength = {6, 0, 0, 1, 7, 0x60};
    // Declares 3 objects, which needs 148 bytes, but holds 147. payloadWith computes length and
    // checksum from the shortened body, so only the mismatch with the count is left to detect.
    std::vector<std::uint8_t> shortSup = supBody(3);
    shortSup.pop_back();
    const Case cases[] = {
        {"four bytes", {6, 0, 0, 1}, OVMD_BAD_SIZE, 0},
        {"duplicate size", {1, 0, 0, 0, 0}, OVMD_DUPLICATE_SIZE, 0},
        {"segment 7 of 95 bytes", payloadWith({{7, std::vector<std::uint8_t>(95, 0)}}), OVMD_BAD_SIZE, 0},
        {"segment 9 checksum", payloadWith({{7, ovp}, {9, program, 1}}), OVMD_BAD_CHECKSUM, 3},
        {"segment 10 tag", payloadWith({{10, badTag}}), OVMD_UNRECOGNIZED_SEGMENT, 4},
        {"segment 10 count", payloadWith({{10, supBody(2049)}}), OVMD_NOT_ENOUGH_STORAGE, 4},
        {"segment 10 short", payloadWith({{10, shortSup}}), OVMD_BAD_SIZE, 4},
        {"segment 10 tiny", payloadWith({{10, {0xBD, 0x6F}}}), OVMD_BAD_SIZE, 4},
        {"no end marker", noEnd, OVMD_BAD_SIZE, 1},
        {"length field cut", cutLength, OVMD_BAD_SIZE, 0},
        {"unknown segment with bad checksum", payloadWith({{3, {1, 2, 3}, 5}, {7, ovp}}), OVMD_SUCCESS, 1},
        {"segments in any order", payloadWith({{10, supBody(1)}, {9, program}, {1, {}}, {7, ovp}}), OVMD_SUCCESS, 7},
        {"length beyond the count", {6, 0, 0, 1, 7, 0xFF, 0xFF, 0, 0}, OVMD_SUCCESS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvmdMetadata m;
        // A start value no case expects, which shows that the decoder writes the mask even when it
        // fails at once.
        std::uint32_t seen = 99;
        EXPECT_EQ(decode_ovmd_segments(c.payload.data(), std::int64_t(c.payload.size()), m.ovp_metadata,
                                       m.tavrel_ovmd, m.tavrel_sup_ovmd, seen),
                  c.code);
        EXPECT_EQ(seen, c.seen);
    }
    EXPECT_STREQ(ovmd_error_name(5), "not enough storage to decode segment");
    EXPECT_STREQ(ovmd_error_name(6), "unknown");
    EXPECT_STREQ(ovmd_error_name(-1), "unknown");
}

// A walk that ends in success is not enough for acceptance: segment 10 alone is refused, and the
// message then carries the word "success". Payloads of four bytes or none are refused without a
// message.
TEST(OvmdChunk, RefusedPayloadsLeaveDefaultsAndSayWhy)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        const char* message;  // null: no message
    };
    const Case cases[] = {
        {"only segment 10", payloadWith({{10, supBody(2)}}),
         "Failed to decode ovmd binary data : success. Using default settings."},
        {"bad checksum", payloadWith({{7, std::vector<std::uint8_t>(96, 0), 1}}),
         "Failed to decode ovmd binary data : bad checksum. Using default settings."},
        {"four bytes", {6, 0, 0, 1}, nullptr},
        {"empty", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvmdMetadata m;
        // Set to values other than the defaults, so the checks below prove that a refusal resets
        // the records instead of leaving them untouched.
        m.ovp_metadata.acmod = 2;
        m.tavrel_sup_ovmd.object_count = 9;
        std::vector<std::string> messages;
        EXPECT_FALSE(decode_ovmd_payload(c.payload.empty() ? nullptr : c.payload.data(),
                                         std::int32_t(c.payload.size()), m,
                                         [&](const std::string& text) { messages.push_back(text); }));
        EXPECT_EQ(m.ovp_metadata.acmod, 7u);
        EXPECT_EQ(m.tavrel_sup_ovmd.object_count, 0);
        // Differs from a freshly constructed record, where is_tavrel is set: after a refusal it is
        // 0.
        EXPECT_EQ(m.tavrel_ovmd.is_tavrel, 0u);
        if (c.message) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], c.message);
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }
}
