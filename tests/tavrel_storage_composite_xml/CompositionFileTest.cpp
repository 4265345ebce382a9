/*
 * Runs composition XML through the descriptor class and through the C interface that opens the
 * masters it names, and checks clip positions, refusal statuses and log texts. A test registers
 * in-memory fake masters under paths in a temporary directory, writes an XML file beside them and
 * reads it, mostly into the fixture's shared composition pointer. A composition read this way does
 * not own its source masters: the caller closes them, once per distinct pointer, and then destroys
 * the composition. A test that does this itself must also null the pointer, because teardown
 * repeats the same steps on whatever is left there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <unistd.h>
#include <string>
#include <vector>

#include "CompoundPrintmasterStorageDesc.h"
#include "PeakMemory.h"
#include "tavrel_storage/tavrel_storage.h"
#include "tavrel_storage_composite/composite.h"
#include "tavrel_storage_composite_xml/composite_xml.h"
#include "vantor_test/FakeMaster.h"

namespace vantor_test {
namespace {

namespace fs = std::filesystem;
using tavrel_storage::CompoundPrintmasterStorageDesc;

// Expected positions are given in seconds and multiplied by this, so 10 seconds is sample 480000.
// At 24 fps one frame is 48000 / 24 = 2000 samples.
constexpr uint64_t kRate = 48000;

// GoogleTest builds a new instance for each test, so the error list, the set of closed masters and
// the composition pointer start empty. Within a test they persist, and loops over cases have to
// reset what they compare.
class CompositionFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        register_fake_masters(sys_);
        tavrel_storage_log_set_level(sys_, TAVREL_STORAGE_LOG_DEBUG);
        // The callback holds a raw pointer to the fixture, so the system object has to be
        // destroyed while the fixture still exists, which TearDown does. Texts are copied into
        // strings, so they outlive the call that logged them.
        tavrel_storage_log_set_callback(
            sys_,
            [](const char*, const char* text, uint8_t level, void* user) {
                auto* self = static_cast<CompositionFile*>(user);
                // Lower numbers are more severe, so the comparison takes in errors and anything
                // ranked below them.
                if (level <= TAVREL_STORAGE_LOG_ERROR)
                    self->errors_.push_back(text);
                else if (level == TAVREL_STORAGE_LOG_INFO)
                    self->infos_.push_back(text);
            },
            this);
        // The process id keeps parallel test processes apart and the test name keeps tests of one
        // process apart. Clearing the directory first removes leftovers of an earlier process that
        // had the same id.
        dir_ = fs::temp_directory_path() / ("vantor_composition_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    // The order matters: the source masters are reached through the clip array, so they are closed
    // before the composition is destroyed, and both go before the system object that opened them.
    void TearDown() override
    {
        if (composition_) {
            for (uint32_t i = 0; i < composition_->clip_count; ++i)
                closeOnce(composition_->clips[i].source_master);
            tavrel_storage_composition_destroy(composition_);
        }
        tavrel_storage_sys_destroy(sys_);
        clear_fake_masters();
        fs::remove_all(dir_);
    }

    // Several clips may point to one master, for example the repeats of a source with a count of
    // 3. The insert reports true for the first sight of a pointer only, so later clips with that
    // pointer do not close it again.
    void closeOnce(tavrel_storage_master_i* master)
    {
        if (closed_.insert(master).second)
            tavrel_storage_master_close(master);
    }

    // A one-channel master of `seconds` at 24 fps starting at `start` seconds.
    std::string putMaster(const std::string& name, double seconds, double start = 0.0, uint8_t frameRate = 2)
    {
        // A fraction of a sample is cut off by the cast: 1.5 seconds gives 72000 samples.
        auto data = FakeMasterData::make(1, 0, static_cast<uint64_t>(seconds * kRate));
        // Code 2 stands for 24 fps, the rate that stitch() writes by default, and code 3 for 25
        // fps; a master whose code differs from the composition's rate is refused.
        data->contentInfo.video_frame_rate = frameRate;
        data->contentInfo.start_time_seconds = start;
        const std::string path = (dir_ / name).string();
        data->fileList = {path};
        put_fake_master(path, data);
        // The map and the fake registry share one data object, so a test may still change the
        // content after registering it, as the core test does with fillRamp.
        masters_[name] = data;
        return path;
    }

    // Relative source paths resolve against the directory of the XML file, so files written here
    // can name fake masters by bare name. Using the same name again overwrites the earlier file,
    // which the loops over cases rely on.
    std::string writeXml(const std::string& body, const std::string& name = "comp.xml")
    {
        const fs::path path = dir_ / name;
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before its path is handed out.
        std::ofstream(path) << body;
        return path.string();
    }

    // The result goes to the shared pointer. A composition from an earlier read must be closed,
    // destroyed and nulled first, or it would be lost.
    uint8_t read(const std::string& path, uint8_t* isMusic = nullptr)
    {
        return tavrel_storage_composite_read_xml(sys_, path.c_str(), nullptr, nullptr, &composition_, isMusic);
    }

    static std::string source(const std::string& inner, const std::string& attributes = "")
    {
        return "<source" + attributes + ">" + inner + "</source>";
    }

    // The frame rate is written ahead of the sources because timecodes are checked against the
    // rate read so far; one refusal case reverses the order and fails on its timecode.
    static std::string stitch(const std::string& sources, const std::string& rate = "24")
    {
        return "<stitch><config><framerate>" + rate + "</framerate></config><sources>" + sources +
               "</sources></stitch>";
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    fs::path dir_;
    std::map<std::string, std::shared_ptr<FakeMasterData>> masters_;
    // Kept in the order logged. Tests look at the last entry, the first or the last but one,
    // depending on where the telling message falls.
    std::vector<std::string> errors_;
    std::vector<std::string> infos_;
    tavrel_storage_composite_composition* composition_ = nullptr;
    std::set<tavrel_storage_master_i*> closed_;
};

// Loading a descriptor opens no source, so /abs/b.tavrel need not exist. The root element's name
// does not matter, and clip is accepted as another name for source.
TEST_F(CompositionFile, DescriptorLoadsWhatTheFileSays)
{
    putMaster("a.vtestmaster", 1);
    const std::string path = writeXml(
        "<anything><config><framerate>25</framerate><framerate>29.97DF</framerate></config>"
        "<sources><clip primary=\"TRUE\"><path>a.vtestmaster</path><start>00:00:01;00</start>"
        "<end>00:00:02:00</end><sourceStart>00:00:00:00</sourceStart><count>3</count></clip>"
        "<source primary=\"true\"><path>/abs/b.tavrel</path></source></sources></anything>");
    CompoundPrintmasterStorageDesc desc(sys_, 0);
    desc.load(path, nullptr, nullptr);
    // The file gives two rates, 25 and then 29.97DF, and the later one wins.
    EXPECT_EQ(desc.getFrameRate().code(), tavrel_storage::FrameRateCode::Fps29_97DropFrame);
    ASSERT_EQ(desc.sources().size(), 2u);
    const auto& first = desc.sources()[0];
    // A relative path is joined to the directory of the XML file, while the absolute path of the
    // second source stays as written.
    EXPECT_EQ(first.path, (dir_ / "a.vtestmaster").string());
    // The attribute value is compared with its case: "TRUE" does not mark a source as primary,
    // "true" does.
    EXPECT_FALSE(first.primary);
    // The elements start and end fill the same fields as outputStart and outputEnd, and the text
    // is kept as written, semicolon included.
    EXPECT_EQ(first.outputStart, "00:00:01;00");
    EXPECT_EQ(first.outputEnd, "00:00:02:00");
    EXPECT_EQ(first.count, 3u);
    EXPECT_TRUE(first.timed());
    EXPECT_EQ(desc.sources()[1].path, "/abs/b.tavrel");
    EXPECT_TRUE(desc.sources()[1].primary);
    // With one timed and one untimed source both predicates are false. Neither is the negation of
    // the other, so code that chooses between the two layouts has to handle this mixed case as
    // well.
    EXPECT_FALSE(desc.allSourcesTimed());
    EXPECT_FALSE(desc.noSourceTimed());

    // A decimal rate is matched to a nearby known one. 29.97 is 30000 / 1001 = 29.97003, so 29.98
    // lies 0.00997 away and is taken, while 29.96 lies 0.01003 away and is refused in the next
    // test.
    CompoundPrintmasterStorageDesc near(sys_, 0);
    near.load(writeXml(stitch(source("<path>a</path>"), "29.98"), "near.xml"), nullptr, nullptr);
    EXPECT_EQ(near.getFrameRate().code(), tavrel_storage::FrameRateCode::Fps29_97);
}

TEST_F(CompositionFile, DescriptorRefusesBrokenFilesWithTheirMessages)
{
    struct Case {
        std::string xml;
        std::string message;
    };
    // Messages that end in "(in " go on with the file path, so the cases hold just the fixed
    // beginning. Counts are told apart by kind: 2147483648 and -2147483649 lie one step outside
    // the signed 32-bit range and are reported as out of range, like 0 and -2, while "3x" and
    // blanks are not numbers. The empty stitch element lacks both a rate and sources, and the rate
    // is the one reported.
    const std::vector<Case> cases = {
        {stitch(source("<path>a</path>"), "29.96"), "Invalid framerate 29.96"},
        {stitch(source("<path>a</path>"), "31"), "Invalid framerate 31"},
        {"<stitch><sources>" + source("<path>a</path>") + "</sources></stitch>",
         "Missing frame rate in composite master descriptor"},
        {stitch(""), "No sources defined in composite file descriptor"},
        {stitch(source("<path>a</path>", " primary=\"true\"") + source("<path>b</path>", " primary=\"true\"")),
         "Only one source may be marked as primary"},
        {stitch(source("<count>2</count>")), "Empty source path"},
        {stitch(source("<path>a</path><count>0</count>")), "Count value is out of range: 0 (in "},
        {stitch(source("<path>a</path><count>-2</count>")), "Count value is out of range: -2 (in "},
        {stitch(source("<path>a</path><count>3x</count>")), "Invalid count value: 3x (in "},
        {stitch(source("<path>a</path><count>   </count>")), "Invalid count value:     (in "},
        {stitch(source("<path>a</path><count></count>")), "XML element count should have a value"},
        {stitch(source("<path>a</path><count>2147483648</count>")), "Count value is out of range: 2147483648 (in "},
        {stitch(source("<path>a</path><count>-2147483649</count>")), "Count value is out of range: -2147483649 (in "},
        {stitch(source("<path>a</path><count><b/></count>")), "XML item count has invalid value"},
        {"<stitch><sources>" + source("<path>a</path><start>00:00:01:00</start>") +
             "</sources><config><framerate>24</framerate></config></stitch>",
         "Failed to parse XML content: invalid timecode value : "},
        {stitch(source("<path>a</path><sourceStart>00:00:01:30</sourceStart>")),
         "Failed to parse XML content: invalid timecode value : "},
        {"<stitch><config>", "Fatal errors while parsing XML where encountered."},
        {"<!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]><stitch>&b;</stitch>",
         "Error while parsing XML: entity declarations are not allowed"},
        {"<!DOCTYPE s SYSTEM \"file:///etc/passwd\"><stitch/>", "Missing frame rate in composite master descriptor"},
    };
    for (const Case& test : cases) {
        // Without this a case that logs nothing would be compared with the message of the case
        // before it.
        errors_.clear();
        CompoundPrintmasterStorageDesc desc(sys_, 0);
        EXPECT_THROW(desc.load(writeXml(test.xml), nullptr, nullptr),
                     tavrel_storage::PrintmasterStorageDesc::InvalidFormatException)
            << test.xml;
        // Stops the test here, since calling back() on an empty vector is undefined.
        ASSERT_FALSE(errors_.empty()) << test.xml;
        EXPECT_EQ(errors_.back().substr(0, test.message.size()), test.message) << test.xml;
    }
    // A file that cannot be opened is reported by another exception type than one with bad
    // content.
    CompoundPrintmasterStorageDesc missing(sys_, 0);
    EXPECT_THROW(missing.load(dir_ / "none.xml", nullptr, nullptr),
                 tavrel_storage::PrintmasterStorageDesc::FileException);
}

// A composition needs no DTD: declarations that would multiply what is read are refused at the
// declaration, whatever the file's encoding, so reading costs what the file holds.
TEST_F(CompositionFile, DeclarationsInTheDocumentTypeAreRefused)
{
    putMaster("a.vtestmaster", 1.0);
    const std::string body = stitch(source("<path>a.vtestmaster</path>"));
    // If the default were applied to each of the 2000 elements below, 60000 bytes would grow to
    // 120 MB of attribute text from a file of well under 100 KB.
    const std::string large(60000, 'N');
    std::string empties;
    for (int i = 0; i < 2000; ++i)
        empties += "<x/>";
    std::string withEmpties = body;
    // The elements go in just before the sources, so the document stays well formed and the
    // declaration is the sole reason to refuse it.
    withEmpties.insert(withEmpties.find("<sources>"), empties);
    // The same entity declaration in UTF-16: a byte search for it finds nothing.
    const std::string narrow = "<!DOCTYPE stitch [<!ENTITY n \"v\">]>" + body;
    // The bytes FF FE mark little-endian UTF-16, in which an ASCII character is its own byte
    // followed by a zero byte.
    std::string utf16 = "\xFF\xFE";
    for (char c : narrow)
        utf16 += std::string{c, '\0'};
    struct Case {
        const char* name;
        std::string document;
        std::string message;
    };
    const Case refused[] = {
        {"large attribute default on many elements",
         "<!DOCTYPE stitch [<!ATTLIST x value CDATA \"" + large + "\">]>" + withEmpties,
         "Error while parsing XML: attribute-list declarations are not allowed"},
        {"default that changes what is read", "<!DOCTYPE stitch [<!ATTLIST source primary CDATA \"true\">]>" + body,
         "Error while parsing XML: attribute-list declarations are not allowed"},
        {"entity in UTF-16", utf16, "Error while parsing XML: entity declarations are not allowed"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string path = writeXml(c.document);
        // The read runs in a child so that its peak memory can be measured apart from what this
        // process has already used.
        const ChildRun run = runInChild([&] {
            tavrel_storage_composite_composition* composition = nullptr;
            return int(tavrel_storage_composite_read_xml(sys_, path.c_str(), nullptr, nullptr, &composition, nullptr));
        });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.result, TAVREL_STORAGE_RES_INVALID_FORMAT);
        // The limit is 32 MB, far below the 120 MB that expanding the defaults would take.
        EXPECT_LT(run.peakGrowthKb, 32 * 1024);

        // Read once more in this process, because the messages and the composition pointer of the
        // child do not come back to the fixture.
        errors_.clear();
        EXPECT_EQ(read(path), TAVREL_STORAGE_RES_INVALID_FORMAT);
        EXPECT_EQ(composition_, nullptr);
        ASSERT_FALSE(errors_.empty());
        // The refusal of the declaration has to be the first error, ahead of whatever is logged as
        // the failure passes up to the caller.
        EXPECT_EQ(errors_.front(), c.message);
    }

    // A bare document type, element declarations and comments add nothing to the content, so they
    // must not cause a refusal.
    const std::string readable[] = {
        "<!DOCTYPE stitch>" + body,
        "<!DOCTYPE stitch [<!ELEMENT x EMPTY><!-- nothing that changes what is read -->]>" + withEmpties,
    };
    for (const std::string& document : readable) {
        SCOPED_TRACE(document.substr(0, 60));
        ASSERT_EQ(read(writeXml(document)), 0);
        ASSERT_EQ(composition_->clip_count, 1u);
        // With one clip there is one master to close. closeOnce remembers addresses and would skip
        // a master of the next round that happened to get the same one, so the close is made
        // directly.
        tavrel_storage_master_close(composition_->clips[0].source_master);
        tavrel_storage_composition_destroy(composition_);
        composition_ = nullptr;
    }
}

// A set can be saved when its sources are consistently timed or untimed. The first half saves and
// reloads an untimed set, the second tries one whose source has an output start but no other
// timecode.
TEST_F(CompositionFile, DescriptorSavesCompleteSetsOnly)
{
    CompoundPrintmasterStorageDesc desc(sys_, 0);
    desc.setFrameRate(tavrel_storage::FrameRateCode::Fps23_976);
    CompoundPrintmasterStorageDesc::Source a((dir_ / "ä.tavrel").string());
    a.count = 2;
    a.primary = true;
    ASSERT_TRUE(desc.addSource(a));
    CompoundPrintmasterStorageDesc::Source b("/x/b.tavrel");
    ASSERT_TRUE(desc.addSource(b));
    // Source a is already in the set as primary, so adding it again would give two. addSource
    // answers false instead of throwing.
    EXPECT_FALSE(desc.addSource(a)) << "a second primary";
    const fs::path out = dir_ / "music.xml";
    desc.save(out, nullptr, nullptr);
    // Needs xmllint on the search path; the exit status is zero when the file is well-formed XML.
    ASSERT_EQ(std::system(("xmllint --noout '" + out.string() + "'").c_str()), 0);

    CompoundPrintmasterStorageDesc back(sys_, 0);
    back.load(out, nullptr, nullptr);
    EXPECT_EQ(back.getFrameRate().code(), tavrel_storage::FrameRateCode::Fps23_976);
    ASSERT_EQ(back.sources().size(), 2u);
    EXPECT_EQ(back.sources()[0].path, a.path) << "names beyond ASCII survive";
    EXPECT_EQ(back.sources()[0].count, 2u);
    EXPECT_TRUE(back.sources()[0].primary);
    EXPECT_TRUE(back.noSourceTimed());

    CompoundPrintmasterStorageDesc partial(sys_, 0);
    partial.setFrameRate(tavrel_storage::FrameRateCode::Fps24);
    CompoundPrintmasterStorageDesc::Source c("/x/c.tavrel");
    c.setOutputStart("01:00:00:00");
    partial.addSource(c);
    EXPECT_THROW(partial.save(dir_ / "partial.xml", nullptr, nullptr),
                 tavrel_storage::PrintmasterStorageDesc::FileException);
    // The refusal must not leave an empty or half-written file behind.
    EXPECT_FALSE(fs::exists(dir_ / "partial.xml"));
}

// Sources without timecodes play one after another from sample 0, each at its full length, and a
// count repeats the source on the spot: 10 + 20 + 3 * 5 = 45 seconds in five clips.
TEST_F(CompositionFile, MusicCompositionLaysSourcesEndToEnd)
{
    putMaster("a.vtestmaster", 10);
    putMaster("b.vtestmaster", 20);
    putMaster("c.vtestmaster", 5);
    // Starts at a value that is neither 0 nor 1, so a read that leaves the flag alone would be
    // noticed.
    uint8_t music = 9;
    ASSERT_EQ(read(writeXml(stitch(source("<path>a.vtestmaster</path>") + source("<path>b.vtestmaster</path>") +
                                   source("<path>c.vtestmaster</path><count>3</count>"))),
                   &music),
              0);
    EXPECT_EQ(music, 1);
    ASSERT_EQ(composition_->clip_count, 5u);
    const uint64_t starts[] = {0, 10, 30, 35, 40};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(composition_->clips[i].target_sample_start, starts[i] * kRate) << i;
        EXPECT_EQ(composition_->clips[i].source_sample_start, 0u);
    }
    EXPECT_EQ(composition_->clips[2].source_master, composition_->clips[4].source_master) << "opened once";
    EXPECT_EQ(composition_->target_sample_count, 45 * kRate);
    EXPECT_EQ(composition_->target_start_time_seconds, 0.0);
    EXPECT_EQ(composition_->ffoa_seconds, -1.0);
}

// Output timecodes are turned into positions relative to the first output start, here 01:00:00:00,
// which becomes the start time of the composition.
TEST_F(CompositionFile, CinematicCompositionFollowsItsTimecodes)
{
    putMaster("a.vtestmaster", 20);
    putMaster("b.vtestmaster", 20);
    putMaster("c.vtestmaster", 20, 3600.0);
    uint8_t music = 9;
    ASSERT_EQ(read(writeXml(stitch(
                       source("<path>a.vtestmaster</path><sourceStart>00:00:00:00</sourceStart>"
                              "<outputStart>01:00:00:00</outputStart><outputEnd>01:00:10:00</outputEnd>"
                              "<count>2</count>") +
                       source("<path>b.vtestmaster</path><sourceStart>00:00:00:00</sourceStart>"
                              "<outputStart>01:00:15:00</outputStart><outputEnd>01:00:20:00</outputEnd>",
                              " primary=\"true\"") +
                       // Two seconds of lead-in before the master's own start of 01:00:00:00.
                       source("<path>c.vtestmaster</path><sourceStart>00:59:58:00</sourceStart>"
                              "<outputStart>01:00:20:00</outputStart><outputEnd>01:00:30:00</outputEnd>"))),
                   &music),
              0);
    EXPECT_EQ(music, 0);
    ASSERT_EQ(composition_->clip_count, 4u);
    struct Expected {
        uint64_t target, count, sourceStart;
    };
    // In seconds. The first source plays at 0 for 10, and its repeat starts at 10 but is cut to 5
    // where the second source begins at 15. The third is placed at 20, yet its master has nothing
    // for the first two seconds, so its clip starts at 22 with 8 seconds from source sample 0.
    const Expected expected[] = {{0, 10, 0}, {10, 5, 0}, {15, 5, 0}, {22, 8, 0}};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(composition_->clips[i].target_sample_start, expected[i].target * kRate) << i;
        EXPECT_EQ(composition_->clips[i].source_sample_count, expected[i].count * kRate) << i;
        EXPECT_EQ(composition_->clips[i].source_sample_start, expected[i].sourceStart * kRate) << i;
    }
    // The index counts clips, not sources: the primary source is the second in the file, but the
    // repeat of the first one puts its clip at index 2.
    EXPECT_EQ(composition_->primary_clip_index, 2u);
    EXPECT_EQ(composition_->target_sample_count, 30 * kRate);
    EXPECT_EQ(composition_->target_start_time_seconds, 3600.0);

    // The composition opens as one master.
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    // Opening the composition this way leaves the source masters with the caller. The composed
    // master is closed first, and teardown then closes the sources and destroys the composition.
    ASSERT_EQ(tavrel_storage_composite_open_composition(sys_, composition_, &master, &desc), 0);
    EXPECT_EQ(tavrel_storage_get_sample_count(master), 30 * kRate);
    tavrel_storage_master_close(master);
}

TEST_F(CompositionFile, ReaderRefusalsCloseWhatTheyOpened)
{
    putMaster("a.vtestmaster", 20);
    putMaster("b.vtestmaster", 20);
    putMaster("r25.vtestmaster", 20, 0.0, 3);
    auto other = FakeMasterData::make(1, 0, 20 * kRate);
    other->contentInfo.video_frame_rate = 2;
    // Differs from the fake masters made by putMaster, which gives a conflict in program-level
    // data when no source is primary.
    other->contentInfo.dialog_normalization = 27;
    put_fake_master((dir_ / "dn.vtestmaster").string(), other);
    auto tool = FakeMasterData::make(1, 0, 20 * kRate);
    tool->contentInfo.video_frame_rate = 2;
    std::snprintf(tool->contentInfo.content_creation_tool, 64, "another tool");
    put_fake_master((dir_ / "tool.vtestmaster").string(), tool);

    // Completes an output start to a full set of timecodes, so that cases can vary the start
    // alone.
    const std::string timed = "<sourceStart>00:00:00:00</sourceStart><outputEnd>01:00:05:00</outputEnd>";
    struct Case {
        std::string xml;
        uint8_t status;
        std::string message;
    };
    // Status 6 is a composition that breaks a rule, and 7 a source that cannot be opened. Some
    // numbers: a source start of 30 seconds lies past the end of a 20 second master, an output end
    // of 01:00:05:00 precedes its start of 01:00:10:00, and a count of 20000 asks for more clips
    // than a composition may hold.
    const std::vector<Case> cases = {
        {stitch(source("<path>a.vtestmaster</path><outputStart>01:00:00:00</outputStart>" + timed) +
                source("<path>b.vtestmaster</path><outputStart>01:00:00:00</outputStart>" + timed)),
         6, "Start sample position must be greater than the previous master start."},
        {stitch(source("<path>a.vtestmaster</path><outputStart>01:00:00:00</outputStart>") +
                source("<path>b.vtestmaster</path>")),
         6, "Incomplete timecode tags are not allowed in stitch XML files"},
        {stitch(source("<path>a.vtestmaster</path>") + source("<path>r25.vtestmaster</path>")), 6,
         "The frame rate of \"" + (dir_ / "r25.vtestmaster").string() +
             "\" is 25 fps where the composition is at 24 fps (in "},
        {stitch(source("<path>a.vtestmaster</path>") + source("<path>dn.vtestmaster</path>")), 6,
         "Primary master must be specified to resolve conflict between multiple sources of program-level data."},
        {stitch(source("<path>a.vtestmaster</path><sourceStart>00:00:30:00</sourceStart>")), 6,
         "Invalid sourceStart value is greater than the end of the master."},
        {stitch(source("<path>a.vtestmaster</path><outputStart>01:00:10:00</outputStart>"
                       "<outputEnd>01:00:05:00</outputEnd><sourceStart>00:00:00:00</sourceStart>")),
         6, "Source end is before start."},
        {stitch(source("<path>a.vtestmaster</path><count>20000</count>")), 6, "Too many clips in composition"},
        {stitch(source("<path>a.vtestmaster</path>") + source("<path>missing.wav</path>")), 7, ""},
    };
    for (const Case& test : cases) {
        errors_.clear();
        EXPECT_EQ(read(writeXml(test.xml)), test.status) << test.xml;
        // A refused read hands out nothing, so the loop has nothing to close before the next case.
        EXPECT_EQ(composition_, nullptr);
        // An empty text means that just the status is checked.
        if (!test.message.empty()) {
            ASSERT_FALSE(errors_.empty()) << test.xml;
            EXPECT_EQ(errors_.back().substr(0, test.message.size()), test.message);
        }
    }
    EXPECT_EQ(read(writeXml(stitch(source("<path>a.vtestmaster</path>") + source("<path>tool.vtestmaster</path>")))), 0)
        << "a creation tool text is no conflict";
    // Same steps as in TearDown, done here because the pointer is used for another read below.
    for (uint32_t i = 0; i < composition_->clip_count; ++i)
        closeOnce(composition_->clips[i].source_master);
    tavrel_storage_composition_destroy(composition_);
    composition_ = nullptr;
    // A composition file that does not exist gives 3, unlike a missing source inside a readable
    // one.
    EXPECT_EQ(read((dir_ / "none.xml").string()), 3);
    // Masters left open by a failed read would show as leaks when the sanitizer checks at exit.
}

// Reads a composition with a gap from 5 to 7 seconds and source offsets of 2 and 1 seconds, writes
// it out, reads that file and compares the two clip by clip.
TEST_F(CompositionFile, WrittenCompositionReadsBackTheSame)
{
    putMaster("a.vtestmaster", 20, 3600.0);
    putMaster("b.vtestmaster", 20);
    ASSERT_EQ(read(writeXml(stitch(
                  source("<path>a.vtestmaster</path><sourceStart>01:00:02:00</sourceStart>"
                         "<outputStart>10:00:00:00</outputStart><outputEnd>10:00:05:00</outputEnd>") +
                      source("<path>b.vtestmaster</path><sourceStart>00:00:01:00</sourceStart>"
                             "<outputStart>10:00:07:00</outputStart><outputEnd>10:00:09:00</outputEnd>",
                             " primary=\"true\""),
                  "24"))),
              0);
    const fs::path out = dir_ / "written.xml";
    ASSERT_EQ(tavrel_storage_composite_write_xml(sys_, out.string().c_str(), composition_), 0);
    ASSERT_EQ(std::system(("xmllint --noout '" + out.string() + "'").c_str()), 0);
    tavrel_storage_composite_composition* back = nullptr;
    ASSERT_EQ(tavrel_storage_composite_read_xml(sys_, out.string().c_str(), nullptr, nullptr, &back, nullptr), 0);
    ASSERT_EQ(back->clip_count, composition_->clip_count);
    // The second read opened its masters itself, so they have to be closed as well; teardown
    // handles just those of the first composition.
    for (uint32_t i = 0; i < back->clip_count; ++i) {
        EXPECT_EQ(back->clips[i].target_sample_start, composition_->clips[i].target_sample_start) << i;
        EXPECT_EQ(back->clips[i].source_sample_start, composition_->clips[i].source_sample_start) << i;
        EXPECT_EQ(back->clips[i].source_sample_count, composition_->clips[i].source_sample_count) << i;
        closeOnce(back->clips[i].source_master);
    }
    EXPECT_EQ(back->primary_clip_index, 1u);
    EXPECT_EQ(back->target_start_time_seconds, composition_->target_start_time_seconds);
    EXPECT_EQ(back->target_sample_count, composition_->target_sample_count);
    tavrel_storage_composition_destroy(back);

    // A clip one sample off a frame boundary cannot be written.
    composition_->clips[0].target_sample_start += 1;
    // Drops earlier messages, so the two errors looked at below come from this write.
    errors_.clear();
    EXPECT_EQ(tavrel_storage_composite_write_xml(sys_, (dir_ / "off.xml").string().c_str(), composition_), 3);
    // The cause is logged first and a further error follows it, which is why the last entry but
    // one is compared. Sample 1 is no multiple of the 2000 samples in a frame.
    ASSERT_GE(errors_.size(), 2u);
    EXPECT_EQ(errors_[errors_.size() - 2], "Refered time in seconds is not a frame boundary");
    EXPECT_FALSE(fs::exists(dir_ / "off.xml"));
}

TEST_F(CompositionFile, OpensAsAMasterThroughTheCore)
{
    // Registers the composition format with the core, so that the general open call accepts the
    // XML file.
    ASSERT_EQ(tavrel_storage_composite_xml_sys_reg(sys_), 0);
    putMaster("a.vtestmaster", 2);
    putMaster("b.vtestmaster", 1);
    masters_["a.vtestmaster"]->fillRamp();
    masters_["b.vtestmaster"]->fillRamp();
    const std::string path =
        writeXml(stitch(source("<path>a.vtestmaster</path>") + source("<path>b.vtestmaster</path>") +
                        source("<path>a.vtestmaster</path>")));
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    // A composition file can be opened for reading; asking to create or overwrite it through this
    // call is refused with status 3.
    EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE_OVERWRITE, nullptr,
                                         nullptr, &master, &desc),
              3);
    // A progress callback that returns nonzero cancels the open, which then gives status 1 and
    // leaves no master.
    auto stop = [](float, void*) -> uint8_t { return 1; };
    EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, stop, nullptr, &master, &desc), 1);
    EXPECT_EQ(master, nullptr);

    std::vector<float> progress;
    // The lambda captures nothing, so it converts to a plain function pointer; the vector reaches
    // it through the user argument.
    auto record = [](float f, void* user) -> uint8_t {
        static_cast<std::vector<float>*>(user)->push_back(f);
        return 0;
    };
    ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, record, &progress, &master, &desc), 0);
    EXPECT_EQ(desc->master_type, TAVREL_STORAGE_MASTER_TYPE_COMPOSITION);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0f);
    EXPECT_EQ(progress.back(), 1.0f);
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i], progress[i - 1]);
    uint64_t files = 0;
    ASSERT_EQ(tavrel_storage_get_master_file_list_count(master, &files), 0);
    // The XML file comes first and then the masters by first use. The master that plays twice is
    // listed once, so there are three entries rather than four.
    ASSERT_EQ(files, 3u);
    EXPECT_EQ(std::string(tavrel_storage_get_master_file_list_item(master, 0)), path);
    EXPECT_EQ(std::string(tavrel_storage_get_master_file_list_item(master, 1)), (dir_ / "a.vtestmaster").string());
    EXPECT_EQ(std::string(tavrel_storage_get_master_file_list_item(master, 2)), (dir_ / "b.vtestmaster").string());
    EXPECT_EQ(tavrel_storage_get_sample_count(master), 5 * kRate);

    // Filled with a value outside the expected signal, so samples that the read leaves untouched
    // show up as differences.
    std::vector<float> plane(5 * kRate, 9.0f);
    float* planes[] = {plane.data()};
    uint64_t got = 0;
    ASSERT_EQ(tavrel_storage_read_float(master, planes, nullptr, 5 * kRate, 0, &got), 0);
    ASSERT_EQ(got, 5 * kRate);
    const auto& a = masters_["a.vtestmaster"]->planes[0];
    const auto& b = masters_["b.vtestmaster"]->planes[0];
    for (uint64_t i = 0; i < 5 * kRate; ++i) {
        // Seconds 0 to 2 come from a, 2 to 3 from b, and 3 to 5 from a again, starting over at its
        // first sample.
        const float expected = i < 2 * kRate ? a[i] : i < 3 * kRate ? b[i - 2 * kRate] : a[i - 3 * kRate];
        ASSERT_EQ(plane[i], expected) << i;
    }
    // Closing closes every source master once (a double close would show as a sanitizer report).
    EXPECT_EQ(tavrel_storage_master_close(master), 0);
}

}  // namespace
}  // namespace vantor_test
