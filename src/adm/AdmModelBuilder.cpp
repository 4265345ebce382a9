/*
 * Builds the tables of an ADM model from a flat description of beds and objects, inventing the IDs
 * that link the records. build() handles the beds first and the objects after them, and both steps
 * write into the shared model_ while per-kind counters supply the next free number. Beds look for
 * existing pack, channel, stream and track formats by speaker before they create new ones, whereas
 * an object gets a fresh set. The free functions at the top format and parse the IDs and map
 * speaker labels to names and positions, and are usable without a builder.
 */
#include "adm/AdmModelBuilder.h"

#include <cstdio>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace tavrel_storage_adm {

namespace {

// One row of the speaker table. The label is the short form used in descriptions, without the
// "RC_" prefix that speakerPositionOfLabel puts in front before it compares.
struct Speaker {
    const char* label;
    const char* name;
    double x, y, z;
};

// Positions are room-centric: x runs from -1 at the left to 1 at the right, y from -1 at the rear
// to 1 at the front, and z is 1 for the high and top speakers. Both lookups scan from the top and
// stop at the first match, so a label must stay unique.
constexpr Speaker kSpeakers[] = {
    {"L", "RoomCentricLeft", -1.0, 1.0, 0.0},
    {"R", "RoomCentricRight", 1.0, 1.0, 0.0},
    {"C", "RoomCentricCenter", 0.0, 1.0, 0.0},
    {"LFE", "RoomCentricLFE", -1.0, 1.0, -1.0},
    {"Ls", "RoomCentricLeftSurround", -1.0, -0.36397, 0.0},
    {"Rs", "RoomCentricRightSurround", 1.0, -0.36397, 0.0},
    {"Lss", "RoomCentricLeftSideSurround", -1.0, 0.0, 0.0},
    {"Rss", "RoomCentricRightSideSurround", 1.0, 0.0, 0.0},
    {"Lrs", "RoomCentricLeftRearSurround", -1.0, -1.0, 0.0},
    {"Rrs", "RoomCentricRightRearSurround", 1.0, -1.0, 0.0},
    {"Lfh", "RoomCentricLeftFrontHigh", -1.0, 1.0, 1.0},
    {"Rfh", "RoomCentricRightFrontHigh", 1.0, 1.0, 1.0},
    {"Lts", "RoomCentricLeftTopSurround", -1.0, 0.0, 1.0},
    {"Rts", "RoomCentricRightTopSurround", 1.0, 0.0, 1.0},
    {"Lrh", "RoomCentricLeftRearHigh", -1.0, -1.0, 1.0},
    {"Rrh", "RoomCentricRightRearHigh", 1.0, -1.0, 1.0},
    {"Lw", "RoomCentricLeftWide", -1.0, 0.677419, 0.0},
    {"Rw", "RoomCentricRightWide", 1.0, 0.677419, 0.0},
    {"LFE2", "RoomCentricLFE2", 1.0, 1.0, -1.0},
};

const char* const kMasterContent = "Tavrel_Master_Content";
const char* const kZeroTime = "00:00:00.00000";

// Upper half of the 32-bit format numbers. Kind 0 is what buildObject passes and gives 3; buildBed
// passes 1 and gets 1, as would other non-zero kinds.
std::uint32_t typeWord(std::uint32_t kind)
{
    return kind == 0 ? 3u : 1u;
}

std::string decimal(unsigned value)
{
    return std::to_string(value);
}

}  // namespace

// Unlike typeWord, an unknown kind is not folded into the bed type here: it gives an empty string.
std::string typeLabelText(std::uint32_t kind)
{
    if (kind == 0)
        return "0003";
    if (kind == 1)
        return "0001";
    return std::string();
}

// Numbers come out as lower-case hex, zero-padded to at least the given width; a larger number is
// printed longer, not cut. A width2 of 0 leaves out the second group. For example prefix "AT",
// value 0x00030002, width 8, value2 1 and width2 2 give "AT_00030002_01".
std::string formatAdmId(const char* prefix, std::uint32_t value, int width, std::uint32_t value2, int width2)
{
    char text[64];
    if (width2 != 0)
        std::snprintf(text, sizeof text, "%s_%0*x_%0*x", prefix, width, value, width2, value2);
    else
        std::snprintf(text, sizeof text, "%s_%0*x", prefix, width, value);
    return text;
}

// Setting bit 12 puts these numbers in the range that starts at 1001, so programme 1 becomes
// "APR_1001".
std::string makeProgrammeId(std::uint32_t n) { return formatAdmId("APR", n | 0x1000u, 4); }
std::string makeContentId(std::uint32_t n) { return formatAdmId("ACO", n | 0x1000u, 4); }
// The number is cut to 16 bits first, which keeps the ID at four digits. Object 1 becomes
// "AO_1001", and parseObjectIdNumber turns that back into the zero-based 0.
std::string makeObjectId(std::uint32_t n) { return formatAdmId("AO", std::uint16_t(n) | 0x1000u, 4); }

// The shift binds tighter than the bitwise or, so the type lands in the upper 16 bits and n in the
// lower 16. Kind 1 with n = 2 gives "AP_00010002". n must stay below 0x10000 or it would run into
// the type half.
std::string makePackFormatId(std::uint32_t kind, std::uint32_t n)
{
    return formatAdmId("AP", typeWord(kind) << 16 | n, 8);
}

std::string makeChannelFormatId(std::uint32_t kind, std::uint32_t n)
{
    return formatAdmId("AC", typeWord(kind) << 16 | n, 8);
}

std::string makeStreamFormatId(std::uint32_t kind, std::uint32_t n)
{
    return formatAdmId("AS", typeWord(kind) << 16 | n, 8);
}

// k is the track's number within its format, printed as a two-digit suffix; both callers here pass
// 1.
std::string makeTrackFormatId(std::uint32_t kind, std::uint32_t n, std::uint32_t k)
{
    return formatAdmId("AT", typeWord(kind) << 16 | n, 8, k, 2);
}

std::string makeTrackUid(std::uint32_t n) { return formatAdmId("ATU", n, 8); }

// The prefix brings its own underscore here, "AB_" and not "AB", because the pattern has none
// after it, unlike formatAdmId. The block number is 64 bits wide.
std::string makeBlockFormatId(const char* prefix, std::uint32_t a, std::uint32_t b, std::uint64_t block)
{
    char text[80];
    std::snprintf(text, sizeof text, "%s%04x%x_%08llx", prefix, a, b, static_cast<unsigned long long>(block));
    return text;
}

// Returns a zero-based index: "ATU_00000001" gives 0. "ATU_00000000" is refused, since no index
// lies before the first.
std::optional<std::uint32_t> parseTrackUidNumber(const std::string& text)
{
    unsigned value = 0;
    if (std::sscanf(text.c_str(), "ATU_%08x", &value) != 1)
        return std::nullopt;
    // Read as signed, a number with its top bit set turns negative, so the one comparison below
    // refuses it together with zero.
    const auto number = std::int32_t(value);
    if (number < 1)
        return std::nullopt;
    return std::uint32_t(number - 1);
}

std::optional<std::uint32_t> parseObjectIdNumber(const std::string& text)
{
    unsigned value = 0;
    // 1001 is the first object number, so anything lower has no zero-based index. The check also
    // keeps the subtraction from wrapping around.
    if (std::sscanf(text.c_str(), "AO_%04x", &value) != 1 || value < 0x1001u)
        return std::nullopt;
    return std::uint32_t(value - 0x1001u);
}

// Throws on an unknown label, which stops buildBed before it can store a channel without a name.
std::string speakerNameOfLabel(const std::string& label)
{
    for (const Speaker& s : kSpeakers) {
        if (label == s.label)
            return s.name;
    }
    throw std::runtime_error("Unsupported speaker label");
}

// Expects the prefixed form, such as "RC_Ls", and matches it whole. An unknown label is no error
// here: the position stays at the origin.
void speakerPositionOfLabel(const std::string& speakerLabel, double& x, double& y, double& z)
{
    x = y = z = 0.0;
    for (const Speaker& s : kSpeakers) {
        if (speakerLabel == std::string("RC_") + s.label) {
            x = s.x;
            y = s.y;
            z = s.z;
            return;
        }
    }
}

AdmModelBuilder::AdmModelBuilder(const AdmDescription& description) : description_(description)
{
    std::ostringstream rate;
    // The classic locale keeps digit grouping out of the number. With a global locale that groups
    // thousands, 48000 could otherwise be written as "48,000", which trackCount would refuse on
    // reading.
    rate.imbue(std::locale::classic());
    rate << description.sampleRate;
    sampleRateText_ = rate.str();
    bitDepthText_ = std::to_string(description.bitDepth);

    AudioProgramme& programme = model_.programme;
    programme.audioProgrammeID = makeProgrammeId(1);
    programme.audioProgrammeName = "Tavrel_Master";
    programme.start = description.start;
    programme.end = description.end;
    programme.duration = description.duration;
}

// Meant to be called once per builder. The counters and model_ are not reset, so a second call
// would list the same objects in their contents again and create further object formats.
AdmModel AdmModelBuilder::build()
{
    for (const AdmDescription::Bed& bed : description_.beds)
        buildBed(bed);
    // Objects are numbered from 1 in the order of the description, and that number ends up in
    // their default names.
    std::uint32_t k = 0;
    for (const AdmDescription::Object& object : description_.objects)
        buildObject(object, ++k);
    return model_;
}

void AdmModelBuilder::buildBed(const AdmDescription::Bed& bed)
{
    const unsigned n = ++beds_;
    // A bed with the same speakers in the same order as an earlier one shares its pack, and the
    // pack counter moves only when a new pack is needed.
    std::string packId = findPackForBed(bed);
    if (packId.empty())
        packId = makePackFormatId(1, ++bedPacks_);

    IdList trackUids;
    IdList channelFormatIds;
    for (const AdmDescription::BedChannel& channel : bed.channels) {
        const std::string name = speakerNameOfLabel(channel.label);
        const std::string pcmName = "PCM_" + name;
        // Formats are shared between beds by speaker name. If the first bed is L, R and the second
        // L, R, C, the second reuses the channel, stream and track formats of L and R, creates a
        // third set for C, and gets a pack of its own.
        std::string channelFormatId = findChannelFormatIdByName(name);
        std::string streamFormatId = findStreamFormatIdByName(pcmName);
        std::string trackFormatId = findTrackFormatIdByName(pcmName);

        if (channelFormatId.empty()) {
            channelFormatId = makeChannelFormatId(1, ++bedChannelFormats_);
            AudioChannelFormat format{channelFormatId, name, "0001", "RC_" + channel.label, 0.0, 0.0, 0.0};
            // The label has already passed speakerNameOfLabel, so a row exists and the origin
            // fallback is not reached from here.
            speakerPositionOfLabel(format.speakerLabel, format.x, format.y, format.z);
            model_.channelFormats[channelFormatId] = format;
        }
        // Track and stream format refer to each other, so both IDs have to be settled before
        // either record is written below.
        if (trackFormatId.empty()) {
            trackFormatId = makeTrackFormatId(1, ++bedTrackFormats_, 1);
            if (streamFormatId.empty())
                streamFormatId = makeStreamFormatId(1, ++bedStreamFormats_);
        }
        if (model_.trackFormats.count(trackFormatId) == 0)
            model_.trackFormats[trackFormatId] = AudioTrackFormat{trackFormatId, "PCM", "0001", pcmName, streamFormatId};
        auto stream = model_.streamFormats.find(streamFormatId);
        if (stream == model_.streamFormats.end()) {
            model_.streamFormats[streamFormatId] =
                AudioStreamFormat{streamFormatId, "PCM", "0001", pcmName, channelFormatId, packId, trackFormatId};
        } else {
            // A stream format shared by beds of different layouts names the last bed's pack.
            stream->second.audioPackFormatIDRef = packId;
        }
        // The track UID names this bed's own pack, which keeps beds apart even where they share a
        // stream format. Records are keyed by UID, so a repeated UID replaces the earlier record.
        model_.trackUIDs[channel.trackUID] =
            AudioTrackUID{channel.trackUID, sampleRateText_, bitDepthText_, trackFormatId, packId};
        trackUids.push_back(channel.trackUID);
        channelFormatIds.push_back(channelFormatId);
    }

    // Written after the loop because it needs the complete channel list. The list keeps the bed's
    // channel order, which findPackForBed compares position by position.
    if (model_.packFormats.count(packId) == 0) {
        model_.packFormats[packId] = AudioPackFormat{
            packId, "0001", "TavrelCustomPackFormat" + decimal(bedPacks_ & 0xEFFFu), channelFormatIds};
    }

    const std::string contentId = contentIdForName(bed.contentName.empty() ? kMasterContent : bed.contentName);
    model_.contents[contentId].audioObjectIDRefs.push_back(bed.objectID);

    const std::string name = bed.name.empty() ? "Tavrel_Bed_" + decimal(n & 0xEFFFu) : bed.name;
    // A bed starts at zero and lasts as long as the whole description; only objects carry times of
    // their own.
    model_.objects[bed.objectID] = AudioObject{bed.objectID, name, kZeroTime, description_.duration, packId, trackUids, {}};
}

void AdmModelBuilder::buildObject(const AdmDescription::Object& object, std::uint32_t k)
{
    // Nothing is looked up for reuse: an object's formats belong to it alone. The four counters
    // rise together, so the first object gets "AC_00030001", "AS_00030001", "AT_00030001_01" and
    // "AP_00030001".
    const std::string channelFormatId = makeChannelFormatId(0, ++objectChannelFormats_);
    const std::string streamFormatId = makeStreamFormatId(0, ++objectStreamFormats_);
    const std::string trackFormatId = makeTrackFormatId(0, ++objectTrackFormats_, 1);
    const std::string packId = makePackFormatId(0, ++objectPacks_);
    const std::string label = "Tavrel_Obj_" + decimal(k);
    const std::string pcmName = "PCM_" + label;

    model_.trackUIDs[object.trackUID] =
        AudioTrackUID{object.trackUID, sampleRateText_, bitDepthText_, trackFormatId, packId};
    // Object channel formats have their own table. The writer emits them one at a time with their
    // blocks, and resolveAdmModel tells an object track from a bed track by the table that holds
    // its channel format.
    model_.objectChannelFormats[channelFormatId] = AudioChannelFormat{channelFormatId, label, "0003", "", 0.0, 0.0, 0.0};
    model_.streamFormats[streamFormatId] =
        AudioStreamFormat{streamFormatId, "PCM", "0003", pcmName, channelFormatId, packId, trackFormatId};
    model_.trackFormats[trackFormatId] = AudioTrackFormat{trackFormatId, "PCM", "0003", pcmName, streamFormatId};
    const std::string defaultName = "Tavrel_Obj_" + decimal(k & 0xEFFFu);
    model_.packFormats[packId] = AudioPackFormat{packId, "0003", defaultName, {channelFormatId}};

    const std::string name = object.name.empty() ? defaultName : object.name;
    model_.objects[object.objectID] =
        AudioObject{object.objectID, name, object.start, object.duration, packId, {object.trackUID}, {}};

    const std::string contentId = contentIdForName(object.contentName.empty() ? kMasterContent : object.contentName);
    model_.contents[contentId].audioObjectIDRefs.push_back(object.objectID);
}

// Returns an empty string when no pack fits. Order counts: a pack of L, R does not match a bed of
// R, L.
std::string AdmModelBuilder::findPackForBed(const AdmDescription::Bed& bed) const
{
    std::string found;
    for (const auto& [id, pack] : model_.packFormats) {
        if (pack.audioChannelFormatIDRefs.size() != bed.channels.size())
            continue;
        bool matches = true;
        for (std::size_t i = 0; i < bed.channels.size() && matches; ++i) {
            // Only bed channel formats are searched, so an object's pack with one channel cannot
            // match a bed with one channel.
            const auto format = model_.channelFormats.find(pack.audioChannelFormatIDRefs[i]);
            matches = format != model_.channelFormats.end() &&
                      format->second.audioChannelFormatName == speakerNameOfLabel(bed.channels[i].label);
        }
        if (matches)
            found = id;
    }
    return found;
}

std::string AdmModelBuilder::findChannelFormatIdByName(const std::string& name) const
{
    for (const auto& [id, format] : model_.channelFormats) {
        if (format.audioChannelFormatName == name)
            return id;
    }
    return std::string();
}

std::string AdmModelBuilder::findStreamFormatIdByName(const std::string& name) const
{
    for (const auto& [id, format] : model_.streamFormats) {
        if (format.audioStreamFormatName == name)
            return id;
    }
    return std::string();
}

std::string AdmModelBuilder::findTrackFormatIdByName(const std::string& name) const
{
    for (const auto& [id, format] : model_.trackFormats) {
        if (format.audioTrackFormatName == name)
            return id;
    }
    return std::string();
}

// Hands out one content per distinct name and lists it in the programme at first use, so beds'
// contents come before those that only objects use. Callers replace an empty name beforehand.
std::string AdmModelBuilder::contentIdForName(const std::string& name)
{
    const auto known = contentIds_.find(name);
    if (known != contentIds_.end())
        return known->second;
    const std::string id = makeContentId(++contents_);
    // The full record must exist before the caller appends its object reference; indexing a
    // missing ID would create a content without ID or name.
    model_.contents[id] = AudioContent{id, name, {}};
    model_.programme.audioContentIDRefs.push_back(id);
    contentIds_[name] = id;
    return id;
}

}  // namespace tavrel_storage_adm
