/*
 * Feeds small YAML texts to OvmdYamlCodec and checks three results together: the value parse
 * returns, the report entries it leaves and the metadata records it fills. Cases that need one
 * text and one set of expectations sit in a table and run through a single parameterised body. The
 * separate tests after it cover prefilled records, repeated parses, generated long texts,
 * exceptions and a restricted codec. Two kinds of failure are kept apart: a bad value in readable
 * YAML is reported and parsing goes on, while text that cannot be taken as YAML throws
 * InvalidYamlException. Tests build their own codec and records, so they can run in any order.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "OvmdTestSupport.h"
#include "ovmd/OvmdYamlCodec.h"

using tavrel_storage::OvmdYamlCodec;
using tavrel_storage::tag_ErrorMessage;

namespace {

using Entry = std::tuple<std::string, std::string, std::string, bool>;

// Turns the report into tuples, which compare field by field, so one EXPECT_EQ on the vectors
// checks names, values, messages, flags, entry count and entry order.
std::vector<Entry> entriesOf(const OvmdYamlCodec& codec)
{
    std::vector<Entry> entries;
    for (const OvmdYamlCodec::ReportEntry& e : codec.getReport())
        entries.emplace_back(e.name, e.value, e.error, e.notUserModifiable);
    return entries;
}

// One row of the table. The name also becomes part of the test's name, so it must stay unique
// after the name generator below has replaced its punctuation and spaces.
struct ParseCase {
    const char* name;
    const char* text;
    // The expected report in exact order. An empty list also demands that parse returns true.
    std::vector<Entry> entries;
    // Optional look at the records after the parse. A row that gives nullptr holds an empty
    // function, which the test body has to skip.
    std::function<void(const OvmdMetadata&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class OvmdYamlParserCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OvmdYamlParserCases, ReportsAndStores)
{
    const ParseCase& c = GetParam();
    // The records hold arrays of at least 2048 entries, so they go on the heap rather than into
    // the test's stack frame.
    auto block = std::make_unique<OvmdMetadata>();
    OvmdYamlCodec codec;
    const bool ok = codec.parse(c.text, block->ovp_metadata, block->tavrel_ovmd, block->tavrel_sup_ovmd);
    EXPECT_EQ(entriesOf(codec), c.entries);
    // The return value is tied to the report: true exactly when nothing was reported. Even an
    // ignored key therefore makes parse return false.
    EXPECT_EQ(ok, c.entries.empty());
    // Calling an empty std::function throws std::bad_function_call, hence the test before the
    // call.
    if (c.check)
        c.check(*block);
}

// Goes with keys the codec does not take. Such entries carry an empty value and the
// notUserModifiable flag set to true, unlike the other entries in this table.
const char* const kIgnore = "Ignoring parameter value";
// For numbers that could be read but lie outside the field's limits. Text that is no number at all
// gets "bad conversion" or a message about int instead.
const char* const kRange = "Value out of range";
// For a word missing from the field's table of names. The entry repeats the refused word, and for
// a list only the element at fault, such as X in [L, X].
const char* const kEnum = "Unrecognized enum value";

// Many rows rely on the values that fresh records hold: a refused frames_per_second leaves 2, and
// a bed given as a scalar leaves 8, while an empty bed list is a real value and stores 0.
// Neighbouring rows often pin both sides of a limit, as dialnorm -31 (stored as 31) and -32
// (refused). Report entries are expected in the order in which the codec finds the problems, which
// need not be the order of the text.
const ParseCase kParseCases[] = {
    {"empty text", "", {{"root", "", "Expecting map node", false}},
     [](const OvmdMetadata& m) { EXPECT_EQ(ovmd_test::firstDifference(m, OvmdMetadata()), ""); }},
    {"content type only", "tavrel:\n  content_type: cinema\n", {},
     [](const OvmdMetadata& m) {
         // The expected record is a default one with a single field changed, so the comparison
         // covers the rest of the record as well as content_type.
         OvmdMetadata expected;
         expected.tavrel_ovmd.content_type = 1;
         EXPECT_EQ(ovmd_test::firstDifference(m, expected), "");
     }},
    {"unknown section", "extra: 1\ntavrel: {}\n", {{"extra", "", kIgnore, true}}, nullptr},
    {"unknown tavrel key", "tavrel:\n  foo: 3\n", {{"foo", "", kIgnore, true}}, nullptr},
    {"section not a map", "ovplus: [1]\n", {{"ovplus", "", "Expecting map node", false}}, nullptr},
    {"name outside the table", "tavrel:\n  frames_per_second: 23.976\n", {{"frames_per_second", "23.976", kEnum, false}},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.tavrel_ovmd.frames_per_second, 2u); }},
    {"dialnorm -32", "ovplus: {dialnorm: -32}", {{"dialnorm", "-32", kRange, false}},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.ovp_metadata.dialnorm, 0u); }},
    {"dialnorm -31", "ovplus: {dialnorm: -31}", {}, [](const OvmdMetadata& m) { EXPECT_EQ(m.ovp_metadata.dialnorm, 31u); }},
    {"dialnorm 5", "ovplus: {dialnorm: 5}", {{"dialnorm", "5", kRange, false}}, nullptr},
    {"dialog normalization -20", "tavrel: {dialog_normalization: -20}", {},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.tavrel_ovmd.dialog_normalization, 20u); }},
    {"hours -1 and 24", "tavrel: {first_action_frame_hours: -1, first_action_frame_minutes: 60}",
     {{"first_action_frame_minutes", "60", kRange, false}},
     [](const OvmdMetadata& m) {
         // An hour of -1 is a legal value and is stored with its sign, so the report names the
         // minutes alone. The refused 60 is not clamped to 59; the field keeps 0.
         EXPECT_EQ(m.tavrel_ovmd.first_action_frame_hours, -1);
         EXPECT_EQ(m.tavrel_ovmd.first_action_frame_minutes, 0);
     }},
    {"hours 24", "tavrel: {first_action_frame_hours: 24}", {{"first_action_frame_hours", "24", kRange, false}}, nullptr},
    {"datarate largest", "ovplus: {datarate: 4294967295}", {},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.ovp_metadata.datarate, 4294967295u); }},
    {"datarate too large", "ovplus: {datarate: 4294967296}", {{"datarate", "4294967296", kRange, false}},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.ovp_metadata.datarate, 0u); }},
    {"integer that is no number", "ovplus: {program_id: abc}", {{"program_id", "abc", "bad conversion", false}},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.ovp_metadata.program_id, 0u); }},
    // Integers are read whole: a sign and leading zeros are the number's, anything else is none.
    {"integer with sign and zeros", "ovplus: {program_id: +007}", {},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.ovp_metadata.program_id, 7u); }},
    {"integer with trailing text", "ovplus: {program_id: 7x}", {{"program_id", "7x", "bad conversion", false}}, nullptr},
    {"integer in hexadecimal", "ovplus: {program_id: 0x7}", {{"program_id", "0x7", "bad conversion", false}}, nullptr},
    {"integer with an exponent", "ovplus: {program_id: 7e0}", {{"program_id", "7e0", "bad conversion", false}}, nullptr},
    {"boolean that is a map", "ovplus: {lfeon: {a: 1}}", {{"lfeon", "", "bad conversion", false}},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.ovp_metadata.lfeon, 1u); }},
    {"boolean words", "ovplus: {lfeon: no, copyrightb: off, origbs: False}\ntavrel: {is_spatially_processed: yes}", {},
     [](const OvmdMetadata& m) {
         // lfeon is 1 when nothing valid is given, as the row above shows, so 0 here proves that
         // "no" was really read and stored.
         EXPECT_EQ(m.ovp_metadata.lfeon, 0u);
         EXPECT_EQ(m.ovp_metadata.copyrightb, 0u);
         EXPECT_EQ(m.ovp_metadata.origbs, 0u);
         EXPECT_EQ(m.tavrel_ovmd.is_spatially_processed, 1u);
     }},
    {"langcod not indicated", "ovplus: {langcod: not_indicated}", {},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.ovp_metadata.langcod_present, 0u); }},
    {"langcod 9", "ovplus: {langcod: 9}", {},
     [](const OvmdMetadata& m) {
         // A number sets both the presence flag and the value, while the word not_indicated in the
         // row above leaves the flag at 0.
         EXPECT_EQ(m.ovp_metadata.langcod_present, 1u);
         EXPECT_EQ(m.ovp_metadata.langcod, 9);
     }},
    {"langcod -2147483648", "ovplus: {langcod: -2147483648}", {},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.ovp_metadata.langcod, -2147483647 - 1); }},
    {"langcod 2147483648", "ovplus: {langcod: 2147483648}", {{"langcod", "2147483648", "Cannot convert value to int", false}},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.ovp_metadata.langcod_present, 0u); }},
    {"langcod 9x", "ovplus: {langcod: 9x}", {{"langcod", "9x", "Cannot convert value to int", false}}, nullptr},
    {"langcod en", "ovplus: {langcod: en}", {{"langcod", "en", "Cannot convert value to int", false}},
     [](const OvmdMetadata& m) {
         // The flag has to stay clear after a failed conversion. Otherwise the 0 in langcod would
         // read as a code that was given.
         EXPECT_EQ(m.ovp_metadata.langcod_present, 0u);
         EXPECT_EQ(m.ovp_metadata.langcod, 0);
     }},
    {"mixlevel without roomtyp", "ovplus: {mixlevel: 20}", {{"audprodie", "", "Missing mixlevel and/or roomtyp", false}},
     [](const OvmdMetadata& m) {
         // mixlevel and roomtyp count only as a pair. The 20 is within range, yet it is not
         // stored, because roomtyp is absent.
         EXPECT_EQ(m.ovp_metadata.audprodie, 0u);
         EXPECT_EQ(m.ovp_metadata.mixlevel, 0u);
     }},
    {"mixlevel out of range counts as missing", "ovplus: {mixlevel: 32, roomtyp: large_room}",
     {{"mixlevel", "32", kRange, false}, {"audprodie", "", "Missing mixlevel and/or roomtyp", false}}, nullptr},
    {"mixlevel and roomtyp", "ovplus: {mixlevel: 31, roomtyp: large_room}", {},
     [](const OvmdMetadata& m) {
         // audprodie does not appear in the text; the codec sets it once both partners are valid.
         // 31 is the largest level taken, since the row above has 32 refused and then treated as
         // missing.
         EXPECT_EQ(m.ovp_metadata.audprodie, 1u);
         EXPECT_EQ(m.ovp_metadata.mixlevel, 31u);
         EXPECT_EQ(m.ovp_metadata.roomtyp, 1u);
     }},
    {"bed L R C", "tavrel: {monitored_sp_bed_configuration: [L, R, C]}", {},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.tavrel_ovmd.monitored_sp_bed_configuration, 7u); }},
    {"bed with unknown name", "tavrel: {monitored_sp_bed_configuration: [L, X]}",
     {{"monitored_sp_bed_configuration", "X", kEnum, false}},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.tavrel_ovmd.monitored_sp_bed_configuration, 9u); }},
    {"bed as scalar", "tavrel: {monitored_sp_bed_configuration: L}",
     {{"monitored_sp_bed_configuration", "", "Expected a sequence", false}},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.tavrel_ovmd.monitored_sp_bed_configuration, 8u); }},
    {"bed empty", "tavrel: {monitored_sp_bed_configuration: []}", {},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.tavrel_ovmd.monitored_sp_bed_configuration, 0u); }},
    {"bed element is a map", "tavrel: {monitored_sp_bed_configuration: [L, {a: b}]}",
     {{"monitored_sp_bed_configuration", "", "bad conversion", false}},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.tavrel_ovmd.monitored_sp_bed_configuration, 8u); }},
    {"sp map with foo and no bed", "tavrel:\n  ldr_sp_config: {foo: 1, sp_mode: free_range, sp_elements: 12}\n",
     {{"foo", "", kIgnore, true}},
     [](const OvmdMetadata& m) {
         // The unknown key foo is reported but does not end the reading of its map, so the keys
         // after it are still stored.
         EXPECT_EQ(m.tavrel_ovmd.ldr_sp_config.sp_mode, 1u);
         EXPECT_EQ(m.tavrel_ovmd.ldr_sp_config.sp_elements, 12u);
         // No bed is given in the text, so 8 is what the field holds without one.
         EXPECT_EQ(m.tavrel_ovmd.ldr_sp_config.sp_output_bed_config, 8u);
     }},
    {"sp map not a map", "tavrel: {emission_sp_config: 5}", {{"emission_sp_config", "", "Expecting map node", false}},
     nullptr},
    {"version part missing", "tavrel: {monitor_renderer_version: {major: 2}}",
     {{"monitor_renderer_version", "", "invalid node; first invalid key: \"minor\"", false}},
     [](const OvmdMetadata& m) {
         // The parts are stored one after another, major first. The missing minor is noticed only
         // after major has been written, which leaves the version half filled as 2 and 0.
         EXPECT_EQ(m.tavrel_ovmd.monitor_renderer_version.major, 2);
         EXPECT_EQ(m.tavrel_ovmd.monitor_renderer_version.minor, 0);
     }},
    {"version as scalar", "tavrel: {content_creation_tool_version: 3}",
     {{"content_creation_tool_version", "", "operator[] call on a scalar (key: \"major\")", false}}, nullptr},
    {"room", "tavrel: {room_length: {m: 12, cm: 40}}", {},
     [](const OvmdMetadata& m) {
         // Metres and centimetres are kept as two whole numbers and are not joined into one
         // length.
         EXPECT_EQ(m.tavrel_ovmd.room_length.m, 12);
         EXPECT_EQ(m.tavrel_ovmd.room_length.cm, 40);
     }},
    {"tool text cut to 64", "tavrel: {content_creation_tool: \"0123456789012345678901234567890123456789012345678901234567890123456789\"}",
     {}, [](const OvmdMetadata& m) { EXPECT_EQ(std::string(m.tavrel_ovmd.content_creation_tool).size(), 64u); }},
    {"tool text never split inside a character",
     "tavrel: {content_creation_tool: \"012345678901234567890123456789012345678901234567890123456789012\xC3\xA9\"}", {},
     [](const OvmdMetadata& m) { EXPECT_EQ(std::string(m.tavrel_ovmd.content_creation_tool).size(), 63u); }},
    {"key given twice", "ovplus:\n  acmod: 2/0\n  acmod: 1/0\n", {},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.ovp_metadata.acmod, 2u); }},
    {"balance out of range",
     "tavrel_supplemental:\n  trim_metadata:\n    trim_config_data:\n      NoSurroundsNoHeights:\n"
     "        front_back_balance_listener: 1.5\n        front_back_balance_overhead_floor: .nan\n"
     "        center_trim: -3.5\n",
     {{"front_back_balance_overhead_floor", ".nan", "bad conversion", false},
      {"front_back_balance_listener", "1.5", kRange, false}},
     [](const OvmdMetadata& m) {
         // NoSurroundsNoHeights is element 0. The names used in this table land on 0, 3 and 8, so
         // the array order is part of what is checked.
         const tavrel_sup_ovmd_trim_config& t = m.tavrel_sup_ovmd.trim_config_data[0];
         // Giving a configuration clears default_trims even though two of its three values are
         // refused.
         EXPECT_EQ(t.default_trims, 0u);
         EXPECT_EQ(t.center_trim, -3.5f);
         // The refused 1.5 is neither clamped to 1 nor partly stored: the sign stays -1 although
         // the number is positive, and the level stays 0.
         EXPECT_EQ(t.fbb_listener_sign, -1);
         EXPECT_EQ(t.fbb_listener_level, 0);
         EXPECT_EQ(t.fbb_overhead_floor_level, 0);
     }},
    {"balance within", "tavrel_supplemental: {trim_metadata: {trim_config_data: {ManySurroundsManyHeights: "
                       "{front_back_balance_listener: -1.0, front_back_balance_overhead_floor: 0.5}}}}",
     {},
     [](const OvmdMetadata& m) {
         // A balance is stored as a sign and a level. The value -1.0 gives sign -1 and level 127,
         // and 0.5 gives sign 1 and level 64. Half of 127 is 63.5, so cutting the fraction off on
         // that scale would give 63 and fail here.
         const tavrel_sup_ovmd_trim_config& t = m.tavrel_sup_ovmd.trim_config_data[8];
         EXPECT_EQ(t.fbb_listener_sign, -1);
         EXPECT_EQ(t.fbb_listener_level, 127);
         EXPECT_EQ(t.fbb_overhead_floor_sign, 1);
         EXPECT_EQ(t.fbb_overhead_floor_level, 64);
     }},
    // Minus infinity, the level off, is the writer's word "-.inf"; every other number is read whole.
    {"trim float words", "tavrel_supplemental: {trim_metadata: {trim_config_data: {NoSurroundsSomeHeights: "
                         "{center_trim: -.inf, surround_trim: 0.10000000000000001, height_trim: +2.5e0}}}}",
     {},
     [](const OvmdMetadata& m) {
         const tavrel_sup_ovmd_trim_config& t = m.tavrel_sup_ovmd.trim_config_data[3];
         // std::isinf is true for either infinity, so the sign needs its own test.
         EXPECT_TRUE(std::isinf(t.center_trim) && t.center_trim < 0);
         // The long decimal must round to the same float as 0.1f, because EXPECT_EQ compares
         // floats exactly.
         EXPECT_EQ(t.surround_trim, 0.1f);
         EXPECT_EQ(t.height_trim, 2.5f);
     }},
    {"trim float words refused", "tavrel_supplemental: {trim_metadata: {trim_config_data: {NoSurroundsSomeHeights: "
                                 "{center_trim: inf, surround_trim: '1,5', height_trim: 1e40}}}}",
     {{"center_trim", "inf", "bad conversion", false},
      {"surround_trim", "1,5", "bad conversion", false},
      {"height_trim", "1e40", "bad conversion", false}},
     nullptr},
    {"trim YAML words refused", "tavrel_supplemental: {trim_metadata: {trim_config_data: {NoSurroundsSomeHeights: "
                                "{center_trim: .nan, surround_trim: .inf, height_trim: -.Inf}}}}",
     {{"center_trim", ".nan", "bad conversion", false},
      {"surround_trim", ".inf", "bad conversion", false},
      {"height_trim", "-.Inf", "bad conversion", false}},
     [](const OvmdMetadata& m) {
         // Spelling decides: "-.inf" is taken in an earlier row, but "-.Inf" is refused here. All
         // three fields keep 0, so no NaN or infinity slips into the record.
         const tavrel_sup_ovmd_trim_config& t = m.tavrel_sup_ovmd.trim_config_data[3];
         EXPECT_EQ(t.center_trim, 0.0f);
         EXPECT_EQ(t.surround_trim, 0.0f);
         EXPECT_EQ(t.height_trim, 0.0f);
     }},
    {"trim other forms refused", "tavrel_supplemental: {trim_metadata: {trim_config_data: {NoSurroundsSomeHeights: "
                                 "{center_trim: 0x10, surround_trim: 1.5abc, height_trim: +.inf}}}}",
     {{"center_trim", "0x10", "bad conversion", false},
      {"surround_trim", "1.5abc", "bad conversion", false},
      {"height_trim", "+.inf", "bad conversion", false}},
     nullptr},
    {"empty trim config data", "tavrel_supplemental: {trim_metadata: {trim_config_data: {}}}", {},
     [](const OvmdMetadata& m) {
         // An empty map names no configuration, so every element keeps default_trims at 1. Compare
         // the balance rows, where naming one configuration brings its flag to 0.
         for (const tavrel_sup_ovmd_trim_config& t : m.tavrel_sup_ovmd.trim_config_data)
             EXPECT_EQ(t.default_trims, 1u);
     }},
    {"bypass element without key", "tavrel_supplemental: {trim_metadata: {trim_bypass_data: [{trim_bypass: true}, {}]}}",
     {},
     [](const OvmdMetadata& m) {
         // The element without the key still takes up its index and holds 2. The length of the
         // list does not set object_count, which stays 0.
         EXPECT_EQ(m.tavrel_sup_ovmd.trim_bypass[0], 1u);
         EXPECT_EQ(m.tavrel_sup_ovmd.trim_bypass[1], 2u);
         EXPECT_EQ(m.tavrel_sup_ovmd.object_count, 0);
     }},
    {"bypass data as scalar", "tavrel_supplemental: {trim_metadata: {trim_bypass_data: 3}}",
     {{"trim_bypass_data", "", "Expecting sequence node.", false}}, nullptr},
    {"bypass element not a map", "tavrel_supplemental: {trim_metadata: {trim_bypass_data: [{}, x]}}",
     {{"trim_bypass_data[1]", "", "Expecting map node", false}},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.tavrel_sup_ovmd.trim_bypass[1], 2u); }},
    {"headphone entries", "tavrel_supplemental: {headphone_metadata: [{head_track_mode: head relative, "
                          "binaural_render_mode: far}, {binaural_render_mode: nearish}]}",
     {{"binaural_render_mode", "nearish", kEnum, false}},
     [](const OvmdMetadata& m) {
         // Elements are filled independently of each other: the second does not inherit "head
         // relative" from the first. Its absent head_track_mode holds 2 and its refused "nearish"
         // leaves 4.
         EXPECT_EQ(m.tavrel_sup_ovmd.headphone_metadata[0].head_track_mode, 0u);
         EXPECT_EQ(m.tavrel_sup_ovmd.headphone_metadata[0].binaural_render_mode, 2u);
         EXPECT_EQ(m.tavrel_sup_ovmd.headphone_metadata[1].head_track_mode, 2u);
         EXPECT_EQ(m.tavrel_sup_ovmd.headphone_metadata[1].binaural_render_mode, 4u);
     }},
    {"object count negative", "tavrel_supplemental: {object_count: -1}",
     {{"object_count", "-1", "Expecting positive number.", false}}, nullptr},
    {"object count above the arrays", "tavrel_supplemental: {object_count: 2049}", {{"object_count", "2049", kRange, false}},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.tavrel_sup_ovmd.object_count, 0); }},
    {"object count 2048", "tavrel_supplemental: {object_count: 2048}", {},
     [](const OvmdMetadata& m) { EXPECT_EQ(m.tavrel_sup_ovmd.object_count, 2048); }},
};

// Each row becomes a test of its own, so one failing text does not hide the others.
INSTANTIATE_TEST_SUITE_P(Cases, OvmdYamlParserCases, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "dialnorm -32" becomes "dialnorm__32". Names that differ
                             // only in punctuation would collide. The cast matters because
                             // std::isalnum is undefined for negative char values.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// The report can be read before any parse has run.
TEST(OvmdYamlParser, FreshCodecHasAnEmptyReport)
{
    EXPECT_TRUE(OvmdYamlCodec().getReport().empty());
}

// An empty map is valid and reports nothing, so the changes seen here come from the reset alone. A
// caller that reuses a supplemental record keeps its old contents wherever the text is silent.
TEST(OvmdYamlParser, ResetsProgramAndCodecRecordsButNotTheSupplemental)
{
    auto m = std::make_unique<OvmdMetadata>();
    // The preset values differ from the defaults expected below (1 against 7 for acmod, 1 against
    // 2 for content_type), so a reset that did not happen would show.
    m->ovp_metadata.acmod = 1;
    m->tavrel_ovmd.content_type = 1;
    m->tavrel_sup_ovmd.object_count = 5;
    m->tavrel_sup_ovmd.trim_bypass[4] = 1;
    OvmdYamlCodec codec;
    EXPECT_TRUE(codec.parse("{}", m->ovp_metadata, m->tavrel_ovmd, m->tavrel_sup_ovmd));
    EXPECT_EQ(m->ovp_metadata.acmod, 7u);
    EXPECT_EQ(m->tavrel_ovmd.content_type, 2u);
    // The supplemental record keeps both preset values, the count 5 and the bypass 1 at index 4.
    EXPECT_EQ(m->tavrel_sup_ovmd.object_count, 5);
    EXPECT_EQ(m->tavrel_sup_ovmd.trim_bypass[4], 1u);
}

// The first text leaves an entry for its unknown section. Were entries carried over, the second
// parse would return false for a text with nothing wrong in it.
TEST(OvmdYamlParser, ReportIsEmptiedByTheNextParse)
{
    auto m = std::make_unique<OvmdMetadata>();
    OvmdYamlCodec codec;
    EXPECT_FALSE(codec.parse("x: 1", m->ovp_metadata, m->tavrel_ovmd, m->tavrel_sup_ovmd));
    EXPECT_TRUE(codec.parse("tavrel: {}", m->ovp_metadata, m->tavrel_ovmd, m->tavrel_sup_ovmd));
    EXPECT_TRUE(codec.getReport().empty());
}

TEST(OvmdYamlParser, TextThatIsNotYamlThrowsTheParsersBareMessage)
{
    // Each text breaks in its own way: an unclosed list, two mappings on one line, an unclosed
    // quote, an alias inside the node it refers to, and a YAML version directive.
    const char* const texts[] = {"tavrel: [", "a: b: c", "tavrel: {content_type: 'home", "&a [*b]",
                                 "%YAML 2.0\n---\na"};
    for (const char* text : texts) {
        // Adds the text to failure messages, since the loop shares the same checks among all five.
        SCOPED_TRACE(text);
        auto m = std::make_unique<OvmdMetadata>();
        // 1 is not the default for acmod, so the check after the catch block would notice a reset
        // made before the text was known to be readable.
        m->ovp_metadata.acmod = 1;
        OvmdYamlCodec codec;
        try {
            codec.parse(text, m->ovp_metadata, m->tavrel_ovmd, m->tavrel_sup_ovmd);
            ADD_FAILURE() << "no exception";
        } catch (const OvmdYamlCodec::InvalidYamlException& e) {
            const std::string* message = boost::get_error_info<tag_ErrorMessage>(e);
            // get_error_info returns a null pointer if the exception carries no such message. The
            // assertion ends the test before the pointer is used.
            ASSERT_NE(message, nullptr);
            EXPECT_FALSE(message->empty());
            // A yaml-cpp exception puts its own name and the line and column in front of the
            // message. Only the bare reason may reach the caller.
            EXPECT_EQ(message->find("yaml-cpp"), std::string::npos) << *message;
            EXPECT_EQ(message->find("line"), std::string::npos) << *message;
            // describeException wraps the same message in a fixed form, and the trailing space
            // belongs to it.
            EXPECT_EQ(OvmdYamlCodec::describeException(e), "Error: '" + *message + "' ");
        }
        EXPECT_EQ(m->ovp_metadata.acmod, 1u);  // records untouched
    }
    const auto m = std::make_unique<OvmdMetadata>();
    try {
        OvmdYamlCodec().parse("tavrel: [", m->ovp_metadata, const_cast<tavrel_ovmd&>(m->tavrel_ovmd),
                              const_cast<tavrel_sup_ovmd&>(m->tavrel_sup_ovmd));
    } catch (const OvmdYamlCodec::InvalidYamlException& e) {
        // what() carries the bare reason too, here pinned word for word for the unclosed list.
        EXPECT_STREQ(e.what(), "end of sequence flow not found");
    }
}

// A parser that goes one call deeper for each of the 100000 brackets could run out of stack and
// end the process. The nesting has to come back as an ordinary exception instead.
TEST(OvmdYamlParser, DeepNestingIsRefusedNotRecursed)
{
    auto m = std::make_unique<OvmdMetadata>();
    OvmdYamlCodec codec;
    EXPECT_THROW(codec.parse("tavrel: " + std::string(100000, '['), m->ovp_metadata, m->tavrel_ovmd,
                             m->tavrel_sup_ovmd),
                 OvmdYamlCodec::InvalidYamlException);
}

// Both lists have 3000 elements for arrays of 2048. The surplus 952 are dropped with one entry per
// list, which gives the full length, rather than one entry per dropped element.
TEST(OvmdYamlParser, LongSequencesNeverPassTheArrays)
{
    std::string text = "tavrel_supplemental:\n  trim_metadata:\n    trim_bypass_data:\n";
    for (int i = 0; i < 3000; ++i)
        text += "      - {trim_bypass: true}\n";
    text += "  headphone_metadata:\n";
    for (int i = 0; i < 3000; ++i)
        text += "    - {head_track_mode: scene relative, binaural_render_mode: near}\n";

    auto m = std::make_unique<OvmdMetadata>();
    OvmdYamlCodec codec;
    EXPECT_FALSE(codec.parse(text, m->ovp_metadata, m->tavrel_ovmd, m->tavrel_sup_ovmd));
    const std::vector<Entry> expected = {
        {"trim_bypass_data", "3000", "More than 2048 entries; the rest are ignored", false},
        {"headphone_metadata", "3000", "More than 2048 entries; the rest are ignored", false},
    };
    EXPECT_EQ(entriesOf(codec), expected);
    // Index 2047 is the last slot. Checking it shows that the limit does not cut in one element
    // early.
    EXPECT_EQ(m->tavrel_sup_ovmd.trim_bypass[2047], 1u);
    EXPECT_EQ(m->tavrel_sup_ovmd.headphone_metadata[2047].head_track_mode, 1u);
    EXPECT_EQ(m->tavrel_sup_ovmd.headphone_metadata[2047].binaural_render_mode, 1u);
}

// A map of 100 unknown keys is written once and then referred to 150 times, so a short text would
// yield 15000 ignored keys. The anchor sits under a key that is itself unknown.
TEST(OvmdYamlParser, AliasedMapsDoNotGrowTheReportWithoutBound)
{
    std::string text = "tavrel_supplemental:\n  extra: &big {";
    for (int i = 0; i < 100; ++i)
        text += "k" + std::to_string(i) + ": 0, ";
    text += "}\n  headphone_metadata: [";
    for (int i = 0; i < 150; ++i)
        text += "*big, ";
    text += "]\n";
    auto m = std::make_unique<OvmdMetadata>();
    OvmdYamlCodec codec;
    EXPECT_FALSE(codec.parse(text, m->ovp_metadata, m->tavrel_ovmd, m->tavrel_sup_ovmd));
    // 10000 entries plus one closing entry saying that the rest are left out. That closing entry
    // must be the last.
    EXPECT_EQ(codec.getReport().size(), 10001u);
    EXPECT_EQ(codec.getReport().back().error, "Too many values reported; the rest are left out");
}

// Here 300 keys referred to 700 times make 210000 map entries, against about 15000 in the test
// above, which still parses. The text itself holds only a few hundred keys, so the count has to
// follow the aliases.
TEST(OvmdYamlParser, AliasedMapsBeyondAnyRealDocumentAreRefused)
{
    std::string text = "tavrel_supplemental:\n  extra: &big {";
    for (int i = 0; i < 300; ++i)
        text += "k" + std::to_string(i) + ": 0, ";
    text += "}\n  headphone_metadata: [";
    for (int i = 0; i < 700; ++i)
        text += "*big, ";
    text += "]\n";
    auto m = std::make_unique<OvmdMetadata>();
    OvmdYamlCodec codec;
    try {
        codec.parse(text, m->ovp_metadata, m->tavrel_ovmd, m->tavrel_sup_ovmd);
        ADD_FAILURE() << "no exception";
    } catch (const OvmdYamlCodec::InvalidYamlException& e) {
        EXPECT_STREQ(e.what(), "Too many map entries");
    }
}

// An unrestricted codec writes the full text and a restricted one reads it, so the input follows
// whatever keys encode writes.
TEST(OvmdYamlParser, RestrictedCodecIgnoresEveryOtherKeyOfTheFullText)
{
    auto source = std::make_unique<OvmdMetadata>();
    source->ovp_metadata.dsurexmod = OVP_DSUREXMOD_EX_ENCODED;
    source->ovp_metadata.compr1 = OVP_COMPR_SPEECH;
    source->tavrel_ovmd.downmix_type_7to5 = TAVREL_OVMD_DOWNMIX_7TO5_DIRECT_5_1;
    // content_type is the counterpart to the three values above: cinema is stored as 1 wherever
    // the key is taken, so finding 2 at the end shows that it was ignored.
    source->tavrel_ovmd.content_type = TAVREL_OVMD_CONTENT_TYPE_CINEMA;
    const std::string text =
        OvmdYamlCodec().encode(&source->ovp_metadata, &source->tavrel_ovmd, &source->tavrel_sup_ovmd);

    auto target = std::make_unique<OvmdMetadata>();
    OvmdYamlCodec codec = ovmd_test::restrictedCodec();
    // False is the expected outcome even for text the codec wrote itself, because each ignored key
    // leaves a report entry.
    EXPECT_FALSE(codec.parse(text, target->ovp_metadata, target->tavrel_ovmd, target->tavrel_sup_ovmd));
    // 18 ovplus keys (23 written minus the seven), 27 tavrel keys, 3 supplemental keys.
    EXPECT_EQ(codec.getReport().size(), 16u + 27u + 3u);
    // The only complaints allowed are ignored keys. An entry with another message would mean that
    // the reader refused a value the writer had produced.
    for (const OvmdYamlCodec::ReportEntry& e : codec.getReport()) {
        EXPECT_TRUE(e.notUserModifiable) << e.name;
        EXPECT_EQ(e.value, "");
        EXPECT_EQ(e.error, kIgnore);
    }
    // These three keys do get through the restriction, and their values arrive as the source had
    // them.
    EXPECT_EQ(target->ovp_metadata.dsurexmod, 2u);
    EXPECT_EQ(target->ovp_metadata.compr1, 5u);
    EXPECT_EQ(target->tavrel_ovmd.downmix_type_7to5, 3u);
    EXPECT_EQ(target->tavrel_ovmd.content_type, 2u);  // not user-modifiable: stays at its default
}

}  // namespace
