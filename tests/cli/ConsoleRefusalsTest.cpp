// Refusals that name their value and their file, once: ADM documents that disagree with the IAB
// frames of a file we wrote, ADM structure faults in any file, a composition's frame rate, an event
// file's sample rate, a print master's user offset and descriptor, and bed ChannelIDs no bed channel
// reads as; and the one reader of integers in a print master's list of an unfinished save.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ConsoleSupport.h"
#include "RawTrackFrames.h"
#include "tavrel_storage/tavrel_storage.h"
#include "vantor_test/WrittenMaster.h"

namespace {

namespace fs = std::filesystem;
using consoletest::editAdm;
using consoletest::occurrences;
using consoletest::Outcome;
using consoletest::replaceAll;
using consoletest::slurp;

// A text edit that must find what it replaces.
std::function<void(std::string&)> replacing(std::vector<std::pair<std::string, std::string>> edits)
{
    return [edits](std::string& text) {
        for (const auto& [from, to] : edits) {
            EXPECT_NE(text.find(from), std::string::npos) << from;
            replaceAll(text, from, to);
        }
    };
}

// The element `<tag ... id="value" ...>...</tag>` taken out of a document.
std::function<void(std::string&)> removingElement(const std::string& tag, const std::string& attribute)
{
    return [tag, attribute](std::string& text) {
        const std::size_t at = text.find(attribute);
        ASSERT_NE(at, std::string::npos) << attribute;
        const std::size_t open = text.rfind("<" + tag + " ", at);
        const std::string close = "</" + tag + ">";
        const std::size_t end = text.find(close, at);
        ASSERT_TRUE(open != std::string::npos && end != std::string::npos) << tag;
        text.erase(open, end + close.size() - open);
    };
}

class ConsoleRefusals : public consoletest::StorageTest {
protected:
    ConsoleRefusals() : StorageTest("vantor_refusals_") {}

    // A master of half a second at 24 fps written through the public interface: a bed of these
    // channel types, then two objects (channel ids 10 and 11), starting at `start`.
    fs::path makeMaster(const std::string& name, uint8_t type, const std::vector<uint8_t>& bed, double start = 0.0)
    {
        vantor_test::WrittenMaster master;
        master.type = type;
        master.channels = vantor_test::bedAndObjects(type, bed);
        master.start = start;
        master.samples = 24000;
        master.sample = [](uint16_t c, uint64_t at) { return int32_t(((c + 1) * 400000 + at * 3) % 8000000) * 256; };
        const fs::path path = dir_ / name;
        fs::create_directories(path.parent_path());
        EXPECT_EQ(vantor_test::writeMaster(sys_, path.string(), master), 0) << path;
        return path;
    }

    // An IMF track file our converter writes (with our metadata chunk) from such a master.
    fs::path makeImf(const std::string& folder, const std::vector<uint8_t>& bed)
    {
        const fs::path master = makeMaster(folder + "/in.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, bed);
        const Outcome r = run({"--pm_in", master.string(), "-o", (dir_ / folder / "imf").string(), "-f", "mxf"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return dir_ / folder / "imf" / "output_IMF.mxf";
    }

    // Converts `input` to a master file that must not be made; the line of standard error that
    // holds `reason`, which must be said once and be the only line that says it.
    std::string refusal(const fs::path& input, const std::string& reason)
    {
        const fs::path output = dir_ / "refused.tavrel";
        const Outcome r = run({"--pm_in", input.string(), "-o", output.string()});
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(fs::exists(output));
        EXPECT_EQ(occurrences(r.err, reason), 1u) << r.err;
        const std::size_t at = r.err.find(reason);
        if (at == std::string::npos)
            return std::string();
        const std::size_t start = r.err.rfind('\n', at);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        return r.err.substr(from, r.err.find('\n', at) - from);
    }
};

// L R C LFE Lss Rss Lrs Rrs: tracks 1 to 8 (audioObject AO_1001), the objects on tracks 9 and 10
// (AO_100b and AO_100c).
const std::vector<uint8_t> kBed = {0, 1, 2, 3, 6, 7, 8, 9};

}  // namespace

// An IMF file we wrote, its ADM document edited to disagree with its IAB frames: each refusal names
// what disagrees and the file, once, and nothing is written.
TEST_F(ConsoleRefusals, AdmAgainstIabMismatchesNameTheirValueAndFile)
{
    const fs::path track = makeImf("ours", kBed);
    const std::string original = slurp(track);
    const std::string discrepancy = ": ADM vs IAB frame data discrepancy.";
    const struct {
        const char* name;
        std::function<void(std::string&)> edit;
        std::string reason;  // after "ERROR: ImfMxfAdmHelper - ", before " (in <file>)"
    } cases[] = {
        {"a bed channel referenced twice",
         replacing({{"<audioTrackUIDRef>ATU_00000008</audioTrackUIDRef>", "<audioTrackUIDRef>ATU_00000007</audioTrackUIDRef>"}}),
         "Channel metadata do not match: audioTrackUIDRef \"ATU_00000007\" of audioObject \"AO_1001\" names a channel "
         "another reference of the audioObject names" + discrepancy},
        {"a bed channel left out", replacing({{"<audioTrackUIDRef>ATU_00000008</audioTrackUIDRef>", ""}}),
         "Mismatched bed channel count: audioObject \"AO_1001\" has 7 channels where IAB bed 1 has 8" + discrepancy},
        {"an object left out",
         [](std::string& adm) {
             replacing({{"<audioObjectIDRef>AO_100c</audioObjectIDRef>", ""}})(adm);
             removingElement("audioObject", "audioObjectID=\"AO_100c\"")(adm);
         },
         "Mismatched object count: the ADM has 1 object where the IAB frames have 2" + discrepancy},
        {"the bed's first track under another number", replacing({{"ATU_00000001", "ATU_00000010"}}),
         "Invalid ADM BWF XML format: cannot map ADM with IAB beds: no bed audioObject references \"ATU_00000001\", "
         "the track of the first channel of IAB bed 1"},
        {"an audioObjectID that holds no channel index", replacing({{"AO_1001", "AO_0fff"}}),
         "Invalid ADM BWF XML format: cannot decode channel input ID from audioObjectID \"AO_0fff\""},
        {"the bed's element ids one on", replacing({{"AO_1001", "AO_1002"}}),
         "Channel metadata do not match: audioTrackUIDRef \"ATU_00000001\" of audioObject \"AO_1002\" names the IAB bed "
         "channel of element id 0 where the audioObjectID gives 1" + discrepancy},
        {"the objects' ids swapped", replacing({{"AO_100b", "AO_x"}, {"AO_100c", "AO_100b"}, {"AO_x", "AO_100c"}}),
         "Channel index and source channel index do not match: audioTrackUIDRef \"ATU_00000009\" of audioObject "
         "\"AO_100c\" where IAB object 1 has element id 10 on \"ATU_00000009\"" + discrepancy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = original;
        ASSERT_GE(editAdm(bytes, c.edit), 1);
        const fs::path edited = dir_ / "edited.mxf";
        std::ofstream(edited, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(refusal(edited, c.reason), "ERROR: ImfMxfAdmHelper - " + c.reason + " (in " + edited.string() + ")");
    }
}

// An ADM structure fault blames the audioObject at fault, in any file: ours, with our metadata
// chunk, and another writer's, without it. An object whose track reference is blanked or taken
// out is named, not the object whose track then seems out of range.
TEST_F(ConsoleRefusals, AdmStructureFaultsBlameTheObjectAtFault)
{
    const fs::path ours = makeImf("ours", kBed);
    const fs::path theirs = fs::path(VANTOR_REFERENCE_DIR) / "imf-iab" / "ext_5p1_4obj_24.mxf";
    const struct {
        const char* name;
        bool reference;
        std::function<void(std::string&)> edit;
        std::string reason;  // after "Error parsing ADM XML content : ", before " (in <file>)"
    } cases[] = {
        {"their AO_1003 with its track reference blanked", true,
         replacing({{"<audioTrackUIDRef>ATU_00000008</audioTrackUIDRef>", "<audioTrackUIDRef></audioTrackUIDRef>"}}),
         "audioObject \"AO_1003\" references no audioTrackUID"},
        {"their AO_1003 without its track reference", true,
         replacing({{"<audioTrackUIDRef>ATU_00000008</audioTrackUIDRef>", ""}}),
         "audioObject \"AO_1003\" references no audioTrackUID"},
        {"their AO_1003 in no audioContent", true, replacing({{"<audioObjectIDRef>AO_1003</audioObjectIDRef>", ""}}),
         "audioObject \"AO_1003\" is listed in no audioContent"},
        {"our AO_100b with its track reference blanked", false,
         replacing({{"<audioTrackUIDRef>ATU_00000009</audioTrackUIDRef>", "<audioTrackUIDRef> </audioTrackUIDRef>"}}),
         "audioObject \"AO_100b\" references no audioTrackUID"},
        {"our AO_100b in no audioContent", false, replacing({{"<audioObjectIDRef>AO_100b</audioObjectIDRef>", ""}}),
         "audioObject \"AO_100b\" is listed in no audioContent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reference && !fs::exists(theirs)) {
            ADD_FAILURE() << "no reference file " << theirs;
            continue;
        }
        std::string bytes = slurp(c.reference ? theirs : ours);
        ASSERT_GE(editAdm(bytes, c.edit), 1);
        const fs::path edited = dir_ / "edited.mxf";
        std::ofstream(edited, std::ios::binary | std::ios::trunc) << bytes;
        const std::string line = refusal(edited, c.reason);
        EXPECT_EQ(line, "ERROR: AdmParser - Error parsing ADM XML content : " + c.reason + " (in " + edited.string() + ")");
        // No other object is blamed, nor a count of tracks given.
        EXPECT_EQ(line.find("AO_1005"), std::string::npos);
        EXPECT_EQ(line.find("tracks"), std::string::npos);
    }
}

// A composition's rate is read as the rates its clips are converted at; 48 fps and above are
// refused where they are read, naming the rate and the composition, not later as a clip that does
// not match.
TEST_F(ConsoleRefusals, ACompositionsRateAboveThirtyIsRefusedWhereRead)
{
    makeMaster("clip.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, kBed);
    const auto write = [this](const std::string& rate) {
        const fs::path xml = dir_ / ("at" + rate + ".xml");
        std::ofstream(xml, std::ios::trunc) << "<stitch><config><framerate>" << rate
                                            << "</framerate></config><sources><source primary=\"true\"><path>clip.tavrel"
                                               "</path></source></sources></stitch>";
        return xml;
    };
    for (const std::string rate : {"48", "50", "60", "96", "100", "120"}) {
        SCOPED_TRACE(rate);
        const fs::path xml = write(rate);
        const std::string reason = "Unsupported framerate " + rate + ": a composition's rate is 23.976, 24, 25, 29.97, "
                                                                     "29.97df or 30";
        EXPECT_EQ(refusal(xml, reason),
                  "ERROR: CompoundPrintmasterStorageDesc - " + reason + " (in " + xml.string() + ")");
    }
    const Outcome r = run({"--pm_in", write("24").string(), "-o", (dir_ / "at24.tavrel").string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// An event file's sample rate that is none, or not the audio's, is refused naming the value and
// the event file.
TEST_F(ConsoleRefusals, AnEventFilesSampleRateIsNamedWithTheFile)
{
    const struct {
        const char* rate;  // the line's new text; empty: the line taken out
        std::string logger, reason;  // the reason before " (in <event file>)"
    } cases[] = {
        {"0", "PresentationMetadataFile", "Invalid sampleRate value: 0"},
        {"96000", "Presentation",
         "Mismatched sample rates between metadata file and presentation: sampleRate 96000 where the audio is at "
         "48000 Hz"},
        {"44100", "Presentation",
         "Mismatched sample rates between metadata file and presentation: sampleRate 44100 where the audio is at "
         "48000 Hz"},
        {"", "PresentationMetadataFile", "Required sampleRate key is not found"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const fs::path master = makeMaster("m" + std::to_string(index++) + "/in.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, kBed);
        const fs::path events = master.string() + ".metadata";
        std::string text = slurp(events);
        const std::string line = "sampleRate: 48000\n";
        ASSERT_NE(text.find(line), std::string::npos) << text.substr(0, 200);
        replaceAll(text, line, *c.rate ? "sampleRate: " + std::string(c.rate) + "\n" : std::string());
        std::ofstream(events, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(refusal(master, c.reason), "ERROR: " + c.logger + " - " + c.reason + " (in " + events.string() + ")");
    }
}

// A print master's user offset that puts the start before timecode zero or at or past 24 hours
// is refused once, naming the value and the descriptor; the sum never wraps, so the largest
// offsets are past the day. An offset that keeps the start inside the day opens.
TEST_F(ConsoleRefusals, APrintMastersUserOffsetOutsideTheDayIsNamedOnce)
{
    // The master starts at one hour: 172 800 000 samples; the day is 4 147 200 000.
    const int64_t largest = std::numeric_limits<int64_t>::max();
    const struct {
        int64_t offset;
        const char* why;  // empty: opens
        double start = 0.0;
    } cases[] = {
        {largest, "at or past 24 hours"},
        {largest - 172800000 + 1, "at or past 24 hours"},  // the old sum wrapped to the most negative
        {3974400000, "at or past 24 hours"},
        {std::numeric_limits<int64_t>::min(), "before timecode zero"},
        {-172800001, "before timecode zero"},
        {-172800000, "", 0.0},
        {48000, "", 3601.0},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const fs::path rpl = makeMaster("p" + std::to_string(index++) + "/dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL,
                                        kBed, 3600.0);
        std::string text = slurp(rpl);
        ASSERT_NE(text.find("<userOffset>0</userOffset>"), std::string::npos) << text;
        replaceAll(text, "<userOffset>0</userOffset>", "<userOffset>" + std::to_string(c.offset) + "</userOffset>");
        std::ofstream(rpl, std::ios::binary | std::ios::trunc) << text;
        if (*c.why) {
            const std::string reason = "Invalid user offset in RPL descriptor: " + std::to_string(c.offset) + " (" +
                                       c.why + ")";
            EXPECT_EQ(refusal(rpl, reason),
                      "ERROR: SimplePrintmasterStorage - " + reason + " (in " + rpl.string() + ")");
            continue;
        }
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, rpl.c_str(), 0, nullptr, nullptr, &m, &d), 0);
        EXPECT_EQ(tavrel_storage_get_content_info(m)->start_time_seconds, c.start);
        tavrel_storage_master_close(m);
    }
}

// A print master's descriptor that is refused is refused once: the reason, with the descriptor,
// and no second line of the same reason.
TEST_F(ConsoleRefusals, APrintMastersDescriptorRefusalsArePrintedOnce)
{
    const struct {
        const char* from;
        const char* to;
        std::string reason;
    } cases[] = {
        {"<userOffset>0</userOffset>", "<userOffset>0x10</userOffset>", "Invalid 64-bit integer value: 0x10"},
        {"<userOffset>0</userOffset>", "<userOffset>9223372036854775808</userOffset>",
         "64-bit integer value out of range: 9223372036854775808"},
        {"<userOffset>0</userOffset>", "<userOffset></userOffset>", "XML element userOffset should have a value"},
        {"<offset>0.000000</offset>", "<offset>-1</offset>", "Invalid offset in RPL descriptor: -1 (before timecode zero)"},
        {"<offset>0.000000</offset>", "<offset>1,5</offset>", "Invalid floating point value: 1,5"},
        // Indexes and ids below 0 as written, never wrapped to another number.
        {"<id>L</id>", "<id>L</id><inputIndex>-1</inputIndex>", "Invalid inputIndex in RPL descriptor: -1 (below 0)"},
        {"<id>0</id>", "<id>-5</id>", "Invalid objectStream id in RPL descriptor: -5 (below 0)"},
        // A version is whole numbers joined by dots.
        {"<playlist>", "<playlist><version>1abc</version>", "Invalid version in RPL descriptor: 1abc"},
        {"<playlist>", "<playlist><version>1.0x</version>", "Invalid version in RPL descriptor: 1.0x"},
        {"<playlist>", "<playlist><version>0.5.99999999999</version>",
         "Invalid version in RPL descriptor: 0.5.99999999999"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        const fs::path rpl =
            makeMaster("p" + std::to_string(index++) + "/dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, kBed);
        std::string text = slurp(rpl);
        ASSERT_NE(text.find(c.from), std::string::npos) << text;
        replaceAll(text, c.from, c.to);
        std::ofstream(rpl, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(refusal(rpl, c.reason),
                  "ERROR: SimplePrintmasterStorageDesc - " + c.reason + " (in " + rpl.string() + ")");
    }
}

namespace {

// Bit `bit` of a run of bytes, the most significant bit of each byte first.
bool bitAt(const std::string& bytes, std::size_t bit)
{
    return (static_cast<unsigned char>(bytes[bit / 8]) >> (7 - bit % 8)) & 1;
}

void setBits(std::string& bytes, std::size_t bit, uint32_t value, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t at = bit + i;
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (at % 8));
        if ((value >> (count - 1 - i)) & 1)
            bytes[at / 8] = static_cast<char>(static_cast<unsigned char>(bytes[at / 8]) | mask);
        else
            bytes[at / 8] = static_cast<char>(static_cast<unsigned char>(bytes[at / 8]) & ~mask);
    }
}

}  // namespace

// A bed ChannelID no bed channel reads as, written where another stood: 0x20 to 0x7F carry a
// position the frame then lacks, so the frame does not parse; the refusal names the ChannelID and
// the file, as it does for an unknown ChannelID in a frame that parses.
TEST_F(ConsoleRefusals, AnUnknownBedChannelIdIsNamedWithTheFileWhetherTheFrameParsesOrNot)
{
    // Two tracks alike but for one bed channel: Lw (ChannelID 0x88) where the other has Rw (0x89).
    // The one bit in which their frames differ is the last of that ChannelID's eight.
    const fs::path wide = makeImf("lw", {0, 1, 2, 3, 16});
    const fs::path other = makeImf("rw", {0, 1, 2, 3, 17});
    const auto frames = vantor_test::rawTrackFrames(sys_, wide.string());
    const auto others = vantor_test::rawTrackFrames(sys_, other.string());
    ASSERT_EQ(frames.size(), others.size());
    ASSERT_FALSE(frames.empty());
    std::vector<std::size_t> fields;  // the first bit of the ChannelID in each frame
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const std::string a(frames[f].begin(), frames[f].end()), b(others[f].begin(), others[f].end());
        ASSERT_EQ(a.size(), b.size()) << f;
        std::vector<std::size_t> differ;
        for (std::size_t bit = 0; bit < a.size() * 8; ++bit)
            if (bitAt(a, bit) != bitAt(b, bit))
                differ.push_back(bit);
        ASSERT_EQ(differ.size(), 1u) << f;
        fields.push_back(differ[0] - 7);
    }
    const std::string original = slurp(wide);
    const struct {
        uint32_t id;
        std::string reason;  // before " (in <file>)"
    } cases[] = {
        {0x40, "Unknown bed ChannelID 0x40: no bed channel reads as it, and the frame does not parse."},
        {0x7F, "Unknown bed ChannelID 0x7F: no bed channel reads as it, and the frame does not parse."},
        {0x20, "Unknown bed ChannelID 0x20: no bed channel reads as it, and the frame does not parse."},
        {0x18, "Unknown bed ChannelID 0x18: no bed channel reads as it."},
        {0x8A, "Unknown bed ChannelID 0x8A: no bed channel reads as it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::string bytes = original;
        std::size_t from = 0;
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const std::string frame(frames[f].begin(), frames[f].end());
            const std::size_t at = bytes.find(frame, from);
            ASSERT_NE(at, std::string::npos) << f;
            std::string relabelled = frame;
            setBits(relabelled, fields[f], c.id, 8);
            bytes.replace(at, frame.size(), relabelled);
            from = at + frame.size();
        }
        const fs::path edited = dir_ / "relabelled.mxf";
        std::ofstream(edited, std::ios::binary | std::ios::trunc) << bytes;
        const std::string line = refusal(edited, c.reason);
        const std::string named = c.reason + " (in " + edited.string() + ")";
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), named.size())), named);
    }
}

// The list of an unfinished save that a print master's open carries out: a wave file's length is
// digits only, as a save writes it, read whole; any other text is refused, naming the line, and
// the master is left as it is.
TEST_F(ConsoleRefusals, TheLengthsOfAnUnfinishedSavesListAreDigitsReadWhole)
{
    const struct {
        const char* length;
        bool read;
    } cases[] = {
        {"24000", true},          {"0024000", true},   {"+24000", false}, {"-0", false},
        {" 24000", false},        {"24000 ", false},   {"24000x", false}, {"2.4e4", false},
        {"0x5dc0", false},        {"18446744073709551616", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.length + "\"");
        const fs::path rpl =
            makeMaster("p" + std::to_string(index++) + "/dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, kBed);
        const fs::path list = rpl.string() + ".commit";
        std::ofstream(list, std::ios::binary) << "vantor rpl save 1\nlength\tdub_out_Obj_1.wav\t" << c.length << "\nend\n";
        const std::string wave = slurp(rpl.parent_path() / "dub_out_Obj_1.wav");
        const fs::path output = rpl.parent_path() / "out.tavrel";
        const Outcome r = run({"--pm_in", rpl.string(), "-o", output.string()});
        if (c.read) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            continue;
        }
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("line 2 is no length of a wave file"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::exists(list));
        EXPECT_EQ(slurp(rpl.parent_path() / "dub_out_Obj_1.wav"), wave);
        EXPECT_FALSE(fs::exists(output));
    }
}

// A height below the floor, refused by the outputs that hold none, names its object by the ID
// the master file gives it: eight objects with IDs 6 to 13, the fourth (ID 9) at z -1.
TEST_F(ConsoleRefusals, AHeightBelowTheFloorNamesTheObjectByItsIdInTheMasterFile)
{
    vantor_test::WrittenMaster master;
    master.channels = vantor_test::bedAndObjects(TAVREL_STORAGE_MASTER_TYPE_OTMF, {}, 8, 6);
    master.samples = 4000;
    master.sample = [](uint16_t c, uint64_t at) { return int32_t((c + 1) * 1000 + at) * 256; };
    master.move = [](tavrel_storage_metadata& record, uint16_t object, uint64_t) { record.z = object == 3 ? -1.0f : 0.0f; };
    const fs::path input = dir_ / "ids.tavrel";
    ASSERT_EQ(vantor_test::writeMaster(sys_, input.string(), master), 0);
    ASSERT_NE(slurp(input).find("ID: 13"), std::string::npos) << slurp(input);
    for (const auto& [format, name] : {std::pair<const char*, const char*>{"mxf", "IMF"}, {"rpl", "RPL"}}) {
        SCOPED_TRACE(format);
        const fs::path output = dir_ / format / "out";
        const Outcome r = run({"--pm_in", input.string(), "-o", output.string(), "-f", format});
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_EQ(occurrences(r.err, "ERROR: The height (z) of object ID 9 in \"" + input.string() +
                                         "\" is -1 at sample 0; an " + name + " output holds none below the floor (0).\n"),
                  1u)
            << r.err;
        EXPECT_FALSE(fs::exists(dir_ / format));
    }
}

// A rate an IMF output or a composition cannot take is refused naming both rates, the file and
// what to give: a 29.97 master converted to IMF without --target_fps, and compositions whose rate
// is not their 24 fps clip's.
TEST_F(ConsoleRefusals, ARateTheOutputCannotTakeNamesBothRatesTheFileAndWhatToGive)
{
    vantor_test::WrittenMaster master;
    master.channels = vantor_test::bedAndObjects(TAVREL_STORAGE_MASTER_TYPE_OTMF, kBed);
    master.videoFrameRate = TAVREL_STORAGE_VIDEO_FRAME_RATE_29_97;
    master.samples = 4000;
    master.sample = [](uint16_t c, uint64_t at) { return int32_t((c + 1) * 1000 + at) * 256; };
    const fs::path ntsc = dir_ / "ntsc.tavrel";
    ASSERT_EQ(vantor_test::writeMaster(sys_, ntsc.string(), master), 0);
    const Outcome r = run({"--pm_in", ntsc.string(), "-o", (dir_ / "imf").string(), "-f", "mxf"});
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(occurrences(r.err, "ERROR: Invalid target FPS for IMF format: 29.97, the frame rate of \"" +
                                     ntsc.string() + "\". An IMF output is 23.976, 24, 25 or 30 fps: give one of "
                                                     "them with --target_fps.\n"),
              1u)
        << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "imf"));

    makeMaster("clip.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, kBed);
    for (const std::string rate : {"23.976", "29.97df", "30"}) {
        SCOPED_TRACE(rate);
        const fs::path xml = dir_ / ("at" + rate + ".xml");
        std::ofstream(xml, std::ios::trunc) << "<stitch><config><framerate>" << rate
                                            << "</framerate></config><sources><source primary=\"true\"><path>clip.tavrel"
                                               "</path></source></sources></stitch>";
        const std::string reason = "The frame rate of \"" + (dir_ / "clip.tavrel").string() +
                                   "\" is 24 fps where the composition is at " + rate +
                                   " fps (in " + xml.string() + "): give the composition <framerate>24</framerate>, "
                                   "or clips at " + rate + " fps";
        EXPECT_EQ(refusal(xml, reason), "ERROR: tavrel_storage_composite_master - " + reason);
    }
}

// A master file's version, and its event file's, is whole numbers joined by dots: any other text
// is refused naming it and the file, never read as the version its first digits give.
TEST_F(ConsoleRefusals, AMasterFilesVersionIsReadWholeOrRefused)
{
    const struct {
        const char* file;  // the file's extension after the master file's name
        const char* version;
        std::string reason;  // before the file is named
    } cases[] = {
        {"", "1abc", "its version \"1abc\" is no version (major.minor.micro)"},
        {"", "1.0x", "its version \"1.0x\" is no version (major.minor.micro)"},
        {"", "0.5.1x", "its version \"0.5.1x\" is no version (major.minor.micro)"},
        {"", "0.5.99999999999", "its version \"0.5.99999999999\" is no version (major.minor.micro)"},
        {".metadata", "0.5.1x", "Unsupported metadata version: 0.5.1x"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.version);
        const fs::path master =
            makeMaster("v" + std::to_string(index++) + "/in.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, kBed);
        const fs::path edited = master.string() + c.file;
        std::string text = slurp(edited);
        // Our event files state none: there the key leads.
        const std::size_t at = text.find("version: ");
        if (at == std::string::npos)
            text.insert(0, std::string("version: ") + c.version + "\n");
        else
            text.replace(at, text.find('\n', at) - at, std::string("version: ") + c.version);
        std::ofstream(edited, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(refusal(master, c.reason),
                  *c.file ? "ERROR: PresentationMetadataFile - " + c.reason + " (in " + edited.string() + ")"
                          : "ERROR: TavrelMasterFile - The file " + edited.string() +
                                " is not an OTMF master description: " + c.reason);
    }
}

// An ADM structure fault counts what the document holds and blames what is at fault: another
// writer's file without its bed audioObject holds 10 tracks, of which its objects reference 4;
// our bed given an object's track is a bed audioObject that takes an object's track, not a third
// object.
TEST_F(ConsoleRefusals, AdmStructureFaultsCountWhatTheDocumentHolds)
{
    const fs::path ours = makeImf("ours", kBed);
    const fs::path theirs = fs::path(VANTOR_REFERENCE_DIR) / "imf-iab" / "ext_5p1_4obj_24.mxf";
    ASSERT_TRUE(fs::exists(theirs)) << theirs;
    const struct {
        const char* name;
        bool reference;
        std::function<void(std::string&)> edit;
        std::string line;  // the refusal, before " (in <file>)"
    } cases[] = {
        {"their bed audioObject taken out", true, removingElement("audioObject", "audioObjectID=\"AO_1001\""),
         "ERROR: ImfMxfAdmHelper - Cannot map object channel to audio track: audioTrackUIDRef \"ATU_00000007\" of "
         "audioObject \"AO_1002\" lies beyond the 4 tracks the document's audioObjects reference: it holds 10 "
         "audioTrackUIDs, and \"ATU_00000001\" is referenced by no audioObject."},
        {"our bed given an object's track", false,
         replacing({{"<audioTrackUIDRef>ATU_00000008</audioTrackUIDRef>",
                     "<audioTrackUIDRef>ATU_00000008</audioTrackUIDRef><audioTrackUIDRef>ATU_00000009"
                     "</audioTrackUIDRef>"}}),
         "ERROR: AdmParser - Error parsing ADM XML content : audioObject \"AO_1001\" references the object track "
         "\"ATU_00000009\" beside the bed track \"ATU_00000001\": an audioObject is a bed or objects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = slurp(c.reference ? theirs : ours);
        ASSERT_GE(editAdm(bytes, c.edit), 1);
        const fs::path edited = dir_ / "edited.mxf";
        std::ofstream(edited, std::ios::binary | std::ios::trunc) << bytes;
        const std::string reason = c.line.substr(c.line.find(" - ") + 3);
        EXPECT_EQ(refusal(edited, reason), c.line + " (in " + edited.string() + ")");
    }
}
