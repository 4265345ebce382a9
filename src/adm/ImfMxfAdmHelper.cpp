/*
 * Converts between the raw track's channel table and ADM XML, and fits parsed ADM data onto a
 * PrintmasterStorageDesc. channelsToAdm groups table entries into an AdmDescription and writes it
 * out; admToChannels and admToDesc first parse the text back into one. The track position links
 * the two sides: it counts from 0, while the numbers given to makeTrackUid count from 1. The label
 * helpers turn speaker names, our own or ITU ones, into bed channel ids. Input that does not fit
 * makes a conversion log the reason and return false, by which time some outputs may already have
 * changed.
 */
#include "adm/ImfMxfAdmHelper.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "adm/AdmHelpers.h"
#include "adm/AdmModelBuilder.h"
#include "adm/AdmXmlWriter.h"
#include "adm/MiniParser.h"
#include "adm/Parser.h"
#include "rules/BedChannelLabels.h"
#include "rules/IabRules.h"
#include "adm/XmlStrings.h"
#include "print_master/MetadataRecordConversion.h"
#include "print_master/PrintmasterStorageDesc.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage_adm {

namespace {

// Upper bound, exclusive, for the bed channel ids that channelsToAdm accepts.
constexpr std::uint32_t kBedChannelIdCount = tavrel_storage::kBedChannelLabelCount;

// Content name that groupText reads back as no group at all.
const char* const kMasterContent = "Tavrel_Master_Content";

// The refusal of an audioObjectID that holds no channel index.
std::string objectIdText(const std::string& objectID)
{
    return "Invalid ADM BWF XML format: cannot decode channel input ID from audioObjectID \"" + objectID + "\"";
}

bool startsWith(const std::string& text, const char* prefix)
{
    // With a start position of 0, rfind can match only at the beginning, so the rest of the text
    // is not searched.
    return text.rfind(prefix, 0) == 0;
}

// A writer's default name stands for an empty text.
std::string nameText(const std::string& name, const char* defaultPrefix)
{
    // The whole name is dropped, whatever follows the prefix: "Tavrel_Obj_7" reads as an empty
    // text.
    return startsWith(name, defaultPrefix) ? std::string() : name;
}

std::string groupText(const std::string& contentName)
{
    // Compares the full name, unlike nameText, so a longer name that merely begins this way is
    // kept.
    return contentName == kMasterContent ? std::string() : contentName;
}

void logWith(tavrel_storage::Logger* logger, const std::string& text)
{
    admLog(logger, TAVREL_STORAGE_LOG_ERROR, text);
}

// The parsed bed that holds the descriptor bed's first audio channel, by its track reference
// (wherever the document lists it).
const AdmDescription::Bed* matchingBed(const AdmDescription& description,
                                       const tavrel_storage::PrintmasterStorageDesc::Bed& bed)
{
    // Only the first channel identifies the bed. A bed with no channels, or with a null first one,
    // therefore matches nothing, and callers must handle the null result.
    if (bed.channels.empty() || !bed.channels.front())
        return nullptr;
    const std::uint32_t input = bed.channels.front()->index;
    for (const AdmDescription::Bed& parsed : description.beds) {
        for (const AdmDescription::BedChannel& channel : parsed.channels) {
            const auto position = parseTrackUidNumber(channel.trackUID);
            if (position && *position == input)
                return &parsed;
        }
    }
    return nullptr;
}

// A reference as a refusal names it: the track UID and the audioObject that lists it.
std::string referenceText(const std::string& trackUID, const std::string& objectID)
{
    return "audioTrackUIDRef \"" + trackUID + "\" of audioObject \"" + objectID + "\"";
}

// "1 channel", "2 channels".
std::string countText(std::size_t n, const char* noun)
{
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// The audioObjects of the document's beds, for a refusal: "1 bed (audioObject "AO_1001")".
std::string bedsText(const AdmDescription& description)
{
    const std::size_t n = description.beds.size();
    std::string text = std::to_string(n) + (n == 1 ? " bed" : " beds");
    // No beds gives just "0 beds". Two give: 2 beds (audioObjects "AO_1001", "AO_1003"), where the
    // first turn opens the bracket and the last one closes it.
    for (std::size_t i = 0; i < n; ++i)
        text += (i == 0 ? (n == 1 ? " (audioObject \"" : " (audioObjects \"") : ", \"") +
                description.beds[i].objectID + "\"" + (i + 1 == n ? ")" : "");
    return text;
}

// The place in a descriptor bed of the channel on a track; the bed's size when none is.
std::size_t placeOfTrack(const tavrel_storage::PrintmasterStorageDesc::Bed& bed, std::uint32_t position)
{
    // Null channels are stepped over. Callers must compare the result with the bed's size before
    // using it as an index.
    std::size_t j = 0;
    while (j < bed.channels.size() && !(bed.channels[j] && bed.channels[j]->index == position))
        ++j;
    return j;
}

// BS.2051 loudspeaker labels (as BS.2094's common definitions name them) at the positions our
// labels stand for: the ITU layouts' front heights (U+030 in 4+5+0, U+045 in 4+7+0) read as Lfh,
// their rear heights (U+110, U+135) as Lrh, as the ITU ChannelIDs of those layouts do.
struct ItuSpeaker {
    const char* label;
    std::uint32_t id;  // bed channel id (BedChannelLabels.h)
};
// Several labels may share an id, as U+030 and U+045 both give 32, so the table can be read only
// from label to id. No label occurs twice, so the order of the entries does not matter.
constexpr ItuSpeaker kItuSpeakers[] = {
    {"M+030", 0},  {"M-030", 1},  {"M+000", 2},  {"LFE1", 3},   {"M+090", 4},  {"M-090", 5},  {"M+135", 6},
    {"M-135", 7},  {"U+090", 8},  {"U-090", 9},  {"M+110", 15}, {"M-110", 16}, {"M+060", 17}, {"M-060", 18},
    {"U+030", 32}, {"U-030", 33}, {"U+045", 32}, {"U-045", 33}, {"U+110", 34}, {"U-110", 35}, {"U+135", 34},
    {"U-135", 35}, {"LFE2", 36},
};

// "urn:itu:bs:2051:<version>:speaker:<label>" to its label; any other text as it is.
std::string withoutItuUrn(const std::string& text)
{
    const std::string head = "urn:itu:bs:2051:";
    const std::string middle = ":speaker:";
    if (text.compare(0, head.size(), head) != 0)
        return text;
    // Example: in "urn:itu:bs:2051:0:speaker:M+030" the head takes 16 characters and the version
    // digit moves the position to 17. Skipping the 9 characters of the middle part leaves "M+030".
    std::size_t at = head.size();
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at;
    // At least one version digit is required. The position is never past the end of the text, so
    // compare cannot throw, even when the text stops after the digits.
    if (at == digits || text.compare(at, middle.size(), middle) != 0)
        return text;
    return text.substr(at + middle.size());
}

}  // namespace

const char* bedChannelLabel(std::uint32_t id)
{
    return tavrel_storage::bed_channel_label(id);
}

const char* bedChannelAltLabel(std::uint32_t id)
{
    return tavrel_storage::bed_channel_label_alias(id);
}

std::optional<std::uint32_t> bedChannelIdOfLabel(const std::string& label)
{
    // Stays local, so that a failed lookup gives the caller nullopt and not a leftover number.
    std::uint32_t id = 0;
    if (tavrel_storage::bed_channel_id_from_label(label, id))
        return id;
    return std::nullopt;
}

std::optional<std::uint32_t> bedChannelIdOfSpeakerLabel(const std::string& label)
{
    // Our own labels come first, tried on the text as given. The ITU table is searched only after
    // that, and it is the only one searched with the URN part removed.
    if (const auto ours = bedChannelIdOfLabel(label))
        return ours;
    const std::string itu = withoutItuUrn(label);
    for (const ItuSpeaker& speaker : kItuSpeakers) {
        if (itu == speaker.label)
            return speaker.id;
    }
    return std::nullopt;
}

ImfMxfAdmHelper::ImfMxfAdmHelper(tavrel_storage_sys_s* sys, std::string file)
    : sys_(sys), logger_(sys ? tavrel_storage_get_logger(sys, "ImfMxfAdmHelper") : nullptr), file_(std::move(file))
{
}

ImfMxfAdmHelper::~ImfMxfAdmHelper() = default;

void ImfMxfAdmHelper::log(const std::string& text)
{
    // The file name is added only when there is one, so that messages about several documents can
    // be told apart.
    logWith(logger_, file_.empty() ? text : text + " (in " + file_ + ")");
}

// A new parser for every document; throws InvalidDocumentFormat (logged).
void ImfMxfAdmHelper::parse(const std::string& xml, AdmDescription& out)
{
    // The factory gets a pointer to this local stream. It is declared before the parser so that it
    // is destroyed after it.
    std::istringstream in(xml);
    Parser parser(sys_);
    parser.setInputSourceFactory(std::make_shared<StreamInputSourceFactory>(&in));
    parser.setDocumentName(file_);
    parser.parse(out, nullptr, nullptr, false);
}

bool ImfMxfAdmHelper::channelsToAdm(const AdmTrackFormat& format, double startSeconds,
                                    const std::vector<tavrel_storage_channel_desc>& channels,
                                    std::vector<std::string> descriptions, std::vector<std::string> groups,
                                    std::uint32_t frameCount, std::string& xml)
{
    // A rate of 0 means the code is unknown. It is refused here, before the rate is used to turn
    // sample counts into time.
    if (tavrel_storage::iab_sample_rate_hz(format.sampleRateCode) == 0) {
        log("Invalid sample rate.");
        return false;
    }
    const double rate = tavrel_storage::iab_sample_rate_hz(format.sampleRateCode);
    AdmDescription description;
    // Code 0 gives 16 bits and code 1 gives 24; any other code is passed on as 0 and not refused.
    description.reset(rate, format.bitDepthCode == 0 ? 16 : format.bitDepthCode == 1 ? 24 : 0);

    // Widened before the multiplication: 2000 samples per frame over 3,000,000 frames is
    // 6,000,000,000, which does not fit 32 bits.
    const std::uint64_t length = std::uint64_t(format.samplesPerFrame) * frameCount;
    std::string lengthText;
    std::string zeroTime;
    try {
        description.start = secondsToAdmTimecode(startSeconds);
        lengthText = samplesToAdmTimecode(length, rate);
        zeroTime = secondsToAdmTimecode(0.0);
    } catch (const InvalidTimecodeFormat& e) {
        log(std::string("Cannot create ADM XML: ") + e.what());
        return false;
    }
    // The programme's end is the track length, not start plus length.
    description.end = description.duration = lengthText;

    // The text lists are kept as long as the table by the raw track; shorter ones read as empty.
    auto textAt = [](const std::vector<std::string>& texts, std::size_t i) {
        return i < texts.size() ? texts[i] : std::string();
    };
    // A text longer than the reader keeps would make the document unreadable: refuse it here.
    for (const std::vector<std::string>* texts : {&descriptions, &groups}) {
        for (const std::string& text : *texts) {
            const std::string safe = xmlSafeText(text);
            // Measured after xmlSafeText and in UTF-16 units, because escaping or replacing
            // characters may change the length. A text of exactly the limit is accepted.
            if (utf8ToUtf16(safe.data(), safe.size()).size() > kMaxAdmValueLength) {
                log("Cannot create ADM XML: a channel description or group text is too long.");
                return false;
            }
        }
    }

    // Holds the bed being gathered. It is moved to the description when the bed number changes and
    // once more after the loop, so leaving out either push would lose a bed.
    AdmDescription::Bed bed;
    std::uint16_t bedNumber = 0;
    std::uint32_t lastIndex = 0;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const tavrel_storage_channel_desc& entry = channels[i];
        const std::uint32_t index = entry.channel_id;
        if (entry.channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT) {
            // Objects go straight into the description and do not end the current bed, so they may
            // stand between its channels. Their track UID stays empty until the numbering further
            // down.
            description.objects.push_back({makeObjectId(index + 1), std::string(), textAt(descriptions, i),
                                           textAt(groups, i), zeroTime, lengthText});
            continue;
        }
        // Bed numbers 0, 0, 1 give two beds. The comparison is with the previous bed entry only,
        // so a number that comes back later starts another bed.
        if (entry.number != bedNumber) {
            if (!bed.channels.empty())
                description.beds.push_back(std::move(bed));
            bed = AdmDescription::Bed();
            bedNumber = entry.number;
        }
        // The first channel names the whole bed: object ID, description and group come from its
        // entry, and the texts of later channels are not used.
        if (bed.channels.empty()) {
            bed.objectID = makeObjectId(index + 1);
            bed.name = textAt(descriptions, i);
            // Ids must rise strictly within a bed, so an equal id is refused as well. A new bed
            // starts with no comparison to the one before.
            bed.contentName = textAt(groups, i);
        } else if (index <= lastIndex) {
            log("Bed channels of the same bed should should have their source channel index ordered.");
            return false;
        }
        const std::int32_t id = tavrel_storage::chan_type_to_bed_channel_id(entry.channel_type);
        // The sign is tested before the cast, since a negative id would turn into a huge unsigned
        // one. This must come before the label lookup below.
        if (id < 0 || std::uint32_t(id) >= kBedChannelIdCount) {
            log("Unknown bed channel type");
            return false;
        }
        bed.channels.push_back({std::string(), bedChannelLabel(std::uint32_t(id))});
        lastIndex = index;
    }
    if (!bed.channels.empty())
        description.beds.push_back(std::move(bed));

    // Track UIDs: every bed channel first, then every object.
    std::uint32_t track = 0;
    // One counter runs through both loops. Two beds of 2 and 3 channels and one object get the
    // numbers 1 to 2, 3 to 5, and 6. An object listed early in the table still comes after all bed
    // channels.
    for (AdmDescription::Bed& b : description.beds) {
        for (AdmDescription::BedChannel& channel : b.channels)
            channel.trackUID = makeTrackUid(++track);
    }
    for (AdmDescription::Object& object : description.objects)
        object.trackUID = makeTrackUid(++track);

    std::ostringstream out;
    // The writer's calls form a sequence: the head, which is given the stream, then for each
    // object its channel format head, one block and the end, then the tail.
    AdmXmlWriter writer(description);
    writer.writeHead(out);
    for (const AdmDescription::Object& object : description.objects) {
        writer.writeObjectChannelFormatHead(object.trackUID);
        // Each object gets a single block that spans the whole track, from zero to the full
        // length.
        writer.beginObjectBlock(object.trackUID, zeroTime, lengthText);
        writer.writeObjectBlockContent();
        writer.endObjectChannelFormat();
    }
    writer.writeTail();
    // Assigned only at the end, so every refusal above leaves the caller's text as it was.
    xml = out.str();
    return true;
}

bool ImfMxfAdmHelper::admToChannels(const std::string& xml, double& startSeconds,
                                    std::vector<tavrel_storage_channel_desc>& channels,
                                    std::vector<std::string>& descriptions, std::vector<std::string>& groups,
                                    const ChannelIdOfTrack& channelIdOfTrack)
{
    AdmDescription description;
    try {
        parse(xml, description);
    } catch (const InvalidDocumentFormat&) {
        return false;  // the parser has logged why
    }
    startSeconds = admTimecodeToSeconds(description.start);

    // One table entry per bed channel and per object. This count is also the limit for track
    // positions below.
    std::size_t n = description.objects.size();
    for (const AdmDescription::Bed& bed : description.beds)
        n += bed.channels.size();
    channels.resize(n, tavrel_storage_channel_desc{0, 0, 0});
    descriptions.resize(n);
    groups.resize(n);

    // Each track position must lie inside the table and be claimed once: a UID beyond the
    // table, or two channels on one track, would leave a channel unfilled or write past it.
    std::vector<bool> claimed(n, false);
    // Why a position lies past the table, counted as the document holds its tracks: where it
    // holds more than its audioObjects reference, the first of those left out is named.
    const auto beyond = [&]() -> std::string {
        // Example: the document holds UIDs 1, 2 and 3, but its audioObjects reference only 1 and
        // 3. Then n is 2, UID 3 is position 2 and lies beyond the table, and UID 2 is named as the
        // one left out.
        const std::size_t held = description.trackUIDs.size();
        const std::string plain = " lies beyond the document's " + countText(n, "track") + ".";
        if (held <= n)
            return plain;
        std::vector<std::string> referenced;
        for (const AdmDescription::Bed& bed : description.beds)
            for (const AdmDescription::BedChannel& channel : bed.channels)
                referenced.push_back(channel.trackUID);
        for (const AdmDescription::Object& object : description.objects)
            referenced.push_back(object.trackUID);
        std::string left;
        for (const std::string& uid : description.trackUIDs)
            if (left.empty() && std::find(referenced.begin(), referenced.end(), uid) == referenced.end())
                left = uid;
        // Happens when the surplus is made up of repeated UIDs, all of them referenced; there is
        // then none to name.
        if (left.empty())
            return plain;
        return " lies beyond the " + countText(n, "track") + " the document's audioObjects reference: it holds " +
               countText(held, "audioTrackUID") + ", and \"" + left + "\" is referenced by no audioObject.";
    };
    auto claim = [&](std::uint32_t position) {
        // The range test must come first, as it guards the lookup in claimed. With n channels each
        // taking a different position below n, success for all of them means that every entry has
        // been filled.
        if (position >= n || claimed[position])
            return false;
        claimed[position] = true;
        return true;
    };

    for (std::size_t b = 0; b < description.beds.size(); ++b) {
        const AdmDescription::Bed& bed = description.beds[b];
        const auto base = parseObjectIdNumber(bed.objectID);
        // Element ids are stored in 16 bits. A base of 0xFFFE with 2 channels is accepted, since
        // the last id is 0xFFFF; with 3 channels it is refused.
        if (!base || *base + bed.channels.size() > 0x10000) {
            log(objectIdText(bed.objectID));
            return false;
        }
        // A bed's channels take element ids in track order, whatever order the document lists them in.
        std::uint32_t first = UINT32_MAX;
        // Finds the lowest track of the bed. Unreadable UIDs are skipped here because the next
        // loop refuses them before it subtracts.
        for (const AdmDescription::BedChannel& channel : bed.channels) {
            const auto position = parseTrackUidNumber(channel.trackUID);
            if (position)
                first = std::min(first, *position);
        }
        for (std::size_t j = 0; j < bed.channels.size(); ++j) {
            const AdmDescription::BedChannel& channel = bed.channels[j];
            const auto position = parseTrackUidNumber(channel.trackUID);
            // The tracks of a bed must form one unbroken run. Positions 5, 3 and 4 have first 3
            // and offsets 2, 0 and 1, which is accepted; 4, 5 and 7 are not, because 7 - 4 is 3 in
            // a bed of 3 channels. Since first is the minimum, the subtraction cannot go below
            // zero.
            if (!position || !claim(*position) || *position - first >= bed.channels.size()) {
                // The reasons are tried in turn, so the last text is left for just one case: a
                // position inside the table and the run that is already claimed.
                const std::string why = !position ? " is no track UID."
                                        : *position >= n ? beyond()
                                        : *position - first >= bed.channels.size() ? " lies outside the bed's run of tracks."
                                                                                    : " names a track another channel takes.";
                log("Cannot map bed channel to audio track: " + referenceText(channel.trackUID, bed.objectID) + why);
                return false;
            }
            // As the master reads the file: the label decides where the ChannelID may read as it;
            // an absent label, one of a form we do not read, or one the ChannelID cannot stand
            // for leaves the ChannelID to decide (the master warns about it).
            std::optional<std::uint32_t> id = bedChannelIdOfSpeakerLabel(channel.label);
            // The callback is optional. Without it, or when it knows no ChannelID for the track,
            // the label alone decides.
            const std::optional<std::uint32_t> channelId = channelIdOfTrack ? channelIdOfTrack(*position) : std::nullopt;
            const std::uint32_t reading =
                channelId ? tavrel_storage::iab_channel_id_to_bed_channel_id(*channelId) : tavrel_storage::kIabNoBedChannel;
            // A missing ChannelID has set the reading to kIabNoBedChannel, so the first test also
            // ensures that channelId holds a value when it is read here.
            if (reading != tavrel_storage::kIabNoBedChannel && !(id && tavrel_storage::iab_channel_id_reads_as(*channelId, *id)))
                id = reading;
            if (!id) {
                log("Found unsupported bed ID: \"" + channel.label + "\"");
                return false;
            }
            const std::int32_t type = tavrel_storage::bed_channel_id_to_chan_type(*id);
            // The type is stored in one byte, so only the low byte is looked at: -1 and 255 both
            // come out as 0xFF and are refused.
            if ((type & 0xFF) == 0xFF) {
                log("Found unsupported bed channel type.");
                return false;
            }
            // With base 10 and first track 3, the channel at position 5 gets element id 12. The
            // bed number is the bed's place in the document, counted from 0.
            channels[*position] = {std::uint16_t(*base + (*position - first)), std::uint8_t(type), std::uint16_t(b)};
            // The bed's name and group are repeated on each of its channels; channelsToAdm reads
            // them back from the first one.
            descriptions[*position] = nameText(bed.name, "Tavrel_Bed_");
            groups[*position] = groupText(bed.contentName);
        }
    }
    // Objects claim from the same table as the beds, so one on a track that a bed already uses is
    // refused.
    for (std::size_t k = 0; k < description.objects.size(); ++k) {
        const AdmDescription::Object& object = description.objects[k];
        const auto position = parseTrackUidNumber(object.trackUID);
        if (!position || !claim(*position)) {
            const std::string why = !position ? " is no track UID."
                                    : *position >= n ? beyond()
                                                     : " names a track another channel takes.";
            log("Cannot map object channel to audio track: " + referenceText(object.trackUID, object.objectID) + why);
            return false;
        }
        const auto index = parseObjectIdNumber(object.objectID);
        if (!index) {
            log(objectIdText(object.objectID));
            return false;
        }
        // Unlike a bed channel, an object takes its element id directly from its own
        // audioObjectID, with no offset. Its number is its place in the object list.
        channels[*position] = {std::uint16_t(*index), TAVREL_STORAGE_CHAN_TYPE_OBJECT, std::uint16_t(k)};
        descriptions[*position] = nameText(object.name, "Tavrel_Obj_");
        groups[*position] = groupText(object.contentName);
    }
    return true;
}

bool ImfMxfAdmHelper::admToDesc(const std::string& xml, tavrel_storage::PrintmasterStorageDesc& desc, bool check,
                                const BedLabelSink& labels)
{
    AdmDescription description;
    try {
        parse(xml, description);
    } catch (const InvalidDocumentFormat&) {
        return false;  // the parser has logged why
    }
    try {
        // Set before any comparison, so the descriptor keeps the new offset even when the check
        // below fails.
        desc.setOffset(admTimecodeToSeconds(description.start));
    } catch (const InvalidTimecodeFormat& e) {
        log("Error parsing ADM timecode: audioProgramme start=\"" + description.start + "\": " + e.what());
        return false;
    }
    // Runs before the check, so the sink gets its labels whether or not the document passes.
    if (labels)
        chooseBedLabels(description, desc, labels);
    if (check && !checkAdmAgainstDesc(description, desc))
        return false;

    // Without the check the two counts may differ, hence both limits. The index walks the
    // descriptor's beds, and matchingBed finds the parsed one by track, so the two lists may be in
    // different orders.
    for (std::size_t i = 0; i < description.beds.size() && i < desc.getBedCount(); ++i) {
        tavrel_storage::PrintmasterStorageDesc::Bed* bed = desc.getBed(int(i));
        // A descriptor bed that no parsed bed matches keeps its texts.
        const AdmDescription::Bed* parsed = bed ? matchingBed(description, *bed) : nullptr;
        if (!parsed)
            continue;
        bed->description = nameText(parsed->name, "Tavrel_Bed_");
        bed->groupName = groupText(parsed->contentName);
    }
    // Objects are paired by their place in the two lists, not by track as beds are. With the check
    // on, ids and tracks have already been found equal for each pair.
    for (std::size_t i = 0; i < description.objects.size() && i < desc.getObjectCount(); ++i) {
        tavrel_storage::PrintmasterStorageDesc::Object* object = desc.getObject(int(i));
        if (!object)
            continue;
        object->description = nameText(description.objects[i].name, "Tavrel_Obj_");
        object->groupName = groupText(description.objects[i].contentName);
    }
    return true;
}

void ImfMxfAdmHelper::chooseBedLabels(const AdmDescription& description, tavrel_storage::PrintmasterStorageDesc& desc,
                                      const BedLabelSink& sink)
{
    for (std::uint32_t i = 0; i < desc.getBedCount(); ++i) {
        tavrel_storage::PrintmasterStorageDesc::Bed* bed = desc.getBed(int(i));
        const AdmDescription::Bed* parsed = bed ? matchingBed(description, *bed) : nullptr;
        if (!parsed)
            continue;
        // Each label goes to the channel on the track it references, never by its place in the list.
        for (const AdmDescription::BedChannel& labelled : parsed->channels) {
            const auto position = parseTrackUidNumber(labelled.trackUID);
            if (!position || placeOfTrack(*bed, *position) == bed->channels.size())
                continue;  // the check, where it runs, says why
            // The sink also hears of labels that give no id: it gets the text with an empty
            // optional and can decide for itself.
            sink(*position, labelled.label, bedChannelIdOfSpeakerLabel(labelled.label));
        }
    }
}

// Stops at the first difference, logs it and returns false. The counts are compared before the
// contents, so that the loops can pair the two sides completely.
bool ImfMxfAdmHelper::checkAdmAgainstDesc(const AdmDescription& description,
                                          tavrel_storage::PrintmasterStorageDesc& desc)
{
    const std::string discrepancy = ": ADM vs IAB frame data discrepancy.";
    if (description.beds.size() != desc.getBedCount()) {
        log("Mismatched bed count: the ADM has " + bedsText(description) + " where the IAB frames have " +
            std::to_string(desc.getBedCount()) + discrepancy);
        return false;
    }
    for (std::uint32_t i = 0; i < desc.getBedCount(); ++i) {
        const tavrel_storage::PrintmasterStorageDesc::Bed* bed = desc.getBed(int(i));
        const AdmDescription::Bed* parsed = bed ? matchingBed(description, *bed) : nullptr;
        if (!parsed) {
            // matchingBed also returns null for a missing bed, an empty one or a null first
            // channel. The track can be named only when none of these is the case.
            const bool known = bed && !bed->channels.empty() && bed->channels.front();
            log("Invalid ADM BWF XML format: cannot map ADM with IAB beds: no bed audioObject references " +
                (known ? "\"" + makeTrackUid(bed->channels.front()->index + 1) + "\", the track of" : "a track of") +
                " the first channel of IAB bed " + std::to_string(i + 1));
            return false;
        }
        const auto base = parseObjectIdNumber(parsed->objectID);
        if (!base) {
            log(objectIdText(parsed->objectID));
            return false;
        }
        // A match was found, so bed is not null from here on. Equal sizes are also what lets the
        // loop below prove that every channel is covered.
        if (parsed->channels.size() != bed->channels.size()) {
            log("Mismatched bed channel count: audioObject \"" + parsed->objectID + "\" has " +
                countText(parsed->channels.size(), "channel") + " where IAB bed " + std::to_string(i + 1) + " has " +
                std::to_string(bed->channels.size()) + discrepancy);
            return false;
        }
        // Every channel of the bed referenced once; its element id counts from the object's in
        // track order. Labels are not compared: where they differ the ChannelID decides.
        std::vector<bool> referenced(bed->channels.size(), false);
        for (const AdmDescription::BedChannel& channel : parsed->channels) {
            const auto position = parseTrackUidNumber(channel.trackUID);
            if (!position) {
                log("Cannot map bed channel to audio track: " + referenceText(channel.trackUID, parsed->objectID) +
                    " is no track UID.");
                return false;
            }
            const std::size_t j = placeOfTrack(*bed, *position);
            // The order of the tests matters: once j is known to be a real place, referenced[j]
            // and channels[j] may be read. With base 10, the channel at place 2 must have element
            // id 12.
            const std::string why = j == bed->channels.size() ? " names no channel of IAB bed " + std::to_string(i + 1)
                                    : referenced[j]            ? " names a channel another reference of the audioObject names"
                                    : bed->channels[j]->id != *base + j
                                        ? " names the IAB bed channel of element id " +
                                              std::to_string(bed->channels[j]->id) + " where the audioObjectID gives " +
                                              std::to_string(*base + j)
                                        : std::string();
            if (!why.empty()) {
                log("Channel metadata do not match: " + referenceText(channel.trackUID, parsed->objectID) + why +
                    discrepancy);
                return false;
            }
            // As the sizes are equal and no place may be named twice, finishing the loop means
            // each channel of the bed was referenced exactly once.
            referenced[j] = true;
        }
    }
    if (description.objects.size() != desc.getObjectCount()) {
        log("Mismatched object count: the ADM has " + countText(description.objects.size(), "object") +
            " where the IAB frames have " + std::to_string(desc.getObjectCount()) + discrepancy);
        return false;
    }
    // Objects are compared place by place, so the same objects in a different order count as a
    // mismatch.
    for (std::size_t k = 0; k < description.objects.size(); ++k) {
        const AdmDescription::Object& parsed = description.objects[k];
        const auto index = parseObjectIdNumber(parsed.objectID);
        if (!index) {
            log(objectIdText(parsed.objectID));
            return false;
        }
        const auto position = parseTrackUidNumber(parsed.trackUID);
        if (!position) {
            log("Cannot map object channel to audio track: " + referenceText(parsed.trackUID, parsed.objectID) +
                " is no track UID.");
            return false;
        }
        const tavrel_storage::PrintmasterStorageDesc::Object* object = desc.getObject(int(k));
        // Both the element id and the track must agree. The null test comes first, and the message
        // leaves out the descriptor's side when there is no object to describe.
        if (!object || object->id != *index || object->index != *position) {
            log("Channel index and source channel index do not match: " + referenceText(parsed.trackUID, parsed.objectID) +
                (object ? " where IAB object " + std::to_string(k + 1) + " has element id " + std::to_string(object->id) +
                              " on \"" + makeTrackUid(object->index + 1) + "\""
                        : std::string()) +
                discrepancy);
            return false;
        }
    }
    return true;
}

}  // namespace tavrel_storage_adm
