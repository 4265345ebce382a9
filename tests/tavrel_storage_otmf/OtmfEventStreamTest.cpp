// A master reads its event file as the reads reach it, whether opened read-only or read-write:
// both must hand out the same records, counts and update distances through any sequence of reads
// and seeks (forward, back, across saved reader positions, past the end).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "tavrel_storage/tavrel_storage.h"

extern "C" {
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
}

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kChannels = 6;  // L R C, then objects 20, 21 and 22
constexpr uint64_t kSamples = 300000;

class OtmfEventStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("otmf_stream_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        tavrel_storage_log_set_callback(sys_, &OtmfEventStream::collect, this);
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
            static_cast<OtmfEventStream*>(user)->log_ += std::string(text) + "\n";
    }

    // How the events of a created master lie.
    enum Shape {
        // Object 20 moves every 100 samples and holds still now and then (a repeated state right
        // before a change), object 21 moves every 4801 samples, object 22 never moves after 0,
        // the left and right channels have no event at all; the centre channel changes gain twice.
        mixed,
        // Objects 20 and 21 move every 16 samples in turn, holding still now and then: an event
        // file of several of its reader's blocks.
        dense,
        // Object 20 moves every 30000 samples and repeats a state once; object 21 starts moving
        // only at 120000; object 22 moves every 1000 samples and loses its position at 100000,
        // with no event after; the left channel changes gain once, at 200000.
        lateAndVanishing,
    };

    fs::path create(Shape shape = mixed)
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
        const fs::path path = dir_ / ("long" + std::to_string(int(shape)) + ".tavrel");
        tavrel_storage_master_i* master = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc, &master), 0) << log_;
        if (!master)
            return path;

        constexpr uint64_t kBlock = 24000;
        std::vector<std::vector<int32_t>> audio(kChannels, std::vector<int32_t>(kBlock));
        std::vector<int32_t*> planes;
        for (auto& plane : audio)
            planes.push_back(plane.data());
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
                if (shape == dense) {
                    if (p % 8 == 0) {
                        const uint64_t step = p / 8;
                        const uint64_t shown = step % 20 == 10 ? step - 2 : step;
                        add(uint16_t(3 + step % 2), p, float(shown % 61) / 60.0f, float(shown % 53) / 52.0f,
                            1.0f);
                    }
                    continue;
                }
                if (shape == lateAndVanishing) {
                    if (p % 30000 == 0)
                        add(3, p, float((p == 60000 ? 30000 : p) % 7) / 6.0f, 0.5f, 1.0f);
                    if (p >= 120000 && p % 500 == 0)
                        add(4, p, float(p % 11) / 10.0f, 0.25f, 1.0f);
                    if (p < 100000 && p % 1000 == 0)
                        add(5, p, float(p % 13) / 12.0f, 0.75f, 0.5f);
                    if (p == 100000) {
                        add(5, p, -1000.0f, -1000.0f, 0.5f);
                        records.back().positionActive = 0;
                    }
                    if (p == 200000)
                        add(0, p, 0.5f, 0.5f, 0.25f);
                    continue;
                }
                if (p % 100 == 0) {
                    // Every tenth step repeats the previous state once before moving on.
                    const uint64_t step = p / 100;
                    const uint64_t shown = step % 10 == 5 ? step - 1 : step;
                    add(3, p, float(shown % 97) / 96.0f, float(shown % 89) / 88.0f, 1.0f);
                }
                if (p % 4801 == 0)
                    add(4, p, float(p % 13) / 12.0f, 0.25f, p % 2 ? 0.5f : 1.0f);
                if (p == 0)
                    add(5, p, 0.75f, 0.75f, 0.125f);
                if (p == 0 || p == 150000 || p == 150001)
                    add(2, p, 0.5f, 0.5f, p == 150000 ? 0.25f : 1.0f);
            }
            for (uint16_t c = 0; c < kChannels; ++c) {
                for (uint64_t i = 0; i < kBlock; ++i)
                    audio[c][i] = int32_t(((c + 1) * 100000 + at + i) % 8000000) * 256;
            }
            EXPECT_EQ(tavrel_storage_write_int(master, planes.data(), 0, kBlock, records.data(), records.size()), 0)
                << log_;
        }
        EXPECT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log_;
        EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_;
        return path;
    }

    void expectSeeksAgree(const fs::path& path, const std::vector<uint64_t>& targets,
                          const std::vector<size_t>& order);

    static void expectSameRecords(const std::vector<tavrel_storage_metadata>& a,
                                  const std::vector<tavrel_storage_metadata>& b, const std::string& step)
    {
        ASSERT_EQ(a.size(), b.size()) << step;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].elementIndex, b[i].elementIndex) << step << " record " << i;
            EXPECT_EQ(a[i].samplePosition, b[i].samplePosition) << step << " record " << i;
            EXPECT_EQ(a[i].updateFlag, b[i].updateFlag) << step << " record " << i;
            EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof a[i]), 0) << step << " record " << i;
        }
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    fs::path dir_;
    std::string log_;
};

struct Step {
    enum Kind { read, seek } kind;
    uint64_t value;
};

TEST_F(OtmfEventStream, ReadOnlyAndReadWriteOpensAgree)
{
    const fs::path path = create();
    tavrel_storage_master_i* streamed = nullptr;
    tavrel_storage_master_i* held = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &streamed, &desc), 0) << log_;
    ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &held, &desc), 0) << log_;

    const Step steps[] = {
        {Step::read, 2000},   {Step::read, 1},       {Step::read, 48000},  {Step::seek, 150000},
        {Step::read, 1},      {Step::read, 1},       {Step::read, 3000},   {Step::seek, 1000},
        {Step::read, 10000},  {Step::seek, 290000},  {Step::read, 20000},  {Step::seek, 149999},
        {Step::read, 2},      {Step::seek, 0},       {Step::read, 100},    {Step::seek, 250001},
        {Step::seek, 100000}, {Step::read, 700},     {Step::seek, 299999}, {Step::read, 5},
        {Step::seek, kSamples}, {Step::read, 10},    {Step::seek, 99950},  {Step::read, 120000},
        {Step::read, 200000}, {Step::seek, 1000},    {Step::read, 550},    {Step::read, 100},
        {Step::seek, 20400},  {Step::read, 150},     {Step::read, 1},      {Step::seek, 31499},
        {Step::read, 2},      {Step::read, 100},
    };
    std::vector<std::vector<int32_t>> audio(kChannels, std::vector<int32_t>(200000));
    std::vector<int32_t*> planes;
    for (auto& plane : audio)
        planes.push_back(plane.data());
    int index = 0;
    for (const Step& step : steps) {
        const std::string name = "step " + std::to_string(index++);
        if (index == 12) {
            // A setting for a whole element reaches the events read before and after it.
            tavrel_storage_set_program_head_track_mode(streamed, 3, 1);
            tavrel_storage_set_program_head_track_mode(held, 3, 1);
        }
        for (bool objectsOnly : {false, true}) {
            uint64_t a = 0, b = 0;
            ASSERT_EQ(tavrel_storage_get_sample_count_until_next_update_ex(streamed, &a, objectsOnly), 0);
            ASSERT_EQ(tavrel_storage_get_sample_count_until_next_update_ex(held, &b, objectsOnly), 0);
            EXPECT_EQ(a, b) << name << (objectsOnly ? " objects" : " all");
        }
        if (step.kind == Step::seek) {
            ASSERT_EQ(tavrel_storage_seek(streamed, step.value), tavrel_storage_seek(held, step.value)) << name;
            continue;
        }
        uint64_t countA = 0, countB = 0, bedA = 0, bedB = 0;
        ASSERT_EQ(tavrel_storage_get_event_count_ex(streamed, step.value, &countA, &bedA), 0);
        ASSERT_EQ(tavrel_storage_get_event_count_ex(held, step.value, &countB, &bedB), 0);
        ASSERT_EQ(countA, countB) << name;
        EXPECT_EQ(bedA, bedB) << name;
        std::vector<tavrel_storage_metadata> a(countA), b(countB);
        uint64_t readA = 0, readB = 0;
        ASSERT_EQ(tavrel_storage_read_int(streamed, planes.data(), a.data(), step.value, 0, &readA), 0) << log_;
        ASSERT_EQ(tavrel_storage_read_int(held, planes.data(), b.data(), step.value, 0, &readB), 0) << log_;
        EXPECT_EQ(readA, readB) << name;
        expectSameRecords(a, b, name);
    }
    // Settings that hold for a whole element come from the whole file.
    for (uint16_t c = 0; c < kChannels; ++c) {
        uint8_t validA = 0, valueA = 0, validB = 0, valueB = 0;
        ASSERT_EQ(tavrel_storage_get_program_head_track_mode(streamed, c, &validA, &valueA), 0);
        ASSERT_EQ(tavrel_storage_get_program_head_track_mode(held, c, &validB, &valueB), 0);
        EXPECT_EQ(validA, validB) << c;
        EXPECT_EQ(valueA, valueB) << c;
    }
    EXPECT_EQ(log_, "");
    EXPECT_EQ(tavrel_storage_master_close(streamed), 0);
    tavrel_storage_delete_master(held);
}

// Events of an id that names no channel are left out, with a warning; the others still follow
// their channels.
TEST_F(OtmfEventStream, EventsOfUnknownIdsAreLeftOut)
{
    const fs::path path = create();
    std::string text;
    {
        std::ifstream in(path.string() + ".metadata", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (size_t at = text.find("ID: 22\n"); at != std::string::npos; at = text.find("ID: 22\n", at))
        text.replace(at, 6, "ID: 99");
    std::ofstream(path.string() + ".metadata", std::ios::binary | std::ios::trunc) << text;
    std::string warnings;
    tavrel_storage_log_set_callback(
        sys_,
        [](const char*, const char* line, uint8_t level, void* user) {
            if (level <= 3)
                *static_cast<std::string*>(user) += std::string(line) + "\n";
        },
        &warnings);
    for (uint8_t mode : {0, 1}) {
        warnings.clear();
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), mode, nullptr, nullptr, &master, &desc), 0);
        uint64_t count = 0, read = 0;
        ASSERT_EQ(tavrel_storage_get_event_count(master, 10000, &count), 0);
        std::vector<tavrel_storage_metadata> records(count);
        std::vector<std::vector<int32_t>> audio(kChannels, std::vector<int32_t>(10000));
        std::vector<int32_t*> planes;
        for (auto& plane : audio)
            planes.push_back(plane.data());
        ASSERT_EQ(tavrel_storage_read_int(master, planes.data(), records.data(), 10000, 0, &read), 0);
        size_t moves = 0;
        for (uint64_t r = kChannels; r < records.size(); ++r) {
            EXPECT_NE(records[r].elementIndex, 5) << "object 22 had its only event at 0";
            moves += records[r].elementIndex == 3 ? 1 : 0;
        }
        EXPECT_GE(moves, 90u) << int(mode);
        EXPECT_NE(warnings.find("Left out"), std::string::npos) << int(mode) << warnings;
        EXPECT_NE(warnings.find("99"), std::string::npos) << int(mode) << warnings;
        tavrel_storage_delete_master(master);
    }
}

// Two channels that share an id in the master file cannot have their events told apart: the
// open is refused as duplicate channels, whatever ids the descriptor would give them.
TEST_F(OtmfEventStream, SharedFileIdsAreRefused)
{
    const fs::path path = create();
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t at = text.find("ID: 21\n");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 6, "ID: 20");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    for (uint8_t mode : {0, 1}) {
        log_.clear();
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), mode, nullptr, nullptr, &master, &desc), 13);
        EXPECT_EQ(master, nullptr);
        EXPECT_NE(log_.find("share the id 20"), std::string::npos) << log_;
    }
}

// A damaged event deep in the file is found when a read reaches it: the read fails with a
// status, nothing crashes.
TEST_F(OtmfEventStream, DamageFoundByTheReadThatReachesIt)
{
    const fs::path path = create();
    std::string text;
    {
        std::ifstream in(path.string() + ".metadata", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t at = text.find("samplePos: 200000");
    ASSERT_NE(at, std::string::npos);
    const size_t pos = text.find("pos: [", at + 10);
    ASSERT_NE(pos, std::string::npos);
    text.replace(pos, 6, "pos: [x");
    std::ofstream(path.string() + ".metadata", std::ios::binary | std::ios::trunc) << text;

    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &master, &desc), 0) << log_;
    std::vector<std::vector<int32_t>> audio(kChannels, std::vector<int32_t>(1000));
    std::vector<int32_t*> planes;
    for (auto& plane : audio)
        planes.push_back(plane.data());
    uint64_t count = 0, read = 0;
    ASSERT_EQ(tavrel_storage_get_event_count(master, 1000, &count), 0);
    std::vector<tavrel_storage_metadata> records(count);
    EXPECT_EQ(tavrel_storage_read_int(master, planes.data(), records.data(), 1000, 0, &read), 0);
    EXPECT_EQ(tavrel_storage_seek(master, 210000), 6);
    EXPECT_NE(log_.find("Invalid pos value format"), std::string::npos) << log_;
    // Past the damage every read still fails: the events after it are not silently missing.
    EXPECT_EQ(tavrel_storage_seek(master, 250000), 6);
    EXPECT_EQ(tavrel_storage_read_int(master, planes.data(), records.data(), 1000, 0, &read), 6);
    // Before it, reads go on as before.
    EXPECT_EQ(tavrel_storage_seek(master, 1000), 0);
    ASSERT_EQ(tavrel_storage_get_event_count(master, 1000, &count), 0);
    records.resize(count);
    EXPECT_EQ(tavrel_storage_read_int(master, planes.data(), records.data(), 1000, 0, &read), 0);
    tavrel_storage_master_close(master);
}

// A seek lands on the same states and events however the master got there: read up to the
// position, sought there straight after the open, or sought there after seeks elsewhere (which
// start from positions saved on the way), in `order` (indexes of targets).
void OtmfEventStream::expectSeeksAgree(const fs::path& path, const std::vector<uint64_t>& targets,
                                       const std::vector<size_t>& order)
{
    constexpr uint64_t kAfter = 700;  // what is read after the seek
    std::vector<std::vector<int32_t>> audio(kChannels, std::vector<int32_t>(4096));
    std::vector<int32_t*> planes;
    for (auto& plane : audio)
        planes.push_back(plane.data());
    auto open = [&]() {
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &master, &desc), 0) << log_;
        return master;
    };
    auto read = [&](tavrel_storage_master_i* master, uint64_t count) {
        uint64_t events = 0, got = 0;
        EXPECT_EQ(tavrel_storage_get_event_count(master, count, &events), 0);
        std::vector<tavrel_storage_metadata> records(events);
        EXPECT_EQ(tavrel_storage_read_int(master, planes.data(), records.data(), count, 0, &got), 0) << log_;
        EXPECT_EQ(got, count);
        return records;
    };
    // The seek's states and the events after it.
    auto seekAndRead = [&](tavrel_storage_master_i* master, uint64_t target) {
        EXPECT_EQ(tavrel_storage_seek(master, target), 0) << log_;
        return read(master, kAfter);
    };

    std::map<uint64_t, std::vector<tavrel_storage_metadata>> reference;
    for (uint64_t target : targets) {
        tavrel_storage_master_i* master = open();
        ASSERT_NE(master, nullptr);
        for (uint64_t at = 0; at < std::min(target, kSamples);) {
            const uint64_t count = std::min<uint64_t>({4096, 1 + at % 3001, std::min(target, kSamples) - at});
            read(master, count);
            at += count;
        }
        reference[target] = seekAndRead(master, target);
        EXPECT_FALSE(reference[target].empty()) << target;
        tavrel_storage_master_close(master);

        master = open();
        expectSameRecords(seekAndRead(master, target), reference[target],
                          "straight seek to " + std::to_string(target));
        tavrel_storage_master_close(master);
    }
    // One master sought through every target in the order given.
    tavrel_storage_master_i* master = open();
    ASSERT_NE(master, nullptr);
    for (size_t i : order) {
        // A seek far past the end is refused and changes nothing.
        if (i == 9) {
            EXPECT_EQ(tavrel_storage_seek(master, 2 * kSamples), TAVREL_STORAGE_RES_FILE_ERROR);
        }
        expectSameRecords(seekAndRead(master, targets[i]), reference[targets[i]],
                          "seek to " + std::to_string(targets[i]) + " among others");
    }
    tavrel_storage_master_close(master);
}

TEST_F(OtmfEventStream, SeekGivesTheSameStatesWhateverCameBefore)
{
    // The start, an event's position and its neighbours, both sides of a saved position and of
    // a scan step, the middle, the last sample, the end and just past it; then what each shape
    // adds: positions where a moving object starts, stops, repeats or changes.
    const std::vector<uint64_t> common = {0,      1,      99,     100,    101,    4801,   8191,
                                          8192,   16383,  16384,  16385,  149999, 150000, 150001,
                                          150002, 230500, 299900, 299999, kSamples, kSamples + 1};
    struct ShapeCase {
        const char* name;
        Shape shape;
        std::vector<uint64_t> extra;
    };
    const ShapeCase shapes[] = {
        {"mixed", mixed, {}},
        {"dense", dense, {7, 8, 9, 80, 159, 160, 161, 65535, 65536, 200008, 299991, 299992}},
        {"late and vanishing",
         lateAndVanishing,
         {29999, 30000, 60000, 60001, 99999, 100000, 100001, 119999, 120000, 120001, 199999, 200000, 200001}},
    };
    for (const ShapeCase& shapeCase : shapes) {
        SCOPED_TRACE(shapeCase.name);
        std::vector<uint64_t> targets = common;
        targets.insert(targets.end(), shapeCase.extra.begin(), shapeCase.extra.end());
        // Forward, back and across, then to each added position and back again.
        std::vector<size_t> order = {18, 0, 13, 5, 19, 17, 2, 11, 11, 8, 16, 1, 12, 9, 15, 3, 18, 6, 14, 4, 10, 7, 17, 0};
        for (size_t e = 0; e < shapeCase.extra.size(); ++e) {
            order.push_back(common.size() + e);
            order.push_back(e % 2 ? 0 : 17);
        }
        const fs::path path = create(shapeCase.shape);
        // The dense master's event file spans several of its reader's 1 MiB blocks.
        if (shapeCase.shape == dense) {
            EXPECT_GT(fs::file_size(path.string() + ".metadata"), uintmax_t(2) << 20);
        }
        expectSeeksAgree(path, targets, order);
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(log_, "");
}

}  // namespace

namespace {

// A created master appends its events to the new event file as the writes go. Whatever the
// caller does in between (flushes, a stopped flush, a seek back and a rewrite, a setting for a
// whole element), the reopened master holds exactly the events written last.
struct CreateScenario {
    const char* name;
    enum Kind { plain, flushMidway, stoppedFlushMidway, rewriteBehind, settingAfterWrites } kind;
};

void PrintTo(const CreateScenario& s, std::ostream* out)
{
    *out << s.name;
}

class OtmfCreatedEvents : public ::testing::TestWithParam<CreateScenario> {
protected:
    static constexpr uint64_t kLength = 48000;
    static constexpr uint64_t kBlock = 2000;
    static constexpr uint16_t kCount = 3;  // C, objects 10 and 11

    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("otmf_created_" + std::to_string(::getpid()) + "_" + std::to_string(int(GetParam().kind)));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        tavrel_storage_log_set_callback(
            sys_,
            [](const char*, const char* text, uint8_t level, void* user) {
                if (level <= 2)
                    *static_cast<std::string*>(user) += std::string(text) + "\n";
            },
            &log_);
    }

    void TearDown() override
    {
        tavrel_storage_sys_destroy(sys_);
        fs::remove_all(dir_);
    }

    // Writes [from, to) with the object paths; the model keeps what the master should hold.
    void write(tavrel_storage_master_i* master, uint64_t from, uint64_t to, float shift)
    {
        std::vector<std::vector<int32_t>> audio(kCount, std::vector<int32_t>(kBlock, 256));
        std::vector<int32_t*> planes;
        for (auto& plane : audio)
            planes.push_back(plane.data());
        for (uint64_t at = from; at < to; at += kBlock) {
            std::vector<tavrel_storage_metadata> records;
            for (uint64_t p = at; p < at + kBlock; ++p) {
                for (uint16_t object = 1; object <= 2; ++object) {
                    const uint64_t step = object == 1 ? 100 : 1000;
                    if (p % step != 0)
                        continue;
                    // Object 10 repeats its state every tenth step before moving on.
                    const uint64_t n = p / step;
                    const uint64_t shown = object == 1 && n % 10 == 5 ? n - 1 : n;
                    tavrel_storage_metadata r;
                    tavrel_storage_set_metadata_defaults(&r, 1);
                    r.elementIndex = object;
                    r.samplePosition = p;
                    r.updateFlag = 1;
                    r.x = std::fmod(shift + float(shown % 50) / 49.0f, 1.0f);
                    r.y = float(object) / 4.0f;
                    records.push_back(r);
                    model_[object][p] = r.x;
                }
            }
            ASSERT_EQ(tavrel_storage_write_int(master, planes.data(), 0, kBlock, records.data(), records.size()), 0)
                << log_;
        }
    }

    // Reopens and compares each object's positions of change with the model.
    void verify(const fs::path& path)
    {
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &master, &desc), 0) << log_;
        uint64_t count = 0, read = 0;
        ASSERT_EQ(tavrel_storage_get_event_count(master, kLength, &count), 0);
        std::vector<tavrel_storage_metadata> records(count);
        std::vector<std::vector<int32_t>> audio(kCount, std::vector<int32_t>(kLength));
        std::vector<int32_t*> planes;
        for (auto& plane : audio)
            planes.push_back(plane.data());
        ASSERT_EQ(tavrel_storage_read_int(master, planes.data(), records.data(), kLength, 0, &read), 0) << log_;
        std::map<uint16_t, std::map<uint64_t, float>> got;
        for (const auto& r : records)
            got[r.elementIndex][r.samplePosition] = r.x;
        for (uint16_t object = 1; object <= 2; ++object) {
            // Where the value changes, in the model and in the master.
            std::map<uint64_t, float> want, have;
            float last = -1.0f;
            for (const auto& [p, x] : model_[object]) {
                if (x != last)
                    want[p] = x;
                last = x;
            }
            last = -1.0f;
            for (const auto& [p, x] : got[object]) {
                if (std::fabs(x - last) > 1e-6f)
                    have[p] = x;
                last = x;
            }
            ASSERT_EQ(want.size(), have.size()) << "object " << object;
            for (const auto& [p, x] : want) {
                ASSERT_EQ(have.count(p), 1u) << "object " << object << " change at " << p;
                EXPECT_NEAR(have[p], x, 1e-5) << "object " << object << " at " << p;
            }
        }
        if (GetParam().kind == CreateScenario::settingAfterWrites) {
            uint8_t valid = 0, value = 0;
            ASSERT_EQ(tavrel_storage_get_program_head_track_mode(master, 1, &valid, &value), 0);
            EXPECT_EQ(valid, 1);
            EXPECT_EQ(value, 1);
        }
        EXPECT_EQ(tavrel_storage_master_close(master), 0);
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    fs::path dir_;
    std::string log_;
    std::map<uint16_t, std::map<uint64_t, float>> model_;
};

uint8_t stopAtHalf(float fraction, void*)
{
    return fraction >= 0.5f ? 1 : 0;
}

TEST_P(OtmfCreatedEvents, ReopenHoldsTheLastWrittenEvents)
{
    std::array<tavrel_storage_channel_desc, 3> channels = {{
        {1, TAVREL_STORAGE_CHAN_TYPE_C, 0},
        {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0},
        {11, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 1},
    }};
    tavrel_storage_master_desc desc{};
    desc.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
    desc.audio_sample_rate_hz = 48000;
    desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    desc.channel_count = kCount;
    desc.channels = channels.data();
    const fs::path path = dir_ / "created.tavrel";
    tavrel_storage_master_i* master = nullptr;
    ASSERT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc, &master), 0) << log_;

    switch (GetParam().kind) {
    case CreateScenario::plain:
        write(master, 0, kLength, 0.0f);
        break;
    case CreateScenario::flushMidway:
        write(master, 0, kLength / 2, 0.0f);
        ASSERT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log_;
        write(master, kLength / 2, kLength, 0.0f);
        break;
    case CreateScenario::stoppedFlushMidway:
        write(master, 0, kLength / 2, 0.0f);
        ASSERT_EQ(tavrel_storage_master_flush(master, stopAtHalf, nullptr), 1) << log_;
        write(master, kLength / 2, kLength, 0.0f);
        break;
    case CreateScenario::rewriteBehind: {
        write(master, 0, kLength, 0.0f);
        // A rewrite of [10000, 14000) replaces the events there; the state before goes on after.
        for (auto& [object, path] : model_) {
            for (auto it = path.lower_bound(10000); it != path.end() && it->first < 14000;)
                it = path.erase(it);
        }
        ASSERT_EQ(tavrel_storage_seek(master, 10000), 0);
        write(master, 10000, 14000, 0.5f);
        ASSERT_EQ(tavrel_storage_seek(master, kLength), 0);
        break;
    }
    case CreateScenario::settingAfterWrites:
        write(master, 0, kLength, 0.0f);
        tavrel_storage_set_program_head_track_mode(master, 1, 1);
        break;
    }
    ASSERT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log_;
    ASSERT_EQ(tavrel_storage_master_close(master), 0) << log_;
    EXPECT_FALSE(fs::exists(path.string() + ".metadata.writing"));
    verify(path);

    // Events appended as the writes went make the same items as all events written at once by
    // a read-write open of the master (positions go through the file's coordinates, so their
    // last digit may differ).
    auto lines = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    };
    const std::vector<std::string> appended = lines(path.string() + ".metadata");
    const tavrel_storage_master_desc* reopened = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &master, &reopened), 0) << log_;
    ASSERT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log_;
    ASSERT_EQ(tavrel_storage_master_close(master), 0) << log_;
    const std::vector<std::string> rewritten = lines(path.string() + ".metadata");
    ASSERT_EQ(appended.size(), rewritten.size());
    for (size_t i = 0; i < appended.size(); ++i) {
        const size_t bracket = appended[i].find('[');
        ASSERT_EQ(appended[i].substr(0, bracket), rewritten[i].substr(0, bracket)) << "line " << i;
        if (bracket == std::string::npos)
            continue;
        float a[3], b[3];
        ASSERT_EQ(std::sscanf(appended[i].c_str() + bracket, "[%f, %f, %f]", &a[0], &a[1], &a[2]), 3);
        ASSERT_EQ(std::sscanf(rewritten[i].c_str() + bracket, "[%f, %f, %f]", &b[0], &b[1], &b[2]), 3);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(a[k], b[k], 1e-6) << "line " << i;
    }
    EXPECT_EQ(log_, "");
}

const CreateScenario kScenarios[] = {
    {"plain", CreateScenario::plain},
    {"flush midway", CreateScenario::flushMidway},
    {"stopped flush midway", CreateScenario::stoppedFlushMidway},
    {"rewrite behind", CreateScenario::rewriteBehind},
    {"setting after writes", CreateScenario::settingAfterWrites},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, OtmfCreatedEvents, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<CreateScenario>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
