// Records shared by the IAB track file readers and writers.
#pragma once

#include "mxf/Types.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tavrel_storage::mxf {

// Who wrote a file (its Identification set) and which asset it is (the file package's UMID).
struct WriterInfo {
    Uuid assetUuid;
    Uuid productUuid;
    std::string companyName;
    std::string productName;
    std::string productVersion;  // VersionString
    std::string platform;
};

// What the IAB essence descriptor and the IAB soundfield label subdescriptor of an IMF file say.
struct IabDescriptor {
    Rational editRate;
    Rational audioSamplingRate;
    std::uint32_t quantizationBits = 0;
    std::uint64_t containerDuration = 0;
    std::optional<Rational> referenceImageEditRate;         // as stored (not reduced)
    std::optional<std::uint8_t> referenceAudioAlignmentLevel;
    std::optional<std::string> spokenLanguage;              // RFC 5646 tag; absent or empty when none
    std::optional<std::string> mcaTitle;
    std::optional<std::string> mcaTitleVersion;
    std::optional<std::string> mcaAudioContentKind;
    std::optional<std::string> mcaAudioElementKind;
};

// What the immersive-audio data descriptor and sub-descriptor of a DCP track file say.
struct DcpIaDescriptor {
    Rational editRate;
    std::uint64_t containerDuration = 0;  // ContainerDuration, or the index table's frame count
    std::optional<Ul> dataEssenceCoding;  // zero or absent in some files; not used to tell the kind
    std::uint8_t immersiveAudioVersion = 0;
    std::uint16_t maxChannelCount = 0;
    std::uint16_t maxObjectCount = 0;
    Uuid immersiveAudioId;
    std::uint32_t firstFrame = 0;
};

// One RP 2057 text-based metadata stream named in the header.
struct TextMetadataInfo {
    std::string trackName;        // name of the static track that carries it ("" when none)
    std::string mimeType;         // TextMIMEMediaType
    std::string dataDescription;  // TextDataDescription: the namespace looked up by readers
    std::string language;         // RFC5646TextLanguageCode ("" when absent)
    std::uint32_t streamSid = 0;  // GenericStreamSID
};

// Edit rates an IAB track file may have: those ST 2098-2 frames have (23.976 to 120).
bool isSupportedIabEditRate(const Rational& rate);
// Edit rates of a DCP immersive-audio track file: whole rates only, 24 to 240.
bool isSupportedDcpIaEditRate(const Rational& rate);

}  // namespace tavrel_storage::mxf
