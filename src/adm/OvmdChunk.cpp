/*
 * Converts metadata structs to and from a binary payload of tagged segments, and wraps that
 * payload in an "ovmd" chunk. A payload is a 4-byte header, then segments made of an id, a 16-bit
 * little-endian length, a body and a checksum byte, then a zero id. The write and read functions
 * for a body mirror each other byte for byte and must change together. Encoding runs the same code
 * twice, first with a null buffer to measure and then to write; decoding walks the segments and
 * falls back to defaults when the walk fails.
 */
#include "adm/OvmdChunk.h"

#include <algorithm>
#include <cstring>

#include "rules/TrimRules.h"

namespace tavrel_storage_adm {

const char kOvmdCreatorText[] = "Vantor immersive master tools";

namespace {

static_assert(sizeof(kOvmdCreatorText) - 1 == 29, "the creator text has 29 characters");

constexpr std::uint8_t kHeader[4] = {6, 0, 0, 1};
constexpr std::uint8_t kSupTag[4] = {0xBD, 0x6F, 0x72, 0xF8};
constexpr std::uint16_t kOvpLength = 96;
constexpr std::uint16_t kProgramLength = 248;
// Covers tag, count and one unused byte (7 bytes) plus the trim entries: 7 + 9 * 15 = 142. More
// than nine trim configurations would run into the per-object bytes that start here.
constexpr std::uint32_t kSupFixedLength = 142;
constexpr std::size_t kCreatorBytes = 32;
constexpr std::size_t kToolBytes = 64;
constexpr std::size_t kTrimEntryBytes = 15;
constexpr std::size_t kSpBlockBytes = 16;

// Assembled byte by byte, so the result depends neither on the host's byte order nor on alignment;
// fields such as the one at offset 25 are unaligned.
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t le24(const std::uint8_t* p) { return le16(p) | std::uint32_t(p[2]) << 16; }
std::uint32_t le32(const std::uint8_t* p) { return le24(p) | std::uint32_t(p[3]) << 24; }

void put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void put24(std::uint8_t* p, std::uint32_t v)
{
    put16(p, v);
    p[2] = std::uint8_t(v >> 16);
}
void put32(std::uint8_t* p, std::uint32_t v)
{
    put24(p, v);
    p[3] = std::uint8_t(v >> 24);
}

float getFloat(const std::uint8_t* p)
{
    const std::uint32_t bits = le32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void putFloat(std::uint8_t* p, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put32(p, bits);
}

// Bits hi..lo of a byte, and the field value placed there (cut to its width).
std::uint32_t bits(std::uint8_t byte, int hi, int lo) { return (byte >> lo) & ((1u << (hi - lo + 1)) - 1); }
// For example place(2, 5, 4) gives 0x20, while place(9, 2, 0) loses its top bit and gives 1. The
// cut keeps an oversized value from spilling into the neighbouring fields that are OR-ed into the
// same byte.
std::uint8_t place(std::uint32_t value, int hi, int lo)
{
    return std::uint8_t((value & ((1u << (hi - lo + 1)) - 1)) << lo);
}

// The checksum byte that makes low(L) + body + checksum a multiple of 256.
std::uint8_t checksumOf(std::uint16_t length, const std::uint8_t* body)
{
    // Only the low length byte counts, so a length of 262 adds 6.
    std::uint32_t sum = length & 0xFFu;
    for (std::uint16_t i = 0; i < length; ++i)
        sum += body[i];
    // With 96 zero bytes the sum is 0x60 and the checksum 0xA0. When the sum is already a multiple
    // of 256 the result is 0x100, which the cast turns into 0.
    return std::uint8_t(0x100u - (sum & 0xFFu));
}

std::int32_t checkChecksum(std::uint16_t length, const std::uint8_t* body)
{
    // Reads body[length], one byte past the body, so the caller must have made sure that byte
    // exists; decode_ovmd_segments does so before it touches a body.
    return checksumOf(length, body) == body[length] ? OVMD_SUCCESS : OVMD_BAD_CHECKSUM;
}

// --- segment bodies -------------------------------------------------------------------------

void writeOvp(std::uint8_t* b, const ovp_metadata& m)
{
    // Expects a zeroed body: the offsets skipped here, such as 2 and 3, go out as zero only
    // because PayloadWriter::segment clears the body first. With lfeon 1, bsmod 0 and acmod 7 the
    // next byte becomes 0x47.
    b[0] = place(m.program_id, 7, 0);
    b[1] = place(m.lfeon, 6, 6) | place(m.bsmod, 5, 3) | place(m.acmod, 2, 0);
    b[4] = place(m.cmixlev, 5, 4) | place(m.surmixlev, 3, 2) | place(m.dsurmod, 1, 0);
    b[5] = place(m.langcod_exists, 7, 7) | place(m.copyrightb, 6, 6) | place(m.origbs, 5, 5) | place(m.dialnorm, 4, 0);
    b[6] = place(std::uint32_t(m.langcod), 7, 0);
    b[7] = place(m.audprodie, 7, 7) | place(m.mixlevel, 6, 2) | place(m.roomtyp, 1, 0);
    b[8] = place(m.lorocmixlev, 5, 3) | place(m.lorosurmixlev, 2, 0);
    b[9] = place(m.dmixmod, 7, 6) | place(m.ltrtcmixlev, 5, 3) | place(m.ltrtsurmixlev, 2, 0);
    b[10] = place(m.dsurexmod, 6, 5) | place(m.dheadphonmod, 4, 3) | place(m.adconvtyp, 2, 2);
    b[14] = place(m.compr1, 7, 0);
    b[15] = place(m.dynrng1, 7, 0);
    b[19] = place(m.stream_type, 3, 2);
    put16(b + 25, m.datarate);
}

void readOvp(const std::uint8_t* b, ovp_metadata& m)
{
    // Skipped offsets are ignored, so nonzero data there is lost when the struct is encoded again.
    m.program_id = b[0];
    m.lfeon = bits(b[1], 6, 6);
    m.bsmod = bits(b[1], 5, 3);
    m.acmod = bits(b[1], 2, 0);
    m.cmixlev = bits(b[4], 5, 4);
    m.surmixlev = bits(b[4], 3, 2);
    m.dsurmod = bits(b[4], 1, 0);
    m.langcod_exists = bits(b[5], 7, 7);
    m.copyrightb = bits(b[5], 6, 6);
    m.origbs = bits(b[5], 5, 5);
    m.dialnorm = bits(b[5], 4, 0);
    m.langcod = b[6];
    m.audprodie = bits(b[7], 7, 7);
    m.mixlevel = bits(b[7], 6, 2);
    m.roomtyp = bits(b[7], 1, 0);
    m.lorocmixlev = bits(b[8], 5, 3);
    m.lorosurmixlev = bits(b[8], 2, 0);
    m.dmixmod = bits(b[9], 7, 6);
    m.ltrtcmixlev = bits(b[9], 5, 3);
    m.ltrtsurmixlev = bits(b[9], 2, 0);
    m.dsurexmod = bits(b[10], 6, 5);
    m.dheadphonmod = bits(b[10], 4, 3);
    m.adconvtyp = bits(b[10], 2, 2);
    m.compr1 = b[14];
    m.dynrng1 = b[15];
    m.stream_type = bits(b[19], 3, 2);
    m.datarate = le16(b + 25);
}

void writeVersion(std::uint8_t* b, const tavrel_ovmd_version& v)
{
    b[0] = std::uint8_t(v.major);
    b[1] = std::uint8_t(v.minor);
    b[2] = std::uint8_t(v.micro);
}

void readVersion(const std::uint8_t* b, tavrel_ovmd_version& v)
{
    v.major = b[0];
    v.minor = b[1];
    v.micro = b[2];
}

void writeRoom(std::uint8_t* b, const tavrel_ovmd_room_dimension& d)
{
    b[0] = std::uint8_t(d.m);
    b[1] = std::uint8_t(d.cm);
}

void readRoom(const std::uint8_t* b, tavrel_ovmd_room_dimension& d)
{
    d.m = b[0];
    d.cm = b[1];
}

void writeSpConfig(std::uint8_t* b, const tavrel_ovmd_sp_config& c)
{
    b[0] = place(c.sp_mode, 7, 4) | place(c.sp_content_bucketing_mode, 3, 0);
    b[1] = std::uint8_t(c.sp_elements);
    put24(b + 2, c.sp_output_bed_config);
}

void readSpConfig(const std::uint8_t* b, tavrel_ovmd_sp_config& c)
{
    c.sp_mode = bits(b[0], 7, 4);
    c.sp_content_bucketing_mode = bits(b[0], 3, 0);
    c.sp_elements = b[1];
    c.sp_output_bed_config = le24(b + 2);
}

void writeProgram(std::uint8_t* b, const tavrel_ovmd& m)
{
    // Copies the 29 characters without their terminator; the last 3 bytes of the 32-byte field
    // stay zero, and readProgram relies on that when it compares the whole field.
    if (m.is_tavrel != 0)
        std::memcpy(b, kOvmdCreatorText, sizeof kOvmdCreatorText - 1);
    // A name that fills all 64 bytes is stored without a terminator, which is why the length is
    // bounded here and readProgram adds its own zero.
    const std::size_t toolLength = strnlen(m.content_creation_tool, kToolBytes);
    std::memcpy(b + 32, m.content_creation_tool, toolLength);
    writeVersion(b + 96, m.content_creation_tool_version);
    b[99] = std::uint8_t(m.monitor_renderer);
    writeVersion(b + 100, m.monitor_renderer_version);
    b[103] = std::uint8_t(m.source_master_file_type);
    writeVersion(b + 104, m.source_master_file_version);
    b[111] = place(m.content_type, 7, 4) | place(m.frames_per_second, 3, 0);
    b[112] = std::uint8_t(m.first_action_frame_hours);
    b[113] = std::uint8_t(m.first_action_frame_minutes);
    put32(b + 114, std::uint32_t(m.first_action_frame_seconds_fract));
    b[118] = place(m.is_spatially_processed, 2, 2) | place(m.is_position_smoothed, 1, 0);
    b[119] = place(m.dialog_normalization, 5, 0);
    writeRoom(b + 120, m.room_width);
    writeRoom(b + 122, m.room_length);
    writeRoom(b + 124, m.room_height);
    b[134] = place(m.monitored_sp_mode_applied, 7, 4);
    put24(b + 135, m.monitored_sp_bed_configuration);
    b[138] = std::uint8_t(m.monitored_sp_elements);
    b[139] = place(m.downmix_type_5to2, 6, 4) | place(m.phaseshift_90deg_5to2, 1, 0);
    b[140] = place(m.downmix_type_7to5, 2, 0);
    b[152] = place(m.bed_distribution, 7, 6) | place(m.warp_mode, 2, 0);
    // The three blocks start at 168, 184 and 200. Each uses 5 of its 16 bytes and the rest stay
    // zero.
    writeSpConfig(b + 168, m.int_mezz_sp_config);
    writeSpConfig(b + 168 + kSpBlockBytes, m.emission_sp_config);
    writeSpConfig(b + 168 + 2 * kSpBlockBytes, m.ldr_sp_config);
}

void readProgram(const std::uint8_t* b, tavrel_ovmd& m)
{
    std::uint8_t creator[kCreatorBytes] = {};
    std::memcpy(creator, kOvmdCreatorText, sizeof kOvmdCreatorText - 1);
    // Comparing 32 bytes rather than 29 means a longer text that merely begins with the creator
    // text does not match.
    m.is_tavrel = std::memcmp(b, creator, kCreatorBytes) == 0 ? 1 : 0;
    std::memcpy(m.content_creation_tool, b + 32, kToolBytes);
    // Index 64 lies behind the copied bytes, so the destination array needs room for kToolBytes +
    // 1 characters.
    m.content_creation_tool[kToolBytes] = '\0';
    readVersion(b + 96, m.content_creation_tool_version);
    m.monitor_renderer = b[99];
    readVersion(b + 100, m.monitor_renderer_version);
    m.source_master_file_type = b[103];
    readVersion(b + 104, m.source_master_file_version);
    m.content_type = bits(b[111], 7, 4);
    m.frames_per_second = bits(b[111], 3, 0);
    // Hours are signed, unlike the minutes below: -1 is written as 0xFF, and without this cast it
    // would come back as 255.
    m.first_action_frame_hours = std::int8_t(b[112]);
    m.first_action_frame_minutes = b[113];
    m.first_action_frame_seconds_fract = std::int32_t(le32(b + 114));
    m.is_spatially_processed = bits(b[118], 2, 2);
    m.is_position_smoothed = bits(b[118], 1, 0);
    m.dialog_normalization = bits(b[119], 5, 0);
    readRoom(b + 120, m.room_width);
    readRoom(b + 122, m.room_length);
    readRoom(b + 124, m.room_height);
    m.monitored_sp_mode_applied = bits(b[134], 7, 4);
    m.monitored_sp_bed_configuration = le24(b + 135);
    m.monitored_sp_elements = b[138];
    m.downmix_type_5to2 = bits(b[139], 6, 4);
    m.phaseshift_90deg_5to2 = bits(b[139], 1, 0);
    m.downmix_type_7to5 = bits(b[140], 2, 0);
    m.bed_distribution = bits(b[152], 7, 6);
    m.warp_mode = bits(b[152], 2, 0);
    readSpConfig(b + 168, m.int_mezz_sp_config);
    readSpConfig(b + 168 + kSpBlockBytes, m.emission_sp_config);
    readSpConfig(b + 168 + 2 * kSpBlockBytes, m.ldr_sp_config);
}

// Sign bit (set: front) and a 7-bit level; a level past 127 is full balance, never wrapped.
std::uint8_t balanceByte(std::int32_t sign, std::int32_t level)
{
    // Sign 1 with level 5 gives 0x85, sign -1 gives 0x05. Sign 0 counts as front, so readSup
    // returns it as 1.
    return std::uint8_t((sign < 0 ? 0u : 0x80u) | std::uint32_t(tavrel_storage::clamp_balance_level(level)));
}

std::uint32_t supObjectCount(const tavrel_sup_ovmd& m)
{
    // Used both for the segment length and for the loops in writeSup, so the two cannot disagree.
    // A negative count becomes 0 and one above the maximum is cut.
    return std::uint32_t(std::clamp<std::int32_t>(m.object_count, 0, TAVREL_OVMD_MAX_OBJECTS));
}

void writeSup(std::uint8_t* b, const tavrel_sup_ovmd& m)
{
    const std::uint32_t count = supObjectCount(m);
    std::memcpy(b, kSupTag, sizeof kSupTag);
    put16(b + 4, count);
    for (std::size_t i = 0; i < TAVREL_OVMD_TRIM_CONFIG_COUNT; ++i) {
        const tavrel_sup_ovmd_trim_config& t = m.trim_config_data[i];
        std::uint8_t* e = b + 7 + i * kTrimEntryBytes;
        e[0] = std::uint8_t(t.trim_mode & 1u);
        // Trims and balances are stored only for mode 0; otherwise the remaining 14 bytes of the
        // entry stay zero, and the entry still takes up its full 15 bytes.
        if (t.trim_mode != 0)
            continue;
        putFloat(e + 1, t.center_trim);
        putFloat(e + 5, t.surround_trim);
        putFloat(e + 9, t.height_trim);
        e[13] = balanceByte(t.fbb_overhead_floor_sign, t.fbb_overhead_floor_level);
        e[14] = balanceByte(t.fbb_listener_sign, t.fbb_listener_level);
    }
    // Two arrays of count bytes follow the fixed part. With 2 objects the bypass bytes are at 142
    // and 143, the headphone bytes at 144 and 145, and the length is 146.
    std::uint8_t* bypass = b + kSupFixedLength;
    std::uint8_t* headphone = bypass + count;
    for (std::uint32_t i = 0; i < count; ++i) {
        bypass[i] = place(m.trim_bypass[i], 1, 0);
        headphone[i] = place(m.headphone_metadata[i].head_track_mode, 7, 6) |
                       place(m.headphone_metadata[i].binaural_render_mode, 2, 0);
    }
}

std::int32_t readSup(const std::uint8_t* b, std::uint16_t length, tavrel_sup_ovmd& m)
{
    // The order of the checks matters: the tag is read only once 4 bytes are known to exist, the
    // count only once 6 do, and the count is held against the array size before it decides how
    // many bytes the loops read. A segment longer than needed is accepted.
    if (length < sizeof kSupTag)
        return OVMD_BAD_SIZE;
    if (std::memcmp(b, kSupTag, sizeof kSupTag) != 0)
        return OVMD_UNRECOGNIZED_SEGMENT;
    if (length < 6)
        return OVMD_BAD_SIZE;
    const std::uint32_t count = le16(b + 4);
    if (count > TAVREL_OVMD_MAX_OBJECTS)
        return OVMD_NOT_ENOUGH_STORAGE;
    if (length < kSupFixedLength + 2 * count)
        return OVMD_BAD_SIZE;
    m.object_count = std::int32_t(count);
    for (std::size_t i = 0; i < TAVREL_OVMD_TRIM_CONFIG_COUNT; ++i) {
        tavrel_sup_ovmd_trim_config& t = m.trim_config_data[i];
        const std::uint8_t* e = b + 7 + i * kTrimEntryBytes;
        t.trim_mode = e[0] & 1u;
        // The trims and balances of such an entry are not touched, so they keep whatever values m
        // held before the call.
        if (t.trim_mode != 0)
            continue;
        t.center_trim = getFloat(e + 1);
        t.surround_trim = getFloat(e + 5);
        t.height_trim = getFloat(e + 9);
        t.fbb_overhead_floor_sign = (e[13] & 0x80) ? 1 : -1;
        t.fbb_overhead_floor_level = e[13] & 0x7F;
        t.fbb_listener_sign = (e[14] & 0x80) ? 1 : -1;
        t.fbb_listener_level = e[14] & 0x7F;
    }
    const std::uint8_t* bypass = b + kSupFixedLength;
    const std::uint8_t* headphone = bypass + count;
    for (std::uint32_t i = 0; i < count; ++i) {
        m.trim_bypass[i] = bits(bypass[i], 1, 0);
        m.headphone_metadata[i].head_track_mode = bits(headphone[i], 7, 6);
        m.headphone_metadata[i].binaural_render_mode = bits(headphone[i], 2, 0);
    }
    // Covers the full declared length, including bytes past the headphone array that were not
    // read.
    return checkChecksum(length, b);
}

// Appends one segment (or only counts it when out is null).
class PayloadWriter {
public:
    explicit PayloadWriter(std::uint8_t* out) : out_(out) {}

    void bytes(const std::uint8_t* data, std::size_t n)
    {
        if (out_)
            std::memcpy(out_ + size_, data, n);
        size_ += n;
    }
    void byte(std::uint8_t value) { bytes(&value, 1); }

    template <class Fill>
    void segment(std::uint8_t id, std::uint16_t length, Fill fill)
    {
        const std::uint8_t head[3] = {id, std::uint8_t(length), std::uint8_t(length >> 8)};
        bytes(head, 3);
        // Clearing comes first because the fill functions set only the bytes they know, and the
        // checksum comes last because it sums the finished body. With a null out_ the fill is not
        // called, yet size_ grows by the same amount, so a measuring pass gives exactly the size
        // that a writing pass needs.
        if (out_) {
            std::uint8_t* body = out_ + size_;
            std::memset(body, 0, length);
            fill(body);
            body[length] = checksumOf(length, body);
        }
        size_ += std::size_t(length) + 1;
    }
    std::int64_t size() const { return std::int64_t(size_); }

private:
    std::uint8_t* out_;
    std::size_t size_ = 0;
};

}  // namespace

const char* ovmd_error_name(std::int32_t code)
{
    switch (code) {
    case OVMD_SUCCESS: return "success";
    case OVMD_UNRECOGNIZED_SEGMENT: return "unrecognized segment";
    case OVMD_BAD_SIZE: return "bad size";
    case OVMD_BAD_CHECKSUM: return "bad checksum";
    case OVMD_DUPLICATE_SIZE: return "duplicate size";
    case OVMD_NOT_ENOUGH_STORAGE: return "not enough storage to decode segment";
    default: return "unknown";
    }
}

// Fills the structs as it goes, so after an error some may already hold new values. A repeated
// segment overwrites the earlier one, and seen tells which kinds were met, not that their
// checksums held. Of the header, nothing is checked but the size comparison below.
std::int32_t decode_ovmd_segments(const std::uint8_t* payload, std::int64_t length, ovp_metadata& ovp,
                                  tavrel_ovmd& program, tavrel_sup_ovmd& sup, std::uint32_t& seen)
{
    seen = 0;
    if (!payload || length < 5)
        return OVMD_BAD_SIZE;
    // Catches a payload that begins with a repeat of its own size where the header belongs: 100
    // bytes starting with 96, 0, 0, 0 are refused.
    if (std::int64_t(le32(payload)) == length - 4)
        return OVMD_DUPLICATE_SIZE;

    std::int64_t position = 4;
    std::int64_t remaining = length - 4;
    while (position <= length - 1) {
        const std::uint8_t id = payload[position];
        if (id == 0)
            return OVMD_SUCCESS;
        // The two length bytes have to lie inside the payload before le16 reads them.
        if (position + 2 > length - 1)
            return OVMD_BAD_SIZE;
        const auto segmentLength = std::uint16_t(le16(payload + position + 1));
        remaining -= 3;
        // This count runs one byte per segment ahead of the bytes really left (the checksum
        // byte is not counted); a segment it cannot hold ends the walk as a success.
        if (remaining < segmentLength)
            return OVMD_SUCCESS;
        // Reached when the body fits but its checksum byte does not. With a payload of 103 bytes
        // and a first segment of 96, remaining is 96 and passes the test above, but 4 + 4 + 96 =
        // 104 exceeds 103.
        if (position + 4 + segmentLength > length)
            return OVMD_BAD_SIZE;
        const std::uint8_t* body = payload + position + 3;
        std::int32_t code = OVMD_SUCCESS;
        switch (id) {
        case 7:
            if (segmentLength != kOvpLength)
                return OVMD_BAD_SIZE;
            // The struct is filled before the checksum is known; decode_ovmd_payload makes up for
            // that by resetting everything on failure.
            readOvp(body, ovp);
            code = checkChecksum(segmentLength, body);
            seen |= OVMD_SEEN_OVP;
            break;
        case 9:
            if (segmentLength != kProgramLength)
                return OVMD_BAD_SIZE;
            readProgram(body, program);
            code = checkChecksum(segmentLength, body);
            seen |= OVMD_SEEN_TAVREL;
            break;
        case 10:
            code = readSup(body, segmentLength, sup);
            seen |= OVMD_SEEN_SUP;
            break;
        default:
            break;  // other producers' segments are skipped unread
        }
        if (code != OVMD_SUCCESS)
            return code;
        remaining -= segmentLength;
        position += 4 + segmentLength;
    }
    // The payload ended right after a segment without the closing zero id, as when 104 bytes hold
    // just the header and a 96-byte segment.
    return OVMD_BAD_SIZE;
}

// Returns true only if the walk succeeded and met segment 7 or 9; segment 10 alone is not enough.
// On true, a struct whose segment was absent keeps what out held before. On false, the three
// structs hold defaults. The callback, which may be empty, is not called for a null payload or one
// of 4 bytes or fewer.
bool decode_ovmd_payload(const std::uint8_t* payload, std::int32_t length, OvmdMetadata& out,
                         OvmdMessageCallback callback)
{
    if (length > 4 && payload) {
        std::uint32_t seen = 0;
        const std::int32_t code =
            decode_ovmd_segments(payload, length, out.ovp_metadata, out.tavrel_ovmd, out.tavrel_sup_ovmd, seen);
        // The test of seen matters because a walk can succeed with nothing decoded: a 20-byte
        // payload whose first segment claims 96 bytes has only 13 remaining and ends as a success.
        if (code == OVMD_SUCCESS && (seen & (OVMD_SEEN_OVP | OVMD_SEEN_TAVREL)) != 0)
            return true;
        if (callback) {
            callback(std::string("Failed to decode ovmd binary data : ") + ovmd_error_name(code) +
                     ". Using default settings.");
        }
    }
    set_ovp_metadata_defaults(out.ovp_metadata);
    set_tavrel_ovmd_defaults(out.tavrel_ovmd);
    set_tavrel_sup_ovmd_defaults(out.tavrel_sup_ovmd);
    // Has to follow the defaults call, which would otherwise decide this flag.
    out.tavrel_ovmd.is_tavrel = 0;
    return false;
}

// A null struct pointer leaves its segment out, and a null buffer makes the call only count. The
// buffer's capacity is not checked, so the caller must size it by such a counting call first.
std::int64_t encode_ovmd_segments(std::uint8_t* buffer, const ovp_metadata* ovp, const tavrel_ovmd* program,
                                  const tavrel_sup_ovmd* sup)
{
    PayloadWriter out(buffer);
    out.bytes(kHeader, sizeof kHeader);
    if (ovp)
        out.segment(7, kOvpLength, [ovp](std::uint8_t* body) { writeOvp(body, *ovp); });
    if (program)
        out.segment(9, kProgramLength, [program](std::uint8_t* body) { writeProgram(body, *program); });
    if (sup) {
        const auto length = std::uint16_t(kSupFixedLength + 2 * supObjectCount(*sup));
        out.segment(10, length, [sup](std::uint8_t* body) { writeSup(body, *sup); });
    }
    out.byte(0);
    // The segments take 100, 252 and 146 + 2 * count bytes, so the total is even until the closing
    // zero makes it odd. With no objects it is 4 + 100 + 252 + 146 + 1 = 503, padded to 504.
    if (out.size() % 2 != 0)
        out.byte(0);
    return out.size();
}

std::int64_t encode_ovmd_payload(std::uint8_t* buffer, const OvmdMetadata& metadata)
{
    // Without this test a null buffer would return the full size, as if that many bytes had been
    // written.
    if (!buffer)
        return 0;
    return encode_ovmd_segments(buffer, &metadata.ovp_metadata, &metadata.tavrel_ovmd, &metadata.tavrel_sup_ovmd);
}

std::int64_t ovmd_payload_size(const OvmdMetadata& metadata)
{
    return encode_ovmd_segments(nullptr, &metadata.ovp_metadata, &metadata.tavrel_ovmd, &metadata.tavrel_sup_ovmd);
}

std::vector<std::uint8_t> encode_ovmd_chunk(const OvmdMetadata& metadata)
{
    const std::int64_t size = ovmd_payload_size(metadata);
    // The 12 extra bytes are the 8-byte chunk header and 4 zero bytes after the payload. The size
    // field counts those 4 but not the header: a payload of 504 bytes gives a field of 508 and a
    // chunk of 516. A decoder stops at the closing zero id before it reaches them.
    std::vector<std::uint8_t> chunk(std::size_t(size) + 12, 0);
    std::memcpy(chunk.data(), "ovmd", 4);
    put32(chunk.data() + 4, std::uint32_t(size + 4));
    encode_ovmd_payload(chunk.data() + 8, metadata);
    return chunk;
}

}  // namespace tavrel_storage_adm
