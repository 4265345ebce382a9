#pragma once

// The version of the OTMF master-file format and every rule that depends on it. A version below
// 0.5 never carries a micro number: 0.4.7 is 0.4.0. Parsing never fails; what cannot be read
// stays 0.

#include <cstdint>
#include <string>

#include "print_master/FormatVersion.h"

namespace tavrel_storage_tmf {

struct Version {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t micro = 0;

    constexpr Version() = default;
    constexpr Version(uint32_t major_, uint32_t minor_, uint32_t micro_)
        : major(major_), minor(minor_), micro(major_ == 0 && minor_ < 5 ? 0 : micro_)
    {
    }
    explicit Version(const std::string& text);
    // A version stated in a file, read as tavrel_storage::FormatVersion::read reads one.
    static bool read(const std::string& text, Version& out);

    // "0.4" below 0.5, else "0.5.1".
    std::string toString() const;
    // Always "major.minor".
    std::string toShortString() const;

    friend constexpr bool operator==(const Version& a, const Version& b)
    {
        return a.major == b.major && a.minor == b.minor && a.micro == b.micro;
    }
    friend constexpr bool operator!=(const Version& a, const Version& b) { return !(a == b); }
    friend constexpr bool operator<(const Version& a, const Version& b)
    {
        if (a.major != b.major)
            return a.major < b.major;
        if (a.minor != b.minor)
            return a.minor < b.minor;
        return a.micro < b.micro;
    }
    friend constexpr bool operator>(const Version& a, const Version& b) { return b < a; }
    friend constexpr bool operator<=(const Version& a, const Version& b) { return !(b < a); }
    friend constexpr bool operator>=(const Version& a, const Version& b) { return !(a < b); }
};

// The version every master file is written in.
inline constexpr Version currentVersion{0, 5, 1};
// The oldest master file that is read.
inline constexpr Version minimumVersion{0, 2, 0};
// The oldest ".metadata" file that is read.
inline constexpr Version minimumMetadataVersion{0, 4, 0};
// The oldest version a new master may request; generation-4 presentations default to it.
inline constexpr Version version04{0, 4, 0};
// The first version of generation-5 presentations.
inline constexpr Version version05{0, 5, 0};
// The first version whose channels are written in the "bedInstances"/"objects" form.
inline constexpr Version firstVersion05ChannelForm{0, 5, 0};

enum class MasterFileVersionCheck { accepted, acceptedNewerRevision, refused };

// Whether a master file of version v is read: from minimumVersion to currentVersion, and any
// revision of the current major.minor (read with a warning).
MasterFileVersionCheck checkMasterFileVersion(const Version& v);
// The refusal text for a version that checkMasterFileVersion refused.
std::string masterFileVersionRefusal(const Version& v);
extern const char* const newerRevisionWarning;

// Generation (4 or 5) of a presentation opened from a master file of version v.
uint32_t presentationGeneration(const Version& v);
// Whether a presentation written for w uses the "bedInstances"/"objects" channel form.
bool writesVersion05ChannelForm(const Version& w);
// Whether a ".metadata" file stating version v is read.
bool isSupportedMetadataVersion(const Version& v);
// Whether a descriptor loads a master of this version (0.3 and later).
bool descriptorAcceptsVersion(const tavrel_storage::FormatVersion& v);
// Whether a new master may be created with the requested version (none, or 0.4.0 to 0.5.1).
bool createAcceptsVersion(const tavrel_storage::FormatVersion& v);

}  // namespace tavrel_storage_tmf
