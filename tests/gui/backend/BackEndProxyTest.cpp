/*
 * Drives a BackEndProxy from outside: the test thread queues requests, the proxy's worker runs
 * them in order and reports to a Recorder, and the tests compare the recorded events. Inputs are
 * master files written through the storage plug-ins, or in-memory fakes with odd layouts and
 * planned failures. Most tests start the proxy, queue, finish and then read the record; finish
 * runs what is queued and ends the worker, so nothing changes afterwards. Tests that look at a
 * living proxy use waitFor first. The last tests check the queue, the semaphore and the output
 * times without a proxy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "DiskBytes.h"
#include "backend/BackEndProxy.h"
#include "engine/SpokenLanguages.h"
#include "engine/Timecode.h"
#include "tavrel_storage/tavrel_storage.h"
#include "vantor_test/FakeMaster.h"
#include "vantor_test/WrittenMaster.h"

extern "C" {
// Plug-in registrations the fixture makes on its own storage system, which writes the inputs and
// reads the outputs. The proxy gets a separate list of registrations. C linkage is needed for the
// names to match the library's.
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions);
}

namespace {

namespace fs = std::filesystem;
using namespace Orvane::Vantor;
using vantor_test::FakeMasterData;

constexpr uint32_t kRate = 48000;

uint8_t registerFakes(tavrel_storage_sys_s* sys)
{
    vantor_test::register_fake_masters(sys);
    return 0;
}

// A non-zero result says that the plug-in could not be registered; handed to a proxy as its only
// registration, it makes the storage start-up fail.
uint8_t failRegistration(tavrel_storage_sys_s*)
{
    return 3;
}

// The regular plug-ins plus the fakes, so that one proxy can open both files on disk and in-memory
// .vtestmaster paths.
std::vector<RegistrationFunction> withFakes()
{
    std::vector<RegistrationFunction> registrations = StorageSystem::pluginRegistrations();
    registrations.push_back(registerFakes);
    return registrations;
}

// Records every report of the proxy; hooks run on the worker thread.
class Recorder : public BackEndProxy::IDelegate {
public:
    // The name is the path the report is about: the input for loads, the output for conversions,
    // and empty for compositionFinished. Code and message are filled for errors only.
    struct Event {
        std::string kind;
        std::string name;
        uint32_t code = 0;
        std::string message = std::string();
    };

    void loadCompositionStarted(const std::string& f) override { add({"compositionStarted", f}); }
    bool loadCompositionProgress(const std::string& f, float p) override { return progress("compositionProgress", f, p); }
    void loadCompositionFinished(const std::vector<MasterInfo>& masters, const CompositionLayout& layout) override
    {
        {
            // The lock covers only the copy and is released before add, which takes the same
            // non-recursive mutex and would deadlock otherwise. The data goes in before the event,
            // so a test woken by waitFor finds the layout that belongs to it.
            std::lock_guard<std::mutex> lock(mutex_);
            compositionMasters = masters;
            this->layout = layout;
        }
        add({"compositionFinished", ""});
    }
    void loadCompositionError(const std::string& f, BackEndError e) override { addError("compositionError", f, e); }
    void loadCompositionCanceled(const std::string& f) override { add({"compositionCanceled", f}); }
    void loadMasterStarted(const std::string& f) override { add({"masterStarted", f}); }
    bool loadMasterProgress(const std::string& f, float p) override { return progress("masterProgress", f, p); }
    void loadMasterFinished(const MasterInfo& info) override
    {
        {
            // Stored ahead of the event for the same reason: infos may be read as soon as
            // masterFinished has been seen.
            std::lock_guard<std::mutex> lock(mutex_);
            infos.push_back(info);
        }
        add({"masterFinished", info.path});
    }
    void loadMasterError(const std::string& f, BackEndError e) override { addError("masterError", f, e); }
    void loadMasterCanceled(const std::string& f) override { add({"masterCanceled", f}); }
    void conversionStarted(const std::string& f) override { add({"conversionStarted", f}); }
    bool conversionProgress(const std::string& f, float p) override { return progress("conversionProgress", f, p); }
    void conversionFinished(const std::string& f) override { add({"conversionFinished", f}); }
    void conversionError(BackEndError e) override { addError("conversionError", "", e); }
    void conversionCanceled(const std::string& f) override { add({"conversionCanceled", f}); }

    // Waits until an event of the kind has arrived (a guard against a hang, not a speed test).
    bool waitFor(const std::string& kind, std::size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The count is the total since the recorder was made, not since this call, so waiting for
        // a second load means asking for 2. The predicate runs with the mutex held, hence
        // countLocked; count would lock it again. False means that five minutes passed.
        return changed_.wait_for(lock, std::chrono::minutes(5), [&] { return countLocked(kind) >= count; });
    }

    // The reports without progress.
    std::vector<Event> outcomes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Event> result;
        // Progress events are recognised by the word in their kind. How many arrive is not
        // something these tests fix, so comparing them would make the expected lists unstable.
        for (const Event& e : events_)
            if (e.kind.find("Progress") == std::string::npos)
                result.push_back(e);
        return result;
    }

    // Joins kind and name with a space. An event without a name therefore ends in a space, as
    // "compositionFinished " does.
    std::vector<std::string> kinds()
    {
        std::vector<std::string> result;
        for (const Event& e : outcomes())
            result.push_back(e.kind + " " + e.name);
        return result;
    }

    std::size_t count(const std::string& kind)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return countLocked(kind);
    }

    // Called on the worker with the kind and the fraction; answers the progress report.
    std::function<bool(const std::string&, float)> onProgress;
    // The worker fills these three under the mutex, but tests read them without it. Read them only
    // after finish, or after waitFor has seen the event that stored them and no further load is
    // running.
    std::vector<MasterInfo> infos;
    std::vector<MasterInfo> compositionMasters;
    CompositionLayout layout;

private:
    // The caller must hold the mutex.
    std::size_t countLocked(const std::string& kind) const
    {
        std::size_t n = 0;
        for (const Event& e : events_)
            n += e.kind == kind;
        return n;
    }

    void add(Event e)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(e));
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        changed_.notify_all();
    }

    void addError(const char* kind, const std::string& f, const BackEndError& e)
    {
        add({kind, f.empty() ? e.findArgument(1).value_or("") : f, e.code, e.findArgument(0).value_or("<none>")});
    }

    bool progress(const char* kind, const std::string& f, float p)
    {
        // The event is recorded before the hook is asked, so a hook that counts events sees the
        // current one as well. No lock is held during the hook, which may therefore call count or
        // queue further requests. Without a hook the answer is true, go on; false cancels the
        // running step.
        add({kind, f});
        return onProgress ? onProgress(kind, p) : true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// The proxy is made by start and not by SetUp, so a test can first write its inputs and set
// onProgress. The worker reads that function without a lock, so it has to be in place before the
// first request is queued.
class Proxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep parallel runs out of each other's folders.
        // Whatever an interrupted run left under the same name is removed before the folder is
        // made.
        dir_ = fs::temp_directory_path() / ("vantor_proxy_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(sys_, 19), 0);
    }

    void TearDown() override
    {
        // The proxy goes first, because its worker may still be using masters, files and the
        // recorder. Only when it has ended can the storage system, the fakes and the folder be
        // taken away.
        proxy_.reset();
        tavrel_storage_sys_destroy(sys_);
        vantor_test::clear_fake_masters();
        fs::remove_all(dir_);
    }

    // May be called again after finish, as the tests that loop over rate pairs do. The recorder is
    // not reset between rounds, so those tests compare the number of finished conversions with the
    // number before.
    BackEndProxy& start()
    {
        proxy_ = std::make_unique<BackEndProxy>(&recorder_, withFakes());
        return *proxy_;
    }

    // Runs every queued request and ends the worker.
    void finish() { proxy_.reset(); }

    // A 7.1 + 2 objects master of `seconds` at 24 fps written by our own plug-ins.
    std::string writeMaster(const std::string& name, uint8_t type, double seconds, double start = 0.0,
                            uint32_t rate = kRate, uint8_t videoRate = 2, double ffoa = -1.0)
    {
        // The videoRate argument uses the storage's own numbering, in which 2 is 24 fps; callers
        // that hold a FrameRateCode convert it with internal_to_public_frame_rate. An ffoa of -1
        // writes none.
        vantor_test::WrittenMaster master;
        master.type = type;
        master.channels = vantor_test::bedAndObjects(type);
        master.sampleRate = rate;
        master.videoFrameRate = videoRate;
        master.start = start;
        master.ffoa = ffoa;
        // Truncates, so a length that went through a division by the rate can lose a sample.
        // Callers that need an exact length add half a sample before dividing.
        master.samples = static_cast<uint64_t>(seconds * rate);
        master.block = rate / 10;
        // A sample depends only on its channel and position, so a test can work out any output
        // sample: channel 0 at position 100 is (3000 + 700) * 256. The modulus keeps the value
        // within 24 signed bits, so the multiplication by 256 cannot overflow 32 bits.
        master.sample = [](uint16_t c, uint64_t at) {
            return static_cast<int32_t>(((c + 1) * 3000 + at * 7) % 8000000) * 256;
        };
        // Each object moves a twentieth further every 4800 samples and starts over after twenty
        // steps, so x runs from 0 to 0.95; the object number shifts the pattern by one step.
        master.move = [](tavrel_storage_metadata& record, uint16_t o, uint64_t at) {
            record.x = float((at / 4800 + o) % 20) / 20.0f;
            record.y = o ? 0.75f : 0.25f;
        };
        master.contentInfo = [](tavrel_storage_content_info& info) {
            std::snprintf(info.content_creation_tool, sizeof(info.content_creation_tool), "%s", "Proxy test");
            info.content_creation_tool_version[0] = 3;
            info.content_creation_tool_version[1] = 14;
            info.content_creation_tool_version[2] = 15;
        };
        const fs::path path = dir_ / name;
        fs::create_directories(path.parent_path());
        // A non-fatal check, because GoogleTest's fatal ones cannot be used in a function that
        // returns a value. The path is returned even when writing failed, and the failure is
        // already recorded by then.
        EXPECT_EQ(vantor_test::writeMaster(sys_, path.string(), master), 0);
        return path.string();
    }

    // A test master of the given layout at 24 fps.
    std::string fake(const std::string& name, uint16_t beds, uint16_t objects, uint64_t samples,
                     std::function<void(FakeMasterData&)> adjust = nullptr)
    {
        // No file appears on disk: the path is only the key under which the data is kept in the
        // table of fakes. The adjust function runs before the fake is entered there, and this is
        // how tests build masters that get refused.
        auto data = FakeMasterData::make(beds, objects, samples);
        data->desc.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
        data->contentInfo.video_frame_rate = 2;
        if (adjust)
            adjust(*data);
        const std::string path = (dir_ / (name + ".vtestmaster")).string();
        vantor_test::put_fake_master(path, data);
        return path;
    }

    // Tells whether the proxy has closed the masters it dropped. The number is only meaningful
    // while the worker is not opening or closing this fake, so tests ask after finish or after
    // waitFor.
    long openCount(const std::string& fakePath)
    {
        // The table and this copy hold the data; every open master holds it once more.
        return vantor_test::get_fake_master(fakePath).use_count() - 2;
    }

    // A file that cannot be opened counts as 0, so comparing the result with a non-zero length
    // also checks that the file can be read.
    uint64_t sampleCountOf(const std::string& path)
    {
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        if (tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &d) != 0)
            return 0;
        const uint64_t n = tavrel_storage_get_sample_count(m);
        tavrel_storage_master_close(m);
        return n;
    }

    fs::path dir_;
    tavrel_storage_sys_s* sys_ = nullptr;
    // Declared before proxy_ and therefore destroyed after it; the proxy keeps a pointer to the
    // recorder and reports to it until its worker has ended.
    Recorder recorder_;
    std::unique_ptr<BackEndProxy> proxy_;
};

using Kinds = std::vector<std::string>;

TEST_F(Proxy, RunsRequestsStrictlyInTheOrderQueued)
{
    const std::string a = fake("a", 2, 1, 4800);
    const std::string b = fake("b", 6, 2, 4800, [](FakeMasterData& d) {
        for (auto& channel : d.channels)
            if (channel.channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
                channel.channel_id = uint16_t(channel.channel_id + 100);
    });
    const std::string missing = (dir_ / "missing.vtestmaster").string();
    BackEndProxy& proxy = start();
    // Each request meets the cache as the earlier ones left it. Master a is removed before its
    // conversion, which fails; b is still cached and converts; after the clear, b fails as well.
    proxy.loadMaster(a);
    proxy.loadMaster(b);
    proxy.removeMaster(a);
    proxy.removeMaster(a);  // no longer cached: nothing happens
    proxy.loadMaster(missing);
    // After the two paths come the sample rate, start and FFOA in samples (-1 for no FFOA), the
    // output format, the source and target rate codes and the language. The formats used in these
    // tests are 0 for .tavrel, 1 for .rpl and 2 for .wav.
    proxy.convertMaster(a, (dir_ / "out.tavrel").string(), kRate, 0, -1, 0, 2, 2, "English");
    proxy.convertMaster(b, (dir_ / "out.tavrel").string(), kRate, 0, -1, 0, 2, 2, "English");
    proxy.clear();
    proxy.convertMaster(b, (dir_ / "out2.tavrel").string(), kRate, 0, -1, 0, 2, 2, "English");
    finish();
    const std::string out = (dir_ / "out.tavrel").string();
    const std::string out2 = (dir_ / "out2.tavrel").string();
    EXPECT_EQ(recorder_.kinds(), (Kinds{"masterStarted " + a, "masterFinished " + a, "masterStarted " + b,
                                        "masterFinished " + b, "masterStarted " + missing, "masterError " + missing,
                                        "conversionStarted " + out, "conversionError " + out,
                                        "conversionStarted " + out, "conversionFinished " + out,
                                        "conversionStarted " + out2, "conversionError " + out2}));
    const auto outcomes = recorder_.outcomes();
    // Six requests report twice each, once at the start and once at the end. The two removals and
    // the clear report nothing, so the conversion of a is at 6 and 7 and the last one at 10 and
    // 11.
    ASSERT_EQ(outcomes.size(), 12u);
    EXPECT_EQ(outcomes[7].message, "The master is not loaded: " + a) << "removed before the conversion";
    EXPECT_EQ(outcomes[11].message, "The master is not loaded: " + b) << "the clear emptied the cache";
    EXPECT_EQ(outcomes[11].code, 13u);
    EXPECT_EQ(openCount(a), 0);
    EXPECT_EQ(openCount(b), 0);
}

TEST_F(Proxy, DescribesALoadedMaster)
{
    const std::string otmf = writeMaster("sub/master.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0, 3600.0);
    const std::string rpl = writeMaster("print/dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 0.5);
    const std::string mixed = fake("mixed", 0, 0, 96000, [](FakeMasterData& d) {
        // Beds numbered 1 and 0 with two objects between them; no frame rate the engine knows
        // (an OTMF master without one reads as 23.976).
        d.channels = {{0, 0, 1}, {1, 1, 1}, {2, 255, 0}, {3, 2, 0}, {4, 255, 1}, {5, 12, 0}};
        // Four of the six entries are bed channels, types 0 and 1 of bed 1 and types 2 and 12 of
        // bed 0; the two of type 255 are the objects. The planes are built anew because make was
        // asked for no channels at all.
        d.desc.channel_count = 6;
        d.planes.assign(6, std::vector<float>(96000, 0.0f));
        d.contentInfo.video_frame_rate = 0;
    });
    BackEndProxy& proxy = start();
    proxy.loadMaster(otmf);
    proxy.loadMaster(rpl);
    proxy.loadMaster(mixed);
    finish();
    ASSERT_EQ(recorder_.infos.size(), 3u) << ::testing::PrintToString(recorder_.kinds());
    const MasterInfo& a = recorder_.infos[0];
    EXPECT_EQ(a.path, otmf);
    EXPECT_EQ(a.masterType, 2u);
    EXPECT_EQ(a.sampleRate, 48000.0);
    EXPECT_EQ(a.sampleFormat, 2u);
    EXPECT_EQ(a.sampleCount, 48000u);
    EXPECT_EQ(a.startSamples, 3600u * 48000u);
    // The file was written without an FFOA, which comes out as -1 samples and not as 0, since 0
    // would be a position.
    EXPECT_EQ(a.ffoaSamples, -1);
    EXPECT_EQ(a.frameRate, 1);
    // Eight bed channels, the 7.1 bed listed two checks below, plus two objects.
    EXPECT_EQ(a.channelCount, 10);
    EXPECT_EQ(a.objectCount, 2u);
    EXPECT_EQ(a.beds, (std::map<uint16_t, std::vector<int32_t>>{{0, {0, 1, 2, 3, 6, 7, 8, 9}}}));
    EXPECT_EQ(a.createdWith, "Proxy test");
    EXPECT_EQ(a.createdWithVersion[0], 3);
    EXPECT_EQ(a.createdWithVersion[1], 14);
    EXPECT_EQ(a.createdWithVersion[2], 15);
    // The test's writer sets no language, yet a name must be there for the interface to show.
    EXPECT_FALSE(a.languageName.empty());

    const MasterInfo& r = recorder_.infos[1];
    EXPECT_EQ(r.masterType, 1u);
    EXPECT_EQ(r.sampleCount, 24000u);
    EXPECT_EQ(r.beds.size(), 1u);

    const MasterInfo& m = recorder_.infos[2];
    EXPECT_EQ(m.channelCount, 6);
    EXPECT_EQ(m.objectCount, 2u);
    // The map orders beds by number, so bed 0 comes first although the channels of bed 1 lead the
    // file. Within a bed the channel types keep the order of the file, and the objects between
    // them are left out.
    EXPECT_EQ(m.beds, (std::map<uint16_t, std::vector<int32_t>>{{0, {2, 12}}, {1, {0, 1}}}));
}

TEST_F(Proxy, FrameRatesOfTheEngineMapToTheInterfacesRates)
{
    // Codes 1 to 6 become 0 to 5, the numbering the interface uses. Code 0 and the codes beyond
    // the list, such as 7 and 12, have no counterpart and become -1.
    const std::vector<std::pair<uint32_t, int32_t>> cases = {{0, -1}, {1, 0}, {2, 1}, {3, 2}, {4, 3},
                                                             {5, 4},  {6, 5}, {7, -1}, {12, -1}};
    for (const auto& [code, value] : cases)
        EXPECT_EQ(BackEndProxy::frameRateFromEngine(code), value) << code;
}

TEST_F(Proxy, TheTrimToAWholeFrameFollowsTheLastLoadedMaster)
{
    const std::string onFrame = writeMaster("on.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5, 3600.0);
    // The start lies 500 samples past a frame boundary, and the next boundary is 2000 - 500 = 1500
    // samples on. That remainder is what has to be trimmed.
    const std::string offFrame =
        writeMaster("off.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5, 3600.0 + 500.0 / kRate);
    BackEndProxy& proxy = start();
    proxy.loadMaster(offFrame);
    // The trim is asked of the living proxy, so the test waits for the load instead of finishing.
    // Without the wait it could read the value from before the load.
    ASSERT_TRUE(recorder_.waitFor("masterFinished", 1));
    EXPECT_EQ(proxy.samplesTrimmedForFrameBoundaryStart(), 1500u) << "2000 samples a frame at 24 fps";
    proxy.loadMaster(onFrame);
    ASSERT_TRUE(recorder_.waitFor("masterFinished", 2));
    EXPECT_EQ(proxy.samplesTrimmedForFrameBoundaryStart(), 0u);
}

TEST_F(Proxy, LoadingTheSamePathTwiceReplacesTheCachedMaster)
{
    const std::string a = fake("a", 2, 1, 4800);
    BackEndProxy& proxy = start();
    proxy.loadMaster(a);
    proxy.loadMaster(a);
    // The proxy is still alive here, so the one open master counted below is the cached one. The
    // check needs the second master to be stored, and the first closed, before the load is
    // reported as finished.
    ASSERT_TRUE(recorder_.waitFor("masterFinished", 2));
    EXPECT_EQ(openCount(a), 1) << "the first master was closed when the second was stored";
    proxy.removeMaster(a);
    finish();
    EXPECT_EQ(openCount(a), 0);
    EXPECT_EQ(recorder_.kinds(), (Kinds{"masterStarted " + a, "masterFinished " + a, "masterStarted " + a,
                                        "masterFinished " + a}));
}

TEST_F(Proxy, ACancelledLoadReportsOnlyTheCancelAndCachesNothing)
{
    const std::string a = fake("a", 2, 1, 4800);
    // False at the first progress report cancels the load. The conversion queued after it then
    // shows from outside that nothing was cached, as it finds no master to convert.
    recorder_.onProgress = [](const std::string&, float) { return false; };
    BackEndProxy& proxy = start();
    proxy.loadMaster(a);
    proxy.convertMaster(a, (dir_ / "out.tavrel").string(), kRate, 0, -1, 0, 2, 2, "English");
    finish();
    const std::string out = (dir_ / "out.tavrel").string();
    EXPECT_EQ(recorder_.kinds(), (Kinds{"masterStarted " + a, "masterCanceled " + a, "conversionStarted " + out,
                                        "conversionError " + out}));
    EXPECT_EQ(openCount(a), 0);
}

// Rows of the master-load failure table: what the delegate receives, exactly.
TEST_F(Proxy, RefusedMastersAreClosedAndReportedWithTheEnginesText)
{
    struct Case {
        std::string name;
        std::function<void(FakeMasterData&)> adjust;
        uint16_t beds, objects;
        std::string message;
    };
    // The first row exceeds both limits, with 119 objects and 10 + 119 = 129 channels, and still
    // gets the text about objects, so that limit is checked first. The second row has 129 bed
    // channels and no objects, and so reaches the channel limit.
    const std::vector<Case> cases = {
        {"objects", nullptr, 10, 119, "Only masters with up to 118 objects are supported."},
        {"channels", nullptr, 129, 0, "Only masters with up to 128 channels are supported."},
        {"float", [](FakeMasterData& d) { d.desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_FLOAT32; }, 2, 1,
         "Master files with floating point audio are not supported."},
        {"rpl96", [](FakeMasterData& d) {
             d.desc.master_type = TAVREL_STORAGE_MASTER_TYPE_RPL;
             d.desc.audio_sample_rate_hz = 96000;
         }, 2, 1, "RPL masters with 96k sample rate are not supported."},
        {"simplified", [](FakeMasterData& d) { d.contentInfo.is_spatially_processed = 1; }, 2, 1,
         "Simplified TAVREL files are not supported."},
        {"day", [](FakeMasterData& d) { d.contentInfo.start_time_seconds = 86400.0; }, 2, 1,
         "Input master file duration crosses 24 hour boundary."},
        // An open that fails without a logged word still names its reason.
        {"openfails", [](FakeMasterData& d) { d.failures["open"] = 3; }, 2, 1, "The file cannot be read: "},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases)
        paths.push_back(fake(c.name, c.beds, c.objects, 10, c.adjust));
    BackEndProxy& proxy = start();
    for (const std::string& path : paths)
        proxy.loadMaster(path);
    finish();
    const auto outcomes = recorder_.outcomes();
    ASSERT_EQ(outcomes.size(), 2 * cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each load reports its start at an even index and its error at the odd one after it, so
        // case i has its error at 2 * i + 1.
        const auto& e = outcomes[2 * i + 1];
        EXPECT_EQ(e.kind, "masterError") << cases[i].name;
        EXPECT_EQ(e.name, paths[i]) << cases[i].name;
        EXPECT_EQ(e.code, 13u) << cases[i].name;
        EXPECT_EQ(e.message, cases[i].name == "openfails" ? cases[i].message + paths[i] : cases[i].message)
            << cases[i].name;
        EXPECT_EQ(openCount(paths[i]), 0) << cases[i].name;
    }
}

TEST_F(Proxy, ARealFileThatCannotBeOpenedReportsTheStorageTexts)
{
    const std::string broken = (dir_ / "broken.tavrel").string();
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the load is queued.
    std::ofstream(broken) << "not a master";
    BackEndProxy& proxy = start();
    proxy.loadMaster(broken);
    finish();
    const auto outcomes = recorder_.outcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].kind, "masterError");
    EXPECT_EQ(outcomes[1].name, broken);
    EXPECT_EQ(outcomes[1].code, 13u);
    // Every storage text, one per line, without the loggers' names.
    EXPECT_FALSE(outcomes[1].message.empty());
    EXPECT_EQ(outcomes[1].message.find("TavrelMasterFile - "), std::string::npos) << outcomes[1].message;
    EXPECT_EQ(outcomes[1].message.find("StorageMaster - "), std::string::npos) << outcomes[1].message;
    // The texts are joined by line breaks, with none after the last.
    EXPECT_NE(outcomes[1].message.back(), '\n');
}

// An open refused without a logged word still says why: the operator sees more than a name.
TEST_F(Proxy, ARefusedOpenThatLoggedNothingSaysWhy)
{
    const std::string wav = (dir_ / "plain.wav").string();
    const std::string text = (dir_ / "notes.txt").string();
    std::ofstream(wav) << "RIFF";
    std::ofstream(text) << "notes";
    BackEndProxy& proxy = start();
    proxy.loadMaster(wav);
    proxy.loadMaster(text);
    finish();
    const auto outcomes = recorder_.outcomes();
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[1].kind, "masterError");
    EXPECT_EQ(outcomes[1].message, "ADM BWF masters are not supported: " + wav);
    EXPECT_EQ(outcomes[3].kind, "masterError");
    EXPECT_EQ(outcomes[3].message, "This kind of file cannot be read as a master: " + text);
}

TEST_F(Proxy, ErrorsOfOneStepAreGatheredIntoOneMessage)
{
    // Storage errors raised while a master loads, then the engine refuses it.
    const std::string a = fake("a", 10, 119, 10);
    // The hook captures this pointer by reference. It is set before the load is queued, so it is
    // valid by the time the worker calls the hook.
    BackEndProxy* proxy = nullptr;
    bool injected = false;
    recorder_.onProgress = [&](const std::string&, float) {
        // Injects once, at the first report. The hook runs on the worker in the middle of the
        // load, so these errors belong to the same step as the engine's refusal that follows.
        if (!injected) {
            injected = true;
            // The same text three times ends up as one line of the message. Levels 1 and 2 are
            // gathered; the calls with levels 3, 4, 0 and 7 leave no trace in it.
            for (int i = 0; i < 3; ++i)
                BackEndProxy::storageLogCallback("Reader", "same problem", 2, proxy);
            BackEndProxy::storageLogCallback("Other", "second - with a dash", 1, proxy);
            BackEndProxy::storageLogCallback("Other", "only a warning", 3, proxy);
            BackEndProxy::storageLogCallback("Other", "information", 4, proxy);
            BackEndProxy::storageLogCallback("Other", "ignored", 0, proxy);
            BackEndProxy::storageLogCallback("Other", "ignored too", 7, proxy);
            proxy->onError(BackEndError(5, {"same problem"}));  // already listed once stripped? no: kept
        }
        return true;
    };
    proxy = &start();
    proxy->loadMaster(a);
    finish();
    const auto outcomes = recorder_.outcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].kind, "masterError");
    EXPECT_EQ(outcomes[1].name, a);
    // One event carries the whole message, and its code is 13 and not the 5 of the error that was
    // injected through onError.
    EXPECT_EQ(outcomes[1].code, 13u);
    // Distinct texts in order of arrival, logger names stripped (an engine text equal to a
    // stripped storage text is a different text before stripping).
    EXPECT_EQ(outcomes[1].message,
              "same problem\nsecond - with a dash\nsame problem\nOnly masters with up to 118 objects are supported.");
}

TEST_F(Proxy, StrippingRemovesOnlyTheFirstLoggerName)
{
    // Everything up to and including the first " - " goes, so a second separator survives. A text
    // without a separator is left as it is, and an empty logger name is stripped like any other.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Logger - message", "message"},
        {"Logger - a - b", "a - b"},
        {"no separator", "no separator"},
        {" - leading", "leading"},
        {"", ""},
    };
    // The pair is copied and not bound by reference, because stripLoggerPrefix changes its
    // argument in place and the table is const.
    for (auto [text, expected] : cases) {
        BackEndProxy::stripLoggerPrefix(text);
        EXPECT_EQ(text, expected);
    }
}

TEST_F(Proxy, WithCollectModeOffAStorageErrorReachesTheConversionAtOnce)
{
    const std::string a = fake("a", 2, 1, 4800);
    const std::string out = (dir_ / "out.tavrel").string();
    BackEndProxy& proxy = start();
    proxy.loadMaster(a);
    proxy.loadMaster((dir_ / "missing.vtestmaster").string());  // fails: collect mode goes off
    // A timeline of silence only: the composition library refuses it and logs why.
    proxy.convertComposition(out, kRate, 0, -1, 0, 2, 2, {{"", 0, 4800}}, "English", a);
    finish();
    const auto outcomes = recorder_.outcomes();
    // Events 0 to 3 are the two loads and 4 is the start of the conversion. At 5 the storage error
    // arrives directly, still with its logger name; the conversion's own error comes last, with an
    // empty message.
    ASSERT_GE(outcomes.size(), 7u) << ::testing::PrintToString(recorder_.kinds());
    EXPECT_EQ(outcomes[4].kind, "conversionStarted");
    EXPECT_EQ(outcomes[5].kind, "conversionError");
    EXPECT_EQ(outcomes[5].code, 13u);
    EXPECT_NE(outcomes[5].message.find(" - "), std::string::npos) << "unstripped: " << outcomes[5].message;
    EXPECT_EQ(outcomes.back().kind, "conversionError");
    EXPECT_EQ(outcomes.back().name, out);
    EXPECT_EQ(outcomes.back().message, "");
}

TEST_F(Proxy, ConvertsALoadedMasterAndRemovesTheOutputOnCancel)
{
    const std::string input = writeMaster("in/master.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0, 3600.0);
    const std::string done = (dir_ / "done" / "dub_out.rpl").string();
    const std::string cancelled = (dir_ / "cancelled" / "output.tavrel").string();
    fs::create_directories(dir_ / "done");
    fs::create_directories(dir_ / "cancelled");
    int conversion = 0;
    // Reports of the first conversion are answered with true, since no conversionFinished has been
    // recorded yet. Once it has, the answer turns to false and cancels the second conversion at
    // its first report. Load reports pass through untouched.
    recorder_.onProgress = [&](const std::string& kind, float) {
        if (kind != "conversionProgress")
            return true;
        ++conversion;
        return conversion < 1000000 && recorder_.count("conversionFinished") == 0 ? true : false;
    };
    BackEndProxy& proxy = start();
    proxy.loadMaster(input);
    proxy.convertMaster(input, done, kRate, 0, -1, 1, 2, 2, "French");
    proxy.convertMaster(input, cancelled, kRate, 0, -1, 0, 2, 2, "English");
    finish();
    EXPECT_EQ(recorder_.kinds(), (Kinds{"masterStarted " + input, "masterFinished " + input, "conversionStarted " + done,
                                        "conversionFinished " + done, "conversionStarted " + cancelled,
                                        "conversionCanceled " + cancelled}));
    // Two seconds at 48 kHz: the rate does not change, so the length does not either.
    EXPECT_EQ(sampleCountOf(done), 96000u);
    // The folder was made by the test and stays; what must be gone is the output file and any file
    // written beside it.
    EXPECT_TRUE(fs::is_empty(dir_ / "cancelled")) << "the interrupted output leaves nothing behind";
}

// What the window's bar is given while converting is the share of the output's audio on disk
// at that moment: nothing for reading ahead, the last hundredth for the flush.
// The output times the window shows before converting are the start and FFOA the conversion
// writes, at rate pairs whose audio is stretched by another ratio than their frames (24 and 30
// fps play at one speed).
TEST_F(Proxy, TheShownOutputTimesAreTheOnesWritten)
{
    const struct {
        FrameRateCode source, target;
    } pairs[] = {
        {FrameRateCode::Fps30, FrameRateCode::Fps25},
        {FrameRateCode::Fps25, FrameRateCode::Fps30},
        {FrameRateCode::Fps24, FrameRateCode::Fps29_97},
        {FrameRateCode::Fps24, FrameRateCode::Fps25},
    };
    for (const auto& p : pairs) {
        const std::string name = engine_frame_rate_to_string(p.source) + "_to_" + engine_frame_rate_to_string(p.target);
        SCOPED_TRACE(name);
        const std::string input = writeMaster(name + "/in.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0, 3600.0, kRate,
                                              internal_to_public_frame_rate(p.source));
        const int64_t begin = 3600LL * kRate;
        const int64_t ffoa = begin + kRate;  // one second in, on a frame at every rate here
        const std::string output = (dir_ / name / "out" / "output.tavrel").string();
        fs::create_directories(dir_ / name / "out");
        const auto finishedBefore = recorder_.count("conversionFinished");
        BackEndProxy& proxy = start();
        proxy.loadMaster(input);
        proxy.convertMaster(input, output, kRate, uint64_t(begin), ffoa, 0, uint32_t(p.source), uint32_t(p.target),
                            "English");
        finish();
        ASSERT_EQ(recorder_.count("conversionFinished"), finishedBefore + 1)
            << ::testing::PrintToString(recorder_.kinds());

        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, output.c_str(), 0, nullptr, nullptr, &m, &d), 0);
        // Copied before the close, so that nothing below reads through a pointer obtained from a
        // master that is no longer open.
        const tavrel_storage_content_info written = *tavrel_storage_get_content_info(m);
        tavrel_storage_master_close(m);

        const FrameRate target(engine_frame_rate_to_string(p.target));
        const ConvertedOutputTimes shown = BackEndProxy::computeConvertedOutputTimes(
            kRate, begin, ffoa, 2 * kRate, FrameRate(engine_frame_rate_to_string(p.source)), target);
        // Written times are seconds in floating point. Rounding brings them back to the exact
        // sample; truncating could land one sample early and so show the frame before.
        EXPECT_EQ(shown.start, frameTimecodeText(target, kRate, std::llround(written.start_time_seconds * kRate)));
        EXPECT_EQ(shown.ffoa, frameTimecodeText(target, kRate, std::llround(written.ffoa_seconds * kRate)));
    }
}

#ifdef VANTOR_CLI
// The window converts as the console does: an RPL output, which keeps no FFOA and offers none to
// choose, is placed by the master's stored FFOA in both programs, so a rate change gives the same
// start and the same audio.
TEST_F(Proxy, AnRplOutputIsTheConsolesOutput)
{
    const struct {
        FrameRateCode source, target;
    } pairs[] = {
        {FrameRateCode::Fps24, FrameRateCode::Fps25},
        {FrameRateCode::Fps30, FrameRateCode::Fps25},
    };
    // Reads a whole master into memory, one vector for each channel, and hands its content
    // information out through the reference. The result is empty when the file cannot be opened.
    auto opened = [&](const fs::path& path, tavrel_storage_content_info& info) {
        std::vector<std::vector<int32_t>> audio;
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        if (tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &d) != 0)
            return audio;
        info = *tavrel_storage_get_content_info(m);
        const uint64_t samples = tavrel_storage_get_sample_count(m);
        audio.assign(d->channel_count, std::vector<int32_t>(samples));
        // The read call takes one pointer per channel, each with room for all samples. The vectors
        // have their final size by now; resizing one later would leave its pointer dangling.
        std::vector<int32_t*> planes;
        for (auto& plane : audio)
            planes.push_back(plane.data());
        uint64_t got = 0;
        tavrel_storage_read_int(m, planes.data(), nullptr, samples, 0, &got);
        tavrel_storage_master_close(m);
        return audio;
    };
    for (const auto& p : pairs) {
        const std::string name = engine_frame_rate_to_string(p.source) + "_to_" + engine_frame_rate_to_string(p.target);
        SCOPED_TRACE(name);
        // The FFOA 1.5 seconds in: off the target's frames, so placing it moves the start.
        const std::string input = writeMaster(name + "/in.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 3.0, 3600.0, kRate,
                                              internal_to_public_frame_rate(p.source), 3601.5);
        // Only the window's folder is made here; the console program is given a folder that does
        // not exist yet.
        const fs::path window = dir_ / name / "window", console = dir_ / name / "console";
        fs::create_directories(window);
        const auto finishedBefore = recorder_.count("conversionFinished");
        BackEndProxy& proxy = start();
        proxy.loadMaster(input);
        // As the window asks: an RPL output has no FFOA switch.
        proxy.convertMaster(input, (window / "dub_out.rpl").string(), kRate, 3600ULL * kRate, -1, 1,
                            uint32_t(p.source), uint32_t(p.target), "English");
        finish();
        ASSERT_EQ(recorder_.count("conversionFinished"), finishedBefore + 1)
            << ::testing::PrintToString(recorder_.kinds());
        // The quotes keep each path one word for the shell. Neither a start nor an FFOA is given,
        // so the console program has nothing but the master's stored values to go by.
        const std::string command = std::string("'") + VANTOR_CLI + "' --pm_in '" + input + "' -o '" +
                                    console.string() + "' -f rpl --target_fps " +
                                    engine_frame_rate_to_string(p.target) + " > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        tavrel_storage_content_info byWindow{}, byConsole{};
        const auto windowAudio = opened(window / "dub_out.rpl", byWindow);
        const auto consoleAudio = opened(console / "dub_out.rpl", byConsole);
        // Two files that both failed to open would give two empty results, which compare equal, so
        // one of them is checked here.
        ASSERT_FALSE(consoleAudio.empty());
        // Compared without a tolerance on purpose: both programs should run the same calculation
        // and not merely come close.
        EXPECT_EQ(byWindow.start_time_seconds, byConsole.start_time_seconds);
        EXPECT_NE(byConsole.start_time_seconds, 3600.0) << "the stored FFOA places the start";
        EXPECT_EQ(byWindow.ffoa_seconds, byConsole.ffoa_seconds);
        // A plain comparison inside EXPECT_TRUE keeps a failure short, where EXPECT_EQ would try
        // to print the contents of the audio vectors.
        EXPECT_TRUE(windowAudio == consoleAudio);

        // The start the window shows is the one written; the FFOA is not.
        const FrameRate target(engine_frame_rate_to_string(p.target));
        // The FFOA at 3601.5 seconds is passed because it places the start. The last argument,
        // false, says that the output does not keep it, and so the text reads "Not included".
        const ConvertedOutputTimes shown = BackEndProxy::computeConvertedOutputTimes(
            kRate, 3600LL * kRate, 3601LL * kRate + kRate / 2, 3 * kRate,
            FrameRate(engine_frame_rate_to_string(p.source)), target, false);
        EXPECT_EQ(shown.start, frameTimecodeText(target, kRate, std::llround(byConsole.start_time_seconds * kRate)));
        EXPECT_EQ(shown.ffoa, "Not included");
    }
}
#endif

// The End and Duration the window shows before converting are the length the conversion writes,
// at every rate: audio ending on a whole frame stretched to 23.976 or 29.97 ends on a whole frame.
TEST_F(Proxy, TheShownEndAndDurationAreTheLengthWritten)
{
    const struct {
        FrameRateCode source, target;
        int64_t frames;  // the input's length in its own frames
    } cases[] = {
        {FrameRateCode::Fps24, FrameRateCode::Fps23_976, 24},    {FrameRateCode::Fps25, FrameRateCode::Fps23_976, 25},
        {FrameRateCode::Fps30, FrameRateCode::Fps29_97, 30},     {FrameRateCode::Fps24, FrameRateCode::Fps29_97, 48},
        {FrameRateCode::Fps25, FrameRateCode::Fps29_97DropFrame, 25},
        {FrameRateCode::Fps30, FrameRateCode::Fps29_97DropFrame, 30},
        {FrameRateCode::Fps23_976, FrameRateCode::Fps24, 24},    {FrameRateCode::Fps29_97, FrameRateCode::Fps30, 30},
        {FrameRateCode::Fps24, FrameRateCode::Fps25, 24},        {FrameRateCode::Fps25, FrameRateCode::Fps24, 25},
    };
    for (const auto& c : cases) {
        const std::string name = engine_frame_rate_to_string(c.source) + "_to_" + engine_frame_rate_to_string(c.target);
        SCOPED_TRACE(name);
        // The real duration of the frames at the source rate: 24 frames at 23.976 last 1.001
        // seconds, which is 48048 samples, while 24 frames at 24 fps are 48000.
        const int64_t length = std::llround(frame_real_seconds(c.source, c.frames) * kRate);
        // The half sample makes up for the truncation in writeMaster: dividing by the rate and
        // multiplying again may come out slightly below the whole number. The assertion below
        // makes sure that the input has exactly the intended length.
        const std::string input =
            writeMaster(name + "/in.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, (double(length) + 0.5) / kRate, 0.0,
                        kRate, internal_to_public_frame_rate(c.source));
        ASSERT_EQ(sampleCountOf(input), uint64_t(length));
        const std::string output = (dir_ / name / "out" / "output.tavrel").string();
        fs::create_directories(dir_ / name / "out");
        const auto finishedBefore = recorder_.count("conversionFinished");
        BackEndProxy& proxy = start();
        proxy.loadMaster(input);
        proxy.convertMaster(input, output, kRate, 0, -1, 0, uint32_t(c.source), uint32_t(c.target), "English");
        finish();
        ASSERT_EQ(recorder_.count("conversionFinished"), finishedBefore + 1)
            << ::testing::PrintToString(recorder_.kinds());
        const int64_t written = int64_t(sampleCountOf(output));

        const FrameRate target(engine_frame_rate_to_string(c.target));
        const ConvertedOutputTimes shown = BackEndProxy::computeConvertedOutputTimes(
            kRate, 0, -1, length, FrameRate(engine_frame_rate_to_string(c.source)), target);
        // With the start at 0, the end and the length are the same position and must show the same
        // text. Both are compared with the samples found in the written file, not with a second
        // calculation.
        EXPECT_EQ(shown.length, frameTimecodeText(target, kRate, written)) << written << " samples written";
        EXPECT_EQ(shown.end, frameTimecodeText(target, kRate, written)) << written << " samples written";
    }
}

TEST_F(Proxy, ConversionProgressFollowsTheAudioWritten)
{
    const std::string input = writeMaster("in/master.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 8.0, 3600.0);
    const fs::path folder = dir_ / "out";
    fs::create_directories(folder);
    auto bytesUnder = [&] { return vantor_test::bytesUnder(folder); };
    std::vector<std::pair<float, uintmax_t>> seen;
    // The folder is measured inside the progress callback, while the worker waits for the answer,
    // so each fraction is paired with the bytes present at the moment it was reported.
    recorder_.onProgress = [&](const std::string& kind, float fraction) {
        if (kind == "conversionProgress")
            seen.emplace_back(fraction, bytesUnder());
        return true;
    };
    BackEndProxy& proxy = start();
    proxy.loadMaster(input);
    proxy.convertMaster(input, (folder / "output.tavrel").string(), kRate, 0, -1, 0, 2, 3, "English");
    finish();
    ASSERT_EQ(recorder_.count("conversionFinished"), 1u);
    // The final size is known only now, so the shares are worked out after the run from the byte
    // counts stored during it.
    const double total = static_cast<double>(bytesUnder());
    ASSERT_GT(total, 0.0);
    ASSERT_GE(seen.size(), 10u);
    EXPECT_FLOAT_EQ(seen.back().first, 1.0f);
    double ahead = 0.0, behind = 0.0;
    for (const auto& [fraction, bytes] : seen) {
        // The two differences catch opposite faults of the bar. With half the bytes on disk and a
        // reported 0.48, ahead is 0.02; with a reported 0.53, behind is 0.03. Only the largest of
        // each over the whole run counts.
        ahead = std::max(ahead, static_cast<double>(bytes) / total - fraction);
        behind = std::max(behind, fraction - static_cast<double>(bytes) / total);
    }
    EXPECT_LT(ahead, 0.03) << "the bar lags the audio written";
    EXPECT_LT(behind, 0.05) << "the bar runs ahead of the audio written";
}

TEST_F(Proxy, AFailedConversionRemovesItsOutputFiles)
{
    const std::string input = writeMaster("in/master.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    // A folder apart from the input's, so that the check for emptiness at the end sees only what
    // the conversion wrote.
    fs::create_directories(dir_ / "out");
    const std::string out = (dir_ / "out" / "output.wav").string();
    BackEndProxy& proxy = start();
    proxy.loadMaster(input);
    proxy.convertMaster(input, out, kRate, 0, -1, 2, 2, 2, "English");  // ADM BWF: refused at create
    finish();
    const auto outcomes = recorder_.outcomes();
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[3].kind, "conversionError");
    EXPECT_EQ(outcomes[3].name, out);
    EXPECT_EQ(outcomes[3].code, 13u);
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

TEST_F(Proxy, AnOutputNeverWritesOverAFileOfItsInput)
{
    // A master file whose audio carries the name an output in its folder would give.
    writeMaster("in/output.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    // Only the main file is renamed. Its audio stays in output.tavrel.audio, so an output named
    // output.tavrel would write over the input's audio although no file of that name exists in the
    // folder.
    fs::rename(dir_ / "in" / "output.tavrel", dir_ / "in" / "master.tavrel");
    const std::string input = (dir_ / "in" / "master.tavrel").string();
    const std::string out = (dir_ / "in" / "output.tavrel").string();
    // Maps each file name in the input's folder to a hash of its contents, so a changed, added or
    // removed file makes the two maps differ.
    auto files = [&] {
        std::map<std::string, std::string> bytes;
        for (const auto& entry : fs::directory_iterator(dir_ / "in")) {
            std::ifstream in(entry.path(), std::ios::binary);
            bytes[entry.path().filename().string()] = std::to_string(std::hash<std::string>()(
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())));
        }
        return bytes;
    };
    const auto before = files();
    ASSERT_EQ(before.count("output.tavrel.audio"), 1u);
    BackEndProxy& proxy = start();
    proxy.loadMaster(input);
    proxy.convertMaster(input, out, kRate, 0, -1, 0, 2, 2, "English");
    proxy.convertComposition(out, kRate, 0, -1, 0, 2, 2, {{input, 0, 48000}}, "English", input);
    finish();
    const auto outcomes = recorder_.outcomes();
    ASSERT_EQ(outcomes.size(), 6u) << ::testing::PrintToString(recorder_.kinds());
    // The load takes outcomes 0 and 1, the conversion of the master 2 and 3, the composition 4 and
    // 5; both ways of writing must be refused.
    for (std::size_t i : {3u, 5u}) {
        EXPECT_EQ(outcomes[i].kind, "conversionError") << i;
        // A search that may only match at position 0, so this tests that the message begins with
        // the text. The rest names the file.
        EXPECT_EQ(outcomes[i].message.rfind("The output would overwrite a file of the input master: \"", 0), 0u)
            << outcomes[i].message;
    }
    EXPECT_EQ(files(), before);
    EXPECT_EQ(sampleCountOf(input), 48000u);
}

TEST_F(Proxy, AClearQueuedDuringAConversionTakesEffectAfterIt)
{
    const std::string input = writeMaster("in/master.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0);
    const std::string first = (dir_ / "first.tavrel").string();
    const std::string second = (dir_ / "second.tavrel").string();
    BackEndProxy* proxy = nullptr;
    bool queued = false;
    recorder_.onProgress = [&](const std::string& kind, float) {
        if (kind == "conversionProgress" && !queued) {
            // Set before queueing, so later reports do not queue again. The hook runs on the
            // worker itself, which means that neither call may wait for its request to be done:
            // the worker would be waiting for itself.
            queued = true;  // as the interface would while the conversion runs
            proxy->clear();
            proxy->convertMaster(input, second, kRate, 0, -1, 0, 2, 2, "English");
        }
        return true;
    };
    proxy = &start();
    proxy->loadMaster(input);
    proxy->convertMaster(input, first, kRate, 0, -1, 0, 2, 2, "English");
    finish();
    // The running conversion keeps its master to the end although the clear is already queued. The
    // second conversion comes after the clear and finds the cache empty.
    EXPECT_EQ(recorder_.kinds(), (Kinds{"masterStarted " + input, "masterFinished " + input, "conversionStarted " + first,
                                        "conversionFinished " + first, "conversionStarted " + second,
                                        "conversionError " + second}));
    EXPECT_EQ(sampleCountOf(first), 96000u);
}

TEST_F(Proxy, DestructionRunsEveryQueuedRequestFirst)
{
    std::vector<std::string> paths;
    // Twelve loads, so that some are likely to be still waiting when finish begins to destroy the
    // proxy. Each must be reported, and each master closed again.
    for (int i = 0; i < 12; ++i)
        paths.push_back(fake("m" + std::to_string(i), 2, 1, 480));
    BackEndProxy& proxy = start();
    for (const std::string& p : paths)
        proxy.loadMaster(p);
    finish();
    EXPECT_EQ(recorder_.count("masterFinished"), paths.size());
    for (const std::string& p : paths)
        EXPECT_EQ(openCount(p), 0);
}

TEST_F(Proxy, AStorageStartUpFailureRefusesRequestsWithoutEndingTheProgram)
{
    const std::string a = fake("a", 2, 1, 480);
    // Built by hand and not through start, which would register the working plug-ins.
    proxy_ = std::make_unique<BackEndProxy>(&recorder_, std::vector<RegistrationFunction>{failRegistration});
    proxy_->loadMaster(a);
    proxy_->convertMaster(a, (dir_ / "o.tavrel").string(), kRate, 0, -1, 0, 2, 2, "English");
    finish();
    const auto outcomes = recorder_.outcomes();
    // A refused request reports its error without a started event before it, so two requests give
    // two outcomes. The proxy itself stays usable and can be destroyed as usual.
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].kind, "masterError");
    EXPECT_EQ(outcomes[0].name, a);
    EXPECT_EQ(outcomes[0].message, "Failed to initialize Tavrel storage framework. Cannot proceed.");
    EXPECT_EQ(outcomes[1].kind, "conversionError");
}

// IAB track files from independent implementations, loaded and converted through the proxy.
TEST_F(Proxy, LoadsAndConvertsReferenceIabTrackFiles)
{
    const std::string imf = std::string(VANTOR_REFERENCE_DIR) + "/imf-iab/ext_5p1_4obj_24.mxf";
    const std::string dcp = std::string(VANTOR_REFERENCE_DIR) + "/dcp-iab/ia-dcp-24fps-12f.mxf";
    // The reference files are not part of every checkout or machine; without both of them the test
    // is skipped and does not fail.
    if (!fs::exists(imf) || !fs::exists(dcp))
        GTEST_SKIP() << "reference files not present";
    const std::string out = (dir_ / "from_imf" / "output.tavrel").string();
    fs::create_directories(dir_ / "from_imf");
    // Each open reports its end, 1.0, so a window showing it knows the load is done.
    std::atomic<int> ends{0};
    recorder_.onProgress = [&ends](const std::string& kind, float p) {
        // Compared exactly, since the final report is meant to be 1.0 itself and not a value near
        // it. Conversion reports are left out.
        if (kind == "masterProgress" && p == 1.0f)
            ++ends;
        return true;
    };
    BackEndProxy& proxy = start();
    proxy.loadMaster(imf);
    proxy.loadMaster(dcp);
    proxy.convertMaster(imf, out, kRate, 0, -1, 0, 2, 2, "English");
    finish();
    ASSERT_EQ(recorder_.infos.size(), 2u) << ::testing::PrintToString(recorder_.kinds());
    const MasterInfo& i = recorder_.infos[0];
    EXPECT_EQ(i.masterType, 5u);
    EXPECT_EQ(i.sampleRate, 48000.0);
    // Four frames of 2000 samples at 24 fps; the second file has twelve.
    EXPECT_EQ(i.sampleCount, 4u * 2000u);
    EXPECT_EQ(i.frameRate, 1);
    // The IAB reader offers every object slot; the bed keeps the track's channel order.
    EXPECT_GE(i.objectCount, 4u);
    // The six channels of the 5.1 bed are fixed, while the number of objects is only known to be
    // four or more, so the total is worked out from the number reported.
    EXPECT_EQ(i.channelCount, 6 + i.objectCount);
    ASSERT_EQ(i.beds.size(), 1u);
    EXPECT_EQ(i.beds.begin()->second, (std::vector<int32_t>{0, 2, 1, 4, 5, 3}));
    EXPECT_EQ(recorder_.infos[1].masterType, 4u);
    EXPECT_EQ(recorder_.infos[1].sampleCount, 12u * 2000u);
    EXPECT_EQ(recorder_.kinds().back(), "conversionFinished " + out);
    EXPECT_EQ(sampleCountOf(out), 8000u);
    // Exactly one final report for each of the two loads, so an end that is missing and an end
    // that is sent twice would both show.
    EXPECT_EQ(ends.load(), 2);
}

// A composition of an OTMF master starting at one hour and an RPL print master, with gaps.
class ProxyComposition : public Proxy {
protected:
    void SetUp() override
    {
        // The base set-up comes first: writing the masters needs its folder and its storage
        // system.
        Proxy::SetUp();
        otmf_ = writeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0, 3600.0);
        rpl_ = writeMaster("dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 2.0);
        // At 24 fps, half a second is left open between the first two outputs, from 01:00:01:00 to
        // 01:00:01:12. The third entry asks for 00:59:59:18, six frames before its master begins
        // at 01:00:00:00.
        xml_ = writeXml("comp.xml",
                        "<source><path>a.tavrel</path><sourceStart>01:00:00:00</sourceStart>"
                        "<outputStart>01:00:00:00</outputStart><outputEnd>01:00:01:00</outputEnd></source>"
                        "<source primary=\"true\"><path>dub_out.rpl</path><sourceStart>00:00:00:12</sourceStart>"
                        "<outputStart>01:00:01:12</outputStart><outputEnd>01:00:02:12</outputEnd></source>"
                        "<source><path>a.tavrel</path><sourceStart>00:59:59:18</sourceStart>"
                        "<outputStart>01:00:02:12</outputStart><outputEnd>01:00:03:12</outputEnd></source>");
    }

    // Wraps the entries in a composition of 24 fps. Paths in them may be relative; they are looked
    // up beside the XML file, which is why the masters are written to the same folder.
    std::string writeXml(const std::string& name, const std::string& sources)
    {
        const fs::path path = dir_ / name;
        std::ofstream(path) << "<stitch><config><framerate>24</framerate></config><sources>" << sources
                            << "</sources></stitch>";
        return path.string();
    }

    std::string otmf_, rpl_, xml_;
};

TEST_F(ProxyComposition, LoadsTheTimelineWithSilencesAndSortedMasters)
{
    BackEndProxy& proxy = start();
    proxy.loadComposition(xml_);
    // The test goes on with the same proxy, because the conversion below needs the masters that
    // this load cached. Finishing here would drop them.
    ASSERT_TRUE(recorder_.waitFor("compositionFinished")) << ::testing::PrintToString(recorder_.kinds());
    const CompositionLayout layout = recorder_.layout;
    ASSERT_EQ(layout.clips.size(), 5u);
    const std::string a = layout.clips[0].path;
    const std::string r = layout.clips[2].path;
    EXPECT_EQ(fs::path(a).parent_path(), dir_);
    EXPECT_EQ(fs::path(r).parent_path(), dir_);
    const uint64_t hour = 3600ull * kRate;
    // A second of the OTMF master from its start, half a second of silence (a whole number of
    // frames), a second of the RPL from its half second, a quarter second of silence where the
    // third entry reaches before its master's start, then the rest of that entry.
    EXPECT_EQ(layout.clips, (std::vector<ClipSpec>{{a, hour, 48000}, {"", 0, 24000}, {r, 24000, 48000},
                                                  {"", 0, 12000}, {a, hour, 36000}}));
    // Not a place in the list of clips, where the primary master, the RPL, is at 2 because of the
    // silence before it.
    EXPECT_EQ(layout.primaryIndex, 1u);
    EXPECT_EQ(layout.startSamples, hour);
    ASSERT_EQ(recorder_.compositionMasters.size(), 2u) << "one record per distinct master";
    EXPECT_LT(recorder_.compositionMasters[0].path, recorder_.compositionMasters[1].path);
    EXPECT_EQ(recorder_.compositionMasters[0].path, std::min(a, r));
    EXPECT_EQ(recorder_.kinds().front(), "compositionStarted " + xml_);

    // The edited timeline converts through the cached masters.
    const std::string out = (dir_ / "out" / "output.tavrel").string();
    fs::create_directories(dir_ / "out");
    proxy.convertComposition(out, kRate, layout.startSamples, -1, 0, 2, 2, layout.clips, "English", r);
    finish();
    const auto kinds = recorder_.kinds();
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[kinds.size() - 2], "conversionStarted " + out);
    EXPECT_EQ(kinds.back(), "conversionFinished " + out);
    // The sum of the five clips: 48000 + 24000 + 48000 + 12000 + 36000 samples, silences included.
    EXPECT_EQ(sampleCountOf(out), 168000u);
}

TEST_F(ProxyComposition, EntriesReachingOutsideTheirMasterAreFilledWithSilence)
{
    BackEndProxy& proxy = start();
    proxy.loadMaster(otmf_);
    const uint64_t hour = 3600ull * kRate;
    // The first entry starts 4000 samples before its master, the second ends 4000 after it.
    const std::vector<ClipSpec> timeline = {{otmf_, hour - 4000, 10000}, {otmf_, hour + 94000, 6000}};
    const std::string out = (dir_ / "edges" / "output.tavrel").string();
    fs::create_directories(dir_ / "edges");
    proxy.convertComposition(out, kRate, hour, -1, 0, 2, 2, timeline, "English", otmf_);
    finish();
    ASSERT_EQ(recorder_.kinds().back(), "conversionFinished " + out) << ::testing::PrintToString(recorder_.kinds());

    tavrel_storage_master_i* m = nullptr;
    const tavrel_storage_master_desc* d = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, out.c_str(), 0, nullptr, nullptr, &m, &d), 0);
    const uint64_t n = tavrel_storage_get_sample_count(m);
    ASSERT_EQ(n, 16000u);
    std::vector<std::vector<int32_t>> audio(d->channel_count, std::vector<int32_t>(n));
    std::vector<int32_t*> planes;
    for (auto& p : audio)
        planes.push_back(p.data());
    uint64_t events = 0, got = 0;
    // The read below delivers the metadata records along with the audio, so their number is asked
    // first and the buffer sized to hold all of them.
    ASSERT_EQ(tavrel_storage_get_event_count(m, n, &events), 0);
    std::vector<tavrel_storage_metadata> records(events);
    ASSERT_EQ(tavrel_storage_read_int(m, planes.data(), records.data(), n, 0, &got), 0);
    tavrel_storage_master_close(m);
    ASSERT_EQ(got, n);
    // Repeats writeMaster's formula for channel 0, so the two have to be changed together.
    auto source = [](uint64_t i) { return static_cast<int32_t>((3000 + i * 7) % 8000000) * 256; };
    for (uint64_t i = 0; i < n; ++i) {
        int32_t expected = 0;
        if (i >= 4000 && i < 10000)
            expected = source(i - 4000);
        else if (i >= 10000 && i < 12000)
            expected = source(94000 + i - 10000);
        // A fatal check stops at the first wrong sample; otherwise a shift of the audio by one
        // sample would print thousands of failures.
        ASSERT_EQ(audio[0][i], expected) << "sample " << i;
    }
}

TEST_F(ProxyComposition, CancellingTheReadCachesNothingWhileCancellingAtTheEndKeepsTheMasters)
{
    int calls = 0;
    // Answers false only when the counter reaches 1, so its starting value chooses which report
    // cancels: from 0 it is the first. Reports of other kinds are neither counted nor refused.
    recorder_.onProgress = [&](const std::string& kind, float) { return kind != "compositionProgress" || ++calls != 1; };
    BackEndProxy& proxy = start();
    proxy.loadComposition(xml_);
    ASSERT_TRUE(recorder_.waitFor("compositionCanceled"));
    const std::vector<ClipSpec> clips = {{"", 0, 4800}};
    // Count the reports of a whole read, then cancel at its very last one.
    calls = -1000000;
    proxy.loadComposition(xml_);
    ASSERT_TRUE(recorder_.waitFor("compositionFinished"));
    const int reports = calls + 1000000;
    const CompositionLayout layout = recorder_.layout;
    // Empties the cache filled by the complete read. Otherwise the conversion at the end could
    // succeed with those masters and say nothing about the cancelled read.
    proxy.clear();
    // With five reports the counter starts at -4 and passes -3, -2, -1 and 0 before the fifth
    // brings it to 1. This relies on the second read making as many reports as the first.
    calls = -reports + 1;  // the last report is call number 1
    proxy.loadComposition(xml_);
    ASSERT_TRUE(recorder_.waitFor("compositionCanceled", 2));
    const std::string out = (dir_ / "out.tavrel").string();
    // Succeeds only if the read cancelled at its last report left its masters in the cache, which
    // the count of finished conversions then confirms.
    proxy.convertComposition(out, kRate, layout.startSamples, -1, 0, 2, 2, layout.clips, "English", "");
    finish();
    EXPECT_EQ(recorder_.count("compositionFinished"), 1u);
    EXPECT_EQ(recorder_.count("conversionFinished"), 1u) << "the masters stayed cached";
    EXPECT_EQ(recorder_.count("compositionError"), 0u);
}

TEST_F(ProxyComposition, RefusalsCarryTheCompositionPathAndTheirTexts)
{
    // An entry without any source or output times, which is refused as a type of composition and
    // not as a damaged file.
    const std::string music = writeXml("music.xml", "<source><path>a.tavrel</path></source>");
    writeMaster("hi.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5, 0.0, 96000);
    const std::string high = writeXml("high.xml",
                                      "<source><path>hi.tavrel</path><sourceStart>00:00:00:00</sourceStart>"
                                      "<outputStart>00:00:00:00</outputStart><outputEnd>00:00:00:12</outputEnd></source>");
    const std::string refused = fake("many", 10, 119, 48000);
    vantor_test::get_fake_master(refused)->fileList = {refused};
    const std::string engineRefuses = writeXml(
        "refused.xml", "<source><path>" + refused +
                           "</path><sourceStart>00:00:00:00</sourceStart>"
                           "<outputStart>00:00:00:00</outputStart><outputEnd>00:00:00:12</outputEnd></source>");
    BackEndProxy& proxy = start();
    proxy.loadComposition(music);
    proxy.loadComposition(high);
    proxy.loadComposition(engineRefuses);
    ASSERT_TRUE(recorder_.waitFor("compositionError", 3));
    // Read while the proxy is still alive, since finish drops the cache and closes the master, as
    // the next check shows.
    EXPECT_EQ(openCount(refused), 1) << "the source master stays cached until the next clear";
    finish();
    EXPECT_EQ(openCount(refused), 0);
    const auto outcomes = recorder_.outcomes();
    std::vector<Recorder::Event> errors;
    // The started events are left out, so errors[i] belongs to the i-th composition queued.
    for (const auto& e : outcomes)
        if (e.kind == "compositionError")
            errors.push_back(e);
    ASSERT_EQ(errors.size(), 3u) << ::testing::PrintToString(recorder_.kinds());
    EXPECT_EQ(errors[0].name, music);
    EXPECT_EQ(errors[0].code, 12u);
    EXPECT_EQ(errors[0].message, "Composite type not supported.");
    EXPECT_EQ(errors[1].name, high);
    EXPECT_EQ(errors[1].code, 3u);
    // The rate is refused while the composition is read, with code 3, whereas the object limit in
    // the third case is the engine's refusal and carries 13.
    EXPECT_EQ(errors[1].message, "Masters with 96k sample rate are not supported.");
    EXPECT_EQ(errors[2].name, engineRefuses);
    EXPECT_EQ(errors[2].code, 13u);
    EXPECT_EQ(errors[2].message, "Only masters with up to 118 objects are supported.");
}

TEST_F(ProxyComposition, AFileThatCannotBeReadReportsWhatWasLogged)
{
    const std::string missing = (dir_ / "missing.xml").string();
    // A readable file that names a master which does not exist, as opposed to the first case,
    // where the XML file itself is missing.
    const std::string garbage = writeXml("garbage.xml", "<source><path>nothing.tavrel</path></source>");
    BackEndProxy& proxy = start();
    proxy.loadComposition(missing);
    proxy.loadComposition(garbage);
    finish();
    std::vector<Recorder::Event> errors;
    for (const auto& e : recorder_.outcomes())
        if (e.kind == "compositionError")
            errors.push_back(e);
    ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(recorder_.kinds());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(errors[i].name, i == 0 ? missing : garbage);
        // Logged texts take precedence over the table's own message.
        if (errors[i].code == 13u)
            EXPECT_FALSE(errors[i].message.empty());
        else
            EXPECT_TRUE(errors[i].message == "The file is invalid or corrupted" || errors[i].message == "Unknown Error")
                << errors[i].message;
    }
}

TEST(ProxyQueue, EmptyQueueOperationsThrowWithTheirTexts)
{
    LockedQueue queue;
    EXPECT_TRUE(queue.empty());
    // Caught by hand because the message is checked as well as the type. FAIL is reached only when
    // front returns without throwing.
    try {
        queue.front();
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "front() called on an empty queue");
    }
    try {
        queue.pop();
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "pop() called on an empty queue");
    }
    queue.push(std::make_unique<ClearItem>());
    // front gives a reference, so the item can be moved out while its element stays in the queue.
    // Emptiness is judged by elements and not by items, and it takes pop to remove the hollow one.
    LockedQueue::Element taken = std::move(queue.front());
    EXPECT_FALSE(queue.empty()) << "an element whose item was taken still counts";
    queue.pop();
    EXPECT_TRUE(queue.empty());
    queue.push(std::make_unique<RemoveMasterItem>("left over"));  // deleted with the queue
}

TEST(ProxyQueue, SemaphoreCountsReleases)
{
    Semaphore semaphore(0);
    // On this semaphore a wait answers at once: true uses up one release, and false means that
    // none was left. Two releases therefore satisfy two waits and not a third.
    EXPECT_FALSE(semaphore.wait()) << "nothing released, no wait";
    semaphore.release(2);
    EXPECT_TRUE(semaphore.wait());
    EXPECT_TRUE(semaphore.wait());
    EXPECT_FALSE(semaphore.wait());
}

TEST(ProxyTimes, ConvertedOutputTimes)
{
    // Without FFOA the start only changes its timecode rate.
    const ConvertedOutputTimes same =
        BackEndProxy::computeConvertedOutputTimes(48000.0, 3600LL * 48000, -1, 48000, FrameRate(1), FrameRate(1));
    EXPECT_EQ(same.start, "01:00:00:00");
    EXPECT_EQ(same.length, "00:00:01:00");
    EXPECT_EQ(same.end, "01:00:01:00");
    EXPECT_EQ(same.ffoa, "Not included");

    // 24 -> 25 shortens the audio by 24/25.
    const ConvertedOutputTimes faster =
        BackEndProxy::computeConvertedOutputTimes(48000.0, 0, -1, 48000 * 25, FrameRate(1), FrameRate(2));
    // The 25 seconds are 600 frames at 24 fps, which last 24 seconds at 25 fps. FrameRate(1) and
    // FrameRate(2) use the interface's numbering, where 24 fps is 1, unlike the rate codes passed
    // to convertMaster, where it is 2.
    EXPECT_EQ(faster.length, "00:00:24:00");

    const ConvertedOutputTimes ffoa =
        BackEndProxy::computeConvertedOutputTimes(48000.0, 0, 48000 * 10, 48000 * 20, FrameRate(1), FrameRate(1));
    EXPECT_EQ(ffoa.ffoa, "00:00:10:00");

    // FFOA before the start, at or after the end: no valid times.
    EXPECT_ANY_THROW(BackEndProxy::computeConvertedOutputTimes(48000.0, 48000, 0, 48000, FrameRate(1), FrameRate(1)));
    // Start 0 and length 48000 put the end at sample 48000. An FFOA exactly there is already
    // refused, because the end itself is no longer part of the audio.
    EXPECT_ANY_THROW(
        BackEndProxy::computeConvertedOutputTimes(48000.0, 0, 48000, 48000, FrameRate(1), FrameRate(1)));
    // A rate that is not valid has no frames to count in, so the call throws even without an FFOA.
    EXPECT_ANY_THROW(BackEndProxy::computeConvertedOutputTimes(48000.0, 0, -1, 480, FrameRate(-1), FrameRate(1)));
}

// The window shows an FFOA as invalid exactly where the engine refuses it: on a frame at or past
// 24:00:00:00, or after the audio, at the output's rate.
TEST(ProxyTimes, AnFfoaTheEngineRefusesIsInvalid)
{
    const FrameRate fps24(1), fps25(2);
    // Starts twenty seconds before midnight and stops a hundredth of a second short of it, since
    // 47520 samples are 0.99 seconds. The audio itself stays within the day, and only rounding can
    // carry an FFOA out of it.
    const int64_t start = 86380LL * 48000, length = 19 * 48000 + 47520;  // ends at 86399.99
    struct Case {
        FrameRate target;
        int64_t ffoa;
        bool invalid;
    };
    // What counts is the frame the FFOA rounds to: 0.99 * 24 = 23.76 becomes frame 24, the first
    // of the next day, while 0.9 * 24 = 21.6 becomes frame 22 and is accepted. In the last row
    // 45520 / 2000 = 22.76 gives frame 23, the last one of the day.
    const Case cases[] = {
        {fps24, 86399LL * 48000 + 47520, true},   // 86399.99 is on 24:00:00:00
        {fps24, 86399LL * 48000 + 43200, false},  // 86399.9 on 23:59:59:22
        {fps25, 86399LL * 48000 + 47040, true},   // 86399.98 at 25 fps
        {fps24, start + length, true},            // after the audio
        {fps24, start + length - 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ffoa);
        // Records whether the call threw, so that accepted and refused positions go through the
        // same check.
        bool thrown = false;
        try {
            BackEndProxy::computeConvertedOutputTimes(48000.0, start, c.ffoa, length, fps24, c.target);
        } catch (const std::exception&) {
            thrown = true;
        }
        EXPECT_EQ(thrown, c.invalid);
    }
}

}  // namespace
