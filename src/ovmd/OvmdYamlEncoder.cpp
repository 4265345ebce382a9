// Writing the three OVMD records as one YAML document.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "ovmd/OvmdKeys.h"
#include "ovmd/OvmdYamlCodec.h"
#include "rules/TrimRules.h"

namespace tavrel_storage {

namespace k = ovmd_key;

namespace {

// The one test behind every optional field. The set passed in must be the one of the section being
// written, since the same key is not looked for in the other two.
bool allowed(const OvmdYamlCodec::KeySet& keys, const char* key) { return keys.count(key) != 0; }

// Floats go out with 7 significant digits in the default notation ("%.7g" in the C locale). A
// trim level may be minus infinity, written as its word; no other value but a finite one is read
// back, so none is written.
std::string floatText(const char* key, float v)
{
    // Has to come before the finite test below, which would otherwise reject minus infinity along
    // with plus infinity and NaN.
    if (std::isinf(v) && v < 0.0f)
        return k::negative_infinity;
    // The exception leaves encode altogether, so one unwritable level means no document at all and
    // not a document with a gap. The message names the key and shows the value.
    if (!std::isfinite(v))
        BOOST_THROW_EXCEPTION(OvmdYamlCodec::InvalidValueException()
                              << tag_ErrorMessage(std::string("Cannot write ") + key + ": " + OvmdYamlCodec::toText(v)));
    char text[32];
    // Seven digits hide the float's binary rounding: 0.1f comes out as 0.1, and -4.5f as -4.5. The
    // longest results need a sign, seven digits, a point and an exponent, which fits well within
    // the 32 characters.
    const auto result = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 7);
    return std::string(text, result.ptr);
}

// Never more entries than the arrays hold, whatever the count says.
size_t objectEntries(int32_t objectCount)
{
    // Clamping happens while the value is still signed. A count of -1 becomes 0 here, whereas
    // casting it first would give a huge size_t and send the loops far past the arrays.
    return static_cast<size_t>(std::clamp<int32_t>(objectCount, 0, TAVREL_OVMD_MAX_OBJECTS));
}

}  // namespace

// Taking the array by reference keeps its capacity in the type, so sizeof value below is the size
// of the whole buffer and not that of a pointer. Only an array of exactly this size binds to this
// overload.
void OvmdYamlCodec::emitIfAllowed(YAML::Emitter& out, const char* key,
                                  const char (&value)[TAVREL_OVMD_CONTENT_CREATION_TOOL_CAPACITY], const KeySet& keys)
{
    if (!allowed(keys, key))
        return;
    // Bounded: a record filled by other code may lack its terminating zero.
    const size_t length = strnlen(value, sizeof value);
    // The length is passed explicitly because the text may fill the buffer with no zero after it.
    // The copy then holds all of the buffer's characters and nothing beyond.
    out << YAML::Key << key << YAML::Value << std::string(value, length);
}

// Key and value are written together or not at all, so the surrounding map stays balanced
// whichever keys are selected. The same holds for the other overloads.
void OvmdYamlCodec::emitIfAllowed(YAML::Emitter& out, const char* key, int32_t value, const KeySet& keys)
{
    if (allowed(keys, key))
        out << YAML::Key << key << YAML::Value << toText(value);
}

// Kept apart from the signed overload so that large values stay positive: 4294967295 is written as
// such and not as -1.
void OvmdYamlCodec::emitIfAllowed(YAML::Emitter& out, const char* key, uint32_t value, const KeySet& keys)
{
    if (allowed(keys, key))
        out << YAML::Key << key << YAML::Value << toText(value);
}

void OvmdYamlCodec::emitIfAllowed(YAML::Emitter& out, const char* key, const std::string& value, const KeySet& keys)
{
    if (allowed(keys, key))
        out << YAML::Key << key << YAML::Value << value;
}

// Has its own name because its parameters are those of the uint32_t overload. Any non-zero value
// counts as true, so 2 is written as true and not as a number.
void OvmdYamlCodec::emitBoolIfAllowed(YAML::Emitter& out, const char* key, uint32_t value, const KeySet& keys)
{
    if (allowed(keys, key))
        out << YAML::Key << key << YAML::Value << (value != 0);
}

// Only the outer key is tested. The three parts are always written with it, so a version is either
// complete or absent.
void OvmdYamlCodec::encodeVersion(YAML::Emitter& out, const char* key, const tavrel_ovmd_version& v, const KeySet& keys)
{
    if (!allowed(keys, key))
        return;
    out << YAML::Key << key << YAML::Value << YAML::BeginMap;
    out << YAML::Key << k::major << YAML::Value << toText(v.major);
    out << YAML::Key << k::minor << YAML::Value << toText(v.minor);
    out << YAML::Key << k::micro << YAML::Value << toText(v.micro);
    out << YAML::EndMap;
}

// As with a version, the single test covers the whole nested map, and both parts go out together.
void OvmdYamlCodec::encodeRoomDimension(YAML::Emitter& out, const char* key, const tavrel_ovmd_room_dimension& d,
                                        const KeySet& keys)
{
    if (!allowed(keys, key))
        return;
    out << YAML::Key << key << YAML::Value << YAML::BeginMap;
    out << YAML::Key << k::m << YAML::Value << toText(d.m);
    out << YAML::Key << k::cm << YAML::Value << toText(d.cm);
    out << YAML::EndMap;
}

// Turns a bit mask into a list of channel names. An allowed key with an empty mask still gives an
// empty sequence, so the field remains visible in the text.
void OvmdYamlCodec::encodeBedConfig(YAML::Emitter& out, const char* key, uint32_t bits, const KeySet& keys) const
{
    if (!allowed(keys, key))
        return;
    out << YAML::Key << key << YAML::Value << YAML::BeginSeq;
    // Runs from the lowest bit up, which fixes the order of the names. A mask of 9 (1 + 8) gives
    // the names of bit 0 and then bit 3. Bits above 16 are not looked at.
    for (uint32_t bit = 0; bit <= 16; ++bit) {
        const uint32_t value = 1u << bit;
        if (bits & value)
            out << bedChannel_.encode(static_cast<tavrel_ovmd_bed_channel_bits>(value));
    }
    out << YAML::EndSeq;
}

// Writes one nested map whose parts are tested against the same key set as the outer key. Dropping
// sp_mode from the set therefore removes it from all three configs at once.
void OvmdYamlCodec::encodeSpConfig(YAML::Emitter& out, const char* key, const tavrel_ovmd_sp_config& sp,
                                   const KeySet& keys) const
{
    // This test comes before the name lookups, unlike in encodeOvplus. A config whose key is not
    // selected may hold codes without a name and does not fail the encode.
    if (!allowed(keys, key))
        return;
    // Both names are made before the map is opened and without regard to their own keys, so a bad
    // mode fails the encode even when only sp_elements is selected.
    const std::string mode = spMode_.encode(static_cast<tavrel_ovmd_spatial_processing_mode>(sp.sp_mode));
    const std::string bucketing =
        bucketing_.encode(static_cast<tavrel_ovmd_content_bucketing_mode>(sp.sp_content_bucketing_mode));
    out << YAML::Key << key << YAML::Value << YAML::BeginMap;
    emitIfAllowed(out, k::sp_mode, mode, keys);
    emitIfAllowed(out, k::sp_content_bucketing_mode, bucketing, keys);
    emitIfAllowed(out, k::sp_elements, sp.sp_elements, keys);
    encodeBedConfig(out, k::sp_output_bed_config, sp.sp_output_bed_config, keys);
    out << YAML::EndMap;
}

// The key is tested first, so floatText cannot throw for a field that is not going to be written.
void OvmdYamlCodec::encodeFloat(YAML::Emitter& out, const char* key, float value, const KeySet& keys)
{
    if (allowed(keys, key))
        out << YAML::Key << key << YAML::Value << floatText(key, value);
}

void OvmdYamlCodec::encodeOvplus(YAML::Emitter& out, const ovp_metadata& r) const
{
    // Every name is made before any key test, so a value without a name fails the whole encode.
    const std::string bsmod = bsmod_.encode(static_cast<ovp_bsmod>(r.bsmod));
    const std::string acmod = acmod_.encode(static_cast<ovp_acmod>(r.acmod));
    const std::string cmixlev = cmixlev_.encode(static_cast<ovp_cmixlev>(r.cmixlev));
    const std::string surmixlev = surmixlev_.encode(static_cast<ovp_surmixlev>(r.surmixlev));
    const std::string dsurmod = dsurmod_.encode(static_cast<ovp_dsurmod>(r.dsurmod));
    // When audprodie is zero the room type is not looked up at all, so whatever code the record
    // holds there cannot fail the encode. The empty string is never written, because the emission
    // below depends on the same flag.
    const std::string roomtyp = r.audprodie ? roomtyp_.encode(static_cast<ovp_roomtyp>(r.roomtyp)) : std::string();
    const std::string lorocmixlev = mixlev_.encode(static_cast<ovp_mixlev>(r.lorocmixlev));
    const std::string lorosurmixlev = mixlev_.encode(static_cast<ovp_mixlev>(r.lorosurmixlev));
    const std::string dmixmod = dmixmod_.encode(static_cast<ovp_dmixmod>(r.dmixmod));
    const std::string ltrtcmixlev = mixlev_.encode(static_cast<ovp_mixlev>(r.ltrtcmixlev));
    const std::string ltrtsurmixlev = mixlev_.encode(static_cast<ovp_mixlev>(r.ltrtsurmixlev));
    const std::string dsurexmod = dsurexmod_.encode(static_cast<ovp_dsurexmod>(r.dsurexmod));
    const std::string dheadphonmod = dheadphonmod_.encode(static_cast<ovp_dheadphonmod>(r.dheadphonmod));
    const std::string adconvtyp = adconvtyp_.encode(static_cast<ovp_adconvtyp>(r.adconvtyp));
    const std::string compr1 = compr_.encode(static_cast<ovp_compr>(r.compr1));
    const std::string dynrng1 = compr_.encode(static_cast<ovp_compr>(r.dynrng1));
    const std::string streamType = streamType_.encode(static_cast<ovp_stream_type>(r.stream_type));

    // From here on the calls set the order of the fields in the text. The key set only filters
    // them.
    const KeySet& keys = ovplusKeys_;
    emitIfAllowed(out, k::program_id, r.program_id, keys);
    emitBoolIfAllowed(out, k::lfeon, r.lfeon, keys);
    emitIfAllowed(out, k::bsmod, bsmod, keys);
    emitIfAllowed(out, k::acmod, acmod, keys);
    emitIfAllowed(out, k::cmixlev, cmixlev, keys);
    emitIfAllowed(out, k::surmixlev, surmixlev, keys);
    emitIfAllowed(out, k::dsurmod, dsurmod, keys);
    // An absent language code is stated in words instead of being left out, so the key appears
    // either way when it is selected.
    if (r.langcod_present)
        emitIfAllowed(out, k::langcod, r.langcod, keys);
    else
        emitIfAllowed(out, k::langcod, std::string(k::not_indicated), keys);
    emitBoolIfAllowed(out, k::copyrightb, r.copyrightb, keys);
    emitBoolIfAllowed(out, k::origbs, r.origbs, keys);
    // The record holds a magnitude and the text a negative level: 27 is written as -27, and 0
    // stays 0. Widening to 64 bits before the minus sign keeps the negation from wrapping if the
    // field is unsigned. This agrees with the range of -31 to 0 set in initTables.
    emitIfAllowed(out, k::dialnorm, toText(-static_cast<int64_t>(r.dialnorm)), keys);
    // These two fields have meaning only with audprodie set. Otherwise both keys are missing from
    // the text even if they are selected.
    if (r.audprodie) {
        emitIfAllowed(out, k::mixlevel, r.mixlevel, keys);
        emitIfAllowed(out, k::roomtyp, roomtyp, keys);
    }
    emitIfAllowed(out, k::lorocmixlev, lorocmixlev, keys);
    emitIfAllowed(out, k::lorosurmixlev, lorosurmixlev, keys);
    emitIfAllowed(out, k::dmixmod, dmixmod, keys);
    emitIfAllowed(out, k::ltrtcmixlev, ltrtcmixlev, keys);
    emitIfAllowed(out, k::ltrtsurmixlev, ltrtsurmixlev, keys);
    emitIfAllowed(out, k::dsurexmod, dsurexmod, keys);
    emitIfAllowed(out, k::dheadphonmod, dheadphonmod, keys);
    emitIfAllowed(out, k::adconvtyp, adconvtyp, keys);
    emitIfAllowed(out, k::compr1, compr1, keys);
    emitIfAllowed(out, k::dynrng1, dynrng1, keys);
    emitIfAllowed(out, k::stream_type, streamType, keys);
    emitIfAllowed(out, k::datarate, r.datarate, keys);
}

// Follows the pattern of encodeOvplus: all names of the plain fields are looked up first, selected
// or not. The names inside the sp configs are the exception, as encodeSpConfig makes them later
// and only for a selected config.
void OvmdYamlCodec::encodeTavrel(YAML::Emitter& out, const tavrel_ovmd& r) const
{
    const std::string renderer = renderer_.encode(static_cast<tavrel_ovmd_renderer>(r.monitor_renderer));
    const std::string masterFile = masterFile_.encode(static_cast<tavrel_ovmd_master_file>(r.source_master_file_type));
    const std::string contentType = contentType_.encode(static_cast<tavrel_ovmd_content_type>(r.content_type));
    const std::string fps = framesPerSecond_.encode(static_cast<tavrel_ovmd_frames_per_second>(r.frames_per_second));
    const std::string smoothed =
        positionSmoothed_.encode(static_cast<tavrel_ovmd_position_smoothed>(r.is_position_smoothed));
    // Uses the table of the sp configs' sp_mode, so the field accepts the same modes.
    const std::string spApplied =
        spMode_.encode(static_cast<tavrel_ovmd_spatial_processing_mode>(r.monitored_sp_mode_applied));
    const std::string downmix5to2 = downmix5to2_.encode(static_cast<tavrel_ovmd_downmix_type_5to2>(r.downmix_type_5to2));
    const std::string phaseshift =
        phaseshift_.encode(static_cast<tavrel_ovmd_phaseshift_90deg_5to2>(r.phaseshift_90deg_5to2));
    const std::string downmix7to5 = downmix7to5_.encode(static_cast<tavrel_ovmd_downmix_type_7to5>(r.downmix_type_7to5));
    const std::string bedDistribution =
        bedDistribution_.encode(static_cast<tavrel_ovmd_bed_distribution>(r.bed_distribution));
    const std::string warpMode = warpMode_.encode(static_cast<tavrel_ovmd_warp_mode>(r.warp_mode));

    const KeySet& keys = tavrelKeys_;
    emitBoolIfAllowed(out, k::is_tavrel, r.is_tavrel, keys);
    emitIfAllowed(out, k::content_creation_tool, r.content_creation_tool, keys);
    encodeVersion(out, k::content_creation_tool_version, r.content_creation_tool_version, keys);
    emitIfAllowed(out, k::monitor_renderer, renderer, keys);
    encodeVersion(out, k::monitor_renderer_version, r.monitor_renderer_version, keys);
    emitIfAllowed(out, k::source_master_file_type, masterFile, keys);
    encodeVersion(out, k::source_master_file_version, r.source_master_file_version, keys);
    emitIfAllowed(out, k::content_type, contentType, keys);
    emitIfAllowed(out, k::frames_per_second, fps, keys);
    emitIfAllowed(out, k::first_action_frame_hours, r.first_action_frame_hours, keys);
    emitIfAllowed(out, k::first_action_frame_minutes, r.first_action_frame_minutes, keys);
    emitIfAllowed(out, k::first_action_frame_seconds_fract, r.first_action_frame_seconds_fract, keys);
    // Written as a word because it has three states, while is_spatially_processed on the next line
    // is a plain flag and goes out as a boolean.
    emitIfAllowed(out, k::is_position_smoothed, smoothed, keys);
    emitBoolIfAllowed(out, k::is_spatially_processed, r.is_spatially_processed, keys);
    // Negated in the same way as dialnorm, but with a wider range: 63 becomes -63, the lowest
    // value that initTables lists for this key.
    emitIfAllowed(out, k::dialog_normalization, toText(-static_cast<int64_t>(r.dialog_normalization)), keys);
    encodeRoomDimension(out, k::room_width, r.room_width, keys);
    encodeRoomDimension(out, k::room_length, r.room_length, keys);
    encodeRoomDimension(out, k::room_height, r.room_height, keys);
    emitIfAllowed(out, k::monitored_sp_mode_applied, spApplied, keys);
    encodeBedConfig(out, k::monitored_sp_bed_configuration, r.monitored_sp_bed_configuration, keys);
    emitIfAllowed(out, k::monitored_sp_elements, r.monitored_sp_elements, keys);
    emitIfAllowed(out, k::downmix_type_5to2, downmix5to2, keys);
    emitIfAllowed(out, k::phaseshift_90deg_5to2, phaseshift, keys);
    emitIfAllowed(out, k::downmix_type_7to5, downmix7to5, keys);
    emitIfAllowed(out, k::bed_distribution, bedDistribution, keys);
    emitIfAllowed(out, k::warp_mode, warpMode, keys);
    // The three configs differ only in their outer key and share their inner keys, so the inner
    // keys cannot be selected for one config alone.
    encodeSpConfig(out, k::int_mezz_sp_config, r.int_mezz_sp_config, keys);
    encodeSpConfig(out, k::emission_sp_config, r.emission_sp_config, keys);
    encodeSpConfig(out, k::ldr_sp_config, r.ldr_sp_config, keys);
}

// Writes nested parts that are filtered level by level: an inner key is reached only if the keys
// around it are selected. Unlike in the other two sections, names are looked up while writing, so
// a failure can come when part of the section is already in the emitter. The exception then
// discards the emitter with it.
void OvmdYamlCodec::encodeSupplemental(YAML::Emitter& out, const tavrel_sup_ovmd& r) const
{
    const KeySet& keys = supplementalKeys_;
    // Both per-object loops below use this limited number, which keeps them inside the arrays of
    // the record whatever object_count holds.
    const size_t entries = objectEntries(r.object_count);

    emitIfAllowed(out, k::object_count, static_cast<uint32_t>(r.object_count), keys);
    if (allowed(keys, k::trim_metadata)) {
        out << YAML::Key << k::trim_metadata << YAML::Value << YAML::BeginMap;
        if (allowed(keys, k::trim_config_data)) {
            out << YAML::Key << k::trim_config_data << YAML::Value << YAML::BeginMap;
            for (size_t i = 0; i < TAVREL_OVMD_TRIM_CONFIG_COUNT; ++i) {
                const tavrel_sup_ovmd_trim_config& t = r.trim_config_data[i];
                // Any non-zero flag means the entry uses default trims, and it is then left out. A
                // configuration missing from the map is therefore one at its defaults, and with
                // all of them at default the map is empty.
                if (t.default_trims != 0)
                    continue;
                // The index is the record's entry, not the configuration number. initTables has
                // already put the names in this order, so skipped entries do not shift the names
                // of later ones.
                out << YAML::Key << trimConfigNames_[i] << YAML::Value << YAML::BeginMap;
                encodeFloat(out, k::center_trim, t.center_trim, keys);
                encodeFloat(out, k::surround_trim, t.surround_trim, keys);
                encodeFloat(out, k::height_trim, t.height_trim, keys);
                // The record keeps the balance as a sign and a level, while the text has one
                // number for both, so the pair is combined before it is written.
                encodeFloat(out, k::front_back_balance_overhead_floor,
                            tavrel_storage::balance_from_sign_level(t.fbb_overhead_floor_sign, t.fbb_overhead_floor_level),
                            keys);
                encodeFloat(out, k::front_back_balance_listener,
                            tavrel_storage::balance_from_sign_level(t.fbb_listener_sign, t.fbb_listener_level), keys);
                out << YAML::EndMap;
            }
            out << YAML::EndMap;
        }
        if (allowed(keys, k::trim_bypass_data)) {
            out << YAML::Key << k::trim_bypass_data << YAML::Value << YAML::BeginSeq;
            for (size_t i = 0; i < entries; ++i) {
                const std::string bypass = trimBypass_.encode(static_cast<tavrel_ovmd_trim_bypass>(r.trim_bypass[i]));
                // The map is opened for every object, even if trim_bypass itself is not selected.
                // The sequence has no object numbers, so the position is the only link to an
                // object and no entry may be skipped.
                out << YAML::BeginMap;
                emitIfAllowed(out, k::trim_bypass, bypass, keys);
                out << YAML::EndMap;
            }
            out << YAML::EndSeq;
        }
        out << YAML::EndMap;
    }
    // Stands beside trim_metadata and not inside it, so it can be selected without the trims.
    if (allowed(keys, k::headphone_metadata)) {
        out << YAML::Key << k::headphone_metadata << YAML::Value << YAML::BeginSeq;
        for (size_t i = 0; i < entries; ++i) {
            const tavrel_sup_ovmd_headphone_entry& h = r.headphone_metadata[i];
            const std::string trackMode = headTrackMode_.encode(static_cast<tavrel_ovmd_head_track_mode>(h.head_track_mode));
            const std::string renderMode =
                binauralRenderMode_.encode(static_cast<tavrel_ovmd_binaural_render_mode>(h.binaural_render_mode));
            // One map per object here too, for the same reason as in the bypass list: the third
            // entry belongs to the third object.
            out << YAML::BeginMap;
            emitIfAllowed(out, k::head_track_mode, trackMode, keys);
            emitIfAllowed(out, k::binaural_render_mode, renderMode, keys);
            out << YAML::EndMap;
        }
        out << YAML::EndSeq;
    }
}

// Each record is optional, and a null pointer leaves its section out. With three null pointers the
// result is an empty map, which is still a YAML document. An exception from a section passes
// through, so the caller gets a complete text or none.
std::string OvmdYamlCodec::encode(const ovp_metadata* ovp, const tavrel_ovmd* tavrel, const tavrel_sup_ovmd* sup) const
{
    YAML::Emitter out;
    out << YAML::BeginMap;
    if (ovp) {
        out << YAML::Key << k::ovplus << YAML::Value << YAML::BeginMap;
        encodeOvplus(out, *ovp);
        out << YAML::EndMap;
    }
    if (tavrel) {
        out << YAML::Key << k::tavrel << YAML::Value << YAML::BeginMap;
        encodeTavrel(out, *tavrel);
        out << YAML::EndMap;
    }
    // The switch key is tested before the section is opened. A codec with the user-modifiable keys
    // thus writes not even an empty section, and the codes of that record are not looked up.
    if (sup && !allowed(supplementalKeys_, k::empty)) {
        out << YAML::Key << k::tavrel_supplemental << YAML::Value << YAML::BeginMap;
        encodeSupplemental(out, *sup);
        out << YAML::EndMap;
    }
    out << YAML::EndMap;
    // Copies the text out, because the buffer belongs to the emitter and is gone once this
    // function returns.
    return std::string(out.c_str(), out.size());
}

}  // namespace tavrel_storage
