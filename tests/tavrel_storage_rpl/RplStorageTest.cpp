// The print-master storage and its factory over hand-made masters.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "OrvWavFile.h"
#include "RplTestSupport.h"
#include "SimplePrintmasterStorage.h"

using namespace tavrel_storage;
using rpl_test::LogCapture;
using rpl_test::TempDir;
using rpl_test::writeText;

namespace {

// At 48 kHz, 480 samples last 10 ms, so the events in obj1.prm at 0, 5 and 8 ms all fall inside
// the audio, at samples 0, 240 and 384.
constexpr size_t kLength = 480;

// Gives each channel its own rising line, so swapped or shifted channels show up as wrong values.
// ramp(100) runs 100, 113, 126 and ends at 100 + 479 * 13 = 6327, well within int16_t. It holds no
// zero, and neither does ramp(-200), which steps from -5 to 8; a zero read back is therefore
// silence and not a ramp sample.
std::vector<int16_t> ramp(int16_t start)
{
    std::vector<int16_t> samples(kLength);
    for (size_t i = 0; i < kLength; ++i)
        samples[i] = static_cast<int16_t>(start + static_cast<int16_t>(i * 13));
    return samples;
}

// Every test gets a fresh folder holding the same master parts: two bed WAVs, one object WAV and
// its event file. The playlist that ties them together is written later by open(), so a test may
// delete or replace a part first.
class RplStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip inside SetUp also keeps the test body from running, so without sox the whole
        // fixture is skipped, including tests that read no WAV.
        if (!rpl_test::haveTool("sox"))
            GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(rpl_test::soxWav(dir / "L.wav", ramp(100)));
        ASSERT_TRUE(rpl_test::soxWav(dir / "R.wav", ramp(-200)));
        ASSERT_TRUE(rpl_test::soxWav(dir / "obj1.wav", ramp(3000)));
        // The middle line has the short form of six fields, the others the full eight, so both go
        // through the parser. The times become positions by the sample rate: 0.005 * 48000 = 240.
        // The -1000 line is expected back as an event with active 0, and zone code 63 as zones 48.
        writeText(dir / "obj1.prm",
                  "0.000000000 0.250000 0.500000 0.000000 80 0.100000 0 0\n"
                  "0.005000000 -1000 -1000 0.5 63 0.2\n"
                  "0.008000000 1.000000 0.000000 1.000000 71 0.300000 0 1\n"
                  "--END--\n");
    }

    OpenOptions options(PrintmasterStorage::AccessMode mode = PrintmasterStorage::ReadOnly)
    {
        OpenOptions o;
        o.accessMode = mode;
        o.addUserSyncOffset = true;
        return o;
    }

    // Replaces dub_out.rpl on every call and hands the factory the folder, not the file, so the
    // factory has to find the playlist itself. A null result stays null through the pointer cast,
    // which lets callers test it. The storage returned outlives the local factory.
    std::shared_ptr<SimplePrintmasterStorage> open(const std::string& xml,
                                                   PrintmasterStorage::AccessMode mode = PrintmasterStorage::ReadOnly)
    {
        writeText(dir / "dub_out.rpl", xml);
        SimplePrintmasterStorage::Factory factory(log.sys);
        return std::static_pointer_cast<SimplePrintmasterStorage>(factory.openStorageAtPath(dir.path(), options(mode)));
    }

    // Covers the kinds of entry a read must handle: bed channels with a file, a channel named
    // "_none_", and an object with audio and events. The paths are relative and resolve against
    // the master's folder.
    static std::string simpleForm()
    {
        return "<playlist><offset>0</offset><userOffset>0</userOffset><bed>"
               "<channel><audioPath>L.wav</audioPath><id>L</id></channel>"
               "<channel><audioPath>_none_</audioPath><id>C</id></channel>"
               "<channel><audioPath>R.wav</audioPath><id>R</id></channel></bed>"
               "<objectStream><id>0</id><audioPath>obj1.wav</audioPath><metadataPath>obj1.prm</metadataPath>"
               "</objectStream></playlist>";
    }

    // Declared before dir and so destroyed after it. Storages local to a test body go before both,
    // which keeps log.sys valid for as long as they use it.
    LogCapture log;
    TempDir dir;
};

TEST_F(RplStorage, ReadsHandMadeMasterInBothForms)
{
    // The same master in the extended form, with input indices and a group name added. R.wav is
    // named by its absolute path here, so both ways of naming a file must lead to the same
    // samples.
    const std::string extended =
        "<playlistEx><version>1</version><offset>0</offset><userOffset>0</userOffset>"
        "<bed><description>main</description>"
        "<channel><audioPath>L.wav</audioPath><id>L</id><inputIndex>0</inputIndex></channel>"
        "<channel><audioPath>_none_</audioPath><id>C</id><inputIndex>1</inputIndex></channel>"
        "<channel><audioPath>" + (dir / "R.wav").string() + "</audioPath><id>R</id><inputIndex>2</inputIndex></channel>"
        "</bed><objectStream><id>0</id><audioPath>obj1.wav</audioPath><metadataPath>obj1.prm</metadataPath>"
        "<groupName>fx</groupName></objectStream></playlistEx>";
    for (const std::string& xml : {simpleForm(), extended}) {
        auto storage = open(xml);
        ASSERT_TRUE(storage) << log.dump();
        EXPECT_EQ(storage->getEndPosition(), kLength);
        // The playlist numbers its object 0, yet it appears as id 10, because ids 0 to 9 are kept
        // for bed channels. Events carry the same shifted id.
        EXPECT_EQ(storage->getDesc()->getObject(0)->id, 10u);

        // One row for each input: L, C and R in rows 0 to 2, then the object in row 3. The silent
        // channel C keeps its row, otherwise R and the object would move up by one.
        MultiChannelBuffer<int32_t> buffer(4, kLength);
        std::vector<InputControlEvent> events;
        const uint64_t n =
            storage->readAudioAndEvents(0, kLength, buffer, [&](const InputControlEvent& e) { events.push_back(e); });
        EXPECT_EQ(n, kLength);
        const auto left = ramp(100), right = ramp(-200), object = ramp(3000);
        for (size_t i = 0; i < kLength; ++i) {
            // 16-bit samples arrive in the upper half of the 32-bit integer. The second sample of
            // L.wav is 113 and must read as 113 * 65536 = 7405568.
            ASSERT_EQ(buffer[0][i], int32_t(left[i]) * 65536) << i;
            ASSERT_EQ(buffer[1][i], 0);  // "_none_" reads as silence
            ASSERT_EQ(buffer[2][i], int32_t(right[i]) * 65536) << i;
            ASSERT_EQ(buffer[3][i], int32_t(object[i]) * 65536) << i;
        }
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].samplePosition, 0u);
        EXPECT_EQ(events[0].id, 10u);
        EXPECT_EQ(events[0].x, 0.25f);
        EXPECT_EQ(events[1].samplePosition, 240u);
        EXPECT_EQ(events[1].active, 0);
        EXPECT_EQ(events[1].zones, 48u);
        EXPECT_EQ(events[2].samplePosition, 384u);
        EXPECT_EQ(events[2].decorrelation, 1);
    }
}

TEST_F(RplStorage, ReadEdges)
{
    auto storage = open(simpleForm());
    ASSERT_TRUE(storage);
    // Across the end: samples up to the end, zeros after, no event at or past the end.
    storage->seek(kLength - 10, nullptr);
    MultiChannelBuffer<float> buffer(4, 32);
    // Filling the rows with 9.0 first shows that the read writes the zeros after the end itself,
    // instead of leaving the caller's old values there.
    for (uint64_t c = 0; c < 4; ++c)
        std::fill(buffer[c], buffer[c] + 32, 9.0f);
    // Starting at 470, the 32 frames are samples 470 to 479 followed by 22 zeros. The whole 32 is
    // returned, and the position moves on to 502, past the end of the audio.
    EXPECT_EQ(storage->readAudioAndEvents(0, 32, buffer, nullptr), 32u);
    EXPECT_NE(buffer[0][9], 0.0f);
    EXPECT_EQ(buffer[0][10], 0.0f);
    EXPECT_EQ(buffer[0][31], 0.0f);
    EXPECT_EQ(storage->getPosition(), kLength + 22);

    // A read never runs past the caller's rows.
    storage->seek(0, nullptr);
    // The first argument is an offset into the caller's rows. With rows of 32 samples and offset
    // 30 just two fit, so 100 requested frames are cut to 2, and the position advances by what was
    // read, not by what was asked.
    EXPECT_EQ(storage->readAudioAndEvents(30, 100, buffer, nullptr), 2u);
    EXPECT_EQ(storage->getPosition(), 2u);

    // Seek reports the state of every stream; the event exactly at the position has flag 0.
    std::vector<InputControlEvent> states;
    storage->seek(240, [&](const InputControlEvent& e) { states.push_back(e); });
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].updateFlag, 0);
    EXPECT_EQ(states[0].presenceMask, ICE_ALL);
    states.clear();
    // One sample later the event at 240 lies in the past. Its state is still the current one,
    // hence zones 48 again, but the flag becomes 1. One record arrives per seek because the object
    // is the one stream with events.
    storage->seek(241, [&](const InputControlEvent& e) { states.push_back(e); });
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].updateFlag, 1);
    EXPECT_EQ(states[0].zones, 48u);
    // A seek beyond the end is not an error for the caller: it must return without throwing and
    // leaves a message at level 5.
    storage->seek(kLength + 1, nullptr);
    EXPECT_TRUE(log.has(5, "SimplePrintmasterStorage::seek requested beyond end of file"));
}

TEST_F(RplStorage, OpenFailures)
{
    SimplePrintmasterStorage::Factory factory(log.sys);
    // A malformed event line fails the open as invalid format.
    writeText(dir / "obj1.prm", "0 0 0 0 60 0\nbroken\n--END--\n");
    // The first line of the file is valid and the second is not, so one bad line is enough to
    // refuse the whole master. The exception type belongs to PrintmasterStorage, while the missing
    // WAV further down raises the type of the same name in PrintmasterStorageDesc.
    EXPECT_THROW(open(simpleForm()), PrintmasterStorage::InvalidFormatException);
    EXPECT_TRUE(log.hasPrefix(2, "Invalid event sample position: "));
    // A missing event file gives an object without events; a missing WAV fails.
    std::filesystem::remove(dir / "obj1.prm");
    // open() rewrites the playlist but not the parts, so the playlist still names the event file
    // that was just removed.
    EXPECT_TRUE(open(simpleForm()));
    std::filesystem::remove(dir / "obj1.wav");
    EXPECT_THROW(open(simpleForm()), PrintmasterStorageDesc::InvalidFormatException);
}

TEST_F(RplStorage, UserSyncOffsetLimits)
{
    // The storages here are built directly on a descriptor without beds or objects, because the
    // offset rules need no audio. Both storages share this descriptor, so each accepted offset can
    // be read from desc->userOffset.
    auto desc = SimplePrintmasterStorageDesc::create(log.sys, 48000.0, 0.0, 0);
    desc->directory = dir.path();
    desc->descriptorPath = dir / "dub_out.rpl";
    SimplePrintmasterStorage storage(log.sys, desc, false, PrintmasterStorage::ReadOnly, SimplePrintmasterStorage::Add,
                                     nullptr, nullptr);
    EXPECT_THROW(storage.setUserSyncOffset(-1), SimplePrintmasterStorage::InvalidUserSyncOffsetException);
    EXPECT_TRUE(log.has(2, "Cannot set user offset -1: before timecode zero"));
    // The largest offset allowed. A day at 48 kHz has 24 * 3600 * 48000 = 4147200000 samples, so
    // valid values end one below that. This does not fit a signed 32-bit integer, so the offset
    // must be held in 64 bits all the way.
    storage.setUserSyncOffset(4147199999);
    EXPECT_EQ(desc->userOffset, 4147199999);
    EXPECT_DOUBLE_EQ(desc->getOffset(), 4147199999.0 / 48000.0);
    EXPECT_THROW(storage.setUserSyncOffset(4147200000), SimplePrintmasterStorage::InvalidUserSyncOffsetException);
    EXPECT_TRUE(log.has(2, "Cannot set user offset 4147200000: at or past 24 hours"));

    SimplePrintmasterStorage plain(log.sys, desc, false, PrintmasterStorage::ReadOnly,
                                   SimplePrintmasterStorage::DoNotAdd, nullptr, nullptr);
    // With DoNotAdd the limits do not apply: a negative offset, refused above, is stored as it is.
    plain.setUserSyncOffset(-99);
    EXPECT_EQ(desc->userOffset, -99);
}

// A WAV file that accepts fewer samples than asked.
class ShortWriter : public AudioStorage {
public:
    // The length given here is reported as the sample count and does not grow with writes.
    explicit ShortWriter(uint64_t length_) : length(length_) {}
    uint64_t length;
    uint64_t seek(uint64_t frame) override { return frame; }
    uint64_t readInt(int32_t**, uint64_t) override { return 0; }
    uint64_t readFloat(float**, uint64_t) override { return 0; }
    uint64_t readIntBlock(int32_t*, uint64_t) override { return 0; }
    uint64_t readFloatBlock(float*, uint64_t) override { return 0; }
    // All four write calls accept half of the frames, so the test does not depend on which of them
    // the storage picks. A request for 16 frames reports 8.
    uint64_t writeInt(int32_t**, uint64_t f) override { return f / 2; }
    uint64_t writeFloat(float**, uint64_t f) override { return f / 2; }
    uint64_t writeIntBlock(int32_t*, uint64_t f) override { return f / 2; }
    uint64_t writeFloatBlock(float*, uint64_t f) override { return f / 2; }
    void sync() override {}
    uint64_t getSampleCount() override { return length; }
    double getSampleRate() override { return 48000.0; }
    uint32_t getSampleFormat() override { return 3; }
    uint32_t getChannelCount() override { return 1; }
};

// The smallest layout with both kinds of input: two bed channels on inputs 0 and 1 and one object
// on input 2. Blocks written to it therefore need three rows. It is the generic descriptor type,
// which createStorage takes as a request and openStorage turns down.
std::shared_ptr<GenericPrintmasterStorageDesc> layout(uint32_t objectId = 10)
{
    auto desc = std::make_shared<GenericPrintmasterStorageDesc>(FrameRateCode(), -1.0, 0.0, 48000.0, 2);
    PrintmasterStorageDesc::Bed bed("", "");
    bed.addChannel(PrintmasterStorageDesc::BedChannel(0, 0, 0));
    bed.addChannel(PrintmasterStorageDesc::BedChannel(1, 1, 1));
    desc->addBed(bed);
    desc->addObject(PrintmasterStorageDesc::Object(objectId, 2, "", ""));
    return desc;
}

TEST_F(RplStorage, CreateNamesFilesAndChecksLayout)
{
    SimplePrintmasterStorage::Factory factory(log.sys);
    auto storage = std::static_pointer_cast<SimplePrintmasterStorage>(
        factory.createStorage(dir / "new" / "take.rpl", layout(25), options(PrintmasterStorage::ReadWrite)));
    auto desc = std::static_pointer_cast<SimplePrintmasterStorageDesc>(storage->getDesc());
    // File names start with the stem of the requested path. Beds count from 01, and objects count
    // from 1 starting at id 10, so id 25 becomes 25 - 9 = 16 and the default id 10 becomes Obj_1.
    EXPECT_EQ(desc->bedAt(0).channelAt(1).audioPath, std::filesystem::path("take_Bed.01.R.wav"));
    EXPECT_EQ(desc->objectAt(0).audioPath, std::filesystem::path("take_Obj_16.wav"));
    EXPECT_EQ(desc->objectAt(0).metadataPath, std::filesystem::path("take_Obj_16.prm"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "new"));

    // Id 9 is the highest one refused, as ids 0 to 9 belong to the first 10 input channels.
    EXPECT_THROW(factory.createStorage(dir / "x.rpl", layout(9), options()), PrintmasterStorage::InvalidObjectIdException);
    EXPECT_TRUE(log.has(2, "No objects are allowed in first 10 input channels"));
    // The bed number is padded to two digits but not cut to two: 100 is written in full.
    EXPECT_EQ(bedChannelFileName("s", 100, 36), "s_Bed.100.LFE2.wav");
}

// A saved master at take.rpl of the layout the tests write: a save replaces only files of the
// master it saves over.
void saveFirstTake(tavrel_storage_sys_s* sys, const std::filesystem::path& path, const OpenOptions& options)
{
    SimplePrintmasterStorage::Factory factory(sys);
    auto first = factory.createStorage(path, layout(), options);
    // A failing ASSERT leaves this helper alone, not the calling test, which carries on with the
    // failure recorded.
    ASSERT_TRUE(first->setArmed(true));
    MultiChannelBuffer<int32_t> block(3, 64);
    // Writes audio with an empty event list; the sync that follows completes the files on disk.
    // The storage is then destroyed on return, before the caller creates its own on the same path.
    first->writeAudioAndClearEvents(0, 64, block, {});
    first->writeSync(nullptr, nullptr);
}

TEST_F(RplStorage, WriteFaultsAreReported)
{
    saveFirstTake(log.sys, dir / "take.rpl", options(PrintmasterStorage::ReadWrite));
    SimplePrintmasterStorage::Factory factory(log.sys);
    auto storage = std::static_pointer_cast<SimplePrintmasterStorage>(
        factory.createStorage(dir / "take.rpl", layout(), options(PrintmasterStorage::ReadWrite)));
    ASSERT_TRUE(storage->setArmed(true));
    MultiChannelBuffer<int32_t> block(3, 64);
    for (uint64_t i = 0; i < 64; ++i)
        block[2][i] = int32_t(i) << 16;
    InputControlEvent event;
    event.presenceMask = 0x459f;
    event.id = 10;
    // Sample 8 at 48 kHz is 8 / 48000 = 0.000166667 s, the time expected in the event file below.
    // Of the position, just x is set, so the 0.5 and 0 beside it there are default values.
    event.samplePosition = 8;
    event.x = 0.75f;
    EXPECT_EQ(storage->writeAudioAndClearEvents(0, 64, block, {event}), 64u);

    // An event file that cannot be written fails the sync and keeps the old file.
    writeText(dir / "take_Obj_1.prm", "old\n");
    // A save goes to a ".partial" name before it replaces the real file. A directory under that
    // name makes the write fail on any platform and for any user, which file permissions would not
    // ensure.
    std::filesystem::create_directories(dir / "take_Obj_1.prm.partial");
    EXPECT_THROW(storage->writeSync(nullptr, nullptr), PrintmasterStorage::FileIoException);
    EXPECT_EQ(rpl_test::readText(dir / "take_Obj_1.prm"), "old\n");
    std::filesystem::remove(dir / "take_Obj_1.prm.partial");
    // The failed sync must not lose the event: once the obstacle is gone, a second sync writes it
    // with no new write call in between.
    storage->writeSync(nullptr, nullptr);
    EXPECT_EQ(rpl_test::readText(dir / "take_Obj_1.prm"),
              "0.000166667 0.750000 0.500000 0.000000 61 0.000000 0 0\n--END--\n");

    // A short WAV write fails the write.
    storage->addAudioStorage(7, std::make_shared<ShortWriter>(64));
    // The short writer sits on channel 7, so the block needs rows 0 to 7. All eight exist here and
    // the write reaches the short file, while the three-row block below is refused for its missing
    // row.
    MultiChannelBuffer<int32_t> wide(8, 16);
    EXPECT_THROW(storage->writeAudioAndClearEvents(0, 16, wide, {}), PrintmasterStorage::FileIoException);
    EXPECT_TRUE(log.has(2, "incomplete write: 8"));
    // A block without a row for a file's channel is refused before anything is written.
    EXPECT_THROW(storage->writeAudioAndClearEvents(0, 16, block, {}), PrintmasterStorage::InvalidFormatException);
}

TEST_F(RplStorage, FilesOutsideTheFolderAreNeverRewritten)
{
    TempDir other;
    writeText(other / "foreign.prm", "0 0.5 0.5 0 60 0\n--END--\n");
    ASSERT_TRUE(rpl_test::soxWav(other / "foreign.wav", ramp(5)));
    const std::string xml = "<playlist><bed><channel><audioPath>L.wav</audioPath><id>L</id></channel></bed>"
                            "<objectStream><audioPath>" + (other / "foreign.wav").string() +
                            "</audioPath><metadataPath>" + (other / "foreign.prm").string() +
                            "</metadataPath></objectStream></playlist>";
    // The whole file is kept as bytes, header included, so that a rewritten header would be
    // noticed as well as changed samples.
    const std::string foreignAudio = rpl_test::readText(other / "foreign.wav");
    auto storage = open(xml, PrintmasterStorage::ReadWrite);
    ASSERT_TRUE(storage);
    storage->setArmed(true);
    // The outside files stay readable; every write is refused before a byte changes.
    MultiChannelBuffer<float> block(2, 16);
    EXPECT_THROW(storage->writeAudioAndClearEvents(0, 16, block, {}), PrintmasterStorage::FileIoException);
    EXPECT_NO_THROW(storage->writeSync(nullptr, nullptr));
    // Destroying the storage before comparing brings anything done on closing into the check too.
    storage.reset();
    EXPECT_EQ(rpl_test::readText(other / "foreign.prm"), "0 0.5 0.5 0 60 0\n--END--\n");
    EXPECT_EQ(rpl_test::readText(other / "foreign.wav"), foreignAudio);

    // Arming keeps an outside file that an object names; writing events for it is refused.
    auto desc = SimplePrintmasterStorageDesc::create(log.sys, 48000.0, 0.0, 0);
    desc->directory = dir.path();
    desc->descriptorPath = dir / "x.rpl";
    // Here the object has no audio file, just an event file outside the folder. That separates the
    // refusal of events from the refusal of audio, which the first half of the test meets.
    desc->addObject(SimplePrintmasterStorageDesc::Object(0, 10, 0, "_none_", other / "foreign.prm", "", ""));
    SimplePrintmasterStorage fresh(log.sys, desc, false, PrintmasterStorage::ReadWrite,
                                   SimplePrintmasterStorage::DoNotAdd, nullptr, nullptr);
    EXPECT_TRUE(fresh.setArmed(true));
    MultiChannelBuffer<float> one(1, 16);
    InputControlEvent moved;
    moved.presenceMask = 0x459f;
    moved.id = 10;
    moved.x = 0.75f;
    EXPECT_THROW(fresh.writeAudioAndClearEvents(0, 16, one, {moved}), PrintmasterStorage::FileIoException);
    // Nothing written: a flush has nothing to change outside.
    EXPECT_NO_THROW(fresh.writeSync(nullptr, nullptr));
    EXPECT_EQ(rpl_test::readText(other / "foreign.prm"), "0 0.5 0.5 0 60 0\n--END--\n");
}

TEST_F(RplStorage, CancelledFlushKeepsOldFilesAndStaysPending)
{
    saveFirstTake(log.sys, dir / "take.rpl", options(PrintmasterStorage::ReadWrite));
    SimplePrintmasterStorage::Factory factory(log.sys);
    auto storage = std::static_pointer_cast<SimplePrintmasterStorage>(
        factory.createStorage(dir / "take.rpl", layout(), options(PrintmasterStorage::ReadWrite)));
    storage->setArmed(true);
    MultiChannelBuffer<int32_t> block(3, 64);
    std::vector<InputControlEvent> events;
    for (int i = 0; i < 4; ++i) {
        InputControlEvent e;
        e.presenceMask = 0x459f;
        e.id = 10;
        e.samplePosition = uint64_t(i) * 10;
        e.x = 0.1f * float(i);
        events.push_back(e);
    }
    storage->writeAudioAndClearEvents(0, 64, block, events);
    // The events above are still in memory at this point. Putting a known text in the file now
    // makes it plain whether a flush has replaced it.
    writeText(dir / "take_Obj_1.prm", "old\n");
    int calls = 0;
    // The callback returns true to go on and false to cancel. The first call gives 1 < 2 and
    // continues, the second gives 2 < 2 and cancels, so the flush stops after it has begun. The
    // lambda captures nothing; its counter comes in through the context pointer.
    storage->writeSync([](float, void* c) { return ++*static_cast<int*>(c) < 2; }, &calls);
    EXPECT_EQ(rpl_test::readText(dir / "take_Obj_1.prm"), "old\n");
    EXPECT_TRUE(storage->isSyncPending());
    // Without a callback nothing can cancel, so this flush finishes the pending work and clears
    // the pending state.
    storage->writeSync(nullptr, nullptr);
    EXPECT_FALSE(storage->isSyncPending());
    EXPECT_NE(rpl_test::readText(dir / "take_Obj_1.prm"), "old\n");
}

}  // namespace

namespace {

TEST_F(RplStorage, FactoryRules)
{
    SimplePrintmasterStorage::Factory factory(log.sys);
    // Another plug-in's descriptor gives no storage.
    EXPECT_FALSE(factory.openStorage(layout(), options()));

    writeText(dir / "dub_out.rpl", simpleForm());
    OpenOptions o = options();
    o.keepObjectIds = true;
    o.videoFrameRate = FrameRateCode(FrameRateCode::Fps25);
    // Opening in two steps, descriptor first and storage second, shows where the frame rate comes
    // in: it is passed to both calls but appears after openStorage.
    auto desc = factory.openDesc(dir.path(), o);
    EXPECT_EQ(desc->getFrameRate(), FrameRateCode());  // the descriptor itself carries no rate
    auto storage = factory.openStorage(desc, o);
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->getDesc()->getFrameRate(), FrameRateCode(FrameRateCode::Fps25));
    // The options' rate wins; with keepObjectIds the object keeps the number of the file.
    EXPECT_EQ(storage->getDesc()->getObject(0)->id, 10u);

    // Versions other than unset and 1.0 are refused after the folder is made.
    auto requested = layout();
    requested->version = FormatVersion(1, 1, 0);
    EXPECT_THROW(factory.createStorage(dir / "v" / "x.rpl", requested, options()),
                 PrintmasterStorage::InvalidVersionException);
    EXPECT_TRUE(log.has(2, "Unsupported version requested: 1.1.0"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "v"));
    requested->version = FormatVersion(1, 0, 0);
    EXPECT_TRUE(factory.createStorage(dir / "v" / "x.rpl", requested, options()));
}

TEST_F(RplStorage, ArmingMakesFilesOfTheDescriptorFormat)
{
    SimplePrintmasterStorage::Factory factory(log.sys);
    for (uint32_t format : {2u, 0u}) {
        auto requested = layout();
        requested->sampleFormat = format;
        const std::string name = "f" + std::to_string(format) + ".rpl";
        auto storage = factory.createStorage(dir / name, requested, options(PrintmasterStorage::ReadWrite));
        EXPECT_TRUE(storage->setArmed(true));
        EXPECT_TRUE(storage->setArmed(true));  // the second arming makes nothing new
        // Disarming leaves the files attached: the write that follows still puts its 10 samples
        // into them.
        EXPECT_TRUE(storage->setArmed(false));
        MultiChannelBuffer<int32_t> block(3, 10);
        storage->writeAudioAndClearEvents(0, 10, block, {});
        storage->writeSync(nullptr, nullptr);
        const std::string stem = "f" + std::to_string(format);
        // The storage is still open while this second reader looks at the file, so the header must
        // already be right after writeSync and may not wait for the close.
        OrvWavFile file(log.sys, dir / (stem + "_Bed.01.L.wav"), "rb");
        // Format 2 is kept as requested, while a descriptor with format 0 gets files of format 3.
        EXPECT_EQ(file.getSampleFormat(), format == 2 ? 2u : 3u);
        EXPECT_EQ(file.getSampleCount(), 10u);
        // An object with a stream but no events gets a file of the terminator alone.
        EXPECT_EQ(rpl_test::readText(dir / (stem + "_Obj_1.prm")), "--END--\n");
    }
}

}  // namespace

namespace {

// --- events streamed from their files ------------------------------------------------------------

std::string describeEvent(const InputControlEvent& e)
{
    char text[400];
    // Nine significant digits tell any two different float values apart, so equal text means equal
    // fields and a failure prints readably. The spaces around the id matter as well: the streaming
    // test below removes records by searching for " id9999 ".
    std::snprintf(text, sizeof text,
                  "%llu id%u m%04x u%u h%u x%.9g y%.9g z%.9g s%.9g el%u zo%u de%u in%u ht%d br%d ac%u ra%u tb%u g%.9g",
                  static_cast<unsigned long long>(e.samplePosition), e.id, e.presenceMask, e.updateFlag, e.held, e.x,
                  e.y, e.z, e.size, e.elevation, e.zones, e.decorrelation, e.interpolate, e.headTrackMode,
                  e.binauralRenderMode, e.active, e.rampLength, e.trimBypass, e.gain);
    return text;
}

// An event file of `count` lines every `step` samples, with runs of repeated states (kept as
// held events), sizes that cross the decorrelation thresholds, both line forms, and optionally
// one line out of time order.
std::string eventFile(size_t count, uint64_t step, bool outOfOrder)
{
    std::string text;
    const char* zones[] = {"80", "63", "71", "60"};
    for (size_t i = 0; i < count; ++i) {
        uint64_t at = i * step;
        if (outOfOrder && i == count / 2)
            at = step / 2;
        char line[200];
        const double x = 0.125 * double((i / 3) % 7);
        const double size = (i / 50) % 2 ? 0.05 : 0.01;
        // Every fifth line has all eight fields, the others stop after the size. Nine decimals in
        // the time place an event within half a nanosecond, far below the 20.8 microseconds of one
        // sample, so rounding gives back the intended position.
        if (i % 5 == 0)
            std::snprintf(line, sizeof line, "%.9f %.6f %.6f %.6f %s %.6f %d %d\n", double(at) / 48000.0, x, 0.5,
                          (i / 7) % 2 ? 1.0 : 0.0, zones[(i / 11) % 4], size, int(i / 13) % 2, int(i / 17) % 2);
        else
            std::snprintf(line, sizeof line, "%.9f %.6f %.6f %.6f %s %.6f\n", double(at) / 48000.0, x, 0.5,
                          (i / 7) % 2 ? 1.0 : 0.0, zones[(i / 11) % 4], size);
        text += line;
    }
    return text + "--END--\n";
}

TEST_F(RplStorage, StreamedEventsReadAsAWholeLoadDoes)
{
    constexpr size_t kSamples = 48000;
    std::vector<int16_t> silence(kSamples, 0);
    ASSERT_TRUE(rpl_test::soxWav(dir / "a.wav", silence));
    ASSERT_TRUE(rpl_test::soxWav(dir / "b.wav", silence));
    const std::string xml = "<playlist><objectStream><audioPath>a.wav</audioPath><metadataPath>a.prm</metadataPath>"
                            "</objectStream><objectStream><audioPath>b.wav</audioPath><metadataPath>b.prm"
                            "</metadataPath></objectStream></playlist>";
    writeText(dir / "dub_out.rpl", xml);

    // Reads, seeks (forward, back before what was dropped, past the end) and counts.
    struct Step {
        enum { Seek, Read } what;
        uint64_t value;
    };
    // The steps depend on each other, since every read moves the position. Reading 20000 from
    // 29999 runs past the end at 48000, and reading 10280 from 2000 stops at 12280, one sample
    // before the next seek.
    const std::vector<Step> steps = {
        {Step::Read, 1000},  {Step::Read, 7000},  {Step::Seek, 100},   {Step::Read, 9000}, {Step::Seek, 30000},
        {Step::Read, 4096},  {Step::Seek, 29999}, {Step::Read, 20000}, {Step::Seek, 47990}, {Step::Read, 1000},
        {Step::Seek, 12345}, {Step::Read, 48000}, {Step::Seek, 0},     {Step::Read, 333},
        // Just past what a read dropped: the state comes from dropped events (decorrelation on).
        {Step::Seek, 2000},  {Step::Read, 10280}, {Step::Seek, 12281}, {Step::Read, 50},
    };
    // Runs the steps on one storage and records as text all it reports: event counts, seek states,
    // events read and static answers. Two storages behave alike when their records match line by
    // line. The audio is silent and not compared.
    auto play = [&](PrintmasterStorage& storage) {
        std::vector<std::string> out;
        auto sink = [&out](const InputControlEvent& e) { out.push_back(describeEvent(e)); };
        out.push_back("total " + std::to_string(storage.getEventCount()));
        storage.seek(0, sink);
        for (const Step& step : steps) {
            if (step.what == Step::Seek) {
                out.push_back("seek " + std::to_string(step.value));
                storage.seek(step.value, sink);
            } else {
                MultiChannelBuffer<int32_t> block(2, step.value);
                // Asked before the read, when a streaming storage may not have loaded the events
                // in question yet; the answers must still match those of a whole load.
                out.push_back("pending " + std::to_string(storage.getPendingEventCount(step.value)) + " next " +
                              std::to_string(storage.getSamplesUntilNextUpdate(true)));
                storage.readAudioAndEvents(0, step.value, block, sink);
            }
            InputControlEvent statics;
            statics.id = 10;
            statics.presenceMask = ICE_HEAD_TRACK_MODE;
            // Asked again after every step, because whether an attribute is static concerns all
            // events of the object and must not change with the part held in memory.
            const bool fixed = storage.getEventAttributeStatic(statics);
            out.push_back("static " + std::to_string(fixed) + " " + std::to_string(statics.headTrackMode));
        }
        return out;
    };

    const struct {
        const char* name;
        size_t count;
        uint64_t step;
        bool outOfOrder;
        bool decorrelate;
    } cases[] = {
        {"dense, in order", 12000, 4, false, false},
        {"dense, size-driven decorrelation", 12000, 4, false, true},
        {"sparse", 300, 160, false, false},
        {"one line out of order", 12000, 4, true, false},
        {"events past the audio", 9000, 7, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(dir / "a.prm", eventFile(c.count, c.step, c.outOfOrder));
        // The second object has a third of the lines at a step that shares no factor with the
        // first: 13 against 4 in the dense cases. Their events meet every 52 samples and
        // interleave otherwise, which tests the merging of two streams.
        writeText(dir / "b.prm", eventFile(c.count / 3, c.step * 3 + 1, false));
        SimplePrintmasterStorage::Factory factory(log.sys);
        OpenOptions o = options();
        o.sizeDrivenDecorrelation = c.decorrelate;
        auto streamedStorage =
            std::static_pointer_cast<SimplePrintmasterStorage>(factory.openStorageAtPath(dir.path(), o));
        ASSERT_TRUE(streamedStorage);
        // Streaming needs a file in time order. The file with the misplaced line is loaded whole,
        // and this is decided for each object, so the second one is still streamed.
        EXPECT_EQ(streamedStorage->streamedObjectCount(), c.outOfOrder ? 1u : 2u);
        auto whole = std::static_pointer_cast<SimplePrintmasterStorage>(factory.openStorageAtPath(dir.path(), o));
        ASSERT_TRUE(whole);
        // A change of a static attribute of an element without events loads every object whole.
        InputControlEvent none;
        none.id = 9999;
        whole->setEventAttributeStatic(none);
        ASSERT_EQ(whole->streamedObjectCount(), 0u);
        // The changed read-only master keeps only a window of its events in memory.
        EXPECT_LE(whole->eventsInMemory(), 2000u);

        const std::vector<std::string> a = play(*streamedStorage);
        std::vector<std::string> b = play(*whole);
        // The reference has one more stream (the element touched above): its seek records go.
        b.erase(std::remove_if(b.begin(), b.end(),
                               [](const std::string& line) { return line.find(" id9999 ") != std::string::npos; }),
                b.end());
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i], b[i]) << "line " << i;
        // Memory stays with the reader: far fewer events kept than the file holds.
        uint64_t kept = 0;
        for (const auto& entry : streamedStorage->getStreams())
            kept += entry.second->getEventCount();
        // The two ordered cases of 12000 lines are held to this limit: below 6000 events kept, out
        // of 16000 lines in both files. The unordered case is left out because its first object is
        // loaded whole.
        if (!c.outOfOrder && c.count > 10000) {
            EXPECT_LT(kept, c.count / 2);
        }
    }
}

}  // namespace

namespace {

TEST(ObjectControlStreamDrop, SeeksAfterADropGiveTheStateOfTheWholeStream)
{
    // Events that carry some attributes only: a seek's state gathers them from far back.
    auto fill = [](ObjectControlStream& s, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            InputControlEvent e;
            e.id = 10;
            e.samplePosition = i * 10;
            const uint16_t masks[] = {ICE_X, ICE_Y | ICE_Z, ICE_GAIN, ICE_X | ICE_SIZE, ICE_HEAD_TRACK_MODE};
            // Each event carries one or two attributes, in turn, and trim bypass comes just once
            // in 97 events. The fields are all filled in, but the mask decides which of them
            // count, so a state taken from the latest event alone would be wrong.
            e.presenceMask = (i % 97 == 0) ? uint16_t(ICE_TRIM_BYPASS) : masks[i % 5];
            e.x = 0.001f * float(i);
            e.y = 0.002f * float(i % 300);
            e.z = 0.5f;
            e.gain = -float(i % 40);
            e.size = 0.01f * float(i % 9);
            e.headTrackMode = int32_t(i % 3);
            e.trimBypass = uint8_t(i % 2);
            s.addEvent(e, 1);
        }
    };
    for (const bool decorrelate : {false, true}) {
        ObjectControlStream whole(decorrelate), dropped(decorrelate);
        fill(whole, 0, 2000);
        fill(dropped, 0, 1200);
        // Events sit at multiples of 10, so the last one at or before the limit of 9005 is at
        // 9000. It must stay, since it is still in force at the limit. For 15000 an event lies on
        // the limit itself and becomes the first one kept.
        dropped.dropBefore(9005);  // keeps the event at 9000 and what follows
        // Adding goes on after a drop, as it does when a file is read piece by piece, and the
        // second drop then has to build on what the first one left.
        fill(dropped, 1200, 2000);
        dropped.dropBefore(15000);
        uint64_t first = 0;
        ASSERT_TRUE(dropped.firstEventPosition(first));
        EXPECT_EQ(first, 15000u);
        // Covers the first kept event, the sample after it, the next event, a point between
        // events, the last event at 19990 and a point past them all. At 15000 the trim bypass in
        // force comes from event 1455 at 14550, which has been dropped; the next one is event
        // 1552.
        for (const uint64_t at : {15000ull, 15001ull, 15010ull, 16005ull, 19990ull, 25000ull}) {
            InputControlAttributes a, b;
            whole.seek(at, a);
            dropped.seek(at, b);
            InputControlEvent ea, eb;
            // The attributes are copied into full events so that describeEvent can print them.
            static_cast<InputControlAttributes&>(ea) = a;
            static_cast<InputControlAttributes&>(eb) = b;
            EXPECT_EQ(describeEvent(ea), describeEvent(eb)) << "at " << at;
            // The seek also sets where reading goes on, so the following event is compared too.
            // There may be none, as after the last event; then both streams have to say so.
            const bool hasA = whole.peekEvent(ea), hasB = dropped.peekEvent(eb);
            ASSERT_EQ(hasA, hasB);
            if (hasA) {
                EXPECT_EQ(describeEvent(ea), describeEvent(eb)) << "next after " << at;
            }
        }
    }
}

}  // namespace
