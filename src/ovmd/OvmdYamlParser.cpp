// Reading the YAML text back into the three OVMD records. A bad value never stops the read: it
// becomes an entry of the value report and its field keeps its default.

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "ovmd/OvmdKeys.h"
#include "ovmd/OvmdYamlCodec.h"
#include "rules/DecimalText.h"
#include "rules/TrimRules.h"

namespace tavrel_storage {

namespace k = ovmd_key;

namespace {

// Aliases let a short text repeat a large map many times: the report stops growing at the first
// bound, and a text whose maps hold more entries than the second is refused, so reading stays
// fast. A complete document with every object holds fewer than 10000 entries.
constexpr size_t kMaxReportEntries = 10000;
constexpr size_t kMaxMapEntries = 200000;

// A fixed ASCII set keeps the result independent of the locale, and unlike std::isspace it is
// defined for negative char values, which occur in UTF-8 text.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The scalar without trailing white space; leading white space is refused, as the library does.
bool numberBody(const YAML::Node& node, const char*& first, const char*& last)
{
    // A null, sequence or map node fails here before the pointers are set, so callers may use them
    // only after a true result. They point into the node's own scalar and last no longer than it
    // does.
    if (!node.IsScalar())
        return false;
    const std::string& text = node.Scalar();
    first = text.data();
    last = first + text.size();
    while (last != first && isSpace(last[-1]))
        --last;
    // Text that is empty or all white space has shrunk to first == last by now and is refused
    // before *first is read.
    return first != last && !isSpace(*first);
}

// Decimal integers with an optional sign, read whole by the one reader of integers.
template <class T>
bool parseInteger(const YAML::Node& node, T& out)
{
    // The limits of T and the parsed value travel as int64_t, which holds the range of every
    // signed type up to 64 bits but not that of uint64_t.
    static_assert(std::is_signed_v<T>, "the YAML fields are signed");
    const char* first;
    const char* last;
    int64_t value = 0;
    if (!numberBody(node, first, last) ||
        read_whole_integer(first, last, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), value) !=
            IntegerFault::None)
        return false;
    // The cast loses nothing because the reader was given the limits of T. On failure the function
    // has already returned and out is untouched.
    out = static_cast<T>(value);
    return true;
}

// A real read whole by the exact decimal reader: YAML's words for infinity and NaN, hexadecimal
// forms and trailing text are no numbers.
bool parseFloat(const YAML::Node& node, float& out)
{
    const char* first;
    const char* last;
    // The short circuit matters: first and last are uninitialised until numberBody succeeds.
    return numberBody(node, first, last) && read_whole_decimal(first, last, out);
}

// Turns one node into a value or throws a YAML::Exception, so callers handle the library's
// failures and the stricter number readers' failures in one catch block.
template <class T>
T convertNode(const YAML::Node& node)
{
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
        // Bool and string keep the library's own rules, so yes/no and on/off are read as bool as
        // well as true/false.
        return node.as<T>();
    } else {
        T value{};
        bool ok;
        if constexpr (std::is_same_v<T, float>)
            ok = parseFloat(node, value);
        else
            ok = parseInteger(node, value);
        // TypedBadConversion is what the library's as<T>() throws, so a refused number looks the
        // same to callers as a refused bool.
        if (!ok)
            throw YAML::TypedBadConversion<T>(node.Mark());
        return value;
    }
}

// Subscripting a const Node does not insert a missing key; it yields an invalid node whose type
// query throws. A missing part therefore ends in the caller's catch block, just like a malformed
// one.
int32_t versionPart(const YAML::Node& map, const char* key) { return convertNode<int32_t>(map[key]); }

// A key may itself be a sequence, map or null in YAML. Dumping it gives text that can be looked up
// and reported like any other key.
std::string keyText(const YAML::Node& key)
{
    if (key.IsScalar())
        return key.Scalar();
    return YAML::Dump(key);
}

// Copies at most 64 bytes without cutting a UTF-8 sequence in two.
void copyToolText(const std::string& text, char (&field)[TAVREL_OVMD_CONTENT_CREATION_TOOL_CAPACITY])
{
    // Clearing the whole field first supplies the terminating zero, since at most sizeof field - 1
    // bytes are copied, and leaves no bytes of an earlier, longer text behind.
    std::memset(field, 0, sizeof field);
    size_t length = std::min(text.size(), sizeof field - 1);
    if (length < text.size()) {
        // text[length] is the first byte left out. If it is a continuation byte (10xxxxxx), the
        // cut is inside a character, so length moves back to that character's lead byte. A
        // two-byte character that begins at the last byte that fits is dropped whole, and length
        // falls by one.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(field, text.data(), length);
}

}  // namespace

// The call that finds exactly 10000 entries stores the closing note instead of its own entry. The
// size is then 10001, both tests fail, and later calls add nothing.
void OvmdYamlCodec::addEntry(std::string name, std::string value, std::string error, bool notUserModifiable)
{
    if (report_.size() < kMaxReportEntries)
        report_.emplace_back(std::move(name), std::move(value), std::move(error), notUserModifiable);
    else if (report_.size() == kMaxReportEntries)
        report_.emplace_back("", "", "Too many values reported; the rest are left out", false);
}

// Looks up a key and converts its node. An absent key gives an empty result without a report
// entry, while a failed conversion gives an empty result with one, so callers can leave the field
// alone in both cases.
template <class T>
OvmdYamlCodec::named_optional<T> OvmdYamlCodec::readOptional(const DecodedMap& map, const std::string& key)
{
    named_optional<T> result{key, std::nullopt};
    const auto it = map.find(key);
    if (it == map.end())
        return result;
    const YAML::Node& node = it->second;
    try {
        result.value = convertNode<T>(node);
    } catch (const YAML::Exception& e) {
        // The report should show what the user wrote, so the node is read again as a string. A map
        // or sequence has no such form and throws once more; its entry then carries an empty
        // value.
        std::string text;
        bool haveText = true;
        try {
            text = node.as<std::string>();
        } catch (const YAML::Exception&) {
            haveText = false;
        }
        addEntry(key, haveText ? text : std::string(), e.msg);
    }
    return result;
}

// Flattens one map node into out, keeping the accepted keys and reporting the others as not
// modifiable by the user. A node that is no map is reported and leaves out empty, so the caller
// carries on as if each key were absent.
void OvmdYamlCodec::decodeMap(const std::string& name, const YAML::Node& node, const KeySet& accepted, DecodedMap& out)
{
    if (!node.IsMap()) {
        addEntry(name, "", "Expecting map node");
        return;
    }
    for (auto it = node.begin(); it != node.end(); ++it) {
        // The counter runs across all maps of one parse and is reset only there, so a map reached
        // through two aliases counts twice. Entry 200000 is still read; the next one ends the
        // whole read with an exception instead of a report entry.
        if (++mapEntriesRead_ > kMaxMapEntries)
            BOOST_THROW_EXCEPTION(InvalidYamlException() << tag_ErrorMessage("Too many map entries"));
        std::string key = keyText(it->first);
        if (accepted.count(key))
            out.emplace(std::move(key), it->second);  // the first occurrence wins
        else
            addEntry(std::move(key), "", "Ignoring parameter value", true);
    }
}

// Fetches a nested node without converting it or reporting anything. The key travels along as the
// name, so that a later decoder can report an error under it.
OvmdYamlCodec::named_optional<YAML::Node> OvmdYamlCodec::getNode(const DecodedMap& map, const std::string& key) const
{
    named_optional<YAML::Node> result{key, std::nullopt};
    const auto it = map.find(key);
    if (it != map.end())
        result.value = it->second;
    return result;
}

// Reads an integer and holds it against the limits listed for its key. Callers cast the result to
// 32-bit fields with no check of their own, so a key used this way relies on its entry in ranges_.
OvmdYamlCodec::named_optional<int64_t> OvmdYamlCodec::getRangedInteger(const DecodedMap& map, const std::string& key)
{
    named_optional<int64_t> result = readOptional<int64_t>(map, key);
    if (!result)
        return result;
    const auto range = ranges_.find(key);
    // Both limits are inclusive. A key without an entry in ranges_ is accepted over the full
    // int64_t range.
    if (range != ranges_.end() && (*result < range->second.lowest || *result > range->second.highest)) {
        addEntry(key, toText(*result), "Value out of range");
        // Emptying the result makes a value out of range look like an absent one to the caller,
        // which then keeps the field as it was.
        result.value.reset();
    }
    return result;
}

// Unlike the optional reads, this assigns the field on every call, including when the key is
// absent. The result then comes from the converter, which is handed an empty name and
// defaultValue.
template <class T>
void OvmdYamlCodec::decodeName(const DecodedMap& map, const char* key, const EnumStringConverter<T>& names,
                               T defaultValue, uint32_t& field)
{
    field = names.decode(readOptional<std::string>(map, key), report_, defaultValue);
}

// Reads a version map of three integers. An absent node leaves v alone. The first part that is
// missing or malformed ends the reading with a single entry under the version's own key, not under
// the key of the part.
void OvmdYamlCodec::decodeVersion(const named_optional<YAML::Node>& node, tavrel_ovmd_version& v)
{
    if (!node)
        return;
    // The const reference selects the subscript that does not add missing keys to the node;
    // versionPart depends on that.
    const YAML::Node& map = *node;
    try {
        v.major = versionPart(map, k::major);
        v.minor = versionPart(map, k::minor);
        v.micro = versionPart(map, k::micro);
    } catch (const YAML::Exception& e) {
        addEntry(node.name, "", e.msg);
    }
}

// Works like decodeVersion, with two parts. Both must be present: a dimension that gives only one
// of them is reported.
void OvmdYamlCodec::decodeRoomDimension(const named_optional<YAML::Node>& node, tavrel_ovmd_room_dimension& d)
{
    if (!node)
        return;
    const YAML::Node& map = *node;
    try {
        d.m = versionPart(map, k::m);
        d.cm = versionPart(map, k::cm);
    } catch (const YAML::Exception& e) {
        addEntry(node.name, "", e.msg);
    }
}

// Combines a sequence of channel names into one bit mask. bits is assigned on every path: an
// absent node, a node that is no sequence and an unreadable element all give the LFE bit alone.
void OvmdYamlCodec::decodeBedConfig(const named_optional<YAML::Node>& node, uint32_t& bits)
{
    if (!node) {
        bits = TAVREL_OVMD_BED_LFE;
        return;
    }
    const YAML::Node& seq = *node;
    if (!seq.IsSequence()) {
        addEntry(node.name, "", "Expected a sequence");
        bits = TAVREL_OVMD_BED_LFE;
        return;
    }
    try {
        // The mask is built in a local, so an element that throws halfway discards the names read
        // before it. Repeated names set the same bit again and change nothing, and an empty
        // sequence gives 0.
        uint32_t value = 0;
        for (const YAML::Node& element : seq) {
            const named_optional<std::string> name{node.name, element.as<std::string>()};
            value |= bedChannel_.decode(name, report_, TAVREL_OVMD_BED_LFE);
        }
        bits = value;
    } catch (const YAML::Exception& e) {
        addEntry(node.name, "", e.msg);
        bits = TAVREL_OVMD_BED_LFE;
    }
}

// Fills one of the three sp configurations that decodeTavrel hands over. With the node absent sp
// stays as it is, but with the node present its two mode names and its bed mask are assigned even
// if their keys are missing.
void OvmdYamlCodec::decodeSpConfig(const named_optional<YAML::Node>& node, tavrel_ovmd_sp_config& sp)
{
    if (!node)
        return;
    try {
        DecodedMap map;
        decodeMap(node.name, *node, spKeys_, map);
        decodeName(map, k::sp_mode, spMode_, TAVREL_OVMD_SP_MODE_NOT_INDICATED, sp.sp_mode);
        decodeName(map, k::sp_content_bucketing_mode, bucketing_, TAVREL_OVMD_CONTENT_BUCKETING_DISABLED,
                   sp.sp_content_bucketing_mode);
        if (const auto elements = getRangedInteger(map, k::sp_elements))
            sp.sp_elements = static_cast<uint32_t>(*elements);
        decodeBedConfig(getNode(map, k::sp_output_bed_config), sp.sp_output_bed_config);
    } catch (const YAML::Exception& e) {
        BOOST_THROW_EXCEPTION(InvalidYamlException() << tag_ErrorMessage(e.msg));
    }
}

// Relies on parse having set the defaults in r: the reads guarded by an if overwrite a field only
// when a valid value was found. The order of the calls is also the order in which their problems
// appear in the report.
void OvmdYamlCodec::decodeTavrel(const YAML::Node& node, tavrel_ovmd& r)
{
    DecodedMap map;
    decodeMap(k::tavrel, node, tavrelKeys_, map);

    // The condition tests whether a value was read, not the value itself, so an explicit false
    // still stores 0.
    if (const auto v = readOptional<bool>(map, k::is_tavrel))
        r.is_tavrel = *v ? 1 : 0;
    if (const auto v = readOptional<std::string>(map, k::content_creation_tool))
        copyToolText(*v, r.content_creation_tool);
    decodeVersion(getNode(map, k::content_creation_tool_version), r.content_creation_tool_version);
    decodeName(map, k::monitor_renderer, renderer_, TAVREL_OVMD_RENDERER_NOT_INDICATED, r.monitor_renderer);
    decodeVersion(getNode(map, k::monitor_renderer_version), r.monitor_renderer_version);
    decodeName(map, k::source_master_file_type, masterFile_, TAVREL_OVMD_MASTER_FILE_OTMF, r.source_master_file_type);
    decodeVersion(getNode(map, k::source_master_file_version), r.source_master_file_version);
    decodeName(map, k::content_type, contentType_, TAVREL_OVMD_CONTENT_TYPE_HOME, r.content_type);
    decodeName(map, k::frames_per_second, framesPerSecond_, TAVREL_OVMD_FPS_24, r.frames_per_second);
    if (const auto v = getRangedInteger(map, k::first_action_frame_hours))
        r.first_action_frame_hours = static_cast<int32_t>(*v);
    if (const auto v = getRangedInteger(map, k::first_action_frame_minutes))
        r.first_action_frame_minutes = static_cast<int32_t>(*v);
    if (const auto v = getRangedInteger(map, k::first_action_frame_seconds_fract))
        r.first_action_frame_seconds_fract = static_cast<int32_t>(*v);
    if (const auto v = readOptional<bool>(map, k::is_spatially_processed))
        r.is_spatially_processed = *v ? 1 : 0;
    decodeName(map, k::is_position_smoothed, positionSmoothed_, TAVREL_OVMD_POSITION_SMOOTHED_NOT_INDICATED,
               r.is_position_smoothed);
    // The text carries the level with its minus sign and the record its magnitude: -27 is stored
    // as 27. A positive number would wrap around in the unsigned cast, so the key's range has to
    // keep it out.
    if (const auto v = getRangedInteger(map, k::dialog_normalization))
        r.dialog_normalization = static_cast<uint32_t>(-*v);
    decodeRoomDimension(getNode(map, k::room_width), r.room_width);
    decodeRoomDimension(getNode(map, k::room_length), r.room_length);
    decodeRoomDimension(getNode(map, k::room_height), r.room_height);
    decodeName(map, k::monitored_sp_mode_applied, spMode_, TAVREL_OVMD_SP_MODE_NOT_INDICATED,
               r.monitored_sp_mode_applied);
    decodeBedConfig(getNode(map, k::monitored_sp_bed_configuration), r.monitored_sp_bed_configuration);
    if (const auto v = getRangedInteger(map, k::monitored_sp_elements))
        r.monitored_sp_elements = static_cast<uint32_t>(*v);
    decodeName(map, k::downmix_type_5to2, downmix5to2_, TAVREL_OVMD_DOWNMIX_5TO2_NOT_INDICATED, r.downmix_type_5to2);
    decodeName(map, k::phaseshift_90deg_5to2, phaseshift_, TAVREL_OVMD_PHASESHIFT_NOT_INDICATED,
               r.phaseshift_90deg_5to2);
    decodeName(map, k::downmix_type_7to5, downmix7to5_, TAVREL_OVMD_DOWNMIX_7TO5_NOT_INDICATED, r.downmix_type_7to5);
    decodeName(map, k::bed_distribution, bedDistribution_, TAVREL_OVMD_BED_DISTRIBUTION_NOT_INDICATED,
               r.bed_distribution);
    decodeName(map, k::warp_mode, warpMode_, TAVREL_OVMD_WARP_MODE_NOT_INDICATED, r.warp_mode);
    decodeSpConfig(getNode(map, k::int_mezz_sp_config), r.int_mezz_sp_config);
    decodeSpConfig(getNode(map, k::emission_sp_config), r.emission_sp_config);
    decodeSpConfig(getNode(map, k::ldr_sp_config), r.ldr_sp_config);
}

// Fills the second record in the manner of decodeTavrel, except for two groups whose presence
// flags are derived here: the language code, and the pair of mixlevel and roomtyp.
void OvmdYamlCodec::decodeOvplus(const YAML::Node& node, ovp_metadata& r)
{
    DecodedMap map;
    decodeMap(k::ovplus, node, ovplusKeys_, map);

    if (const auto v = getRangedInteger(map, k::program_id))
        r.program_id = static_cast<uint32_t>(*v);
    if (const auto v = readOptional<bool>(map, k::lfeon))
        r.lfeon = *v ? 1 : 0;
    decodeName(map, k::bsmod, bsmod_, OVP_BSMOD_COMPLETE_MAIN, r.bsmod);
    decodeName(map, k::acmod, acmod_, OVP_ACMOD_3_2, r.acmod);
    decodeName(map, k::cmixlev, cmixlev_, OVP_CMIXLEV_M3DB, r.cmixlev);
    decodeName(map, k::surmixlev, surmixlev_, OVP_SURMIXLEV_M3DB, r.surmixlev);
    decodeName(map, k::dsurmod, dsurmod_, OVP_DSURMOD_NOT_INDICATED, r.dsurmod);

    const auto language = readOptional<std::string>(map, k::langcod);
    // Flag and code are cleared first, so an absent key, the word for not indicated and an
    // unreadable number all end with no language code. Only the unreadable number adds an entry at
    // this point.
    r.langcod_present = 0;
    r.langcod = 0;
    if (language && *language != k::not_indicated) {
        int32_t code = 0;
        if (textToInt32(*language, code)) {
            r.langcod_present = 1;
            r.langcod = code;
        } else {
            addEntry(k::langcod, *language, "Cannot convert value to int");
        }
    }

    if (const auto v = readOptional<bool>(map, k::copyrightb))
        r.copyrightb = *v ? 1 : 0;
    if (const auto v = readOptional<bool>(map, k::origbs))
        r.origbs = *v ? 1 : 0;
    // The sign is turned as for dialog_normalization: -31 in the text becomes 31 in the record.
    if (const auto v = getRangedInteger(map, k::dialnorm))
        r.dialnorm = static_cast<uint32_t>(-*v);

    // mixlevel and roomtyp come as a pair, flagged by audprodie.
    const auto mixlevel = getRangedInteger(map, k::mixlevel);
    // Both halves are read before either is tested, so an error in one does not hide an error in
    // the other.
    const auto roomtyp = readOptional<std::string>(map, k::roomtyp);
    if (mixlevel && roomtyp) {
        r.audprodie = 1;
        r.mixlevel = static_cast<uint32_t>(*mixlevel);
        r.roomtyp = roomtyp_.decode(roomtyp, report_, OVP_ROOMTYP_NOT_INDICATED);
    } else {
        // Only a half pair is reported; with both halves empty the flag is simply 0. A mixlevel
        // that was refused as out of range counts as missing, so next to a given roomtyp it
        // produces two entries, one for the range and one for the pair.
        if (mixlevel || roomtyp)
            addEntry("audprodie", "", "Missing mixlevel and/or roomtyp");
        r.audprodie = 0;
        r.mixlevel = 0;
        r.roomtyp = OVP_ROOMTYP_NOT_INDICATED;
    }

    decodeName(map, k::lorocmixlev, mixlev_, OVP_MIXLEV_M3DB, r.lorocmixlev);
    decodeName(map, k::lorosurmixlev, mixlev_, OVP_MIXLEV_M3DB, r.lorosurmixlev);
    decodeName(map, k::dmixmod, dmixmod_, OVP_DMIXMOD_NOT_INDICATED, r.dmixmod);
    decodeName(map, k::ltrtcmixlev, mixlev_, OVP_MIXLEV_M3DB, r.ltrtcmixlev);
    decodeName(map, k::ltrtsurmixlev, mixlev_, OVP_MIXLEV_M3DB, r.ltrtsurmixlev);
    decodeName(map, k::dsurexmod, dsurexmod_, OVP_DSUREXMOD_NOT_INDICATED, r.dsurexmod);
    decodeName(map, k::dheadphonmod, dheadphonmod_, OVP_DHEADPHONMOD_NOT_INDICATED, r.dheadphonmod);
    decodeName(map, k::adconvtyp, adconvtyp_, OVP_ADCONVTYP_STANDARD, r.adconvtyp);
    decodeName(map, k::compr1, compr_, OVP_COMPR_FILM_LIGHT, r.compr1);
    decodeName(map, k::dynrng1, compr_, OVP_COMPR_FILM_LIGHT, r.dynrng1);
    decodeName(map, k::stream_type, streamType_, OVP_STREAM_TYPE_INDEPENDENT, r.stream_type);
    if (const auto v = getRangedInteger(map, k::datarate))
        r.datarate = static_cast<uint32_t>(*v);
}

// Reads a balance as one signed number and splits it into the record's sign and level. Both
// outputs stay untouched when the key is absent or its value is refused.
void OvmdYamlCodec::decodeBalance(const DecodedMap& map, const char* key, int32_t& sign, int32_t& level)
{
    const auto value = readOptional<float>(map, key);
    if (!value)
        return;
    // Widening to double makes the comparison with the limits exact. The next float above 1 is
    // about 1.00000012 and is refused, while 1 itself passes.
    const double v = *value;
    // NaN is refused too: it has no sign and no level.
    if (std::isnan(v) || v < -1.0000001 || v > 1.0000001) {
        addEntry(key, toText(*value), "Value out of range");
        return;
    }
    tavrel_storage::balance_to_sign_level(*value, sign, level);
}

// Walks the fixed list of configuration names, not the entries of the text, so each slot of the
// record gets its default_trims flag whatever order the text uses.
void OvmdYamlCodec::decodeTrimConfigs(const YAML::Node& node, tavrel_sup_ovmd& r)
{
    DecodedMap configs;
    decodeMap(k::trim_config_data, node, supplementalKeys_, configs);
    for (size_t i = 0; i < TAVREL_OVMD_TRIM_CONFIG_COUNT; ++i) {
        tavrel_sup_ovmd_trim_config& t = r.trim_config_data[i];
        const auto config = getNode(configs, trimConfigNames_[i]);
        if (!config) {
            // A configuration missing from the text is marked as using default trims; its other
            // fields are not written.
            t.default_trims = 1;
            continue;
        }
        DecodedMap values;
        decodeMap(trimConfigNames_[i], *config, supplementalKeys_, values);
        t.default_trims = 0;
        // A level of minus infinity (the level off) is the writer's word for it, that text only.
        const auto level = [&](const char* key, float& field) {
            const auto it = values.find(key);
            // The word must be caught before readOptional, because parseFloat refuses words for
            // infinity and would report it. IsScalar comes before Scalar so that a nested map or
            // sequence goes on to readOptional and is reported there.
            if (it != values.end() && it->second.IsScalar() && it->second.Scalar() == k::negative_infinity)
                field = -std::numeric_limits<float>::infinity();
            else if (const auto v = readOptional<float>(values, key))
                field = *v;
        };
        level(k::center_trim, t.center_trim);
        level(k::surround_trim, t.surround_trim);
        level(k::height_trim, t.height_trim);
        decodeBalance(values, k::front_back_balance_overhead_floor, t.fbb_overhead_floor_sign,
                      t.fbb_overhead_floor_level);
        decodeBalance(values, k::front_back_balance_listener, t.fbb_listener_sign, t.fbb_listener_level);
    }
}

// Shared walk over the per-object lists. It checks the sequence, decodes each element into a map
// and hands it with its index to readEntry, which runs before the next element is read. An absent
// sequence is no error.
template <class Fn>
void OvmdYamlCodec::decodeObjectSequence(const named_optional<YAML::Node>& seq, Fn&& readEntry)
{
    if (!seq)
        return;
    if (!seq->IsSequence()) {
        addEntry(seq.name, "", "Expecting sequence node.");
        return;
    }
    size_t index = 0;
    for (const YAML::Node& element : *seq) {
        // The records hold TAVREL_OVMD_MAX_OBJECTS entries; the surplus is reported, never stored.
        if (index == TAVREL_OVMD_MAX_OBJECTS) {
            // One entry stands for the whole surplus and carries the full length of the sequence.
            // The last index handed out is TAVREL_OVMD_MAX_OBJECTS - 1, which is why the callbacks
            // may index their arrays unchecked.
            addEntry(seq.name, toText(static_cast<int64_t>(seq->size())),
                     "More than 2048 entries; the rest are ignored");
            break;
        }
        DecodedMap entry;
        // The index becomes part of the reported name, so a bad fourth element appears as the
        // sequence's name followed by [3].
        decodeMap(seq.name + "[" + toText(static_cast<int64_t>(index)) + "]", element, supplementalKeys_, entry);
        // This runs even when the element was no map: entry is then empty, and the callback stores
        // what its converters return for an absent name.
        readEntry(index, entry);
        ++index;
    }
}

// Reads the object count, the trim data nested two levels deep and the headphone list. The key set
// is the same at each level, and the count is not compared with the lengths of the lists.
void OvmdYamlCodec::decodeSupplemental(const YAML::Node& node, tavrel_sup_ovmd& r)
{
    DecodedMap map;
    decodeMap(k::tavrel_supplemental, node, supplementalKeys_, map);

    // Zero and TAVREL_OVMD_MAX_OBJECTS are both accepted. A count outside these limits is reported
    // and object_count keeps its value.
    if (const auto count = readOptional<int32_t>(map, k::object_count)) {
        if (*count < 0)
            addEntry(k::object_count, toText(*count), "Expecting positive number.");
        else if (*count > static_cast<int32_t>(TAVREL_OVMD_MAX_OBJECTS))
            addEntry(k::object_count, toText(*count), "Value out of range");
        else
            r.object_count = *count;
    }

    if (const auto trim = getNode(map, k::trim_metadata)) {
        DecodedMap trimMap;
        decodeMap(k::trim_metadata, *trim, supplementalKeys_, trimMap);
        if (const auto configs = getNode(trimMap, k::trim_config_data))
            decodeTrimConfigs(*configs, r);
        decodeObjectSequence(getNode(trimMap, k::trim_bypass_data), [&](size_t i, const DecodedMap& entry) {
            r.trim_bypass[i] = trimBypass_.decode(readOptional<std::string>(entry, k::trim_bypass), report_,
                                                  TAVREL_OVMD_TRIM_BYPASS_NOT_INDICATED);
        });
    }
    decodeObjectSequence(getNode(map, k::headphone_metadata), [&](size_t i, const DecodedMap& entry) {
        tavrel_sup_ovmd_headphone_entry& h = r.headphone_metadata[i];
        h.head_track_mode = headTrackMode_.decode(readOptional<std::string>(entry, k::head_track_mode), report_,
                                                  TAVREL_OVMD_HEAD_TRACK_NOT_INDICATED);
        h.binaural_render_mode = binauralRenderMode_.decode(readOptional<std::string>(entry, k::binaural_render_mode),
                                                            report_, TAVREL_OVMD_BINAURAL_NOT_INDICATED);
    });
}

// Loads the text, splits the root into its sections and passes each one present to its decoder.
// Returns true only if the report stayed empty, so an ignored key alone gives false although the
// accepted values were stored. Text that does not load as YAML, or whose maps hold too many
// entries, throws InvalidYamlException.
bool OvmdYamlCodec::parse(std::string text, ovp_metadata& ovp, tavrel_ovmd& tavrel, tavrel_sup_ovmd& sup)
{
    // The report and the entry counter belong to the codec, so a second parse with the same object
    // must start both afresh.
    report_.clear();
    mapEntriesRead_ = 0;
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        // The parser's own message, without the library's "error at line" prefix.
        BOOST_THROW_EXCEPTION(InvalidYamlException() << tag_ErrorMessage(e.msg));
    }

    try {
        DecodedMap sections;
        // Empty text loads as a null node: it is reported here as no map, no section is found, and
        // the call returns false with ovp and tavrel at their defaults.
        decodeMap("root", root, sectionNames_, sections);
        // The defaults are set only after the text has loaded and the root map was read, so a
        // failure up to this point leaves ovp and tavrel as the caller passed them. They must
        // precede the section decoders, which skip absent values.
        set_ovp_metadata_defaults(ovp);
        set_tavrel_ovmd_defaults(tavrel);
        if (const auto node = getNode(sections, k::tavrel))
            decodeTavrel(*node, tavrel);
        if (const auto node = getNode(sections, k::ovplus))
            decodeOvplus(*node, ovp);
        if (const auto node = getNode(sections, k::tavrel_supplemental))
            decodeSupplemental(*node, sup);
    } catch (const YAML::Exception& e) {
        // Every reader reports its own errors; this only keeps a library surprise a codec error.
        BOOST_THROW_EXCEPTION(InvalidYamlException() << tag_ErrorMessage(e.msg));
    }
    return report_.empty();
}

}  // namespace tavrel_storage
