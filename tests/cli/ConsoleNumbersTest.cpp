// Every number of a master's files is read whole, alike in every format: a text that is no number,
// or is out of its field's range, is refused naming the value and its file; the writer's own forms
// read as before.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleFixture.h"

namespace {

namespace fs = std::filesystem;
using consoletest::Console;
using consoletest::Outcome;
using consoletest::slurp;

// The first line of a text file that starts with `prefix` (after the text `after`), replaced by
// `line`.
void replaceFirstLine(const fs::path& file, const std::string& prefix, const std::string& line,
                      const std::string& after = "")
{
    std::string text = slurp(file);
    const std::size_t from = after.empty() ? 0 : text.find(after);
    ASSERT_NE(from, std::string::npos) << after << " in " << file;
    std::size_t at = from == 0 && text.compare(0, prefix.size(), prefix) == 0 ? 0 : text.find("\n" + prefix, from);
    ASSERT_NE(at, std::string::npos) << prefix << " in " << file;
    if (text[at] == '\n')
        ++at;
    text.replace(at, text.find('\n', at) - at, line);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Every number of a file is read whole by one reader, alike in every format: a text that is no
// number is refused naming the value and its file; the largest float and subnormal numbers read
// as the numbers they are. A composition's frame rate is read as the console reads a typed one.
TEST_F(Console, NumbersInFilesAreReadWholeAlikeInEveryFormat)
{
    // The size of the first event written for the first object, as the public interface reads it.
    auto firstObjectSize = [&](const std::string& path) {
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        float size = -1.0f;
        if (tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &d) != 0)
            return size;
        const uint64_t samples = tavrel_storage_get_sample_count(m);
        uint64_t count = 0, got = 0;
        tavrel_storage_get_event_count(m, samples, &count);
        std::vector<tavrel_storage_metadata> records(count);
        std::vector<std::vector<int32_t>> audio(d->channel_count, std::vector<int32_t>(samples));
        std::vector<int32_t*> planes;
        for (auto& a : audio)
            planes.push_back(a.data());
        tavrel_storage_read_int(m, planes.data(), records.data(), samples, 0, &got);
        for (const auto& r : records)
            if (r.elementIndex == 8 && r.samplePosition == 10) {
                size = r.size;
                break;
            }
        tavrel_storage_master_close(m);
        return size;
    };
    struct Case {
        bool rpl;
        std::string value;
        std::string err;  // in standard error when refused, with the file's name after it
        float size;       // read when accepted
        std::size_t field = 5, line = 0;  // of a print master's event file: the size of its first event
    };
    // A print master's event file is named on the line after the refusal.
    const std::string named = "\nERROR: StorageMaster - open: Invalid event file ";
    const Case cases[] = {
        {false, "1,5", "Invalid double value: 1,5 (in ", 0.0f},
        {false, "0x1p-1", "Invalid double value: 0x1p-1 (in ", 0.0f},
        {false, "0.5 ", "", 0.5f},
        // The largest float in nine digits is a size (kept within 0 to 1); a text past it is none.
        {false, "3.40282347e+38", "", 1.0f},
        {false, "3.4028236e38", "Double value out of range: 3.4028236e38 (in ", 0.0f},
        {false, "1e-320", "", 0.0f},
        {true, "1e-320", "", 0.0f},
        {false, "1e-40", "", 1e-40f},
        {true, "1e-40", "", 1e-40f},
        {true, "nan", "Invalid event size value:  nan 0 0", 0.0f},
        {true, "0.5abc", "Invalid event size value:  0.5abc 0 0", 0.0f},
        // A print master's event time, on any line, is named with its line; none is before the start.
        {true, "0.5abc", "Invalid event sample position: ", 0.0f, 0, 1},
        {true, "-0.25", "Invalid event sample position: ", 0.0f, 0, 1},
        {true, "-1e-9", "Invalid event sample position: ", 0.0f, 0, 0},
        // A line is its fields and nothing more.
        {true, "trailing words", "Invalid event decorr value:  trailing words", 0.0f, 7},
        {true, "0 trailing words", "Unexpected text after the event's fields: trailing words", 0.0f, 7},
        {true, "0 0", "Unexpected text after the event's fields: 0", 0.0f, 7},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE((test.rpl ? "RPL " : "OTMF ") + test.value);
        const std::string folder = "n" + std::to_string(index++);
        std::string input, edited;
        fs::path events;
        if (test.rpl) {
            input = makeMaster(folder + "/dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 0.5);
            events = dir_ / folder / "dub_out_Obj_1.prm";
            std::istringstream lines(slurp(events));
            std::string text, line;
            for (std::size_t n = 0; std::getline(lines, line); ++n) {
                if (n == test.line) {
                    std::istringstream fields(line);
                    std::vector<std::string> words;
                    for (std::string word; fields >> word;)
                        words.push_back(word);
                    ASSERT_EQ(words.size(), 8u) << line;
                    words[test.field] = test.value;
                    line.clear();
                    for (std::size_t w = 0; w < words.size(); ++w) {
                        line += (line.empty() ? "" : " ") + words[w];
                        if (w >= test.field)
                            edited += (w > test.field ? " " : "") + words[w];
                    }
                }
                text += line + "\n";
            }
            std::ofstream(events, std::ios::binary | std::ios::trunc) << text;
        } else {
            input = makeMaster(folder + "/a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
            events = dir_ / folder / "a.tavrel.metadata";
            replaceFirstLine(events, "    size: ", "    size: " + test.value, "  - ID: 10\n");
        }
        const std::string output = (dir_ / folder / "out.tavrel").string();
        const Outcome r = run({"--pm_in", input, "-o", output});
        if (!test.err.empty()) {
            EXPECT_EQ(r.status, 253);
            // A refusal that ends in ": " names the edited line from the field on.
            const bool namesLine = test.err.size() > 2 && test.err.compare(test.err.size() - 2, 2, ": ") == 0;
            const std::string said = test.err + (namesLine ? edited : "");
            EXPECT_NE(r.err.find(test.rpl ? said + named + events.string() + "\n" : said + events.string() + ")"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(firstObjectSize(input), test.size);
    }

    // A composition's frame rate.
    makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    for (const std::string rate : {"24abc", "24 fps", " 24", "30df", "24.0", "2.4e1"}) {
        const fs::path xml = dir_ / "comp.xml";
        std::ofstream(xml, std::ios::trunc) << "<stitch><config><framerate>" << rate
                                            << "</framerate></config><sources><source primary=\"true\"><path>"
                                               "a.tavrel</path></source></sources></stitch>";
        const Outcome r = run({"--pm_in", xml.string(), "-o", (dir_ / "c.tavrel").string()});
        const bool accepted = rate == "24.0" || rate == "2.4e1";
        EXPECT_EQ(r.status, accepted ? 0 : 253) << rate << "\n" << r.err;
        if (!accepted) {
            EXPECT_NE(r.err.find("Invalid framerate " + rate + " (in " + xml.string() + ")"), std::string::npos)
                << r.err;
        }
        fs::remove_all(dir_ / "c.tavrel");
        fs::remove_all(dir_ / "c.tavrel.audio");
        fs::remove_all(dir_ / "c.tavrel.metadata");
        fs::remove_all(dir_ / "c.tavrel.ovmd");
    }
}

// Every number of a master file's presentation is read whole by the same reader: YAML's own forms
// of infinity, NaN and hexadecimal, and trailing text, are refused naming the value and the file;
// plain decimals, negative and subnormal values and the largest integers read as before.
TEST_F(Console, NumbersOfAMasterFilesPresentationAreReadWhole)
{
    struct Case {
        std::string key;    // refused: named in the message
        std::string lines;  // in place of the presentation's "offset" line
        bool refused;
        double start, ffoa;  // read when accepted
    };
    const std::string zero = "    offset: 0\n";
    const Case cases[] = {
        {"offset", "    offset: .nan", true, 0, 0},
        {"offset", "    offset: .NaN", true, 0, 0},
        {"offset", "    offset: .inf", true, 0, 0},
        {"offset", "    offset: -.inf", true, 0, 0},
        {"offset", "    offset: 0x10", true, 0, 0},
        {"offset", "    offset: 1.5abc", true, 0, 0},
        // A start before 00:00:00:00 is no time: refused as itself, not as an FFOA after the audio.
        {"offset", "    offset: -3600\n    ffoa: 10", true, 0, 0},
        {"ffoa", zero + "    ffoa: .inf", true, 0, 0},
        {"ffoa", zero + "    ffoa: .nan", true, 0, 0},
        {"ffoa", zero + "    ffoa: 0x1p-1", true, 0, 0},
        {"roomHeight", zero + "    roomHeight: .inf\n    roomLength: 5\n    roomWidth: 4", true, 0, 0},
        {"screenSizeRatio", zero + "    screenSizeRatio: .nan", true, 0, 0},
        {"surroundTrim_7_1", zero + "    surroundTrim_7_1: -.inf", true, 0, 0},
        {"dialNorm", zero + "    dialNorm: 0x10", true, 0, 0},
        {"scNumberOfElements", zero + "    scNumberOfElements: 1.5abc", true, 0, 0},
        {"scNumberOfElements", zero + "    scNumberOfElements: 18446744073709551616", true, 0, 0},
        {"fps", zero + "    fps: 24abc", true, 0, 0},
        // Numbers that name no rate are refused, never read as 23.976.
        {"fps", "    offset: 3600\n    fps: 240", true, 0, 0},
        {"fps", "    offset: 3600\n    fps: 24e1", true, 0, 0},
        {"fps", "    offset: 3600\n    fps: -24", true, 0, 0},
        {"fps", "    offset: 3600\n    fps: 30df", true, 0, 0},
        // Negative values where none can be.
        {"dialNorm", zero + "    dialNorm: -27", true, 0, 0},
        {"roomWidth", zero + "    roomHeight: 3\n    roomLength: 5\n    roomWidth: -12.34", true, 0, 0},
        {"frontBackBalanceListener",
         zero + "    trimMode:\n      ManySurroundsNoHeights:\n        frontBackBalanceListener: .nan", true, 0, 0},
        {"centerTrim", zero + "    trimMode:\n      ManySurroundsNoHeights:\n        centerTrim: .inf", true, 0, 0},
        {"", "    offset: 0.25", false, 0.25, -1.0},
        {"", "    offset: 1e-320", false, 1e-320, -1.0},
        {"", "    offset: 0\n    ffoa: 0.10000000000000001", false, 0.0, 0.1},
        {"", "    offset: 0\n    ffoa: -1", false, 0.0, -1.0},
        {"", zero + "    dialNorm: 31\n    scNumberOfElements: 18446744073709551615", false, 0.0, -1.0},
        {"", "    offset: 3600\n    fps: 25", false, 3600.0, -1.0},
        {"", "    offset: 3600\n    fps: 2.5e1", false, 3600.0, -1.0},
        {"", "    offset: 3600.0\n    fps: 23.976", false, 3603.6, -1.0},
        {"", "    offset: 0\n    fps: 29.97df", false, 0.0, -1.0},
        {"", zero + "    roomHeight: 3.5\n    roomLength: 1e-40\n    roomWidth: 12", false, 0.0, -1.0},
        // Our writer's text for a trim level of minus infinity.
        {"", zero + "    trimMode:\n      ManySurroundsNoHeights:\n        centerTrim: -.inf", false, 0.0, -1.0},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.lines);
        const std::string folder = "p" + std::to_string(index++);
        const std::string input = makeMaster(folder + "/a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
        replaceFirstLine(input, "    offset: ", test.lines);
        const std::string output = (dir_ / folder / "out.tavrel").string();
        const Outcome r = run({"--pm_in", input, "-o", output});
        if (test.refused) {
            const std::size_t at = test.lines.find(test.key + ": ") + test.key.size() + 2;
            const std::string value = test.lines.substr(at, test.lines.find('\n', at) - at);
            EXPECT_EQ(r.status, 253) << r.err;
            EXPECT_NE(r.err.find("Invalid value for " + test.key + ": " + value + " (in " + input + ")\n"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        const Opened in = open(input);
        EXPECT_EQ(in.info.start_time_seconds, test.start);
        EXPECT_EQ(in.info.ffoa_seconds, test.ffoa);
        EXPECT_EQ(open(output).samples, in.samples);
    }
}

// Integers of a master file's event file are read whole as well, in the range of their field:
// trailing text, fractions, exponents, hexadecimal and YAML's words are refused naming the value
// and the event file; the writer's decimals, a sign and leading zeros (decimal, never octal) read
// as before. A gain is minus infinity only when its whole text is the writer's "-.inf".
TEST_F(Console, IntegersOfAMasterFilesEventsAreReadWhole)
{
    struct Case {
        std::string prefix;  // of the line replaced: the first object's first item or its position
        std::string lines;
        std::string err;    // the refusal, before " (in <event file>)"; empty when accepted
        uint64_t position;  // of the edited item, when accepted
    };
    const std::string id = "  - ID: 10", at = "    samplePos: ", rate = "sampleRate: ";
    const Case cases[] = {
        {at, at + "10abc", "Invalid integer value: 10abc", 0},
        {at, at + "10 # ten", "Invalid integer value: 10 # ten", 0},
        {at, at + "1.5", "Invalid integer value: 1.5", 0},
        {at, at + "1e3", "Invalid integer value: 1e3", 0},
        {at, at + "0x10", "Invalid integer value: 0x10", 0},
        {at, at + ".nan", "Invalid integer value: .nan", 0},
        {at, at + ".inf", "Invalid integer value: .inf", 0},
        {at, at + "9223372036854775808", "Integer value out of range: 9223372036854775808", 0},
        {at, at + "10\n    rampLength: 12abc", "Invalid integer value: 12abc", 0},
        {at, at + "10\n    rampLength: 0x10", "Invalid integer value: 0x10", 0},
        // A ramp length is what the writer writes: 0 to 2^32-1.
        {at, at + "10\n    rampLength: 4294967296", "Integer value out of range: 4294967296", 0},
        {at, at + "10\n    rampLength: -1", "Integer value out of range: -1", 0},
        // The event file's sample rate is whole hertz.
        {rate, rate + "48000.5", "Invalid integer value: 48000.5", 0},
        {rate, rate + "48000abc", "Invalid integer value: 48000abc", 0},
        // A gain is minus infinity only when its whole text says so.
        {at, at + "10\n    gain: 0.5 # not -.inf", "Invalid double value: 0.5 # not -.inf", 0},
        {at, at + "10\n    gain: -.infinite", "Invalid double value: -.infinite", 0},
        {id, "  - ID: 10abc", "Invalid integer value: 10abc", 0},
        {id, "  - ID: 10.0", "Invalid integer value: 10.0", 0},
        {id, "  - ID: -10", "Integer value out of range: -10", 0},
        {id, "  - objectID: 4294967295", "Integer value out of range: 4294967295", 0},
        {at, at + "10", "", 10},
        {at, at + "010", "", 10},
        {at, at + "+10 ", "", 10},
        {at, at + "10\n    rampLength: 480", "", 10},
        {at, at + "10\n    rampLength: 2147483648", "", 10},
        {at, at + "10\n    rampLength: 4294967295", "", 10},
        {at, at + "10\n    gain: -.inf", "", 10},
        {at, at + "10\n    gain: -0.5", "", 10},
        {rate, rate + "48000", "", 10},
        {id, "  - ID: +010", "", 10},
        {id, "  - objectID: 0", "", 10},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.lines);
        const std::string folder = "e" + std::to_string(index++);
        const std::string input = makeMaster(folder + "/a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
        const fs::path events = dir_ / folder / "a.tavrel.metadata";
        replaceFirstLine(events, test.prefix, test.lines, test.prefix == at ? id + "\n" : "");
        const std::string output = (dir_ / folder / "out.tavrel").string();
        const Outcome r = run({"--pm_in", input, "-o", output});
        if (!test.err.empty()) {
            EXPECT_EQ(r.status, 253) << r.err;
            EXPECT_NE(r.err.find(test.err + " (in " + events.string() + ")\n"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& path : {input, output}) {
            const Opened opened = open(path);
            const auto edited = std::find_if(opened.events.begin(), opened.events.end(), [&](const auto& e) {
                return e.elementIndex == 8 && e.samplePosition == test.position;
            });
            EXPECT_NE(edited, opened.events.end()) << path;
        }
    }
}

// A master file's sidecar holds only the names a user may edit: a value there that is no name is
// refused naming the value and the sidecar; its numbers (written by other tools) are never read.
TEST_F(Console, AMasterFilesSidecarNamesWhatItRefuses)
{
    struct Case {
        std::string text;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"ovplus:\n  compr1: .nan\n", 253, "ERROR: TavrelMasterFileStorageDesc - name: compr1 value: .nan  error: "
                                           "Unrecognized enum value (in "},
        {"tavrel_supplemental:\n  trim_metadata:\n    trim_config_data:\n      NoSurroundsNoHeights:\n"
         "        center_trim: .inf\novplus:\n  dialnorm: 0x10\n",
         0, "WARN: TavrelMasterFileStorageDesc - name: trim_metadata  error: Ignoring parameter value\n"},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const std::string folder = "s" + std::to_string(index++);
        const std::string input = makeMaster(folder + "/a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
        const fs::path sidecar = dir_ / folder / "a.tavrel.ovmd";
        std::ofstream(sidecar, std::ios::binary | std::ios::trunc) << test.text;
        const std::string output = (dir_ / folder / "out.tavrel").string();
        const Outcome r = run({"--pm_in", input, "-o", output});
        EXPECT_EQ(r.status, test.status) << r.err;
        const std::string named = test.status ? test.err + sidecar.string() + ")\n" : test.err;
        EXPECT_NE((r.err + r.out).find(named), std::string::npos) << r.err << r.out;
        EXPECT_EQ(fs::exists(output), test.status == 0);
    }
}

}  // namespace
