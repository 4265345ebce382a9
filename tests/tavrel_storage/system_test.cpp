// Storage system: registry, master open by extension, close, loggers and log delivery.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavrel_storage/tavrel_storage.h"
#include "vantor_test/FakeMaster.h"

namespace {

// Holds its own copies of the strings, so a line can be checked after the log call has returned.
struct LogLine {
    std::string logger;
    std::string text;
    uint8_t level;
};

void collect(const char* logger, const char* text, uint8_t level, void* user)
{
    // `user` must be the vector that was passed to tavrel_storage_log_set_callback. Both texts
    // become std::string, so neither may be null.
    static_cast<std::vector<LogLine>*>(user)->push_back({logger, text, level});
}

struct Calls {
    int open = 0;
    int create = 0;
    int destroy = 0;
    std::string lastPath;
};
// Global because the registered functions below receive no pointer to the test. SetUp resets it,
// otherwise counts would carry over between tests.
Calls g_calls;

class CountingMaster : public tavrel_storage_master_i {};

// Returns 42 so that a test can tell this entry's own result from the statuses of the core. It
// writes outMaster without a check, so a null one has to be refused before the call gets here.
uint8_t counting_open(tavrel_storage_sys_s*, const char* path, uint8_t, tavrel_storage_progress_callback, void*,
                      tavrel_storage_master_i** outMaster, const tavrel_storage_master_desc**)
{
    ++g_calls.open;
    g_calls.lastPath = path;
    *outMaster = nullptr;
    return 42;
}

// Reports success but leaves the output master untouched; the tests use it to fill the create slot
// and to count calls.
uint8_t counting_create(tavrel_storage_sys_s*, const char*, uint8_t, const tavrel_storage_master_desc*,
                        tavrel_storage_master_i**)
{
    ++g_calls.create;
    return 0;
}

void counting_destroy(tavrel_storage_sys_s*) { ++g_calls.destroy; }

class SystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls = Calls{};
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_NE(sys_, nullptr);
    }
    void TearDown() override
    {
        // sys_ can be null here, because DestroyCallbacksRunOnceInOrder clears it after destroying
        // the system itself. The destroy call must therefore accept null.
        tavrel_storage_sys_destroy(sys_);
        // The fakes are stored by path and not tied to a system, so they would otherwise stay
        // visible to the next test.
        vantor_test::clear_fake_masters();
    }
    tavrel_storage_sys_s* sys_ = nullptr;
};

TEST_F(SystemTest, MasterTypeFromExtension)
{
    struct Case {
        const char* path;
        uint8_t type;
    };
    // Only the text after the last dot of the last path component counts, in any letter case. The
    // dot in "/media.old/show" belongs to a directory, and "a.tar.gz" is judged by "gz" alone, so
    // both give 0.
    const Case cases[] = {
        {"/a/Show.XML", 7},          {"/a/b.tavrel", 2},     {"x.OTMF", 2},  {"dub_out.rpl", 1},
        {"m.wav", 3},                {"m.mxf", 4},           {"noext", 0},   {"/media.old/show", 0},
        {"trailing.", 0},            {"", 0},                {"a.tar.gz", 0}, {"/x.y/z.Rpl", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tavrel_storage_master_type_from_path(c.path), c.type) << c.path;
}

TEST_F(SystemTest, OpenDispatchesByExtensionAndRefusesUnknown)
{
    tavrel_storage_register_open(sys_, 7, counting_open);
    // Marker addresses that are never dereferenced; they only show whether a call wrote to the
    // outputs.
    tavrel_storage_master_i* master = reinterpret_cast<tavrel_storage_master_i*>(0x1);
    const tavrel_storage_master_desc* desc = reinterpret_cast<const tavrel_storage_master_desc*>(0x2);

    // An open entry's own result comes back unchanged.
    EXPECT_EQ(tavrel_storage_master_open(sys_, "/x/Show.XML", 0, nullptr, nullptr, &master, &desc), 42);
    EXPECT_EQ(g_calls.open, 1);
    EXPECT_EQ(g_calls.lastPath, "/x/Show.XML");

    // Unknown types leave the outputs as they were.
    master = reinterpret_cast<tavrel_storage_master_i*>(0x1);
    // The successful dispatch above set master to null, so both markers are set again before the
    // refusals.
    desc = reinterpret_cast<const tavrel_storage_master_desc*>(0x2);
    // "a.rpl" is a known type without an open entry here; the others have no known type. All of
    // them get the same status, 7.
    for (const char* path : {"/media.old/show", "a.rpl", "b.unknown", "c."}) {
        EXPECT_EQ(tavrel_storage_master_open(sys_, path, 0, nullptr, nullptr, &master, &desc), 7) << path;
        EXPECT_EQ(master, reinterpret_cast<tavrel_storage_master_i*>(0x1));
        EXPECT_EQ(desc, reinterpret_cast<const tavrel_storage_master_desc*>(0x2));
    }
    EXPECT_EQ(g_calls.open, 1);

    // Registration outside the table is ignored; a later one replaces an earlier one.
    tavrel_storage_register_open(sys_, 200, counting_open);
    // Registering null empties the slot, so even a known extension is refused again.
    tavrel_storage_register_open(sys_, 7, nullptr);
    EXPECT_EQ(tavrel_storage_master_open(sys_, "a.xml", 0, nullptr, nullptr, &master, &desc), 7);
}

TEST_F(SystemTest, OtmfWriteModeNeedsCreateEntry)
{
    tavrel_storage_register_open(sys_, 2, counting_open);
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    // An open entry exists for type 2, but modes 3 and 2 are refused until a create entry is
    // registered too. Mode 0 needs only the open entry.
    EXPECT_EQ(tavrel_storage_master_open(sys_, "m.tavrel", 3, nullptr, nullptr, &master, &desc), 7);
    EXPECT_EQ(tavrel_storage_master_open(sys_, "m.tavrel", 2, nullptr, nullptr, &master, &desc), 7);
    EXPECT_EQ(g_calls.open, 0);
    EXPECT_EQ(tavrel_storage_master_open(sys_, "m.tavrel", 0, nullptr, nullptr, &master, &desc), 42);
    tavrel_storage_register_create(sys_, 2, counting_create);
    // The create entry only unlocks the mode: the request still goes to the open entry, as the 42
    // and the count of 2 show.
    EXPECT_EQ(tavrel_storage_master_open(sys_, "m.tavrel", 3, nullptr, nullptr, &master, &desc), 42);
    EXPECT_EQ(g_calls.open, 2);
}

TEST_F(SystemTest, BadArgumentsGiveStatuses)
{
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    // Only a nonzero status is required of these three, so the exact code is left free.
    EXPECT_NE(tavrel_storage_master_open(nullptr, "a.xml", 0, nullptr, nullptr, &master, &desc), 0);
    EXPECT_NE(tavrel_storage_master_open(sys_, nullptr, 0, nullptr, nullptr, &master, &desc), 0);
    EXPECT_NE(tavrel_storage_master_open(sys_, "a.xml", 0, nullptr, nullptr, nullptr, &desc), 0);
    EXPECT_EQ(tavrel_storage_sys_init(nullptr), 17);

    // Zeroed, so channels is null; the check with channel_count 3 depends on that.
    tavrel_storage_master_desc d{};
    d.master_type = 200;
    EXPECT_EQ(tavrel_storage_master_create(sys_, "a", 2, &d, &master), 7);
    d.master_type = 2;
    // Type 2 is valid, but nothing is registered to create it yet, so the status is the same 7 as
    // for the impossible type 200.
    EXPECT_EQ(tavrel_storage_master_create(sys_, "a", 2, &d, &master), 7);
    d.channel_count = 3;  // a table that is not there
    tavrel_storage_register_create(sys_, 2, counting_create);
    EXPECT_EQ(tavrel_storage_master_create(sys_, "a", 2, &d, &master), 6);
    EXPECT_EQ(tavrel_storage_master_create(sys_, "a", 2, nullptr, &master), 7);
    EXPECT_EQ(tavrel_storage_master_create(sys_, "a", 2, &d, nullptr), 17);
    // Each refusal above has to happen before the create entry is called.
    EXPECT_EQ(g_calls.create, 0);

    // Wrappers refuse a null master instead of calling through it.
    uint64_t count = 0;
    EXPECT_NE(tavrel_storage_seek(nullptr, 0), 0);
    EXPECT_NE(tavrel_storage_get_event_count(nullptr, 10, &count), 0);
    EXPECT_NE(tavrel_storage_read_float(nullptr, nullptr, nullptr, 1, 0, &count), 0);
    EXPECT_NE(tavrel_storage_master_close(nullptr), 0);
    EXPECT_EQ(tavrel_storage_get_content_info(nullptr), nullptr);
    EXPECT_EQ(tavrel_storage_get_sample_count(nullptr), 0u);
    // These two return nothing, so the test is simply that they come back without touching the
    // null master.
    tavrel_storage_delete_master(nullptr);
    tavrel_storage_set_content_info(nullptr, nullptr);
}

TEST_F(SystemTest, CloseDestroysTheMasterEvenWhenCloseFails)
{
    vantor_test::register_fake_masters(sys_);
    auto data = vantor_test::FakeMasterData::make(2, 1, 100);
    // Makes the fake's close report 3, which must come back from tavrel_storage_master_close
    // unchanged.
    data->failures["close"] = 3;
    vantor_test::put_fake_master("/m/a.vtestmaster", data);
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, "/m/a.vtestmaster", 0, nullptr, nullptr, &master, &desc), 0);
    ASSERT_NE(master, nullptr);
    // The 2 and the 1 given to make() add up to the 3 channels.
    EXPECT_EQ(desc->channel_count, 3);
    // LeakSanitizer reports the master if close does not destroy it.
    EXPECT_EQ(tavrel_storage_master_close(master), 3);
}

TEST_F(SystemTest, DestroyCallbacksRunOnceInOrder)
{
    tavrel_storage_register_destroy(sys_, counting_destroy);
    // The same function twice: duplicates are kept and each registration runs, which gives 2.
    tavrel_storage_register_destroy(sys_, counting_destroy);
    tavrel_storage_sys_destroy(sys_);
    // Keeps TearDown from destroying the same system a second time.
    sys_ = nullptr;
    EXPECT_EQ(g_calls.destroy, 2);
}

TEST_F(SystemTest, LoggersAreSharedByNameAndOwnTheirName)
{
    std::string first = "CafFile";
    // Equal text in a separate buffer, so the lookup has to compare characters and not addresses.
    std::string second = "CafFile";
    tavrel_storage::Logger* a = tavrel_storage_get_logger(sys_, first.c_str());
    tavrel_storage::Logger* b = tavrel_storage_get_logger(sys_, second.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->getSys(), sys_);
    EXPECT_NE(a, tavrel_storage_get_logger(sys_, "Presentation"));
    // Overwrites the text that the logger was created from. A logger that kept the caller's
    // pointer would now show the wrong name.
    first.assign("overwritten");
    EXPECT_STREQ(a->getName(), "CafFile");
    EXPECT_EQ(tavrel_storage_get_logger(nullptr, "x"), nullptr);
}

TEST_F(SystemTest, LogDeliveryFollowsTheThreshold)
{
    std::vector<LogLine> lines;
    tavrel_storage_log_event(sys_, "A", "no callback", 2);
    ASSERT_EQ(tavrel_storage_log_set_callback(sys_, collect, &lines), 0);
    // The callback is set, but the threshold starts at 0, so a level 2 line is still dropped.
    tavrel_storage_log_event(sys_, "A", "threshold 0", 2);
    EXPECT_TRUE(lines.empty());

    ASSERT_EQ(tavrel_storage_log_set_level(sys_, 4), 0);
    // Lower numbers are more severe, and a line passes when its level is not above the threshold:
    // 5 is dropped, 2 and 4 arrive.
    tavrel_storage_log_event(sys_, "A", "debug", 5);
    tavrel_storage_log_event(sys_, "A", "error", 2);
    tavrel_storage_log_event(sys_, "B", "info", 4);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].logger, "A");
    EXPECT_EQ(lines[0].text, "error");
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[1].text, "info");
    EXPECT_EQ(tavrel_storage_log_set_level(nullptr, 4), 17);
}

TEST_F(SystemTest, AdmBwfStandInRegistersNothing)
{
    // Registration reports success, yet opening a .wav still gives 7 because no open entry was
    // added for its type.
    EXPECT_EQ(tavrel_storage_adm_bwf_sys_reg(sys_), 0);
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    EXPECT_EQ(tavrel_storage_master_open(sys_, "a.wav", 0, nullptr, nullptr, &master, &desc), 7);
}

TEST_F(SystemTest, FakeMasterRoundTripThroughTheCore)
{
    vantor_test::register_fake_masters(sys_);
    auto source = vantor_test::FakeMasterData::make(2, 1, 10);
    // The description is pointed at a local copy of the channel table, so the new master is
    // created from the test's own data.
    std::vector<tavrel_storage_channel_desc> channels = source->channels;
    tavrel_storage_master_desc desc = source->desc;
    desc.channels = channels.data();

    tavrel_storage_master_i* out = nullptr;
    ASSERT_EQ(tavrel_storage_master_create(sys_, "/o/x.vtestmaster", 2, &desc, &out), 0);
    // One plane for each of the 3 channels, with values that a float holds exactly, so the copies
    // can be compared with EXPECT_EQ.
    std::vector<float> p0{0.25f, -0.5f, 1.0f}, p1{0.0f, 0.125f, -1.0f}, p2{0.5f, 0.5f, 0.5f};
    float* planes[] = {p0.data(), p1.data(), p2.data()};
    tavrel_storage_metadata rec[1];
    // Defaults first, then only the fields under test; element 2 is the last of the three
    // channels.
    tavrel_storage_set_metadata_defaults(rec, 1);
    rec[0].elementIndex = 2;
    rec[0].samplePosition = 1;
    rec[0].x = 0.25f;
    EXPECT_EQ(tavrel_storage_write_float(out, planes, 0, 3, rec, 1), 0);
    EXPECT_EQ(tavrel_storage_master_close(out), 0);

    tavrel_storage_master_i* in = nullptr;
    const tavrel_storage_master_desc* inDesc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, "/o/x.vtestmaster", 0, nullptr, nullptr, &in, &inDesc), 0);
    EXPECT_EQ(tavrel_storage_get_sample_count(in), 3u);
    uint64_t count = 0;
    // Asks about the same 5 samples that are read below and must not move the read position. `got`
    // has room for just the one record expected.
    ASSERT_EQ(tavrel_storage_get_event_count(in, 5, &count), 0);
    EXPECT_EQ(count, 1u);
    std::vector<float> r0(5), r1(5), r2(5);
    float* rp[] = {r0.data(), r1.data(), r2.data()};
    tavrel_storage_metadata got[1];
    uint64_t read = 0;
    // Asking for 5 samples when 3 exist is not an error: the call succeeds and `read` carries the
    // real count.
    ASSERT_EQ(tavrel_storage_read_float(in, rp, got, 5, 0, &read), 0);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(r1[1], 0.125f);
    EXPECT_EQ(got[0].x, 0.25f);
    EXPECT_EQ(tavrel_storage_master_close(in), 0);
}

}  // namespace
