/*
 * Checks the base64 codec and the one-line XML wrapper that carries an OVMD chunk as text. The
 * tests build up in layers: encoding and decoding of bytes, wrapping and unwrapping of a chunk,
 * and then the full decoder that goes from the document to the OVMD structures and reports why a
 * chunk was refused. Two checks compare with command line tools and are left out where the tool is
 * not installed.
 */
#include <cstdio>
#include <cstring>
#include <random>

#include <unistd.h>

#include <gtest/gtest.h>

#include "adm/OvmdXml.h"

using namespace tavrel_storage_adm;

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

TEST(OvmdBase64, MatchesRfc4648)
{
    // The lengths 0 to 6 cover each remainder of a three-byte group: one byte over gives "==", two
    // give "=", none gives no padding.
    const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) {
        SCOPED_TRACE(plain);
        const std::vector<std::uint8_t> bytes = bytesOf(plain);
        EXPECT_EQ(base64_encode(bytes.data(), std::int32_t(bytes.size())), encoded);
        EXPECT_EQ(base64_decode(encoded), bytes);
    }
    // Covers each byte value once, including zero and values above 127, which would reveal a
    // signed character or an early end at a zero byte.
    const std::vector<std::uint8_t> all = [] {
        std::vector<std::uint8_t> v(256);
        for (int i = 0; i < 256; ++i)
            v[i] = std::uint8_t(i);
        return v;
    }();
    EXPECT_EQ(base64_decode(base64_encode(all.data(), 256)), all);
}

TEST(OvmdBase64, AgreesWithTheSystemEncoder)
{
    FILE* probe = popen("base64 --version 2>/dev/null", "r");
    // popen succeeds even if the tool is missing, since it starts a shell; a first character of
    // output is what proves that the tool ran.
    const bool present = probe && std::fgetc(probe) != EOF;
    if (probe)
        pclose(probe);
    if (!present)
        GTEST_SKIP() << "base64 tool not installed";
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int size : {1, 2, 3, 100, 517}) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        for (auto& b : bytes)
            b = std::uint8_t(rng());
        char path[] = "/tmp/ovmd_b64_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
        // "-w0" turns off the tool's line breaks; the encoder under test writes a single line.
        FILE* tool = popen((std::string("base64 -w0 ") + path).c_str(), "r");
        ASSERT_NE(tool, nullptr);
        std::string expected;
        for (int c = std::fgetc(tool); c != EOF; c = std::fgetc(tool))
            expected += char(c);
        pclose(tool);
        std::remove(path);
        EXPECT_EQ(base64_encode(bytes.data(), size), expected) << size;
    }
}

// The decoder has no error result, so a caller sees damage merely as fewer bytes. "Zm9vYmE" holds
// a full group (3 bytes) and three more characters (2 bytes), hence "fooba".
TEST(OvmdBase64, DecodingStopsAtTheFirstForeignCharacter)
{
    EXPECT_EQ(base64_decode("Zm9vYmE"), bytesOf("fooba"));      // without its padding
    EXPECT_EQ(base64_decode("Zm9vY"), bytesOf("foo"));          // one left-over character gives nothing
    EXPECT_EQ(base64_decode("Zm9v YmFy"), bytesOf("foo"));      // a blank ends it
    EXPECT_EQ(base64_decode("Zm9\nvYmFy"), bytesOf("fo"));      // k - 1 bytes of the unfinished group
    EXPECT_EQ(base64_decode("Zg==Zm9v"), bytesOf("f"));         // nothing after "=" is read
    EXPECT_TRUE(base64_decode("*Zm9v").empty());
}

TEST(OvmdWrapper, WrapsOneLineAndUnwrapsExactly)
{
    const OvmdMetadata defaults;
    const std::vector<std::uint8_t> chunk = encode_ovmd_chunk(defaults);
    ASSERT_EQ(chunk.size(), 516u);
    const std::string document = wrap_ovmd_base64(chunk);
    const std::string head = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Base64OvmdWrapper xmlns=\"") +
                             kOvmdWrapperNamespace + "\">";
    ASSERT_EQ(document.compare(0, head.size(), head), 0);
    // 516 bytes are 172 groups of three, and each group becomes four characters: 172 * 4 = 688.
    EXPECT_EQ(document.size(), head.size() + 688 + std::strlen("</Base64OvmdWrapper>"));
    EXPECT_EQ(document.find('\n'), std::string::npos);
    // 516 bytes are a whole number of groups: no padding in the base64 text.
    EXPECT_EQ(document.find('=', head.size()), std::string::npos);
    EXPECT_EQ(document.substr(document.size() - 20), "</Base64OvmdWrapper>");
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(unwrap_ovmd_base64(document, back));
    EXPECT_EQ(back, chunk);
    // The shell returns 0 here if xmllint exists; its exit status then confirms that the document
    // is well-formed XML.
    if (std::system("xmllint --version >/dev/null 2>&1") == 0) {
        FILE* lint = popen("xmllint --noout --nonet - 2>/dev/null", "w");
        ASSERT_NE(lint, nullptr);
        std::fputs(document.c_str(), lint);
        EXPECT_EQ(pclose(lint), 0);
    }
}

TEST(OvmdWrapper, RecognisesOnlyItsOwnTag)
{
    const std::string body = "Zm9v";
    const std::string ns = kOvmdWrapperNamespace;
    struct Case {
        const char* name;
        std::string document;
        bool unwrapped;
    };
    // The opening tag is matched as literal text, not parsed as XML: single quotes are refused
    // although they mean the same. A closing tag must be present, but it may stand before the
    // opening one. An empty body counts as failure.
    const Case cases[] = {
        {"plain", "<Base64OvmdWrapper xmlns=\"" + ns + "\">" + body + "</Base64OvmdWrapper>", true},
        {"closing tag first", "</Base64OvmdWrapper><Base64OvmdWrapper xmlns=\"" + ns + "\">" + body, true},
        {"other namespace", "<Base64OvmdWrapper xmlns=\"urn:other\">" + body + "</Base64OvmdWrapper>", false},
        {"single quotes", "<Base64OvmdWrapper xmlns='" + ns + "'>" + body + "</Base64OvmdWrapper>", false},
        {"no closing tag", "<Base64OvmdWrapper xmlns=\"" + ns + "\">" + body, false},
        {"empty text", "<Base64OvmdWrapper xmlns=\"" + ns + "\"></Base64OvmdWrapper>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old content must be replaced and not extended: a successful call leaves exactly
        // "foo", without the 42.
        std::vector<std::uint8_t> out = {42};
        EXPECT_EQ(unwrap_ovmd_base64(c.document, out), c.unwrapped);
        if (c.unwrapped) {
            EXPECT_EQ(out, bytesOf("foo"));
        }
    }
}

TEST(OvmdWrapper, DecodesTheChunkOfItsTrack)
{
    OvmdMetadata written;
    written.tavrel_ovmd.content_type = 1;
    written.tavrel_sup_ovmd.object_count = 3;
    written.tavrel_sup_ovmd.headphone_metadata[2].binaural_render_mode = 1;
    OvmdMetadata read;
    std::vector<std::string> messages;
    auto sink = [&](const std::string& text) { messages.push_back(text); };
    ASSERT_TRUE(decode_ovmd_xml(wrap_ovmd_base64(encode_ovmd_chunk(written)), read, sink));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(read.tavrel_ovmd.content_type, 1u);
    EXPECT_EQ(read.tavrel_ovmd.is_tavrel, 1u);
    EXPECT_EQ(read.tavrel_sup_ovmd.object_count, 3);
    EXPECT_EQ(read.tavrel_sup_ovmd.headphone_metadata[2].binaural_render_mode, 1u);

    struct Case {
        const char* name;
        std::string document;
        std::vector<std::string> messages;
    };
    std::vector<std::uint8_t> wrongId = encode_ovmd_chunk(written);
    // Changes the first letter of the chunk id. A chunk of three bytes is too short to hold the id
    // and gets the same message.
    wrongId[0] = 'x';
    std::vector<std::uint8_t> damaged = encode_ovmd_chunk(written);
    // Inverts the bits of one payload byte while the stored checksum stays as it was, so the
    // mismatch must be noticed and two messages follow.
    damaged[20] ^= 0xFF;
    const Case cases[] = {
        {"no wrapper", "<Other/>", {}},
        {"wrong chunk id", wrap_ovmd_base64(wrongId), {"Expecting 'ovmd' chunk_id. Failed to decode OVMD payload."}},
        {"three bytes", wrap_ovmd_base64({'o', 'v', 'm'}), {"Expecting 'ovmd' chunk_id. Failed to decode OVMD payload."}},
        {"header only", wrap_ovmd_base64(bytesOf("ovmd\4\0\0\0")), {"Failed to decode ovmd binary data."}},
        {"damaged payload",
         wrap_ovmd_base64(damaged),
         {"Failed to decode ovmd binary data : bad checksum. Using default settings.", "Failed to decode ovmd binary data."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvmdMetadata m;
        messages.clear();
        // A document without a wrapper fails without a message, while a wrapper with a bad chunk
        // fails with one or more. In each case is_tavrel stays 0 in the target.
        EXPECT_FALSE(decode_ovmd_xml(c.document, m, sink));
        EXPECT_EQ(m.tavrel_ovmd.is_tavrel, 0u);
        EXPECT_EQ(messages, c.messages);
        // The same failure without a callback must not try to send a message.
        EXPECT_FALSE(decode_ovmd_xml(c.document, m, nullptr));
    }
}
