/*
 * Tests a source that delivers a set length of silence and repeats, at every successful read that
 * takes records, the metadata captured from a reference master at one chosen sample. The tests
 * open a fake master, build the source from its handle, descriptor and reference sample, and set
 * the sample count before seeking or reading. Reads and seeks share one position. The capture
 * happens on demand, at the first read or pre-buffering that needs it, and is kept unless it
 * failed or found nothing. Flattening switches the source to the composed layout of ten bed
 * channels followed by the objects.
 */
#include <gtest/gtest.h>

#include <vector>

#include "BlankMasterSource.h"
#include "OpenedMasters.h"

namespace vantor_test {
namespace {

using tavrel_storage::BlankMasterSource;

// Collects the fractions handed to a progress callback and holds the answer given back to the
// caller; a nonzero answer cancels.
struct Calls {
    std::vector<float> seen;
    uint8_t answer = 0;
};

uint8_t count_calls(float fraction, void* user)
{
    auto* c = static_cast<Calls*>(user);
    c->seen.push_back(fraction);
    return c->answer;
}

class BlankSource : public OpenedMasters {
protected:
    // A 1000-sample reference master with 2 bed channels and 2 objects; records at the
    // reference sample 500 for elements 0 and 3, and a later change of element 2.
    Opened reference()
    {
        auto data = FakeMasterData::make(2, 2, 1000);
        data->fillRamp();
        auto bed = record(0, 500);
        bed.gain = 0.5f;
        // The flag is cleared here although the repeat test expects 1 for this element, which
        // shows that the source sets the flag itself instead of copying it.
        bed.updateFlag = 0;
        auto object = record(3, 500);
        object.x = 0.25f;
        object.y = 0.75f;
        auto later = record(2, 600);
        later.x = 0.9f;
        // The records at 0 and 600 lie on either side of 500, the reference sample the tests use,
        // so a capture that picks up earlier or later states would show.
        data->records = {record(1, 0), bed, object, later};
        data_ = data;
        return open(data);
    }

    // Shared with the opened master, so a test can still inject failures after opening it.
    std::shared_ptr<FakeMasterData> data_;
};

TEST_F(BlankSource, TakesTheLayoutOfItsReference)
{
    Opened ref = open(FakeMasterData::make(8, 3, 100));
    BlankMasterSource blank(ref.master, ref.desc, 0);
    EXPECT_EQ(blank.getChannelCount(), 11u);
    EXPECT_EQ(blank.getObjectCount(), 3u);
    // Objects move behind the ten composed bed channels: the first object, element 8 after eight
    // beds, becomes 10, and the others follow in order.
    const std::map<uint32_t, uint32_t> expected{{8, 10}, {9, 11}, {10, 12}};
    EXPECT_EQ(blank.elementMap(), expected);
    uint64_t events = 0, beds = 0;
    // The count is one record per element, 8 + 3 = 11, whatever the number of samples asked for.
    // The bed count may be left out with a null pointer.
    EXPECT_EQ(blank.getEventCount(123456, &events, &beds), 0);
    EXPECT_EQ(events, 11u);
    EXPECT_EQ(beds, 8u);
    EXPECT_EQ(blank.getEventCount(1, &events, nullptr), 0);
    EXPECT_FALSE(blank.isPrimary());
    EXPECT_EQ(blank.getSourceStart(), 0u);
    EXPECT_EQ(blank.getChannel(9).channel_type, TAVREL_STORAGE_CHAN_TYPE_OBJECT);
}

TEST_F(BlankSource, DeliversExactlyItsLengthOfSilence)
{
    Opened ref = reference();
    BlankMasterSource blank(ref.master, ref.desc, 500);
    blank.setSampleCount(480);
    // The target start does not shift the seek range: positions stay local, from 0 to 480.
    blank.setTargetStart(1000);
    EXPECT_EQ(blank.getMasterSampleCount(), 480u);
    EXPECT_EQ(blank.seek(481), TAVREL_STORAGE_RES_FILE_ERROR);
    EXPECT_EQ(blank.seek(480), 0);
    EXPECT_EQ(blank.seek(400), 0);

    Planes<float> planes(4, 120, 7.0f);
    std::vector<tavrel_storage_metadata> records(4);
    uint64_t got = 99;
    // From 400 there are 80 samples left, so a request for 81 is refused whole, not shortened.
    EXPECT_EQ(blank.readFloat(planes.rows.data(), 81, records.data(), 4, 10, &got), TAVREL_STORAGE_RES_FILE_ERROR);
    EXPECT_EQ(got, 99u);
    EXPECT_EQ(planes.data[0][10], 7.0f) << "a refused read changes nothing";

    // With a plane offset of 10, the 80 samples fill indexes 10 to 89 and the values around them
    // must keep their 7.0.
    EXPECT_EQ(blank.readFloat(planes.rows.data(), 80, records.data(), 4, 10, &got), 0);
    EXPECT_EQ(got, 80u);
    for (const auto& plane : planes.data) {
        for (std::size_t i = 0; i < plane.size(); ++i)
            EXPECT_EQ(plane[i], (i >= 10 && i < 90) ? 0.0f : 7.0f) << i;
    }
    uint64_t until = 1;
    // The read ended at 480, the source's length, so no distance is left.
    EXPECT_EQ(blank.getSampleCountUntilNextUpdate(&until, false), 0);
    EXPECT_EQ(until, 0u);
    EXPECT_EQ(blank.readFloat(planes.rows.data(), 1, records.data(), 4, 0, &got), TAVREL_STORAGE_RES_FILE_ERROR);

    Planes<int32_t> ints(4, 20, -1);
    ASSERT_EQ(blank.seek(470), 0);
    // Reading 10 samples from 470 ends exactly at the length and is accepted; the record array may
    // be null.
    EXPECT_EQ(blank.readInt(ints.rows.data(), 10, nullptr, 0, 5, &got), 0);
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(ints.data[3][i], (i >= 5 && i < 15) ? 0 : -1) << i;
}

TEST_F(BlankSource, RepeatsTheReferenceSampleAtEveryRead)
{
    Opened ref = reference();
    BlankMasterSource blank(ref.master, ref.desc, 500);
    blank.setSampleCount(300);

    std::vector<tavrel_storage_metadata> records(4);
    uint64_t got = 0;
    // Two reads of 100 samples start at 0 and 100, and the repeated records are stamped with the
    // start of the read, not with the reference sample 500.
    for (uint64_t expectedPosition : {0u, 100u}) {
        ASSERT_EQ(blank.readFloat(nullptr, 100, records.data(), 4, 0, &got), 0);
        for (uint16_t i = 0; i < 4; ++i) {
            EXPECT_EQ(records[i].elementIndex, i);
            EXPECT_EQ(records[i].samplePosition, expectedPosition);
            EXPECT_EQ(records[i].updateFlag, i == 0 || i == 3 ? 1 : 0) << i;
        }
        EXPECT_EQ(records[0].gain, 0.5f);
        EXPECT_EQ(records[3].x, 0.25f);
        EXPECT_EQ(records[3].y, 0.75f);
        // Elements without a record at the reference sample keep the defaults, even where the
        // reference master changes them later.
        EXPECT_EQ(records[2].x, 0.5f);
        EXPECT_EQ(records[1].gain, 1.0f);
    }

    // The capture leaves the reference master at its start for the clip that plays it.
    float sample = 0.0f;
    float* planes[4] = {&sample, &sample, &sample, &sample};
    std::vector<tavrel_storage_metadata> first(1);
    ASSERT_EQ(tavrel_storage_read_float(ref.master, planes, first.data(), 1, 0, &got), 0);
    EXPECT_EQ(first[0].samplePosition, 0u);
}

TEST_F(BlankSource, FlatteningRenumbersObjectsAndSilencesTheComposedPlanes)
{
    auto data = FakeMasterData::make(6, 2, 100);  // 5.1 and two objects
    // Element 6 is the first object and element 4 a bed channel, so one setting must stay
    // reachable under its new number and the other must disappear while flattening is on.
    data->programValid[2][6] = 1;
    data->programValue[2][6] = 1;
    data->programValid[2][4] = 1;
    data->programValue[2][4] = 1;
    Opened ref = open(data);
    BlankMasterSource blank(ref.master, ref.desc, 0);
    blank.setSampleCount(100);
    EXPECT_TRUE(blank.setFlattening(true));
    EXPECT_TRUE(blank.isFlattening());

    // Twelve planes are ten composed beds plus two objects, four more than the reference master
    // has channels; all must be cleared.
    Planes<float> planes(12, 10, 3.0f);
    std::vector<tavrel_storage_metadata> records(8);
    uint64_t got = 0;
    ASSERT_EQ(blank.readFloat(planes.rows.data(), 10, records.data(), 8, 0, &got), 0);
    for (const auto& plane : planes.data)
        EXPECT_EQ(plane, std::vector<float>(10, 0.0f));
    // The six bed records come out with index 0, while objects 6 and 7 become 10 and 11.
    const uint16_t expected[8] = {0, 0, 0, 0, 0, 0, 10, 11};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(records[i].elementIndex, expected[i]) << i;

    uint8_t valid = 0, value = 0;
    EXPECT_EQ(blank.getProgramTrimBypass(10, &valid, &value), 0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(value, 1) << "asks the reference master for its element 6";
    EXPECT_EQ(blank.getProgramTrimBypass(4, &valid, &value), 0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(value, 0) << "the composed bed has no setting of its own";
    // Index 12 is past the last composed object, 11, yet the call succeeds and gives the value 0.
    EXPECT_EQ(blank.getProgramTrimBypass(12, &valid, &value), 0);
    EXPECT_EQ(value, 0);

    // Without flattening the reference's own numbering applies again, so 4 reaches the bed setting
    // made above.
    blank.setFlattening(false);
    EXPECT_EQ(blank.getProgramTrimBypass(4, &valid, &value), 0);
    EXPECT_EQ(value, 1);
}

TEST_F(BlankSource, CapturesOnceAndReportsProgressAfterwards)
{
    Opened ref = reference();
    BlankMasterSource blank(ref.master, ref.desc, 500);
    blank.setSampleCount(10);
    Calls calls;
    ASSERT_EQ(blank.preBufferMetadata(count_calls, &calls), 0);
    EXPECT_EQ(calls.seen, (std::vector<float>{0.0f, 0.5f, 1.0f})) << "the reference master's own pre-buffering";
    calls.seen.clear();
    ASSERT_EQ(blank.preBufferMetadata(count_calls, &calls), 0);
    // The capture is kept, so the reference master is not pre-buffered again and its 0.5 is
    // missing.
    EXPECT_EQ(calls.seen, (std::vector<float>{0.0f, 1.0f}));

    calls.seen.clear();
    calls.answer = 1;
    // The nonzero answer to the first report stops the call before 1.0 is reported.
    EXPECT_EQ(blank.preBufferMetadata(count_calls, &calls), TAVREL_STORAGE_RES_CANCELLED);
    EXPECT_EQ(calls.seen, (std::vector<float>{0.0f}));
}

TEST_F(BlankSource, AnEmptyCaptureIsRepeatedAndDeliversDefaults)
{
    auto data = FakeMasterData::make(1, 1, 100);
    Opened ref = open(data);
    BlankMasterSource blank(ref.master, ref.desc, 50);
    blank.setSampleCount(100);
    Calls calls;
    ASSERT_EQ(blank.preBufferMetadata(count_calls, &calls), 0);
    ASSERT_EQ(blank.preBufferMetadata(count_calls, &calls), 0);
    // Three reports per call show that the capture ran twice; a kept one would have given 3 + 2 =
    // 5.
    EXPECT_EQ(calls.seen.size(), 6u);

    ASSERT_EQ(blank.seek(20), 0);
    std::vector<tavrel_storage_metadata> records(2);
    uint64_t got = 0;
    ASSERT_EQ(blank.readFloat(nullptr, 5, records.data(), 2, 0, &got), 0);
    tavrel_storage_metadata expected;
    tavrel_storage_set_metadata_defaults(&expected, 1);
    for (uint16_t i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].elementIndex, i);
        EXPECT_EQ(records[i].samplePosition, 20u);
        EXPECT_EQ(records[i].gain, expected.gain);
        EXPECT_EQ(records[i].x, expected.x);
        EXPECT_EQ(records[i].updateFlag, expected.updateFlag);
    }
}

TEST_F(BlankSource, AFailedCaptureIsReportedAndRetried)
{
    Opened ref = reference();
    BlankMasterSource blank(ref.master, ref.desc, 500);
    blank.setSampleCount(10);
    data_->failures["read_float"] = TAVREL_STORAGE_RES_INVALID_FORMAT;
    std::vector<tavrel_storage_metadata> records(4);
    uint64_t got = 0;
    EXPECT_EQ(blank.readFloat(nullptr, 5, records.data(), 4, 0, &got), TAVREL_STORAGE_RES_INVALID_FORMAT);
    data_->failures.clear();
    ASSERT_EQ(blank.readFloat(nullptr, 5, records.data(), 4, 0, &got), 0);
    EXPECT_EQ(records[0].gain, 0.5f);
    // The failed read did not move the position, so the retry still starts at 0.
    EXPECT_EQ(records[0].samplePosition, 0u);
}

TEST_F(BlankSource, RefusesARecordArrayShorterThanItsElements)
{
    Opened ref = reference();
    BlankMasterSource blank(ref.master, ref.desc, 500);
    blank.setSampleCount(10);
    std::vector<tavrel_storage_metadata> records(3);
    uint64_t got = 0;
    // The source has four elements and needs room for a record of each; three are too few.
    EXPECT_EQ(blank.readFloat(nullptr, 5, records.data(), 3, 0, &got), TAVREL_STORAGE_RES_INDEX_OUT_OF_RANGE);
    uint64_t until = 0;
    blank.getSampleCountUntilNextUpdate(&until, true);
    EXPECT_EQ(until, 10u) << "the refused read did not advance";
}

TEST_F(BlankSource, ProgramLevelAnswersAreTheReferenceMasters)
{
    auto data = FakeMasterData::make(1, 1, 100);
    data->contentInfo.video_frame_rate = 3;
    data->contentInfo.start_time_seconds = 3600.0;
    data->spConfigs[1].sp_elements = 9;
    data->ovp.mixlevel = 77;
    data->trims[4].center_trim = -3.0f;
    data->descTexts = {"Left", "Dialog"};
    data->groupTexts = {"Bed", "Objects"};
    data->fileList = {"a.audio", "b.metadata"};
    Opened ref = open(data);
    BlankMasterSource blank(ref.master, ref.desc, 0);
    EXPECT_EQ(blank.getVideoFrameRate(), 3);
    EXPECT_EQ(blank.getStartTimeSeconds(), 3600.0);
    EXPECT_EQ(blank.getAudioSampleRate(), 48000u);
    EXPECT_EQ(blank.getSampleFormat(), TAVREL_STORAGE_SAMPLE_FORMAT_INT24);
    tavrel_storage_sp_config sp{};
    blank.getEmissionSpConfig(&sp);
    EXPECT_EQ(sp.sp_elements, 9);
    tavrel_storage_ovp_metadata ovp{};
    blank.getOvpMetadata(&ovp);
    EXPECT_EQ(ovp.mixlevel, 77);
    ASSERT_NE(blank.getTrimModeRecord(4), nullptr);
    EXPECT_EQ(blank.getTrimModeRecord(4)->center_trim, -3.0f);
    blank.setFlattening(true);
    // Index 1 reaches the reference's second text unchanged: flattening does not renumber or blank
    // the texts at this level.
    EXPECT_STREQ(blank.getChannelDescText(1), "Dialog");
    EXPECT_STREQ(blank.getChannelGroupText(0), "Bed");
    uint64_t files = 0;
    EXPECT_EQ(blank.getMasterFileListCount(&files), 0);
    ASSERT_EQ(files, 2u);
    EXPECT_STREQ(blank.getMasterFileListItem(1), "b.metadata");
}

}  // namespace
}  // namespace vantor_test
