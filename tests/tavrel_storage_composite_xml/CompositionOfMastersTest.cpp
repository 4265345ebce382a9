// A composition file over an OTMF master and an RPL master, opened through the core as a
// master of its own: every sample and record comes from the clip that covers it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "CompositionNesting.h"
#include "FileOpens.h"
#include "PeakMemory.h"
#include "tavrel_storage/tavrel_storage.h"
#include "tavrel_storage_composite_xml/composite_xml.h"
#include "vantor_test/WrittenMaster.h"

extern "C" {
// Declared by hand with C linkage. The linker does not compare parameter types for such names, so
// these signatures have to be kept equal to the definitions.
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions);
}

namespace {

namespace fs = std::filesystem;
using tavrel_storage::kMaxCompositionNesting;

constexpr uint64_t kRate = 48000;
constexpr uint64_t kLength = 2 * kRate;
constexpr uint16_t kBeds = 8;  // 7.1
constexpr uint16_t kObjects = 2;
constexpr uint16_t kChannels = kBeds + kObjects;

// Encodes master, channel and position in one number, so a sample taken from the wrong place
// differs from the expected one. Channel values lie 100000 apart and a master has 96000 samples,
// so channels do not overlap. Master 1, channel 0, sample 5 gives 2100005 * 256 = 537601280. The
// modulus keeps the product below the 32-bit limit, and the factor leaves the low eight bits zero,
// so 24-bit storage loses nothing.
int32_t sampleOf(int master, uint16_t channel, uint64_t i)
{
    return static_cast<int32_t>((master * 2000000 + (channel + 1) * 100000 + static_cast<int64_t>(i)) % 8000000) * 256;
}

// Supplies a system object with the master formats and the composition format registered, and
// helpers that write real files to a temporary directory. Tests close the masters they open;
// teardown just destroys the system object and removes the files.
class CompositionOfMasters : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("composition_masters_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(sys_, 19), 0);
        ASSERT_EQ(tavrel_storage_composite_xml_sys_reg(sys_), 0);
        tavrel_storage_log_set_level(sys_, 3);
        // Messages are joined into one string with line breaks, so tests can search it for a text
        // or print it when an expectation fails.
        tavrel_storage_log_set_callback(
            sys_, [](const char*, const char* text, uint8_t, void* user) { *static_cast<std::string*>(user) += std::string(text) + "\n"; },
            &log_);
    }

    void TearDown() override
    {
        tavrel_storage_sys_destroy(sys_);
        fs::remove_all(dir_);
    }

    // A 7.1 + 2 objects master of two seconds whose objects move every 4800 samples.
    std::string writeMaster(const std::string& name, uint8_t type, int index, double start, uint64_t length = kLength)
    {
        vantor_test::WrittenMaster master;
        master.type = type;
        master.channels = vantor_test::bedAndObjects(type);
        master.sampleRate = kRate;
        master.start = start;
        master.samples = length;
        // Equal to the step at which the objects move, so a movement falls on the start of a
        // block.
        master.block = 4800;
        master.sample = [index](uint16_t c, uint64_t i) { return sampleOf(index, c, i); };
        // The x position rises by 0.05 per 4800 samples and starts over after 20 steps: sample
        // 9600 gives 0.10. Two seconds are exactly 20 steps, so a full-length master passes
        // through each position once. The two objects differ in y.
        master.move = [](tavrel_storage_metadata& record, uint16_t o, uint64_t at) {
            record.x = 0.05f * float(at / 4800 % 20);
            record.y = o == 0 ? 0.25f : 0.75f;
        };
        const std::string path = (dir_ / name).string();
        EXPECT_EQ(vantor_test::writeMaster(sys_, path, master), 0) << log_;
        return path;
    }

    // An untimed composition at 24 fps that plays each source after the other.
    std::string writeComposition(const std::string& name, const std::vector<std::string>& sources)
    {
        std::ofstream out(dir_ / name);
        out << "<stitch><config><framerate>24</framerate></config><sources>";
        // The first source is marked as primary, so differing program-level data among the sources
        // does not lead to a refusal.
        for (std::size_t i = 0; i < sources.size(); ++i)
            out << "<source" << (i == 0 ? " primary=\"true\"" : "") << "><path>" << sources[i] << "</path></source>";
        out << "</sources></stitch>";
        return (dir_ / name).string();
    }

    // Opens and, if that worked, closes again, so callers can check a status without having a
    // master to release.
    uint8_t openStatus(const std::string& path)
    {
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        const uint8_t status = tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &master, &desc);
        if (master) {
            EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_;
        }
        return status;
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    fs::path dir_;
    std::string log_;
};

TEST_F(CompositionOfMasters, ReadsLikeTheClipsOfItsMasters)
{
    const std::string otmf = writeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0, 3600.0);
    const std::string rpl = writeMaster("dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 1, 0.0);
    // A clip, a gap of half a second, a clip of the RPL, then the OTMF master again with a quarter
    // second of lead-in before its own start.
    const fs::path xml = dir_ / "comp.xml";
    // At 24 fps, 12 frames are half a second and 6 frames a quarter. The first clip covers 0 to 1
    // s, the second 1.5 to 2.5 s, the third 2.5 to 3.5 s. The second starts at 0.5 s of its
    // master. The third asks for 00:59:59:18, six frames before its master starts, so its sound
    // begins at 2.75 s.
    std::ofstream(xml) << "<stitch><config><framerate>24</framerate></config><sources>"
                          "<source><path>a.tavrel</path><sourceStart>01:00:00:00</sourceStart>"
                          "<outputStart>01:00:00:00</outputStart><outputEnd>01:00:01:00</outputEnd></source>"
                          "<source primary=\"true\"><path>dub_out.rpl</path><sourceStart>00:00:00:12</sourceStart>"
                          "<outputStart>01:00:01:12</outputStart><outputEnd>01:00:02:12</outputEnd></source>"
                          "<source><path>a.tavrel</path><sourceStart>00:59:59:18</sourceStart>"
                          "<outputStart>01:00:02:12</outputStart><outputEnd>01:00:03:12</outputEnd></source>"
                          "</sources></stitch>";
    tavrel_storage_master_i* composed = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, xml.string().c_str(), 0, nullptr, nullptr, &composed, &desc), 0) << log_;
    EXPECT_EQ(desc->master_type, TAVREL_STORAGE_MASTER_TYPE_COMPOSITION);
    const uint64_t total = tavrel_storage_get_sample_count(composed);
    ASSERT_EQ(total, 3 * kRate + kRate / 2);
    EXPECT_EQ(tavrel_storage_get_content_info(composed)->start_time_seconds, 3600.0);

    // Where each timeline sample comes from: master index and its own sample, or silence.
    auto origin = [&](uint64_t p, int* master, uint64_t* at) {
        // Traced at the edges: position 72000 (1.5 s) is sample 24000 of master 1, and position
        // 132000 (2.75 s) is sample 0 of master 0. For silence the sample index is not set, so
        // callers must look at the master first.
        if (p < kRate) {
            *master = 0;
            *at = p;
        } else if (p >= kRate + kRate / 2 && p < 2 * kRate + kRate / 2) {
            *master = 1;
            *at = p - (kRate + kRate / 2) + kRate / 2;
        } else if (p >= 2 * kRate + kRate / 2 + kRate / 4) {
            *master = 0;
            *at = p - (2 * kRate + kRate / 2 + kRate / 4);
        } else {
            *master = -1;
        }
    };
    // Composed channel -> source channel of the same bed type or object number.
    std::vector<int> sourceChannel(desc->channel_count, -1);
    // Channel type codes of the eight bed channels in the order in which the written masters hold
    // them.
    const uint8_t bedTypes[kBeds] = {0, 1, 2, 3, 6, 7, 8, 9};
    for (uint16_t c = 0; c < desc->channel_count; ++c) {
        const auto& entry = desc->channels[c];
        for (uint16_t s = 0; s < kChannels; ++s) {
            const bool object = s >= kBeds;
            // Objects are matched by number, counted from zero after the beds, and beds by type. A
            // composed channel without a match keeps -1 and is expected to be silent.
            if ((entry.channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT && object && entry.number == s - kBeds) ||
                (!object && entry.channel_type == bedTypes[s]))
                sourceChannel[c] = s;
        }
    }

    // A fixed seed makes the sequence of read sizes the same in each run.
    std::mt19937 random(3);
    uint64_t position = 0;
    std::vector<std::vector<int32_t>> planes(desc->channel_count);
    while (position < total) {
        // Sizes from 500 to 3499 samples do not line up with the clip edges, so some reads begin
        // in one clip and end in the next or in the gap.
        const uint64_t n = 500 + random() % 3000;
        uint64_t count = 0;
        ASSERT_EQ(tavrel_storage_get_event_count_ex(composed, n, &count, nullptr), 0);
        // Two records more than announced, marked with an index that no channel has. If a mark
        // beyond the count is gone, the read delivered too much.
        std::vector<tavrel_storage_metadata> records(count + 2);
        for (auto& r : records)
            r.elementIndex = 0xFFFF;
        std::vector<int32_t*> rows;
        for (auto& p : planes) {
            // Expected samples are multiples of 256, zero included, so a 7 that is still there was
            // not written, even where silence is expected.
            p.assign(n, 7);
            rows.push_back(p.data());
        }
        uint64_t got = 0;
        ASSERT_EQ(tavrel_storage_read_int(composed, rows.data(), records.data(), n, 0, &got), 0) << log_;
        // The last read asks for more than is left and has to return just the rest.
        ASSERT_EQ(got, std::min(n, total - position));
        EXPECT_EQ(records[count].elementIndex, 0xFFFF) << "a read delivers exactly the announced records";
        if (count > 0) {
            EXPECT_NE(records[count - 1].elementIndex, 0xFFFF);
        }
        for (uint64_t r = 0; r < count; ++r) {
            // Record positions are given on the timeline of the composition, not relative to the
            // read or to the source master.
            ASSERT_GE(records[r].samplePosition, position);
            ASSERT_LT(records[r].samplePosition, position + got);
            ASSERT_LT(records[r].elementIndex, desc->channel_count);
        }
        for (uint16_t c = 0; c < desc->channel_count; ++c) {
            for (uint64_t i = 0; i < got; ++i) {
                int master = -1;
                uint64_t at = 0;
                origin(position + i, &master, &at);
                const int32_t expected =
                    master < 0 || sourceChannel[c] < 0 ? 0 : sampleOf(master, uint16_t(sourceChannel[c]), at);
                ASSERT_EQ(planes[c][i], expected) << "channel " << c << " at " << position + i;
            }
        }
        position += got;
    }
    uint64_t files = 0;
    ASSERT_EQ(tavrel_storage_get_master_file_list_count(composed, &files), 0);
    // More than the XML file and the two named paths, so at least one master contributes several
    // files of its own.
    EXPECT_GT(files, 3u);
    EXPECT_EQ(tavrel_storage_master_close(composed), 0) << log_;
}

// A composition that names itself, directly or through others, is refused where the loop closes,
// whatever spelling of the path closes it; one that only names the same master twice is no loop.
TEST_F(CompositionOfMasters, LoopsOfCompositionsAreRefused)
{
    writeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0, 0.0);
    // The path sub/../chain2.xml resolves through this directory, so it has to exist.
    fs::create_directories(dir_ / "sub");
    // The link is made before its target; chain1.xml is written when its case runs.
    fs::create_symlink(dir_ / "chain1.xml", dir_ / "link.xml");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<std::string>>> files;  // the first is opened
        std::string closing;  // the file met a second time
    };
    // The last case runs from chain1.xml to chain2.xml, chain3.xml and link.xml, which is
    // chain1.xml again. Comparing the paths as text would miss that, since no two spellings match.
    const Case cases[] = {
        {"itself", {{"self.xml", {"self.xml"}}}, "self.xml"},
        {"itself after a master", {{"late.xml", {"a.tavrel", "late.xml"}}}, "late.xml"},
        {"each other", {{"one.xml", {"two.xml"}}, {"two.xml", {"one.xml"}}}, "one.xml"},
        {"through a longer chain, by other spellings",
         {{"chain1.xml", {"a.tavrel", "sub/../chain2.xml"}}, {"chain2.xml", {"./chain3.xml"}}, {"chain3.xml", {"link.xml"}}},
         "chain1.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [file, sources] : c.files)
            writeComposition(file, sources);
        log_.clear();
        const std::string first = (dir_ / c.files.front().first).string();
        EXPECT_EQ(openStatus(first), TAVREL_STORAGE_RES_INVALID_COMPOSITION) << log_;
        // The message gives the file under its plain path, even where the loop was closed through
        // the symbolic link.
        EXPECT_NE(log_.find("Composition refers to itself: " + (dir_ / c.closing).string()), std::string::npos) << log_;

        tavrel_storage_composite_composition* composition = nullptr;
        // Reading the composition without opening it as a master has to refuse the loop too, and
        // hand out no composition.
        EXPECT_EQ(tavrel_storage_composite_read_xml(sys_, first.c_str(), nullptr, nullptr, &composition, nullptr),
                  TAVREL_STORAGE_RES_INVALID_COMPOSITION);
        EXPECT_EQ(composition, nullptr);
    }

    // The same master and the same composition twice, side by side, are not loops.
    writeComposition("inner.xml", {"a.tavrel"});
    // What counts is the chain of compositions being opened at the moment. The first inner.xml is
    // finished before the second is met, so neither lies inside the other.
    writeComposition("twice.xml", {"inner.xml", "a.tavrel", "inner.xml"});
    EXPECT_EQ(openStatus((dir_ / "twice.xml").string()), 0) << log_;
}

TEST_F(CompositionOfMasters, NestingIsBounded)
{
    writeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0, 0.0);
    // level1.xml holds a.tavrel, each level the one below.
    std::string below = "a.tavrel";
    // Writes one level more than is allowed. After the loop, below names that topmost file, while
    // the level under it is the deepest that may still open.
    for (unsigned level = 1; level <= kMaxCompositionNesting + 1; ++level) {
        const std::string name = "level" + std::to_string(level) + ".xml";
        writeComposition(name, {below});
        below = name;
    }
    const std::string deepest = (dir_ / ("level" + std::to_string(kMaxCompositionNesting) + ".xml")).string();
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, deepest.c_str(), 0, nullptr, nullptr, &master, &desc), 0) << log_;
    // One clip passes through each level unchanged, so the length stays that of the single master.
    EXPECT_EQ(tavrel_storage_get_sample_count(master), kLength);
    EXPECT_EQ(tavrel_storage_master_close(master), 0);

    log_.clear();
    const std::string tooDeep = (dir_ / below).string();
    EXPECT_EQ(openStatus(tooDeep), TAVREL_STORAGE_RES_INVALID_COMPOSITION);
    // Levels count from the opened file downwards, so the limit is passed at the innermost one,
    // level1.xml, and that is the file named.
    EXPECT_NE(log_.find("Compositions nested more than " + std::to_string(kMaxCompositionNesting) +
                        " deep: " + (dir_ / "level1.xml").string()),
              std::string::npos)
        << log_;
}

// Compositions sharing sub-compositions: f files per level, each naming all f of the level below,
// as deep as compositions may nest. The clips played multiply with every level, the files do not:
// each file is read once per load, and a graph playing more clips than the limit allows is refused
// before any of it is made.
TEST_F(CompositionOfMasters, SharedSubCompositionsAreReadOncePerLoad)
{
    constexpr uint64_t kShort = 4800;
    writeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0, 0.0, kShort);
    // Writes f files for each level and returns the first file of the top one. A file on level 1
    // plays f clips and each further level multiplies that by f, so with eight levels the top
    // plays f to the power of 8 clips from just 8 * f files.
    auto graph = [&](unsigned f) {
        std::vector<std::string> below(f, "a.tavrel");
        for (unsigned level = 1; level <= kMaxCompositionNesting; ++level) {
            std::vector<std::string> names;
            for (unsigned i = 0; i < f; ++i) {
                names.push_back("g" + std::to_string(f) + "_" + std::to_string(level) + "_" + std::to_string(i) + ".xml");
                writeComposition(names.back(), below);
            }
            below = names;
        }
        return (dir_ / below.front()).string();
    };
    // What one load opens when every file is named once.
    const std::string single = writeComposition("single.xml", {"a.tavrel"});
    int once = 0;
    {
        // The master's files may be opened several times in one load, so the highest count of a
        // plain load is the measure for the graphs. The scope ends the watch before the graph
        // files are written.
        vantor_test::FileOpens opens(dir_.string());
        ASSERT_TRUE(opens.watching());
        ASSERT_EQ(openStatus(single), 0) << log_;
        for (const auto& [name, count] : opens.counts())
            once = std::max(once, count);
    }
    ASSERT_GT(once, 0);

    struct Case {
        unsigned f;
        uint64_t clips;  // played in the end, 0 where refused
    };
    // 2 to the power of 8 is 256 and 3 to the power of 8 is 6561, both within the limit of 10000.
    // 4 to the power of 8 is 65536, which is refused.
    const Case cases[] = {{2, 256}, {3, 6561}, {4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("f = " + std::to_string(c.f));
        const std::string top = graph(c.f);
        log_.clear();
        // Created after the graph has been written, so the counts hold the opens of the load and
        // not those of the writing.
        vantor_test::FileOpens opens(dir_.string());
        // In a child, to see what the load costs at its peak.
        const vantor_test::ChildRun run = vantor_test::runInChild([&] {
            tavrel_storage_master_i* master = nullptr;
            const tavrel_storage_master_desc* desc = nullptr;
            const uint8_t status = tavrel_storage_master_open(sys_, top.c_str(), 0, nullptr, nullptr, &master, &desc);
            if (status != 0)
                return int(status);
            // The child can return just a number: the open status if that failed, 0 for a load of
            // the right length that closes well, and 100 otherwise.
            const bool length = tavrel_storage_get_sample_count(master) == c.clips * kShort;
            return tavrel_storage_master_close(master) == 0 && length ? 0 : 100;
        });
        ASSERT_TRUE(run.finished);
        // If the watcher had lost events, counts that are too low would pass the check below.
        ASSERT_FALSE(opens.overflowed());
        for (const auto& [name, count] : opens.counts())
            ASSERT_LE(count, once) << name << " is read once per load";
        EXPECT_EQ(run.result, c.clips ? 0 : int(TAVREL_STORAGE_RES_INVALID_COMPOSITION));
        EXPECT_LT(run.peakGrowthKb, 300 * 1024);
        if (c.clips)
            continue;
        // The refusal names the first file that would play too many.
        log_.clear();
        // Opened again in this process, because the messages logged in the child do not reach
        // log_.
        EXPECT_EQ(openStatus(top), TAVREL_STORAGE_RES_INVALID_COMPOSITION);
        // A level 6 file plays 4096 clips and still fits, a level 7 file 16384. The limit is
        // therefore passed at level 7, before the top file is reached.
        EXPECT_NE(log_.find("Composition " + (dir_ / "g4_7_0.xml").string() +
                            " expands to more than 10000 clips through the compositions it names"),
                  std::string::npos)
            << log_;
    }

    // Every clip plays its part of the shared master, whichever composition last moved it.
    const std::string top = (dir_ / "g2_8_0.xml").string();
    tavrel_storage_master_i* composed = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, top.c_str(), 0, nullptr, nullptr, &composed, &desc), 0) << log_;
    const uint64_t total = tavrel_storage_get_sample_count(composed);
    ASSERT_EQ(total, 256 * kShort);
    ASSERT_EQ(desc->channel_count, kChannels);
    std::mt19937 random(5);
    std::vector<std::vector<int32_t>> planes(kChannels);
    // The loop header has no step, since the position changes both through the seeks and by the
    // samples read.
    for (uint64_t position = 0; position < total;) {
        // About one read in four follows a jump to a random position, so the shared master also
        // has to be moved backwards between clips.
        if (random() % 4 == 0) {
            position = random() % total;
            ASSERT_EQ(tavrel_storage_seek(composed, position), 0);
        }
        // From 1000 to 9999 samples, while a clip has 4800, so the longer reads cross at least one
        // clip edge.
        const uint64_t n = 1000 + random() % 9000;
        uint64_t count = 0, skip = 0;
        // The number of samples is not compared. A query that disturbed the read position would
        // show in the samples checked below.
        ASSERT_EQ(tavrel_storage_get_sample_count_until_next_update_ex(composed, &skip, false), 0);
        ASSERT_EQ(tavrel_storage_get_event_count_ex(composed, n, &count, nullptr), 0);
        std::vector<tavrel_storage_metadata> records(count);
        std::vector<int32_t*> rows;
        for (auto& p : planes) {
            p.assign(n, 7);
            rows.push_back(p.data());
        }
        uint64_t got = 0;
        ASSERT_EQ(tavrel_storage_read_int(composed, rows.data(), records.data(), n, 0, &got), 0) << log_;
        ASSERT_EQ(got, std::min(n, total - position));
        // Each clip plays the short master from its beginning, so the expected sample index starts
        // over every 4800 samples: position 4799 is sample 4799 and position 4800 is sample 0.
        for (uint16_t ch = 0; ch < kChannels; ++ch)
            for (uint64_t i = 0; i < got; ++i)
                ASSERT_EQ(planes[ch][i], sampleOf(0, ch, (position + i) % kShort)) << "channel " << ch << " at " << position + i;
        for (const auto& record : records) {
            ASSERT_GE(record.samplePosition, position);
            ASSERT_LT(record.samplePosition, position + got);
        }
        position += got;
    }
    EXPECT_EQ(tavrel_storage_master_close(composed), 0) << log_;
}

}  // namespace
