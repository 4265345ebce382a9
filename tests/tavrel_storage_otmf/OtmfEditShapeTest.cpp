// Edits through a read-write open, over the shapes users make: a punch-in at the start, in the
// middle, at the end, two of them (the second behind the first too), one running past the end,
// a setting for a whole element after a write, a flush stopped halfway, a flush refused by a full
// disk. After each, the master reads as the writes say (the written span holds the written events,
// the other elements keep their state from before the span, the state in force before comes back
// after it), the same in the session that wrote it and after a reopen.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tavrel_storage/tavrel_storage.h"

extern "C" {
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
}

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kChannels = 6;  // L R C, then objects 20, 21 and 22
constexpr uint16_t kEdited = 4;    // object 21
constexpr uint64_t kSamples = 120000;
constexpr uint64_t kBlock = 2400;

// Values that went through the event file's text come back within its seven digits.
struct State {
    float x = 0, y = 0, gain = 0;
    bool operator==(const State& o) const
    {
        return std::fabs(x - o.x) < 1e-6f && std::fabs(y - o.y) < 1e-6f && std::fabs(gain - o.gain) < 1e-6f;
    }
};

// Per element: the state from each position on where it changes.
using Timeline = std::array<std::map<uint64_t, State>, kChannels>;

State stateAt(const std::map<uint64_t, State>& line, uint64_t at)
{
    auto it = line.upper_bound(at);
    return it == line.begin() ? State{} : std::prev(it)->second;
}

std::string describe(const State& s)
{
    std::ostringstream out;
    out << "(" << s.x << ", " << s.y << ", gain " << s.gain << ")";
    return out.str();
}

struct Write {
    uint64_t at;
    uint64_t samples;
    float x;  // the edited object's position moves from here by 0.01 a step
};

struct Shape {
    const char* name;
    std::vector<Write> writes;
    bool readBetween = false;    // the session reads a stretch between the writes
    bool settingAfter = false;   // a head-track mode for the whole of object 20 after the writes
    float stopFlushAt = -1.0f;   // the first flush is stopped at this share
};

class OtmfEditShapes : public ::testing::TestWithParam<Shape> {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / ("otmf_edit_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        tavrel_storage_log_set_callback(sys_, &OtmfEditShapes::collect, this);
        tavrel_storage_log_set_level(sys_, 4);
    }

    void TearDown() override
    {
        tavrel_storage_sys_destroy(sys_);
        fs::remove_all(dir_);
    }

    static void collect(const char*, const char* text, uint8_t level, void* user)
    {
        if (level <= 2)
            static_cast<OtmfEditShapes*>(user)->log_ += std::string(text) + "\n";
    }

    static int32_t sampleOf(uint16_t channel, uint64_t at)
    {
        return int32_t(((channel + 1) * 100000 + at) % 8000000) * 256;
    }

    // Object 20 moves every 100 samples, holding still now and then; object 21 moves every 4801
    // samples; object 22 sits still from 0; the centre channel changes gain twice; L and R have
    // no event at all.
    fs::path create()
    {
        std::array<tavrel_storage_channel_desc, kChannels> channels = {{
            {1, TAVREL_STORAGE_CHAN_TYPE_L, 0},
            {2, TAVREL_STORAGE_CHAN_TYPE_R, 0},
            {3, TAVREL_STORAGE_CHAN_TYPE_C, 0},
            {20, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0},
            {21, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 1},
            {22, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 2},
        }};
        tavrel_storage_master_desc desc{};
        desc.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
        desc.audio_sample_rate_hz = 48000;
        desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc.channel_count = kChannels;
        desc.channels = channels.data();
        const fs::path path = dir_ / "m.tavrel";
        tavrel_storage_master_i* master = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc, &master), 0) << log_;
        if (!master)
            return path;
        for (uint64_t at = 0; at < kSamples; at += kBlock) {
            std::vector<tavrel_storage_metadata> records;
            auto add = [&](uint16_t channel, uint64_t p, float x, float y, float gain) {
                tavrel_storage_metadata r;
                tavrel_storage_set_metadata_defaults(&r, 1);
                r.elementIndex = channel;
                r.samplePosition = p;
                r.updateFlag = 1;
                r.x = x;
                r.y = y;
                r.gain = gain;
                records.push_back(r);
            };
            for (uint64_t p = at; p < at + kBlock; ++p) {
                if (p % 100 == 0) {
                    const uint64_t step = p / 100;
                    const uint64_t shown = step % 10 == 5 ? step - 1 : step;
                    add(3, p, float(shown % 97) / 96.0f, float(shown % 89) / 88.0f, 1.0f);
                }
                if (p % 4801 == 0)
                    add(4, p, float(p % 13) / 12.0f, 0.25f, p % 2 ? 0.5f : 1.0f);
                if (p == 0)
                    add(5, p, 0.75f, 0.75f, 0.125f);
                if (p == 0 || p == 60000 || p == 60001)
                    add(2, p, 0.5f, 0.5f, p == 60000 ? 0.25f : 1.0f);
            }
            EXPECT_EQ(writeBlock(master, at, kBlock, records), 0) << log_;
        }
        EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_;
        return path;
    }

    uint8_t writeBlock(tavrel_storage_master_i* master, uint64_t at, uint64_t n,
                       const std::vector<tavrel_storage_metadata>& records)
    {
        std::vector<std::vector<int32_t>> audio(kChannels, std::vector<int32_t>(n));
        std::vector<int32_t*> planes;
        for (uint16_t c = 0; c < kChannels; ++c) {
            for (uint64_t i = 0; i < n; ++i)
                audio[c][i] = sampleOf(c, at + i);
            planes.push_back(audio[c].data());
        }
        return tavrel_storage_write_int(master, planes.data(), 0, n, records.data(), records.size());
    }

    // The edited object gets a new position every 600 samples of the span; the audio written is
    // the audio that was there, so the audio file keeps its bytes.
    static std::vector<tavrel_storage_metadata> editEvents(const Write& w, uint64_t from, uint64_t n)
    {
        std::vector<tavrel_storage_metadata> records;
        for (uint64_t p = w.at; p < w.at + w.samples; p += 600) {
            if (p < from || p >= from + n)
                continue;
            tavrel_storage_metadata r;
            tavrel_storage_set_metadata_defaults(&r, 1);
            r.elementIndex = kEdited;
            r.samplePosition = p;
            r.updateFlag = 1;
            r.x = w.x + 0.01f * float((p - w.at) / 600);
            r.y = 0.875f;
            r.gain = 0.25f;
            records.push_back(r);
        }
        return records;
    }

    uint8_t edit(tavrel_storage_master_i* master, const Write& w)
    {
        if (const uint8_t status = tavrel_storage_seek(master, w.at))
            return status;
        for (uint64_t at = w.at; at < w.at + w.samples; at += kBlock) {
            const uint64_t n = std::min(kBlock, w.at + w.samples - at);
            if (const uint8_t status = writeBlock(master, at, n, editEvents(w, at, n)))
                return status;
        }
        return 0;
    }

    // Every record of the master from the start, in blocks.
    std::vector<tavrel_storage_metadata> readAll(tavrel_storage_master_i* master, uint64_t length)
    {
        std::vector<tavrel_storage_metadata> all;
        EXPECT_EQ(tavrel_storage_seek(master, 0), 0);
        std::vector<std::vector<int32_t>> audio(kChannels, std::vector<int32_t>(7000));
        std::vector<int32_t*> planes;
        for (auto& plane : audio)
            planes.push_back(plane.data());
        for (uint64_t at = 0; at < length; at += 7000) {
            uint64_t count = 0, read = 0;
            EXPECT_EQ(tavrel_storage_get_event_count(master, 7000, &count), 0);
            std::vector<tavrel_storage_metadata> records(count);
            EXPECT_EQ(tavrel_storage_read_int(master, planes.data(), records.data(), 7000, 0, &read), 0) << log_;
            all.insert(all.end(), records.begin(), records.begin() + std::min<uint64_t>(read, count));
        }
        return all;
    }

    std::vector<tavrel_storage_metadata> reopenAndRead(const fs::path& path, uint64_t* length = nullptr)
    {
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &master, &desc), 0) << log_;
        if (!master)
            return {};
        const uint64_t end = tavrel_storage_get_sample_count(master);
        if (length)
            *length = end;
        auto records = readAll(master, end);
        tavrel_storage_master_close(master);
        return records;
    }

    static Timeline timelineOf(const std::vector<tavrel_storage_metadata>& records)
    {
        Timeline line;
        for (const auto& r : records) {
            if (r.elementIndex < kChannels)
                line[r.elementIndex][r.samplePosition] = State{r.x, r.y, r.gain};
        }
        return line;
    }

    // What a write does to the states: in the span the edited object takes its new positions and
    // the others keep the state from before the span; after it the state in force before goes on.
    static Timeline applyWrite(const Timeline& before, const Write& w, uint64_t endBefore)
    {
        Timeline after;
        const uint64_t spanEnd = w.at + w.samples;
        for (uint16_t c = 0; c < kChannels; ++c) {
            auto& line = after[c];
            for (const auto& [p, s] : before[c]) {
                if (p < w.at || p > spanEnd)
                    line[p] = s;
            }
            // At the very start the state before is the default one: that of L, which never moves.
            line[w.at] = w.at == 0 ? stateAt(before[0], 0) : stateAt(before[c], w.at - 1);
            if (c == kEdited) {
                for (const auto& r : editEvents(w, w.at, w.samples))
                    line[r.samplePosition] = State{r.x, r.y, r.gain};
            }
            if (spanEnd < endBefore)
                line[spanEnd] = stateAt(before[c], spanEnd);
        }
        return after;
    }

    static void expectSameStates(const Timeline& expected, const Timeline& actual, const std::string& what)
    {
        for (uint16_t c = 0; c < kChannels; ++c) {
            std::set<uint64_t> at;
            for (const auto* line : {&expected[c], &actual[c]}) {
                for (const auto& entry : *line) {
                    at.insert(entry.first);
                    if (entry.first > 0)
                        at.insert(entry.first - 1);
                }
            }
            int shown = 0;
            for (uint64_t p : at) {
                const State e = stateAt(expected[c], p), a = stateAt(actual[c], p);
                if (!(e == a) && shown++ < 5)
                    ADD_FAILURE() << what << ": channel " << c << " at " << p << " expected " << describe(e)
                                  << ", read " << describe(a);
            }
        }
    }

    static void expectSameRecords(const std::vector<tavrel_storage_metadata>& a,
                                  const std::vector<tavrel_storage_metadata>& b, const std::string& what)
    {
        ASSERT_EQ(a.size(), b.size()) << what;
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof a[i]), 0)
                << what << " record " << i << " element " << a[i].elementIndex << "/" << b[i].elementIndex << " at "
                << a[i].samplePosition << "/" << b[i].samplePosition;
        }
    }

    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> contents;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            std::ifstream in(entry.path(), std::ios::binary);
            contents[entry.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return contents;
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    fs::path dir_;
    std::string log_;
};

struct Stop {
    float at;
    static uint8_t answer(float fraction, void* self) { return fraction >= static_cast<Stop*>(self)->at ? 1 : 0; }
};

TEST_P(OtmfEditShapes, ReadAsWrittenInTheSessionAndAfterReopen)
{
    const Shape& shape = GetParam();
    const fs::path path = create();
    const auto original = reopenAndRead(path);
    ASSERT_FALSE(original.empty());
    Timeline expected = timelineOf(original);
    const auto before = files();

    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &master, &desc), 0) << log_;
    uint64_t end = kSamples;
    for (size_t i = 0; i < shape.writes.size(); ++i) {
        const Write& w = shape.writes[i];
        ASSERT_EQ(edit(master, w), 0) << log_;
        expected = applyWrite(expected, w, end);
        end = std::max(end, w.at + w.samples);
        if (shape.readBetween && i + 1 < shape.writes.size()) {
            // Roll on from the punch-out for a while: the events read are the expected ones.
            std::vector<std::vector<int32_t>> audio(kChannels, std::vector<int32_t>(9000));
            std::vector<int32_t*> planes;
            for (auto& plane : audio)
                planes.push_back(plane.data());
            uint64_t count = 0, read = 0;
            ASSERT_EQ(tavrel_storage_get_event_count(master, 9000, &count), 0);
            std::vector<tavrel_storage_metadata> records(count);
            ASSERT_EQ(tavrel_storage_read_int(master, planes.data(), records.data(), 9000, 0, &read), 0) << log_;
            const uint64_t from = w.at + w.samples;
            for (const auto& r : records) {
                if (r.elementIndex < kChannels) {
                    EXPECT_EQ(State({r.x, r.y, r.gain}), stateAt(expected[r.elementIndex], r.samplePosition))
                        << "rolling on from " << from << ", channel " << r.elementIndex << " at " << r.samplePosition;
                }
            }
        }
    }
    if (shape.settingAfter)
        tavrel_storage_set_program_head_track_mode(master, 3, 1);
    const uint64_t length = tavrel_storage_get_sample_count(master);
    EXPECT_EQ(length, end);

    if (shape.stopFlushAt >= 0.0f) {
        Stop stop{shape.stopFlushAt};
        EXPECT_EQ(tavrel_storage_master_flush(master, &Stop::answer, &stop), 1);
        const auto now = files();
        for (const char* name : {"m.tavrel", "m.tavrel.metadata", "m.tavrel.ovmd"})
            EXPECT_EQ(now.at(name), before.at(name)) << name << " after a stopped flush";
        for (const auto& entry : now)
            EXPECT_EQ(entry.first.find(".writing"), std::string::npos) << entry.first;
    }

    // Read back in the session, from the start: what the writes made.
    const auto inSession = readAll(master, length);
    expectSameStates(expected, timelineOf(inSession), "in the session");
    if (shape.settingAfter) {
        for (const auto& r : inSession) {
            if (r.elementIndex == 3) {
                ASSERT_EQ(r.headTrackMode, 1) << "in the session at " << r.samplePosition;
            }
        }
    }
    ASSERT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log_;
    // And again after the save, in the same session.
    const auto afterSave = readAll(master, length);
    expectSameRecords(inSession, afterSave, "after the save, in the session");
    ASSERT_EQ(tavrel_storage_master_close(master), 0) << log_;

    uint64_t reopenedLength = 0;
    const auto reopened = reopenAndRead(path, &reopenedLength);
    EXPECT_EQ(reopenedLength, end);
    expectSameRecords(inSession, reopened, "reopened");
    for (const auto& entry : files()) {
        EXPECT_EQ(entry.first.find(".edit"), std::string::npos) << entry.first;
        EXPECT_EQ(entry.first.find(".writing"), std::string::npos) << entry.first;
    }
    EXPECT_EQ(log_, "");
}

const Shape kShapes[] = {
    {"start", {{0, 4800, 0.1f}}},
    {"middle", {{48000, 9600, 0.2f}}},
    {"end", {{kSamples - 4800, 4800, 0.3f}}},
    {"two writes", {{20000, 4800, 0.1f}, {70000, 7200, 0.4f}}, true},
    {"second write behind the first", {{70000, 4800, 0.4f}, {20000, 7200, 0.1f}}},
    {"second write inside the first", {{30000, 24000, 0.2f}, {40000, 2400, 0.6f}}},
    {"past the end", {{kSamples - 2400, 7200, 0.5f}}},
    {"setting after a write", {{50000, 4800, 0.3f}}, false, true},
    {"flush stopped halfway", {{30000, 4800, 0.2f}}, false, false, 0.4f},
    {"flush stopped at once", {{90000, 4800, 0.2f}}, false, false, 0.0f},
};

INSTANTIATE_TEST_SUITE_P(Shapes, OtmfEditShapes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             }
                             return name;
                         });

// A disk that fills during the save of an edit: the flush fails with a file error and the master
// stays as it was saved, byte for byte. In a child process, whose file-size limit is its own.
TEST_F(OtmfEditShapes, FailedFlushLeavesTheOldMasterWhole)
{
    const fs::path path = create();
    const auto original = reopenAndRead(path);
    const auto before = files();
    const uint64_t limit = fs::file_size(dir_ / "m.tavrel.metadata") / 2;
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        if (tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &master, &desc) != 0)
            _exit(10);
        // The audio written is the audio that was there: only the events change.
        if (edit(master, Write{60000, 4800, 0.3f}) != 0) {
            std::fprintf(stderr, "%s", log_.c_str());
            _exit(11);
        }
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited{};
        getrlimit(RLIMIT_FSIZE, &limited);
        limited.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &limited);
        const uint8_t flushed = tavrel_storage_master_flush(master, nullptr, nullptr);
        const uint8_t closed = tavrel_storage_master_close(master);
        _exit(flushed == 3 && closed == 3 ? 0 : 20 + flushed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(files(), before);
    expectSameRecords(original, reopenAndRead(path), "after the failed flush");
}

}  // namespace
