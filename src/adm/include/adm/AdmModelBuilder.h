#pragma once

// Turns an AdmDescription into an AdmModel with generated IDs and names and every cross
// reference filled in: the inverse of the resolution the reader runs. The same description
// always gives the same model (per-kind counters start at 0x1001 in every builder).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "adm/AdmModel.h"

namespace tavrel_storage_adm {

// Element kinds of the ID makers: 0 objects (typeLabel "0003"), 1 loudspeakers ("0001").
std::string typeLabelText(std::uint32_t kind);
std::string formatAdmId(const char* prefix, std::uint32_t value, int width, std::uint32_t value2 = 0, int width2 = 0);
std::string makeProgrammeId(std::uint32_t n);
std::string makeContentId(std::uint32_t n);
std::string makeObjectId(std::uint32_t n);
std::string makePackFormatId(std::uint32_t kind, std::uint32_t n);
std::string makeChannelFormatId(std::uint32_t kind, std::uint32_t n);
std::string makeStreamFormatId(std::uint32_t kind, std::uint32_t n);
std::string makeTrackFormatId(std::uint32_t kind, std::uint32_t n, std::uint32_t k);
std::string makeTrackUid(std::uint32_t n);
std::string makeBlockFormatId(const char* prefix, std::uint32_t a, std::uint32_t b, std::uint64_t block);

// "ATU_" + hex number >= 1: the zero-based track position.
std::optional<std::uint32_t> parseTrackUidNumber(const std::string& text);
// "AO_" + hex number >= 0x1001: the zero-based channel index.
std::optional<std::uint32_t> parseObjectIdNumber(const std::string& text);

// Bed channel label ("L") to audioChannelFormatName; throws std::runtime_error
// "Unsupported speaker label" for any other label.
std::string speakerNameOfLabel(const std::string& label);
// speakerLabel ("RC_L") to the Cartesian loudspeaker position; unknown labels leave 0, 0, 0.
void speakerPositionOfLabel(const std::string& speakerLabel, double& x, double& y, double& z);

class AdmModelBuilder {
public:
    explicit AdmModelBuilder(const AdmDescription& description);
    AdmModel build();

private:
    std::string findPackForBed(const AdmDescription::Bed& bed) const;
    std::string findChannelFormatIdByName(const std::string& name) const;
    std::string findStreamFormatIdByName(const std::string& name) const;
    std::string findTrackFormatIdByName(const std::string& name) const;
    std::string contentIdForName(const std::string& name);
    void buildBed(const AdmDescription::Bed& bed);
    void buildObject(const AdmDescription::Object& object, std::uint32_t k);

    const AdmDescription& description_;
    AdmModel model_;
    std::map<std::string, std::string> contentIds_;  // audioContentName -> audioContentID
    std::string sampleRateText_;
    std::string bitDepthText_;

    std::uint16_t contents_ = 0x1000;
    std::uint16_t beds_ = 0x1000;
    std::uint16_t bedPacks_ = 0x1000;
    std::uint16_t bedChannelFormats_ = 0x1000;
    std::uint16_t bedStreamFormats_ = 0x1000;
    std::uint16_t bedTrackFormats_ = 0x1000;
    std::uint16_t objectPacks_ = 0x1000;
    std::uint16_t objectChannelFormats_ = 0x1000;
    std::uint16_t objectStreamFormats_ = 0x1000;
    std::uint16_t objectTrackFormats_ = 0x1000;
};

}  // namespace tavrel_storage_adm
