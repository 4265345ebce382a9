// Numbers of a print master's descriptor and of a composition read whole, in the range of their
// field, with refusals naming the value and the file; and a print master saved through the public
// interface only where its reader opens it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "ConsoleSupport.h"
#include "tavrel_storage/tavrel_storage.h"

namespace {

namespace fs = std::filesystem;
using consoletest::Outcome;
using consoletest::slurp;

class ConsoleReadWhole : public consoletest::StorageTest {
protected:
    ConsoleReadWhole() : StorageTest("vantor_read_") {}

    // The sample master (24 fps, starting at 3600 s) as a print master in `folder`.
    fs::path makePrintMaster(const std::string& folder)
    {
        const fs::path demo = dir_ / "demo" / "demo.tavrel", first = dir_ / "rpl";
        if (!fs::exists(first)) {
            EXPECT_EQ(run({demo.string()}, "", VANTOR_DEMO_MASTER).status, 0);
            EXPECT_EQ(run({"--pm_in", demo.string(), "-o", (first / "pm.rpl").string(), "-f", "rpl"}).status, 0);
        }
        fs::copy(first, dir_ / folder, fs::copy_options::recursive);
        return dir_ / folder / "pm.rpl";
    }

    // Opens a master through the public interface: 0 and its start, or the open's status.
    uint8_t openStart(const fs::path& path, double& start, uint64_t* samples = nullptr)
    {
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        const uint8_t status = tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &d);
        if (status != 0)
            return status;
        start = tavrel_storage_get_content_info(m)->start_time_seconds;
        if (samples)
            *samples = tavrel_storage_get_sample_count(m);
        tavrel_storage_master_close(m);
        return 0;
    }
};

// The text of the first element `tag` in `file` (within the first element `within` where given)
// replaced by `value`.
void setElement(const fs::path& file, const std::string& tag, const std::string& value, const std::string& within)
{
    std::string text = slurp(file);
    const std::size_t open = text.find("<" + tag + ">", within.empty() ? 0 : text.find("<" + within + ">"));
    ASSERT_NE(open, std::string::npos) << tag;
    const std::size_t at = open + tag.size() + 2;
    text.replace(at, text.find('<', at) - at, value);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

// Every number of a print master's descriptor is read whole, in the range of its field: a
// fraction, an exponent, trailing text or a value out of range is refused naming the value and
// the descriptor; a user offset moves the start by whole samples, either way.
TEST_F(ConsoleReadWhole, NumbersOfAPrintMastersDescriptorAreReadWhole)
{
    struct Case {
        std::string tag, value;
        std::string err;  // the refusal, before " (in <descriptor>)"; empty when accepted
        double start;     // when accepted
        std::string within = {};
    };
    const Case cases[] = {
        {"userOffset", "48000.9", "Invalid 64-bit integer value: 48000.9", 0},
        {"userOffset", "1.5", "Invalid 64-bit integer value: 1.5", 0},
        {"userOffset", "1e3", "Invalid 64-bit integer value: 1e3", 0},
        {"userOffset", "0x10", "Invalid 64-bit integer value: 0x10", 0},
        {"userOffset", "48000abc", "Invalid 64-bit integer value: 48000abc", 0},
        {"userOffset", "99999999999999999999", "64-bit integer value out of range: 99999999999999999999", 0},
        {"userOffset", "-9223372036854775809", "64-bit integer value out of range: -9223372036854775809", 0},
        {"offset", "3600abc", "Invalid floating point value: 3600abc", 0},
        {"offset", "inf", "Floating point value out of range: inf", 0},
        {"offset", "-1", "Invalid offset in RPL descriptor: -1 (before timecode zero)", 0},
        {"offset", "86400", "Invalid offset in RPL descriptor: 86400 (at or past 24 hours)", 0},
        {"offset", "1e300", "Invalid offset in RPL descriptor: 1e300 (at or past 24 hours)", 0},
        {"inputIndex", "1.5", "Invalid integer value: 1.5", 0},
        {"inputIndex", "2147483648", "Integer value out of range: 2147483648", 0},
        {"id", "0abc", "Invalid integer value: 0abc", 0, "objectStream"},
        {"id", "1e0", "Invalid integer value: 1e0", 0, "objectStream"},
        {"userOffset", "-48000", "", 3599.0},
        {"userOffset", " +24000 ", "", 3600.5},
        {"userOffset", "048000", "", 3601.0},
        {"offset", "3599.5", "", 3599.5},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.tag + " " + test.value);
        const fs::path input = makePrintMaster("d" + std::to_string(index++));
        setElement(input, test.tag, test.value, test.within);
        const fs::path output = input.parent_path() / "out.tavrel";
        const Outcome r = run({"--pm_in", input.string(), "-o", output.string()});
        if (!test.err.empty()) {
            EXPECT_EQ(r.status, 253) << r.err;
            EXPECT_NE(r.err.find(test.err + " (in " + input.string() + ")\n"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        double start = 0.0, converted = 0.0;
        EXPECT_EQ(openStart(input, start), 0);
        EXPECT_EQ(start, test.start);
        EXPECT_EQ(openStart(output, converted), 0);
        EXPECT_EQ(converted, test.start);
    }
}

// A composition's count is a whole number from 1 on, read whole; a refusal names the value and
// the composition.
TEST_F(ConsoleReadWhole, ACompositionsCountIsReadWhole)
{
    ASSERT_EQ(run({(dir_ / "demo.tavrel").string()}, "", VANTOR_DEMO_MASTER).status, 0);
    double start = 0.0;
    uint64_t once = 0;
    ASSERT_EQ(openStart(dir_ / "demo.tavrel", start, &once), 0);
    struct Case {
        std::string count;
        std::string err;  // before " (in <composition>)"; empty when accepted
    };
    const Case cases[] = {
        {"2abc", "Invalid count value: 2abc"},
        {"1.5", "Invalid count value: 1.5"},
        {"2e0", "Invalid count value: 2e0"},
        {"0x2", "Invalid count value: 0x2"},
        {"0", "Count value is out of range: 0"},
        {"-1", "Count value is out of range: -1"},
        {"2147483648", "Count value is out of range: 2147483648"},
        {" 2 ", ""},
        {"+02", ""},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.count);
        const fs::path xml = dir_ / ("comp" + std::to_string(index) + ".xml");
        const fs::path output = dir_ / ("out" + std::to_string(index++) + ".tavrel");
        std::ofstream(xml, std::ios::trunc) << "<stitch><config><framerate>24</framerate></config><sources>"
                                               "<source primary=\"true\"><path>demo.tavrel</path><count>"
                                            << test.count << "</count></source></sources></stitch>";
        const Outcome r = run({"--pm_in", xml.string(), "-o", output.string()});
        if (!test.err.empty()) {
            EXPECT_EQ(r.status, 253) << r.err;
            EXPECT_NE(r.err.find(test.err + " (in " + xml.string() + ")\n"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        uint64_t samples = 0;
        EXPECT_EQ(openStart(output, start, &samples), 0);
        EXPECT_EQ(samples, 2 * once);
    }
}

// A print master saved through the public interface holds only an offset its reader opens: one
// that is infinite, not a number, negative, or at or past 24 hours (as written, to the
// microsecond) is refused at the save, which leaves no master; every other opens as saved.
TEST_F(ConsoleReadWhole, APrintMasterSavesOnlyAnOffsetItsReaderOpens)
{
    struct Case {
        double offset;
        bool saved;
    };
    const Case cases[] = {
        {std::numeric_limits<double>::infinity(), false},
        {-std::numeric_limits<double>::infinity(), false},
        {std::nan(""), false},
        {-1.0, false},
        {-1e-7, true},  // written as -0.000000, which reads as 0
        {86400.0, false},
        {86399.99999999999, false},  // written as 86400.000000
        {86399.99999, false},        // written as 86399.999990: its sample is the 24-hour one
        {1e300, false},
        {86399.99, true},
        {0.0, true},
        {3600.25, true},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.offset);
        const fs::path folder = dir_ / ("m" + std::to_string(index++));
        fs::create_directories(folder);
        const fs::path path = folder / "pm.rpl";
        std::vector<tavrel_storage_channel_desc> channels = {{0, 0, 1}, {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0}};
        tavrel_storage_master_desc desc{};
        desc.master_type = TAVREL_STORAGE_MASTER_TYPE_RPL;
        desc.audio_sample_rate_hz = 48000;
        desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc.channel_count = uint16_t(channels.size());
        desc.channels = channels.data();
        tavrel_storage_master_i* m = nullptr;
        ASSERT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc, &m), 0);
        tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
        info.video_frame_rate = 2;  // 24 fps: timecode seconds are real seconds
        info.start_time_seconds = test.offset;
        tavrel_storage_set_content_info(m, &info);
        std::vector<int32_t> audio(4800, 256);
        std::vector<int32_t*> planes = {audio.data(), audio.data()};
        ASSERT_EQ(tavrel_storage_write_int(m, planes.data(), 0, 4800, nullptr, 0), 0);
        const uint8_t flushed = tavrel_storage_master_flush(m, nullptr, nullptr);
        const uint8_t closed = tavrel_storage_master_close(m);
        double start = -1.0;
        if (!test.saved) {
            EXPECT_NE(flushed, 0);
            EXPECT_FALSE(fs::exists(path));
            continue;
        }
        EXPECT_EQ(flushed, 0);
        EXPECT_EQ(closed, 0);
        ASSERT_EQ(openStart(path, start), 0);
        EXPECT_NEAR(start, std::max(test.offset, 0.0), 1e-6);
    }
}
