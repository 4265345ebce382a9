#pragma once

// OvmdYamlCodec converts the three OVMD records to YAML text and back. A codec is built with one
// key set per section: a key outside its set is neither written nor read (reading reports it).
// Reading is forgiving: a rejected value keeps its default and becomes an entry of the value
// report, which stays in the codec until the next parse.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>
#include <yaml-cpp/yaml.h>

#include "ovmd/OvmdMetadata.h"
#include "tavrel_storage/export.h"

namespace tavrel_storage {

// The message text that the codec's exceptions carry.
typedef boost::error_info<struct tag_ErrorMessage_, std::string> tag_ErrorMessage;

class TAVREL_STORAGE_API OvmdYamlCodec {
public:
    // The writer met an enumeration value that has no name.
    struct TAVREL_STORAGE_API InvalidValueException : virtual boost::exception, virtual std::exception {
        const char* what() const noexcept override;
    };
    // The text is not YAML, or a spatial-coding map cannot be read.
    struct TAVREL_STORAGE_API InvalidYamlException : virtual boost::exception, virtual std::exception {
        const char* what() const noexcept override;
    };

    // One rejected or ignored value.
    struct ReportEntry {
        std::string name;   // the key, or the name of a map of the wrong kind
        std::string value;  // the offending value as text; empty when there is none
        std::string error;
        bool notUserModifiable = false;  // the key was ignored because its key set lacks it

        ReportEntry() = default;
        ReportEntry(std::string n, std::string v, std::string e, bool notModifiable)
            : name(std::move(n)), value(std::move(v)), error(std::move(e)), notUserModifiable(notModifiable)
        {
        }
    };
    using Report = std::vector<ReportEntry>;
    using KeySet = std::set<std::string>;
    // The accepted entries of one YAML map; the first occurrence of a key wins.
    using DecodedMap = std::map<std::string, YAML::Node>;

    // A key with the value read for it, if any.
    template <class T>
    struct named_optional {
        std::string name;
        std::optional<T> value;

        explicit operator bool() const { return value.has_value(); }
        const T& operator*() const { return *value; }
        const T* operator->() const { return &*value; }
    };

    // Names of one enumeration, both ways.
    template <class T>
    class EnumStringConverter {
    public:
        EnumStringConverter() = default;
        EnumStringConverter(std::initializer_list<std::pair<T, const char*>> entries)
        {
            for (const auto& e : entries) {
                names_.emplace(e.first, e.second);
                values_.emplace(e.second, e.first);
            }
        }

        // Throws InvalidValueException for a value without a name.
        std::string encode(T value) const;
        // No text gives the default; a text outside the table is reported and gives the default.
        T decode(const named_optional<std::string>& text, Report& report, T defaultValue) const;

    private:
        std::map<T, std::string> names_;
        std::map<std::string, T> values_;
    };

    // The full key lists.
    OvmdYamlCodec();
    OvmdYamlCodec(const std::vector<std::string>& ovplusKeys, const std::vector<std::string>& tavrelKeys,
                  const std::vector<std::string>& supplementalKeys);
    ~OvmdYamlCodec();

    // Any record may be null; its section is then left out.
    std::string encode(const ovp_metadata* ovp, const tavrel_ovmd* tavrel, const tavrel_sup_ovmd* sup) const;
    // Resets ovp and tavrel to their defaults and applies what the text gives; sup changes only
    // where the text says so. True when nothing was reported.
    bool parse(std::string text, ovp_metadata& ovp, tavrel_ovmd& tavrel, tavrel_sup_ovmd& sup);

    const Report& getReport() const { return report_; }

    // The key lists: all keys, and the keys a user may edit in a sidecar file.
    static std::vector<std::string> fullOvplusKeys();
    static std::vector<std::string> fullTavrelKeys();
    static std::vector<std::string> fullSupplementalKeys();
    static std::vector<std::string> userModifiableOvplusKeys();
    static std::vector<std::string> userModifiableTavrelKeys();
    static std::vector<std::string> userModifiableSupplementalKeys();

    // "Error: '<message>' " for an exception carrying a message, else "".
    static std::string describeException(const boost::exception& e);

    // Number texts, independent of the locale.
    static std::string toText(int32_t v);
    static std::string toText(uint32_t v);
    static std::string toText(int64_t v);
    static std::string toText(float v);  // 9 significant digits
    // Optional sign and decimal digits only, within the 32-bit signed range.
    static bool textToInt32(const std::string& text, int32_t& out);

private:
    struct Range {
        int64_t lowest;
        int64_t highest;
    };

    void initTables(const std::vector<std::string>& ovplusKeys, const std::vector<std::string>& tavrelKeys,
                    const std::vector<std::string>& supplementalKeys);

    // Writing.
    void encodeOvplus(YAML::Emitter& out, const ovp_metadata& r) const;
    void encodeTavrel(YAML::Emitter& out, const tavrel_ovmd& r) const;
    void encodeSupplemental(YAML::Emitter& out, const tavrel_sup_ovmd& r) const;
    static void emitIfAllowed(YAML::Emitter& out, const char* key, const char (&value)[TAVREL_OVMD_CONTENT_CREATION_TOOL_CAPACITY],
                              const KeySet& keys);
    static void emitIfAllowed(YAML::Emitter& out, const char* key, int32_t value, const KeySet& keys);
    static void emitIfAllowed(YAML::Emitter& out, const char* key, uint32_t value, const KeySet& keys);
    static void emitIfAllowed(YAML::Emitter& out, const char* key, const std::string& value, const KeySet& keys);
    static void emitBoolIfAllowed(YAML::Emitter& out, const char* key, uint32_t value, const KeySet& keys);
    static void encodeVersion(YAML::Emitter& out, const char* key, const tavrel_ovmd_version& v, const KeySet& keys);
    static void encodeRoomDimension(YAML::Emitter& out, const char* key, const tavrel_ovmd_room_dimension& d,
                                    const KeySet& keys);
    void encodeBedConfig(YAML::Emitter& out, const char* key, uint32_t bits, const KeySet& keys) const;
    void encodeSpConfig(YAML::Emitter& out, const char* key, const tavrel_ovmd_sp_config& sp, const KeySet& keys) const;
    static void encodeFloat(YAML::Emitter& out, const char* key, float value, const KeySet& keys);

    // Reading.
    void decodeTavrel(const YAML::Node& node, tavrel_ovmd& r);
    void decodeOvplus(const YAML::Node& node, ovp_metadata& r);
    void decodeSupplemental(const YAML::Node& node, tavrel_sup_ovmd& r);
    void decodeTrimConfigs(const YAML::Node& node, tavrel_sup_ovmd& r);
    template <class Fn>
    void decodeObjectSequence(const named_optional<YAML::Node>& seq, Fn&& readEntry);
    void decodeBalance(const DecodedMap& map, const char* key, int32_t& sign, int32_t& level);
    void decodeMap(const std::string& name, const YAML::Node& node, const KeySet& accepted, DecodedMap& out);
    named_optional<YAML::Node> getNode(const DecodedMap& map, const std::string& key) const;
    named_optional<int64_t> getRangedInteger(const DecodedMap& map, const std::string& key);
    template <class T>
    named_optional<T> readOptional(const DecodedMap& map, const std::string& key);
    void decodeVersion(const named_optional<YAML::Node>& node, tavrel_ovmd_version& v);
    void decodeRoomDimension(const named_optional<YAML::Node>& node, tavrel_ovmd_room_dimension& d);
    void decodeBedConfig(const named_optional<YAML::Node>& node, uint32_t& bits);
    void decodeSpConfig(const named_optional<YAML::Node>& node, tavrel_ovmd_sp_config& sp);
    template <class T>
    void decodeName(const DecodedMap& map, const char* key, const EnumStringConverter<T>& names, T defaultValue,
                    uint32_t& field);
    void addEntry(std::string name, std::string value, std::string error, bool notUserModifiable = false);

    std::map<std::string, Range> ranges_;
    KeySet sectionNames_;
    KeySet ovplusKeys_;
    KeySet tavrelKeys_;
    KeySet supplementalKeys_;
    KeySet spKeys_;
    EnumStringConverter<ovp_bsmod> bsmod_;
    EnumStringConverter<ovp_acmod> acmod_;
    EnumStringConverter<ovp_cmixlev> cmixlev_;
    EnumStringConverter<ovp_surmixlev> surmixlev_;
    EnumStringConverter<ovp_dsurmod> dsurmod_;
    EnumStringConverter<ovp_dsurexmod> dsurexmod_;
    EnumStringConverter<ovp_roomtyp> roomtyp_;
    EnumStringConverter<ovp_mixlev> mixlev_;
    EnumStringConverter<ovp_dmixmod> dmixmod_;
    EnumStringConverter<ovp_dheadphonmod> dheadphonmod_;
    EnumStringConverter<ovp_adconvtyp> adconvtyp_;
    EnumStringConverter<ovp_compr> compr_;
    EnumStringConverter<ovp_stream_type> streamType_;
    EnumStringConverter<tavrel_ovmd_renderer> renderer_;
    EnumStringConverter<tavrel_ovmd_master_file> masterFile_;
    EnumStringConverter<tavrel_ovmd_content_type> contentType_;
    EnumStringConverter<tavrel_ovmd_frames_per_second> framesPerSecond_;
    EnumStringConverter<tavrel_ovmd_position_smoothed> positionSmoothed_;
    EnumStringConverter<tavrel_ovmd_spatial_processing_mode> spMode_;
    EnumStringConverter<tavrel_ovmd_downmix_type_5to2> downmix5to2_;
    EnumStringConverter<tavrel_ovmd_content_bucketing_mode> bucketing_;
    EnumStringConverter<tavrel_ovmd_phaseshift_90deg_5to2> phaseshift_;
    EnumStringConverter<tavrel_ovmd_downmix_type_7to5> downmix7to5_;
    EnumStringConverter<tavrel_ovmd_warp_mode> warpMode_;
    EnumStringConverter<tavrel_ovmd_bed_channel_bits> bedChannel_;
    EnumStringConverter<tavrel_ovmd_bed_distribution> bedDistribution_;
    EnumStringConverter<tavrel_ovmd_trim_bypass> trimBypass_;
    EnumStringConverter<tavrel_ovmd_head_track_mode> headTrackMode_;
    EnumStringConverter<tavrel_ovmd_binaural_render_mode> binauralRenderMode_;
    std::vector<std::string> trimConfigNames_;
    Report report_;
    size_t mapEntriesRead_ = 0;  // during a parse
};

template <class T>
std::string OvmdYamlCodec::EnumStringConverter<T>::encode(T value) const
{
    const auto it = names_.find(value);
    if (it == names_.end())
        BOOST_THROW_EXCEPTION(InvalidValueException() << tag_ErrorMessage("Unrecognized enum value"));
    return it->second;
}

template <class T>
T OvmdYamlCodec::EnumStringConverter<T>::decode(const named_optional<std::string>& text, Report& report,
                                                T defaultValue) const
{
    if (!text)
        return defaultValue;
    const auto it = values_.find(*text);
    if (it != values_.end())
        return it->second;
    report.emplace_back(text.name, *text, "Unrecognized enum value", false);
    return defaultValue;
}

}  // namespace tavrel_storage
