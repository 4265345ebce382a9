// Conversions of independent IAB reference files through the engine, checked against the input read
// through the core and with outside tools, and a conversion that runs out of file size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/ConversionEngine.h"
#include "tavrel_storage/tavrel_storage.h"

extern "C" {
// The four registrations are declared here with C linkage, and SetUp calls them all on a fresh
// storage system before a test opens a file.
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions);
uint8_t tavrel_storage_iab_sys_reg(tavrel_storage_sys_s* sys);
}

namespace {

namespace fs = std::filesystem;
using namespace Orvane::Vantor;

// VANTOR_REFERENCE_DIR has to be defined by the build as a string literal; SetUp asserts that both
// paths exist.
const std::string kDcp = std::string(VANTOR_REFERENCE_DIR) + "/dcp-iab/ia-dcp-24fps-12f.mxf";
const std::string kImf = std::string(VANTOR_REFERENCE_DIR) + "/imf-iab/ext_5p1_4obj_24.mxf";

// Collects the errors that the engine reports and drops warnings, information and progress. One
// client serves all conversions of a test, so errors pile up until the test clears them.
struct Client : VantorClient {
    void onError(BackEndError e) override { errors.push_back(e); }
    void onWarning(const std::string&) override {}
    void onInfo(const std::string&) override {}
    void onProgress(float, std::string) override {}
    // Gives the first argument of the latest error, or an empty string when there was none, so it
    // can be streamed into a failure message without a check.
    std::string lastError() const { return errors.empty() ? "" : errors.back().argument(0); }
    std::vector<BackEndError> errors;
};

// Reads in binary mode so that the comparison before and after a conversion covers the exact
// bytes.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the command through the shell, so callers put paths in single quotes. The result is 0 only
// if the command ends with 0; a tool that is not installed gives another value and fails the test.
// In a pipeline the last command decides.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// What the tests compare of a file: one plane of samples for each channel, as
// audio[channel][sample], and the records of object channels only.
struct Content {
    uint64_t samples = 0;
    std::vector<std::vector<int32_t>> audio;
    std::vector<tavrel_storage_metadata> objectEvents;  // object records in sample order
    uint16_t channels = 0;
};

class EngineReference : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(sys_, 19), 0);
        ASSERT_EQ(tavrel_storage_iab_sys_reg(sys_), 0);
        tavrel_storage_log_set_level(sys_, 3);
        // A lambda without captures is needed for a plain function pointer, so the log string
        // travels as the user pointer. TearDown destroys the system while log_ still exists.
        tavrel_storage_log_set_callback(
            sys_, [](const char*, const char* t, uint8_t, void* u) { *static_cast<std::string*>(u) += std::string(t) + "\n"; },
            &log_);
        // The process id and test name keep tests that run at the same time out of each other's
        // folders; what an earlier run left under the same name is removed first.
        dir_ = fs::temp_directory_path() / ("vantor_engine_ref_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_TRUE(fs::exists(kDcp)) << kDcp;
        ASSERT_TRUE(fs::exists(kImf)) << kImf;
    }

    void TearDown() override
    {
        tavrel_storage_sys_destroy(sys_);
        fs::remove_all(dir_);
    }

    // Reads a whole file through the core in one call. It uses EXPECT because gtest's ASSERT
    // macros need a void function; if the open fails, the caller gets an empty Content with zero
    // channels.
    Content readAll(const std::string& path)
    {
        Content content;
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &desc), 0) << log_;
        if (!m)
            return content;
        content.channels = desc->channel_count;
        content.samples = tavrel_storage_get_sample_count(m);
        // The planes get their full size before their addresses are taken below; resizing them
        // between here and the read would leave dangling pointers.
        content.audio.assign(desc->channel_count, std::vector<int32_t>(content.samples));
        std::vector<int32_t*> planes;
        for (auto& p : content.audio)
            planes.push_back(p.data());
        uint64_t count = 0, got = 0;
        // The record buffer is sized from this count, which covers the same sample range as the
        // read that follows.
        EXPECT_EQ(tavrel_storage_get_event_count(m, content.samples, &count), 0) << log_;
        std::vector<tavrel_storage_metadata> records(count);
        EXPECT_EQ(tavrel_storage_read_int(m, planes.data(), records.data(), content.samples, 0, &got), 0) << log_;
        EXPECT_EQ(got, content.samples);
        records.resize(std::min<uint64_t>(records.size(), count));
        // The index is checked against the channel count before it is used in the descriptor
        // table. Records of channels that are not objects are left out.
        for (const auto& r : records)
            if (r.elementIndex < desc->channel_count &&
                desc->channels[r.elementIndex].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
                content.objectEvents.push_back(r);
        // The sort is stable, so records at the same sample keep the order in which they were
        // read, and the event comparison by index stays well defined.
        std::stable_sort(content.objectEvents.begin(), content.objectEvents.end(),
                         [](const auto& a, const auto& b) { return a.samplePosition < b.samplePosition; });
        tavrel_storage_master_close(m);
        return content;
    }

    // Loads the input into a fresh engine and converts it; the engine stays for the caller.
    int convertFile(const std::string& input, const std::string& output, OutputFormat format, FrameRateCode target)
    {
        engine_ = std::make_unique<ConversionEngine>(sys_, 0, true, &client_);
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        // An open that fails gives -1 without touching the engine further; otherwise the result is
        // that of the load or, if the load gave 0, of the conversion.
        EXPECT_EQ(tavrel_storage_master_open(sys_, input.c_str(), 0, nullptr, nullptr, &m, &d), 0) << log_;
        if (!m)
            return -1;
        int r = engine_->loadInputDescriptor(m, d, input);
        if (r == 0)
            r = engine_->convert(output, format, FrameRateCode::None, target, -1.0);
        // The count has to be taken while the engine still exists. It is set only on failure; a
        // success leaves the earlier value.
        if (r != 0)
            listedFiles_ = engine_->getOutputFiles().size();
        // The engine goes before the master it was loaded with is closed.
        engine_.reset();
        tavrel_storage_master_close(m);
        return r;
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    std::string log_;
    fs::path dir_;
    Client client_;
    std::unique_ptr<ConversionEngine> engine_;
    std::size_t listedFiles_ = 0;
};

struct ReferenceCase {
    const std::string* input;
    OutputFormat format;
    const char* output;
    FrameRateCode target;
    double ratio;  // output samples per input sample
};

TEST_F(EngineReference, ReferenceFilesConvertSampleForSampleAndEventForEvent)
{
    // Each input is converted once at its own rate and once to 25 fps. There a frame of 2000
    // samples becomes one of 1920, which is the ratio 24/25 = 0.96. Each case has its own folder,
    // so the search for WAV files below sees only that case's output.
    const ReferenceCase cases[] = {
        {&kDcp, OutputFormat::MasterFile, "dcp/out.tavrel", FrameRateCode::None, 1.0},
        {&kImf, OutputFormat::Rpl, "imf/dub_out.rpl", FrameRateCode::None, 1.0},
        {&kDcp, OutputFormat::MasterFile, "dcp25/out.tavrel", FrameRateCode::Fps25, 24.0 / 25.0},
        {&kImf, OutputFormat::Rpl, "imf25/dub_out.rpl", FrameRateCode::Fps25, 24.0 / 25.0},
    };
    for (const ReferenceCase& test : cases) {
        SCOPED_TRACE(test.output);
        const std::string output = (dir_ / test.output).string();
        fs::create_directories(fs::path(output).parent_path());
        const std::string before = fileBytes(*test.input);
        // The client is shared by the cases, and an error from an earlier one must not count here.
        client_.errors.clear();
        ASSERT_EQ(convertFile(*test.input, output, test.format, test.target), 0) << log_ << client_.lastError();
        EXPECT_TRUE(client_.errors.empty()) << client_.lastError();
        EXPECT_EQ(fileBytes(*test.input), before) << "the input is never touched";

        const Content in = readAll(*test.input);
        const Content out = readAll(output);
        ASSERT_EQ(out.channels, in.channels);
        // Without this check an input with no object events would pass the loop below with nothing
        // compared.
        ASSERT_GT(in.objectEvents.size(), 0u);
        // No event lost or duplicated, none out of order, each where the ratio puts it.
        ASSERT_EQ(out.objectEvents.size(), in.objectEvents.size());
        for (std::size_t i = 0; i < in.objectEvents.size(); ++i) {
            const auto& a = in.objectEvents[i];
            const auto& b = out.objectEvents[i];
            EXPECT_EQ(b.elementIndex, a.elementIndex) << i;
            // Coordinates get a small tolerance, while the element index must match exactly.
            EXPECT_NEAR(b.x, a.x, 1e-6) << i;
            EXPECT_NEAR(b.y, a.y, 1e-6) << i;
            EXPECT_NEAR(b.z, a.z, 1e-6) << i;
            // At the same rate the position must be identical. After a rate change the scaled
            // position can fall between samples: 1001 * 0.96 = 960.96, so both 960 and 961 pass.
            if (test.ratio == 1.0)
                EXPECT_EQ(b.samplePosition, a.samplePosition) << i;
            else
                EXPECT_LE(std::fabs(double(b.samplePosition) - double(a.samplePosition) * test.ratio), 1.0) << i;
        }
        if (test.ratio == 1.0) {
            ASSERT_EQ(out.samples, in.samples);
            for (std::size_t c = 0; c < in.audio.size(); ++c)
                EXPECT_EQ(out.audio[c], in.audio[c]) << "channel " << c;
        } else {
            // Within one output frame (2000 samples at 24 fps in, 1920 at 25 out).
            EXPECT_LE(std::fabs(double(out.samples) - double(in.samples) * test.ratio), 1920.0);
            // A sine resampled stays a sine of the same level: check the first channel's peak.
            int32_t peakIn = 0, peakOut = 0;
            // Resampling changes the single values, so only the largest magnitude is compared,
            // within 5 percent: a peak of 1000000 may come out between 950000 and 1050000.
            for (int32_t s : in.audio[0])
                peakIn = std::max(peakIn, std::abs(s));
            for (int32_t s : out.audio[0])
                peakOut = std::max(peakOut, std::abs(s));
            EXPECT_NEAR(double(peakOut), double(peakIn), double(peakIn) * 0.05);
        }

        // Outside tools on what was written.
        if (test.format == OutputFormat::Rpl) {
            // Without a schema, xmllint checks only that the XML is well formed.
            EXPECT_EQ(run("xmllint --noout '" + output + "'"), 0);
            std::size_t wavs = 0;
            for (const auto& entry : fs::recursive_directory_iterator(fs::path(output).parent_path())) {
                // The extension is tested first, so only WAV files are counted. All of them are
                // counted, but just the first two are probed: with five files the counter ends at
                // 5 after two probes.
                if (entry.path().extension() == ".wav" && wavs++ < 2) {
                    EXPECT_EQ(run("sndfile-info '" + entry.path().string() + "' | grep -q 'Sample Rate : 48000'"), 0)
                        << entry.path();
                }
            }
            EXPECT_GT(wavs, 0u);
        } else {
            // The path is passed as an argument and so needs no quoting inside the Python code.
            // The check needs the PyYAML module.
            EXPECT_EQ(run("python3 -c 'import sys, yaml; yaml.safe_load(open(sys.argv[1]))' '" + output + "'"), 0);
        }
    }
}

// The conversion runs into the file size limit in a child process: it fails with an error, saves
// nothing of its output (no file left, none listed), and the input stays as it was.
TEST_F(EngineReference, AFullDiskFailsTheConversionAndLeavesNothing)
{
    struct Case {
        const std::string* input;
        OutputFormat format;
        const char* output;
        FrameRateCode target;
    };
    const Case cases[] = {
        {&kDcp, OutputFormat::MasterFile, "dcp/out.tavrel", FrameRateCode::None},
        {&kDcp, OutputFormat::Rpl, "dcprpl/dub_out.rpl", FrameRateCode::Fps25},
        {&kImf, OutputFormat::Rpl, "imf/dub_out.rpl", FrameRateCode::None},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.output);
        // The folder is made before the fork, so the search at the end has a folder to walk even
        // if the child writes nothing.
        const fs::path folder = (dir_ / test.output).parent_path();
        fs::create_directories(folder);
        const std::string before = fileBytes(*test.input);
        // The limit applies to the whole process, so it is set in a child and the test process can
        // still write. The child works on copies of client_ and listedFiles_, which is why its
        // findings come back as an exit code.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the
            // signal ignored, the write fails with EFBIG and the engine has to handle the error.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{16 * 1024, 16 * 1024};  // below one channel of the smallest input
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const int r = convertFile(*test.input, (dir_ / test.output).string(), test.format, test.target);
            // The first check that fails sets the code: a conversion that wrongly succeeds gives
            // 10 + 0 = 10. The child leaves through _exit, so it runs neither TearDown nor the
            // rest of the test.
            int code = 0;
            if (r != 1)
                code = 10 + r;
            else if (client_.errors.empty())
                code = 20;
            else if (listedFiles_ != 0)
                code = 21;
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The exit code has a meaning only after a normal exit; a child killed by a signal fails
        // here with its raw status.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "10+: the conversion returned 10 less; 20: no error was reported; 21: files of the failed output were listed";
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            left.push_back(entry.path().string());
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(left.empty()) << left.front();
        EXPECT_EQ(fileBytes(*test.input), before);
    }
}

}  // namespace
