#pragma once

// Maps between the ADM document of an IMF IAB track and the plug-in's two in-memory forms: the
// raw track's channel table (with its description and group texts and start time) and a
// storage descriptor's beds and objects.
//
// The document carries the channel table in its IDs: an audioObjectID holds the channel index
// of its (first) channel ("AO_" + hex of index + 1, 0x1000 bit set), a track UID the channel's
// position among the audio tracks ("ATU_" + hex of position + 1). The writer's default names
// ("Tavrel_Bed_n", "Tavrel_Obj_n", "Tavrel_Master_Content") read back as empty texts.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adm/AdmModel.h"
#include "tavrel_storage/records.h"

struct tavrel_storage_sys_s;
namespace tavrel_storage {
class Logger;
class PrintmasterStorageDesc;
}  // namespace tavrel_storage

namespace tavrel_storage_adm {

// Bed channel id (0..36) to its label and alternative label; writing uses the label.
const char* bedChannelLabel(std::uint32_t id);
const char* bedChannelAltLabel(std::uint32_t id);
// The first id whose label or alternative label equals the text exactly.
std::optional<std::uint32_t> bedChannelIdOfLabel(const std::string& label);
// The id an ADM speaker label names: one of ours (bedChannelIdOfLabel), or a BS.2051 label, bare
// ("M+030", "U+045", "LFE1") or in its URN form ("urn:itu:bs:2051:0:speaker:M+030"), of a
// position one of our labels stands for. None for any other text.
std::optional<std::uint32_t> bedChannelIdOfSpeakerLabel(const std::string& label);

// What the helper needs of a track's frame parameters (IAB shared info codes).
struct AdmTrackFormat {
    std::uint32_t sampleRateCode = 0;  // 0 48 kHz, 1 96 kHz
    std::uint32_t bitDepthCode = 1;    // 0 16-bit, 1 24-bit
    std::uint32_t samplesPerFrame = 0;
};

class ImfMxfAdmHelper {
public:
    // `file`, where given, is named by every refusal logged.
    explicit ImfMxfAdmHelper(tavrel_storage_sys_s* sys, std::string file = {});
    virtual ~ImfMxfAdmHelper();

    // Writes the document of a channel table; false (logged) when it cannot be made.
    bool channelsToAdm(const AdmTrackFormat& format, double startSeconds,
                       const std::vector<tavrel_storage_channel_desc>& channels,
                       std::vector<std::string> descriptions, std::vector<std::string> groups,
                       std::uint32_t frameCount, std::string& xml);

    // Any frame-parameter type with sampleRate, bitDepth and samplesPerFrame() (the IAB shared info).
    template <class SharedInfo>
    bool channelsToAdm(const SharedInfo& info, double startSeconds,
                       const std::vector<tavrel_storage_channel_desc>& channels,
                       std::vector<std::string> descriptions, std::vector<std::string> groups,
                       std::uint32_t frameCount, std::string& xml)
    {
        const AdmTrackFormat format{std::uint32_t(info.sampleRate), std::uint32_t(info.bitDepth),
                                    std::uint32_t(info.samplesPerFrame())};
        return channelsToAdm(format, startSeconds, channels, std::move(descriptions), std::move(groups), frameCount,
                             xml);
    }

    // The IAB ChannelID of the bed channel on a track; none when it is not known.
    using ChannelIdOfTrack = std::function<std::optional<std::uint32_t>(std::uint32_t position)>;

    // Rebuilds the channel table from a document. Where the ChannelID of a bed channel is known
    // (`channelIdOfTrack`) the master's rule holds: the speaker label decides where the ChannelID
    // may read as it, the ChannelID otherwise (an absent or unknown label included). Throws
    // InvalidTimecodeFormat for an invalid programme start; every other failure is logged and
    // gives false.
    bool admToChannels(const std::string& xml, double& startSeconds, std::vector<tavrel_storage_channel_desc>& channels,
                       std::vector<std::string>& descriptions, std::vector<std::string>& groups,
                       const ChannelIdOfTrack& channelIdOfTrack = {});

    // Takes the document's speaker label of the bed channel at a channel index (its track), with
    // the bed channel id the label names, if any.
    using BedLabelSink = std::function<void(std::uint32_t channelIndex, const std::string& speakerLabel,
                                            std::optional<std::uint32_t> bedChannelId)>;

    // Applies the document's start, names and groups to a descriptor; with `check`, first
    // compares the document with the descriptor's layout. With `labels`, each bed channel's
    // speaker label is first handed to it, matched to the channel by its track reference.
    bool admToDesc(const std::string& xml, tavrel_storage::PrintmasterStorageDesc& desc, bool check,
                   const BedLabelSink& labels = {});

private:
    bool checkAdmAgainstDesc(const AdmDescription& description, tavrel_storage::PrintmasterStorageDesc& desc);
    static void chooseBedLabels(const AdmDescription& description, tavrel_storage::PrintmasterStorageDesc& desc,
                                const BedLabelSink& sink);
    void parse(const std::string& xml, AdmDescription& out);
    void log(const std::string& text);

    tavrel_storage_sys_s* sys_;
    tavrel_storage::Logger* logger_;
    std::string file_;
};

}  // namespace tavrel_storage_adm
