/*
 * Drives a source over a stretch of a master in the order a caller needs: seek, ask how many
 * events the next block holds, size the record buffer, then read samples and records together.
 * Seeks and returned records use master positions, so moving them onto a timeline is left to the
 * caller. With flattening off the source answers with the master's own channels; with it on,
 * samples, element ids and program lookups go through the flattener into ten bed planes followed
 * by the objects. Expected values come straight from the in-memory data behind each master.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "BlankMasterSource.h"
#include "MasterSourceImpl.h"
#include "OpenedMasters.h"
#include "PrintmasterFlattener.h"

namespace vantor_test {
namespace {

using tavrel_storage::MasterSourceImpl;

// Adds nothing to the fixture but a suite name. Sources are locals of the test bodies, so they are
// destroyed before TearDown closes the masters they read from.
class ClipSource : public OpenedMasters {};

TEST_F(ClipSource, ReadsTheMasterAtItsOwnPositions)
{
    auto data = FakeMasterData::make(2, 1, 1000);
    data->fillRamp();
    data->records = {record(0, 0), record(2, 120), record(1, 149), record(2, 150), record(0, 995)};
    Opened clip = open(data);
    MasterSourceImpl source(clip.master, clip.desc, true);
    EXPECT_TRUE(source.isPrimary());
    source.setSourceStart(100);
    source.setTargetStart(4000);
    source.setSampleCount(50);
    EXPECT_EQ(source.getSourceStart(), 100u);
    EXPECT_EQ(source.getTargetStart(), 4000u);
    EXPECT_EQ(source.getMasterSampleCount(), 1000u);

    ASSERT_EQ(source.seek(100), 0);
    uint64_t events = 0, beds = 0;
    // The window is half open: from 100 for 50 samples it takes the records at 120 and 149 but not
    // the one at 150. Of those two, element 1 is a bed channel and element 2 is the object behind
    // the two bed channels, hence one bed event.
    ASSERT_EQ(source.getEventCount(50, &events, &beds), 0);
    EXPECT_EQ(events, 2u);
    EXPECT_EQ(beds, 1u);
    uint64_t until = 0;
    // Counting events must not move the position: the next record is still 120 - 100 = 20 samples
    // away.
    ASSERT_EQ(source.getSampleCountUntilNextUpdate(&until, true), 0);
    EXPECT_EQ(until, 20u);

    Planes<float> planes(3, 60, 9.0f);
    std::vector<tavrel_storage_metadata> records(events);
    uint64_t got = 0;
    // The 10 shifts only where samples land in the output planes, so index 9 keeps its fill value
    // and index 10 receives master sample 100.
    ASSERT_EQ(source.readFloat(planes.rows.data(), 50, records.data(), events, 10, &got), 0);
    EXPECT_EQ(got, 50u);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(planes.data[c][9], 9.0f);
        for (std::size_t i = 0; i < 50; ++i)
            ASSERT_EQ(planes.data[c][10 + i], data->planes[c][100 + i]) << c << ":" << i;
    }
    // Records keep their master positions: 120 stays 120, neither 20 (relative to the clip start)
    // nor 4020 (on the timeline).
    EXPECT_EQ(records[0].samplePosition, 120u);
    EXPECT_EQ(records[1].samplePosition, 149u);
    EXPECT_EQ(records[1].elementIndex, 1);

    // At the end of the master a read is clamped; beyond it a seek fails.
    ASSERT_EQ(source.seek(990), 0);
    // The count also accepts a null bed counter. Position 990 lies outside the 100 to 150 clip and
    // still works, so keeping within the clip is up to the caller. Only 1000 - 990 = 10 samples
    // remain of the 50 requested.
    ASSERT_EQ(source.getEventCount(50, &events, nullptr), 0);
    records.resize(events);
    Planes<int32_t> ints(3, 50, 0);
    ASSERT_EQ(source.readInt(ints.rows.data(), 50, records.data(), events, 0, &got), 0);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(records.at(0).samplePosition, 995u);
    EXPECT_EQ(source.seek(1001), TAVREL_STORAGE_RES_FILE_ERROR);
}

TEST_F(ClipSource, AnswersTheMastersDescriptionAndProgramData)
{
    // Three bed channels and two objects, so elements 3 and 4 are the objects. Each changed field
    // gets a value of its own, to show that a getter reaches the right entry, such as
    // configuration 0 for one getter and 2 for the other.
    auto data = FakeMasterData::make(3, 2, 100, 96000);
    data->contentInfo.video_frame_rate = 4;
    data->contentInfo.start_time_seconds = 36000.0;
    data->spConfigs[0].sp_mode = 2;
    data->spConfigs[2].sp_elements = 5;
    data->ovp.dmixmod = 3;
    data->trims[8].height_trim = -2.0f;
    data->descTexts = {"L", "R", "C", "Dialog", "Fx"};
    data->groupTexts = {"Bed", "Bed", "Bed", "Dx", "Fx"};
    data->programValid[0][3] = 1;
    data->programValue[0][3] = 2;
    data->fileList = {"one.wav"};
    Opened clip = open(data);
    MasterSourceImpl source(clip.master, clip.desc, false);
    EXPECT_FALSE(source.isPrimary());
    EXPECT_EQ(source.getAudioSampleRate(), 96000u);
    EXPECT_EQ(source.getSampleFormat(), TAVREL_STORAGE_SAMPLE_FORMAT_INT24);
    EXPECT_EQ(source.getChannelCount(), 5u);
    EXPECT_EQ(source.getObjectCount(), 2u);
    EXPECT_EQ(source.getChannel(4).channel_type, TAVREL_STORAGE_CHAN_TYPE_OBJECT);
    EXPECT_EQ(source.getChannel(2).channel_type, TAVREL_STORAGE_CHAN_TYPE_C);
    EXPECT_EQ(source.getVideoFrameRate(), 4);
    EXPECT_EQ(source.getStartTimeSeconds(), 36000.0);
    tavrel_storage_content_info info{};
    source.getContentInfo(&info);
    EXPECT_EQ(info.video_frame_rate, 4);
    tavrel_storage_sp_config sp{};
    source.getIntMezzSpConfig(&sp);
    EXPECT_EQ(sp.sp_mode, 2);
    source.getLdrSpConfig(&sp);
    EXPECT_EQ(sp.sp_elements, 5);
    tavrel_storage_ovp_metadata ovp{};
    source.getOvpMetadata(&ovp);
    EXPECT_EQ(ovp.dmixmod, 3u);
    EXPECT_EQ(source.getTrimModeRecord(8)->height_trim, -2.0f);
    EXPECT_STREQ(source.getChannelDescText(3), "Dialog");
    EXPECT_STREQ(source.getChannelGroupText(4), "Fx");
    uint8_t valid = 0, value = 0;
    EXPECT_EQ(source.getProgramHeadTrackMode(3, &valid, &value), 0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(value, 2);
    uint64_t files = 0;
    EXPECT_EQ(source.getMasterFileListCount(&files), 0);
    EXPECT_EQ(files, 1u);
    EXPECT_STREQ(source.getMasterFileListItem(0), "one.wav");
}

TEST_F(ClipSource, BuildsTheFlattenerOnceFromTheChannelTable)
{
    auto data = FakeMasterData::make(6, 2, 10);  // 5.1 bed, two objects
    Opened clip = open(data);
    MasterSourceImpl source(clip.master, clip.desc, false);
    // Switching flattening off also succeeds and still leaves a flattener in place. Switching it
    // on later must hand back the same object, so pointers taken earlier stay valid.
    EXPECT_TRUE(source.setFlattening(false));
    EXPECT_FALSE(source.isFlattening());
    auto flattener = source.flattener();
    ASSERT_TRUE(flattener);
    EXPECT_TRUE(source.setFlattening(true));
    EXPECT_EQ(source.flattener(), flattener);
    // Ten composed bed planes plus one plane for each of the two objects.
    EXPECT_EQ(flattener->composedLayout()->getChannelCount(), 12u);
    const auto& layout = flattener->sourceLayout();
    ASSERT_EQ(layout->getBedCount(), 1u);
    const auto* bed = layout->getBed(0);
    ASSERT_EQ(bed->channels.size(), 6u);
    EXPECT_EQ(bed->channels[4]->channel, 15u) << "Ls";
    EXPECT_EQ(bed->channels[4]->index, 4u);
    ASSERT_EQ(layout->getObjectCount(), 2u);
    // The index is the plane in the master, 6 bed channels + 1 = 7, while object ids count from 1,
    // so the second object has id 2. Its composed element is 10 + 1 = 11.
    EXPECT_EQ(layout->getObject(1)->index, 7u);
    EXPECT_EQ(layout->getObject(1)->id, 2u);
    uint16_t id = 0;
    EXPECT_TRUE(flattener->mapElementId(7, &id));
    EXPECT_EQ(id, 11);

    auto twoBeds = FakeMasterData::make(4, 0, 10);
    // The channel's number decides which bed it joins: channels 0 and 1 stay in the first bed, 2
    // and 3 form a second one.
    twoBeds->channels[2].number = 1;
    twoBeds->channels[3].number = 1;
    Opened second = open(twoBeds);
    MasterSourceImpl split(second.master, second.desc, false);
    EXPECT_TRUE(split.setFlattening(true));
    ASSERT_EQ(split.flattener()->sourceLayout()->getBedCount(), 2u);
    EXPECT_EQ(split.flattener()->sourceLayout()->getBed(1)->channels.size(), 2u);

    auto odd = FakeMasterData::make(3, 1, 10);
    // One channel type the layout can't place makes the whole switch fail, and no partly built
    // flattener is left behind.
    odd->channels[1].channel_type = 42;
    Opened third = open(odd);
    MasterSourceImpl unknown(third.master, third.desc, false);
    EXPECT_FALSE(unknown.setFlattening(true));
    EXPECT_FALSE(unknown.flattener());
}

TEST_F(ClipSource, TwoBedsOfOneTypeStayApartInTheLayout)
{
    // Two beds numbered 0 and 1, both holding an L: each L reaches the composed L.
    auto data = FakeMasterData::make(2, 0, 4);
    data->channels[1].channel_type = TAVREL_STORAGE_CHAN_TYPE_L;
    data->channels[1].number = 1;
    data->planes[0].assign(4, 0.25f);
    data->planes[1].assign(4, 0.5f);
    Opened clip = open(data);
    MasterSourceImpl source(clip.master, clip.desc, false);
    ASSERT_TRUE(source.setFlattening(true));
    Planes<float> planes(10, 4, 0.0f);
    uint64_t got = 0;
    // Null records with a count of zero ask for samples alone. Were the beds merged by channel
    // type, one L could replace the other; here both are summed, 0.25 + 0.5 = 0.75.
    ASSERT_EQ(source.readFloat(planes.rows.data(), 4, nullptr, 0, 0, &got), 0);
    EXPECT_FLOAT_EQ(planes.data[0][3], 0.75f);
}

TEST_F(ClipSource, FlattenedReadMixesIntoTheComposedLayout)
{
    auto data = FakeMasterData::make(6, 2, 200);  // L R C LFE Ls Rs, two objects
    // Each channel holds its own constant level, so a composed sample shows which channels went
    // into it and at what gain.
    for (std::size_t c = 0; c < 8; ++c)
        data->planes[c].assign(200, 0.1f * static_cast<float>(c + 1));
    data->records = {record(0, 100), record(4, 100), record(6, 120), record(7, 150)};
    data->programValid[2][7] = 1;
    data->programValue[2][7] = 1;
    data->descTexts[6] = "Dialog";
    Opened clip = open(data);
    MasterSourceImpl source(clip.master, clip.desc, false);
    ASSERT_TRUE(source.setFlattening(true));

    ASSERT_EQ(source.seek(100), 0);
    uint64_t events = 0;
    ASSERT_EQ(source.getEventCount(100, &events, nullptr), 0);
    ASSERT_EQ(events, 4u);
    std::vector<tavrel_storage_metadata> records(events);
    Planes<float> planes(12, 150, 5.0f);
    uint64_t got = 0;
    ASSERT_EQ(source.readFloat(planes.rows.data(), 100, records.data(), events, 50, &got), 0);
    EXPECT_EQ(got, 100u);
    const float s = 0.70710677f;
    // Ls (0.5) and Rs (0.6) are each spread over two planes at about 0.707, giving 4 and 6 for Ls,
    // 5 and 7 for Rs. Planes 8 and 9 get no input and must read 0 instead of the 5.0 fill, so old
    // output is cleared within the range read. The objects pass unchanged to planes 10 and 11.
    const float expected[12] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f * s, 0.6f * s, 0.5f * s, 0.6f * s, 0.0f, 0.0f, 0.7f, 0.8f};
    for (int t = 0; t < 12; ++t) {
        EXPECT_EQ(planes.data[t][49], 5.0f) << "samples before the plane offset stay as they were";
        EXPECT_FLOAT_EQ(planes.data[t][50], expected[t]) << t;
        EXPECT_FLOAT_EQ(planes.data[t][149], expected[t]) << t;
    }
    // Bed records, here elements 0 and 4, all become element 0. Object records move with their
    // planes, 6 to 10 and 7 to 11, and positions are not touched.
    const uint16_t ids[4] = {0, 0, 10, 11};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].elementIndex, ids[i]) << i;
        EXPECT_EQ(records[i].samplePosition, data->records[i].samplePosition);
    }

    // Integer reads mix the same way.
    ASSERT_EQ(source.seek(0), 0);
    Planes<int32_t> ints(12, 10, 1);
    ASSERT_EQ(source.readInt(ints.rows.data(), 10, nullptr, 0, 0, &got), 0);
    // Samples are 24 bits held in the upper part of a 32-bit word: 0.7 of 8388608 is cut to
    // 5872025, then multiplied by 256.
    EXPECT_EQ(ints.data[10][0], static_cast<int32_t>(0.7f * 8388608.0f) * 256);
    EXPECT_EQ(ints.data[8][0], 0);

    // Composed plane 6 belongs to the bed, whereas master channel 6 is the first object. Returning
    // "Dialog" here would put the object's text on a bed plane.
    EXPECT_STREQ(source.getChannelDescText(6), "");
    EXPECT_STREQ(source.getChannelGroupText(6), "");
    uint8_t valid = 0, value = 9;
    // A composed bed element has no single master element behind it, so the answer is a valid 0,
    // which also overwrites the 9 set above.
    EXPECT_EQ(source.getProgramTrimBypass(3, &valid, &value), 0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(source.getProgramTrimBypass(11, &valid, &value), 0);
    EXPECT_EQ(value, 1) << "composed object 11 is the master's element 7";

    source.setFlattening(false);
    EXPECT_STREQ(source.getChannelDescText(6), "Dialog");
}

TEST_F(ClipSource, AFailingMasterReadIsPassedOn)
{
    auto data = FakeMasterData::make(2, 1, 20);
    Opened clip = open(data);
    MasterSourceImpl source(clip.master, clip.desc, false);
    ASSERT_TRUE(source.setFlattening(true));
    data->failures["read_float"] = TAVREL_STORAGE_RES_FILE_ERROR;
    Planes<float> planes(11, 10, 4.0f);
    uint64_t got = 0;
    EXPECT_EQ(source.readFloat(planes.rows.data(), 10, nullptr, 0, 0, &got), TAVREL_STORAGE_RES_FILE_ERROR);
    // The planes must still hold their fill, which means the output may be cleared only once the
    // master read has succeeded.
    EXPECT_EQ(planes.data[0][0], 4.0f);
}

}  // namespace
}  // namespace vantor_test

namespace vantor_test {
namespace {

// Clip of A, a gap that repeats B's first clip sample, then a clip of B: read block by block
// as the timeline does (source position = timeline position - target start + source start),
// the samples join without a slip although the gap's capture moves master B.
TEST_F(ClipSource, SourcesInARowJoinWithoutASlip)
{
    auto a = FakeMasterData::make(1, 1, 200);
    auto b = FakeMasterData::make(1, 1, 100);
    a->fillRamp();
    b->fillRamp();
    // Element 1 is the object. Its x value tells this record apart from those at 0 and 70, so the
    // checks below can see which state the gap repeated.
    auto state = record(1, 20);
    state.x = 0.125f;
    b->records = {record(1, 0), state, record(1, 70)};
    Opened ma = open(a), mb = open(b);

    MasterSourceImpl clipA(ma.master, ma.desc, true);
    clipA.setSourceStart(100);
    clipA.setSampleCount(50);
    clipA.setTargetStart(0);
    // The gap and clip B share one master, and with it one read position, so neither can rely on
    // where its own last read stopped.
    tavrel_storage::BlankMasterSource gap(mb.master, mb.desc, 20);
    gap.setSampleCount(30);
    gap.setTargetStart(50);
    MasterSourceImpl clipB(mb.master, mb.desc, false);
    clipB.setSourceStart(20);
    clipB.setSampleCount(40);
    clipB.setTargetStart(80);
    tavrel_storage::MasterSource* row[] = {&clipA, &gap, &clipB};

    Planes<float> planes(2, 120, 9.0f);
    std::vector<tavrel_storage_metadata> timelineRecords;
    uint64_t position = 0;
    std::size_t current = 0;
    while (position < 120) {
        const uint64_t block = std::min<uint64_t>(32, 120 - position);
        uint64_t done = 0;
        while (done < block) {
            tavrel_storage::MasterSource* s = row[current];
            // Ends are exclusive: at position 50 clip A (0 + 50) is finished and the gap takes
            // over. The three sources cover 0 to 120 without holes, so the index never runs past
            // the row.
            if (s->getTargetStart() + s->getSampleCount() <= position + done) {
                ++current;
                continue;
            }
            const uint64_t local = position + done - s->getTargetStart() + s->getSourceStart();
            // Seeking before every read is what makes the shared master harmless. At timeline
            // position 96, clip B seeks to 96 - 80 + 20 = 36.
            ASSERT_EQ(s->seek(local), 0);
            // A read stops at the end of the source or of the block, whichever comes first. The
            // block from 32 to 64 is split into 18 samples of clip A and 14 of the gap.
            const uint64_t k = std::min(s->getTargetStart() + s->getSampleCount() - (position + done), block - done);
            uint64_t events = 0;
            ASSERT_EQ(s->getEventCount(k, &events, nullptr), 0);
            std::vector<tavrel_storage_metadata> records(events);
            uint64_t got = 0;
            ASSERT_EQ(s->readFloat(planes.rows.data(), k, records.data(), events, position + done, &got), 0);
            ASSERT_EQ(got, k);
            for (auto r : records) {
                // This reverses the mapping used for the seek: B's record at 20 becomes 80 + (20 -
                // 20) = 80.
                r.samplePosition = s->getTargetStart() + (r.samplePosition - s->getSourceStart());
                timelineRecords.push_back(r);
            }
            done += got;
        }
        position += block;
    }

    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < 120; ++i) {
            const float expected = i < 50 ? a->planes[c][100 + i] : i < 80 ? 0.0f : b->planes[c][20 + (i - 80)];
            ASSERT_EQ(planes.data[c][i], expected) << c << ":" << i;
        }
    }
    // The gap repeats B's state at its first clip sample; B's record at 20 lands on the timeline
    // where clip B starts, and its record at 70 (beyond the clip) never shows.
    int gapStates = 0;
    for (const auto& r : timelineRecords) {
        EXPECT_LT(r.samplePosition, 120u);
        if (r.samplePosition >= 50 && r.samplePosition < 80 && r.elementIndex == 1) {
            EXPECT_EQ(r.x, 0.125f);
            ++gapStates;
        }
    }
    // Block edges at 64 split the gap into reads of 50 to 64 and 64 to 80, so a different block
    // size would change this count.
    EXPECT_EQ(gapStates, 2) << "one state record per block read inside the gap";
    EXPECT_TRUE(std::any_of(timelineRecords.begin(), timelineRecords.end(), [](const tavrel_storage_metadata& r) {
        return r.samplePosition == 80 && r.elementIndex == 1 && r.x == 0.125f;
    }));
}

}  // namespace
}  // namespace vantor_test
