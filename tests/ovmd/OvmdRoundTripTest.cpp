/*
 * Sends random OVMD blocks through the YAML codec and back to show that the text loses nothing it
 * is meant to carry. The generator fills only values that have a text form and come back exactly,
 * so any difference points at the codec. The full codec has to return an equal block, while the
 * restricted one has to return its few values and leave the rest at their defaults. A last test
 * hands the texts to Python's YAML reader, so that the writer is not judged only by its own
 * parser.
 */
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvmdTestSupport.h"
#include "ovmd/OvmdYamlCodec.h"

using tavrel_storage::OvmdYamlCodec;

namespace {

// A random block that the text can carry exactly: named values, integers in range, trims with
// few decimals (the text keeps seven digits), a balance of 0 held with sign +1 (the form the
// reader gives it).
class BlockGenerator {
public:
    // A fixed seed repeats the same blocks on each run with one standard library. The output of
    // uniform_int_distribution is not fixed by the standard, so another library may draw other
    // blocks from the same seed.
    explicit BlockGenerator(uint32_t seed) : rng_(seed) {}

    // Starts from a default block and overwrites its three records. maxObjects must lie between 0
    // and the length of the per-object arrays, since the drawn count is used to index them.
    std::unique_ptr<OvmdMetadata> make(int32_t maxObjects)
    {
        auto block = std::make_unique<OvmdMetadata>();
        // The three fills draw from one engine in turn, so changing their order, or adding a draw
        // to one, changes the values that follow.
        fillProgram(block->tavrel_ovmd);
        fillCodec(block->ovp_metadata);
        fillSupplemental(block->tavrel_sup_ovmd, maxObjects);
        return block;
    }

private:
    // Both ends are included and lo must not exceed hi. The 64-bit type lets one helper cover
    // INT32_MIN as well as UINT32_MAX.
    int64_t between(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }
    uint32_t pick(std::initializer_list<uint32_t> values)
    {
        // Draws an index from 0 to size - 1, so the list must not be empty: an empty one would ask
        // for the range 0 to -1.
        return *(values.begin() + between(0, static_cast<int64_t>(values.size()) - 1));
    }
    uint32_t flag() { return static_cast<uint32_t>(between(0, 1)); }
    int32_t anyInt() { return static_cast<int32_t>(between(INT32_MIN, INT32_MAX)); }
    // Gives -24.00 to 24.00 in steps of 0.01. That is at most four significant digits, so the
    // seven kept in the text restore the same float.
    float trim() { return static_cast<float>(between(-2400, 2400)) / 100.0f; }
    // Any mix of bits 0 to 16, the empty set included. A bit without a name, as bit 20 is, would
    // be dropped by the writer and could not come back.
    uint32_t bedSet() { return static_cast<uint32_t>(between(0, (1 << 17) - 1)); }

    void fillSp(tavrel_ovmd_sp_config& sp)
    {
        // The codes have gaps, so they are listed instead of drawn from a range; sp_mode 3, for
        // one, has no name and would make the full encode throw.
        sp.sp_mode = pick({0, 1, 14, 15});
        sp.sp_content_bucketing_mode = pick({0, 2});
        sp.sp_elements = static_cast<uint32_t>(between(0, 255));
        sp.sp_output_bed_config = bedSet();
    }

    void fillProgram(tavrel_ovmd& t)
    {
        t.is_tavrel = flag();
        // At most 64 characters in an array of 65 leaves room for the terminator that the memset
        // below puts there.
        const size_t length = static_cast<size_t>(between(0, 64));
        std::memset(t.content_creation_tool, 0, sizeof t.content_creation_tool);
        for (size_t i = 0; i < length; ++i)
            t.content_creation_tool[i] = static_cast<char>(between(0x21, 0x7e));  // printable, no blank
        // The draws in a braced list are made from left to right, so major, minor and micro take
        // them in a fixed order.
        for (tavrel_ovmd_version* v : {&t.content_creation_tool_version, &t.monitor_renderer_version,
                                       &t.source_master_file_version})
            *v = {anyInt(), anyInt(), anyInt()};
        t.monitor_renderer = pick({0, 1, 3, 5});
        t.source_master_file_type = pick({0, 1, 3, 5, 7});
        t.content_type = pick({0, 1, 2});
        t.frames_per_second = pick({0, 1, 2, 3, 4, 5, 6});
        t.is_spatially_processed = flag();
        // -1 is the mark for no first action frame; the other draws are hours of a day.
        t.first_action_frame_hours = static_cast<int32_t>(between(-1, 23));
        t.first_action_frame_minutes = static_cast<int32_t>(between(0, 59));
        // In steps of 1/100000 s, 5999999 is 59.99999 s, the last value below a full minute.
        t.first_action_frame_seconds_fract = static_cast<int32_t>(between(0, 5999999));
        t.is_position_smoothed = pick({0, 1, 3});
        t.dialog_normalization = static_cast<uint32_t>(between(0, 63));
        for (tavrel_ovmd_room_dimension* d : {&t.room_width, &t.room_length, &t.room_height})
            *d = {anyInt(), anyInt()};
        t.monitored_sp_mode_applied = pick({0, 1, 14, 15});
        t.monitored_sp_bed_configuration = bedSet();
        t.monitored_sp_elements = static_cast<uint32_t>(between(0, 255));
        t.downmix_type_5to2 = pick({0, 1, 2, 3, 4});
        t.phaseshift_90deg_5to2 = pick({0, 1, 3});
        t.downmix_type_7to5 = pick({0, 1, 2, 3});
        t.bed_distribution = pick({0, 1, 2});
        t.warp_mode = pick({0, 1, 2, 3, 4});
        fillSp(t.int_mezz_sp_config);
        fillSp(t.emission_sp_config);
        fillSp(t.ldr_sp_config);
    }

    void fillCodec(ovp_metadata& o)
    {
        o.program_id = static_cast<uint32_t>(between(0, 255));
        o.lfeon = flag();
        o.bsmod = static_cast<uint32_t>(between(0, 7));
        // Starts at 1 because 0 has no name and would make encode throw.
        o.acmod = static_cast<uint32_t>(between(1, 7));
        o.cmixlev = static_cast<uint32_t>(between(0, 2));
        o.surmixlev = static_cast<uint32_t>(between(0, 2));
        o.dsurmod = static_cast<uint32_t>(between(0, 2));
        o.langcod_present = flag();
        // Without the present flag the text says not_indicated and carries no number, so a code
        // drawn here would be lost on the way back.
        o.langcod = o.langcod_present ? anyInt() : 0;
        o.copyrightb = flag();
        o.origbs = flag();
        o.dialnorm = static_cast<uint32_t>(between(0, 31));
        o.audprodie = flag();
        // mixlevel and roomtyp are written only when audprodie is set; otherwise they have to hold
        // the 0 that the reading side starts from.
        o.mixlevel = o.audprodie ? static_cast<uint32_t>(between(0, 31)) : 0;
        o.roomtyp = o.audprodie ? static_cast<uint32_t>(between(0, 2)) : 0;
        for (uint32_t* level : {&o.lorocmixlev, &o.lorosurmixlev, &o.ltrtcmixlev, &o.ltrtsurmixlev})
            *level = static_cast<uint32_t>(between(0, 7));
        o.dmixmod = static_cast<uint32_t>(between(0, 3));
        o.dsurexmod = static_cast<uint32_t>(between(0, 2));
        o.dheadphonmod = static_cast<uint32_t>(between(0, 2));
        o.adconvtyp = flag();
        o.compr1 = static_cast<uint32_t>(between(0, 5));
        o.dynrng1 = static_cast<uint32_t>(between(0, 5));
        o.stream_type = static_cast<uint32_t>(between(0, 2));
        // Covers the whole unsigned range, including values above INT32_MAX.
        o.datarate = static_cast<uint32_t>(between(0, UINT32_MAX));
    }

    void balance(int32_t& sign, int32_t& level)
    {
        level = static_cast<int32_t>(between(0, 127));
        // Level 0 is the same balance with either sign, so the text cannot tell -1 from +1. Sign
        // +1 is fixed for it, and the sign is drawn only for other levels.
        sign = level == 0 ? 1 : (flag() ? 1 : -1);
    }

    void fillSupplemental(tavrel_sup_ovmd& s, int32_t maxObjects)
    {
        s.object_count = static_cast<int32_t>(between(0, maxObjects));
        for (tavrel_sup_ovmd_trim_config& t : s.trim_config_data) {
            if (flag())
                continue;  // keeps the defaults: not written
            // A cleared default_trims is what makes the writer emit this entry; the values below
            // would otherwise not reach the text.
            t.default_trims = 0;
            t.center_trim = trim();
            t.surround_trim = trim();
            t.height_trim = trim();
            balance(t.fbb_overhead_floor_sign, t.fbb_overhead_floor_level);
            balance(t.fbb_listener_sign, t.fbb_listener_level);
        }
        // Entries from object_count on are not written, so they keep the defaults that the target
        // block has as well.
        for (int32_t i = 0; i < s.object_count; ++i) {
            s.trim_bypass[i] = static_cast<uint32_t>(between(0, 2));
            s.headphone_metadata[i].head_track_mode = static_cast<uint32_t>(between(0, 2));
            s.headphone_metadata[i].binaural_render_mode = static_cast<uint32_t>(between(0, 4));
        }
    }

    std::mt19937 rng_;
};

TEST(OvmdRoundTrip, FullCodecGivesTheSameBlockBack)
{
    BlockGenerator generator(20261216);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        // Only round 0 may draw up to 2048 objects, the full length of the arrays; the later
        // rounds stay at 40 or fewer.
        const auto block = generator.make(round == 0 ? 2048 : 40);
        const std::string text = OvmdYamlCodec().encode(&block->ovp_metadata, &block->tavrel_ovmd,
                                                         &block->tavrel_sup_ovmd);
        // The target starts at defaults, so a value missing from the text shows up as a difference
        // unless the generator happened to draw the default.
        auto back = std::make_unique<OvmdMetadata>();
        OvmdYamlCodec codec;
        ASSERT_TRUE(codec.parse(text, back->ovp_metadata, back->tavrel_ovmd, back->tavrel_sup_ovmd))
            << codec.getReport().front().name << ": " << codec.getReport().front().error << "\n"
            << text;
        ASSERT_EQ(ovmd_test::firstDifference(*block, *back), "") << text;
    }
}

TEST(OvmdRoundTrip, RestrictedCodecCarriesTheUserModifiableValues)
{
    BlockGenerator generator(7);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        const auto block = generator.make(10);
        // Writer and reader are built from the same key lists, so the reader meets no key that it
        // would have to refuse.
        const OvmdYamlCodec writer = ovmd_test::restrictedCodec();
        const std::string text =
            writer.encode(&block->ovp_metadata, &block->tavrel_ovmd, &block->tavrel_sup_ovmd);

        auto back = std::make_unique<OvmdMetadata>();
        OvmdYamlCodec reader = ovmd_test::restrictedCodec();
        ASSERT_TRUE(reader.parse(text, back->ovp_metadata, back->tavrel_ovmd, back->tavrel_sup_ovmd)) << text;

        // Defaults plus the nine modifiable values, seven from ovplus and two from tavrel.
        // Comparing whole blocks also proves that no other field was touched.
        auto expected = std::make_unique<OvmdMetadata>();
        expected->ovp_metadata.lorocmixlev = block->ovp_metadata.lorocmixlev;
        expected->ovp_metadata.lorosurmixlev = block->ovp_metadata.lorosurmixlev;
        expected->ovp_metadata.ltrtcmixlev = block->ovp_metadata.ltrtcmixlev;
        expected->ovp_metadata.ltrtsurmixlev = block->ovp_metadata.ltrtsurmixlev;
        expected->ovp_metadata.dsurexmod = block->ovp_metadata.dsurexmod;
        expected->ovp_metadata.compr1 = block->ovp_metadata.compr1;
        expected->ovp_metadata.dynrng1 = block->ovp_metadata.dynrng1;
        expected->tavrel_ovmd.downmix_type_5to2 = block->tavrel_ovmd.downmix_type_5to2;
        expected->tavrel_ovmd.downmix_type_7to5 = block->tavrel_ovmd.downmix_type_7to5;
        ASSERT_EQ(ovmd_test::firstDifference(*expected, *back), "") << text;
    }
}

TEST(OvmdRoundTrip, IndependentYamlReaderAcceptsOurText)
{
    BlockGenerator generator(99);
    std::vector<std::string> texts;
    // Each round adds a full and a restricted text; with the special block below this makes 11
    // documents.
    for (int round = 0; round < 5; ++round) {
        const auto block = generator.make(5);
        texts.push_back(OvmdYamlCodec().encode(&block->ovp_metadata, &block->tavrel_ovmd, &block->tavrel_sup_ovmd));
        texts.push_back(ovmd_test::restrictedCodec().encode(&block->ovp_metadata, &block->tavrel_ovmd,
                                                            &block->tavrel_sup_ovmd));
    }
    // Words and characters that need care: minus infinity, quotes, a colon, a comment sign.
    auto special = std::make_unique<OvmdMetadata>();
    std::strcpy(special->tavrel_ovmd.content_creation_tool, "Mixer: \"A\" #1 'b'");
    tavrel_sup_ovmd_trim_config& trim = special->tavrel_sup_ovmd.trim_config_data[2];
    trim.default_trims = 0;
    // 1e-40 is below the smallest normal float and the height trim is the largest finite one, so
    // the exponents at both ends reach the foreign reader.
    trim.center_trim = 1e-40f;
    trim.surround_trim = -std::numeric_limits<float>::infinity();
    trim.height_trim = 3.4028235e38f;
    special->tavrel_sup_ovmd.object_count = 1;
    texts.push_back(OvmdYamlCodec().encode(&special->ovp_metadata, &special->tavrel_ovmd, &special->tavrel_sup_ovmd));

    // All texts go to one Python run, so a single refused document gives Refused for the whole
    // batch.
    const ovmd_test::PythonYaml result = ovmd_test::pythonYamlLoad(texts);
    if (result == ovmd_test::PythonYaml::Unavailable)
        GTEST_SKIP() << "python3 with its yaml module is not available";
    // GTEST_SKIP returns from the test, so a machine without Python or its yaml module does not
    // get here.
    EXPECT_EQ(result, ovmd_test::PythonYaml::Loaded) << texts.front();
}

}  // namespace
