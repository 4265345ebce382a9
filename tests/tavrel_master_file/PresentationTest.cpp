/*
 * Checks that presentations, whether created from settings or parsed from a YAML map, hold the
 * right channels and settings, write them back in the 0.4 and 0.5 forms, and record and replay
 * audio and events on disk. Most map tests go from YAML text through openYaml to a Presentation
 * and back to text through emit, then look for fragments of that text or parse it again. The
 * recording tests share a fixture with four channels and follow a fixed order: arm, write audio or
 * events, disarm, then read the files. Refused input is checked twice, by the exception or return
 * value and by the exact line in the captured log.
 */
#include "Presentation.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "CafFile.h"
#include "OtmfTestSupport.h"

using namespace tavrel_storage;
using otmf_test::LoggingSystem;
using otmf_test::ScratchDir;
using tavrel_storage_tmf::Version;

namespace {

const Version v04("0.4");
const Version v050("0.5.0");
const Version v051("0.5.1");

// Opens the map read-only. The default folder need not exist, because a map whose audio is marked
// _none_ has no audio file to open and the metadata path is only composed here, not read. Tests
// that need real files pass their own folder.
std::unique_ptr<Presentation> openYaml(tavrel_storage_sys_s* sys, const std::string& yaml, const Version& version,
                                       const std::filesystem::path& dir = "/masters/show")
{
    return std::make_unique<Presentation>(sys, Presentation::home, dir, YAML::Load(yaml), false, version);
}

// Takes the presentation by non-const reference because writing can change it: writing a
// generation 4 presentation as 0.5.1 raises its generation to 5. The text is copied into the
// returned string before the emitter that owns the characters goes away.
std::string emit(Presentation& p, const Version& version)
{
    YAML::Emitter out;
    p.write(out, version);
    EXPECT_TRUE(out.good()) << out.GetLastError();
    return out.c_str();
}

// Shared start of the 0.5 maps. The audio name contains _none_, so these maps open without an
// audio file and report the default rate of 48000 and zero samples.
const char* const header05 = "type: home\nsimplified: false\nmetadata: take.metadata\naudio: _none_.audio\noffset: 0\n";

// Builds a new presentation from settings at 24 fps and 48000 Hz. With a base name the files
// become take.metadata and take.audio; an empty base name makes the presentation generate a unique
// one. No channel exists yet, so each test adds its own.
std::unique_ptr<Presentation> createPresentation(tavrel_storage_sys_s* sys, const std::filesystem::path& dir,
                                                 const std::string& baseName = "take", bool readWrite = true)
{
    PresentationSettings settings;
    settings.fps = "24";
    settings.sampleRate = 48000.0;
    return std::make_unique<Presentation>(sys, Presentation::home, dir, settings, readWrite, baseName);
}

}  // namespace

TEST(Presentation, CreatedPresentationNamesItsFiles)
{
    LoggingSystem system;
    ScratchDir dir;
    auto p = createPresentation(system.sys(), dir.path());
    EXPECT_EQ(p->getGeneration(), 5u);
    EXPECT_EQ(p->getMetadataPath(), dir / "take.metadata");
    EXPECT_EQ(p->getAudioPath(), dir / "take.audio");
    // Choosing the names must not create the audio file; that waits for recording.
    EXPECT_FALSE(std::filesystem::exists(p->getAudioPath()));

    auto a = createPresentation(system.sys(), dir.path(), "");
    auto b = createPresentation(system.sys(), dir.path(), "");
    const std::string name = a->getMetadataPath().filename().string();
    // The generated name is a UUID in text form, 36 characters, followed by the 9 characters of
    // the extension, 45 in all. The size is asserted rather than expected because the checks below
    // index into the string.
    ASSERT_EQ(name.size(), 36u + 9u) << name;
    EXPECT_EQ(name.substr(36), ".metadata");
    EXPECT_EQ(name[14], '4');  // version 4
    // In the 8-4-4-4-12 layout, position 19 is the first digit of the fourth group. It carries the
    // variant bits, which limit it to 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(name[19]), std::string::npos);
    EXPECT_NE(a->getMetadataPath(), b->getMetadataPath());
}

TEST(Presentation, AddsChannelsAndRefusesTakenObjectIds)
{
    LoggingSystem system;
    auto p = createPresentation(system.sys(), "/tmp");
    p->addBedChannel(2, 2);
    // A bed channel added before any bed instance belongs to none: its index is the largest 32-bit
    // value and its description is empty. Adding instances later does not adopt it.
    EXPECT_EQ(p->getChannel(0).bedIndex, 0xFFFFFFFFu);
    EXPECT_EQ(p->getChannel(0).description, "");
    p->addBedInstance("main", "beds");
    p->addBedInstance("second", "more");
    // A new bed channel joins the instance added last, so with two instances it gets index 1 and
    // the description "second".
    p->addBedChannel(0, 0);
    EXPECT_EQ(p->getChannel(1).bedIndex, 1u);
    EXPECT_EQ(p->getChannel(1).description, "second");
    p->addObjectChannel(10, "dialog", "objects");
    // Bed and object channels share one set of ids. 2 is held by a bed channel and 10 by an
    // object, and both must be refused for a new object. The log is cleared in each round so that
    // the earlier message cannot satisfy the check.
    for (uint32_t taken : {2u, 10u}) {
        system.clear();
        EXPECT_THROW(p->addObjectChannel(taken, "", ""), Presentation::ChannelIdAlreadyExistsException);
        EXPECT_TRUE(system.logged("Channel  " + std::to_string(taken) + " has already been defined"))
            << system.all();
    }
    // The refused additions leave nothing behind, and the channels keep the order in which they
    // were added, not the order of their ids.
    EXPECT_EQ(p->getChannelCount(), 3u);
    EXPECT_EQ(p->getChannelIds(), (std::vector<uint32_t>{2, 0, 10}));
}

// The first pass checks the hand-written map, the second checks the presentation parsed from the
// first pass's output. A setting that is read but not written, or written in a form the reader
// takes differently, therefore fails in pass 1.
TEST(Presentation, Form05KeepsEverySettingThroughWriteAndRead)
{
    LoggingSystem system;
    const std::string yaml = std::string(header05) +
                             "ffoa: 12.5\nfps: \"23.976\"\nscNumberOfElements: 12\nscBedConfiguration: [7, 3]\n"
                             "dialNorm: 27\ncreationTool: Vantor\ncreationToolVersion: 2.0.1\n"
                             "roomHeight: 7.5\nroomLength: 0\nroomWidth: 12.25\nscreenSizeRatio: 0.5\n"
                             "downmixType_7to5: SurrexIIx\ndownmixType_5to2: LtRt_SRX2\n"
                             "51-to-20_LsRs90degPhaseShift: false\nbedDistribution: true\nwarpMode: LoRo\n"
                             "positionSmoothed: false\n"
                             "trimMode:\n  SomeSurroundsManyHeights:\n    centerTrim: -.inf\n    surroundTrim: -3\n"
                             "    frontBackBalanceListener: 0.25\n  NoSurroundsNoHeights: {}\n"
                             "bedInstances:\n"
                             "  - description: main bed\n    groupName: beds\n    channels:\n"
                             "      - {channel: L, ID: 0}\n      - {channel: Cc, ID: 1}\n      - {channel: Lvh, ID: 2}\n"
                             "  - channels:\n      - {channel: LFE2, ID: 3}\n"
                             "objects:\n  - {description: voice, groupName: dx, ID: 10}\n  - {ID: 200}\n";
    auto p = openYaml(system.sys(), yaml, v051);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(p->getGeneration(), 5u);
        EXPECT_FALSE(p->hasAudioFile());
        EXPECT_EQ(p->getSampleRate(), 48000.0);
        EXPECT_EQ(p->getSampleCount(), 0u);
        EXPECT_EQ(p->getMetadataPath(), "/masters/show/take.metadata");
        EXPECT_EQ(p->getFfoa(), 12.5);
        EXPECT_EQ(p->getFps(), "23.976");
        EXPECT_EQ(p->getScNumberOfElements(), 12u);
        // The map lists 7 before 3. The set sorts them, which is why the written text further down
        // must read [3, 7].
        EXPECT_EQ(p->getScBedConfiguration(), (std::set<uint64_t>{3, 7}));
        EXPECT_TRUE(p->hasDialNorm());
        EXPECT_EQ(p->getDialNorm(), 27);
        EXPECT_EQ(p->getCreationTool(), "Vantor");
        EXPECT_EQ(p->getCreationToolVersion(), "2.0.1");
        EXPECT_EQ(p->getRoomHeight(), 7.5f);
        EXPECT_EQ(p->getRoomWidth(), 12.25f);
        EXPECT_EQ(p->getScreenSizeRatio(), 0.5f);
        EXPECT_EQ(p->getDownmixType7to5(), DownmixType7to5_SurrexIIx);
        EXPECT_EQ(p->getDownmixType5to2(), DownmixType5to2_LtRtSRX2);
        // The phase shift is not a plain boolean: false in the map is stored as 2.
        EXPECT_EQ(p->getPhaseShift90deg5to2(), 2);
        // Presence and value are tested apart, because a setting that is absent and one that is
        // present but false must stay distinguishable through a write.
        EXPECT_TRUE(p->hasBedDistribution() && p->getBedDistribution());
        EXPECT_TRUE(p->hasPositionSmoothed() && !p->getPositionSmoothed());
        EXPECT_EQ(p->getWarpMode(), WarpMode_LoRo);
        const auto* trim = p->getTrimModeRecord(SomeSurroundsManyHeights);
        ASSERT_NE(trim, nullptr);
        EXPECT_EQ(trim->trim_mode, 0);
        // Minus infinity is a legal centre trim and has to survive as -.inf in the text, not as a
        // large finite number.
        EXPECT_EQ(trim->center_trim, -std::numeric_limits<float>::infinity());
        EXPECT_EQ(trim->surround_trim, -3.0f);
        // heightTrim is not in the map, so it reads as 0, and the writer leaves it out again; the
        // search for "heightTrim" below relies on that.
        EXPECT_EQ(trim->height_trim, 0.0f);
        EXPECT_EQ(trim->front_back_balance_listener, 0.25f);
        // An empty trim entry still counts as a record. It must be written as {}, since dropping
        // it would make this lookup return null in the second pass.
        ASSERT_NE(p->getTrimModeRecord(NoSurroundsNoHeights), nullptr);
        ASSERT_EQ(p->getChannelCount(), 6u);
        EXPECT_EQ(p->getChannelIds(), (std::vector<uint32_t>{0, 1, 2, 3, 10, 200}));
        // Cc is an alias that reads as label 22, whose written name is Cts, and Lvh likewise reads
        // as 32. The aliases are accepted on input but do not come back in the output, so pass 1
        // reads the plain names and must find the same labels.
        EXPECT_EQ(p->getChannel(1).label, 22u);
        EXPECT_EQ(p->getChannel(2).label, 32u);
        EXPECT_EQ(p->getChannel(2).description, "main bed");
        // LFE2 is in the second bed instance, so its index is 1; the index counts instances from 0
        // in map order.
        EXPECT_EQ(p->getChannel(3).bedIndex, 1u);
        EXPECT_EQ(p->getChannel(3).label, 36u);
        EXPECT_EQ(p->getChannel(4).groupName, "dx");
        const std::string written = emit(*p, v051);
        EXPECT_EQ(written.find("surroundTrim_7_1"), std::string::npos);
        EXPECT_NE(written.find("channel: Cts"), std::string::npos) << written;
        EXPECT_NE(written.find("scBedConfiguration: [3, 7]"), std::string::npos) << written;
        EXPECT_NE(written.find("centerTrim: -.inf"), std::string::npos) << written;
        EXPECT_NE(written.find("NoSurroundsNoHeights:\n    {}"), std::string::npos) << written;
        EXPECT_EQ(written.find("heightTrim"), std::string::npos) << written;
        // rfind with start 0 can match only at the very beginning, so this demands that the type
        // is the first key of the map.
        EXPECT_EQ(written.rfind("type: home", 0), 0u) << written;
        // Replacing p here feeds the written text to the next pass. All checks on the old object
        // must come before this line.
        p = openYaml(system.sys(), written, v051);
    }
}

// In the 0.4 form beds and objects share one channel list and the ids are shifted: a bed is stored
// as 128 plus its label and an object as its id minus 10. So 134 reads as 6, 131 as 3 and object 1
// as 11, and writing the 0.4 form applies the reverse.
TEST(Presentation, Form04ChannelsConvertBothWays)
{
    LoggingSystem system;
    const std::string yaml = "type: cinema\nsimplified: true\nmetadata: a.metadata\naudio: _none_\noffset: 0\n"
                             "surroundTrim_7_1: -2\nchannels:\n"
                             "  - {bed: Lb, ID: 134, description: back}\n  - {ID: 1, groupName: fx}\n"
                             "  - {bed: LFE, ID: 131}\n";
    auto p = openYaml(system.sys(), yaml, v04);
    EXPECT_EQ(p->getGeneration(), 4u);
    EXPECT_EQ(p->getSurroundTrim71(), -2.0);
    // The map gives only the 7.1 trim; the 5.1 trim falls back to its default of -3.
    EXPECT_EQ(p->getSurroundTrim51(), -3.0);
    ASSERT_EQ(p->getChannelCount(), 3u);
    EXPECT_EQ(p->getChannel(0).label, 6u);
    EXPECT_EQ(p->getChannel(0).id, 6u);
    EXPECT_EQ(p->getChannel(1).id, 11u);
    EXPECT_EQ(p->getChannel(2).id, 3u);

    const std::string form04 = emit(*p, v04);
    // The bed came in under the alias Lb but leaves as Lrs, with its file id restored from 6 to
    // 134.
    EXPECT_NE(form04.find("bed: Lrs\n    ID: 134"), std::string::npos) << form04;
    EXPECT_NE(form04.find("- ID: 1\n"), std::string::npos) << form04;
    EXPECT_NE(form04.find("surroundTrim_7_1: -2"), std::string::npos) << form04;
    auto again = openYaml(system.sys(), form04, v04);
    EXPECT_EQ(again->getChannelIds(), p->getChannelIds());

    // An object before a bed channel has no place in the 0.5 form: refused, not reordered.
    EXPECT_THROW(emit(*p, v051), Presentation::InvalidFormatException);
    EXPECT_TRUE(system.logged("Bed channels after objects cannot be written in the 0.5.1 channel form"));

    // The same kind of channels with the bed first, which the 0.5 form can express because it
    // lists all beds before the objects. The map also holds a trim mode, which is kept in memory
    // even though the 0.4 writer leaves it out.
    auto ordered = openYaml(system.sys(),
                            "simplified: true\nmetadata: a.metadata\naudio: _none_\noffset: 0\n"
                            "trimMode:\n  ManySurroundsNoHeights: {centerTrim: -1}\n"
                            "channels:\n  - {bed: Lb, ID: 134}\n  - {ID: 1}\n",
                            v04);
    const std::string kept04 = emit(*ordered, v04);
    EXPECT_EQ(kept04.find("trimMode"), std::string::npos) << kept04;  // generation 4 writes no trims
    // The 0.4 write above must not disturb this check, so the log starts empty before the first
    // forced 0.5.1 write.
    system.clear();
    const std::string form05 = emit(*ordered, v051);
    EXPECT_TRUE(system.logged("Forcing writing OTMF version to 0.5.1 while by default it would write version 0.4", 4))
        << system.all();
    EXPECT_EQ(form05.find("surroundTrim"), std::string::npos) << form05;
    // The 0.5 form stores the internal ids unshifted: the bed appears as 6, not 134, and the
    // object as 11, not 1.
    EXPECT_NE(form05.find("channel: Lrs\n        ID: 6"), std::string::npos) << form05;
    EXPECT_NE(form05.find("objects:\n  - ID: 11"), std::string::npos) << form05;
    EXPECT_NE(form05.find("ManySurroundsNoHeights:\n    centerTrim: -1"), std::string::npos) << form05;
    // Writing as 0.5.1 has moved the presentation itself to generation 5. A second write is then
    // in its own version, so the message about forcing must not appear again.
    EXPECT_EQ(ordered->getGeneration(), 5u);
    system.clear();
    emit(*ordered, v051);
    EXPECT_EQ(system.count("Forcing writing OTMF version to 0.5.1 while by default it would write version 0.4"), 0u);
}

TEST(Presentation, EmptyLayoutsAndPaths)
{
    LoggingSystem system;
    ScratchDir dir;
    auto p = createPresentation(system.sys(), dir.path());
    // Empty lists are written as [] and not omitted, so the keys stay present in both forms.
    EXPECT_NE(emit(*p, v051).find("bedInstances:\n  []\nobjects:\n  []"), std::string::npos) << emit(*p, v051);
    EXPECT_NE(emit(*p, v04).find("channels:\n  []"), std::string::npos);
    // Files inside the presentation's own folder are written by bare name, which keeps the map
    // valid when the folder moves.
    EXPECT_NE(emit(*p, v051).find("metadata: take.metadata\naudio: take.audio"), std::string::npos);

    p->addBedInstance("", "");
    p->addBedChannel(0, 0);
    p->addBedInstance("second", "");
    p->addBedChannel(1, 1);
    // Empty descriptions and group names are left out, so the first bed starts directly with its
    // channels. Matching the whole block also fixes the indentation and shows that each channel
    // sits under the bed that was last when it was added.
    const std::string twoBeds = emit(*p, v051);
    EXPECT_NE(twoBeds.find("bedInstances:\n  - channels:\n      - channel: L\n        ID: 0\n  - description: second\n"
                           "    channels:\n      - channel: R\n        ID: 1\nobjects:\n  []"),
              std::string::npos)
        << twoBeds;

    // Here the metadata lies in another folder, so its full path must be kept in the text and
    // found again on reading. The bed has a description but no channels, and an ffoa of -1 means
    // none is set, so the key is not written.
    auto elsewhere = openYaml(system.sys(),
                              "simplified: false\nmetadata: /other/place/x.metadata\naudio: _none_\noffset: 1.5\n"
                              "ffoa: -1\nbedInstances:\n  - description: empty\nobjects: []\n",
                              v051, dir.path());
    EXPECT_EQ(elsewhere->getChannelCount(), 0u);
    const std::string text = emit(*elsewhere, v051);
    EXPECT_NE(text.find("metadata: /other/place/x.metadata"), std::string::npos) << text;
    EXPECT_EQ(text.find("ffoa"), std::string::npos) << text;
    EXPECT_EQ(openYaml(system.sys(), text, v051, dir.path())->getMetadataPath(), "/other/place/x.metadata");
}

TEST(Presentation, SetOffsetClearsAnFfoaLeftOfIt)
{
    LoggingSystem system;
    auto p = openYaml(system.sys(), std::string(header05) + "ffoa: 10\nbedInstances: []\nobjects: []\n", v051);
    // An offset equal to the ffoa is still allowed; only an offset beyond it, 10.5 against 10,
    // resets the ffoa to -1.
    p->setOffset(10.0);
    EXPECT_EQ(p->getFfoa(), 10.0);
    p->setOffset(10.5);
    EXPECT_EQ(p->getFfoa(), -1.0);
    EXPECT_TRUE(system.logged("Invalid FFoA: set to left of offset", 3));
}

// Each row is one defect of a presentation map, with the exception and the logged text.
// Integers are decimal digits with an optional sign, whatever YAML makes of them: a leading zero
// is no octal mark.
TEST(Presentation, IntegersAreReadInDecimal)
{
    LoggingSystem system;
    // If the leading zeros were taken as octal, 010 would give 8, +031 would give 25 and 0100
    // would give 64, so each value here tells the two readings apart.
    const auto p = openYaml(system.sys(),
                            std::string(header05) +
                                "dialNorm: +031\nscNumberOfElements: 0100\nbedInstances: []\nobjects:\n"
                                "  - {ID: 010}\n  - {ID: +12}\n",
                            v051);
    ASSERT_EQ(p->getChannelCount(), 2u);
    EXPECT_EQ(p->getChannel(0).id, 10u);
    EXPECT_EQ(p->getChannel(1).id, 12u);
    EXPECT_EQ(p->getDialNorm(), 31);
    EXPECT_EQ(p->getScNumberOfElements(), 100u);
}

// Every case must throw and must also log the expected text at level 2. Boolean and label
// spellings are strict: yes, True, 1 and lower-case lfe are refused. The object id 4294967290 of
// the 0.4 form is refused because adding 10 gives 4294967300, more than 32 bits can hold.
TEST(Presentation, MalformedMapsGiveTheirErrors)
{
    // The four keys that the cases build on. Cases that test one of these keys spell out the whole
    // map instead, since appending would leave the good value in place.
    const std::string base = "simplified: false\nmetadata: m\naudio: _none_\noffset: 0\n";
    struct Case {
        const char* name;
        std::string yaml;
        Version version;
        bool unofficial;
        // Must not be empty, because the check below looks at its last character. The star form is
        // used where only the start of the message is fixed.
        std::string log;  // exact, or a prefix ending in "*"
    };
    const Case cases[] = {
        {"unknown 0.5 label", base + "bedInstances:\n  - channels:\n      - {channel: lfe, ID: 3}\nobjects: []\n", v051,
         false, "Found unsupported bed ID: lfe"},
        {"inputIndex", base + "bedInstances:\n  - channels:\n      - {channel: L, ID: 0, inputIndex: 0}\n", v051, true,
         "Invalid format. Found a inputIndex in a presentation which is part of deprecated OTMF v0.5 format."},
        {"unknown 0.4 label", base + "channels:\n  - {bed: Top, ID: 130}\n", v04, false,
         "Unsupported bed channel id: Top"},
        {"0.4 bed id", base + "channels:\n  - {bed: L, ID: 0}\n", v04, false, "Invalid bed ID value: 0. Expecting 128"},
        {"phase shift", base + "51-to-20_LsRs90degPhaseShift: yes\n", v051, false,
         "Invalid value for 51-to-20_LsRs90degPhaseShift"},
        {"bedDistribution", base + "bedDistribution: True\n", v051, false, "Invalid value for bedDistribution: True"},
        {"positionSmoothed", base + "positionSmoothed: 1\n", v051, false, "Invalid value for positionSmoothed: 1"},
        {"unknown warp mode", base + "warpMode: bent\n", v051, false,
         "Error reading presentation: bimap<>: invalid key"},
        {"unknown trim configuration", base + "trimMode:\n  AllSurrounds: {}\n", v051, false,
         "Error reading presentation: bimap<>: invalid key"},
        {"listener -.inf", base + "trimMode:\n  NoSurroundsNoHeights: {frontBackBalanceListener: -.inf}\n", v051,
         false, "Invalid value for frontBackBalanceListener: -.inf"},
        {"missing offset", "simplified: false\nmetadata: m\naudio: _none_\n", v051, false,
         "Error reading presentation: *"},
        {"null ffoa", base + "ffoa:\n", v051, false, "Invalid value for ffoa: (empty)"},
        {"list ffoa", base + "ffoa: [1]\n", v051, false, "Invalid value for ffoa: (a list or map)"},
        {"text offset", "simplified: false\nmetadata: m\naudio: _none_\noffset: soon\n", v051, false,
         "Invalid value for offset: soon"},
        {"object ID text", base + "objects:\n  - {ID: one}\n", v051, false, "Invalid value for ID: one"},
        {"negative object ID", base + "objects:\n  - {ID: -1}\n", v051, false, "Invalid value for ID: -1"},
        {"hexadecimal object ID", base + "objects:\n  - {ID: 0x0A}\n", v051, false, "Invalid value for ID: 0x0A"},
        {"0.4 object ID too large", base + "channels:\n  - {ID: 4294967290}\n", v04, false,
         "Error reading presentation: *"},
        {"not a map", "- a\n- b\n", v051, false, "Error reading presentation: *"},
        {"path not UTF-8", "simplified: false\nmetadata: a\xff\xfe\naudio: _none_\noffset: 0\n", v051, false,
         "Failed to decode metadata file path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log for each case, so a line from an earlier one cannot count as a match.
        LoggingSystem system;
        try {
            openYaml(system.sys(), c.yaml, c.version);
            // Reached only when the map was accepted. An exception of a type not caught below
            // leaves the loop and fails the test.
            ADD_FAILURE() << "no exception";
        } catch (const Presentation::UnoficialOtmfVersion05Exception&) {
            EXPECT_TRUE(c.unofficial);
        } catch (const Presentation::InvalidFormatException&) {
            EXPECT_FALSE(c.unofficial);
        }
        bool found = false;
        for (const auto& line : system.lines()) {
            const bool prefix = c.log.back() == '*';
            // Lines of other levels are ignored, so a matching text logged merely as information
            // would not pass. A trailing star is cut off and the rest compared with the start of
            // the line.
            found = found || (line.level == 2 && (prefix ? line.text.rfind(c.log.substr(0, c.log.size() - 1), 0) == 0
                                                         : line.text == c.log));
        }
        EXPECT_TRUE(found) << system.all();
    }
}

// Parses the output with Python's YAML module, so that a mistake shared by this program's writer
// and reader cannot hide. The strings hold a colon with a space, a leading hash and both kinds of
// quotes, which change the meaning of YAML unless they are quoted or escaped correctly.
TEST(Presentation, WrittenMapIsYamlForAnIndependentReader)
{
    if (!otmf_test::haveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    LoggingSystem system;
    ScratchDir dir;
    auto p = createPresentation(system.sys(), dir.path());
    p->addBedInstance("main: bed", "#group");
    p->addBedChannel(3, 3);
    p->addObjectChannel(10, "it's \"quoted\"", "");
    p->setTrimModeRecord(ManySurroundsManyHeights, {0, -std::numeric_limits<float>::infinity(), -1.5f, 0, 0, 0});
    std::string tool = "tool";
    p->setCreationTool(tool);
    const auto file = dir / "p.yaml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(file) << emit(*p, v051);
    bool ok = false;
    // A missing yaml module ends the script with exit code 0 and a marker line. That keeps ok true
    // and lets the test skip instead of fail.
    const std::string out = otmf_test::run(
        "python3 -c \"import sys\ntry: import yaml\nexcept ImportError: print('no yaml'); sys.exit(0)\n"
        "d=yaml.safe_load(open(sys.argv[1])); "
        "print(d['bedInstances'][0]['description'], d['bedInstances'][0]['groupName'], "
        "d['bedInstances'][0]['channels'][0]['channel'], d['objects'][0]['description'], "
        "d['trimMode']['ManySurroundsManyHeights']['centerTrim'], d['creationTool'], d['fps'])\" '" +
            file.string() + "'",
        &ok);
    EXPECT_TRUE(ok);
    if (out == "no yaml\n")
        GTEST_SKIP() << "python3 has no yaml module";
    EXPECT_EQ(out, "main: bed #group LFE it's \"quoted\" -inf tool 24\n");
}

// ---- audio and recording ----

class PresentationAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        p = createPresentation(system.sys(), dir.path());
        p->addBedInstance("bed", "");
        for (uint32_t id = 0; id < 3; ++id)
            p->addBedChannel(id, id);
        p->addObjectChannel(10, "", "");
    }

    // Buffers 0..11, each frames long; buffer b holds b * 1000 + frame (in the top bits).
    void fill(std::vector<std::vector<int32_t>>& buffers, std::vector<int32_t*>& rows, size_t frames)
    {
        buffers.assign(12, std::vector<int32_t>(frames));
        rows.clear();
        for (size_t b = 0; b < buffers.size(); ++b) {
            for (size_t f = 0; f < frames; ++f)
                buffers[b][f] = int32_t((b * 1000 + f) << 8);
            rows.push_back(buffers[b].data());
        }
    }

    LoggingSystem system;
    ScratchDir dir;
    // Declared last so that it is destroyed first, while the log and the folder it uses still
    // exist.
    std::unique_ptr<Presentation> p;
};

TEST_F(PresentationAudio, RecordsAndReadsBackThroughChannelIds)
{
    std::vector<std::vector<int32_t>> buffers;
    std::vector<int32_t*> rows;
    fill(buffers, rows, 16);
    // Without an armed recording there is nothing to write into, and the call returns false rather
    // than creating a file.
    EXPECT_FALSE(p->writeAudio(rows.data(), 16, 12, {}, 0, true));  // no audio file yet
    ASSERT_TRUE(p->recordArm(true));
    // A new presentation's audio takes its own name only when recording ends.
    ASSERT_FALSE(std::filesystem::exists(p->getAudioPath()));
    ASSERT_TRUE(std::filesystem::exists(p->getAudioPath().string() + ".writing"));
    ASSERT_TRUE(p->writeAudio(rows.data(), 8, 12, {}, 0, true));    // buffers 0, 1, 2, 10
    // The map gives one buffer for each channel in channel order, so the object takes buffer 8.
    // The 8 after it is the start frame within the buffers: frames 8 to 15 are appended after the
    // first block, making 16 samples.
    ASSERT_TRUE(p->writeAudio(rows.data(), 8, 12, {5, 6, 7, 8}, 8, false));
    EXPECT_EQ(p->getSamplesWritten(), 16u);
    ChannelState e;
    e.id = 10;
    EXPECT_TRUE(p->writeEvent(e, false));
    e.id = 1;
    EXPECT_TRUE(p->writeEvent(e, false));
    ASSERT_TRUE(p->recordArm(false));

    std::ifstream metadata(p->getMetadataPath());
    const std::string text((std::istreambuf_iterator<char>(metadata)), {});
    // A bed event goes straight from active to importance, while the object's event below has a
    // position after active.
    EXPECT_NE(text.find("  - ID: 1\n    samplePos: 0\n    active: true\n    importance: 1"), std::string::npos) << text;  // a bed
    EXPECT_NE(text.find("  - ID: 10\n    samplePos: 0\n    active: true\n    pos:"), std::string::npos) << text;

    CafFile file(system.sys(), p->getAudioPath(), "rb");
    ASSERT_EQ(file.getSampleCount(), 16u);
    // Filled with -1, a value that fill does not produce, so a row that readAudio left alone can
    // be told from one it wrote.
    std::vector<std::vector<int32_t>> read(12, std::vector<int32_t>(16, -1));
    std::vector<int32_t*> readRows;
    for (auto& r : read)
        readRows.push_back(r.data());
    p->seekAudio(0);
    ASSERT_EQ(p->readAudio(readRows.data(), 0, 16, 12, {}), 16u);
    for (uint32_t id : {0u, 1u, 2u, 10u}) {
        // Id 10 is channel index 3, so its second half comes from buffer 5 + 3 = 8, while its
        // first half comes from buffer 10, chosen by id.
        const size_t source = id == 10 ? 3 : id;
        for (size_t f = 0; f < 16; ++f) {
            const int32_t expected = f < 8 ? buffers[id][f] : buffers[5 + source][f];
            ASSERT_EQ(read[id][f], expected) << id << " " << f;
        }
    }
    EXPECT_EQ(read[3][0], -1);  // no channel has id 3
}

TEST_F(PresentationAudio, RefusesBadBuffersAndMissingFiles)
{
    std::vector<std::vector<int32_t>> buffers;
    std::vector<int32_t*> rows;
    fill(buffers, rows, 4);
    EXPECT_EQ(p->readAudio(rows.data(), 0, 4, 12, {}), 0u);
    EXPECT_TRUE(system.logged("Trying to read a non properly loaded printmaster"));
    ASSERT_TRUE(p->recordArm(true));
    ASSERT_TRUE(p->writeAudio(rows.data(), 4, 12, {}, 0, false));
    p->seekAudio(0);
    // Three buffers cannot hold four channels. Five would be enough by count, but with no map the
    // id serves as the index, and id 10 lies past the last of them; hence the separate check
    // below.
    EXPECT_EQ(p->readAudio(rows.data(), 0, 4, 3, {}), 0u);
    EXPECT_TRUE(system.logged("Bad buffer channel count"));
    // Ids past the buffers, and short maps, are refused before anything is touched.
    EXPECT_EQ(p->readAudio(rows.data(), 0, 4, 5, {}), 0u);
    EXPECT_EQ(p->readAudio(rows.data(), 0, 4, 12, {0, 1}), 0u);
    EXPECT_FALSE(p->writeAudio(rows.data(), 4, 4, {}, 0, true));
    // The map is long enough but its last entry is 12, one past the valid range of 0 to 11. The
    // message names both the bad index and the channel that asked for it.
    EXPECT_FALSE(p->writeAudio(rows.data(), 4, 12, {0, 1, 2, 12}, 0, false));
    EXPECT_TRUE(system.logged("Bad buffer channel index 12 for channel 3")) << system.all();
    EXPECT_TRUE(p->recordArm(false));
}

TEST_F(PresentationAudio, ArmingTwiceAndAgainKeepsTheAudioFile)
{
    std::ofstream(p->getAudioPath()) << "left over";
    ASSERT_TRUE(p->recordArm(true));
    // Arming while already armed succeeds and changes nothing, and so does disarming twice further
    // down.
    ASSERT_TRUE(p->recordArm(true));
    ChannelState e;
    e.id = 10;
    ASSERT_TRUE(p->writeEvent(e, false));
    ASSERT_TRUE(p->recordArm(false));
    // 68 bytes is the size of this audio file with no samples in it, and it is the base for the
    // size check after the next recording.
    EXPECT_EQ(std::filesystem::file_size(p->getAudioPath()), 68u);  // the left-over file was replaced
    ASSERT_TRUE(p->recordArm(false));
    std::vector<std::vector<int32_t>> buffers;
    std::vector<int32_t*> rows;
    fill(buffers, rows, 4);
    ASSERT_TRUE(p->recordArm(true));  // the same audio file goes on
    ASSERT_TRUE(p->writeAudio(rows.data(), 4, 12, {}, 0, false));
    ASSERT_TRUE(p->recordArm(false));
    // The new samples are added to the existing file: 4 frames of 4 channels at 3 bytes make 48
    // bytes, so 116 in total.
    EXPECT_EQ(std::filesystem::file_size(p->getAudioPath()), 68u + 4 * 4 * 3);
    std::ifstream metadata(p->getMetadataPath());
    const std::string text((std::istreambuf_iterator<char>(metadata)), {});
    // Unlike the audio, the events start afresh with each completed recording. The event of the
    // first one is gone because the second wrote none.
    EXPECT_EQ(text, "sampleRate: 48000\nevents:\n  []");
    EXPECT_FALSE(p->writeEvent(e, false));  // not recording
}

TEST_F(PresentationAudio, CancelledRecordingKeepsThePreviousEventFile)
{
    ASSERT_TRUE(p->recordArm(true));
    ChannelState e;
    e.id = 10;
    ASSERT_TRUE(p->writeEvent(e, false));
    ASSERT_TRUE(p->recordArm(false));
    std::ifstream before(p->getMetadataPath());
    const std::string kept((std::istreambuf_iterator<char>(before)), {});
    ASSERT_TRUE(p->recordArm(true));
    e.samplePos = 100;
    e.gain = -5;
    ASSERT_TRUE(p->writeEvent(e, false));
    // Drops the new events instead of letting them replace the file. The event at sample 100 must
    // not appear in the metadata, which has to match the text saved before.
    p->cancelRecording();
    EXPECT_FALSE(p->isRecording());
    std::ifstream after(p->getMetadataPath());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), kept);
    // Only the metadata and audio files may remain; a third entry would be a temporary file left
    // by the cancelled recording.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST_F(PresentationAudio, OpenedPresentationReadsItsEvents)
{
    ASSERT_TRUE(p->recordArm(true));
    std::vector<std::vector<int32_t>> buffers;
    std::vector<int32_t*> rows;
    fill(buffers, rows, 4);
    ASSERT_TRUE(p->writeAudio(rows.data(), 4, 12, {}, 0, false));
    ChannelState e;
    e.id = 10;
    e.x = 0.25f;
    ASSERT_TRUE(p->writeEvent(e, false));
    // Larger than 2147483647, so a position that passes through a signed 32-bit value on its way
    // to the file or back would come out wrong.
    e.samplePos = 3000000000u;
    e.x = 0.75f;
    ASSERT_TRUE(p->writeEvent(e, false));
    ASSERT_TRUE(p->recordArm(false));
    YAML::Emitter out;
    p->write(out, v051);

    auto opened = std::make_unique<Presentation>(system.sys(), Presentation::home, dir.path(), YAML::Load(out.c_str()),
                                                 true, v051);
    EXPECT_EQ(opened->getSampleCount(), 4u);
    EXPECT_EQ(opened->getSampleFormat(), 3u);
    std::vector<ChannelState> events;
    // The events arrive one at a time through the callback, in file order. The metadata is opened
    // by this call and not by the constructor, which is why the tests below can replace the file
    // under an open presentation.
    ASSERT_TRUE(opened->readEvents(nullptr, nullptr, [&](const ChannelState& s) { events.push_back(s); }));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].samplePos, 3000000000u);
    EXPECT_EQ(events[1].x, 0.75f);

    // A metadata file of another rate is refused; a missing one is a file error.
    std::ofstream(opened->getMetadataPath()) << "sampleRate: 96000\nevents:\n  []";
    EXPECT_THROW(opened->readEvents(nullptr, nullptr, [](const ChannelState&) {}),
                 Presentation::InvalidFormatException);
    EXPECT_TRUE(system.logged("Mismatched sample rates between metadata file and presentation: sampleRate 96000 "
                              "where the audio is at 48000 Hz (in " + opened->getMetadataPath().string() + ")"));
    // The rate is right this time, so the refusal comes from the event itself, whose snap value is
    // not a boolean.
    std::ofstream(opened->getMetadataPath()) << "sampleRate: 48000\nevents:\n  - ID: 1\n    snap: maybe";
    EXPECT_THROW(opened->readEvents(nullptr, nullptr, [](const ChannelState&) {}),
                 Presentation::InvalidFormatException);
    std::filesystem::remove(opened->getMetadataPath());
    EXPECT_THROW(opened->readEvents(nullptr, nullptr, [](const ChannelState&) {}), Presentation::FileIoException);
    EXPECT_TRUE(system.logged("Failed to open metadata file: " + opened->getMetadataPath().string()));

    // An audio file with another channel count is refused.
    p->addObjectChannel(11, "", "");
    YAML::Emitter wider;
    p->write(wider, v051);
    EXPECT_THROW(Presentation(system.sys(), Presentation::home, dir.path(), YAML::Load(wider.c_str()), false, v051),
                 Presentation::InvalidFormatException);
    EXPECT_TRUE(system.logged("Mismatched channel count between presentation and audio file"));
}

// Uses both ways a map can point outside its folder, a relative path with .. for the metadata and
// an absolute path for the audio. Such a presentation can be opened, but writing audio returns
// false and arming throws, even though it was opened for writing.
TEST_F(PresentationAudio, FilesOutsideTheFolderAreNeverWritten)
{
    ScratchDir other;
    // Four channels, to match the four objects in the map; otherwise opening would already fail on
    // the channel count. The inner block closes the file before its size is taken.
    const auto audio = other / "outside.audio";
    { CafFile(system.sys(), audio, 4, 48000.0, "wb"); }
    const auto before = std::filesystem::file_size(audio);
    const std::string yaml = "simplified: false\nmetadata: ../" + other.path().filename().string() +
                             "/outside.metadata\naudio: " + audio.string() +
                             "\noffset: 0\nbedInstances: []\nobjects:\n  - {ID: 10}\n  - {ID: 11}\n  - {ID: 12}\n"
                             "  - {ID: 13}\n";
    auto opened = std::make_unique<Presentation>(system.sys(), Presentation::home, dir.path(), YAML::Load(yaml), true,
                                                 v051);
    std::vector<std::vector<int32_t>> buffers;
    std::vector<int32_t*> rows;
    fill(buffers, rows, 4);
    EXPECT_FALSE(opened->writeAudio(rows.data(), 4, 12, {}, 0, false));
    EXPECT_THROW(opened->recordArm(true), Presentation::FileIoException);
    EXPECT_FALSE(std::filesystem::exists(other / "outside.metadata"));
    // Destroying the presentation first means that anything written while closing the audio file
    // would show up in the size.
    opened.reset();
    EXPECT_EQ(std::filesystem::file_size(audio), before);
}

// The marker counts only within the file name. A folder called reel_none_ must not hide a real
// take.audio, while x_none_y means no audio although the marker stands in the middle.
TEST_F(PresentationAudio, NoneMarksOnlyTheFileName)
{
    const auto folder = dir / "reel_none_";
    std::filesystem::create_directory(folder);
    { CafFile(system.sys(), folder / "take.audio", 1, 96000.0, "wb"); }
    const std::string objects = "\noffset: 0\nbedInstances: []\nobjects:\n  - {ID: 10}\n";
    Presentation withAudio(system.sys(), Presentation::home, folder,
                           YAML::Load("simplified: false\nmetadata: take.metadata\naudio: take.audio" + objects), false,
                           v051);
    EXPECT_TRUE(withAudio.hasAudioFile());
    // The map has no sample rate, so 96000 can only come from the audio file; without one the
    // value is the default of 48000.
    EXPECT_EQ(withAudio.getSampleRate(), 96000.0);
    Presentation without(system.sys(), Presentation::home, folder,
                         YAML::Load("simplified: false\nmetadata: take.metadata\naudio: x_none_y" + objects), false,
                         v051);
    EXPECT_FALSE(without.hasAudioFile());
    EXPECT_EQ(without.getSampleRate(), 48000.0);
}

TEST(Presentation, EveryBedLabelAndAliasRoundTripsInBothForms)
{
    // The position in this list is the label number, from 0 for L to 36 for LFE2. These are the
    // names the writer uses; the aliases below are accepted only when reading.
    const char* const written[] = {"L",   "R",   "C",    "LFE",  "Lss",  "Rss",  "Lrs", "Rrs", "Lts", "Rts",
                                   "LsD", "RsD", "Lnf",  "Rnf",  "Cb",   "Ls",   "Rs",  "Lw",  "Rw",  "Le",
                                   "Re",  "HRC", "Cts",  "Lh",   "Rh",   "Ch",   "Ltsf", "Rtsf", "Ltsr", "Rtsr",
                                   "Ltm", "Rtm", "Lfh",  "Rfh",  "Lrh",  "Rrh",  "LFE2"};
    const std::pair<const char*, uint32_t> aliases[] = {{"Lb", 6},  {"Rb", 7},   {"Lc", 8},  {"Rc", 9},
                                                        {"Cc", 22}, {"Lvh", 32}, {"Rvh", 33}};
    for (uint32_t label = 0; label < bedChannelLabelCount; ++label) {
        // 99 lies outside the labels 0 to 36, so a lookup that reports success without storing a
        // result fails the comparison.
        uint32_t read = 99;
        EXPECT_TRUE(bedChannelLabelFromName(written[label], read));
        EXPECT_EQ(read, label) << written[label];
        EXPECT_STREQ(bedChannelLabelName(label), written[label]);
    }
    for (const auto& alias : aliases) {
        uint32_t read = 99;
        EXPECT_TRUE(bedChannelLabelFromName(alias.first, read));
        EXPECT_EQ(read, alias.second) << alias.first;
    }
    // Names are matched exactly: case, surrounding spaces and partial names all matter.
    for (const char* none : {"", "lfe", "l", "LFE3", "Left", "Cc "}) {
        uint32_t read = 99;
        EXPECT_FALSE(bedChannelLabelFromName(none, read)) << none;
    }
    // Labels past the last one give an empty string, not a null pointer.
    EXPECT_STREQ(bedChannelLabelName(37), "");
    EXPECT_STREQ(bedChannelLabelName(38), "");

    // All 37 labels in one bed, through the 0.5 and the 0.4 form.
    LoggingSystem system;
    ScratchDir dir;
    auto p = createPresentation(system.sys(), dir.path(), "_none_");  // no audio file to open
    p->addBedInstance("all", "");
    for (uint32_t label = 0; label < bedChannelLabelCount; ++label)
        p->addBedChannel(label, label);
    // Label and id are equal in memory for every channel. The 0.4 form writes the id as 128 plus
    // the label, so label 36 becomes 164 and must come back as 36, while the 0.5 form writes it
    // unchanged.
    for (const Version& version : {v051, v04}) {
        SCOPED_TRACE(version.toString());
        const std::string text = emit(*p, version);
        auto back = openYaml(system.sys(), text, version, dir.path());
        ASSERT_EQ(back->getChannelCount(), size_t(bedChannelLabelCount));
        for (uint32_t label = 0; label < bedChannelLabelCount; ++label) {
            EXPECT_EQ(back->getChannel(label).label, label);
            EXPECT_EQ(back->getChannel(label).id, label);
            EXPECT_EQ(back->getChannel(label).kind, 1u);
        }
    }
}
