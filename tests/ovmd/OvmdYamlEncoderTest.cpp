/*
 * Checks the text that the OVMD codec writes: which keys appear, in which order, and how each kind
 * of value is spelled. A test changes a few fields of a default block, encodes it, and loads the
 * result with yaml-cpp to look at single values; where quoting or empty containers matter it
 * searches the raw text instead. Further tests cover values that cannot be written and must throw,
 * counts and texts that exceed their arrays, and a global locale with other number formatting. The
 * codec's number helpers are tested directly as well.
 */
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include <memory>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "OvmdTestSupport.h"
#include "ovmd/OvmdYamlCodec.h"

using tavrel_storage::OvmdYamlCodec;
using tavrel_storage::tag_ErrorMessage;

namespace {

std::string encodeFull(const OvmdMetadata& m)
{
    // A codec built without key lists writes all sections and keys, which is what sets it apart
    // from the restricted one.
    return OvmdYamlCodec().encode(&m.ovp_metadata, &m.tavrel_ovmd, &m.tavrel_sup_ovmd);
}

std::vector<std::string> keysOf(const YAML::Node& map)
{
    // Keeps the order of iteration, so comparing the result checks the order of the keys as well
    // as their names.
    std::vector<std::string> keys;
    for (const auto& entry : map)
        keys.push_back(entry.first.Scalar());
    return keys;
}

TEST(OvmdYamlEncoder, FreshBlockWritesEveryDefault)
{
    const std::string text = encodeFull(OvmdMetadata());
    const YAML::Node doc = YAML::Load(text);
    EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"ovplus", "tavrel", "tavrel_supplemental"}));

    const YAML::Node ovplus = doc["ovplus"];
    EXPECT_EQ(ovplus.size(), 23u);  // all but mixlevel and roomtyp
    // A lookup on a const node adds nothing; a missing key gives a node that converts to false.
    EXPECT_FALSE(ovplus["mixlevel"]);
    EXPECT_FALSE(ovplus["roomtyp"]);
    // langcod has a key even when no code is present; the words take the place of the number while
    // langcod_present is 0.
    EXPECT_EQ(ovplus["langcod"].Scalar(), "not_indicated");
    EXPECT_EQ(ovplus["dialnorm"].Scalar(), "0");
    EXPECT_EQ(ovplus["lfeon"].Scalar(), "true");
    EXPECT_EQ(ovplus["acmod"].Scalar(), "3/2");
    EXPECT_EQ(ovplus["lorocmixlev"].Scalar(), "-3dB");
    EXPECT_EQ(ovplus["compr1"].Scalar(), "film_light");

    const YAML::Node tavrel = doc["tavrel"];
    EXPECT_EQ(tavrel.size(), 29u);
    EXPECT_EQ(tavrel["content_creation_tool"].Scalar(), "");
    // A value left blank would load as null with the same empty Scalar, so only the raw text shows
    // that the quotes were written.
    EXPECT_NE(text.find("content_creation_tool: \"\""), std::string::npos);
    EXPECT_EQ(tavrel["dialog_normalization"].Scalar(), "0");
    EXPECT_EQ(tavrel["frames_per_second"].Scalar(), "24");
    for (const char* key : {"content_creation_tool_version", "monitor_renderer_version", "source_master_file_version"})
        EXPECT_EQ(keysOf(tavrel[key]), (std::vector<std::string>{"major", "minor", "micro"})) << key;
    EXPECT_EQ(keysOf(tavrel["room_height"]), (std::vector<std::string>{"m", "cm"}));
    // The default mask 8 has one bit set and so gives a list with one name.
    EXPECT_EQ(tavrel["monitored_sp_bed_configuration"].size(), 1u);
    EXPECT_EQ(tavrel["monitored_sp_bed_configuration"][0].Scalar(), "LFE");
    for (const char* key : {"int_mezz_sp_config", "emission_sp_config", "ldr_sp_config"}) {
        EXPECT_EQ(keysOf(tavrel[key]), (std::vector<std::string>{"sp_mode", "sp_content_bucketing_mode", "sp_elements",
                                                                  "sp_output_bed_config"}));
        EXPECT_EQ(tavrel[key]["sp_output_bed_config"][0].Scalar(), "LFE");
    }

    // Containers without entries are written as {} or [] in place of a bare key, which would read
    // as null. The trim map is empty because all entries hold default trims, and both lists are
    // empty because object_count is 0.
    EXPECT_NE(text.find("trim_config_data:\n      {}"), std::string::npos) << text;
    EXPECT_NE(text.find("trim_bypass_data:\n      []"), std::string::npos) << text;
    EXPECT_NE(text.find("headphone_metadata:\n    []"), std::string::npos) << text;
}

TEST(OvmdYamlEncoder, RestrictedCodecWritesOnlyUserModifiableKeys)
{
    OvmdMetadata m;
    // Gives the supplemental record something to write, so its absence below is due to the key
    // lists and not to an empty record.
    m.tavrel_sup_ovmd.object_count = 3;
    m.tavrel_sup_ovmd.trim_config_data[0].default_trims = 0;
    const std::string text =
        ovmd_test::restrictedCodec().encode(&m.ovp_metadata, &m.tavrel_ovmd, &m.tavrel_sup_ovmd);
    // Compares the whole text, which fixes the key order, the two-space indent and the missing
    // line break at the end.
    EXPECT_EQ(text,
              "ovplus:\n"
              "  lorocmixlev: -3dB\n"
              "  lorosurmixlev: -3dB\n"
              "  ltrtcmixlev: -3dB\n"
              "  ltrtsurmixlev: -3dB\n"
              "  dsurexmod: not_indicated\n"
              "  compr1: film_light\n"
              "  dynrng1: film_light\n"
              "tavrel:\n"
              "  downmix_type_5to2: not_indicated\n"
              "  downmix_type_7to5: not_indicated");
}

TEST(OvmdYamlEncoder, ValuesAreWrittenInTheirTextForms)
{
    OvmdMetadata m;
    // Both dialogue levels are stored as positive numbers and written with a minus sign, so 27
    // becomes -27; a stored 0 is written as plain 0.
    m.ovp_metadata.dialnorm = 27;
    m.ovp_metadata.langcod_present = 1;
    m.ovp_metadata.langcod = 101;
    m.ovp_metadata.audprodie = 1;
    m.ovp_metadata.mixlevel = 20;
    m.ovp_metadata.roomtyp = OVP_ROOMTYP_SMALL_ROOM;
    // This is 2^31, one more than an int32_t can hold, so it would come out negative if it were
    // written as a signed 32-bit number.
    m.ovp_metadata.datarate = 2147483648u;
    m.tavrel_ovmd.dialog_normalization = 31;
    m.tavrel_ovmd.first_action_frame_hours = -1;
    // Bits 0, 1 and 3 are L, R and LFE. The nameless bit 20 is left out without an error, so the
    // list below has three names.
    m.tavrel_ovmd.monitored_sp_bed_configuration = 1 + 2 + 8 + (1u << 20);  // bit 20 has no name
    m.tavrel_ovmd.int_mezz_sp_config.sp_output_bed_config = 0;
    std::strcpy(m.tavrel_ovmd.content_creation_tool, "Mixer: \"A\" #1");
    // Entry 4 is 1 + 3 * 1, some surrounds and some heights, which explains the key looked up
    // below.
    tavrel_sup_ovmd_trim_config& trim = m.tavrel_sup_ovmd.trim_config_data[4];
    trim.default_trims = 0;
    trim.center_trim = -1.5f;
    // The nearest float to 1e-40 is a subnormal with few bits, so seven digits give 9.999946e-41
    // and not 1e-40.
    trim.surround_trim = 1e-40f;
    trim.height_trim = -std::numeric_limits<float>::infinity();
    // Sign -1 with level 127 is -127/127, written as -1.
    trim.fbb_overhead_floor_sign = -1;
    trim.fbb_overhead_floor_level = 127;
    trim.fbb_listener_sign = 1;
    trim.fbb_listener_level = 38;
    m.tavrel_sup_ovmd.object_count = 2;
    m.tavrel_sup_ovmd.trim_bypass[0] = TAVREL_OVMD_TRIM_BYPASS_TRUE;
    m.tavrel_sup_ovmd.trim_bypass[2] = 99;  // past object_count: never looked at
    m.tavrel_sup_ovmd.headphone_metadata[1].head_track_mode = TAVREL_OVMD_HEAD_TRACK_SCENE_RELATIVE;

    const std::string text = encodeFull(m);
    const YAML::Node doc = YAML::Load(text);
    const YAML::Node ovplus = doc["ovplus"];
    EXPECT_EQ(ovplus["dialnorm"].Scalar(), "-27");
    EXPECT_EQ(ovplus["langcod"].Scalar(), "101");
    EXPECT_EQ(ovplus["mixlevel"].Scalar(), "20");
    EXPECT_EQ(ovplus["roomtyp"].Scalar(), "small_room");
    EXPECT_EQ(ovplus["datarate"].Scalar(), "2147483648");
    const YAML::Node tavrel = doc["tavrel"];
    EXPECT_EQ(tavrel["dialog_normalization"].Scalar(), "-31");
    EXPECT_EQ(tavrel["first_action_frame_hours"].Scalar(), "-1");
    EXPECT_EQ(tavrel["content_creation_tool"].Scalar(), "Mixer: \"A\" #1");
    const YAML::Node bed = tavrel["monitored_sp_bed_configuration"];
    ASSERT_EQ(bed.size(), 3u);
    // Joining the names checks the list order too: lowest bit first.
    EXPECT_EQ(bed[0].Scalar() + bed[1].Scalar() + bed[2].Scalar(), "LRLFE");
    EXPECT_NE(text.find("sp_output_bed_config:\n      []"), std::string::npos);

    const YAML::Node sup = doc["tavrel_supplemental"];
    const YAML::Node configs = sup["trim_metadata"]["trim_config_data"];
    // The other eight entries still hold default trims and are left out, so this is the only key.
    EXPECT_EQ(keysOf(configs), std::vector<std::string>{"SomeSurroundsSomeHeights"});
    const YAML::Node c = configs["SomeSurroundsSomeHeights"];
    EXPECT_EQ(c["center_trim"].Scalar(), "-1.5");
    EXPECT_EQ(c["surround_trim"].Scalar(), "9.999946e-41");
    EXPECT_EQ(c["height_trim"].Scalar(), "-.inf");
    EXPECT_EQ(c["front_back_balance_overhead_floor"].Scalar(), "-1");
    EXPECT_EQ(c["front_back_balance_listener"].Scalar(), "0.2992126");  // 38/127, seven digits
    const YAML::Node bypass = sup["trim_metadata"]["trim_bypass_data"];
    ASSERT_EQ(bypass.size(), 2u);
    EXPECT_EQ(bypass[0]["trim_bypass"].Scalar(), "true");
    EXPECT_EQ(bypass[1]["trim_bypass"].Scalar(), "false");
    const YAML::Node phones = sup["headphone_metadata"];
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[1]["head_track_mode"].Scalar(), "scene relative");
    EXPECT_EQ(phones[1]["binaural_render_mode"].Scalar(), "not_indicated");

}

// Runs each spoiled block through the full and the restricted codec. Top-level ovplus and tavrel
// values are checked even when their key is not written, so those cases fail in both; nested and
// supplemental values fail only where they are written.
TEST(OvmdYamlEncoder, ValueWithoutANameFailsTheEncode)
{
    struct Case {
        const char* name;
        bool restrictedFails;  // the restricted codec writes no supplemental section at all
        // The lambdas in the table capture nothing, so they convert to this plain function
        // pointer.
        void (*spoil)(OvmdMetadata&);
        // Rows that give no fourth value expect this text; the two trim rows replace it with a
        // message naming the field and its number.
        std::string message = "Unrecognized enum value";
    };
    const Case cases[] = {
        {"acmod 0", true, [](OvmdMetadata& m) { m.ovp_metadata.acmod = 0; }},
        {"content_type 7", true, [](OvmdMetadata& m) { m.tavrel_ovmd.content_type = 7; }},
        {"sp_mode 3", false,  // names inside an sp map only matter when the map is written
         [](OvmdMetadata& m) { m.tavrel_ovmd.ldr_sp_config.sp_mode = 3; }},
        {"roomtyp with audprodie", true,
         [](OvmdMetadata& m) {
             m.ovp_metadata.audprodie = 1;
             m.ovp_metadata.roomtyp = 9;
         }},
        {"trim bypass in use", false,
         [](OvmdMetadata& m) {
             m.tavrel_sup_ovmd.object_count = 1;
             m.tavrel_sup_ovmd.trim_bypass[0] = 5;
         }},
        // Numbers the reader refuses are never written: a trim level other than minus infinity
        // that is no finite number.
        {"NaN trim level", false,
         [](OvmdMetadata& m) {
             m.tavrel_sup_ovmd.trim_config_data[1].default_trims = 0;
             m.tavrel_sup_ovmd.trim_config_data[1].surround_trim = std::numeric_limits<float>::quiet_NaN();
         },
         "Cannot write surround_trim: nan"},
        {"infinite trim level", false,
         [](OvmdMetadata& m) {
             m.tavrel_sup_ovmd.trim_config_data[1].default_trims = 0;
             m.tavrel_sup_ovmd.trim_config_data[1].height_trim = std::numeric_limits<float>::infinity();
         },
         "Cannot write height_trim: inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new block for each case, so one spoiled field cannot cause the failure of the next
        // row.
        OvmdMetadata m;
        c.spoil(m);
        const OvmdYamlCodec codecs[] = {OvmdYamlCodec(), ovmd_test::restrictedCodec()};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "full" : "restricted");
            const bool fails = i == 0 || c.restrictedFails;
            try {
                codecs[i].encode(&m.ovp_metadata, &m.tavrel_ovmd, &m.tavrel_sup_ovmd);
                // Reached only when encode returned normally, so a case that should fail is
                // reported here.
                EXPECT_FALSE(fails) << "no exception";
            } catch (const OvmdYamlCodec::InvalidValueException& e) {
                EXPECT_TRUE(fails);
                const std::string* message = boost::get_error_info<tag_ErrorMessage>(e);
                // ASSERT, because the next line dereferences the pointer.
                ASSERT_NE(message, nullptr);
                EXPECT_EQ(*message, c.message);
            }
        }
    }
    // Names that are never written do not matter: roomtyp without audprodie, entries past the count.
    OvmdMetadata m;
    // Without audprodie roomtyp is not looked up at all, and with object_count 0 not even bypass
    // entry 0 is in use.
    m.ovp_metadata.roomtyp = 9;
    m.tavrel_sup_ovmd.trim_bypass[0] = 5;
    EXPECT_NO_THROW(encodeFull(m));
}

TEST(OvmdYamlEncoder, ObjectCountAboveTheArraysWritesNoMoreThanTheArrays)
{
    auto m = std::make_unique<OvmdMetadata>();
    // The arrays hold 2048 entries. The count is written as it stands, while both lists stop at
    // the end of the arrays.
    m->tavrel_sup_ovmd.object_count = 3000;
    const YAML::Node doc = YAML::Load(encodeFull(*m));
    EXPECT_EQ(doc["tavrel_supplemental"]["object_count"].Scalar(), "3000");
    EXPECT_EQ(doc["tavrel_supplemental"]["headphone_metadata"].size(), 2048u);
    EXPECT_EQ(doc["tavrel_supplemental"]["trim_metadata"]["trim_bypass_data"].size(), 2048u);
}

TEST(OvmdYamlEncoder, ToolTextWithoutTerminatorIsBounded)
{
    OvmdMetadata m;
    // All 65 bytes are filled and no terminator is left, so the writer has to stop at the array
    // size by itself.
    std::memset(m.tavrel_ovmd.content_creation_tool, 'x', sizeof m.tavrel_ovmd.content_creation_tool);
    const YAML::Node doc = YAML::Load(encodeFull(m));
    EXPECT_EQ(doc["tavrel"]["content_creation_tool"].Scalar(), std::string(65, 'x'));
}

TEST(OvmdYamlEncoder, NullRecordsLeaveTheirSectionsOut)
{
    OvmdMetadata m;
    // A null pointer drops the whole section, key included, instead of writing an empty one.
    const YAML::Node doc = YAML::Load(OvmdYamlCodec().encode(nullptr, &m.tavrel_ovmd, nullptr));
    EXPECT_EQ(keysOf(doc), std::vector<std::string>{"tavrel"});
}

// A process locale with a decimal comma and digit grouping must not reach the text.
struct CommaNumbers : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(OvmdYamlEncoder, TextDoesNotDependOnTheLocale)
{
    OvmdMetadata m;
    m.ovp_metadata.datarate = 4294967295u;
    m.tavrel_sup_ovmd.trim_config_data[0].default_trims = 0;
    m.tavrel_sup_ovmd.trim_config_data[0].center_trim = -2.25f;
    m.tavrel_sup_ovmd.trim_config_data[0].fbb_overhead_floor_sign = 1;  // a 0 balance reads back as +1
    m.tavrel_sup_ovmd.trim_config_data[0].fbb_listener_sign = 1;
    // Taken before the locale changes, as the reference for the text written under it.
    const std::string expected = encodeFull(m);

    // The new locale takes ownership of the facet, so it needs no delete. global returns the
    // former locale, which is kept to be put back.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
    const std::string text = encodeFull(m);
    OvmdMetadata back;
    OvmdYamlCodec codec;
    // Parsing also runs under the changed locale, so reading numbers is tested along with writing
    // them.
    const bool parsed = codec.parse(text, back.ovp_metadata, back.tavrel_ovmd, back.tavrel_sup_ovmd);
    // Put back before the checks, so that their messages and later tests use the normal number
    // format.
    std::locale::global(previous);

    EXPECT_EQ(text, expected);
    EXPECT_TRUE(parsed);
    EXPECT_EQ(ovmd_test::firstDifference(m, back), "");
}

TEST(OvmdYamlCodecNumbers, TextsAreLocaleFreeAndExact)
{
    // Nine significant digits tell any two floats apart, so 0.1f shows its stored value and not
    // 0.1, and trailing zeros are dropped, as in 100.
    EXPECT_EQ(OvmdYamlCodec::toText(0.1f), "0.100000001");
    EXPECT_EQ(OvmdYamlCodec::toText(1.0000001f), "1.00000012");
    EXPECT_EQ(OvmdYamlCodec::toText(100.0f), "100");
    // These are the plain words used in messages such as "Cannot write height_trim: inf"; in the
    // YAML text itself minus infinity is written as -.inf.
    EXPECT_EQ(OvmdYamlCodec::toText(std::numeric_limits<float>::infinity()), "inf");
    EXPECT_EQ(OvmdYamlCodec::toText(-std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(OvmdYamlCodec::toText(std::numeric_limits<float>::quiet_NaN()), "nan");
    // The value is -2^32, outside the 32-bit range, so a narrowing on the way would change the
    // text.
    EXPECT_EQ(OvmdYamlCodec::toText(static_cast<int64_t>(-4294967296LL)), "-4294967296");

    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // The whole text has to be one decimal integer in range. A leading plus is accepted and both
    // int32_t limits pass, but 2147483648, a trailing blank, hex, a fraction, a lone sign and an
    // empty text are refused.
    const Case cases[] = {{"9", true, 9},          {"+12", true, 12},  {"-2147483648", true, -2147483648LL},
                          {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"en", false, 0},
                          {"", false, 0},          {"-", false, 0},    {"1 ", false, 0},
                          {"0x10", false, 0},      {"1.0", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t value = 0;
        EXPECT_EQ(OvmdYamlCodec::textToInt32(c.text, value), c.ok);
        // What value holds after a refusal is left open, so it is compared only on success.
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

}  // namespace

// Entry i of the trim data is written under the name of the configuration it holds (surrounds
// vary fastest), and a balance past full scale in a record is written as full balance.
TEST(OvmdYamlEncoder, TrimEntriesAreNamedByTheirConfiguration)
{
    // The index is the surround step plus three times the height step, so entry 5 = 2 + 3 * 1 is
    // ManySurroundsSomeHeights.
    const char* const names[] = {"NoSurroundsNoHeights",   "SomeSurroundsNoHeights",   "ManySurroundsNoHeights",
                                 "NoSurroundsSomeHeights", "SomeSurroundsSomeHeights", "ManySurroundsSomeHeights",
                                 "NoSurroundsManyHeights", "SomeSurroundsManyHeights", "ManySurroundsManyHeights"};
    for (std::size_t entry = 0; entry < TAVREL_OVMD_TRIM_CONFIG_COUNT; ++entry) {
        SCOPED_TRACE(entry);
        OvmdMetadata m;
        tavrel_sup_ovmd_trim_config& t = m.tavrel_sup_ovmd.trim_config_data[entry];
        t.default_trims = 0;
        t.fbb_listener_sign = 1;
        // 200/127 would be about 1.57, so the expected 1 shows that the level is capped at full
        // scale.
        t.fbb_listener_level = 200;
        const YAML::Node doc = YAML::Load(encodeFull(m));
        const YAML::Node configs = doc["tavrel_supplemental"]["trim_metadata"]["trim_config_data"];
        // Only the entry with cleared default_trims is written, so exactly one key may appear, and
        // it has to be the name for this index.
        EXPECT_EQ(keysOf(configs), std::vector<std::string>{names[entry]});
        EXPECT_EQ(configs[names[entry]]["front_back_balance_listener"].Scalar(), "1");
    }
}
