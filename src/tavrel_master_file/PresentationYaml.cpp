// The presentation's map in the master file: the open constructor, reading and writing.

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <yaml-cpp/yaml.h>

#include "Presentation.h"
#include "print_master/FrameRate.h"
#include "rules/DecimalText.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

namespace {

// Reader and writer share this one spelling. The reader compares it character by character, so
// another form such as "-.INF" goes to the decimal reader instead.
constexpr const char* minusInfinityText = "-.inf";

std::string text(const YAML::Node& node) { return node.as<std::string>(); }

// An absent key gives an empty string, which the channel writers in turn leave out. A key that
// holds a list or map makes as() throw, and read() reports that.
std::string optionalText(const YAML::Node& map, const char* key)
{
    const YAML::Node value = map[key];
    return value ? value.as<std::string>() : std::string();
}

// A value of the map that is no number of its kind; the reader names it with the master file.
struct RefusedValue {
    std::string key;
    std::string text;
};

// The scalar's text without the blanks around it, as [begin, end); false for anything but a scalar.
bool scalarText(const YAML::Node& node, const char*& begin, const char*& end)
{
    if (!node.IsScalar())
        return false;
    // Both pointers lead into the node's own string, so they hold only as long as that string
    // does. Nothing is copied.
    begin = node.Scalar().c_str();
    trim_blanks(begin, end);
    return true;
}

// Leaves by throwing, so the number readers need no return after it. A value that is no scalar has
// no text to quote and is described in brackets instead.
[[noreturn]] void refuse(const YAML::Node& node, const char* key)
{
    throw RefusedValue{key, node.IsScalar() ? node.Scalar() : node.IsNull() ? "(empty)" : "(a list or map)"};
}

// A number read whole by the exact decimal reader: YAML's own forms (".nan", ".inf", "0x10") and
// trailing text are no numbers.
template <class T>
T decimal(const YAML::Node& node, const char* key)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    T value{};
    if (!scalarText(node, begin, end) || !read_whole_decimal(begin, end, value))
        refuse(node, key);
    return value;
}

// An integer read whole by the one integer reader, within T's range and from `minimum` on: no
// hexadecimal, no octal reading of leading zeros, no fraction or exponent.
template <class T>
T integer(const YAML::Node& node, const char* key, T minimum = std::numeric_limits<T>::min())
{
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!scalarText(node, begin, end))
        refuse(node, key);
    // Signed and unsigned types take separate readers, because the upper half of uint64_t does not
    // fit the int64_t of the signed one. The signed reader is given the minimum; for unsigned
    // types it is tested here, and its default of 0 excludes nothing.
    if constexpr (std::is_signed<T>::value) {
        int64_t value = 0;
        if (read_whole_integer(begin, end, minimum, std::numeric_limits<T>::max(), value) != IntegerFault::None)
            refuse(node, key);
        return T(value);
    } else {
        uint64_t value = 0;
        if (read_whole_unsigned(begin, end, std::numeric_limits<T>::max(), value) != IntegerFault::None ||
            value < minimum)
            refuse(node, key);
        return T(value);
    }
}

// A size that cannot be negative: a room's.
float nonNegative(const YAML::Node& node, const char* key)
{
    const float value = decimal<float>(node, key);
    // Negative zero passes, since -0.0f < 0.0f is false.
    if (value < 0.0f)
        refuse(node, key);
    return value;
}

// Leaves out a value of 0, because readSettings starts its records with zeros and so gets it back.
// A record of nothing but zeros becomes an empty map, which still matters: its presence is what
// sets trim_mode to 0 on reading.
void emitTrim(YAML::Emitter& out, const char* key, float value, bool minusInfinityAsText)
{
    // NaN has no level and no direction: it is kept as the default 0, never written as a text
    // the reader refuses (the whole master would be lost).
    if (value == 0.0f || std::isnan(value))
        return;
    out << YAML::Key << key << YAML::Value;
    if (minusInfinityAsText && std::isinf(value) && value < 0)
        out << minusInfinityText;
    else
        out << value;
}

// The parent folders compare as paths, element by element, ignoring a trailing separator.
bool sameFolder(std::filesystem::path a, std::filesystem::path b)
{
    // The comparison is by text and does not touch the disk, so links are not followed.
    // "/show/reel/" normalizes with an empty file name, and taking the parent gives "/show/reel",
    // the same as from "/show/./reel".
    auto normal = [](std::filesystem::path p) {
        p = p.lexically_normal();
        if (!p.has_filename() && p.has_parent_path())
            p = p.parent_path();
        return p;
    };
    return normal(std::move(a)) == normal(std::move(b));
}

}  // namespace

// The directory and the generation have to be in place before read() runs: relative paths are
// resolved against the one, and the other chooses the channel reader. openAudioFile() comes last
// because read() is what sets audioPath.
Presentation::Presentation(tavrel_storage_sys_s* sys_, PresentationType type_, std::filesystem::path directory_,
                           const YAML::Node& node, bool readWrite_, const tavrel_storage_tmf::Version& version,
                           std::filesystem::path file_)
    : type(type_), generation(tavrel_storage_tmf::presentationGeneration(version)), directory(std::move(directory_)),
      file(std::move(file_)),
      metadataFile(std::make_shared<PresentationMetadataFile>(sys_, 0.0)), sys(sys_),
      logger(tavrel_storage_get_logger(sys_, "Presentation")), created(false), readWrite(readWrite_)
{
    read(node);
    openAudioFile();
}

// Turns a path from the map into the one kept in memory: an absolute path stays as it is, a
// relative one is placed below the master's directory. emitPath in write() does the reverse. The
// failure text becomes the message when the bytes are not valid UTF-8.
std::filesystem::path Presentation::resolvePath(const std::string& value, const char* failure) const
{
    if (!isValidUtf8(value))
        fail<InvalidFormatException>(failure);
    std::filesystem::path path(value);
    if (!path.is_absolute())
        path = directory / path;
    return path;
}

void Presentation::read(const YAML::Node& node)
{
    try {
        // The channel readers append, so records of an earlier read have to go first.
        channels.clear();
        readSettings(node);
        if (generation == 5)
            readChannels_versionAtLeast05(node);
        else
            readChannels_versionUpTo04(node);
        // The readers fill only the channel records, so the id list is rebuilt once the last of
        // them is in place.
        rebuildChannelIdList();
    } catch (const YAML::Exception& e) {
        // A missing required key ends here too: yaml-cpp throws an exception of this family when
        // an undefined node is converted or asked for its type.
        fail<InvalidFormatException>(std::string("Error reading presentation: ") + e.what());
    } catch (const std::out_of_range& e) {
        // Comes from presentationEnumValue when a name is in no table. Names are case-sensitive,
        // so "Normal" for warpMode ends here while "normal" is read.
        fail<InvalidFormatException>(std::string("Error reading presentation: ") + e.what());
    } catch (const RefusedValue& refused) {
        fail<InvalidFormatException>("Invalid value for " + refused.key + ": " + refused.text +
                                     (file.empty() ? std::string() : " (in " + file.string() + ")"));
    }
}

// Fills the members that do not depend on the channel form. It assigns as it goes, so a refusal
// halfway leaves the earlier settings already changed.
void Presentation::readSettings(const YAML::Node& node)
{
    if (!node.IsMap())
        throw YAML::TypedBadConversion<std::map<std::string, std::string>>(node.Mark());
    // simplified, metadata, audio and offset are required and are read without asking whether the
    // key exists. For the optional keys further down, an absent key leaves the member as it was.
    simplified = node["simplified"].as<bool>();
    metadataPath = resolvePath(text(node["metadata"]), "Failed to decode metadata file path");
    audioPath = resolvePath(text(node["audio"]), "Failed to decode audio file path");
    offset = decimal<double>(node["offset"], "offset");
    // The start is a timecode: none lies before 00:00:00:00.
    if (offset < 0.0)
        refuse(node["offset"], "offset");
    if (const YAML::Node v = node["ffoa"])
        ffoa = decimal<double>(v, "ffoa");
    if (const YAML::Node v = node["surroundTrim_7_1"])
        surroundTrim71 = decimal<double>(v, "surroundTrim_7_1");
    if (const YAML::Node v = node["surroundTrim_5_1"])
        surroundTrim51 = decimal<double>(v, "surroundTrim_5_1");
    if (const YAML::Node v = node["fps"]) {
        // The text itself is kept, not the rate it names, so write() gives back the same spelling.
        // An empty text skips the check and is not written later.
        fps = v.as<std::string>();
        // A rate is a number read whole (with "df" or "DF" after it for 29.97 only) that names a
        // rate a master converts at: "24abc", "24 fps" and "240" are none, nor are the framework's
        // 48 to 120, which no master's records carry; none is ever read as another rate.
        if (!fps.empty() && video_frame_rate_from_frame_rate(frame_rate_from_whole_text(fps)) == 0)
            refuse(v, "fps");
    }
    if (const YAML::Node v = node["scNumberOfElements"])
        scNumberOfElements = integer<uint64_t>(v, "scNumberOfElements");
    if (const YAML::Node v = node["scBedConfiguration"]) {
        scBedConfiguration.clear();
        for (const YAML::Node& element : v)
            scBedConfiguration.insert(integer<uint64_t>(element, "scBedConfiguration"));
    }
    if (const YAML::Node v = node["dialNorm"])
        setDialNorm(integer<int32_t>(v, "dialNorm", 0));  // the magnitude of the level
    if (const YAML::Node v = node["creationTool"])
        creationTool = v.as<std::string>();
    if (const YAML::Node v = node["creationToolVersion"])
        creationToolVersion = v.as<std::string>();
    if (const YAML::Node v = node["roomHeight"])
        roomHeight = nonNegative(v, "roomHeight");
    if (const YAML::Node v = node["roomLength"])
        roomLength = nonNegative(v, "roomLength");
    if (const YAML::Node v = node["roomWidth"])
        roomWidth = nonNegative(v, "roomWidth");
    if (const YAML::Node v = node["screenSizeRatio"])
        screenSizeRatio = decimal<float>(v, "screenSizeRatio");
    // Three states are kept: 1 for true, 2 for false and 0 for no entry, for which write() emits
    // nothing. The text is compared directly, so other YAML spellings of a boolean, such as "yes",
    // are refused.
    if (const YAML::Node v = node["51-to-20_LsRs90degPhaseShift"]) {
        const std::string value = v.as<std::string>();
        if (value == "true")
            phaseShift90deg5to2 = 1;
        else if (value == "false")
            phaseShift90deg5to2 = 2;
        else
            fail<InvalidFormatException>("Invalid value for 51-to-20_LsRs90degPhaseShift");
    }
    // Both settings share one reading. The optional keeps an absent key apart from a written
    // "false", so write() can leave out the first and still emit the second.
    for (const auto& [key, field] : {std::pair<const char*, std::optional<bool>*>{"bedDistribution", &bedDistribution},
                                     {"positionSmoothed", &positionSmoothed}}) {
        if (const YAML::Node v = node[key]) {
            const std::string value = v.as<std::string>();
            if (value != "true" && value != "false")
                fail<InvalidFormatException>(std::string("Invalid value for ") + key + ": " + value);
            *field = value == "true";
        }
    }
    // The tables used here hold no 0, so a name read from the file cannot turn into the value that
    // write() takes as "not set".
    if (const YAML::Node v = node["downmixType_7to5"])
        downmixType7to5 = int32_t(presentationEnumValue(PresentationEnum::downmixType7to5, v.as<std::string>()));
    if (const YAML::Node v = node["downmixType_5to2"])
        downmixType5to2 = int32_t(presentationEnumValue(PresentationEnum::downmixType5to2, v.as<std::string>()));
    if (const YAML::Node v = node["warpMode"])
        warpMode = int32_t(presentationEnumValue(PresentationEnum::warpMode, v.as<std::string>()));
    const YAML::Node trims = node["trimMode"];
    // A "trimMode" key with nothing after it counts as absent.
    if (trims && !trims.IsNull()) {
        for (const auto& entry : trims) {
            // The record starts with trim_mode 1, and readTrimModeRecord sets it to 0 as soon as
            // the configuration is listed. write() emits just the records with 0, so this value
            // decides whether a configuration survives a round trip.
            tavrel_storage_trim_mode_record record{1, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
            readTrimModeRecord(entry.second, record);
            const auto configuration = presentationEnumValue(PresentationEnum::trimConfiguration, text(entry.first));
            // If the file lists a configuration twice, the later record replaces the earlier one
            // whole; their keys are not merged.
            trimModes[uint32_t(configuration)] = record;
        }
    }
}

void Presentation::readTrimModeRecord(const YAML::Node& trims, tavrel_storage_trim_mode_record& record)
{
    record.trim_mode = 0;
    // The infinity text has to be tested before decimal(), which would refuse it. Blanks are not
    // trimmed for this comparison, and an absent key leaves the field at the 0 it came with.
    auto trimOrMinusInfinity = [&](const char* key, float& field) {
        if (const YAML::Node v = trims[key]) {
            if (v.IsScalar() && v.Scalar() == minusInfinityText)
                field = -std::numeric_limits<float>::infinity();
            else
                field = decimal<float>(v, key);
        }
    };
    trimOrMinusInfinity("centerTrim", record.center_trim);
    trimOrMinusInfinity("surroundTrim", record.surround_trim);
    trimOrMinusInfinity("heightTrim", record.height_trim);
    // The two balances go straight to decimal(), so minus infinity is refused here, just as
    // write() refuses to emit it.
    if (const YAML::Node v = trims["frontBackBalanceOverheadFloor"])
        record.front_back_balance_overhead_floor = decimal<float>(v, "frontBackBalanceOverheadFloor");
    if (const YAML::Node v = trims["frontBackBalanceListener"])
        record.front_back_balance_listener = decimal<float>(v, "frontBackBalanceListener");
}

// Reads bed instances first and objects second, so the records end up in the order that
// writeChannels_versionAtLeast05 needs.
void Presentation::readChannels_versionAtLeast05(const YAML::Node& node)
{
    uint32_t instance = 0;
    for (const YAML::Node& bed : node["bedInstances"]) {
        const std::string description = optionalText(bed, "description");
        const std::string groupName = optionalText(bed, "groupName");
        // An instance without channels adds no record but still counts. With channels in the first
        // and third of three instances, the records get bedIndex 0 and 2; written and read again,
        // they become 0 and 1.
        if (const YAML::Node list = bed["channels"]) {
            for (const YAML::Node& channel : list) {
                const std::string name = text(channel["channel"]);
                uint32_t label = BedChannelLabel_Unknown;
                if (!bedChannelLabelFromName(name.c_str(), label))
                    fail<InvalidFormatException>("Found unsupported bed ID: " + name);
                if (channel["inputIndex"])
                    fail<UnoficialOtmfVersion05Exception>(
                        "Invalid format. Found a inputIndex in a presentation which is part of deprecated OTMF v0.5 "
                        "format.");
                // Description and group name belong to the instance in the file but are copied
                // into the record of each of its channels. The writer takes them back from the
                // first record of the instance.
                ChannelRecord record;
                record.description = description;
                record.groupName = groupName;
                record.kind = 1;
                record.label = label;
                record.id = integer<uint32_t>(channel["ID"], "ID");
                record.bedIndex = instance;
                channels.push_back(std::move(record));
            }
        }
        ++instance;
    }
    for (const YAML::Node& object : node["objects"]) {
        ChannelRecord record;
        record.description = optionalText(object, "description");
        record.groupName = optionalText(object, "groupName");
        // Kind 0 is an object and kind 1 a bed channel; the writers and the checks in write()
        // branch on this.
        record.kind = 0;
        record.label = BedChannelLabel_None;
        record.id = integer<uint32_t>(object["ID"], "ID");
        channels.push_back(std::move(record));
    }
}

// Reads one mixed list in file order, where the presence of a "bed" key tells a bed channel from
// an object. Both kinds need an ID, but it is converted differently for each.
void Presentation::readChannels_versionUpTo04(const YAML::Node& node)
{
    for (const YAML::Node& channel : node["channels"]) {
        const YAML::Node idNode = channel["ID"];
        // Read as 64-bit signed, because an object's ID may be negative and because adding 10
        // below must not wrap before the range is checked.
        const int64_t v = integer<int64_t>(idNode, "ID");
        ChannelRecord record;
        if (const YAML::Node bed = channel["bed"]) {
            const std::string name = text(bed);
            uint32_t label = BedChannelLabel_Unknown;
            if (!bedChannelLabelFromName(name.c_str(), label))
                fail<InvalidFormatException>("Unsupported bed channel id: " + name);
            // A bed channel's ID carries no information of its own: it has to be 128 plus the
            // label. Label 3 must come with ID 131, and the record then keeps 3.
            if (v != 128 + int64_t(label))
                fail<InvalidFormatException>("Invalid bed ID value: " + std::to_string(v) + ". Expecting " +
                                             std::to_string(128 + label));
            record.kind = 1;
            record.label = label;
            record.id = label;
        } else {
            // The channel id is the object number plus 10; it must fit the id's 32 bits.
            if (v < -10 || v > int64_t(0xFFFFFFFFu) - 10)
                throw YAML::TypedBadConversion<uint32_t>(idNode.Mark());
            record.kind = 0;
            record.label = BedChannelLabel_None;
            // ID -10 becomes 0, 5 becomes 15, and the largest one allowed, 4294967285, becomes
            // 4294967295. writeChannels_versionUpTo04 subtracts the 10 again.
            record.id = uint32_t(v + 10);
        }
        record.description = optionalText(channel, "description");
        record.groupName = optionalText(channel, "groupName");
        channels.push_back(std::move(record));
    }
}

// Works in two passes: first the checks that can throw, then the output, because what has gone
// into the emitter cannot be taken back. Unlike read(), it has no handlers, so the
// std::out_of_range of an unnamed value reaches the caller as it is.
void Presentation::write(YAML::Emitter& out, const tavrel_storage_tmf::Version& writeVersion)
{
    const uint32_t newGeneration = writeVersion < tavrel_storage_tmf::version05 ? 4 : 5;

    // Every number is one the reader reads back (a trim level may be minus infinity, written as
    // its text), checked before anything is emitted.
    auto finite = [&](const char* key, double value) {
        if (!std::isfinite(value))
            fail<InvalidFormatException>(std::string("Cannot write ") + key + ": " + std::to_string(value));
    };
    finite("offset", offset);
    if (offset < 0.0)
        fail<InvalidFormatException>("Cannot write offset: " + std::to_string(offset) + " (before 00:00:00:00)");
    // A value of -1 or less means there is no ffoa: it is neither checked nor written. NaN fails
    // the comparison and is left out as well, so what finite() can still refuse here is plus
    // infinity.
    if (ffoa > -1.0)
        finite("ffoa", ffoa);
    // These two levels are emitted for generation 4 alone, so a bad one does not stop a write of
    // generation 5.
    if (newGeneration == 4) {
        finite("surroundTrim_7_1", surroundTrim71);
        finite("surroundTrim_5_1", surroundTrim51);
    }
    for (const auto& [key, value] : {std::pair<const char*, float>{"roomHeight", roomHeight},
                                     {"roomLength", roomLength}, {"roomWidth", roomWidth},
                                     {"screenSizeRatio", screenSizeRatio}})
        finite(key, value);
    // Nor a size or level the reader refuses as negative.
    for (const auto& [key, value] : {std::pair<const char*, double>{"roomHeight", roomHeight},
                                     {"roomLength", roomLength}, {"roomWidth", roomWidth},
                                     {"dialNorm", dialNorm ? double(*dialNorm) : 0.0}})
        if (value < 0.0)
            fail<InvalidFormatException>(std::string("Cannot write ") + key + ": " + std::to_string(value));
    for (const auto& entry : trimModes) {
        const tavrel_storage_trim_mode_record& r = entry.second;
        // Records that will not be emitted are not checked either.
        if (newGeneration != 5 || r.trim_mode != 0)
            continue;
        // Minus infinity passes because emitTrim writes it as text, and NaN because emitTrim
        // leaves it out. Plus infinity is refused.
        for (const float level : {r.center_trim, r.surround_trim, r.height_trim})
            if (!(std::isinf(level) && level < 0) && !std::isnan(level))
                finite("trimMode", level);
        // The balances have no text form for infinity, so here both infinities are refused.
        for (const float balance : {r.front_back_balance_overhead_floor, r.front_back_balance_listener})
            if (!std::isnan(balance))
                finite("trimMode", balance);
    }
    // Every name is looked up before anything is emitted, so an unnamed value leaves no half map.
    const char* downmix75 = downmixType7to5 ? presentationEnumName(PresentationEnum::downmixType7to5, downmixType7to5)
                                            : nullptr;
    const char* downmix52 = downmixType5to2 ? presentationEnumName(PresentationEnum::downmixType5to2, downmixType5to2)
                                            : nullptr;
    // warpMode is left out below generation 5, so there a value without a name does not make the
    // write fail.
    const char* warp =
        newGeneration == 5 && warpMode ? presentationEnumName(PresentationEnum::warpMode, warpMode) : nullptr;
    bool objectSeen = false;
    for (const ChannelRecord& r : channels) {
        // Called for its exception alone: a label of 39 or more throws here, before any output.
        if (r.kind == 1)
            bedChannelLabelName(r.label);
        // The 0.5 form lists bed instances before objects and cannot keep a bed channel that the
        // audio file carries after an object.
        if (r.kind == 1 && objectSeen && tavrel_storage_tmf::writesVersion05ChannelForm(writeVersion))
            fail<InvalidFormatException>("Bed channels after objects cannot be written in the " +
                                         writeVersion.toString() + " channel form");
        // Once set, this stays set. The order bed, object, bed is therefore refused at the third
        // record, while bed, bed, object passes.
        objectSeen = objectSeen || r.kind == 0;
    }

    // Has to come before the assignment below, as it looks at the generation the presentation had
    // until now.
    if (generation == 4 && writeVersion > tavrel_storage_tmf::version04)
        log("Forcing writing OTMF version to " + writeVersion.toString() +
                " while by default it would write version 0.4",
            4);
    // Set after the checks, so a refused write leaves the old generation. The output below tests
    // this member.
    generation = newGeneration;

    out << YAML::BeginMap;
    if (type == cinema || type == home)
        out << YAML::Key << "type" << YAML::Value << (type == cinema ? "cinema" : "home");
    out << YAML::Key << "simplified" << YAML::Value << simplified;
    auto emitPath = [&](const char* key, const std::filesystem::path& path) {
        // A file in the master's own directory is written by its bare name, others with their full
        // path. With the directory "/show", "/show/a.wav" becomes "a.wav", but "/show/sub/a.wav"
        // stays whole.
        const std::filesystem::path shown = sameFolder(path.parent_path(), directory) ? path.filename() : path;
        out << YAML::Key << key << YAML::Value << shown.string();
    };
    // A nextMetadataPath that is set takes the place of metadataPath in the output; neither member
    // is changed here.
    emitPath("metadata", nextMetadataPath.empty() ? metadataPath : nextMetadataPath);
    emitPath("audio", audioPath);
    out << YAML::Key << "offset" << YAML::Value << offset;
    if (ffoa > -1.0)
        out << YAML::Key << "ffoa" << YAML::Value << ffoa;
    if (generation == 4) {
        out << YAML::Key << "surroundTrim_7_1" << YAML::Value << surroundTrim71;
        out << YAML::Key << "surroundTrim_5_1" << YAML::Value << surroundTrim51;
    }
    if (!fps.empty())
        out << YAML::Key << "fps" << YAML::Value << fps;
    if (scNumberOfElements != 0)
        out << YAML::Key << "scNumberOfElements" << YAML::Value << scNumberOfElements;
    if (!scBedConfiguration.empty()) {
        out << YAML::Key << "scBedConfiguration" << YAML::Value << YAML::Flow << YAML::BeginSeq;
        for (uint64_t v : scBedConfiguration)
            out << v;
        out << YAML::EndSeq;
    }
    // The optional decides, not the value, so a dialNorm of 0 is written when it was set.
    if (dialNorm)
        out << YAML::Key << "dialNorm" << YAML::Value << *dialNorm;
    if (!creationTool.empty())
        out << YAML::Key << "creationTool" << YAML::Value << creationTool;
    if (!creationToolVersion.empty())
        out << YAML::Key << "creationToolVersion" << YAML::Value << creationToolVersion;
    // One size that is not 0 brings out the other two as well: 0, 12.5 and 9 are written as three
    // keys, including the 0.
    if (roomHeight != 0.0f || roomLength != 0.0f || roomWidth != 0.0f) {
        out << YAML::Key << "roomHeight" << YAML::Value << roomHeight;
        out << YAML::Key << "roomLength" << YAML::Value << roomLength;
        out << YAML::Key << "roomWidth" << YAML::Value << roomWidth;
    }
    if (screenSizeRatio != 0.0f)
        out << YAML::Key << "screenSizeRatio" << YAML::Value << screenSizeRatio;
    if (downmix75)
        out << YAML::Key << "downmixType_7to5" << YAML::Value << downmix75;
    if (downmix52)
        out << YAML::Key << "downmixType_5to2" << YAML::Value << downmix52;
    if (phaseShift90deg5to2 != 0)
        out << YAML::Key << "51-to-20_LsRs90degPhaseShift" << YAML::Value << (phaseShift90deg5to2 == 1);
    if (bedDistribution)
        out << YAML::Key << "bedDistribution" << YAML::Value << *bedDistribution;
    if (generation == 5) {
        if (warp)
            out << YAML::Key << "warpMode" << YAML::Value << warp;
        if (positionSmoothed)
            out << YAML::Key << "positionSmoothed" << YAML::Value << *positionSmoothed;
        bool begun = false;
        // Goes by configuration number rather than over the map, which fixes the order of the
        // output and keeps the name lookup inside its table of nine.
        for (uint32_t c = 0; c < trimConfigurationCount; ++c) {
            const auto it = trimModes.find(c);
            if (it == trimModes.end() || it->second.trim_mode != 0)
                continue;
            // The "trimMode" key is held back until a record needs it, so no empty map is written
            // when there is none.
            if (!begun) {
                out << YAML::Key << "trimMode" << YAML::Value << YAML::BeginMap;
                begun = true;
            }
            const tavrel_storage_trim_mode_record& r = it->second;
            out << YAML::Key << presentationEnumName(PresentationEnum::trimConfiguration, c) << YAML::Value
                << YAML::BeginMap;
            emitTrim(out, "centerTrim", r.center_trim, true);
            emitTrim(out, "surroundTrim", r.surround_trim, true);
            emitTrim(out, "heightTrim", r.height_trim, true);
            emitTrim(out, "frontBackBalanceOverheadFloor", r.front_back_balance_overhead_floor, false);
            emitTrim(out, "frontBackBalanceListener", r.front_back_balance_listener, false);
            out << YAML::EndMap;
        }
        if (begun)
            out << YAML::EndMap;
    }
    // The channel form has a version limit of its own, tested separately from the generation that
    // chose the settings above.
    if (tavrel_storage_tmf::writesVersion05ChannelForm(writeVersion))
        writeChannels_versionAtLeast05(out);
    else
        writeChannels_versionUpTo04(out);
    out << YAML::EndMap;
}

// Walks the records once and opens or closes YAML levels as the kind or the instance changes. It
// relies on write() having refused bed channels after objects; otherwise a bed instance would land
// inside the objects list.
void Presentation::writeChannels_versionAtLeast05(YAML::Emitter& out)
{
    out << YAML::Key << "bedInstances" << YAML::Value << YAML::BeginSeq;
    bool instanceOpen = false;
    uint32_t openInstance = 0;
    bool objects = false;
    auto closeInstance = [&] {
        // Two levels are open within an instance, its channel list and its map, and they have to
        // be closed in that order. With no instance open this does nothing, so it can be called
        // freely.
        if (instanceOpen)
            out << YAML::EndSeq << YAML::EndMap;
        instanceOpen = false;
    };
    for (const ChannelRecord& r : channels) {
        if (r.kind == 1) {
            // A run of neighbouring records with the same bedIndex makes one instance: 0, 0, 2
            // gives two. The number itself is not written; position in the list replaces it.
            if (!instanceOpen || openInstance != r.bedIndex) {
                closeInstance();
                out << YAML::BeginMap;
                if (!r.description.empty())
                    out << YAML::Key << "description" << YAML::Value << r.description;
                if (!r.groupName.empty())
                    out << YAML::Key << "groupName" << YAML::Value << r.groupName;
                out << YAML::Key << "channels" << YAML::Value << YAML::BeginSeq;
                openInstance = r.bedIndex;
                instanceOpen = true;
            }
            out << YAML::BeginMap << YAML::Key << "channel" << YAML::Value << bedChannelLabelName(r.label)
                << YAML::Key << "ID" << YAML::Value << r.id << YAML::EndMap;
        } else {
            // The first object ends the last open instance, then the list of instances, and starts
            // the objects.
            if (!objects) {
                closeInstance();
                out << YAML::EndSeq << YAML::Key << "objects" << YAML::Value << YAML::BeginSeq;
                objects = true;
            }
            out << YAML::BeginMap;
            if (!r.description.empty())
                out << YAML::Key << "description" << YAML::Value << r.description;
            if (!r.groupName.empty())
                out << YAML::Key << "groupName" << YAML::Value << r.groupName;
            out << YAML::Key << "ID" << YAML::Value << r.id << YAML::EndMap;
        }
    }
    if (objects) {
        out << YAML::EndSeq;
    } else {
        // With no object the switch above did not happen, so the bed list is still open here. An
        // empty objects list follows, which means that both keys are present in this form.
        closeInstance();
        out << YAML::EndSeq << YAML::Key << "objects" << YAML::Value << YAML::BeginSeq << YAML::EndSeq;
    }
}

// Mirrors readChannels_versionUpTo04: the records keep their order, and bed channels and objects
// may alternate.
void Presentation::writeChannels_versionUpTo04(YAML::Emitter& out)
{
    out << YAML::Key << "channels" << YAML::Value << YAML::BeginSeq;
    for (const ChannelRecord& r : channels) {
        out << YAML::BeginMap;
        if (r.kind == 1) {
            out << YAML::Key << "bed" << YAML::Value << bedChannelLabelName(r.label);
            // Computed from the label and not from the id: label 3 gives 131, the value the reader
            // insists on.
            out << YAML::Key << "ID" << YAML::Value << 128 + int64_t(r.label);
        } else {
            // Widened to signed first, so an id below 10 turns negative instead of wrapping: 4
            // gives -6.
            out << YAML::Key << "ID" << YAML::Value << int64_t(r.id) - 10;
        }
        if (!r.description.empty())
            out << YAML::Key << "description" << YAML::Value << r.description;
        if (!r.groupName.empty())
            out << YAML::Key << "groupName" << YAML::Value << r.groupName;
        out << YAML::EndMap;
    }
    out << YAML::EndSeq;
}

}  // namespace tavrel_storage
