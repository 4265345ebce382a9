/*
 * Tests joining several opened masters into one composed master on a target timeline, mostly
 * through the public C functions. The fixture turns fake masters into clips, each a source range
 * with a target start, and opens a composition over them; seeks, reads and record positions then
 * count in timeline samples across clips and gaps. The tests check refused input, the stream of
 * samples and records, the flattening of differing layouts, and which program data comes from the
 * primary clip or needs agreement. Counting events must come before the read it describes, because
 * reading moves the shared position.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "CompositeMaster.h"
#include "OpenedMasters.h"
#include "tavrel_storage_composite/composite.h"

namespace vantor_test {
namespace {

// Marks records that a read has left untouched; the element indexes in these tests are far
// smaller.
constexpr uint16_t kSentinel = 0xFFFF;

// Holds one composition at a time. A test that opens another must first close the current one and
// set composed_ to nullptr, because TearDown closes whatever composed_ points to.
class Composition : public OpenedMasters {
protected:
    void SetUp() override
    {
        OpenedMasters::SetUp();
        // The lambda captures nothing, so it converts to a plain function pointer, and errors_
        // reaches it through the user argument. Less severe messages have higher levels and are
        // dropped here, which lets tests expect exactly one entry per refusal.
        tavrel_storage_log_set_callback(
            sys_,
            [](const char*, const char* text, uint8_t level, void* user) {
                if (level <= TAVREL_STORAGE_LOG_ERROR)
                    static_cast<std::vector<std::string>*>(user)->push_back(text);
            },
            &errors_);
        tavrel_storage_log_set_level(sys_, TAVREL_STORAGE_LOG_DEBUG);
    }

    // A master at 24 fps whose planes hold distinct values per channel and sample.
    static std::shared_ptr<FakeMasterData> master(uint16_t beds, uint16_t objects, uint64_t samples,
                                                  uint32_t rate = 48000)
    {
        auto data = FakeMasterData::make(beds, objects, samples, rate);
        data->contentInfo.video_frame_rate = 2;
        data->fillRamp();
        return data;
    }

    // The clip covers count samples from targetStart on the timeline. For example, clip(a, 300,
    // 1200, 1000) places source samples 300 to 1499 at 1000 to 2199, a shift of 700.
    static tavrel_storage_composite_clip clip(const Opened& m, uint64_t sourceStart, uint64_t count,
                                              uint64_t targetStart)
    {
        return tavrel_storage_composite_clip{m.master, m.desc, sourceStart, count, targetStart};
    }

    // Returns the result code unchecked so that tests can also expect a refusal. The start time
    // and first-frame value are fixed at 3600 and 3610 to tell them apart from values held by the
    // source masters.
    uint8_t openComposition(std::vector<tavrel_storage_composite_clip>& clips, uint64_t length,
                            uint32_t primary = 0)
    {
        tavrel_storage_composite_composition c;
        tavrel_storage_set_composite_composition_defaults(&c);
        c.clips = clips.data();
        c.clip_count = static_cast<uint32_t>(clips.size());
        c.primary_clip_index = primary;
        c.target_sample_count = length;
        c.target_start_time_seconds = 3600.0;
        c.ffoa_seconds = 3610.0;
        return tavrel_storage_composite_open_composition(sys_, &c, &composed_, &composedDesc_);
    }

    void TearDown() override
    {
        // The composition reads from the source masters, so it is closed before the base fixture
        // cleans up. The pointer is null when a test expects the opening to fail.
        if (composed_)
            tavrel_storage_master_close(composed_);
        OpenedMasters::TearDown();
    }

    // Reads n samples and checks that the read fills exactly as many records as announced.
    std::vector<tavrel_storage_metadata> readChecked(Planes<float>& planes, uint64_t n, uint64_t* got)
    {
        uint64_t count = 0;
        EXPECT_EQ(tavrel_storage_get_event_count_ex(composed_, n, &count, nullptr), 0);
        // Four spare records give a read that writes too many somewhere to land, where the
        // sentinel check below can see it.
        std::vector<tavrel_storage_metadata> records(count + 4);
        for (auto& r : records)
            r.elementIndex = kSentinel;
        EXPECT_EQ(tavrel_storage_read_float(composed_, planes.rows.data(), records.data(), n, 0, got), 0);
        // Both directions are checked at once: a record below count must have been filled, and one
        // from count on must still hold the sentinel.
        for (uint64_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(records[i].elementIndex == kSentinel, i >= count) << "record " << i << " of " << count;
        records.resize(count);
        return records;
    }

    std::vector<std::string> errors_;
    tavrel_storage_master_i* composed_ = nullptr;
    const tavrel_storage_master_desc* composedDesc_ = nullptr;
};

TEST_F(Composition, ExportsRefuseMissingArgumentsAndSetDefaults)
{
    tavrel_storage_composite_composition c;
    tavrel_storage_set_composite_composition_defaults(&c);
    EXPECT_EQ(c.clips, nullptr);
    EXPECT_EQ(c.clip_count, 0u);
    EXPECT_EQ(c.target_sample_count, 0u);
    EXPECT_EQ(c.ffoa_seconds, -1.0);
    // The pointer value 1 is just something other than null that the defaults have to replace; it
    // is not a usable master.
    tavrel_storage_composite_clip k{reinterpret_cast<tavrel_storage_master_i*>(1), nullptr, 5, 6, 7};
    tavrel_storage_set_composite_clip_defaults(&k);
    EXPECT_EQ(k.source_master, nullptr);
    EXPECT_EQ(k.target_sample_start, 0u);
    tavrel_storage_set_composite_clip_defaults(nullptr);
    tavrel_storage_set_composite_composition_defaults(nullptr);

    auto* marker = reinterpret_cast<tavrel_storage_master_i*>(8);
    tavrel_storage_master_i* out = marker;
    const tavrel_storage_master_desc* desc = nullptr;
    // A missing argument gives 17 and leaves the output pointer as it was. A composition that
    // breaks a rule gives 18 and sets both outputs to null, as the call further down shows.
    EXPECT_EQ(tavrel_storage_composite_open_composition(nullptr, &c, &out, &desc), 17);
    EXPECT_EQ(tavrel_storage_composite_open_composition(sys_, nullptr, &out, &desc), 17);
    EXPECT_EQ(tavrel_storage_composite_open_composition(sys_, &c, nullptr, &desc), 17);
    EXPECT_EQ(tavrel_storage_composite_open_composition(sys_, &c, &out, nullptr), 17);
    EXPECT_EQ(out, marker);

    EXPECT_EQ(tavrel_storage_composite_open_composition(sys_, &c, &out, &desc), 18);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(desc, nullptr);
    // A single entry also proves that the four calls with missing arguments logged no error.
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], "Composition clips is NULL");
    EXPECT_STREQ(tavrel_storage_composite_get_version()->full, "1.3.0_5369904");
    EXPECT_EQ(tavrel_storage_composite_sys_reg(sys_), 0);
}

TEST_F(Composition, EachBrokenRuleGivesItsMessage)
{
    Opened a = open(master(2, 1, 1000));
    Opened b = open(master(2, 1, 1000, 96000));
    auto c = master(2, 1, 1000);
    c->contentInfo.video_frame_rate = 3;
    Opened c25 = open(c);
    auto d = master(2, 1, 1000);
    d->contentInfo.video_frame_rate = 0;
    Opened dNone = open(d);
    Opened empty = open(master(2, 1, 0));

    // Each change breaks a composition that is otherwise valid, and message is the one error it
    // must log.
    struct Case {
        std::function<void(tavrel_storage_composite_composition&, std::vector<tavrel_storage_composite_clip>&)> change;
        std::string message;
    };
    const uint64_t max = ~0ull;
    // The starting composition has clips at 0 to 499 and 1000 to 1499 and a length of 1500, so
    // 1499 is one sample short. A source start equal to the master's length counts as beyond its
    // end, except for 0 on an empty master, where the clip end is reported. A source end of
    // exactly max, as in 500 + (max - 500), already counts as overflow. A target start of 499
    // shares one sample with the first clip.
    const std::vector<Case> cases = {
        {[](auto& c, auto&) { c.clip_count = 0; }, "Composition clip_count is 0"},
        {[](auto& c, auto&) { c.primary_clip_index = 2; }, "Composition primary_clip_index is out of range"},
        {[](auto& c, auto&) { c.target_sample_count = 1499; },
         "Composition target_sample_count is smaller than last clip's end sample"},
        {[](auto& c, auto&) { c.target_start_time_seconds = -0.5; },
         "Composition target_start_time_seconds is negative"},
        {[](auto&, auto& k) { k[1].source_master = nullptr; }, "Clip at index 1: source_master is NULL"},
        {[](auto&, auto& k) { k[0].source_master_desc = nullptr; }, "Clip at index 0: source_master_desc is NULL"},
        {[](auto&, auto& k) { k[1].source_sample_count = 0; }, "Clip at index 1: source_sample_count is zero"},
        {[](auto&, auto& k) { k[1].source_sample_start = 1000; },
         "Clip at index 1: clip start is beyond end of master"},
        {[&](auto&, auto& k) { k[0] = clip(empty, 0, 10, 0); }, "Clip at index 0: clip end is beyond end of master"},
        {[&](auto&, auto& k) { k[0] = clip(empty, 1, 10, 0); }, "Clip at index 0: clip start is beyond end of master"},
        {[&](auto&, auto& k) { k[0].source_sample_start = 999; }, "Clip at index 0: clip end is beyond end of master"},
        {[&](auto&, auto& k) { k[1].source_sample_count = max - 500; }, "Clip at index 1: clip end overflows uint64_t"},
        {[&](auto& c, auto& k) {
             // One source sample keeps the source range valid, and the length of max keeps the
             // clip within the timeline. The target end, (max - 1) + 1 = max, is then the one
             // thing left to refuse.
             k[1].source_sample_count = 1;
             k[1].target_sample_start = max - 1;
             c.target_sample_count = max;
         },
         "Clip at index 1: clip end in target overflows uint64_t"},
        {[&](auto&, auto& k) { k[1] = clip(b, 0, 500, 1000); },
         "audio_sample_rate_hz of master at index 1 does not match expected: 48000"},
        {[&](auto&, auto& k) { k[1] = clip(c25, 0, 500, 1000); }, "Frame rate of master at index 1 does not match 24"},
        {[&](auto&, auto& k) { k[0] = clip(dNone, 0, 500, 0); },
         "video_frame_rate of master at index 0 is TAVREL_STORAGE_VIDEO_FRAME_RATE_NOT_INDICATED"},
        {[&](auto&, auto& k) { k[1].target_sample_start = 0; }, "Clips 0 and 1 overlap on the target timeline"},
        {[&](auto&, auto& k) { k[1].target_sample_start = 499; }, "Clips 0 and 1 overlap on the target timeline"},
        {[&](auto& c, auto& k) {
             // The first clip now runs from 1200 to 1699 and the second from 1000 to 1499. They
             // overlap as well, but the wrong order is what gets reported; the length of 2000
             // keeps the length rule out of the way.
             k[0].target_sample_start = 1200;
             c.target_sample_count = 2000;
         },
         "Clips 0 and 1 are not sorted by target_sample_start"},
    };
    for (const Case& test : cases) {
        // Built anew for every case, because the change writes into the clips and the composition.
        std::vector<tavrel_storage_composite_clip> clips = {clip(a, 0, 500, 0), clip(a, 500, 500, 1000)};
        tavrel_storage_composite_composition c;
        tavrel_storage_set_composite_composition_defaults(&c);
        c.clips = clips.data();
        c.clip_count = 2;
        c.target_sample_count = 1500;
        test.change(c, clips);
        errors_.clear();
        tavrel_storage_master_i* out = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        EXPECT_EQ(tavrel_storage_composite_open_composition(sys_, &c, &out, &desc), 18) << test.message;
        EXPECT_EQ(out, nullptr);
        ASSERT_EQ(errors_.size(), 1u) << test.message;
        EXPECT_EQ(errors_[0], test.message);
    }

    // A master opened for writing cannot be a clip.
    auto writable = master(2, 1, 100);
    put_fake_master("writable.vtestmaster", writable);
    tavrel_storage_master_i* w = nullptr;
    const tavrel_storage_master_desc* wd = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, "writable.vtestmaster", TAVREL_STORAGE_OPEN_MODE_READ_WRITE, nullptr,
                                         nullptr, &w, &wd),
              0);
    // This master was opened directly and not through open(), so it is added to the base fixture's
    // list by hand.
    masters_.push_back(w);
    std::vector<tavrel_storage_composite_clip> clips = {tavrel_storage_composite_clip{w, wd, 0, 100, 0}};
    errors_.clear();
    EXPECT_EQ(openComposition(clips, 100), 18);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], "Clip at index 0: Master has not been opened with TAVREL_STORAGE_OPEN_MODE_READ_ONLY");
}

TEST_F(Composition, GapsPlaySilenceWithTheNeighboursMetadata)
{
    auto data = master(2, 1, 2000);
    // The clip takes source samples 300 to 1499 to timeline 1000 to 2199. The records of element 2
    // at 300, 1200 and 1499 therefore land at 1000, 1900 and 2199, the clip's first, a middle and
    // its last sample; those at 0 lie before the clip.
    data->records = {record(0, 0), record(1, 0), record(2, 0), record(2, 300), record(2, 1200), record(2, 1499)};
    data->records[3].x = 0.25f;
    data->records[4].x = 0.75f;
    Opened a = open(data);
    std::vector<tavrel_storage_composite_clip> clips = {clip(a, 300, 1200, 1000)};
    ASSERT_EQ(openComposition(clips, 3000), 0);
    EXPECT_EQ(composedDesc_->master_type, TAVREL_STORAGE_MASTER_TYPE_COMPOSITION);
    EXPECT_EQ(composedDesc_->channel_count, 3);
    EXPECT_EQ(tavrel_storage_get_sample_count(composed_), 3000u);
    auto* impl = dynamic_cast<tavrel_storage_composite_master*>(composed_);
    ASSERT_NE(impl, nullptr);
    // The gaps become sources of their own: silence from 0 to 999, the clip, and silence from 2200
    // to 2999.
    ASSERT_EQ(impl->sourceCount(), 3u);
    EXPECT_EQ(impl->source(0)->getTargetStart(), 0u);
    EXPECT_EQ(impl->source(0)->getSampleCount(), 1000u);
    EXPECT_EQ(impl->source(2)->getTargetStart(), 2200u);
    EXPECT_EQ(impl->source(2)->getSampleCount(), 800u);
    EXPECT_EQ(tavrel_storage_get_content_info(composed_)->start_time_seconds, 3600.0);
    EXPECT_EQ(tavrel_storage_get_content_info(composed_)->ffoa_seconds, 3610.0);
    ASSERT_EQ(tavrel_storage_pre_buffer_metadata(composed_, nullptr, nullptr), 0);

    // Read the whole timeline in odd blocks: silence, the clip's samples, silence.
    Planes<float> planes(3, 3000, 9.0f);
    std::vector<tavrel_storage_metadata> all;
    uint64_t position = 0;
    while (position < 3000) {
        // 333 does not divide the timeline evenly, so one block starts at 999 and crosses into the
        // clip, another starts at 1998 and crosses out of it, and the last read delivers just 3
        // samples.
        Planes<float> block(3, 333, 9.0f);
        uint64_t got = 0;
        auto records = readChecked(block, 333, &got);
        ASSERT_EQ(got, std::min<uint64_t>(333, 3000 - position));
        for (std::size_t c = 0; c < 3; ++c)
            for (uint64_t i = 0; i < got; ++i)
                planes.data[c][position + i] = block.data[c][i];
        all.insert(all.end(), records.begin(), records.end());
        position += got;
    }
    for (std::size_t c = 0; c < 3; ++c) {
        for (uint64_t i = 0; i < 3000; ++i) {
            const float expected = i >= 1000 && i < 2200 ? data->planes[c][i - 1000 + 300] : 0.0f;
            ASSERT_EQ(planes.data[c][i], expected) << c << ":" << i;
        }
    }
    // Records carry timeline positions; the gap before the clip repeats the clip's first state,
    // the tail its last.
    bool sawClipEvent = false, sawTail = false;
    // Later matches overwrite both flags, so the last matching record decides. The clip's event is
    // looked for at 1200 - 300 + 1000 = 1900.
    for (const auto& r : all) {
        ASSERT_LT(r.samplePosition, 3000u);
        if (r.elementIndex == 2 && r.samplePosition == 1900)
            sawClipEvent = r.x == 0.75f;
        if (r.elementIndex == 2 && r.samplePosition >= 2200)
            sawTail = r.x == data->records[5].x;
        if (r.elementIndex == 2 && r.samplePosition < 1000) {
            EXPECT_EQ(r.x, 0.25f) << r.samplePosition;
        }
    }
    EXPECT_TRUE(sawClipEvent);
    EXPECT_TRUE(sawTail);
}

TEST_F(Composition, ReadAcrossAClipBoundaryMovesRecordsToTheTimeline)
{
    auto first = master(2, 1, 1000);
    first->records = {record(2, 900)};
    auto second = master(2, 1, 1000);
    second->records = {record(0, 100), record(2, 100), record(2, 400)};
    Opened a = open(first);
    Opened b = open(second);
    // The second clip skips its first 100 source samples, so its records at 100 fall on its first
    // timeline sample, 1000, and the one at 400 moves to 1300.
    std::vector<tavrel_storage_composite_clip> clips = {clip(a, 0, 1000, 0), clip(b, 100, 900, 1000)};
    ASSERT_EQ(openComposition(clips, 1900), 0);
    ASSERT_EQ(tavrel_storage_seek(composed_, 800), 0);
    Planes<float> planes(3, 1000, 9.0f);
    uint64_t got = 0;
    auto records = readChecked(planes, 1000, &got);
    EXPECT_EQ(got, 1000u);
    // The read started at 800, so index 199 is timeline sample 999, the last of the first clip,
    // and index 200 is the second clip's source sample 100.
    EXPECT_EQ(planes.data[1][199], first->planes[1][999]);
    EXPECT_EQ(planes.data[1][200], second->planes[1][100]);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].samplePosition, 900u);
    EXPECT_EQ(records[0].updateFlag, 1);
    EXPECT_EQ(records[1].samplePosition, 1000u);
    EXPECT_EQ(records[1].updateFlag, 0) << "records at a clip's first timeline sample lose the update flag";
    EXPECT_EQ(records[2].samplePosition, 1000u);
    EXPECT_EQ(records[3].samplePosition, 1300u);
    EXPECT_EQ(records[3].updateFlag, 1);

    // Only 100 samples are left: a short read.
    Planes<float> rest(3, 500, 9.0f);
    // The timeline ends at 1900 and the position is 1800. Unlike a single silent source, the
    // composition shortens the read and reports success. The record array may be null.
    ASSERT_EQ(tavrel_storage_read_float(composed_, rest.rows.data(), nullptr, 500, 0, &got), 0);
    EXPECT_EQ(got, 100u);
}

TEST_F(Composition, SeekStaysOnTheTimeline)
{
    Opened a = open(master(2, 0, 1000));
    // The clip covers 200 to 1199, which leaves silence before it and from 1200 to 1499.
    std::vector<tavrel_storage_composite_clip> clips = {clip(a, 0, 1000, 200)};
    ASSERT_EQ(openComposition(clips, 1500), 0);
    EXPECT_EQ(tavrel_storage_seek(composed_, 0), 0);
    EXPECT_EQ(tavrel_storage_seek(composed_, 1501), 3);
    // 1300 lies in the tail, and with no further clip the distance runs to the end of the
    // timeline: 1500 - 1300 = 200.
    EXPECT_EQ(tavrel_storage_seek(composed_, 1300), 0);
    uint64_t until = 0;
    ASSERT_EQ(tavrel_storage_get_sample_count_until_next_update_ex(composed_, &until, false), 0);
    EXPECT_EQ(until, 200u) << "the tail silence ends the timeline";
    // At the end nothing is left to read, whatever was read before.
    EXPECT_EQ(tavrel_storage_seek(composed_, 1500), 0);
    Planes<float> planes(2, 10, 9.0f);
    // Both start at 5 so that the zeros checked below must have been written by the calls.
    uint64_t got = 5, count = 5;
    EXPECT_EQ(tavrel_storage_get_event_count_ex(composed_, 10, &count, nullptr), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(tavrel_storage_read_float(composed_, planes.rows.data(), nullptr, 10, 0, &got), 0);
    EXPECT_EQ(got, 0u);
    // Before the clip, the next update is the clip's start.
    ASSERT_EQ(tavrel_storage_seek(composed_, 50), 0);
    ASSERT_EQ(tavrel_storage_get_sample_count_until_next_update_ex(composed_, &until, false), 0);
    // The clip starts at 200, and 200 - 50 = 150.
    EXPECT_EQ(until, 150u);
}

TEST_F(Composition, RandomSeeksAndReadsAgreeWithTheEventCount)
{
    auto first = master(3, 2, 4000);
    auto second = master(3, 2, 3000);
    // A fixed seed makes mt19937 give the same sequence at every run, so a failing step can be
    // reproduced.
    std::mt19937 random(7);
    for (auto* data : {first.get(), second.get()}) {
        // Records lie 1 to 97 samples apart and are spread over all five elements.
        for (uint64_t p = 0; p < data->sampleCount(); p += 1 + random() % 97)
            data->records.push_back(record(static_cast<uint16_t>(random() % 5), p));
    }
    Opened a = open(first);
    Opened b = open(second);
    // The clips leave gaps at 0 to 299, 2300 to 2799, 5800 to 5999 and 7000 to 7499. Two clips use
    // the same master handle with different source ranges, so a source position left by one clip
    // is wrong for the other.
    std::vector<tavrel_storage_composite_clip> clips = {clip(a, 500, 2000, 300), clip(b, 0, 3000, 2800),
                                                        clip(a, 3000, 1000, 6000)};
    ASSERT_EQ(openComposition(clips, 7500, 1), 0);
    for (int step = 0; step < 200; ++step) {
        const uint64_t to = random() % 7500;
        ASSERT_EQ(tavrel_storage_seek(composed_, to), 0);
        const uint64_t n = 1 + random() % 1500;
        Planes<float> planes(5, n, 9.0f);
        uint64_t got = 0;
        auto records = readChecked(planes, n, &got);
        // The start is below 7500, so at least one sample is delivered, while a read that runs
        // past the end is shortened.
        ASSERT_EQ(got, std::min<uint64_t>(n, 7500 - to));
        for (const auto& r : records) {
            // Records must carry timeline positions inside the range just read, even where the
            // source position differs.
            ASSERT_GE(r.samplePosition, to);
            ASSERT_LT(r.samplePosition, to + got);
        }
        // Samples come from the clip that covers each timeline position.
        for (uint64_t i = 0; i < got; ++i) {
            const uint64_t p = to + i;
            float expected = 0.0f;
            if (p >= 300 && p < 2300)
                expected = first->planes[4][p - 300 + 500];
            else if (p >= 2800 && p < 5800)
                expected = second->planes[4][p - 2800];
            else if (p >= 6000 && p < 7000)
                expected = first->planes[4][p - 6000 + 3000];
            // Channel 4, an object, stands for all channels here. Planes start at 9.0, so a gap
            // that is not cleared fails too.
            ASSERT_EQ(planes.data[4][i], expected) << p;
        }
    }
}

TEST_F(Composition, DifferentLayoutsAreFlattened)
{
    auto small = master(6, 3, 600);  // 5.1 and three objects
    auto large = master(6, 5, 600);
    // Channel 4 of the second master becomes a side channel, while the same channel in the first
    // master stays a plain surround; the two are mixed differently below.
    large->channels[4].channel_type = TAVREL_STORAGE_CHAN_TYPE_LSS;
    small->records = {record(7, 100)};
    large->descTexts[7] = "Dialog";
    Opened a = open(small);
    Opened b = open(large);
    std::vector<tavrel_storage_composite_clip> clips = {clip(a, 0, 300, 0), clip(b, 0, 300, 300)};
    ASSERT_EQ(openComposition(clips, 600), 0);
    // Ten composed beds plus the larger object count: 10 + max(3, 5) = 15.
    ASSERT_EQ(composedDesc_->channel_count, 15);
    // The channel types expected in the composed bed, in channel order. Objects follow from
    // channel 10 and are numbered from 0.
    const uint8_t bed[10] = {0, 1, 2, 3, 6, 7, 8, 9, 12, 13};
    for (uint16_t c = 0; c < 15; ++c) {
        EXPECT_EQ(composedDesc_->channels[c].channel_id, c);
        EXPECT_EQ(composedDesc_->channels[c].channel_type, c < 10 ? bed[c] : uint8_t{TAVREL_STORAGE_CHAN_TYPE_OBJECT});
        EXPECT_EQ(composedDesc_->channels[c].number, c < 10 ? 0 : c - 10);
        EXPECT_STREQ(tavrel_storage_get_channel_desc_text(composed_, c), "");
    }
    Planes<float> planes(15, 600, 9.0f);
    uint64_t got = 0;
    auto records = readChecked(planes, 300, &got);
    ASSERT_EQ(got, 300u);
    // Ten bed records, the clip's object event, then defaults for the two objects the first
    // clip lacks.
    ASSERT_EQ(records.size(), 10u + 1u + 2u);
    for (uint16_t i = 0; i < 10; ++i)
        EXPECT_EQ(records[i].elementIndex, i);
    // Source element 7 is the second object after six beds, so it becomes 10 + 1 = 11.
    EXPECT_EQ(records[10].elementIndex, 11);
    EXPECT_EQ(records[10].samplePosition, 100u);
    // Objects 10 and 12 exist in the first clip without a record in this range, so nothing is
    // supplied for them. Objects 13 and 14 exist just in the second master and get defaults.
    EXPECT_EQ(records[11].elementIndex, 13);
    EXPECT_EQ(records[12].elementIndex, 14);
    EXPECT_EQ(records[12].samplePosition, 0u);
    // An object keeps its samples in its composed channel; the centre passes unchanged; a 5.1
    // surround feeds the side and rear pair at -3 dB each; the heights stay silent.
    EXPECT_EQ(planes.data[12][5], small->planes[8][5]);
    EXPECT_EQ(planes.data[2][5], small->planes[2][5]);
    // This is 1 / sqrt(2): feeding two channels with it keeps the power, since 0.5 + 0.5 = 1.
    const float s = 0.70710677f;
    EXPECT_FLOAT_EQ(planes.data[4][5], small->planes[4][5] * s);
    EXPECT_FLOAT_EQ(planes.data[6][5], small->planes[4][5] * s);
    EXPECT_FLOAT_EQ(planes.data[7][5], small->planes[5][5] * s);
    EXPECT_EQ(planes.data[8][5], 0.0f);
    // The second clip's own side channel passes at unity.
    Planes<float> second(15, 300, 9.0f);
    // The read continues at 300, where the second clip starts, so index 5 below is its source
    // sample 5.
    readChecked(second, 300, &got);
    ASSERT_EQ(got, 300u);
    EXPECT_FLOAT_EQ(second.data[4][5], large->planes[4][5]);
    EXPECT_EQ(second.data[6][5], 0.0f) << "a side channel does not feed the rear";
    // Channel 5 was not changed to a side channel, so it is still split between the side and rear
    // on its side.
    EXPECT_FLOAT_EQ(second.data[5][5], large->planes[5][5] * s);
    EXPECT_FLOAT_EQ(second.data[7][5], large->planes[5][5] * s);
    // The first clip has no fifth object, so its plane must be cleared and not left at the 9.0 it
    // started with.
    for (uint64_t i = 0; i < 300; ++i)
        ASSERT_EQ(planes.data[14][i], 0.0f);
}

TEST_F(Composition, LayoutAndTextsComeFromTheFirstSourceWhenAllAgree)
{
    auto one = master(4, 2, 100);
    auto two = master(4, 2, 100);
    one->descTexts = {"L", "R", "C", "LFE", "Dx", "Fx"};
    two->descTexts = one->descTexts;
    Opened a = open(one);
    Opened b = open(two);
    std::vector<tavrel_storage_composite_clip> clips = {clip(a, 0, 100, 0), clip(b, 0, 100, 100)};
    ASSERT_EQ(openComposition(clips, 200), 0);
    EXPECT_EQ(composedDesc_->channel_count, 6);
    // Matching layouts are not flattened, so the sources' own channel ids are kept.
    EXPECT_EQ(composedDesc_->channels[5].channel_id, one->channels[5].channel_id);
    EXPECT_STREQ(tavrel_storage_get_channel_desc_text(composed_, 4), "Dx");
    tavrel_storage_master_close(composed_);
    // Without this reset, TearDown would close the same composition a second time if the next
    // opening failed.
    composed_ = nullptr;

    two->descTexts[5] = "Music";
    // The changed data is opened again so that the new composition gets a master whose text for
    // channel 5 differs.
    Opened c = open(two);
    clips[1] = clip(c, 0, 100, 100);
    ASSERT_EQ(openComposition(clips, 200), 0);
    EXPECT_EQ(composedDesc_->channel_count, 6) << "only the texts differ: the table is kept";
    // Channel 4 has the same text in both masters, but one difference elsewhere is enough to blank
    // it too.
    EXPECT_STREQ(tavrel_storage_get_channel_desc_text(composed_, 4), "");
    tavrel_storage_master_close(composed_);
    composed_ = nullptr;

    auto odd = master(4, 2, 100);
    odd->channels[1].channel_type = 42;  // no place in the composed bed
    Opened d = open(odd);
    auto other = master(5, 2, 100);
    Opened e = open(other);
    clips = {clip(d, 0, 100, 0), clip(e, 0, 100, 100)};
    // Four beds against five forces flattening, and that needs a composed place for every bed
    // channel. Type 42 has none, so the opening fails with 6 and gives no master.
    EXPECT_EQ(openComposition(clips, 200), 6);
    EXPECT_EQ(composed_, nullptr);
}

TEST_F(Composition, ProgramDataComesFromThePrimaryClip)
{
    auto one = master(2, 1, 100);
    auto two = master(2, 1, 100);
    two->contentInfo.video_frame_rate = 2;
    two->contentInfo.room_width = 1234;
    two->ovp.dmixmod = 3;
    two->trims[4].center_trim = -3.0f;
    two->spConfigs[1].sp_elements = 7;
    Opened a = open(one);
    Opened b = open(two);
    std::vector<tavrel_storage_composite_clip> clips = {clip(a, 0, 100, 0), clip(b, 0, 100, 100)};
    // Primary index 1 selects the second clip, whose distinct values must come through although it
    // is not first on the timeline.
    ASSERT_EQ(openComposition(clips, 200, 1), 0);
    EXPECT_EQ(tavrel_storage_get_content_info(composed_)->room_width, 1234);
    // The start time is set by the composition and not taken from the primary clip.
    EXPECT_EQ(tavrel_storage_get_content_info(composed_)->start_time_seconds, 3600.0);
    EXPECT_EQ(tavrel_storage_get_ovp_metadata(composed_)->dmixmod, 3u);
    EXPECT_EQ(tavrel_storage_get_trim_mode_record(composed_, 4)->center_trim, -3.0f);
    EXPECT_EQ(tavrel_storage_get_emission_sp_config(composed_)->sp_elements, 7);
    // A composition cannot be changed: setters and writes are refused, even a write of zero
    // samples.
    EXPECT_EQ(tavrel_storage_set_video_frame_rate(composed_, 3), 17);
    float* none[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(tavrel_storage_write_float(composed_, none, 0, 0, nullptr, 0), 3);
}

TEST_F(Composition, ProgramSettingsMustAgreeWhateverTheClipOrder)
{
    // The settings of the object in both masters, followed by the validity and value the
    // composition must give.
    struct Case {
        int setting;  // 0 head track, 2 trim bypass
        uint8_t validA, valueA, validB, valueB;
        uint8_t valid, value;
    };
    // For head tracking, equal values pass, 2 against 3 gives no valid value, and an invalid side
    // makes the result invalid. A value of 255 gives way to the other side, so 255 with 3 gives 3.
    // For trim bypass, a 1 on either side gives 1, in both clip orders, and two zeros give 0.
    const Case cases[] = {
        {0, 1, 2, 1, 2, 1, 2}, {0, 1, 2, 1, 3, 0, 0}, {0, 0, 2, 1, 2, 0, 0}, {0, 1, 255, 1, 3, 1, 3},
        {2, 1, 0, 1, 1, 1, 1}, {2, 1, 1, 1, 0, 1, 1}, {2, 1, 1, 1, 1, 1, 1}, {2, 1, 0, 1, 0, 1, 0},
    };
    for (const Case& test : cases) {
        auto one = master(2, 1, 100);
        auto two = master(2, 1, 100);
        one->programValid[test.setting][2] = test.validA;
        one->programValue[test.setting][2] = test.valueA;
        two->programValid[test.setting][2] = test.validB;
        two->programValue[test.setting][2] = test.valueB;
        Opened a = open(one);
        Opened b = open(two);
        std::vector<tavrel_storage_composite_clip> clips = {clip(a, 0, 100, 0), clip(b, 0, 100, 100)};
        ASSERT_EQ(openComposition(clips, 200), 0);
        // Preset to 9, which no case expects, so an output the call leaves unwritten shows up.
        uint8_t valid = 9, value = 9;
        if (test.setting == 0)
            ASSERT_EQ(tavrel_storage_get_program_head_track_mode(composed_, 2, &valid, &value), 0);
        else
            ASSERT_EQ(tavrel_storage_get_program_trim_bypass(composed_, 2, &valid, &value), 0);
        EXPECT_EQ(valid, test.valid) << test.setting << " " << int(test.valueA) << "/" << int(test.valueB);
        EXPECT_EQ(value, test.value) << test.setting << " " << int(test.valueA) << "/" << int(test.valueB);
        // Two beds and one object make elements 0 to 2, so 3 is out of range.
        EXPECT_EQ(tavrel_storage_get_program_trim_bypass(composed_, 3, &valid, &value), 11);
        tavrel_storage_master_close(composed_);
        composed_ = nullptr;
    }
}

TEST_F(Composition, PreBufferReportsProgressOverEverySource)
{
    Opened a = open(master(2, 1, 1000));
    // The clip starts at 500, so a silent source precedes it and pre-buffering has two sources to
    // go through.
    std::vector<tavrel_storage_composite_clip> clips = {clip(a, 0, 500, 500)};
    ASSERT_EQ(openComposition(clips, 1000), 0);
    std::vector<float> reported;
    auto callback = [](float f, void* user) -> uint8_t {
        static_cast<std::vector<float>*>(user)->push_back(f);
        return 0;
    };
    ASSERT_EQ(tavrel_storage_pre_buffer_metadata(composed_, callback, &reported), 0);
    ASSERT_FALSE(reported.empty());
    // Every fraction must lie within the whole operation's range, however many sources take part.
    for (float f : reported) {
        EXPECT_GE(f, 0.0f);
        EXPECT_LE(f, 1.0f);
    }
    // The last report must mark the whole composition as finished.
    EXPECT_FLOAT_EQ(reported.back(), 1.0f);
    // A nonzero answer cancels, and the call then returns 1.
    auto stop = [](float, void*) -> uint8_t { return 1; };
    EXPECT_EQ(tavrel_storage_pre_buffer_metadata(composed_, stop, nullptr), 1);
}

}  // namespace
}  // namespace vantor_test
