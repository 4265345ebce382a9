/*
 * Drives the conversion engine end to end and checks what it writes by reading it back. Inputs are
 * either fake masters held in memory, for refusals and timing, or masters written to a folder of
 * the test's own, for audio and events. A conversion loads an opened master into the engine, calls
 * convert and compares the result with the input, scaled by the ratio of the two rates. The client
 * collects errors, warnings and progress, and its progress hook lets a test interrupt or fault a
 * conversion while it runs. The last tests call the engine's helper classes and functions
 * directly, without a conversion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DiskBytes.h"
#include "RawTrackFrames.h"
#include "engine/ConversionEngine.h"
#include "tavrel_storage/tavrel_storage.h"
#include "vantor_test/FakeMaster.h"
#include "vantor_test/WrittenMaster.h"

extern "C" {
// Declared by hand, so the signatures must be kept equal to the core's own: with C linkage the
// linker matches names only and would not notice a changed parameter.
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions);
uint8_t tavrel_storage_iab_sys_reg(tavrel_storage_sys_s* sys);
}

namespace {

namespace fs = std::filesystem;
using namespace Orvane::Vantor;
using vantor_test::FakeMasterData;

// Keeps each message in the order it came, so a test can count them as well as read the last one.
// The hook runs inside the engine's own progress call, which makes it the place to interrupt a
// conversion part way or to look at the disk as it is at that moment.
struct Client : VantorClient {
    void onError(BackEndError e) override { errors.push_back(e); }
    void onWarning(const std::string& t) override { warnings.push_back(t); }
    void onInfo(const std::string& t) override { infos.push_back(t); }
    void onProgress(float percent, std::string) override
    {
        progress.push_back(percent);
        if (onProgressHook)
            onProgressHook(percent);
    }
    // Argument 0 is the message text; later arguments, such as the input's name, are read from
    // errors directly. The empty string stands for no error, which keeps this usable in the
    // failure output of tests that expect success.
    std::string lastError() const { return errors.empty() ? "" : errors.back().argument(0); }

    std::vector<BackEndError> errors;
    std::vector<std::string> warnings, infos;
    std::vector<float> progress;
    std::function<void(float)> onProgressHook;
};

// Gives each test its own storage system, folder, client and engine. Masters opened through the
// helpers are collected in open_ and stay open until TearDown, because the engine goes on using
// the master it was loaded with after the helper has returned.
class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registrations below need an initialised system, and each kind of master must be
        // registered before a test opens or creates one. ASSERT stops the setup at the first
        // failure, so no test runs on a half-registered system.
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        vantor_test::register_fake_masters(sys_);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(sys_, 19), 0);
        ASSERT_EQ(tavrel_storage_iab_sys_reg(sys_), 0);
        tavrel_storage_log_set_level(sys_, 3);
        // The core's log lines are appended to log_ through the user pointer, so a failed check
        // can print why the core refused. The pointer stays valid because the system is destroyed
        // in TearDown, before the fixture's members are.
        tavrel_storage_log_set_callback(
            sys_, [](const char*, const char* t, uint8_t, void* u) { *static_cast<std::string*>(u) += std::string(t) + "\n"; },
            &log_);
        // Process id and test name keep test programs that run side by side out of each other's
        // folders. A folder of the same name left by an earlier run is removed first, since
        // several tests count the files they find.
        dir_ = fs::temp_directory_path() / ("vantor_engine_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The third argument turns the worker threads on; tests that compare with a conversion on
        // one thread replace this engine by one built with false.
        engine_ = std::make_unique<ConversionEngine>(sys_, 0, true, &client_);
    }

    void TearDown() override
    {
        // The order matters: the engine goes before the masters it was loaded with, the masters
        // before the system that opened them, and the fake masters' data after the masters that
        // read it. The folder goes last, when no open master needs its files.
        engine_.reset();
        for (auto* m : open_)
            tavrel_storage_master_close(m);
        tavrel_storage_sys_destroy(sys_);
        vantor_test::clear_fake_masters();
        fs::remove_all(dir_);
    }

    // A fake master at 24 fps of the given layout, opened through the core.
    std::pair<tavrel_storage_master_i*, const tavrel_storage_master_desc*> openFake(
        std::shared_ptr<FakeMasterData> data)
    {
        // open_ grows by one with each opened master and never shrinks during a test, so its size
        // gives a name that no earlier fake of the test has.
        const std::string path = "m" + std::to_string(open_.size()) + ".vtestmaster";
        vantor_test::put_fake_master(path, data);
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &d), 0);
        open_.push_back(m);
        return {m, d};
    }

    // The rate is a public code, 2 being 24 fps. A test may go on changing the returned data, as
    // the engine sees it only when the master is opened and loaded.
    static std::shared_ptr<FakeMasterData> fake(uint16_t beds, uint16_t objects, uint64_t samples,
                                                uint8_t type = TAVREL_STORAGE_MASTER_TYPE_OTMF, uint8_t rate = 2)
    {
        auto data = FakeMasterData::make(beds, objects, samples);
        data->desc.master_type = type;
        data->contentInfo.video_frame_rate = rate;
        return data;
    }

    // Gives the engine's own result, 0 when the master was accepted and 1 when it was refused. The
    // name passed here is the one that error messages must repeat.
    int load(std::shared_ptr<FakeMasterData> data)
    {
        auto [m, d] = openFake(std::move(data));
        return engine_->loadInputDescriptor(m, d, "input.file");
    }

    // A 7.1 + 2 objects master written through the core: distinct 24-bit samples, objects moving
    // every `step` samples (at offset + 3 x object number within each step).
    std::string writeMaster(const std::string& name, uint8_t type, uint8_t rate, uint64_t samples, double start = 0.0,
                            uint64_t step = 1000, uint64_t offset = 1, uint64_t spread = 3)
    {
        vantor_test::WrittenMaster master;
        master.type = type;
        master.channels = vantor_test::bedAndObjects(type);
        master.videoFrameRate = rate;
        master.start = start;
        master.samples = samples;
        master.block = step;
        // Channel c starts at (c + 1) * 300000 and climbs by 7 a sample, so a swapped channel or a
        // shifted block shows at once: channel 1 at sample 2 is 600014. The factor 256 puts the
        // 24-bit value in the upper bits of the 32-bit sample, and the modulus keeps the largest
        // product, 7999999 * 256, below the int32 limit.
        master.sample = [](uint16_t c, uint64_t at) {
            return static_cast<int32_t>(((c + 1) * 300000 + at * 7) % 8000000) * 256;
        };
        // With the default step 1000, offset 1 and spread 3, object 1 in the step at 2000 moves at
        // 2000 + 1 + 3 = 2004 to x = (2 + 1) / 20 = 0.15. From one step to the next x always
        // differs, also where it wraps from 0.95 to 0, and readAll depends on that: it counts a
        // record as an event only when its values changed.
        master.move = [=](tavrel_storage_metadata& record, uint16_t o, uint64_t at) {
            record.samplePosition = at + offset + o * spread;
            record.x = float((at / step + o) % 20) / 20.0f;
            record.y = o ? 0.75f : 0.25f;
        };
        const std::string path = (dir_ / name).string();
        EXPECT_EQ(vantor_test::writeMaster(sys_, path, master), 0) << log_;
        return path;
    }

    // What is left of a master once it has been read and closed: audio by channel and sample, the
    // objects' changes, and copies of the header values that tests compare.
    struct Content {
        std::vector<std::vector<int32_t>> audio;
        // Changes of an object after its first state, in order; a record that repeats what the
        // object already said (an IAB frame's state at its start) is no event.
        std::vector<tavrel_storage_metadata> objectEvents;
        const tavrel_storage_master_desc* desc = nullptr;  // valid only while reading
        // Copied while the master is open, because desc can't be followed after the close.
        uint8_t masterType = 0;
        tavrel_storage_content_info info{};
    };

    // Reads a whole master in one call and closes it again, so it may be used on files the engine
    // has just finished. A master that can't be opened fails the test and gives an empty Content,
    // which callers index, so the conversion's own result is asserted first.
    Content readAll(const std::string& path)
    {
        Content content;
        tavrel_storage_master_i* m = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &content.desc), 0) << log_;
        if (!m)
            return content;
        content.info = *tavrel_storage_get_content_info(m);
        content.masterType = content.desc->master_type;
        const uint64_t n = tavrel_storage_get_sample_count(m);
        content.audio.assign(content.desc->channel_count, std::vector<int32_t>(n));
        std::vector<int32_t*> planes;
        for (auto& p : content.audio)
            planes.push_back(p.data());
        uint64_t count = 0, got = 0;
        // The number of records is asked for first, since the read fills an array that the caller
        // must have sized for all events in the n samples.
        EXPECT_EQ(tavrel_storage_get_event_count(m, n, &count), 0);
        std::vector<tavrel_storage_metadata> records(count);
        EXPECT_EQ(tavrel_storage_read_int(m, planes.data(), records.data(), n, 0, &got), 0);
        EXPECT_EQ(got, n);
        // Holds each channel's latest record as a pointer into records, which is not resized after
        // this, so the pointers stay good. An object's first record only sets its starting state:
        // with x of 0, 0 and 0.05 in turn, one event is noted, the third record.
        std::vector<const tavrel_storage_metadata*> last(content.desc->channel_count, nullptr);
        for (const auto& r : records) {
            if (r.elementIndex >= content.desc->channel_count ||
                content.desc->channels[r.elementIndex].channel_type != TAVREL_STORAGE_CHAN_TYPE_OBJECT)
                continue;
            const tavrel_storage_metadata* before = last[r.elementIndex];
            if (before && !sameMetadataValues(*before, r))
                content.objectEvents.push_back(r);
            last[r.elementIndex] = &r;
        }
        tavrel_storage_master_close(m);
        content.desc = nullptr;
        return content;
    }

    // Runs body in a child process whose files may not grow past 256 KiB (a disk that fills up
    // part way) and gives the child's exit code, the value body returned; -1 when it did not exit.
    int exitCodeWithFileSizeLimit(const std::function<int()>& body)
    {
        // The limit holds for a whole process and an unprivileged one can't raise it again, hence
        // the child. Only its exit code comes back: checks that fail inside body, and all that it
        // changes in memory, stay in the child, while the files it leaves are seen by the parent.
        const pid_t child = ::fork();
        if (child < 0)
            return -1;
        // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
        // process, which is how a full disk looks to the engine. _exit skips the fixture's
        // TearDown, which would otherwise delete the folder the parent still works in, and doesn't
        // flush inherited output buffers a second time.
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{256 * 1024, 256 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::_exit(body());
        }
        // Exit codes are read only from a child that ended by itself; one killed by a signal gives
        // -1, which no caller takes for success.
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    // Opens, loads and converts in one go. The results are kept apart: -1 when the load was
    // refused, otherwise what convert gave, which is 0 for a saved output, 1 for a failure and 2
    // for an interruption. An ffoa of -1.0 means that none is given.
    int convertFile(const std::string& input, const std::string& output, OutputFormat format, FrameRateCode source,
                    FrameRateCode target, double ffoa = -1.0)
    {
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, input.c_str(), 0, nullptr, nullptr, &m, &d), 0) << log_;
        open_.push_back(m);
        if (engine_->loadInputDescriptor(m, d, input) != 0)
            return -1;
        return engine_->convert(output, format, source, target, ffoa);
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    std::string log_;
    fs::path dir_;
    // Declared before engine_, which holds a pointer to it, so the client outlives the engine
    // whichever way the fixture ends.
    Client client_;
    std::unique_ptr<ConversionEngine> engine_;
    // Masters for TearDown to close, once the engine no longer refers to them; the size also
    // numbers the fake masters.
    std::vector<tavrel_storage_master_i*> open_;
};

TEST_F(Engine, LoadingRefusesWhatTheEngineCannotConvert)
{
    struct Case {
        // A function rather than the data itself, so each case builds its master only when its
        // turn comes.
        std::function<std::shared_ptr<FakeMasterData>()> make;
        uint32_t code;
        std::string message;
    };
    // The first case has 10 + 119 = 129 channels and so breaks both limits, yet code 5 is
    // expected: the object count is judged before the channel count. The next two reach 129
    // channels with 0 and 118 objects, which leaves only the channel limit to refuse them.
    const std::vector<Case> cases = {
        {[] { return fake(10, 119, 10); }, 5, "Only masters with up to 118 objects are supported."},
        {[] { return fake(129, 0, 10); }, 6, "Only masters with up to 128 channels are supported."},
        {[] { return fake(11, 118, 10); }, 6, "Only masters with up to 128 channels are supported."},
        {[] {
             auto d = fake(2, 1, 10);
             d->desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_FLOAT32;
             return d;
         },
         7, "Master files with floating point audio are not supported."},
        {[] {
             auto d = fake(2, 1, 10, TAVREL_STORAGE_MASTER_TYPE_RPL);
             d->desc.audio_sample_rate_hz = 96000;
             return d;
         },
         3, "RPL masters with 96k sample rate are not supported."},
        {[] {
             auto d = fake(2, 1, 10);
             d->contentInfo.is_spatially_processed = 1;
             return d;
         },
         8, "Simplified TAVREL files are not supported."},
        {[] { return fake(2, 1, 10, TAVREL_STORAGE_MASTER_TYPE_ADM_BWF, 0); }, 9, unsupportedFrameRateMessage("")},
        {[] {
             // A single sample that starts at 86400 s, which is 24:00:00:00, already lies past the
             // day. The next test loads a master with the same start and no samples, and that one
             // is accepted.
             auto d = fake(2, 1, 1);
             d->contentInfo.start_time_seconds = 86400.0;
             return d;
         },
         10, "Input master file duration crosses 24 hour boundary."},
    };
    for (const Case& test : cases) {
        // The client is shared by all cases, so without this the count of one below would include
        // the errors of earlier cases.
        client_.errors.clear();
        EXPECT_EQ(load(test.make()), 1) << test.message;
        ASSERT_EQ(client_.errors.size(), 1u) << test.message;
        EXPECT_EQ(client_.errors[0].code, test.code);
        EXPECT_EQ(client_.errors[0].argument(0), test.message);
        EXPECT_EQ(client_.errors[0].argument(1), "input.file");
    }
    // An empty rate name has to read as "unspecified" and not leave a gap in the sentence.
    EXPECT_EQ(unsupportedFrameRateMessage(""),
              "This print master was recorded at unspecified fps.\nVantor converts to and from 23.976, 24, 25, "
              "29.97, 29.97df and 30 fps only.");
}

TEST_F(Engine, LoadingSettlesRatesStartAndFirstFrameOfAction)
{
    // 10 + 118 = 128 channels sits exactly on both limits and must still load.
    EXPECT_EQ(load(fake(10, 118, 10)), 0);
    // The block is one video frame of audio: 48000 / 24 = 2000 samples.
    EXPECT_EQ(engine_->getBlockSize(), 2000u);

    auto atEnd = fake(2, 1, 0);
    atEnd->contentInfo.start_time_seconds = 86400.0;
    EXPECT_EQ(load(atEnd), 0) << "a master of no samples may start at 24:00:00:00";

    // An OTMF master that names no rate is taken as 23.976. Its block is counted at the input's
    // own sample rate, 96000 * 1001 / 24000 = 4004 samples. A print master without a rate is taken
    // as 24 instead, as the load after this one shows.
    auto hiRes = fake(2, 1, 10, TAVREL_STORAGE_MASTER_TYPE_OTMF, 0);
    hiRes->desc.audio_sample_rate_hz = 96000;
    EXPECT_EQ(load(hiRes), 0);
    EXPECT_EQ(engine_->getInputFrameRate().code(), FrameRateCode::Fps23_976);
    EXPECT_EQ(engine_->getBlockSize(), 4004u);

    EXPECT_EQ(load(fake(2, 1, 10, TAVREL_STORAGE_MASTER_TYPE_RPL, 0)), 0);
    EXPECT_EQ(engine_->getInputFrameRate().code(), FrameRateCode::Fps24);

    // Both times become samples from timecode zero at 48 kHz: 3610 * 48000 = 173280000 for the
    // FFOA and 3600 * 48000 = 172800000 for the start. The FFOA is not counted from the start,
    // which would give 480000.
    auto timed = fake(2, 1, 10);
    timed->contentInfo.start_time_seconds = 3600.0;
    timed->contentInfo.ffoa_seconds = 3610.0;  // from timecode zero, like the start
    EXPECT_EQ(load(timed), 0);
    EXPECT_DOUBLE_EQ(engine_->getFfoaSeconds(), 3610.0);
    EXPECT_EQ(engine_->getFfoaSamples(), 173280000);
    EXPECT_EQ(engine_->getStartSamples(), 172800000u);
    EXPECT_EQ(load(fake(2, 1, 10)), 0);
    EXPECT_EQ(engine_->getFfoaSeconds(), -1.0) << "a second load forgets the first one's FFOA";

    // The tag is accepted in any case and stored as "fr-CA". A refused tag returns false and must
    // leave the earlier language in place.
    EXPECT_TRUE(engine_->setPrimaryLanguage("FR-ca"));
    EXPECT_EQ(engine_->getPrimaryLanguage(), "fr-CA");
    EXPECT_FALSE(engine_->setPrimaryLanguage("xx-YY"));
    EXPECT_EQ(engine_->getPrimaryLanguage(), "fr-CA");
    EXPECT_EQ(engine_->getPrimaryLanguageName(), "French-Canadian");

    // The start lies 1/48 s past a frame, which is 1000 samples and half of a 2000-sample frame,
    // so 1000 samples remain up to the next frame boundary.
    auto halfFrame = fake(2, 1, 10);
    halfFrame->contentInfo.start_time_seconds = 10.0 + 1.0 / 48.0;
    EXPECT_EQ(load(halfFrame), 0);
    EXPECT_EQ(engine_->samplesTrimmedForFrameBoundaryStart(), 1000u);
}

// Each master here loads, so the refusal comes from convert and its checks of rates, FFOA and the
// 24-hour day. These checks run before the output is created, and each case must give one error
// and no file.
TEST_F(Engine, ConvertRefusesWithItsMessages)
{
    struct Case {
        std::function<std::shared_ptr<FakeMasterData>()> make;
        OutputFormat format;
        FrameRateCode source, target;
        double ffoa;
        std::string message;
    };
    const std::string offsetMessage =
        "The difference between the master offset and FFOA is too large for this conversion.";
    // In the first case the master states 24 fps and the user says 25, which may not replace it.
    // In the second the print master states no rate, so one may be given, but 23.976 is not
    // accepted for it.
    const std::vector<Case> cases = {
        {[] { return fake(2, 1, 100); }, OutputFormat::MasterFile, FrameRateCode::Fps25, FrameRateCode::None, -1.0,
         "Cannot overwrite input master frame rate."},
        {[] { return fake(2, 1, 100, TAVREL_STORAGE_MASTER_TYPE_RPL, 0); }, OutputFormat::MasterFile,
         FrameRateCode::Fps23_976, FrameRateCode::None, -1.0, "Invalid input master frame rate"},
        {[] {
             // The FFOA of the case, 10.01 s, is 0.01 s before the start, and the message names
             // the earliest time that would do.
             auto d = fake(2, 1, 100);
             d->contentInfo.start_time_seconds = 10.02;
             return d;
         },
         OutputFormat::MasterFile, FrameRateCode::None, FrameRateCode::None, 10.01,
         "Time entered for the first frame of action must be the same as \nor later than the \"offset\" (start "
         "time) of the input file.\n\nEnter a new time that is greater than or equal to 10.02000 seconds"},
        // The FFOA marks audio (the input is 30 seconds long), 29 seconds after the start.
        {[] {
             // The FFOA lies 29 * 25 = 725 frames after the start. At 24 fps it would keep its
             // timecode, 30 * 24 = 720 frames from zero, so 725 frames before it would put the
             // start five frames below zero.
             auto d = fake(2, 1, 48000 * 30, TAVREL_STORAGE_MASTER_TYPE_OTMF, 3);
             d->contentInfo.start_time_seconds = 1.0;
             return d;
         },
         OutputFormat::MasterFile, FrameRateCode::None, FrameRateCode::Fps24, 30.0, offsetMessage},
        // An FFOA after the end of the audio, or on a frame at 24:00:00:00.
        {[] {
             // 100 samples last 100 / 48000 = 0.00208 s, so the audio ends at 1.00208 s, the
             // figure the message gives.
             auto d = fake(2, 1, 100, TAVREL_STORAGE_MASTER_TYPE_OTMF, 3);
             d->contentInfo.start_time_seconds = 1.0;
             return d;
         },
         OutputFormat::MasterFile, FrameRateCode::None, FrameRateCode::Fps24, 30.0,
         "Invalid FFOA: 30.00000 seconds lies at or after the end of the audio of \"input.file\" (1.00208 seconds)."},
        {[] {
             // The audio ends at 86400 s, so this FFOA is inside it. At 24 fps it is frame
             // 86399.99 * 24 = 2073599.76, which rounds to 2073600, the frame at 24:00:00:00.
             auto d = fake(2, 1, 48000, TAVREL_STORAGE_MASTER_TYPE_OTMF, 2);
             d->contentInfo.start_time_seconds = 86399.0;
             return d;
         },
         OutputFormat::MasterFile, FrameRateCode::None, FrameRateCode::Fps24, 86399.99,
         "Invalid FFOA: 86399.99000 seconds falls on a frame at or past 24:00:00:00."},
        // 24 frames at 25 fps end at 24:00:00:00; at 24 fps they take a second and end past it.
        {[] {
             auto d = fake(2, 1, 46080, TAVREL_STORAGE_MASTER_TYPE_OTMF, 3);
             d->contentInfo.start_time_seconds = 86399.04;
             return d;
         },
         OutputFormat::MasterFile, FrameRateCode::None, FrameRateCode::Fps24, -1.0,
         "Output master file duration crosses 24 hour boundary."},
        {[] { return fake(2, 1, 100); }, OutputFormat::ImfIab, FrameRateCode::None, FrameRateCode::Fps29_97, -1.0,
         "Invalid target FPS for IMF format: 29.97 (\"input.file\" is at 24 fps). An IMF output is 23.976, 24, 25 or "
         "30 fps: give one of them with --target_fps."},
    };
    int index = 0;
    for (const Case& test : cases) {
        // The load has to succeed, or the error counted below could come from there. It is
        // followed by clearing the errors so that only those of convert remain.
        ASSERT_EQ(load(test.make()), 0) << test.message;
        client_.errors.clear();
        const std::string output =
            (dir_ / ("out" + std::to_string(index++) + outputFileExtension(test.format))).string();
        EXPECT_EQ(engine_->convert(output, test.format, test.source, test.target, test.ffoa), 1) << test.message;
        ASSERT_EQ(client_.errors.size(), 1u) << test.message;
        EXPECT_EQ(client_.errors[0].code, 11u);
        // Only the beginning is compared, so a case may give the first part of a longer message.
        EXPECT_EQ(client_.lastError().substr(0, test.message.size()), test.message);
        EXPECT_FALSE(fs::exists(output)) << "nothing is created before the checks pass";
        EXPECT_TRUE(engine_->getOutputFiles().empty());
    }
}

// Without a rate change nothing is resampled, so the audio is compared for equality and not within
// a tolerance. Both the print master and the master made back from it are held against the first
// input, which shows which of the two conversions went wrong.
TEST_F(Engine, ConvertsWithoutRateChangeSampleForSample)
{
    // OTMF -> RPL -> OTMF at 24 fps: the audio comes back bit for bit, every event at its sample.
    const std::string input = writeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2, 10000, 3600.0);
    // The print master gets a folder of its own, apart from the input and the master made back
    // from it.
    fs::create_directories(dir_ / "rpl");
    const std::string rpl = (dir_ / "rpl" / "dub_out.rpl").string();
    ASSERT_EQ(convertFile(input, rpl, OutputFormat::Rpl, FrameRateCode::None, FrameRateCode::None), 0)
        << log_ << client_.lastError();
    EXPECT_TRUE(client_.errors.empty());
    ASSERT_FALSE(client_.progress.empty());
    EXPECT_FLOAT_EQ(client_.progress.back(), 100.0f);
    ASSERT_FALSE(engine_->getOutputFiles().empty());
    for (const auto& f : engine_->getOutputFiles())
        EXPECT_TRUE(fs::exists(f)) << f;
    // An independent XML parser has to accept the print master's index file. The check needs
    // xmllint on the machine: without it the shell's status is not 0 and the test stops here.
    ASSERT_EQ(std::system(("xmllint --noout '" + rpl + "'").c_str()), 0);

    const std::string back = (dir_ / "back.tavrel").string();
    ASSERT_EQ(convertFile(rpl, back, OutputFormat::MasterFile, FrameRateCode::None, FrameRateCode::None), 0)
        << log_ << client_.lastError();
    const Content in = readAll(input);
    for (const std::string& path : {rpl, back}) {
        const Content out = readAll(path);
        ASSERT_EQ(out.audio.size(), in.audio.size());
        for (std::size_t c = 0; c < in.audio.size(); ++c)
            EXPECT_EQ(out.audio[c], in.audio[c]) << path << " channel " << c;
        ASSERT_EQ(out.objectEvents.size(), in.objectEvents.size()) << path;
        for (std::size_t i = 0; i < in.objectEvents.size(); ++i) {
            EXPECT_EQ(out.objectEvents[i].samplePosition, in.objectEvents[i].samplePosition);
            // Positions in time must match exactly, while coordinates may differ slightly after
            // passing through two file formats.
            EXPECT_NEAR(out.objectEvents[i].x, in.objectEvents[i].x, 1e-5);
        }
    }
    const Content out = readAll(back);
    EXPECT_EQ(out.info.video_frame_rate, 2);
    EXPECT_STREQ(out.info.content_creation_tool, "Vantor");
}

TEST_F(Engine, RateChangesScaleLengthAndEveryEvent)
{
    struct Case {
        uint8_t inputRate;
        FrameRateCode target;
        // The input's audio speed over the target's, so less than 1 when the output plays faster.
        // From 24 to 25 fps the 24000 samples become 24000 * 24 / 25 = 23040.
        double ratio;  // output samples per input sample
    };
    const Case cases[] = {
        {2, FrameRateCode::Fps25, 24.0 / 25.0},
        {3, FrameRateCode::Fps24, 25.0 / 24.0},
        {1, FrameRateCode::Fps24, 1000.0 / 1001.0},
        {5, FrameRateCode::Fps30, 1000.0 / 1001.0},
    };
    int index = 0;
    for (const Case& test : cases) {
        const std::string input =
            writeMaster("in" + std::to_string(index) + ".tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, test.inputRate, 24000);
        const std::string output = (dir_ / ("out" + std::to_string(index++) + ".tavrel")).string();
        client_.errors.clear();
        ASSERT_EQ(convertFile(input, output, OutputFormat::MasterFile, FrameRateCode::None, test.target), 0)
            << log_ << client_.lastError();
        const Content in = readAll(input);
        const Content out = readAll(output);
        const double expected = 24000 * test.ratio;
        // Two samples of room, because the last block's length is rounded: 24000 * 1000 / 1001 is
        // 23976.02 and no whole number.
        EXPECT_NEAR(static_cast<double>(out.audio[0].size()), expected, 2.0);
        // No event lost, none duplicated, none out of order, each where the ratio puts it.
        ASSERT_EQ(out.objectEvents.size(), in.objectEvents.size()) << int(test.inputRate);
        // An event goes where the ratio puts it, give or take one sample for rounding: one at 1001
        // belongs at 1001 * 0.96 = 960.96, so 960 and 961 both pass. The equal counts asserted
        // before let the two lists be compared index by index.
        for (std::size_t i = 0; i < in.objectEvents.size(); ++i) {
            const double at = static_cast<double>(in.objectEvents[i].samplePosition) * test.ratio;
            EXPECT_LE(std::fabs(static_cast<double>(out.objectEvents[i].samplePosition) - at), 1.0) << i;
            EXPECT_EQ(out.objectEvents[i].x, in.objectEvents[i].x);
            if (i > 0) {
                EXPECT_GE(out.objectEvents[i].samplePosition, out.objectEvents[i - 1].samplePosition);
            }
        }
        // The file holds the public code and the engine uses its own numbering, in which 29.97 and
        // 29.97 drop-frame have changed places, so the target must be translated before the
        // comparison.
        EXPECT_EQ(out.info.video_frame_rate, internal_to_public_frame_rate(test.target));
    }
}

// Frames per real second of a rate, written out here rather than taken from the engine.
double exactFps(FrameRateCode code)
{
    switch (code.code()) {
    case FrameRateCode::Fps23_976: return 24000.0 / 1001.0;
    case FrameRateCode::Fps24: return 24.0;
    case FrameRateCode::Fps25: return 25.0;
    // Drop-frame skips timecode labels and no frames, so both kinds of 29.97 run at the same real
    // speed.
    case FrameRateCode::Fps29_97:
    case FrameRateCode::Fps29_97DropFrame: return 30000.0 / 1001.0;
    default: return 30.0;
    }
}

// Loads a master as the console program does and converts it with the FFOA it found, or with
// `ffoa` (timecode seconds) when that is given.
int Engine_convertLikeTheConsole(ConversionEngine& engine, std::vector<tavrel_storage_master_i*>& open,
                                 const std::string& input, const std::string& output, FrameRateCode target,
                                 double ffoa = -2.0)
{
    const int loaded = engine.loadInputMaster(input);
    if (loaded != 0)
        return -1;
    // The engine opened this master itself, but the fixture closes it, after the engine has been
    // released.
    open.push_back(engine.getInputMaster());
    // The rate found by the load is passed back as the source rate, and a target of None becomes
    // that same rate, which makes a conversion without a rate change. The default ffoa is -2.0
    // because -1.0 already has a meaning, that of no FFOA, and a caller must be able to pass it
    // on.
    const FrameRateCode source = engine.getInputFrameRate();
    return engine.convert(output, OutputFormat::MasterFile, source, target.isIndicated() ? target : source,
                          ffoa == -2.0 ? engine.getFfoaSeconds() : ffoa);
}

// Audio speed of a rate: 24 and 30 fps play at one speed, 23.976 and 29.97 at 1000/1001 of it.
double audioSpeed(FrameRateCode code)
{
    // Between 24 and 30 fps the ratio is 1: the frames are counted anew while the audio stays as
    // it is. Both kinds of 29.97 share the default branch with 23.976.
    switch (code.code()) {
    case FrameRateCode::Fps25: return 25.0;
    case FrameRateCode::Fps24:
    case FrameRateCode::Fps30: return 24.0;
    default: return 24000.0 / 1001.0;
    }
}

// A rate change stretches the audio by the speed ratio: the audio before the FFOA keeps its
// resampled length (where the speed ratio is the frame ratio, as 24 and 25, the FFOA stays as many
// frames after the start as it was, rounded to whole frames when it lay between two), the start
// stays on a frame, and the FFOA keeps its timecode within half a frame.
TEST_F(Engine, FirstFrameOfActionStaysOnItsAudioAcrossRateChanges)
{
    struct Case {
        FrameRateCode source, target;
        double framesAfterStart;  // input frames from the start to the FFOA
        bool given;               // typed by the user rather than stored in the master
    };
    using F = FrameRateCode;
    // The fractional distances are typed by the user, as 12.4 frames after the start, and must end
    // on whole output frames. The longest, 45.3 frames at 30 fps, is 1.51 s, still within the two
    // seconds of audio; an FFOA past the end would be refused.
    const Case cases[] = {
        {F::Fps24, F::Fps25, 12, false},     {F::Fps25, F::Fps24, 12, false},
        {F::Fps23_976, F::Fps24, 12, false}, {F::Fps24, F::Fps23_976, 12, false},
        {F::Fps30, F::Fps25, 12, false},     {F::Fps24, F::Fps25, 12.4, true},
        {F::Fps25, F::Fps24, 7.6, true},     {F::Fps23_976, F::Fps24, 12.4, true},
        {F::Fps24, F::Fps23_976, 7.6, true}, {F::Fps30, F::Fps25, 45.3, true},
    };
    int index = 0;
    for (const Case& test : cases) {
        const double inFps = exactFps(test.source), outFps = exactFps(test.target);
        SCOPED_TRACE(std::to_string(inFps) + " -> " + std::to_string(outFps) + ", " +
                     std::to_string(test.framesAfterStart) + " frames");
        // 01:00:00:00 of the input's timecode, in real seconds.
        const double startFrames = 3600.0 * std::round(inFps);
        // Real seconds and timecode seconds part at the 1000/1001 rates: at 23.976 the label
        // 01:00:00:00 is frame 3600 * 24 = 86400, which is reached after 86400 / 23.976 = 3603.6
        // real seconds. The master stores the real ones.
        const double start = startFrames / inFps;
        const double ffoa = (startFrames + test.framesAfterStart) / inFps;
        // Two seconds of audio: the FFOA marks some of it.
        auto data = fake(2, 0, 96000, TAVREL_STORAGE_MASTER_TYPE_OTMF, internal_to_public_frame_rate(test.source));
        data->contentInfo.start_time_seconds = start;
        // For a typed FFOA the master says -1.0, that is none, so the value can only have come
        // from the argument of convert.
        data->contentInfo.ffoa_seconds = test.given ? -1.0 : ffoa;
        const std::string input = "ffoa" + std::to_string(index) + ".vtestmaster";
        vantor_test::put_fake_master(input, data);
        const std::string output = (dir_ / ("ffoa" + std::to_string(index++) + ".tavrel")).string();
        client_.errors.clear();
        // The timecode seconds of the typed FFOA: frames from timecode zero at the nominal rate.
        const double typed = (startFrames + test.framesAfterStart) / std::round(inFps);
        ASSERT_EQ(Engine_convertLikeTheConsole(*engine_, open_, input, output, test.target, test.given ? typed : -2.0), 0)
            << client_.lastError() << log_;
        const Content out = readAll(output);
        const double outStartFrames = out.info.start_time_seconds * outFps;
        const double outFfoaFrames = out.info.ffoa_seconds * outFps;
        EXPECT_NEAR(outStartFrames, std::round(outStartFrames), 1e-6) << "the start lies on a frame";
        // Frames to seconds at the input rate, stretched by the speed ratio, then back to frames
        // at the output rate. From 30 to 25 fps, 12 frames give 12 / 30 * 24 / 25 * 25 = 9.6, so
        // the FFOA must lie 10 frames after the output's start.
        const double stretched =
            test.framesAfterStart / inFps * audioSpeed(test.source) / audioSpeed(test.target) * outFps;
        EXPECT_NEAR(outFfoaFrames - outStartFrames, std::round(stretched), 1e-6);
        // The FFOA keeps its timecode: frames from zero counted at the nominal rates.
        const double inTimecode = (startFrames + test.framesAfterStart) / std::round(inFps);
        const double outTimecode = std::round(outFfoaFrames) / std::round(outFps);
        // Half a frame is really reached: from 24 to 25 fps, 12 frames after the hour is 3600.5 s
        // of timecode, or 90012.5 output frames, and either neighbour is 0.02 s away. The small
        // addend keeps rounding in the doubles from failing that case.
        EXPECT_LE(std::fabs(outTimecode - inTimecode), 0.5 / std::round(outFps) + 1e-9);
    }
}

// Start and FFOA are real seconds: at 23.976 and 29.97 drop-frame an FFOA on a frame loads without
// a rounding warning, and a conversion that keeps the rate keeps both values to the bit.
TEST_F(Engine, FirstFrameOfActionOnAFrameLoadsAndPassesUnchanged)
{
    struct Case {
        FrameRateCode rate;
        double start, ffoa;  // real seconds
    };
    using F = FrameRateCode;
    // In the later cases 3603.6 s is 01:00:00:00 again: 86400 frames at 23.976 and 108000 at
    // 29.97. The FFOA of 3613.61 s is frame 108300 at 29.97, ten timecode seconds later. Each
    // value is on a frame, so a rounding warning would mean that the engine read real seconds as
    // timecode.
    const Case cases[] = {
        // 01:00:00:00 and 01:00:10:00 at 23.976.
        {F::Fps23_976, 3600.0 * 1.001, 3610.0 * 1.001},
        // 01:00:00;00 and 01:00:10;00 at 29.97 drop-frame: 107892 and 108192 frames from zero.
        {F::Fps29_97DropFrame, 107892.0 * 1001.0 / 30000.0, 108192.0 * 1001.0 / 30000.0},
        // The FFOA on the start itself.
        {F::Fps23_976, 3603.6, 3603.6},
        {F::Fps29_97, 3603.6, 3613.61},
        {F::Fps25, 3600.0, 3610.0},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(index));
        // Eleven seconds of audio: the FFOA marks some of it.
        auto data = fake(2, 0, 48000 * 11, TAVREL_STORAGE_MASTER_TYPE_OTMF, internal_to_public_frame_rate(test.rate));
        data->contentInfo.start_time_seconds = test.start;
        data->contentInfo.ffoa_seconds = test.ffoa;
        const std::string input = "same" + std::to_string(index) + ".vtestmaster";
        vantor_test::put_fake_master(input, data);
        const std::string output = (dir_ / ("same" + std::to_string(index++) + ".tavrel")).string();
        client_.warnings.clear();
        ASSERT_EQ(Engine_convertLikeTheConsole(*engine_, open_, input, output, FrameRateCode::None), 0)
            << client_.lastError() << log_;
        for (const std::string& w : client_.warnings)
            EXPECT_EQ(w.find("rounded"), std::string::npos) << w;
        const Content out = readAll(output);
        // Compared for equality on purpose: a value that went through frames or samples and back
        // could differ in its last bits, and with equal rates there is no need for that trip.
        EXPECT_EQ(out.info.start_time_seconds, test.start);
        EXPECT_EQ(out.info.ffoa_seconds, test.ffoa);
    }
}

// A 96 kHz input is counted at 48 kHz once converted: 9.6 s at 25 fps become 10 s at 24, which
// run past 24:00:00:00 from 23:59:50.2.
TEST_F(Engine, TwentyFourHourCheckCountsTheOutputAtItsRate)
{
    auto data = fake(2, 0, 96000 * 96 / 10, TAVREL_STORAGE_MASTER_TYPE_OTMF, 3);
    // At this rate the 921600 samples last 9.6 s, so the input ends at 86399.8 s and loads. Only
    // the output, 10 s from 86390.2, passes the day's end, so the result is 1 from convert and not
    // the helper's -1 for a failed load.
    data->desc.audio_sample_rate_hz = 96000;
    data->contentInfo.start_time_seconds = 86390.2;
    const std::string input = "late.vtestmaster";
    vantor_test::put_fake_master(input, data);
    const std::string output = (dir_ / "late.tavrel").string();
    EXPECT_EQ(Engine_convertLikeTheConsole(*engine_, open_, input, output, FrameRateCode::Fps24), 1);
    EXPECT_EQ(client_.lastError(), "Output master file duration crosses 24 hour boundary.");
    EXPECT_FALSE(fs::exists(output));
}


// The workers resample a queue of blocks while the loop reads the ones after them and writes the
// oldest: samples and events are those of a conversion on one thread, block for block, for an
// output written in blocks and for one written in frames.
TEST_F(Engine, RateChangeOnWorkersMatchesOneThread)
{
    // More blocks than the workers' queue holds, channels enough for several workers.
    const std::string input = writeMaster("in.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2, 24000 + 777);
    // 24777 samples at 24 fps are twelve blocks of 2000 and a last one of 777, so the comparison
    // covers the short final block too.
    for (const auto& [format, extension] :
         {std::pair<OutputFormat, const char*>{OutputFormat::MasterFile, ".tavrel"}, {OutputFormat::ImfIab, ".mxf"}}) {
        SCOPED_TRACE(extension);
        const std::string threaded = (dir_ / (std::string("threaded") + extension)).string();
        const std::string single = (dir_ / (std::string("single") + extension)).string();
        engine_ = std::make_unique<ConversionEngine>(sys_, 0, true, &client_);
        ASSERT_EQ(convertFile(input, threaded, format, FrameRateCode::None, FrameRateCode::Fps25), 0)
            << log_ << client_.lastError();
        // Same settings but no worker threads: this run is the measure for the one before.
        // Replacing the engine also drops all state of the first conversion.
        engine_ = std::make_unique<ConversionEngine>(sys_, 0, false, &client_);
        ASSERT_EQ(convertFile(input, single, format, FrameRateCode::None, FrameRateCode::Fps25), 0)
            << log_ << client_.lastError();
        const Content a = readAll(threaded);
        const Content b = readAll(single);
        ASSERT_FALSE(a.audio.empty());
        // Without a lower limit two empty or cut outputs would pass as equal. About 24777 * 24 /
        // 25 = 23785 samples are due.
        EXPECT_GT(a.audio[0].size(), 20000u);
        EXPECT_EQ(a.audio, b.audio);
        ASSERT_EQ(a.objectEvents.size(), b.objectEvents.size());
        EXPECT_FALSE(a.objectEvents.empty());
        for (std::size_t i = 0; i < a.objectEvents.size(); ++i) {
            EXPECT_EQ(a.objectEvents[i].samplePosition, b.objectEvents[i].samplePosition) << i;
            EXPECT_EQ(a.objectEvents[i].elementIndex, b.objectEvents[i].elementIndex) << i;
            EXPECT_EQ(a.objectEvents[i].x, b.objectEvents[i].x) << i;
        }
    }
}

// A conversion's progress is the share of its audio on disk when it is reported: reading ahead
// writes nothing and moves nothing, the final flush takes the last 1 %, and a load has a scale of
// its own. Same rate and resampled, for every output format.
TEST_F(Engine, ProgressFollowsTheAudioWritten)
{
    const std::string input = writeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2, 8 * 48000);
    const struct {
        OutputFormat format;
        const char* name;
        FrameRateCode target;
    } cases[] = {
        {OutputFormat::MasterFile, "same.tavrel", FrameRateCode::None},
        {OutputFormat::MasterFile, "faster.tavrel", FrameRateCode::Fps25},
        {OutputFormat::Rpl, "dub_out.rpl", FrameRateCode::Fps25},
        {OutputFormat::ImfIab, "imf.mxf", FrameRateCode::Fps25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One folder for each output, since the bytes are counted by folder and may be spread over
        // several files.
        const fs::path folder = dir_ / "progress" / fs::path(c.name).stem();
        fs::create_directories(folder);
        std::vector<std::pair<float, uintmax_t>> seen;
        // Pairs each report with the bytes on disk at that very moment, as the hook runs before
        // the engine goes on. It captures variables of this loop pass by reference, so it has to
        // be cleared before they go out of scope.
        client_.onProgressHook = [&](float percent) { seen.emplace_back(percent, vantor_test::bytesUnder(folder)); };
        ASSERT_EQ(convertFile(input, (folder / c.name).string(), c.format, FrameRateCode::None, c.target), 0)
            << client_.lastError();
        client_.onProgressHook = nullptr;
        const double total = static_cast<double>(vantor_test::bytesUnder(folder));
        ASSERT_GT(total, 0.0);
        ASSERT_GE(seen.size(), 10u);
        EXPECT_FLOAT_EQ(seen.back().first, 100.0f);
        // The disk is never ahead of the report, and behind it by at most what a writer holds back
        // (the print-master writer about a second of audio, an eighth of this master).
        double ahead = 0.0, behind = 0.0;
        // A report of 50 % with 40 % of the final bytes on disk counts as 0.10 behind, and the
        // reverse as 0.10 ahead. Only the worst of each over the whole conversion is judged.
        for (const auto& [percent, bytes] : seen) {
            const double share = static_cast<double>(bytes) / total;
            ahead = std::max(ahead, share - percent / 100.0);
            behind = std::max(behind, percent / 100.0 - share);
        }
        EXPECT_LT(ahead, 0.03) << "progress lags the audio written";
        EXPECT_LT(behind, 0.15) << "progress runs ahead of the audio written";
    }

    // Opening a master reports on a scale of its own, from 0 to 100, whatever came before.
    client_.progress.clear();
    ASSERT_EQ(engine_->loadInputMaster(input), 0) << client_.lastError();
    open_.push_back(engine_->getInputMaster());
    ASSERT_FALSE(client_.progress.empty());
    // A scale carried over from the conversion would make the first report start near 100.
    EXPECT_LT(client_.progress.front(), 50.0f);
    EXPECT_FLOAT_EQ(client_.progress.back(), 100.0f);
}

TEST_F(Engine, InterruptStopsAndLeavesNoOutput)
{
    const std::string input = writeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2, 48000);
    const std::string output = (dir_ / "out.tavrel").string();
    // The request is made from within the engine's own progress call, so the conversion is certain
    // to be under way and part of its output written.
    client_.onProgressHook = [this](float percent) {
        if (percent > 40.0f)
            engine_->interrupt();
    };
    // An interruption has a result of its own, 2, and is no error, so the client must hear nothing
    // through onError.
    EXPECT_EQ(convertFile(input, output, OutputFormat::MasterFile, FrameRateCode::None, FrameRateCode::Fps25), 2)
        << client_.lastError();
    EXPECT_TRUE(client_.errors.empty()) << client_.lastError();
    EXPECT_TRUE(engine_->getOutputFiles().empty()) << "the abandoned output lists no file";
    // Counts all names that begin with "out", so a partial file with a longer name beside the
    // output would be found too.
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(dir_))
        left += entry.path().filename().string().rfind("out", 0) == 0;
    EXPECT_EQ(left, 0u);
    EXPECT_TRUE(fs::exists(input)) << "the input is never touched";

    client_.onProgressHook = nullptr;
    // No disk has 2^64 - 1 bytes free, so the space check fails on any machine. The master loaded
    // above is converted again without a new load, and the result 1 rather than 2 also shows that
    // the earlier interruption does not stick.
    engine_->setRequiredFreeSpace(~0ull);
    client_.errors.clear();
    EXPECT_EQ(engine_->convert(output, OutputFormat::MasterFile, FrameRateCode::None, FrameRateCode::None, -1.0), 1);
    // Two errors here, where the refusals of rates and times give one: first the cause, then a
    // closing message on what became of the output.
    ASSERT_EQ(client_.errors.size(), 2u) << client_.lastError();
    EXPECT_EQ(client_.errors[0].argument(0),
              "Insufficient disk space (less than 1GB) available to proceed with conversion.");
    EXPECT_EQ(client_.lastError(), "The output master was not saved, and nothing of it was kept.");
}

// A fault reported from outside while a conversion runs (the console's ERROR lines) fails it
// before anything is saved: an older output of the same name stays as it was, for each format.
TEST_F(Engine, AFaultReportedWhileConvertingSavesNothing)
{
    const std::string input = writeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2, 48000);
    const struct {
        OutputFormat format;
        const char* name;
    } cases[] = {{OutputFormat::MasterFile, "out.tavrel"}, {OutputFormat::Rpl, "dub_out.rpl"},
                 {OutputFormat::ImfIab, "out.mxf"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / "fault" / fs::path(c.name).stem();
        fs::create_directories(folder);
        const std::string output = (folder / c.name).string();
        // Makes the older output that the failing conversion must leave alone. Its size and time
        // are noted right after, before anything else can touch the folder.
        ASSERT_EQ(convertFile(input, output, c.format, FrameRateCode::None, FrameRateCode::None), 0)
            << client_.lastError();
        const uintmax_t older = vantor_test::bytesUnder(folder);
        const auto olderTime = fs::last_write_time(output);
        client_.errors.clear();
        // The hook may report the fault many times over, once for each step past 20 %, and still
        // only one message about it is expected, followed by the closing one.
        client_.onProgressHook = [this](float percent) {
            if (percent > 20.0f)
                engine_->reportFault();
        };
        // The new target gives an output of another length, so a replaced file would show in the
        // byte count as well as in the time.
        EXPECT_EQ(convertFile(input, output, c.format, FrameRateCode::None, FrameRateCode::Fps25), 1);
        client_.onProgressHook = nullptr;
        ASSERT_EQ(client_.errors.size(), 2u) << client_.lastError();
        EXPECT_EQ(client_.errors[0].argument(0), "Errors were found during the conversion: its output is not saved.");
        // The last message says what stays at the output.
        EXPECT_EQ(client_.lastError(), "The output master was not saved, and " + output + " is kept as it was.");
        // The count covers the whole folder: a temporary file left next to the older output would
        // raise it.
        EXPECT_EQ(vantor_test::bytesUnder(folder), older) << "the older output stays whole, with nothing beside it";
        EXPECT_EQ(fs::last_write_time(output), olderTime);
    }
}

// Same-rate conversions write each block on a second thread while the next one is read, rate
// changes keep a queue of blocks with the resampling workers: a write that fails part way (a
// file-size limit) still fails the conversion with a report, and an interruption still stops it,
// for each output written through the core.
TEST_F(Engine, ConversionsStopAtAFailedWriteOrAnInterruption)
{
    const std::string input = writeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2, 5 * 48000);
    const struct {
        OutputFormat format;
        const char* name;
        FrameRateCode target;
    } outputs[] = {{OutputFormat::MasterFile, "out.tavrel", FrameRateCode::None},
                   {OutputFormat::Rpl, "dub_out.rpl", FrameRateCode::None},
                   {OutputFormat::MasterFile, "out.tavrel", FrameRateCode::Fps25},
                   {OutputFormat::Rpl, "dub_out.rpl", FrameRateCode::Fps25}};
    for (const auto& o : outputs) {
        SCOPED_TRACE(std::string(o.name) + (o.target == FrameRateCode::None ? "" : " at 25 fps"));
        const fs::path output = dir_ / "out" / o.name;
        fs::create_directories(output.parent_path());
        // The child turns the expected end, result 1 with a report, into exit code 0. Other ends
        // keep their number: 10 is a conversion that claimed success, 11 a failure without a
        // report, 12 an interruption and 9 a refused load.
        EXPECT_EQ(exitCodeWithFileSizeLimit([&] {
                      client_.errors.clear();
                      const int r = convertFile(input, output.string(), o.format, FrameRateCode::None, o.target);
                      return r == 1 && !client_.errors.empty() ? 0 : 10 + r;
                  }),
                  0)
            << "10 + result when the conversion did not fail with a report";

        std::vector<float> seen;
        client_.onProgressHook = [&](float percent) {
            seen.push_back(percent);
            if (percent > 40.0f)
                engine_->interrupt();
        };
        // The parent has no size limit, so here only the interruption can stop the conversion. The
        // result must be 2, with reports that never fall back and never reach 100.
        EXPECT_EQ(convertFile(input, output.string(), o.format, FrameRateCode::None, o.target), 2);
        client_.onProgressHook = nullptr;
        ASSERT_FALSE(seen.empty());
        EXPECT_LT(seen.back(), 100.0f);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        // Child and parent wrote to this same folder, so one look covers both. It is removed
        // afterwards because a later case uses the same names.
        EXPECT_TRUE(fs::is_empty(output.parent_path())) << "neither run leaves a file";
        fs::remove_all(output.parent_path());
    }
}

// Samples of one IAB frame at each target rate.
uint64_t frameSamples(uint8_t publicRate)
{
    // 48000 samples a second divided by the frame rate: at 23.976 fps that is 48000 * 1001 / 24000
    // = 2002. The callers use the codes 1, 2, 3 and 6, where the result is whole; at 29.97 it
    // would be 1601.6.
    switch (publicRate) {
    case 1: return 2002;
    case 3: return 1920;
    case 6: return 1600;
    default: return 2000;
    }
}

// What an independent reader makes of an MXF file: the file's format and operational pattern, then
// its audio's format, frame rate, sample rate and bit depth.
std::string mediainfo(const std::string& path)
{
    // Two runs give two lines, for instance "MXF|OP-1a" and "IAB|24.000|48000|24". Error output is
    // dropped, so when the tool is absent the text is empty and the caller's comparison fails.
    const std::string command = "mediainfo --Inform='General;%Format%|%Format_Profile%' '" + path +
                                "' 2>/dev/null; mediainfo --Inform='Audio;%Format%|%FrameRate%|%SamplingRate%|"
                                "%BitDepth%' '" + path + "' 2>/dev/null";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        ::pclose(pipe);
    }
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string fpsText(uint8_t publicRate)
{
    // Written as mediainfo prints a rate, with three decimals. The default stands for 24 fps, and
    // the callers pass only the four rates an IMF output can have.
    switch (publicRate) {
    case 1: return "23.976";
    case 3: return "25.000";
    case 6: return "30.000";
    default: return "24.000";
    }
}

// An IMF output's frames are encoded on workers and written in order: frame for frame, byte for
// byte those of a conversion on one thread, at each rate, with and without a rate change, the last
// frame short.
TEST_F(Engine, ImfFramesOnWorkersMatchOneThreadByteForByte)
{
    const struct {
        uint8_t rate;
        FrameRateCode target;
    } cases[] = {{1, FrameRateCode::None}, {2, FrameRateCode::None}, {3, FrameRateCode::None},
                 {6, FrameRateCode::None}, {2, FrameRateCode::Fps25}, {1, FrameRateCode::Fps24}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(index));
        const uint64_t frame = frameSamples(c.rate);
        // Objects move every third of a frame; 30 frames and a short one, more than the workers hold.
        const std::string input = writeMaster("in" + std::to_string(index) + ".tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF,
                                              c.rate, 30 * frame + 777, 0.0, frame / 3, 5, 7);
        // Indexed by the loop's bool: frames[1] comes from the engine with workers, frames[0] from
        // the one without.
        std::vector<std::vector<uint8_t>> frames[2];
        for (const bool threads : {true, false}) {
            const std::string output = (dir_ / ("out" + std::to_string(index) + (threads ? "t" : "s") + ".mxf")).string();
            engine_ = std::make_unique<ConversionEngine>(sys_, 0, threads, &client_);
            ASSERT_EQ(convertFile(input, output, OutputFormat::ImfIab, FrameRateCode::None, c.target), 0)
                << log_ << client_.lastError();
            frames[threads] = vantor_test::rawTrackFrames(sys_, output);
        }
        ++index;
        ASSERT_GE(frames[0].size(), 30u);
        ASSERT_EQ(frames[1].size(), frames[0].size());
        // The frames are compared inside EXPECT_TRUE so that a failure prints the frame's number
        // and not its bytes.
        for (std::size_t f = 0; f < frames[0].size(); ++f)
            EXPECT_TRUE(frames[1][f] == frames[0][f]) << "frame " << f;
    }
}

// Takes a master to IMF and back. An IMF track holds whole frames only, so the first output is
// compared with the input plus its padding, and the second with the IMF file, padding included.
// That way each conversion is judged on its own.
TEST_F(Engine, ImfIabOutputRoundTripsWithoutRateChange)
{
    // Events every half frame fall on IAB sub-block starts, so they keep their samples exactly.
    struct Case {
        uint8_t type, rate;
        double start;       // seconds; off a frame boundary makes the output start at the next frame
        uint64_t trimmed;   // input samples before that frame
        OutputFormat back;  // the format the IMF file is converted back to
    };
    // In the third case the start is 10.02 s. At 25 fps a frame is 1920 samples, so the start lies
    // 960 samples into a frame and the other 960, up to the next one, are cut off.
    const Case cases[] = {
        {TAVREL_STORAGE_MASTER_TYPE_OTMF, 2, 3600.0, 0, OutputFormat::Rpl},
        {TAVREL_STORAGE_MASTER_TYPE_OTMF, 1, 0.0, 0, OutputFormat::MasterFile},
        {TAVREL_STORAGE_MASTER_TYPE_OTMF, 3, 10.0 + 960.0 / 48000.0, 960, OutputFormat::Rpl},
        {TAVREL_STORAGE_MASTER_TYPE_RPL, 2, 0.0, 0, OutputFormat::Rpl},
        {TAVREL_STORAGE_MASTER_TYPE_RPL, 6, 0.0, 0, OutputFormat::MasterFile},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE("case " + std::to_string(index));
        const uint64_t frame = frameSamples(test.rate);
        const uint64_t samples = 10 * frame + 500;  // a short last frame
        const std::string name = "in" + std::to_string(index);
        std::string input = (dir_ / (name + ".tavrel")).string();
        if (test.type == TAVREL_STORAGE_MASTER_TYPE_RPL) {
            fs::create_directories(dir_ / name);
            input = (dir_ / name / "dub_out.rpl").string();
        }
        // writeMaster puts the folder in front of the name, so the path is made relative first.
        // With offset and spread 0 both objects move exactly on each half frame.
        writeMaster(fs::relative(input, dir_).string(), test.type, test.rate, samples, test.start, frame / 2, 0, 0);
        const std::string imf = (dir_ / ("out" + std::to_string(index++) + ".mxf")).string();
        client_.errors.clear();
        client_.warnings.clear();
        // A print master does not record its rate: the user gives it.
        const FrameRateCode source = test.type == TAVREL_STORAGE_MASTER_TYPE_RPL && test.rate != 2
                                         ? engine_input_frame_rate(TAVREL_STORAGE_MASTER_TYPE_OTMF, test.rate)
                                         : FrameRateCode::None;
        ASSERT_EQ(convertFile(input, imf, OutputFormat::ImfIab, source, FrameRateCode::None), 0)
            << log_ << client_.lastError();
        EXPECT_TRUE(client_.errors.empty()) << client_.lastError();
        ASSERT_EQ(engine_->getOutputFiles(), std::vector<std::string>{imf});
        EXPECT_FLOAT_EQ(client_.progress.back(), 100.0f);
        EXPECT_EQ(std::count_if(client_.warnings.begin(), client_.warnings.end(),
                                [](const std::string& w) { return w.find("Trimming off") != std::string::npos; }),
                  test.trimmed ? 1 : 0);
        EXPECT_EQ(mediainfo(imf), "MXF|OP-1a\nIAB|" + fpsText(test.rate) + "|48000|24");

        const Content in = readAll(input);
        const Content out = readAll(imf);
        EXPECT_EQ(out.masterType, TAVREL_STORAGE_MASTER_TYPE_IMF_IAB);
        EXPECT_EQ(out.info.video_frame_rate, test.rate);
        // Zero in each case, also for the input that starts at 3600 s: the start time does not
        // pass into the IMF track.
        EXPECT_EQ(out.info.start_time_seconds, 0.0);
        const uint64_t kept = samples - test.trimmed;
        ASSERT_EQ(out.audio.size(), in.audio.size());
        // Rounded up to whole frames. In the first case 20500 samples at 2000 a frame give (20500
        // + 1999) / 2000 = 11 frames, or 22000 samples, the last 1500 of them silence.
        ASSERT_EQ(out.audio[0].size(), (kept + frame - 1) / frame * frame) << "whole frames";
        for (std::size_t c = 0; c < in.audio.size(); ++c) {
            EXPECT_TRUE(std::equal(in.audio[c].begin() + test.trimmed, in.audio[c].end(), out.audio[c].begin()))
                << "channel " << c;
            EXPECT_TRUE(std::all_of(out.audio[c].begin() + kept, out.audio[c].end(), [](int32_t v) { return v == 0; }))
                << "the last frame is padded with silence";
        }
        // Events before the trimmed start are gone; every other one is at its sample.
        std::vector<tavrel_storage_metadata> expected;
        // Strictly later than the cut: an event exactly on the first kept sample, as the one at
        // 960 in the third case, becomes the object's opening state in the output, and readAll
        // doesn't count an opening state as an event.
        for (const auto& e : in.objectEvents)
            if (e.samplePosition > test.trimmed)
                expected.push_back(e);
        ASSERT_EQ(out.objectEvents.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(out.objectEvents[i].samplePosition, expected[i].samplePosition - test.trimmed) << i;
            EXPECT_EQ(out.objectEvents[i].elementIndex, expected[i].elementIndex) << i;
            EXPECT_NEAR(out.objectEvents[i].x, expected[i].x, 1e-4) << i;
        }

        // And back, the IMF file being the input now.
        fs::create_directories(dir_ / (name + "_back"));
        const std::string back = (dir_ / (name + "_back") /
                                  (test.back == OutputFormat::Rpl ? "dub_out.rpl" : "back.tavrel"))
                                     .string();
        ASSERT_EQ(convertFile(imf, back, test.back, FrameRateCode::None, FrameRateCode::None), 0)
            << log_ << client_.lastError();
        EXPECT_EQ(engine_->getPrimaryLanguage(), "en") << "a track is written with English unless told otherwise";
        // Compared with the IMF file and not with the first input, since the padding of the last
        // frame is now part of the audio.
        const Content again = readAll(back);
        ASSERT_EQ(again.audio.size(), out.audio.size());
        for (std::size_t c = 0; c < out.audio.size(); ++c)
            EXPECT_EQ(again.audio[c], out.audio[c]) << "channel " << c;
        ASSERT_EQ(again.objectEvents.size(), out.objectEvents.size());
        for (std::size_t i = 0; i < out.objectEvents.size(); ++i) {
            EXPECT_EQ(again.objectEvents[i].samplePosition, out.objectEvents[i].samplePosition) << i;
            EXPECT_NEAR(again.objectEvents[i].x, out.objectEvents[i].x, 1e-5) << i;
        }
    }
}

// Rate changes into and out of IMF, where lengths can be whole frames and event times move to the
// coarser steps of the format. The allowed differences are therefore wider than in the test for
// plain masters, but the number and order of events must still hold.
TEST_F(Engine, ImfIabRateChangesScaleLengthAndEveryEvent)
{
    struct Case {
        uint8_t type, inputRate;
        OutputFormat format;
        FrameRateCode target;
        double ratio;  // output samples per input sample
    };
    const Case cases[] = {
        {TAVREL_STORAGE_MASTER_TYPE_OTMF, 2, OutputFormat::ImfIab, FrameRateCode::Fps25, 24.0 / 25.0},
        {TAVREL_STORAGE_MASTER_TYPE_OTMF, 1, OutputFormat::ImfIab, FrameRateCode::Fps24, 1000.0 / 1001.0},
        {TAVREL_STORAGE_MASTER_TYPE_RPL, 2, OutputFormat::ImfIab, FrameRateCode::Fps25, 24.0 / 25.0},
        {TAVREL_STORAGE_MASTER_TYPE_OTMF, 1, OutputFormat::ImfIab, FrameRateCode::Fps30, 1000.0 / 1001.0},
        // An IMF input, made without a rate change, converted with one.
        {TAVREL_STORAGE_MASTER_TYPE_IMF_IAB, 2, OutputFormat::Rpl, FrameRateCode::Fps25, 24.0 / 25.0},
        {TAVREL_STORAGE_MASTER_TYPE_IMF_IAB, 1, OutputFormat::Rpl, FrameRateCode::Fps24, 1000.0 / 1001.0},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE("case " + std::to_string(index));
        const uint64_t inputFrame = frameSamples(test.inputRate);
        const uint64_t samples = 12 * inputFrame + 700;
        const std::string name = "in" + std::to_string(index);
        std::string input;
        if (test.type == TAVREL_STORAGE_MASTER_TYPE_RPL) {
            fs::create_directories(dir_ / name);
            input = writeMaster(name + "/dub_out.rpl", test.type, test.inputRate, samples, 0.0, inputFrame / 2, 0, 0);
        } else {
            input = writeMaster(name + ".tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, test.inputRate, samples, 0.0,
                                inputFrame / 2, 0, 0);
        }
        // There is no direct way here to write an IMF input, so one is made by a conversion
        // without a rate change and takes the place of the input.
        if (test.type == TAVREL_STORAGE_MASTER_TYPE_IMF_IAB) {
            const std::string imf = (dir_ / (name + ".mxf")).string();
            ASSERT_EQ(convertFile(input, imf, OutputFormat::ImfIab, FrameRateCode::None, FrameRateCode::None), 0)
                << log_ << client_.lastError();
            input = imf;
        }
        fs::create_directories(dir_ / ("out" + std::to_string(index)));
        const std::string output =
            (dir_ / ("out" + std::to_string(index++)) /
             (test.format == OutputFormat::Rpl ? "dub_out.rpl" : "out.mxf"))
                .string();
        client_.errors.clear();
        ASSERT_EQ(convertFile(input, output, test.format, FrameRateCode::None, test.target), 0)
            << log_ << client_.lastError();
        EXPECT_TRUE(client_.errors.empty()) << client_.lastError();
        const Content in = readAll(input);
        const Content out = readAll(output);
        // A print master doesn't record its rate, so there is nothing to compare for that format.
        if (test.format != OutputFormat::Rpl) {
            EXPECT_EQ(out.info.video_frame_rate, internal_to_public_frame_rate(test.target));
        }
        // Taken from the audio as read back, because an IMF input has been padded to whole frames
        // and is longer than what was written.
        const double expected = static_cast<double>(in.audio[0].size()) * test.ratio;
        if (test.format == OutputFormat::ImfIab) {
            const uint64_t frame = frameSamples(internal_to_public_frame_rate(test.target));
            // From 24 to 25 fps, 24700 samples shrink to 23712, which is 12.35 frames of 1920. The
            // file must then hold 13 frames, 24960 samples: not short of the audio, and less than
            // one frame longer.
            EXPECT_EQ(out.audio[0].size() % frame, 0u);
            EXPECT_GE(static_cast<double>(out.audio[0].size()), expected - 1.0);
            EXPECT_LT(static_cast<double>(out.audio[0].size()), expected + static_cast<double>(frame));
            EXPECT_EQ(mediainfo(output),
                      "MXF|OP-1a\nIAB|" + fpsText(internal_to_public_frame_rate(test.target)) + "|48000|24");
        } else {
            EXPECT_NEAR(static_cast<double>(out.audio[0].size()), expected, 2.0);
        }
        // The audio is the input's, resampled: loud where the input is loud, and no silent sample
        // slipped in between frames before the padding of the last one.
        double energy = 0.0;
        for (int32_t v : out.audio[0])
            energy += std::fabs(static_cast<double>(v));
        // Channel 0 starts at 300000 * 256, about 77 million, and only climbs over this length, so
        // the mean stays far above the limit even with the padding counted in.
        EXPECT_GT(energy / static_cast<double>(out.audio[0].size()), 1e7);
        // Counts from the samples first written, without padding, and stops 100 samples before
        // their end to leave out the resampler's tail. In this range the input stays well above
        // zero, so a sample of 0 can only be silence put in between frames.
        const auto loud = static_cast<std::ptrdiff_t>(
            std::min(static_cast<double>(samples) * test.ratio - 100.0, static_cast<double>(out.audio[0].size())));
        EXPECT_EQ(std::count(out.audio[0].begin(), out.audio[0].begin() + loud, 0), 0);
        // No event lost, none duplicated, none out of order; each at most one IAB sub-block early.
        ASSERT_EQ(out.objectEvents.size(), in.objectEvents.size());
        for (std::size_t i = 0; i < in.objectEvents.size(); ++i) {
            const double at = static_cast<double>(in.objectEvents[i].samplePosition) * test.ratio;
            EXPECT_LE(std::fabs(static_cast<double>(out.objectEvents[i].samplePosition) - at), 252.0) << i;
            EXPECT_EQ(out.objectEvents[i].elementIndex, in.objectEvents[i].elementIndex) << i;
            EXPECT_NEAR(out.objectEvents[i].x, in.objectEvents[i].x, 1e-4) << i;
            if (i > 0) {
                EXPECT_GE(out.objectEvents[i].samplePosition, out.objectEvents[i - 1].samplePosition) << i;
            }
        }
    }
}

// Both ways a conversion can end early must leave the output folder empty and the input's bytes
// unchanged.
TEST_F(Engine, ImfIabOutputThatFailsOrIsInterruptedLeavesNothingBehind)
{
    const std::string input = writeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2, 5 * 48000);
    // Every file of the input, byte for byte.
    auto snapshot = [this] {
        std::map<std::string, std::string> files;
        // The listing doesn't descend into subfolders and takes regular files only, so the output
        // folder made later is no part of the comparison.
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[entry.path().filename().string()] = bytes.str();
        }
        return files;
    };
    const auto before = snapshot();
    ASSERT_GE(before.size(), 1u);
    const fs::path output = dir_ / "out" / "out.mxf";
    fs::create_directories(output.parent_path());

    // A file-size limit that the output crosses after a few frames, in a child of its own.
    EXPECT_EQ(exitCodeWithFileSizeLimit([&] {
                  client_.errors.clear();
                  const int r = convertFile(input, output.string(), OutputFormat::ImfIab, FrameRateCode::None,
                                            FrameRateCode::Fps24);
                  // Looked up in the child, before it exits, so a partial file gives a code of its
                  // own instead of showing only as a folder that isn't empty.
                  int code = r == 1 && !client_.errors.empty() ? 0 : 10 + r;
                  if (code == 0 && fs::exists(output))
                      code = 20;
                  return code;
              }),
              0)
        << "10 + result when the conversion did not fail with a report, 20 when the partial output stayed";
    EXPECT_TRUE(fs::is_empty(output.parent_path()));

    // Interrupted part way (the reports of a conversion follow the audio written, from 0 to 100).
    client_.onProgressHook = [this](float percent) {
        if (percent > 70.0f)
            engine_->interrupt();
    };
    EXPECT_EQ(convertFile(input, output.string(), OutputFormat::ImfIab, FrameRateCode::None, FrameRateCode::Fps25),
              2);
    client_.onProgressHook = nullptr;
    EXPECT_TRUE(engine_->getOutputFiles().empty());
    EXPECT_TRUE(fs::is_empty(output.parent_path()));

    // Whole files are compared, and inside EXPECT_TRUE, so a failure doesn't print megabytes of
    // audio.
    EXPECT_TRUE(snapshot() == before) << "the input is never touched";
}

TEST_F(Engine, ImfIabInputsKeepTheirSpokenLanguage)
{
    const std::string input = writeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2, 4000);
    const std::string french = (dir_ / "fr.mxf").string();
    tavrel_storage_master_i* m = nullptr;
    const tavrel_storage_master_desc* d = nullptr;
    // Done step by step because the language has to be set between the load and the conversion,
    // and convertFile leaves no room for that.
    ASSERT_EQ(tavrel_storage_master_open(sys_, input.c_str(), 0, nullptr, nullptr, &m, &d), 0);
    open_.push_back(m);
    ASSERT_EQ(engine_->loadInputDescriptor(m, d, input), 0);
    ASSERT_TRUE(engine_->setPrimaryLanguage("FR-ca"));
    ASSERT_EQ(engine_->convert(french, OutputFormat::ImfIab, FrameRateCode::None, FrameRateCode::None, -1.0), 0)
        << log_ << client_.lastError();
    const std::string plain = (dir_ / "plain.mxf").string();
    // The same engine wrote French just before. This input is loaded anew without a language, and
    // its output must read as "en": a load forgets the language set for the last one.
    ASSERT_EQ(convertFile(input, plain, OutputFormat::ImfIab, FrameRateCode::None, FrameRateCode::None), 0);

    struct Case {
        std::string path, language;
        std::size_t warnings;
    };
    const Case cases[] = {{french, "fr-CA", 0}, {plain, "en", 0}};
    for (const Case& test : cases) {
        client_.warnings.clear();
        ASSERT_EQ(tavrel_storage_master_open(sys_, test.path.c_str(), 0, nullptr, nullptr, &m, &d), 0) << log_;
        open_.push_back(m);
        ASSERT_EQ(engine_->loadInputDescriptor(m, d, test.path), 0) << client_.lastError();
        EXPECT_EQ(engine_->getPrimaryLanguage(), test.language);
        EXPECT_EQ(client_.warnings.size(), test.warnings);
    }
    // A track file from an independent writer, without a language or our metadata track: it
    // loads as English, with a warning, and converts sample for sample.
    const std::string reference = std::string(VANTOR_REFERENCE_DIR) + "/imf-iab/ext_5p1_4obj_24.mxf";
    // The checks above need no reference file and have already run. The skip leaves the test at
    // this point, so the rest is passed over where the files aren't installed.
    if (!fs::exists(reference))
        GTEST_SKIP() << "no reference files";
    client_.warnings.clear();
    ASSERT_EQ(tavrel_storage_master_open(sys_, reference.c_str(), 0, nullptr, nullptr, &m, &d), 0) << log_;
    open_.push_back(m);
    ASSERT_EQ(engine_->loadInputDescriptor(m, d, reference), 0) << client_.lastError() << log_;
    EXPECT_EQ(engine_->getPrimaryLanguage(), "en");
    // The whole list is compared, which rules out any other warning for this file as well as a
    // repeated one.
    EXPECT_EQ(client_.warnings,
              std::vector<std::string>{"Primary language is not specified in the input master. Setting to English."});
    fs::create_directories(dir_ / "rpl");
    const std::string rpl = (dir_ / "rpl" / "dub_out.rpl").string();
    ASSERT_EQ(engine_->convert(rpl, OutputFormat::Rpl, FrameRateCode::None, FrameRateCode::None, -1.0), 0)
        << log_ << client_.lastError();
    const Content in = readAll(reference);
    const Content out = readAll(rpl);
    // 6 bed channels and 118 objects make 124; only four of the objects carry sound.
    ASSERT_EQ(in.audio.size(), 124u) << "5.1, four objects and silent fillers up to 118 objects";
    ASSERT_EQ(in.audio[0].size(), 4u * 2000u);
    // The reference has four full frames of 2000 samples and its rate is kept, so nothing is
    // padded, cut or resampled and the audio must be equal throughout.
    EXPECT_EQ(out.audio, in.audio);
    ASSERT_EQ(out.objectEvents.size(), in.objectEvents.size());
    for (std::size_t i = 0; i < in.objectEvents.size(); ++i) {
        EXPECT_EQ(out.objectEvents[i].samplePosition, in.objectEvents[i].samplePosition) << i;
        EXPECT_NEAR(out.objectEvents[i].x, in.objectEvents[i].x, 1e-5) << i;
    }
}

TEST(EngineNames, DefaultFileNamesAndInputRates)
{
    EXPECT_EQ(defaultOutputFileName(OutputFormat::MasterFile), "output.tavrel");
    EXPECT_EQ(defaultOutputFileName(OutputFormat::Rpl), "dub_out.rpl");
    EXPECT_EQ(defaultOutputFileName(OutputFormat::AdmBwf), "output.wav");
    EXPECT_EQ(defaultOutputFileName(OutputFormat::ImfIab), "output_IMF.mxf");
    EXPECT_THROW(defaultOutputFileName(OutputFormat::Invalid), std::invalid_argument);
    // Indexed by public code: 4 and 5 change places on the way to the engine's numbering, and 7,
    // which is no rate, gives 0 like an unspecified one. For this type 0 stays 0, while the two
    // types after the loop have a rate to fall back on.
    const uint32_t expected[] = {0, 1, 2, 3, 5, 4, 6, 0};
    for (uint8_t code = 0; code < 8; ++code)
        EXPECT_EQ(engine_input_frame_rate(TAVREL_STORAGE_MASTER_TYPE_ADM_BWF, code).code(), expected[code]);
    EXPECT_EQ(engine_input_frame_rate(TAVREL_STORAGE_MASTER_TYPE_RPL, 0).code(), FrameRateCode::Fps24);
    EXPECT_EQ(engine_input_frame_rate(TAVREL_STORAGE_MASTER_TYPE_OTMF, 0).code(), FrameRateCode::Fps23_976);
}

// The filter remembers which bed channels have ever differed from the defaults, so the calls on
// the one object depend on each other and their order is part of the test.
TEST(EnginePreprocessor, DropsDefaultBedRecordsUntilABedChannelSpeaks)
{
    std::vector<tavrel_storage_channel_desc> channels;
    for (uint16_t c = 0; c < 10; ++c)
        channels.push_back({c, uint8_t(c), 0});
    for (uint16_t o = 0; o < 20; ++o)
        channels.push_back({uint16_t(10 + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT, o});
    IabPreprocessor pre(channels.data(), channels.size());
    std::vector<tavrel_storage_metadata> records(30);
    tavrel_storage_set_metadata_defaults(records.data(), 30);
    for (uint16_t i = 0; i < 30; ++i)
        records[i].elementIndex = i;
    std::vector<tavrel_storage_metadata> out;
    pre.filterRecords(records.data(), records.size(), out);
    // The ten bed records are all defaults and are dropped; the twenty object records pass
    // although they hold defaults too.
    EXPECT_EQ(out.size(), 20u);
    records[3].gain = 0.5f;
    pre.filterRecords(records.data(), records.size(), out);
    // Bed channel 3 now differs and joins the objects. The count is 20 + 1 and not 20 + 21, so
    // each call replaces what out held.
    EXPECT_EQ(out.size(), 21u);
    records[3].gain = 1.0f;  // default again: channel 3 keeps passing
    // Resets the whole record, so the element index is set again after it. The record must still
    // pass: once the channel has spoken, going back to the default is a change that a reader has
    // to be told.
    tavrel_storage_set_metadata_defaults(&records[3], 1);
    records[3].elementIndex = 3;
    pre.filterRecords(records.data(), records.size(), out);
    EXPECT_EQ(out.size(), 21u);
    // NaN is unequal to every number, itself included, and the record check must not take such a
    // gain for a default.
    tavrel_storage_metadata nan = records[4];
    nan.gain = std::nanf("");
    EXPECT_FALSE(isDefaultMetadataRecord(nan));
    // Ramp lengths by input and output type.
    tavrel_storage_master_desc otmf{}, adm{}, composition{};
    otmf.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
    adm.master_type = TAVREL_STORAGE_MASTER_TYPE_ADM_BWF;
    composition.master_type = TAVREL_STORAGE_MASTER_TYPE_COMPOSITION;
    // Two records of one object, 100 samples apart, both with the value 7, which none of the
    // rewriting rules below produces. A result of 7 therefore means that the record was left
    // alone.
    std::vector<tavrel_storage_metadata> ramp(2, records[12]);
    ramp[0].samplePosition = 0;
    ramp[1].samplePosition = 100;
    ramp[0].carriedValue = ramp[1].carriedValue = 7;
    auto run = [&](const tavrel_storage_master_desc& in, const tavrel_storage_master_desc& outDesc) {
        // process changes the records in place, so each pair of types starts from a fresh copy.
        auto copy = ramp;
        pre.process(in, outDesc, copy);
        return std::make_pair(copy[0].carriedValue, copy[1].carriedValue);
    };
    // Equal types leave the values alone. Towards ADM the first record gets 0 and the next 250,
    // and towards OTMF both get 0. A composition as input is treated as a change of type in both
    // directions.
    EXPECT_EQ(run(otmf, adm), std::make_pair(0u, 250u));
    EXPECT_EQ(run(otmf, otmf), std::make_pair(7u, 7u));
    EXPECT_EQ(run(adm, otmf), std::make_pair(0u, 0u));
    EXPECT_EQ(run(adm, adm), std::make_pair(7u, 7u));
    EXPECT_EQ(run(composition, otmf), std::make_pair(0u, 0u));
    EXPECT_EQ(run(composition, adm), std::make_pair(0u, 250u));
}

}  // namespace

namespace {

// Feeds three frames in a row to one object, which carries each object's last state from frame to
// frame, so the cases can't be reordered or run alone.
TEST(EngineImfFrames, EveryFrameStartsWithTheStateOfEachObject)
{
    // Records name a channel by its place in this array: the objects are elements 1 and 3, and the
    // ids 10 and 11 don't appear in the records.
    const tavrel_storage_channel_desc channels[] = {
        {0, 0, 0}, {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0}, {1, 1, 0}, {11, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 1}};
    ImfFrameStates states(channels, 4);
    auto record = [](uint16_t element, uint64_t at, float x) {
        tavrel_storage_metadata r;
        tavrel_storage_set_metadata_defaults(&r, 1);
        r.elementIndex = element;
        r.samplePosition = at;
        // Cleared here so that states the builder adds, which carry a 1, can be told from records
        // that came in.
        r.updateFlag = 0;
        r.x = x;
        return r;
    };
    struct Expected {
        uint16_t element;
        uint64_t at;
        float x;
        uint8_t updateFlag;
    };
    struct Case {
        uint64_t start;
        std::vector<tavrel_storage_metadata> records;
        std::vector<Expected> out;
    };
    tavrel_storage_metadata defaults;
    tavrel_storage_set_metadata_defaults(&defaults, 1);
    // The records of the first frame come in out of order. The output opens with the state of each
    // object in channel order, then gives the rest by position. Object 1 has a record at 0, which
    // serves as its opening state with flag 0, and its last value, 0.75 from sample 250, is what
    // the second frame starts with.
    const std::vector<Case> cases = {
        // Object 3 says nothing yet: its default state opens the frame; the bed record passes.
        {0,
         {record(3, 1500, 0.5f), record(1, 0, 0.25f), record(0, 0, 0.0f), record(1, 250, 0.75f)},
         {{1, 0, 0.25f, 0}, {3, 0, defaults.x, 1}, {0, 0, 0.0f, 0}, {1, 250, 0.75f, 0}, {3, 1500, 0.5f, 0}}},
        // Nothing new: both carry their last state to the frame start.
        {2000, {}, {{1, 2000, 0.75f, 1}, {3, 2000, 0.5f, 1}}},
        // An event exactly at the start replaces the carried state.
        {4000, {record(3, 4000, 0.125f)}, {{1, 4000, 0.75f, 1}, {3, 4000, 0.125f, 0}}},
    };
    std::vector<tavrel_storage_metadata> out;
    for (const Case& test : cases) {
        auto records = test.records;
        states.build(test.start, records, out);
        ASSERT_EQ(out.size(), test.out.size()) << test.start;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].elementIndex, test.out[i].element) << test.start << " " << i;
            EXPECT_EQ(out[i].samplePosition, test.out[i].at) << test.start << " " << i;
            EXPECT_EQ(out[i].x, test.out[i].x) << test.start << " " << i;
            EXPECT_EQ(out[i].updateFlag, test.out[i].updateFlag) << test.start << " " << i;
        }
    }
}

}  // namespace
