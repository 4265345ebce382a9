/*
 * Checks the byte-level helpers that the MXF code rests on: the label table, BER lengths in both
 * directions, UTF-16 conversion, UUID text and hex parsing. Most checks pair a good input with
 * inputs just outside the permitted range.
 */
#include "mxf/ByteIo.h"
#include "mxf/Labels.h"

#include <gtest/gtest.h>

#include <set>

using namespace tavrel_storage::mxf;

TEST(MxfLabels, EveryLabelIsUnique) {
    std::set<Bytes16> seen;
    std::set<std::uint16_t> tags;
    for (std::size_t i = 0; i < kAllLabelCount; ++i) {
        SCOPED_TRACE(kAllLabels[i]->name);
        EXPECT_TRUE(seen.insert(kAllLabels[i]->bytes).second);
        // A static tag of 0 is left out of the comparison, so any number of labels may have it.
        if (kAllLabels[i]->staticTag) {
            EXPECT_TRUE(tags.insert(kAllLabels[i]->staticTag).second);
        }
    }
}

TEST(MxfByteReader, BerLengthsAreCheckedAgainstWhatIsLeft) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool valid;
        std::uint64_t value;
    };
    // Short form stops at 127, so 128 needs 0x81 0x80. Eight length bytes are the maximum: 0x88
    // with a 1 in the fourth byte reads as 2 to the 32nd.
    const Case cases[] = {
        {"short form", {0x7f}, true, 127},
        {"long form 1", {0x81, 0x80}, true, 128},
        {"long form 8", {0x88, 0, 0, 0, 1, 0, 0, 0, 0}, true, 1ull << 32},
        {"indefinite form", {0x80}, false, 0},
        {"nine bytes", {0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false, 0},
        {"cut in length", {0x84, 0, 0}, false, 0},
        {"empty", {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteReader r(c.bytes.data(), c.bytes.size());
        if (c.valid) {
            EXPECT_EQ(r.ber(), c.value);
        } else {
            EXPECT_THROW(r.ber(), FormatError);
        }
    }
}

TEST(MxfByteWriter, BerFixedRefusesValuesThatDoNotFit) {
    ByteWriter w;
    w.berFixed(0x123456, 3);
    EXPECT_EQ(w.bytes(), (std::vector<std::uint8_t>{0x83, 0x12, 0x34, 0x56}));
    // Three bytes hold at most 0xffffff, one less than this value.
    EXPECT_THROW(w.berFixed(0x1000000, 3), UsageError);
}

TEST(MxfUtf16, RoundTripsNonAsciiText) {
    // One character takes two UTF-8 bytes and one takes four; the latter needs a surrogate pair in
    // UTF-16.
    const std::string text = "Ambi\xc3\xa9nce \xf0\x9f\x8e\xa7";
    const auto wide = utf8ToUtf16be(text);
    EXPECT_EQ(utf16beToUtf8(wide.data(), wide.size()), text);
}

TEST(MxfUuid, TextFormsAndRandomVersion) {
    Uuid u;
    ASSERT_TRUE(Uuid::fromText("7A9E3C54-1b2d-4f60-8e71-5c0d2a9b4f13", u));
    EXPECT_EQ(u.toText(), "7a9e3c54-1b2d-4f60-8e71-5c0d2a9b4f13");
    EXPECT_FALSE(Uuid::fromText("7a9e3c54", u));
    EXPECT_FALSE(Uuid::fromText("7a9e3c541b2d4f608e715c0d2a9b4f13ff", u));
    const Uuid r = Uuid::random();
    // The high half of byte 6 holds the UUID version, and 4 means random.
    EXPECT_EQ(r.bytes[6] >> 4, 4);
    EXPECT_NE(r, Uuid::random());
}

TEST(MxfHexToBytes, CountsDigitsAndSkipsEverythingElse) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
    };
    // The count is whole digit pairs found in the text, not bytes stored: 31 digits give 15, and
    // 34 give 17 although out holds 16. Comparing the count with 16 thus reveals both short and
    // long input.
    const Case cases[] = {
        {"32 upper-case digits", "0123456789ABCDEF0123456789ABCDEF", 16},
        {"uuid with dashes", "01234567-89ab-cdef-0123-456789abcdef", 16},
        {"30 digits", std::string(30, 'a'), 15},
        {"31 digits", std::string(31, 'a'), 15},
        {"34 digits", std::string(34, 'a'), 17},
        {"no digit", "xyz-", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t out[16] = {};
        EXPECT_EQ(hexToBytes(c.text, out, 16), c.count);
    }
    std::uint8_t a[16], b[16];
    hexToBytes("0123456789ABCDEF0123456789ABCDEF", a, 16);
    hexToBytes("01234567-89ab-cdef-0123-456789abcdef", b, 16);
    EXPECT_TRUE(std::equal(a, a + 16, b));
    EXPECT_EQ(a[0], 0x01);
    EXPECT_EQ(a[15], 0xef);
}
