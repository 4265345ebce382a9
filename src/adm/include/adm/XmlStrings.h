#pragma once

// Scoped holders that transcode between our UTF-8 texts and the XML library's UTF-16 strings,
// and the counted reference on the XML library's process-wide initialisation.
//
// The transcoding is our own (not the library's local code page): UTF-8 end to end, malformed
// sequences become U+FFFD.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <xercesc/util/XercesDefs.hpp>

namespace tavrel_storage_adm {

// Holds the UTF-8 form of a NUL-terminated UTF-16 string; a null input stays null.
class ScopedXMLString {
public:
    explicit ScopedXMLString(const XMLCh* text);
    // Only the first `length` code units (no terminator needed).
    ScopedXMLString(const XMLCh* text, std::size_t length);
    virtual ~ScopedXMLString();
    ScopedXMLString(const ScopedXMLString&) = delete;
    ScopedXMLString& operator=(const ScopedXMLString&) = delete;

    const char* get() const { return text_.get(); }
    std::string str() const { return text_ ? std::string(text_.get(), size_) : std::string(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<char[]> text_;
    std::size_t size_ = 0;
};

// Holds the UTF-16 form of a NUL-terminated UTF-8 text (or a copy of a UTF-16 string).
class ScopedXMLCh {
public:
    explicit ScopedXMLCh(const char* text);
    explicit ScopedXMLCh(const XMLCh* text);
    virtual ~ScopedXMLCh();
    ScopedXMLCh(const ScopedXMLCh&) = delete;
    ScopedXMLCh& operator=(const ScopedXMLCh&) = delete;

    const XMLCh* get() const { return text_.get(); }
    std::size_t size() const { return size_; }
    // The element-name hash of the ADM dispatch, over the held text.
    std::uint64_t hash() const;

private:
    std::unique_ptr<XMLCh[]> text_;
    std::size_t size_ = 0;
};

// Hash of a UTF-16 name used by the ADM dispatch table: h = c0, h = h*38 + (h>>24) + c, mod 997.
std::uint64_t xmlNameHash(const XMLCh* name);

// Exact, case-sensitive comparison of two UTF-16 strings (null equals only null or empty).
bool xmlEquals(const XMLCh* a, const XMLCh* b);

std::string utf16ToUtf8(const XMLCh* text, std::size_t length);
std::u16string utf8ToUtf16(const char* text, std::size_t length);

// The one UTF-8 decoder of the ADM code. Length of the well-formed UTF-8 sequence at `s` (1 to 4)
// and its code point; 0 when the bytes there are not one (stray continuation byte, overlong form,
// encoded surrogate, past U+10FFFF, cut short). Callers replace each such byte by one U+FFFD, so a
// text reads and writes with the same replacements.
std::size_t decodeUtf8(const unsigned char* s, std::size_t available, char32_t& c);

// One counted reference on the XML library's process-wide initialisation. The library counts
// without synchronisation: make and drop these on one thread at a time.
class XmlPlatformReference {
public:
    XmlPlatformReference();
    ~XmlPlatformReference();
    XmlPlatformReference(const XmlPlatformReference&);
    XmlPlatformReference& operator=(const XmlPlatformReference&) { return *this; }
};

}  // namespace tavrel_storage_adm
