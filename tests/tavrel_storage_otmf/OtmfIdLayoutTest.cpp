// Masters whose element ids are not the defaults: every channel gets its own audio and its own
// events back after a reopen (read-only, and after a read-write edit), whatever ids and object
// numbers the master was made with, and for masters in the old (0.4) form.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tavrel_storage/tavrel_storage.h"

extern "C" {
// Both functions are declared here with C linkage so that their names link unmangled. SetUp calls
// them on the fresh system and expects 0 from each before a test creates or opens a master.
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
}

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kSamples = 2400;
// With 2400 samples this gives each object five events, at 0, 480, 960, 1440 and 1920. The
// read-write test edits at twice this step, so it lands exactly on an existing event.
constexpr uint64_t kEventStep = 480;

// One way to number a master. objectIds and objectNumbers run in parallel, one entry per object,
// and bedIds may hold at most three entries because it is indexed together with kBedTypes.
struct Layout {
    // Also becomes the test name after non-alphanumeric characters are replaced, so it has to stay
    // distinct among the layouts even then.
    const char* name;
    std::vector<uint16_t> bedIds;  // L, R, C
    std::vector<uint16_t> objectIds;
    std::vector<uint16_t> objectNumbers;
    bool oldForm = false;  // rewrite the files in the 0.4 form before reopening
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as Layout. Failures then show the layout's name instead of raw bytes.
void PrintTo(const Layout& layout, std::ostream* out)
{
    *out << layout.name;
}

// Same order as Layout::bedIds: entry b is the type of bed channel b. matchChannels relies on the
// types being distinct to recognise a bed after a reopen without looking at its id.
const uint8_t kBedTypes[] = {TAVREL_STORAGE_CHAN_TYPE_L, TAVREL_STORAGE_CHAN_TYPE_R, TAVREL_STORAGE_CHAN_TYPE_C};

std::string slurp(const fs::path& p)
{
    // Binary mode keeps the bytes as they are, with no line-end translation.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A sample that tells the channel (its position in the created table) and the frame apart.
int32_t sampleOf(size_t channel, uint64_t frame)
{
    // Each channel owns a block of 4096 values, and 2400 frames never wrap inside it, so no two
    // channel and frame pairs share a value. Channel 0 frame 5 gives 4101, channel 1 frame 5 gives
    // 8197.
    return static_cast<int32_t>((channel + 1) * 4096 + frame % 4096);
}

struct Expected {
    uint64_t position;
    float x, y, gain;
};

// Each test creates a master from a Layout, optionally rewrites its files in the old form, reopens
// it and compares what comes back with values computed from sampleOf and eventOf. Those two
// functions depend only on the position in the created table, so matchChannels must first
// translate reopened channels to that position. create fills channels_, which verify later uses
// for the expected channel count, so create has to run first.
class OtmfIdLayouts : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        // The process id separates parallel test processes, and the counter separates the tests
        // that run within one process.
        dir_ = fs::temp_directory_path() / ("otmf_ids_" + std::to_string(::getpid()) + "_" +
                                            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "_" + std::to_string(counter_++));
        // A directory left by an earlier run with the same name would otherwise mix its files with
        // the new master's.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        // The callback gets this fixture as its user pointer, so the system must be destroyed
        // before the fixture goes away; TearDown does that.
        tavrel_storage_log_set_callback(sys_, &OtmfIdLayouts::collect, this);
        tavrel_storage_log_set_level(sys_, 4);
    }

    void TearDown() override
    {
        tavrel_storage_sys_destroy(sys_);
        fs::remove_all(dir_);
    }

    static void collect(const char*, const char* text, uint8_t level, void* user)
    {
        // Text above level 3 is dropped even though the level set in SetUp is 4. What is kept is
        // printed with failed checks and searched by verify.
        if (level <= 3)
            static_cast<OtmfIdLayouts*>(user)->log_ += std::string(text) + "\n";
    }

    // Object o of the created table moves on its own path: x tells the object, y the time.
    static Expected eventOf(size_t object, uint64_t position)
    {
        // Object 1 at 960 gives x 0.15, y 960 / 2400 = 0.4 and gain 0.5. Even objects have gain 1.
        // A record that ends up on the wrong object therefore differs in x, and one at the wrong
        // time differs in y.
        return {position, 0.05f + 0.1f * static_cast<float>(object), static_cast<float>(position) / kSamples,
                object % 2 ? 0.5f : 1.0f};
    }

    fs::path create(const Layout& layout)
    {
        channels_.clear();
        // Beds come first and objects after them, so object o sits at bedIds.size() + o in the
        // created table. The records below, matchChannels and verify all count on this order.
        for (size_t b = 0; b < layout.bedIds.size(); ++b)
            channels_.push_back({layout.bedIds[b], kBedTypes[b], 0});
        for (size_t o = 0; o < layout.objectIds.size(); ++o)
            channels_.push_back({layout.objectIds[o], TAVREL_STORAGE_CHAN_TYPE_OBJECT, layout.objectNumbers[o]});
        tavrel_storage_master_desc desc{};
        desc.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
        desc.audio_sample_rate_hz = 48000;
        desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc.channel_count = static_cast<uint16_t>(channels_.size());
        // Points into channels_, which must not grow or be cleared while the descriptor is in use.
        desc.channels = channels_.data();

        const fs::path path = dir_ / "ids.tavrel";
        tavrel_storage_master_i* master = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc, &master), 0) << log_;
        // This function returns a value, so the fatal ASSERT macros can't be used in it. The
        // failure is recorded above and the null master is kept from the calls below.
        if (!master)
            return path;
        std::vector<tavrel_storage_metadata> records;
        for (size_t k = layout.bedIds.size(); k < channels_.size(); ++k) {
            for (uint64_t p = 0; p < kSamples; p += kEventStep) {
                const Expected e = eventOf(k - layout.bedIds.size(), p);
                tavrel_storage_metadata r;
                tavrel_storage_set_metadata_defaults(&r, 1);
                // The record names its channel by table position, not by element id. With three
                // beds, the first object is index 3 whatever its id is.
                r.elementIndex = static_cast<uint16_t>(k);
                r.samplePosition = p;
                r.updateFlag = 1;
                r.x = e.x;
                r.y = e.y;
                r.gain = e.gain;
                records.push_back(r);
            }
        }
        std::vector<std::vector<int32_t>> audio(channels_.size(), std::vector<int32_t>(kSamples));
        std::vector<int32_t*> planes;
        for (size_t c = 0; c < channels_.size(); ++c) {
            // Multiplying by 256 leaves the low eight bits zero, so the value fits the upper 24
            // bits of the 32-bit sample and INT24 storage loses nothing. The largest value, for
            // six channels, stays far below the int32_t limit.
            for (uint64_t i = 0; i < kSamples; ++i)
                audio[c][i] = sampleOf(c, i) * 256;
            planes.push_back(audio[c].data());
        }
        EXPECT_EQ(tavrel_storage_write_int(master, planes.data(), 0, kSamples, records.data(), records.size()), 0)
            << log_;
        EXPECT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log_;
        EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_;
        return path;
    }

    // The same master as an older tool wrote it: channels listed with "ID" (bed channels as 128 +
    // label, objects as their number) and object events keyed by "objectID".
    void rewriteInOldForm(const fs::path& path, const Layout& layout)
    {
        std::ostringstream tavrel;
        tavrel << "version: 0.4\npresentations:\n  - type: home\n    simplified: false\n"
               << "    metadata: " << path.filename().string() << ".metadata\n"
               << "    audio: " << path.filename().string() << ".audio\n"
               << "    offset: 0\n    channels:\n";
        const char* names[] = {"L", "R", "C"};
        // Bed ids 0, 1 and 2 are written as 128, 129 and 130.
        for (size_t b = 0; b < layout.bedIds.size(); ++b)
            tavrel << "      - bed: " << names[b] << "\n        ID: " << 128 + layout.bedIds[b] << "\n";
        std::vector<uint16_t> byNumber = layout.objectIds;
        std::vector<size_t> order(layout.objectIds.size());
        for (size_t o = 0; o < order.size(); ++o)
            order[o] = o;
        // Objects are listed by ascending object number, not in created table order. The sort
        // works on indexes so that ids and numbers stay paired.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return layout.objectNumbers[a] < layout.objectNumbers[b]; });
        for (size_t o : order)
            tavrel << "      - ID: " << layout.objectIds[o] - 10 << "\n";
        std::ofstream(path, std::ios::trunc) << tavrel.str();

        const std::set<uint16_t> objects(layout.objectIds.begin(), layout.objectIds.end());
        // The metadata is read completely into memory first, because the same file is truncated
        // and written again below.
        std::istringstream in(slurp(path.string() + ".metadata"));
        std::ostringstream out;
        // regex_match has to match the whole line, including the two leading spaces, so an ID at
        // another indentation or with text after it is left alone.
        const std::regex idLine("  - ID: ([0-9]+)");
        std::string line;
        bool first = true;
        while (std::getline(in, line)) {
            std::smatch m;
            // Only ids of objects are renamed; a bed event keeps its ID line. The match refers
            // into line, so the number is taken out before line is replaced: "  - ID: 12" becomes
            // "  - objectID: 2".
            if (std::regex_match(line, m, idLine) && objects.count(static_cast<uint16_t>(std::stoi(m[1]))))
                line = "  - objectID: " + std::to_string(std::stoi(m[1]) - 10);
            out << (first ? "" : "\n") << line;
            first = false;
        }
        std::ofstream(path.string() + ".metadata", std::ios::trunc) << out.str();
        // The old form consists of the two files named in the header written above, so this third
        // one is removed before the reopen.
        fs::remove(path.string() + ".ovmd");
    }

    // Reopened channel k -> its position in the created table.
    std::vector<size_t> matchChannels(const tavrel_storage_master_desc* desc, const Layout& layout)
    {
        std::vector<size_t> order(layout.objectIds.size());
        for (size_t o = 0; o < order.size(); ++o)
            order[o] = o;
        // order[n] becomes the created index of the object with the n-th smallest number. Numbers
        // {2, 0, 1} give order {1, 2, 0}, so reopened object 0 is created object 1, at table
        // position 4 behind three beds.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return layout.objectNumbers[a] < layout.objectNumbers[b]; });
        // SIZE_MAX marks a channel that matched nothing. verify fails on it before using the entry
        // as an index.
        std::vector<size_t> created(desc->channel_count, SIZE_MAX);
        for (uint16_t k = 0; k < desc->channel_count; ++k) {
            const tavrel_storage_channel_desc& c = desc->channels[k];
            if (c.channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT) {
                // A number outside the created range leaves the channel unmatched instead of
                // reading past order.
                if (c.number < order.size())
                    created[k] = layout.bedIds.size() + order[c.number];
            } else {
                // Beds are matched by type alone, so the result doesn't depend on which ids the
                // reopened master reports.
                for (size_t b = 0; b < layout.bedIds.size(); ++b) {
                    if (kBedTypes[b] == c.channel_type)
                        created[k] = b;
                }
            }
        }
        return created;
    }

    using Paths = std::map<size_t, std::map<uint64_t, Expected>>;  // created object -> events

    static Paths createdPaths(const Layout& layout)
    {
        Paths paths;
        for (size_t o = 0; o < layout.objectIds.size(); ++o) {
            for (uint64_t p = 0; p < kSamples; p += kEventStep)
                paths[o][p] = eventOf(o, p);
        }
        return paths;
    }

    // Reads the whole master and checks every channel's audio and every object's events.
    void verify(const fs::path& path, const Layout& layout, uint8_t mode, const Paths& paths)
    {
        SCOPED_TRACE(layout.name);
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        // Drops messages from creating or editing, so the "Left out" search at the end sees only
        // what this reopen and read logged.
        log_.clear();
        ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), mode, nullptr, nullptr, &master, &desc), 0) << log_;
        ASSERT_EQ(desc->channel_count, channels_.size());
        const std::vector<size_t> created = matchChannels(desc, layout);
        // Ids are only required to be unique, not equal to the created ones.
        std::set<uint16_t> ids;
        for (uint16_t k = 0; k < desc->channel_count; ++k) {
            ASSERT_NE(created[k], SIZE_MAX) << "channel " << k;
            ids.insert(desc->channels[k].channel_id);
        }
        EXPECT_EQ(ids.size(), desc->channel_count) << "element ids are unique";
        ASSERT_EQ(tavrel_storage_get_sample_count(master), kSamples);

        uint64_t count = 0;
        ASSERT_EQ(tavrel_storage_get_event_count(master, kSamples, &count), 0);
        // The reader fills one state record per channel first and the events after them, and the
        // loops below split the array at channel_count.
        std::vector<tavrel_storage_metadata> records(count);
        std::vector<std::vector<int32_t>> audio(desc->channel_count, std::vector<int32_t>(kSamples));
        std::vector<int32_t*> planes;
        for (auto& plane : audio)
            planes.push_back(plane.data());
        uint64_t read = 0;
        ASSERT_EQ(tavrel_storage_read_int(master, planes.data(), records.data(), kSamples, 0, &read), 0) << log_;
        ASSERT_EQ(read, kSamples);
        // Compares each reopened channel with the samples of the created channel it was matched
        // to, so two swapped channels fail at the first frame.
        for (uint16_t k = 0; k < desc->channel_count; ++k) {
            for (uint64_t i = 0; i < kSamples; ++i)
                ASSERT_EQ(audio[k][i], sampleOf(created[k], i) * 256) << "channel " << k << " frame " << i;
        }

        // Records after the state records are the events; state records carry position 0 too.
        std::map<std::pair<size_t, uint64_t>, tavrel_storage_metadata> got;
        // Keyed by reopened channel and position. If two events share a key, the later one wins.
        for (uint64_t r = desc->channel_count; r < records.size(); ++r)
            got[{records[r].elementIndex, records[r].samplePosition}] = records[r];
        // emplace leaves an existing entry alone, so a real event at 0 takes precedence and the
        // state record only fills the gap when there is none.
        for (uint16_t k = 0; k < desc->channel_count; ++k) {
            // The state record at 0 is the object's first event.
            got.emplace(std::make_pair(size_t(records[k].elementIndex), uint64_t(0)), records[k]);
        }
        const size_t beds = layout.bedIds.size();
        for (uint16_t k = 0; k < desc->channel_count; ++k) {
            // Beds were given no events, so only objects have a path to compare.
            if (created[k] < beds)
                continue;
            const std::map<uint64_t, Expected>& want = paths.at(created[k] - beds);
            // The wanted positions are looked up one by one, which makes a missing event fail with
            // its channel and position. The tolerance of 1e-5 allows for rounding when the values
            // are stored and read back.
            for (const auto& [p, e] : want) {
                const auto found = got.find({k, p});
                ASSERT_NE(found, got.end()) << "channel " << k << " event at " << p;
                EXPECT_NEAR(found->second.x, e.x, 1e-5) << "channel " << k << " at " << p;
                EXPECT_NEAR(found->second.y, e.y, 1e-5) << "channel " << k << " at " << p;
                EXPECT_NEAR(found->second.gain, e.gain, 1e-5) << "channel " << k << " at " << p;
            }
        }
        EXPECT_EQ(log_.find("Left out"), std::string::npos) << log_;
        EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_;
    }

    // Shared by all instances, since GoogleTest builds a new fixture object for each test.
    static int counter_;
    tavrel_storage_sys_s* sys_ = nullptr;
    fs::path dir_;
    std::string log_;
    std::vector<tavrel_storage_channel_desc> channels_;
};

int OtmfIdLayouts::counter_ = 0;

TEST_P(OtmfIdLayouts, ReopenedChannelsKeepTheirAudioAndEvents)
{
    const Layout& layout = GetParam();
    const fs::path path = create(layout);
    if (layout.oldForm)
        rewriteInOldForm(path, layout);
    verify(path, layout, 0, createdPaths(layout));
}

// An edit through a read-write open lands on the chosen object, and the rest still follows its
// own channel after the next reopen.
TEST_P(OtmfIdLayouts, ReadWriteEditFollowsTheObject)
{
    const Layout& layout = GetParam();
    const fs::path path = create(layout);
    if (layout.oldForm)
        rewriteInOldForm(path, layout);

    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    // Mode 1 opens for reading and writing; verify is called with mode 0.
    ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &master, &desc), 0) << log_;
    // Taken before the edit, while desc still belongs to an open master. The expected paths below
    // need the mapping after the close.
    const std::vector<size_t> created = matchChannels(desc, layout);
    // Object number 1 of the reopened master gets a new position at 960.
    uint16_t edited = 0;
    // Number 1 is not always created object 1. With numbers {2, 0, 1} it is created object 2,
    // which is why the expected paths are changed through created[edited].
    for (uint16_t k = 0; k < desc->channel_count; ++k) {
        if (desc->channels[k].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT && desc->channels[k].number == 1)
            edited = k;
    }
    const uint64_t at = 2 * kEventStep;
    // The write below covers the single frame at 960, so the position has to be set first.
    ASSERT_EQ(tavrel_storage_seek(master, at), 0);
    tavrel_storage_metadata r;
    tavrel_storage_set_metadata_defaults(&r, 1);
    r.elementIndex = edited;
    r.samplePosition = at;
    r.updateFlag = 1;
    r.x = 0.9f;
    r.y = 0.125f;
    r.gain = 0.25f;
    std::vector<std::vector<int32_t>> audio(desc->channel_count, std::vector<int32_t>(1));
    std::vector<int32_t*> planes;
    for (uint16_t k = 0; k < desc->channel_count; ++k) {
        // Writes the frame's existing sample values again for each channel. The audio is thereby
        // unchanged and verify can use the same formula as for an unedited master.
        audio[k][0] = sampleOf(created[k], at) * 256;
        planes.push_back(audio[k].data());
    }
    ASSERT_EQ(tavrel_storage_write_int(master, planes.data(), 0, 1, &r, 1), 0) << log_;
    ASSERT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log_;
    ASSERT_EQ(tavrel_storage_master_close(master), 0) << log_;

    // A write replaces the span's events of every object; the state in force before goes on
    // after it. The edited object holds its new values at 960.
    Paths paths = createdPaths(layout);
    for (auto& [object, events] : paths) {
        // This has to be a copy, because the entry it comes from is erased two lines further down.
        Expected restored = events.at(at);
        // Only the position moves, to 961. The values stay those of 960, so y remains 0.4 and is
        // not recomputed for the new position.
        restored.position = at + 1;
        events.erase(at);
        events[at + 1] = restored;
    }
    // Set after the loop, which has just removed every object's event at 960. The edited object
    // ends up with the new values at 960 and its old ones again from 961.
    paths[created[edited] - layout.bedIds.size()][at] = Expected{at, 0.9f, 0.125f, 0.25f};
    verify(path, layout, 0, paths);
}

// Ids, numbers and table order disagree in different ways, so code that confuses two of them fails
// in at least one layout. Bed and object ids never overlap within a layout, which rewriteInOldForm
// needs to tell their events apart. The old-form layouts use ids from 11 to 13, which are written
// as 1 to 3.
const Layout kLayouts[] = {
    {"objects from 10", {0, 1, 2}, {10, 11, 12}, {0, 1, 2}},
    {"objects from 100", {0, 1, 2}, {100, 101, 102}, {0, 1, 2}},
    {"ids against numbers", {0, 1, 2}, {11, 10, 12}, {0, 1, 2}},
    {"beds from 10", {10, 11, 12}, {20, 21, 22}, {0, 1, 2}},
    {"objects listed 12 11 10", {0, 1, 2}, {12, 11, 10}, {0, 1, 2}},
    {"objects listed 40 41 25", {0, 1, 2}, {40, 41, 25}, {0, 1, 2}},
    {"numbers out of table order", {0, 1, 2}, {30, 31, 32}, {2, 0, 1}},
    {"old form, objects 1 to 3", {0, 1, 2}, {11, 12, 13}, {0, 1, 2}, true},
    {"old form, objects 3 2 1", {0, 1, 2}, {13, 12, 11}, {0, 1, 2}, true},
};

// Runs both tests above once for each layout.
INSTANTIATE_TEST_SUITE_P(Layouts, OtmfIdLayouts, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 // GoogleTest doesn't accept spaces or commas in parameter names,
                                 // so "old form, objects 1 to 3" becomes
                                 // "old_form__objects_1_to_3". The cast is needed because isalnum
                                 // is undefined for negative char values.
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             }
                             return name;
                         });

}  // namespace
