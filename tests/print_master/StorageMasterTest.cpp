/*
 * Tests the tavrel_storage C interface against masters kept in memory, so that status codes,
 * record delivery and calls to the storage can be checked without a disk. A fixture registers open
 * and create entries for master type 2; these build a master around a factory on the running
 * test's store, which keeps its contents from one master to the next. A typical test creates a
 * master, writes a known pattern, closes it, opens it again and compares what comes back. Reads go
 * through a helper that asks for the record count first and then checks that the read delivers
 * just that many. Several tests alter the store directly, to inject exceptions, false counts or
 * events no channel owns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "MemoryStorage.h"
#include "ovmd/AdmOvmdHelper.h"
#include "print_master/AudioStorage.h"
#include "print_master/MetadataRecordConversion.h"
#include "tavrel_storage/tavrel_storage.h"

using namespace tavrel_storage;
using memtest::MemoryFactory;
using memtest::Store;

namespace {

// The plug-in entries reach the store of the running test.
Store* g_store = nullptr;

// Wraps a new factory on g_store in a master and opens it. The fixture must have set g_store
// before, because it is dereferenced here. A master that opened passes to the caller, who closes
// it.
uint8_t memoryOpen(tavrel_storage_sys_s* sys, const char* path, uint8_t mode, tavrel_storage_progress_callback progress,
                   void* user, tavrel_storage_master_i** outMaster, const tavrel_storage_master_desc** outDesc)
{
    tavrel_storage_master_i* master = tavrel_storage_make_master(sys, std::make_shared<MemoryFactory>(*g_store), 2);
    if (!master)
        return TAVREL_STORAGE_RES_NOT_MADE;
    const uint8_t status = master->open(path, mode, progress, user, outDesc);
    // Status 1, a cancelled open, takes this branch as well as the errors. The half-opened master
    // is deleted here and the caller gets null, which the cancel and exception tests check.
    if (status != 0) {
        tavrel_storage_delete_master(master);
        master = nullptr;
    }
    *outMaster = master;
    return status;
}

// Counterpart of memoryOpen with the same ownership rule: a master comes back with status 0, and a
// failed create deletes it and hands back null.
uint8_t memoryCreate(tavrel_storage_sys_s* sys, const char* path, uint8_t mode, const tavrel_storage_master_desc* desc,
                     tavrel_storage_master_i** outMaster)
{
    tavrel_storage_master_i* master = tavrel_storage_make_master(sys, std::make_shared<MemoryFactory>(*g_store), 2);
    if (!master)
        return TAVREL_STORAGE_RES_NOT_MADE;
    const uint8_t status = master->create(path, mode, desc);
    if (status != 0) {
        tavrel_storage_delete_master(master);
        master = nullptr;
    }
    *outMaster = master;
    return status;
}

// Records name a channel by its index in the table, 0 to 3, and not by its channel_id. Indices 0
// and 1 are the bed speakers, 2 and 3 the objects.
constexpr uint16_t kChannels = 4;  // L, R, two objects
constexpr const char* kPath = "/memory/show.tavrel";

// Holds the store, the system and a four-channel float descriptor that a test may alter before it
// calls create(). Googletest builds a new fixture object for each test, so no stored master leaks
// into the next one.
class StorageMasterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the entries are registered, since they read this pointer as soon as a master
        // is opened or created.
        g_store = &store_;
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        // The type registered here has to agree with desc_.master_type below and with the type the
        // entries pass to tavrel_storage_make_master.
        tavrel_storage_register_open(sys_, 2, memoryOpen);
        tavrel_storage_register_create(sys_, 2, memoryCreate);
        // The ids leave gaps on purpose of use: 0, 3 to 9 and anything above 11 name no channel,
        // which the test with orphaned events needs.
        table_ = {{1, TAVREL_STORAGE_CHAN_TYPE_L, 0},
                  {2, TAVREL_STORAGE_CHAN_TYPE_R, 0},
                  {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0},
                  {11, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 1}};
        desc_.master_type = 2;
        desc_.audio_sample_rate_hz = 48000;
        desc_.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_FLOAT32;
        desc_.channel_count = kChannels;
        // The descriptor only points into table_, so table_ must not be resized or destroyed while
        // desc_ is in use.
        desc_.channels = table_.data();
    }
    void TearDown() override
    {
        tavrel_storage_sys_destroy(sys_);
        g_store = nullptr;
    }

    // Uses EXPECT because googletest's ASSERT macros return without a value and cannot stand in a
    // function that returns a pointer. After a failure the result may be null, so a caller that
    // goes on should check it.
    tavrel_storage_master_i* create()
    {
        tavrel_storage_master_i* m = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(sys_, kPath, TAVREL_STORAGE_OPEN_MODE_CREATE, &desc_, &m), 0);
        return m;
    }
    tavrel_storage_master_i* open(uint8_t mode = TAVREL_STORAGE_OPEN_MODE_READ_ONLY)
    {
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, kPath, mode, nullptr, nullptr, &m, &d), 0);
        return m;
    }

    // Starts from the library defaults, so the fields not set here still hold usable values. The
    // first test relies on this when it expects y to be 0.5.
    static tavrel_storage_metadata objectRecord(uint16_t element, uint64_t position, float x)
    {
        tavrel_storage_metadata r;
        tavrel_storage_set_metadata_defaults(&r, 1);
        r.elementIndex = element;
        r.samplePosition = position;
        r.x = x;
        return r;
    }

    // Writes `total` samples of a fixed pattern in blocks, with object records at the given
    // positions (element 2 moves; element 3 stays where its first record puts it).
    void writeMaster(tavrel_storage_master_i* m, uint64_t total, uint64_t block,
                     const std::vector<std::pair<uint64_t, float>>& moves)
    {
        // One buffer per channel is reused for every block. The planes are set again in the loop,
        // but the buffers keep their size of one full block.
        std::vector<std::vector<float>> data(kChannels, std::vector<float>(block));
        std::vector<float*> planes(kChannels);
        float current = 0.5f;  // element 2's x at the block start, as a reader would pass it on
        for (uint64_t start = 0; start < total; start += block) {
            // Shortens the last block when total is no multiple of block: 2500 samples in blocks
            // of 1000 are written as 1000, 1000 and 500.
            const uint64_t n = std::min(block, total - start);
            for (uint16_t c = 0; c < kChannels; ++c) {
                planes[c] = data[c].data();
                for (uint64_t i = 0; i < n; ++i)
                    data[c][i] = sample(c, start + i);
            }
            std::vector<tavrel_storage_metadata> records;
            // Every block opens with one record per channel at its first sample. Element 2 has to
            // restate its current x there: after a move to 0.75 at 1500, the block at 2000 repeats
            // 0.75. A fixed 0.5 would write a jump back that the tests would see as one more
            // change.
            for (uint16_t c = 0; c < kChannels; ++c)
                records.push_back(objectRecord(c, start, c == 3 ? 0.25f : c == 2 ? current : 0.5f));
            for (const auto& move : moves) {
                // The window includes its start and excludes its end, so a move at 3000 belongs to
                // the block that starts there. It then follows that block's opening record for the
                // same position, and the tests expect the later record to hold.
                if (move.first >= start && move.first < start + n) {
                    records.push_back(objectRecord(2, move.first, move.second));
                    current = move.second;
                }
            }
            // A failing ASSERT leaves only this helper, not the test that called it.
            ASSERT_EQ(tavrel_storage_write_float(m, planes.data(), 0, n, records.data(), records.size()), 0);
        }
    }

    // Awkward values on purpose: bit-exactness is checked with memcmp.
    static float sample(uint16_t channel, uint64_t position)
    {
        // Positions 3, 10, 17 and so on hold negative zero, which compares equal to zero but
        // differs in its bits; 5, 12, 19 and so on hold the smallest denormal, which any flush to
        // zero would lose. Elsewhere the value is a ramp from -0.5, with position 1 of channel 0
        // giving -0.499, and the small step per channel shows up swapped planes.
        const uint64_t k = position % 7;
        if (k == 3)
            return -0.0f;
        if (k == 5)
            return std::numeric_limits<float>::denorm_min();
        return static_cast<float>(position % 1000) / 1000.0f - 0.5f + static_cast<float>(channel) * 1e-7f;
    }

    // Reads the next block: records sized by the event count, checked against sentinels.
    struct Block {
        uint8_t status = 0;
        uint64_t read = 0;
        std::vector<tavrel_storage_metadata> records;
    };
    // Counts and then reads the same n samples from the current position. The order matters,
    // because the read moves the position on. The caller's data must already have kChannels
    // entries; their contents are replaced.
    Block readBlock(tavrel_storage_master_i* m, uint64_t n, std::vector<std::vector<float>>& data)
    {
        Block b;
        uint64_t count = 0, beds = 0;
        EXPECT_EQ(tavrel_storage_get_event_count_ex(m, n, &count, &beds), 0);
        // Three records more than counted act as a guard zone. They are marked with an element
        // index that no channel has, so a write past the count shows up instead of corrupting
        // memory unseen.
        std::vector<tavrel_storage_metadata> records(count + 3);
        for (auto& r : records)
            r.elementIndex = 0xbeef;
        std::vector<float*> planes(kChannels);
        for (uint16_t c = 0; c < kChannels; ++c) {
            // Samples the read does not deliver keep this value, which lies far outside the test
            // pattern, so a caller can tell them from real ones.
            data[c].assign(n, 1234.0f);
            planes[c] = data[c].data();
        }
        b.status = tavrel_storage_read_float(m, planes.data(), records.data(), n, 0, &b.read);
        for (uint64_t i = count; i < records.size(); ++i)
            EXPECT_EQ(records[i].elementIndex, 0xbeef) << "a read wrote more records than counted";
        for (uint64_t i = 0; i < count; ++i)
            EXPECT_NE(records[i].elementIndex, 0xbeef) << "a counted record was not delivered";
        // Drops the guard records, so callers see only what was counted.
        records.resize(count);
        b.records = records;
        return b;
    }

    // Plays the part of the disk: it outlives the masters of a test, and its counters and hooks
    // let a test watch or disturb the storage underneath.
    Store store_;
    tavrel_storage_sys_s* sys_ = nullptr;
    std::vector<tavrel_storage_channel_desc> table_;
    tavrel_storage_master_desc desc_{};
};

}  // namespace

// Writes in blocks of 1000 and reads in blocks of 1200, so the reader's block starts differ from
// the writer's, except at 0. The position must then reach 5000 through four full reads, one of 200
// samples and one that returns nothing.
TEST_F(StorageMasterTest, WrittenSamplesAndEventsComeBackExactlyWithTheUpdateFlagRule)
{
    tavrel_storage_master_i* m = create();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(store_.arms, 0);  // armed only when the first write comes
    writeMaster(m, 5000, 1000, {{1500, 0.75f}, {3000, 0.125f}, {4200, 0.9f}});
    // Five blocks went through one arm. The checks after the close show one sync and one disarm
    // for the whole session.
    EXPECT_EQ(store_.arms, 1);
    EXPECT_EQ(tavrel_storage_get_sample_count(m), 5000u);
    EXPECT_EQ(tavrel_storage_master_close(m), 0);
    EXPECT_EQ(store_.syncs, 1);
    EXPECT_EQ(store_.disarms, 1);

    m = open();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(tavrel_storage_get_sample_count(m), 5000u);
    ASSERT_EQ(tavrel_storage_seek(m, 0), 0);

    std::vector<std::vector<float>> data(kChannels);
    std::vector<tavrel_storage_metadata> events;
    uint64_t position = 0;
    for (;;) {
        Block b = readBlock(m, 1200, data);
        ASSERT_EQ(b.status, 0);
        if (b.read == 0)
            break;
        // The comparison is made on bytes, because == would accept 0.0 in place of the negative
        // zero in the pattern.
        for (uint16_t c = 0; c < kChannels; ++c) {
            for (uint64_t i = 0; i < b.read; ++i) {
                const float expected = sample(c, position + i);
                ASSERT_EQ(std::memcmp(&data[c][i], &expected, sizeof(float)), 0) << c << " @" << position + i;
            }
        }
        ASSERT_GE(b.records.size(), kChannels);
        // A block's records begin with one state record per channel, in channel order and placed
        // at the first sample read. Whatever follows them is an event inside the block.
        for (uint16_t c = 0; c < kChannels; ++c) {
            EXPECT_EQ(b.records[c].elementIndex, c);
            EXPECT_EQ(b.records[c].samplePosition, position);
        }
        // Element 3 sits at x 0.25 from its first record on.
        EXPECT_FLOAT_EQ(b.records[3].x, 0.25f);
        // The moves at 1500, 3000 and 4200 all lie inside read blocks, which start at 0, 1200,
        // 2400, 3600 and 4800. None falls on a start, so each must arrive as an event and not
        // merely as a state.
        for (std::size_t i = kChannels; i < b.records.size(); ++i)
            events.push_back(b.records[i]);
        position += b.read;
    }
    EXPECT_EQ(position, 5000u);
    // The storage may keep a repeated state just before a change (a held event); what counts
    // is that every change arrives at its position.
    std::vector<tavrel_storage_metadata> changes;
    // This one value is compared across all elements and starts at element 2's first x. An event
    // of another element with a different x would also be kept, and would break the expected
    // three.
    float last = 0.5f;
    for (const tavrel_storage_metadata& e : events) {
        EXPECT_EQ(e.updateFlag, 0);
        if (e.x != last)
            changes.push_back(e);
        last = e.x;
    }
    events = changes;
    ASSERT_EQ(events.size(), 3u);
    const uint64_t at[] = {1500, 3000, 4200};
    const float xs[] = {0.75f, 0.125f, 0.9f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].elementIndex, 2);
        EXPECT_EQ(events[i].samplePosition, at[i]);
        EXPECT_FLOAT_EQ(events[i].x, xs[i]);
        EXPECT_FLOAT_EQ(events[i].y, 0.5f);  // full state, not only what changed
    }

    // After a seek exactly onto an event, that element's state record carries flag 0.
    ASSERT_EQ(tavrel_storage_seek(m, 3000), 0);
    Block b = readBlock(m, 10, data);
    ASSERT_EQ(b.records.size(), kChannels);
    EXPECT_EQ(b.records[2].updateFlag, 0);
    EXPECT_FLOAT_EQ(b.records[2].x, 0.125f);
    // Element 3 does not change at 3000, so its state is marked as carried over, unlike that of
    // element 2 in the same block.
    EXPECT_EQ(b.records[3].updateFlag, 1);
    // One sample further on, the change lies behind the position. Element 2 still reports x 0.125,
    // but now with flag 1.
    ASSERT_EQ(tavrel_storage_seek(m, 3001), 0);
    b = readBlock(m, 10, data);
    EXPECT_EQ(b.records[2].updateFlag, 1);
    EXPECT_FLOAT_EQ(b.records[2].x, 0.125f);

    // The sample count itself is a legal position, the end, where a read returns nothing. One past
    // it is an error.
    EXPECT_EQ(tavrel_storage_seek(m, 5001), TAVREL_STORAGE_RES_FILE_ERROR);
    EXPECT_EQ(tavrel_storage_seek(m, 5000), 0);
    EXPECT_EQ(tavrel_storage_master_close(m), 0);
    EXPECT_EQ(store_.syncs, 1);  // a read-only master never writes
}

// A short read is no error: from 900, a request for 200 samples gives status 0 and 100 samples.
// The next read gives status 0 and none, which is how a read loop learns it has finished.
TEST_F(StorageMasterTest, ReadAcrossTheEndReturnsWhatExistsThenZero)
{
    tavrel_storage_master_i* m = create();
    writeMaster(m, 1000, 1000, {});
    ASSERT_EQ(tavrel_storage_master_close(m), 0);
    m = open();
    ASSERT_EQ(tavrel_storage_seek(m, 900), 0);
    std::vector<std::vector<float>> data(kChannels);
    Block b = readBlock(m, 200, data);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.read, 100u);
    EXPECT_EQ(data[0][99], sample(0, 999));
    EXPECT_EQ(data[0][100], 1234.0f);  // past the end the planes are untouched
    b = readBlock(m, 200, data);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.read, 0u);
    // At the end there is not even a state record per channel, so the count asked for beforehand
    // was 0.
    EXPECT_TRUE(b.records.empty());
    // Starts at 7 so that a call which succeeds without writing its output would be noticed.
    uint64_t samples = 7;
    EXPECT_EQ(tavrel_storage_get_sample_count_until_next_update_ex(m, &samples, false), 0);
    EXPECT_EQ(samples, 0u);
    tavrel_storage_master_close(m);
}

TEST_F(StorageMasterTest, IntegerSamplesAndNoPlanesRead)
{
    // Has to be set before create(), which passes desc_ on.
    desc_.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT32;
    tavrel_storage_master_i* m = create();
    std::vector<std::vector<int32_t>> data(kChannels, std::vector<int32_t>(64));
    std::vector<int32_t*> planes(kChannels);
    for (uint16_t c = 0; c < kChannels; ++c) {
        planes[c] = data[c].data();
        // Even samples start at the largest integer and odd ones at the smallest, both moving
        // inwards, so nothing overflows. Channel 1 at sample 2 gives INT32_MAX - 512, which a
        // 32-bit float cannot hold exactly, so a detour through float would fail the comparison.
        for (int i = 0; i < 64; ++i)
            data[c][i] = i % 2 ? INT32_MIN + c * 256 * i : INT32_MAX - c * 256 * i;
    }
    ASSERT_EQ(tavrel_storage_write_int(m, planes.data(), 0, 64, nullptr, 0), 0);
    ASSERT_EQ(tavrel_storage_master_close(m), 0);

    m = open();
    // Room for the 16 samples skipped by the read offset below plus the 64 that are read, hence
    // 80.
    std::vector<std::vector<int32_t>> back(kChannels, std::vector<int32_t>(80));
    for (uint16_t c = 0; c < kChannels; ++c)
        planes[c] = back[c].data();
    uint64_t read = 0;
    // One record per channel is enough, because the write passed no records and so only the states
    // are due.
    std::vector<tavrel_storage_metadata> records(kChannels);
    ASSERT_EQ(tavrel_storage_read_int(m, planes.data(), records.data(), 64, 16, &read), 0);
    EXPECT_EQ(read, 64u);
    for (uint16_t c = 0; c < kChannels; ++c)
        EXPECT_TRUE(std::equal(data[c].begin(), data[c].end(), back[c].begin() + 16));
    ASSERT_EQ(tavrel_storage_seek(m, 0), 0);
    // Without planes the samples are passed over, while the records and the count of samples read
    // still arrive.
    ASSERT_EQ(tavrel_storage_read_float(m, nullptr, records.data(), 64, 0, &read), 0);
    EXPECT_EQ(read, 64u);
    EXPECT_EQ(records[1].elementIndex, 1);
    tavrel_storage_master_close(m);
}

TEST_F(StorageMasterTest, CancelAtAnyProgressPointGivesOneAndNoMaster)
{
    tavrel_storage_master_i* m = create();
    writeMaster(m, 100, 100, {});
    ASSERT_EQ(tavrel_storage_master_close(m), 0);

    struct Stop {
        int at;
        int calls = 0;
    };
    // Counts its calls and asks to stop at the chosen one: with at = 0 the very first call returns
    // 1. It captures nothing, so it converts to the plain callback pointer, and its state travels
    // through user.
    auto progress = [](float, void* user) -> uint8_t {
        auto* stop = static_cast<Stop*>(user);
        return stop->calls++ == stop->at ? 1 : 0;
    };
    // Two rounds over the same stop points. With three progress steps, at runs from 0 to 7: 0 to 3
    // stop at calls 0 to 3, then 4 to 7 stop at calls 0 to 3 again, now with throwing switched on.
    for (int at = 0; at <= 2 * store_.progressSteps + 1; ++at) {
        SCOPED_TRACE(at);
        // The second round stops the same points with a storage that throws once stopped.
        store_.throwWhenStopped = at > store_.progressSteps;
        Stop stop{at % (store_.progressSteps + 1)};
        // Starts as a non-null address that is no master, so the null check below proves that the
        // pointer was overwritten. The test only compares it.
        tavrel_storage_master_i* opened = reinterpret_cast<tavrel_storage_master_i*>(&stop);
        const tavrel_storage_master_desc* d = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, kPath, 0, progress, &stop, &opened, &d), 1);
        EXPECT_EQ(opened, nullptr);
    }

    store_.throwWhenStopped = false;
    // A stopped flush is not a success, and saves nothing.
    m = open(TAVREL_STORAGE_OPEN_MODE_READ_WRITE);
    const int syncs = store_.syncs;
    // Stops at the third progress call, so the flush is already under way when it is cancelled.
    Stop stop{2};
    EXPECT_EQ(tavrel_storage_master_flush(m, progress, &stop), 1);
    EXPECT_EQ(store_.syncs, syncs);
    // The same master can be flushed after the cancelled attempt, and this time one sync is
    // counted.
    EXPECT_EQ(tavrel_storage_master_flush(m, nullptr, nullptr), 0);
    EXPECT_EQ(store_.syncs, syncs + 1);
    tavrel_storage_master_close(m);
}

// No exception may cross the C interface: each kind thrown inside the storage has to come out as
// its status, with no master handed over.
TEST_F(StorageMasterTest, PlugInExceptionsBecomeStatuses)
{
    tavrel_storage_master_i* m = create();
    ASSERT_EQ(tavrel_storage_master_close(m), 0);
    struct Case {
        const char* name;
        std::function<void()> thrower;
        uint8_t status;
    };
    // The rows run from the storage's own exceptions to a thrown int, which only a catch-all can
    // take. std::bad_alloc is itself a std::exception, so it must be recognised before the general
    // case, or it would give 16 instead of 2.
    const Case cases[] = {
        {"storage file", [] { TAVREL_THROW(PrintmasterStorage::FileIoException()); }, 3},
        {"desc file", [] { TAVREL_THROW(PrintmasterStorageDesc::FileException()); }, 3},
        {"audio file", [] { TAVREL_THROW(AudioStorage::FileException()); }, 3},
        {"storage format", [] { TAVREL_THROW(PrintmasterStorage::InvalidFormatException()); }, 6},
        {"desc format", [] { TAVREL_THROW(PrintmasterStorageDesc::InvalidFormatException()); }, 6},
        {"storage version", [] { TAVREL_THROW(PrintmasterStorage::InvalidVersionException()); }, 6},
        {"desc version", [] { TAVREL_THROW(PrintmasterStorageDesc::UnsupportedVersionException()); }, 6},
        {"audio format", [] { TAVREL_THROW(AudioStorage::FormatException()); }, 6},
        {"access mode", [] { TAVREL_THROW(PrintmasterStorage::InvalidAccessModeException()); }, 7},
        {"sample format", [] { TAVREL_THROW(PrintmasterStorage::InvalidSampleFormatException()); }, 9},
        {"sample rate", [] { TAVREL_THROW(PrintmasterStorage::UnsupportedSampleRateException()); }, 10},
        {"punch point", [] { TAVREL_THROW(PrintmasterStorage::InvalidPunchPointException()); }, 11},
        {"object id", [] { TAVREL_THROW(PrintmasterStorage::InvalidObjectIdException()); }, 11},
        {"duplicate channel", [] { TAVREL_THROW(PrintmasterStorageDesc::DuplicateChannelException()); }, 13},
        {"invalid frame", [] { TAVREL_THROW(PrintmasterStorageDesc::InvalidFrameException()); }, 15},
        {"metadata codec", [] { throw AdmOvmdHelper::Exception(); }, 6},
        {"metadata yaml", [] { throw OvmdYamlCodec::InvalidYamlException(); }, 6},
        {"out of memory", [] { throw std::bad_alloc(); }, 2},
        {"runtime", [] { TAVREL_THROW(PrintmasterStorage::RuntimeException()); }, 16},
        {"standard", [] { throw std::runtime_error("x"); }, 16},
        {"anything", [] { throw 42; }, 16},
    };
    // The same hook is expected to fire on both paths, so every row is tried through open and
    // through create.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_.failOnOpen = c.thrower;
        tavrel_storage_master_i* opened = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, kPath, 0, nullptr, nullptr, &opened, &d), c.status);
        EXPECT_EQ(opened, nullptr);
        tavrel_storage_master_i* created = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(sys_, kPath, 2, &desc_, &created), c.status);
        EXPECT_EQ(created, nullptr);
    }
    // Without this reset the last thrower would also hit the open that follows.
    store_.failOnOpen = nullptr;

    // During a write or a flush the same mapping holds, and the master stays usable.
    m = open(TAVREL_STORAGE_OPEN_MODE_READ_WRITE);
    store_.failOnSync = [] { TAVREL_THROW(PrintmasterStorage::FileIoException()); };
    EXPECT_EQ(tavrel_storage_master_flush(m, nullptr, nullptr), 3);
    // Cleared before the close, because closing a written master syncs too, as the first test
    // counts.
    store_.failOnSync = nullptr;
    EXPECT_EQ(tavrel_storage_master_close(m), 0);
}

// Covers what the layout reports after reopening, which arguments the settings calls refuse, and
// which channel tables create turns down.
TEST_F(StorageMasterTest, LayoutIsCheckedAndReportedFromTheDescriptor)
{
    tavrel_storage_master_i* m = create();
    writeMaster(m, 10, 10, {});
    ASSERT_EQ(tavrel_storage_master_close(m), 0);

    // Calls the interface directly and not through open(), because the returned descriptor is what
    // is being checked.
    tavrel_storage_master_i* opened = nullptr;
    const tavrel_storage_master_desc* d = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, kPath, 0, nullptr, nullptr, &opened, &d), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->master_type, 2);
    EXPECT_EQ(d->audio_sample_rate_hz, 48000u);
    EXPECT_EQ(d->sample_format, TAVREL_STORAGE_SAMPLE_FORMAT_FLOAT32);
    ASSERT_EQ(d->channel_count, kChannels);
    for (uint16_t c = 0; c < kChannels; ++c) {
        EXPECT_EQ(d->channels[c].channel_id, table_[c].channel_id);
        EXPECT_EQ(d->channels[c].channel_type, table_[c].channel_type);
        EXPECT_EQ(d->channels[c].number, table_[c].number);
    }
    tavrel_storage_set_channel_desc_text(opened, 2, "dialogue");
    EXPECT_STREQ(tavrel_storage_get_channel_desc_text(opened, 2), "dialogue");
    EXPECT_STREQ(tavrel_storage_get_channel_desc_text(opened, 999), "");
    // Missing outputs are reported before the element is looked at: the same element 9 gives 17
    // without outputs and 11 with them.
    EXPECT_EQ(tavrel_storage_get_program_trim_bypass(opened, 9, nullptr, nullptr), 17);
    uint8_t valid = 0, value = 9;
    EXPECT_EQ(tavrel_storage_get_program_trim_bypass(opened, 9, &valid, &value), 11);
    tavrel_storage_set_program_head_track_mode(opened, 3, 1);
    EXPECT_EQ(tavrel_storage_get_program_head_track_mode(opened, 3, &valid, &value), 0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(value, 1);

    // A read-only master refuses writes and keeps settings in memory.
    float sampleValue = 0.0f;
    // All four channels can share one float, since the write is for a single sample and should be
    // refused anyway.
    float* planes[kChannels] = {&sampleValue, &sampleValue, &sampleValue, &sampleValue};
    EXPECT_EQ(tavrel_storage_write_float(opened, planes, 0, 1, nullptr, 0), TAVREL_STORAGE_RES_UNSUPPORTED);
    // The content info is copied, changed and set as a whole, so the fields not touched here keep
    // their values.
    tavrel_storage_content_info info = *tavrel_storage_get_content_info(opened);
    info.video_frame_rate = TAVREL_STORAGE_VIDEO_FRAME_RATE_25;
    tavrel_storage_set_content_info(opened, &info);
    EXPECT_EQ(tavrel_storage_get_content_info(opened)->video_frame_rate, TAVREL_STORAGE_VIDEO_FRAME_RATE_25);
    EXPECT_EQ(tavrel_storage_set_video_frame_rate(opened, 4), 0);
    EXPECT_EQ(tavrel_storage_set_video_frame_rate(opened, 7), TAVREL_STORAGE_RES_UNSUPPORTED_FRAME_RATE);
    // Trim mode records end at index 8: 9 gives null, so a caller must check before using the
    // result.
    EXPECT_EQ(tavrel_storage_get_trim_mode_record(opened, 9), nullptr);
    EXPECT_NE(tavrel_storage_get_trim_mode_record(opened, 8), nullptr);
    tavrel_storage_master_close(opened);

    // Records naming a channel beyond the table are refused before anything is written.
    m = open(TAVREL_STORAGE_OPEN_MODE_READ_WRITE);
    // kChannels is the first index past the table, since 0 to 3 are valid.
    tavrel_storage_metadata bad = objectRecord(kChannels, 0, 0.5f);
    EXPECT_EQ(tavrel_storage_write_float(m, planes, 0, 1, &bad, 1), TAVREL_STORAGE_RES_INDEX_OUT_OF_RANGE);
    tavrel_storage_master_close(m);

    struct Case {
        const char* name;
        std::vector<tavrel_storage_channel_desc> table;
        uint8_t status;
    };
    // The third column tells beds apart. Type 0 twice in bed 0 is a duplicate, but once in bed 0
    // and once in bed 1 is allowed. An element id may not repeat even where the types differ, as
    // in the third row.
    const Case cases[] = {
        {"unknown channel type", {{1, 77, 0}}, TAVREL_STORAGE_RES_UNRECOGNIZED_BED_CHANNEL},
        {"same speaker twice in a bed", {{1, 0, 0}, {2, 0, 0}}, TAVREL_STORAGE_RES_DUPLICATE_CHANNEL},
        {"same element id twice", {{1, 0, 0}, {1, 255, 0}}, TAVREL_STORAGE_RES_DUPLICATE_CHANNEL},
        {"same speaker in two beds", {{1, 0, 0}, {2, 0, 1}}, TAVREL_STORAGE_RES_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tavrel_storage_master_desc desc = desc_;
        desc.channel_count = static_cast<uint16_t>(c.table.size());
        // The descriptor's field is a non-const pointer while the cases are const; the cast only
        // bridges the types.
        desc.channels = const_cast<tavrel_storage_channel_desc*>(c.table.data());
        tavrel_storage_master_i* made = nullptr;
        // Uses a path of its own, so the one layout that succeeds does not replace the master at
        // kPath.
        EXPECT_EQ(tavrel_storage_master_create(sys_, "/memory/other.tavrel", 2, &desc, &made), c.status);
        if (made)
            tavrel_storage_master_close(made);
    }
    tavrel_storage_master_desc noFormat = desc_;
    noFormat.sample_format = 4;
    tavrel_storage_master_i* made = nullptr;
    EXPECT_EQ(tavrel_storage_master_create(sys_, kPath, 2, &noFormat, &made), TAVREL_STORAGE_RES_INVALID_SAMPLE_FORMAT);
}

// Sets content info, downmix values, a trim record and a trim bypass on a writable master and
// reads them back through a second one, so they have to survive the close.
TEST_F(StorageMasterTest, ProgramSettingsTravelThroughTheDescriptor)
{
    tavrel_storage_master_i* m = create();
    tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
    info.content_type = 1;
    info.room_width = 1234;
    info.video_frame_rate = TAVREL_STORAGE_VIDEO_FRAME_RATE_29_97_DF;
    info.start_time_seconds = 3600.0;
    info.ffoa_seconds = 3725.5;
    std::strcpy(info.content_creation_tool, "mixer");
    tavrel_storage_set_content_info(m, &info);
    tavrel_storage_ovp_metadata ovp = *tavrel_storage_get_ovp_metadata(m);
    ovp.dmixmod = 2;
    tavrel_storage_set_ovp_metadata(m, &ovp);
    // Zeroed first, so trim_mode is 0 when it is read back and only center_trim stands out.
    tavrel_storage_trim_mode_record trim{};
    trim.center_trim = -3.0f;
    tavrel_storage_set_trim_mode_record(m, 4, &trim);
    writeMaster(m, 100, 100, {});
    // After the samples: the records written carry their own (default) trim bypass.
    tavrel_storage_set_program_trim_bypass(m, 2, 1);
    ASSERT_EQ(tavrel_storage_master_close(m), 0);

    m = open();
    const tavrel_storage_content_info* back = tavrel_storage_get_content_info(m);
    EXPECT_EQ(back->content_type, 1);
    EXPECT_EQ(back->room_width, 1234);
    EXPECT_EQ(back->video_frame_rate, TAVREL_STORAGE_VIDEO_FRAME_RATE_29_97_DF);
    EXPECT_EQ(back->start_time_seconds, 3600.0);
    EXPECT_EQ(back->ffoa_seconds, 3725.5);
    EXPECT_STREQ(back->content_creation_tool, "mixer");
    EXPECT_EQ(tavrel_storage_get_ovp_metadata(m)->dmixmod, 2u);
    EXPECT_EQ(tavrel_storage_get_trim_mode_record(m, 4)->trim_mode, 0);
    EXPECT_EQ(tavrel_storage_get_trim_mode_record(m, 4)->center_trim, -3.0f);
    uint8_t valid = 0, value = 0;
    EXPECT_EQ(tavrel_storage_get_program_trim_bypass(m, 2, &valid, &value), 0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(value, 1);
    // Element 3 was never set, so a value of 0 here shows that the bypass of element 2 did not
    // spread to its neighbour.
    EXPECT_EQ(tavrel_storage_get_program_trim_bypass(m, 3, &valid, &value), 0);
    EXPECT_EQ(value, 0);
    tavrel_storage_master_close(m);
}

TEST_F(StorageMasterTest, CountsLookAheadAndPreBufferHonoursItsCallback)
{
    tavrel_storage_master_i* m = create();
    writeMaster(m, 3000, 1000, {{1500, 0.75f}, {2500, 0.1f}});
    ASSERT_EQ(tavrel_storage_master_close(m), 0);
    m = open();

    // Asks to stop only once the fraction reaches 1. Even a stop at the last report counts as
    // cancelled, and the call after it must still be able to finish.
    auto stopAtOne = [](float fraction, void*) -> uint8_t { return fraction >= 1.0f ? 1 : 0; };
    EXPECT_EQ(tavrel_storage_pre_buffer_metadata(m, stopAtOne, nullptr), TAVREL_STORAGE_RES_CANCELLED);
    EXPECT_EQ(tavrel_storage_pre_buffer_metadata(m, nullptr, nullptr), 0);

    ASSERT_EQ(tavrel_storage_seek(m, 1000), 0);
    uint64_t count = 0, beds = 0, samples = 0;
    // From 1000 the window covers samples 1000 to 2999 and so both moves. Four states and two
    // moves make at least 6; more is allowed, as the storage may add held events.
    ASSERT_EQ(tavrel_storage_get_event_count_ex(m, 2000, &count, &beds), 0);
    EXPECT_GE(count, kChannels + 2u);  // state records plus at least the two moves
    EXPECT_EQ(beds, 2u);              // the two bed channels' state records, no bed events
    ASSERT_EQ(tavrel_storage_get_event_count(m, 1, &count), 0);
    EXPECT_EQ(count, kChannels);      // one sample: the states only
    ASSERT_EQ(tavrel_storage_get_event_count(m, 0, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(tavrel_storage_get_event_count_ex(m, 10, nullptr, nullptr), TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT);

    // The next move is at 1500 and the position is 1000, so the answer is at most 500. It may be
    // smaller if a held event comes first.
    ASSERT_EQ(tavrel_storage_get_sample_count_until_next_update_ex(m, &samples, true), 0);
    EXPECT_GT(samples, 0u);
    EXPECT_LE(samples, 500u);
    std::vector<std::vector<float>> data(kChannels);
    readBlock(m, samples, data);  // up to the next update, not past it
    // The position now stands on the update just announced. The answer must be greater than zero,
    // or a loop that reads from update to update would stop moving.
    ASSERT_EQ(tavrel_storage_get_sample_count_until_next_update_ex(m, &samples, false), 0);
    EXPECT_GT(samples, 0u);
    tavrel_storage_master_close(m);
}

// Lets the storage report two events too few and then three too many. The interface has to keep
// its own promise either way: the records delivered match the count it gave, and all 1000 samples
// arrive.
TEST_F(StorageMasterTest, ReadsNeverWriteMoreRecordsThanCountedEvenForAStorageThatMiscounts)
{
    tavrel_storage_master_i* m = create();
    writeMaster(m, 2000, 1000, {{100, 0.2f}, {200, 0.3f}, {300, 0.4f}});
    ASSERT_EQ(tavrel_storage_master_close(m), 0);
    for (int64_t skew : {-2, 3}) {
        SCOPED_TRACE(skew);
        // Set before the open, so the false count is in place for everything the new master asks.
        store_.countSkew = skew;
        m = open();
        std::vector<std::vector<float>> data(kChannels);
        Block b = readBlock(m, 1000, data);  // checks the sentinels after the counted records
        EXPECT_EQ(b.status, 0);
        EXPECT_EQ(b.read, 1000u);
        // With an overcount there must be no filler either: each record counted has to name a real
        // channel.
        for (const tavrel_storage_metadata& r : b.records)
            EXPECT_LT(r.elementIndex, kChannels);
        tavrel_storage_master_close(m);
    }
    store_.countSkew = 0;
}

// Values that cannot be stored refuse the whole block, samples included, while values that are
// merely out of range are accepted and clamped.
TEST_F(StorageMasterTest, RecordsNoFormatCanStoreAreRefusedAndNothingIsWritten)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        // Damages one field of an otherwise sound record, so a refusal can only come from that
        // field.
        std::function<void(tavrel_storage_metadata&)> spoil;
    };
    // The tiny negative gain shows that the limit is zero itself, with no tolerance below it.
    const Case refused[] = {
        {"NaN x", [=](tavrel_storage_metadata& r) { r.x = nan; }},
        {"NaN y", [=](tavrel_storage_metadata& r) { r.y = nan; }},
        {"NaN z", [=](tavrel_storage_metadata& r) { r.z = nan; }},
        {"NaN size", [=](tavrel_storage_metadata& r) { r.size = nan; }},
        {"infinite x", [=](tavrel_storage_metadata& r) { r.x = inf; }},
        {"minus infinite z", [=](tavrel_storage_metadata& r) { r.z = -inf; }},
        {"infinite size", [=](tavrel_storage_metadata& r) { r.size = inf; }},
        {"negative gain", [](tavrel_storage_metadata& r) { r.gain = -0.5f; }},
        {"tiny negative gain", [](tavrel_storage_metadata& r) { r.gain = -1e-30f; }},
        {"NaN gain", [=](tavrel_storage_metadata& r) { r.gain = nan; }},
        {"infinite gain", [=](tavrel_storage_metadata& r) { r.gain = inf; }},
        {"minus infinite gain", [=](tavrel_storage_metadata& r) { r.gain = -inf; }},
    };
    // Negative zero is not less than zero and passes, although its sign bit is set. -1000 in
    // position and size stands for unset and is no range error.
    const Case accepted[] = {
        {"unset position and size", [](tavrel_storage_metadata& r) { r.x = r.y = r.z = r.size = -1000.0f; }},
        {"silence", [](tavrel_storage_metadata& r) { r.gain = 0.0f; }},
        {"negative zero gain", [](tavrel_storage_metadata& r) { r.gain = -0.0f; }},
        {"out of range, clamped", [](tavrel_storage_metadata& r) { r.x = 7.0f; r.z = -3.0f; r.size = 2.0f; }},
        {"loud", [](tavrel_storage_metadata& r) { r.gain = 1e30f; }},
    };

    tavrel_storage_master_i* m = create();
    ASSERT_NE(m, nullptr);
    writeMaster(m, 1000, 1000, {{500, 0.75f}});
    std::vector<std::vector<float>> data(kChannels, std::vector<float>(100, 0.25f));
    std::vector<float*> planes(kChannels);
    for (uint16_t c = 0; c < kChannels; ++c)
        planes[c] = data[c].data();
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // The bad record is the last of a block whose other records are sound.
        std::vector<tavrel_storage_metadata> records{objectRecord(2, 1000, 0.1f), objectRecord(3, 1010, 0.2f)};
        c.spoil(records.back());
        EXPECT_EQ(tavrel_storage_write_float(m, planes.data(), 0, 100, records.data(), records.size()),
                  TAVREL_STORAGE_RES_INVALID_FORMAT);
        EXPECT_EQ(tavrel_storage_get_sample_count(m), 1000u);  // no samples either
        // The record is still spoiled at this point, so the expected status also shows that the
        // index check takes precedence over the value check.
        records.back().elementIndex = kChannels;                // the index is checked as before
        EXPECT_EQ(tavrel_storage_write_float(m, planes.data(), 0, 100, records.data(), records.size()),
                  TAVREL_STORAGE_RES_INDEX_OUT_OF_RANGE);
    }
    // Each accepted case appends 100 samples with its record at the first of them: unset at 1000,
    // silence at 1100, negative zero at 1200, clamped at 1300 and loud at 1400. The length ends at
    // 1500, and the seeks below use these positions.
    uint64_t expected = 1000;
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.name);
        std::vector<tavrel_storage_metadata> records{objectRecord(3, expected, 0.2f)};
        c.spoil(records.back());
        EXPECT_EQ(tavrel_storage_write_float(m, planes.data(), 0, 100, records.data(), records.size()), 0);
        expected += 100;
        EXPECT_EQ(tavrel_storage_get_sample_count(m), expected);
    }
    ASSERT_EQ(tavrel_storage_master_close(m), 0);

    m = open();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(tavrel_storage_get_sample_count(m), expected);
    ASSERT_EQ(tavrel_storage_seek(m, 1000), 0);
    // A single sample holds no event beyond its start, so the block consists of the state records
    // alone.
    Block b = readBlock(m, 1, data);
    ASSERT_EQ(b.records.size(), kChannels);
    EXPECT_EQ(b.records[3].positionActive, 0);  // the unset position reads as none
    EXPECT_EQ(tavrel_storage_seek(m, 1300), 0);
    b = readBlock(m, 1, data);
    ASSERT_EQ(b.records.size(), kChannels);
    // Written as x 7, z -3 and size 2, these come back at the nearest limit: 1, -1 and 1.
    EXPECT_FLOAT_EQ(b.records[3].x, 1.0f);
    EXPECT_FLOAT_EQ(b.records[3].z, -1.0f);
    EXPECT_FLOAT_EQ(b.records[3].size, 1.0f);
    EXPECT_EQ(tavrel_storage_seek(m, 1100), 0);
    b = readBlock(m, 1, data);
    EXPECT_EQ(b.records[3].gain, 0.0f);
    tavrel_storage_master_close(m);
}

// Events whose element id names no channel (a storage keeping streams of elements the layout
// lost) are read past: the count leaves them out and the read delivers exactly what it counted,
// without filler records.
TEST_F(StorageMasterTest, EventsOfElementsWithoutAChannelAreNeitherCountedNorDelivered)
{
    tavrel_storage_master_i* m = create();
    writeMaster(m, 3000, 1000, {{1200, 0.75f}});
    ASSERT_EQ(tavrel_storage_master_close(m), 0);

    // Builds an event whose x runs from 0.3 at position 0 to 0.325 at 2500. The real elements use
    // 0.25, 0.5 and 0.75, so a value between 0.3 and 0.33 can only come from here.
    auto orphan = [](uint32_t id, uint64_t position) {
        InputControlEvent e;
        e.id = id;
        e.samplePosition = position;
        e.presenceMask = ICE_ALL;
        e.x = 0.3f + static_cast<float>(position) / 100000.0f;  // each one a change
        return e;
    };
    struct Case {
        const char* name;
        std::vector<uint32_t> ids;  // element ids of the table are 1, 2, 10, 11
    };
    const Case cases[] = {
        {"below the first id", {0}},
        {"between the bed and the objects", {5}},
        {"above the last id", {12, 4000}},
        {"several", {0, 3, 9, 99}},
    };
    // A copy of the master as written. Each case starts from it, so the orphans of one case do not
    // pile up in the next.
    const memtest::StoredMaster written = store_.masters.at(kPath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memtest::StoredMaster stored = written;
        // With reads of 1000 samples, the positions fall on two block starts (0 and 1000), inside
        // blocks (700 and 2500) and on the last sample of a block (1999).
        for (uint32_t id : c.ids)
            stored.events[id] = {orphan(id, 0), orphan(id, 700), orphan(id, 1000), orphan(id, 1999), orphan(id, 2500)};
        store_.masters[kPath] = stored;
        m = open();
        ASSERT_NE(m, nullptr);
        std::vector<std::vector<float>> data(kChannels);
        uint64_t position = 0, changes = 0;
        for (;;) {
            Block b = readBlock(m, 1000, data);  // fails when count and delivery differ
            ASSERT_EQ(b.status, 0);
            if (b.read == 0)
                break;
            for (std::size_t i = 0; i < b.records.size(); ++i) {
                const tavrel_storage_metadata& r = b.records[i];
                ASSERT_LT(r.elementIndex, kChannels);
                // The first records must be the states of channels 0 to 3 in order, so an orphan
                // in their place would shift the indices. The checks further down concern events
                // only.
                if (i < kChannels) {
                    EXPECT_EQ(r.elementIndex, i);
                    continue;
                }
                EXPECT_GT(r.samplePosition, position);  // an event record, not a repeated state
                EXPECT_TRUE(r.x < 0.3f || r.x > 0.33f) << "an orphan's event reached element " << r.elementIndex;
                // Looks for the one real move, at 1200, by element, value and position. Held
                // events at other positions do not add to the count, so it must end at exactly 1.
                if (r.elementIndex == 2 && r.x == 0.75f && r.samplePosition == 1200)
                    ++changes;
            }
            position += b.read;
        }
        EXPECT_EQ(position, 3000u);
        EXPECT_EQ(changes, 1u);
        tavrel_storage_master_close(m);
    }
}

// With no channel in the layout, counts must be zero and records untouched, yet time still passes:
// a read of 1000 samples reports 1000.
TEST_F(StorageMasterTest, AMasterWithoutChannelsCountsAndReadsNothing)
{
    // Puts the layout and its events straight into the store, which holds events for ids 0 and 10
    // although no channel exists to own them.
    auto layout = std::make_shared<memtest::MemoryDesc>(FrameRateCode(), -1.0, 0.0, 48000.0, 1);
    layout->setSampleCount(2000);
    memtest::StoredMaster stored;
    stored.desc = layout;
    for (uint32_t id : {0u, 10u}) {
        InputControlEvent e;
        e.id = id;
        e.presenceMask = ICE_ALL;
        // The same event object is reused, since push_back stores a copy for each position.
        for (uint64_t position : {0u, 10u, 500u}) {
            e.samplePosition = position;
            stored.events[id].push_back(e);
        }
    }
    store_.masters[kPath] = stored;
    tavrel_storage_master_i* m = nullptr;
    const tavrel_storage_master_desc* d = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, kPath, TAVREL_STORAGE_OPEN_MODE_READ_ONLY, nullptr, nullptr, &m, &d), 0);
    EXPECT_EQ(d->channel_count, 0u);
    for (int64_t skew : {0, 4}) {  // also a storage that overcounts
        SCOPED_TRACE(skew);
        store_.countSkew = skew;
        // Returns to the start, because the read of the previous round moved the position on.
        ASSERT_EQ(tavrel_storage_seek(m, 0), 0);
        // The counts start at 7, so the zeros expected below must have been written by the call.
        uint64_t count = 7, beds = 7, read = 0;
        ASSERT_EQ(tavrel_storage_get_event_count_ex(m, 1000, &count, &beds), 0);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(beds, 0u);
        tavrel_storage_metadata sentinel[2];
        sentinel[0].elementIndex = sentinel[1].elementIndex = 0xbeef;
        // The array itself exists but its one entry is null, which is enough as there is no
        // channel to fill.
        float* planes[1] = {nullptr};
        EXPECT_EQ(tavrel_storage_read_float(m, planes, sentinel, 1000, 0, &read), 0);
        EXPECT_EQ(read, 1000u);
        EXPECT_EQ(sentinel[0].elementIndex, 0xbeef);
    }
    store_.countSkew = 0;
    tavrel_storage_master_close(m);
}
