/*
 * Parses and prints master file versions and decides from them what may be read, created or
 * written. The constructor from text is lenient and keeps the numbers it got before the first
 * mismatch, while read() reports failure. Below 0.5 the third number does not count: the text
 * constructor resets it and toString() leaves it out. The functions at the end compare a version
 * with fixed limits; Presentation takes its generation and channel form from them.
 */
#include "TmfVersion.h"

#include <cctype>
#include <limits>
#include <tuple>

namespace tavrel_storage_tmf {

namespace {

// Reads version text the way a formatted stream extraction would, but without a locale and
// without accepting signs: an unsigned decimal number after optional white space.
class VersionScanner {
public:
    explicit VersionScanner(const std::string& text) : text_(text) {}

    bool number(uint32_t& out)
    {
        skipSpace();
        size_t p = pos_;
        uint64_t value = 0;
        while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
            value = value * 10 + uint64_t(text_[p] - '0');
            // Tested after each digit, so the 64-bit value cannot overflow: 4294967295 is accepted
            // and 4294967296 refused, however many digits follow.
            if (value > std::numeric_limits<uint32_t>::max())
                return false;
            ++p;
        }
        if (p == pos_)
            return false;
        pos_ = p;
        out = uint32_t(value);
        return true;
    }

    bool dot()
    {
        skipSpace();
        if (pos_ >= text_.size())
            return false;
        // The character is consumed even when it is no dot, which is why the constructor stops at
        // the first false.
        return text_[pos_++] == '.';
    }

private:
    void skipSpace()
    {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])) &&
               text_[pos_] != '\0')
            ++pos_;
    }

    // Held by reference, so the text has to outlive the scanner.
    const std::string& text_;
    size_t pos_ = 0;
};

tavrel_storage::FormatVersion asFormatVersion(const Version& v) { return tavrel_storage::FormatVersion(v.toString()); }

bool formatVersionLess(const tavrel_storage::FormatVersion& a, const tavrel_storage::FormatVersion& b)
{
    return std::tie(a.major, a.minor, a.micro) < std::tie(b.major, b.minor, b.micro);
}

}  // namespace

Version::Version(const std::string& text)
{
    VersionScanner scan(text);
    uint32_t value = 0;
    if (!scan.number(value))
        return;
    major = value;
    // Text after the last number read is ignored: "1.x" sets just the major number, and "0.5.1abc"
    // gives 0.5.1.
    if (scan.dot() && scan.number(value)) {
        minor = value;
        if (scan.dot() && scan.number(value))
            micro = value;
    }
    if (major == 0 && minor < 5)
        micro = 0;
}

bool Version::read(const std::string& text, Version& out)
{
    tavrel_storage::FormatVersion read;
    if (!tavrel_storage::FormatVersion::read(text, read))
        return false;
    out = Version(read.major, read.minor, read.micro);
    return true;
}

std::string Version::toString() const
{
    std::string text = std::to_string(major) + '.' + std::to_string(minor);
    if (!(major == 0 && minor < 5))
        text += '.' + std::to_string(micro);
    return text;
}

std::string Version::toShortString() const { return std::to_string(major) + '.' + std::to_string(minor); }

const char* const newerRevisionWarning = "Loading file with revision update version, some keys may be ignored";

MasterFileVersionCheck checkMasterFileVersion(const Version& v)
{
    if (minimumVersion <= v && v <= currentVersion)
        return MasterFileVersionCheck::accepted;
    // Having the current major and minor number is enough, so a higher third number still loads; a
    // higher minor number is refused.
    if (v.major == currentVersion.major && v.minor == currentVersion.minor)
        return MasterFileVersionCheck::acceptedNewerRevision;
    return MasterFileVersionCheck::refused;
}

std::string masterFileVersionRefusal(const Version& v)
{
    std::string text = "Invalid file version " + v.toString() + ", expecting at ";
    // Meant for a refused version: one that is not above the current version is reported as too
    // old.
    if (v > currentVersion)
        text += "most " + currentVersion.toShortString();
    else
        text += "least " + minimumVersion.toString();
    return text;
}

uint32_t presentationGeneration(const Version& v) { return v < version05 ? 4 : 5; }

bool writesVersion05ChannelForm(const Version& w) { return !(w < firstVersion05ChannelForm); }

bool isSupportedMetadataVersion(const Version& v) { return !(v < minimumMetadataVersion); }

bool descriptorAcceptsVersion(const tavrel_storage::FormatVersion& v) { return !(v.major == 0 && v.minor < 3); }

bool createAcceptsVersion(const tavrel_storage::FormatVersion& v)
{
    // A default-constructed version is accepted ahead of the range check, which includes both of
    // its ends.
    if (v == tavrel_storage::FormatVersion())
        return true;
    return !formatVersionLess(v, asFormatVersion(version04)) && !formatVersionLess(asFormatVersion(currentVersion), v);
}

}  // namespace tavrel_storage_tmf
