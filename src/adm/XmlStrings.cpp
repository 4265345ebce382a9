/*
 * Converts text between UTF-8 and the zero-terminated UTF-16 that Xerces uses, and compares and
 * hashes such names. The two converters replace malformed input with U+FFFD instead of failing,
 * and the Scoped classes keep the converted or copied text in a buffer of their own.
 * XmlPlatformReference holds the Xerces platform initialised during its lifetime, so one has to
 * exist while Xerces is in use.
 */
#include "adm/XmlStrings.h"

#include <cstring>

#include <xercesc/util/PlatformUtils.hpp>

namespace tavrel_storage_adm {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The callers here pass neither surrogates nor values above 0x10FFFF, so four bytes are enough.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

std::size_t xmlLength(const XMLCh* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

}  // namespace

std::string utf16ToUtf8(const XMLCh* text, std::size_t length)
{
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                const char32_t low = text[++i];
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The increment consumes
                // the low half, so the loop does not see it again as an unpaired one.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            } else {
                appendUtf8(out, kReplacement);
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

// Returns the number of bytes used, or 0 when s does not start with a well-formed character; c is
// then not meaningful. The first byte is read unchecked, so available must be at least 1.
std::size_t decodeUtf8(const unsigned char* s, std::size_t available, char32_t& c)
{
    const unsigned char b = s[0];
    std::size_t extra = 0;
    char32_t minimum = 0;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        c = b & 0x1F;
        extra = 1;
        minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0F;
        extra = 2;
        minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        c = b & 0x07;
        extra = 3;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // A character takes extra + 1 bytes; this keeps the loop below from reading past the end of
    // the input.
    if (extra >= available)
        return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((s[k] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (s[k] & 0x3F);
    }
    // Refuses overlong forms, such as C0 80 for zero (below the minimum 0x80), and also surrogates
    // and values past the Unicode range.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return extra + 1;
}

std::u16string utf8ToUtf16(const char* text, std::size_t length)
{
    std::u16string out;
    out.reserve(length);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length) {
        char32_t c = 0;
        const std::size_t n = decodeUtf8(s + i, length - i, c);
        if (n == 0) {
            // The writer's rule: each byte that is not part of a character is one U+FFFD.
            out.push_back(char16_t(kReplacement));
            // Moving on by a single byte lets a valid character right after a broken one still be
            // found. A text ending in the cut-off sequence E2 82 gives two U+FFFD.
            ++i;
            continue;
        }
        i += n;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

ScopedXMLString::ScopedXMLString(const XMLCh* text) : ScopedXMLString(text, text ? xmlLength(text) : 0) {}

// Null leaves the object without a buffer. Zeros inside the given length are copied through, so
// size_ can be larger than what strlen would report.
ScopedXMLString::ScopedXMLString(const XMLCh* text, std::size_t length)
{
    if (!text)
        return;
    const std::string utf8 = utf16ToUtf8(text, length);
    size_ = utf8.size();
    text_.reset(new char[size_ + 1]);
    std::memcpy(text_.get(), utf8.data(), size_);
    text_[size_] = '\0';
}

ScopedXMLString::~ScopedXMLString() = default;

ScopedXMLCh::ScopedXMLCh(const char* text)
{
    if (!text)
        return;
    const std::u16string utf16 = utf8ToUtf16(text, std::strlen(text));
    size_ = utf16.size();
    text_.reset(new XMLCh[size_ + 1]);
    std::copy(utf16.begin(), utf16.end(), text_.get());
    text_[size_] = 0;
}

ScopedXMLCh::ScopedXMLCh(const XMLCh* text)
{
    if (!text)
        return;
    size_ = xmlLength(text);
    text_.reset(new XMLCh[size_ + 1]);
    std::copy(text, text + size_ + 1, text_.get());
}

ScopedXMLCh::~ScopedXMLCh() = default;

std::uint64_t ScopedXMLCh::hash() const
{
    return xmlNameHash(text_.get());
}

// Null and empty names both give 0; other names give 0 to 996. For "ab": 97 * 38 + 0 + 98 = 3784,
// and 3784 % 997 = 793. Different names can share a value, so a match still needs xmlEquals.
std::uint64_t xmlNameHash(const XMLCh* name)
{
    if (!name || name[0] == 0)
        return 0;
    std::uint64_t h = name[0];
    for (const XMLCh* c = name + 1; *c != 0; ++c)
        h = h * 38 + (h >> 24) + std::uint64_t(*c);
    return h % 997;
}

// Null and empty count as equal.
bool xmlEquals(const XMLCh* a, const XMLCh* b)
{
    if (!a || !b)
        return (!a || *a == 0) && (!b || *b == 0);
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

XmlPlatformReference::XmlPlatformReference()
{
    xercesc::XMLPlatformUtils::Initialize("en_US");
}

// A copy makes its own Initialize call, because its destructor will call Terminate. Xerces counts
// these calls, and an unmatched Terminate could shut the platform down while another reference
// still needs it.
XmlPlatformReference::XmlPlatformReference(const XmlPlatformReference&) : XmlPlatformReference() {}

XmlPlatformReference::~XmlPlatformReference()
{
    xercesc::XMLPlatformUtils::Terminate();
}

}  // namespace tavrel_storage_adm
