/*
 * Checks the text form of channel metadata from both sides: what the writer puts out, byte for
 * byte, and what the reader makes of written, hand-made, malformed and generated text. Tests build
 * a text through writeHeader, writeEvent and writeEventsEnd, or by hand, and pass it to readAll,
 * which returns the states the reader hands out. Two comparison helpers hold these against the
 * expected states without tolerance. The later tests turn to number parsing and to input taken in
 * blocks, with std::from_chars or a reading of the plain text as reference.
 */
#include "PresentationMetadataFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "OtmfTestSupport.h"

using namespace tavrel_storage;
using otmf_test::LoggingSystem;
using Metadata = PresentationMetadataFile;

namespace {

constexpr float minusInf = -std::numeric_limits<float>::infinity();

// The remaining fields keep the defaults of ChannelState, and the expected texts build on them: an
// active channel with x and y at 0.5 and z at 0, which is written as "pos: [0, -0, 0]".
ChannelState objectAt(uint32_t id, uint64_t pos)
{
    ChannelState s;
    s.id = id;
    s.samplePos = pos;
    return s;
}

// Everything a reader hands out for a file's text.
std::vector<ChannelState> readAll(tavrel_storage_sys_s* sys, const std::string& text, bool* started = nullptr,
                                  double* rate = nullptr)
{
    std::istringstream in(text);
    Metadata file(sys, 0.0);
    std::vector<ChannelState> events;
    // False means that the header held no events list. A malformed file leaves by exception
    // instead, past finishReadingEvents and straight to the caller, which is how the error test
    // sees it.
    const bool ok = file.startReadingEvents(in, nullptr, nullptr);
    if (started)
        *started = ok;
    if (ok) {
        ChannelState s;
        while (file.readNextEvent(s)) {
            events.push_back(s);
            if (!file.updateReadProgress())
                break;
        }
        // Progress is reported once more after the read that found no further event, since only
        // then is the whole text consumed.
        file.updateReadProgress();
    }
    file.finishReadingEvents();
    // The file object was built with a rate of 0, so a caller that gets 48000 here knows it came
    // from the header.
    if (rate)
        *rate = file.getSampleRate();
    return events;
}

// Pass false for a bed channel: its items never carry position, zones, size and the other fields
// below the early return, so only the common fields can be compared. The floats are compared with
// ==, so minus infinity matches itself and 0 matches -0.
void expectSameState(const ChannelState& a, const ChannelState& b, bool object)
{
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.samplePos, b.samplePos);
    EXPECT_EQ(a.active, b.active);
    EXPECT_EQ(a.importance, b.importance);
    EXPECT_EQ(a.gain, b.gain);
    EXPECT_EQ(a.rampLength, b.rampLength);
    EXPECT_EQ(a.trimBypass, b.trimBypass);
    EXPECT_EQ(a.headTrackMode, b.headTrackMode);
    EXPECT_EQ(a.binauralRenderMode, b.binauralRenderMode);
    if (!object)
        return;
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
    EXPECT_EQ(a.snap, b.snap);
    EXPECT_EQ(a.elevation, b.elevation);
    EXPECT_EQ(a.zones, b.zones);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.decorr, b.decorr);
    EXPECT_EQ(a.dialog, b.dialog);
    EXPECT_EQ(a.music, b.music);
    EXPECT_EQ(a.screenFactor, b.screenFactor);
    EXPECT_EQ(a.depthFactor, b.depthFactor);
}

// expectSameState without a check per field, for long sequences: the details only on a difference.
void expectSameObjectState(const ChannelState& a, const ChannelState& b)
{
    // The tuple holds the same fields that expectSameState checks with its last argument true. A
    // new field belongs in both: one that is only in the tuple would trigger the detailed check
    // without any failure being reported, and one that is only in the detailed check would never
    // trigger it.
    auto fields = [](const ChannelState& s) {
        return std::make_tuple(s.id, s.samplePos, s.x, s.y, s.z, s.elevation, s.zones, s.decorr, s.size, s.importance,
                               s.snap, s.rampLength, s.dialog, s.music, s.screenFactor, s.depthFactor, s.active,
                               s.gain, s.headTrackMode, s.binauralRenderMode, s.trimBypass);
    };
    if (fields(a) != fields(b))
        expectSameState(a, b, true);
}

// The second item shows the format's economy: it has no ID because the channel is the same as
// before, and apart from its position in time only "pos" changed. There is no line end after the
// last line, and the writer must reproduce that too.
const char* const exampleFile =
    "sampleRate: 48000\n"
    "events:\n"
    "  - ID: 10\n"
    "    samplePos: 0\n"
    "    active: true\n"
    "    pos: [0, -0, 0]\n"
    "    snap: false\n"
    "    elevation: true\n"
    "    zones: all\n"
    "    size: 0\n"
    "    decorr: 0\n"
    "    importance: 1\n"
    "    gain: 0\n"
    "    rampLength: 0\n"
    "    trimBypass: false\n"
    "    dialog: -1\n"
    "    music: -1\n"
    "    screenFactor: 0\n"
    "    depthFactor: 0.25\n"
    "    headTrackMode: undefined\n"
    "    binauralRenderMode: undefined\n"
    "  - samplePos: 480\n"
    "    pos: [0.5, 0.5, 0]";

}  // namespace

TEST(PresentationMetadataFile, WritesTheDocumentedExampleAndReadsItBack)
{
    LoggingSystem system;
    std::ostringstream out;
    Metadata file(system.sys(), 48000.0);
    file.writeHeader(out);
    ChannelState e = objectAt(10, 0);
    ASSERT_TRUE(file.writeEvent(out, e, false, false));
    // Each event passes the full state and the writer finds the differences itself. On paper x and
    // y run from -1 to 1, with y turned round: x 0.75 gives 2 * 0.75 - 1 = 0.5, and y 0.25 gives 1
    // - 2 * 0.25 = 0.5.
    e.samplePos = 480;
    e.x = 0.75f;
    e.y = 0.25f;
    ASSERT_TRUE(file.writeEvent(out, e, false, false));
    file.writeEventsEnd(out);
    EXPECT_EQ(out.str(), exampleFile);

    double rate = 0;
    const auto events = readAll(system.sys(), out.str(), nullptr, &rate);
    EXPECT_EQ(rate, 48000.0);
    ASSERT_EQ(events.size(), 2u);
    // The first state must be complete as it was at position 0. The second takes the values its
    // item leaves out from the first.
    expectSameState(events[0], objectAt(10, 0), true);
    expectSameState(events[1], e, true);
}

TEST(PresentationMetadataFile, EmptyListsReadAsNoEvents)
{
    LoggingSystem system;
    std::ostringstream out;
    // The header carries a whole number of samples per second: the fraction is cut off, not
    // rounded, so 96000.7 becomes 96000 and not 96001.
    Metadata file(system.sys(), 96000.7);
    file.writeHeader(out);
    file.writeEventsEnd(out);
    EXPECT_EQ(out.str(), "sampleRate: 96000\nevents:\n  []");

    for (const char* text : {"sampleRate: 96000\nevents:\n  []", "sampleRate: 48000\nevents: []",
                             "sampleRate: 48000\nevents: []\n", "version: 0.4\nsampleRate: 48000\nevents:\n"}) {
        SCOPED_TRACE(text);
        // Starts as false so that the true must come from the reader. An events key with nothing
        // after it still counts as a started, empty list, unlike a header that has no such key.
        bool started = false;
        EXPECT_TRUE(readAll(system.sys(), text, &started).empty());
        EXPECT_TRUE(started);
    }
}

TEST(PresentationMetadataFile, WritesOnlyWhatChanged)
{
    LoggingSystem system;
    std::ostringstream out;
    Metadata file(system.sys(), 48000.0);
    file.writeHeader(out);
    ChannelState a = objectAt(10, 0);
    ChannelState b = objectAt(11, 0);
    ASSERT_TRUE(file.writeEvent(out, a, false, false));
    ASSERT_TRUE(file.writeEvent(out, b, false, false));
    std::string before = out.str();

    // Unchanged: nothing; forced: an item with its position only.
    b.samplePos = 100;
    ASSERT_TRUE(file.writeEvent(out, b, false, false));
    EXPECT_EQ(out.str(), before);
    // The call before wrote nothing, so the forced item still has to state position 100. It needs
    // no ID, because channel 11 was also the last one written.
    ASSERT_TRUE(file.writeEvent(out, b, false, true));
    EXPECT_EQ(out.str().substr(before.size()), "\n  - samplePos: 100\n    pos: [0, -0, 0]");

    // Same channel and position again: neither "ID" nor "samplePos"; another channel: "ID".
    before = out.str();
    b.gain = -6.0f;
    ASSERT_TRUE(file.writeEvent(out, b, false, false));
    // Channel 10 follows an item of channel 11, so its ID is needed again, while position 100 is
    // already the current one and is left out. An item thus opens with whichever key comes first,
    // here "gain" and then "ID".
    a.samplePos = 100;
    a.size = 1e-6f;
    ASSERT_TRUE(file.writeEvent(out, a, false, false));
    EXPECT_EQ(out.str().substr(before.size()), "\n  - gain: -6\n  - ID: 10\n    size: 1e-06");

    // A falling position is refused and changes nothing.
    before = out.str();
    a.samplePos = 99;
    a.gain = 1.0f;
    // Position 99 lies before the last written 100. The order holds across channels, since items
    // state their position only when it changes; the refusal comes as a false return and a log
    // line, not as an exception.
    EXPECT_FALSE(file.writeEvent(out, a, false, false));
    EXPECT_EQ(out.str(), before);
    EXPECT_TRUE(system.logged("bad metadata write event sequence, sample position 99, lastEventSamplePosition 100"))
        << system.all();
}

TEST(PresentationMetadataFile, BedChannelsCarryOnlyTheirKeys)
{
    LoggingSystem system;
    std::ostringstream out;
    Metadata file(system.sys(), 48000.0);
    file.writeHeader(out);
    ChannelState bed = objectAt(2, 0);
    // The third argument marks a bed channel, the fourth forces an item. Even the first item,
    // which otherwise lists everything, leaves out the keys that only objects have.
    ASSERT_TRUE(file.writeEvent(out, bed, true, false));
    EXPECT_EQ(out.str(),
              "sampleRate: 48000\nevents:\n  - ID: 2\n    samplePos: 0\n    active: true\n    importance: 1\n"
              "    gain: 0\n    rampLength: 0\n    trimBypass: false\n    headTrackMode: undefined\n"
              "    binauralRenderMode: undefined");
    const std::string before = out.str();
    bed.samplePos = 10;
    bed.x = 0.1f;  // no position for a bed channel
    // A later sample position is no reason for an item on its own, and x does not count as a
    // change here, so the text must stay as it is.
    ASSERT_TRUE(file.writeEvent(out, bed, true, false));
    EXPECT_EQ(out.str(), before);
}

TEST(PresentationMetadataFile, MinusInfinityGainRoundTrips)
{
    LoggingSystem system;
    std::ostringstream out;
    Metadata file(system.sys(), 48000.0);
    file.writeHeader(out);
    ChannelState e = objectAt(12, 0);
    e.gain = minusInf;
    ASSERT_TRUE(file.writeEvent(out, e, false, false));
    EXPECT_NE(out.str().find("\n    gain: -.inf"), std::string::npos);
    // Infinite values never compare equal, so each event of an active channel repeats the line.
    const std::string before = out.str();
    // Only the position moves, yet an item with the gain line appears. Code that counts items must
    // not take an unchanged gain of minus infinity for silence in the file.
    e.samplePos = 48;
    ASSERT_TRUE(file.writeEvent(out, e, false, false));
    EXPECT_EQ(out.str().substr(before.size()), "\n  - samplePos: 48\n    gain: -.inf");
    const auto events = readAll(system.sys(), out.str());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].gain, minusInf);
}

TEST(PresentationMetadataFile, ChangesWhileInactiveAreWrittenOnceActive)
{
    LoggingSystem system;
    std::ostringstream out;
    Metadata file(system.sys(), 48000.0);
    file.writeHeader(out);
    ChannelState e = objectAt(10, 0);
    ASSERT_TRUE(file.writeEvent(out, e, false, false));
    e.samplePos = 100;
    // The channel goes inactive in the same event that changes x and gain. The item carries the
    // activity alone, and the two values have to be held back.
    e.active = 0;
    e.x = 1.0f;
    e.gain = -3.0f;
    ASSERT_TRUE(file.writeEvent(out, e, false, false));
    std::string before = out.str();
    // The search from the end for "\n  - " cuts out the last item.
    EXPECT_EQ(before.substr(before.rfind("\n  - ")), "\n  - samplePos: 100\n    active: false");
    e.samplePos = 200;
    e.zones = 3;
    ASSERT_TRUE(file.writeEvent(out, e, false, false));
    EXPECT_EQ(out.str(), before);  // still inactive: nothing yet
    e.samplePos = 300;
    // The writer has to compare with what it last wrote, not with what it was last given: x and
    // gain changed at 100 and zones at 200, none of them at 300, and yet all three appear here.
    // Comparing with the previous call would lose them.
    e.active = 1;
    ASSERT_TRUE(file.writeEvent(out, e, false, false));
    EXPECT_EQ(out.str().substr(before.size()),
              "\n  - samplePos: 300\n    active: true\n    pos: [1, -0, 0]\n    zones: screen only\n    gain: -3");
    const auto events = readAll(system.sys(), out.str());
    // Three events come from four calls, because the one at position 200 left no item.
    ASSERT_EQ(events.size(), 3u);
    expectSameState(events[2], e, true);
}

TEST(PresentationMetadataFile, ReaderAcceptsWhatTheFormatAllows)
{
    LoggingSystem system;
    const std::string header = "sampleRate: 48000\nevents:\n";
    // The last four fields are the expected values of the last event read; a row leaves the
    // default where it says nothing about a field.
    struct Case {
        const char* name;
        std::string items;
        uint32_t id;
        uint64_t samplePos;
        float size;
        uint8_t snap;
    };
    // An objectID counts from the first object, ten above the plain ID: 3 gives 13, and 4294967285
    // gives 4294967295, the largest 32-bit value. Inside the list, blank lines, comments, unknown
    // keys and lines without a colon are passed over, whereas the header refuses such blank,
    // comment and colon-less lines.
    const Case cases[] = {
        {"objectID", "  - objectID: 3\n    samplePos: 5", 13, 5, 0.0f, 0},
        {"uniform size3D", "  - ID: 11\n    size3D: [0.5, 0.5, 0.5]", 11, 0, 0.5f, 0},
        {"size3D blanks, no bracket", "  - ID: 11\n    size3D: [ 0.25,0.25, 0.25", 11, 0, 0.25f, 0},
        {"unknown key and comment", "  - ID: 11\n    colour: red\n    # note\n    size: 2", 11, 0, 2.0f, 0},
        {"blank line in list", "  - ID: 11\n\n    snap: true", 11, 0, 0.0f, 1},
        {"untrue reads true", "  - ID: 11\n    snap: untrue", 11, 0, 0.0f, 1},
        {"blanks around integers", "  - ID:  11 \n    samplePos: +12\t", 11, 12, 0.0f, 0},
        {"largest object", "  - objectID: 4294967285", 4294967295u, 0, 0.0f, 0},
        {"position past 2^31", "  - ID: 11\n    samplePos: 3000000000", 11, 3000000000u, 0.0f, 0},
        {"position past 2^32", "  - ID: 11\n    samplePos: 9000000000000", 11, 9000000000000u, 0.0f, 0},
        {"carriage returns", "  - ID: 11\r\n    snap: true\r\n    size: 3\r\n", 11, 0, 3.0f, 1},
        {"one-line last item", "  - ID: 11\n    size: 1\n  - size: 4", 11, 0, 4.0f, 0},
        // Lines that start like the usual keys but are not them.
        {"near the usual keys", "  - ID: 11\n    IDs: 5\n    po: [1, 1, 1]\n    pos\n    pos [1, 1, 1]\n    I\n    ID\n    size: 2",
         11, 0, 2.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto events = readAll(system.sys(), header + c.items);
        ASSERT_FALSE(events.empty());
        // The last event is the one checked, so in the row with two items the size is 4 from the
        // second and the ID 11 is carried over from the first.
        const ChannelState& e = events.back();
        EXPECT_EQ(e.id, c.id);
        EXPECT_EQ(e.samplePos, c.samplePos);
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(e.snap, c.snap);
    }
    // Header: any order, unknown keys ignored, version optional or at least 0.4.
    for (const char* text : {"events:\n  - ID: 1\n", "version: 0.4\nsampleRate: 48000\ncreator: x\nevents:\n  - ID: 1"}) {
        SCOPED_TRACE(text);
        bool started = false;
        // The first text has no sampleRate, which is required, so the line is put in front of it.
        // The second brings its own between other keys and stays as it is.
        const auto events = readAll(system.sys(), std::string(text).find("sampleRate") == std::string::npos
                                                      ? std::string("sampleRate: 48000\n") + text
                                                      : std::string(text),
                                    &started);
        EXPECT_TRUE(started);
        EXPECT_EQ(events.size(), 1u);
    }
}

// Each row is one malformed file, with the exception type and the log line it must give.
TEST(PresentationMetadataFile, MalformedFilesGiveTheirErrors)
{
    enum Kind { invalidMetadata, unsupportedVersion, plain };
    struct Case {
        const char* name;
        std::string text;
        Kind kind;
        std::string log;
    };
    // Ends inside an open item of channel 11, so a row only has to append the faulty key line with
    // its four blanks.
    const std::string h = "sampleRate: 48000\nevents:\n  - ID: 11\n";
    // The range rows sit one step past the limit: 9223372036854775808 is 2^63, 4294967296 is 2^32,
    // and objectID 4294967286 plus 10 gives 2^32 as well. The log line quotes the value as it
    // stood in the file, trailing blanks included, and the row without an ID quotes its whole line
    // with the indentation.
    const Case cases[] = {
        {"blank line in header", "sampleRate: 48000\n\nevents:\n", invalidMetadata, "Expecting <key>: <value> pair"},
        {"comment in header", "# made by hand\nsampleRate: 48000\nevents:\n", invalidMetadata,
         "Expecting <key>: <value> pair"},
        {"no colon", "sampleRate 48000\nevents:\n", invalidMetadata, "Expecting <key>: <value> pair"},
        {"old version", "version: 0.3.9\nsampleRate: 48000\nevents:\n", unsupportedVersion,
         "Unsupported metadata version: 0.3.9"},
        {"version not a number", "version: abc\nsampleRate: 48000\nevents:\n", unsupportedVersion,
         "Unsupported metadata version: abc"},
        {"no sampleRate", "version: 0.5\nevents:\n  []", plain, "Required sampleRate key is not found"},
        {"zero sampleRate", "sampleRate: 0\nevents:\n  []", plain, "Invalid sampleRate value: 0"},
        {"bad sampleRate", "sampleRate: fast\nevents:\n  []", invalidMetadata, "Invalid integer value: fast"},
        {"fractional sampleRate", "sampleRate: 48000.5\nevents:\n  []", invalidMetadata,
         "Invalid integer value: 48000.5"},
        {"pos not bracketed", h + "    pos: 0, 0, 0", invalidMetadata, "Invalid pos value format: 0, 0, 0"},
        {"pos two numbers", h + "    pos: [0, 0]", invalidMetadata, "Invalid pos value format: [0, 0]"},
        {"pos blank before comma", h + "    pos: [0 , 0, 0]", invalidMetadata, "Invalid pos value format: [0 , 0, 0]"},
        {"size3D short", h + "    size3D: [1]", invalidMetadata, "Invalid size3D value: [1]"},
        {"size3D not uniform", h + "    size3D: [0.5, 0.4, 0.5]", invalidMetadata,
         "Unsupported size3D value: [0.5, 0.4, 0.5]"},
        {"capital True", h + "    snap: True", invalidMetadata, "Unexpected boolean value: True"},
        {"position too large", h + "    samplePos: 9223372036854775808", invalidMetadata,
         "Integer value out of range: 9223372036854775808"},
        {"negative position", h + "    samplePos: -1", invalidMetadata, "Integer value out of range: -1"},
        {"rampLength too large", h + "    rampLength: 4294967296", invalidMetadata,
         "Integer value out of range: 4294967296"},
        {"negative rampLength", h + "    rampLength: -1", invalidMetadata, "Integer value out of range: -1"},
        {"trailing text after integer", h + "    samplePos: 12abc", invalidMetadata, "Invalid integer value: 12abc"},
        {"ID with trailing text", "sampleRate: 48000\nevents:\n  - ID: 11 12", invalidMetadata,
         "Invalid integer value: 11 12"},
        {"negative ID", "sampleRate: 48000\nevents:\n  - ID: -1", invalidMetadata, "Integer value out of range: -1"},
        {"object past the largest ID", "sampleRate: 48000\nevents:\n  - objectID: 4294967286", invalidMetadata,
         "Integer value out of range: 4294967286"},
        {"rampLength words", h + "    rampLength: long", invalidMetadata, "Invalid integer value: long"},
        {"float out of range", h + "    size: 1e999", invalidMetadata, "Double value out of range: 1e999"},
        {"float not a number", h + "    size: nan", invalidMetadata, "Double value is not a number: nan"},
        {"unknown zones", h + "    zones: everywhere ", invalidMetadata, "Unsupported zones: everywhere "},
        {"unknown headTrackMode", h + "    headTrackMode: Off", invalidMetadata, "Unsupported headTrackMode: Off"},
        {"unknown binauralRenderMode", h + "    binauralRenderMode: mid", invalidMetadata,
         "Unsupported binauralRenderMode: mid"},
        {"value ends at colon", h + "    size:", invalidMetadata, "Invalid double value: "},
        {"value one past colon", h + "    pos: ", invalidMetadata, "Invalid pos value format: "},
        {"boolean ends at colon", h + "    active:", invalidMetadata, "Unexpected boolean value: "},
        {"ID ends at colon", "sampleRate: 48000\nevents:\n  - ID:", invalidMetadata, "Invalid integer value: "},
        {"ID ends at colon, line end follows", "sampleRate: 48000\nevents:\n  - ID:\n", invalidMetadata,
         "Invalid integer value: "},
        {"pos ends at colon", h + "    pos:", invalidMetadata, "Invalid pos value format: "},
        {"pos ends at colon, line end follows", h + "    pos:\r\n", invalidMetadata, "Invalid pos value format: "},
        {"value before any ID", "sampleRate: 48000\nevents:\n  - samplePos: 0\n    size: 1", invalidMetadata,
         "Event value before any channel ID:   - samplePos: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new system for each row, so that a line logged by an earlier row cannot satisfy the
        // check of this one.
        LoggingSystem system;
        try {
            // The result does not matter here. The two specific types are caught ahead of
            // Metadata::Exception, so a row of kind plain passes only if the exception is neither
            // of them.
            readAll(system.sys(), c.text);
            ADD_FAILURE() << "no exception";
        } catch (const Metadata::InvalidMetadataException&) {
            EXPECT_EQ(c.kind, invalidMetadata);
        } catch (const Metadata::UnsupportedMetadataVersionException&) {
            EXPECT_EQ(c.kind, unsupportedVersion);
        } catch (const Metadata::Exception&) {
            EXPECT_EQ(c.kind, plain);
        }
        EXPECT_TRUE(system.logged(c.log)) << system.all();
    }
}

TEST(PresentationMetadataFile, HeadersWithoutEventsOrLines)
{
    LoggingSystem system;
    for (const char* text : {"", "sampleRate: 48000", "sampleRate: 48000\nversion: 0.5\n"}) {
        SCOPED_TRACE(text);
        // Starts as true, the opposite of what is expected. A header that ends before an events
        // key is reported by the return value alone, even when it is empty; exceptions are left to
        // malformed content.
        bool started = true;
        EXPECT_TRUE(readAll(system.sys(), text, &started).empty());
        EXPECT_FALSE(started);
    }
}

TEST(PresentationMetadataFile, ProgressReachesTheEndAndCanStop)
{
    LoggingSystem system;
    std::vector<float> reported;
    // The callback has no captures, so that it converts to a plain function pointer; the vector
    // reaches it through the user pointer given to startReadingEvents. Returning true lets the
    // reading go on.
    auto record = [](float fraction, void* user) {
        static_cast<std::vector<float>*>(user)->push_back(fraction);
        return true;
    };
    std::istringstream in(exampleFile);
    Metadata file(system.sys(), 0.0);
    ASSERT_TRUE(file.startReadingEvents(in, record, &reported));
    ChannelState s;
    while (file.readNextEvent(s))
        file.updateReadProgress();
    // This call after the last event is the one that has to report exactly 1.
    file.updateReadProgress();
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), 1.0f);

    // A callback that returns false does not end the reading by itself. updateReadProgress passes
    // the false on, and the caller is expected to leave its loop, as readAll does.
    auto stop = [](float, void*) { return false; };
    std::istringstream again(exampleFile);
    Metadata second(system.sys(), 0.0);
    ASSERT_TRUE(second.startReadingEvents(again, stop, nullptr));
    ASSERT_TRUE(second.readNextEvent(s));
    EXPECT_FALSE(second.updateReadProgress());
}

// Generated sequences of objects and bed channels, with inactive periods and silent gains, read
// back as the states that were written. Values sit on a grid that the 7-digit text keeps exact.
TEST(PresentationMetadataFile, RoundTripsGeneratedSequences)
{
    LoggingSystem system;
    // The fixed seed gives the same sequences in each run, so a failing round can be repeated.
    std::mt19937 random(20261216);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::ostringstream out;
        Metadata writer(system.sys(), 48000.0);
        writer.writeHeader(out);
        std::map<uint32_t, ChannelState> current;
        std::map<uint32_t, bool> isBed;
        for (uint32_t id : {0u, 1u, 3u, 10u, 11u, 127u}) {
            current[id] = objectAt(id, 0);
            isBed[id] = id < 10;
        }
        // Gives a multiple of 1/steps from -1 to 1. With 4 steps, the remainder of 9 runs from 0
        // to 8, less 4 from -4 to 4, and divided by 4 from -1 to 1 by quarters. The conversion to
        // int comes before the subtraction, which would otherwise wrap round in unsigned
        // arithmetic.
        auto grid = [&](int steps) { return float(int(random() % (2 * steps + 1)) - steps) / float(steps); };
        struct Written {
            ChannelState state;
            bool object;
        };
        std::vector<Written> items;
        // Starts at 0, 2^31 or 2^32. Widening before the shift keeps the last of these,
        // 4294967296, which 32 bits cannot hold.
        uint64_t pos = uint64_t(random() % 3) << 31;  // past 2^31 in some rounds
        for (int n = 0; n < 200; ++n) {
            // About one step in three is zero, so that several events share a position and the
            // writer leaves out samplePos. The position never falls, so that writeEvent never has
            // a reason to refuse.
            pos += random() % 3 == 0 ? 0 : random() % 4800;
            const uint32_t id = std::next(current.begin(), long(random() % current.size()))->first;
            // The event starts from the channel's latest state and is stored back below, whether
            // or not it gets written. Changes made while a channel is inactive therefore pile up
            // and must all be there once it is active again.
            ChannelState e = current[id];
            e.samplePos = pos;
            switch (random() % 9) {
            // x and y move by 1/128, which is 1/64 in the text: 1/64 is 0.015625 and 63/64 is
            // 0.984375, both within seven digits. A finer grid could be rounded in the text and
            // would fail the exact comparison.
            case 0: e.x = grid(64) * 0.5f + 0.5f, e.y = grid(64) * 0.5f + 0.5f, e.z = grid(8) * 0.5f + 0.5f; break;
            case 1: e.active = !e.active; break;
            case 2: e.gain = random() % 2 ? minusInf : grid(16) * 20.0f; break;
            case 3: e.size = grid(16) * 0.5f + 0.5f, e.decorr = float(random() % 2); break;
            case 4: e.zones = random() % 6, e.snap = random() % 2, e.elevation = random() % 2; break;
            // The modes run from -1 to 1 and from -1 to 2. The cast to a signed type has to come
            // first, since 0 - 1 is not -1 in unsigned arithmetic.
            case 5: e.headTrackMode = int32_t(random() % 3) - 1, e.binauralRenderMode = int32_t(random() % 4) - 1; break;
            case 6: e.rampLength = random() % 1000, e.trimBypass = random() % 2; break;
            case 7: e.dialog = grid(4), e.music = grid(4), e.screenFactor = grid(4), e.depthFactor = grid(4); break;
            default: e.importance = grid(8) * 0.5f + 0.5f; break;
            }
            current[id] = e;
            // Whether an item was written shows only in the length of the text. Many events leave
            // none, for instance a new x on a bed channel or any change but activity on an
            // inactive one, while the reader gives one event for each item. Only events that made
            // the text grow can therefore be expected back.
            const size_t before = out.str().size();
            ASSERT_TRUE(writer.writeEvent(out, e, isBed[id], false));
            if (out.str().size() != before)
                items.push_back({e, !isBed[id]});
        }
        writer.writeEventsEnd(out);
        const auto events = readAll(system.sys(), out.str());
        ASSERT_EQ(events.size(), items.size()) << out.str();
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            // While a channel is inactive only its activity is carried.
            if (items[i].state.active)
                expectSameState(events[i], items[i].state, items[i].object);
            else
                EXPECT_EQ(events[i].active, 0);
            // Each state builds on the one before, so one wrong event would bring failures for
            // those that follow; the first is enough.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

TEST(PresentationMetadataFile, FloatTextHasSevenSignificantDigits)
{
    // 1234567 uses up the seven digits and stays plain. 12345678 has eight, so it is rounded to
    // 1.234568 and gets an exponent. The sign of -0 has to survive, because the first position of
    // an object is written with it.
    const std::pair<float, const char*> cases[] = {
        {1e-8f, "1e-08"}, {0.25f, "0.25"},    {1.0f, "1"},           {-1.0f, "-1"},
        {-0.0f, "-0"},    {0.1f, "0.1"},      {1234567.0f, "1234567"}, {12345678.0f, "1.234568e+07"},
        {0.3333333f, "0.3333333"}, {-2.5e-5f, "-2.5e-05"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatEventFloat(c.first), c.second);
}

// Number texts read by the short decimal path and by the general parser give the same bits: the
// reference is the general parser with the reader's saturation to float.
TEST(PresentationMetadataFile, NumbersReadAsTheGeneralParserReadsThem)
{
    LoggingSystem system;
    Metadata file(system.sys(), 48000.0);
    // The general parser's double, rounded to a float; the largest float for what lies less than
    // half a step past it.
    auto reference = [](const std::string& text) {
        const char* p = text.c_str();
        // std::from_chars takes neither leading blanks nor a plus sign, both of which the reader
        // accepts, so they are skipped here. A plus directly before a minus is left in place and
        // is not taken as a number.
        while (*p == ' ')
            ++p;
        if (*p == '+' && p[1] != '-')
            ++p;
        double value = 0;
        std::from_chars(p, text.c_str() + text.size(), value);
        // For example, 3.4028235e38 as a double lies slightly above the largest float, about
        // 3.40282347e38, but less than half a step, so the largest float is the right answer.
        // 3.4028236e38 is farther away than that and is among the refused texts.
        if (std::fabs(value) > std::numeric_limits<float>::max())
            return value < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
        return float(value);
    };
    auto expectSame = [&](const std::string& text) {
        const float got = file.strtof(text.c_str());
        const float want = reference(text);
        // Compares the bits, since == would let 0 pass for -0.
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text << ": " << got << " != " << want;
    };
    // Some of these sit at the edges of exact storage: 16777217 is 2^24 + 1, which no float holds,
    // and 9007199254740993 is 2^53 + 1, which no double holds. 1e-320 is still a double and reads
    // as the float 0, whereas 1e-400 is below the smallest double and is refused in the next list.
    for (const char* text :
         {"0", "-0", "1", "-1", "0.25", "0.4539905", "-0.9876543", "+0.5", "  0.5", "0.5 ", "1.", ".5", "-.5",
          "1e-08", "1.5e3", "2E2", "12345678", "16777217", "9007199254740992", "9007199254740993",
          "9007199254740993.5", "0.30000000000000004", "1234567890123456789", "12345678901234567890",
          "0.1234567890123456789012", "0.12345678901234567890123", "0.00000000000000000000001", "3.4028235e38",
          "3.40282347e+38", "-3.40282347e+38", "1e-320", "00000000000000000000000000001.5"})
        expectSame(text);
    // A value is read whole: trailing text, hexadecimal, infinities and what no float holds are none.
    for (const char* text : {"inf", "-inf", "nan", "3.4028236e38", "1e39", "-1e39", "1e999", "1e-400", "0x10", "0x1p-1",
                             "1,5", "1.x", "7.5abc", "1.25.5", "5e", "0.5e+1x", "- 1", ""})
        EXPECT_THROW(file.strtof(text), Metadata::InvalidMetadataException) << text;
    // Decimals of every length the writer and other tools produce, and longer ones.
    std::mt19937_64 random(20261217);
    for (int n = 0; n < 20000; ++n) {
        // Only decides between "0", one time in twelve, and a random whole part of up to twelve
        // digits. With up to 25 decimals, a text can have 37 digits, far more than a 64-bit
        // integer holds.
        const int whole = int(random() % 12);
        const int fraction = int(random() % 26);
        std::string text = random() % 2 ? "-" : "";
        text += std::to_string(whole == 0 ? 0 : random() % 1000000000000ull);
        if (fraction > 0) {
            text += '.';
            for (int i = 0; i < fraction; ++i)
                text += char('0' + random() % 10);
        }
        expectSame(text);
        if (HasFailure())
            return;
    }
}

// Positions and sizes read their numbers eight digits at a time where the line allows: every
// length of whole part and fraction, with exponents too, at each place in the triple (before a comma, before the bracket, at the line's end),
// reads as the general parser reads it.
TEST(PresentationMetadataFile, TriplesReadAsTheGeneralParserReadsThem)
{
    LoggingSystem system;
    auto reference = [](const std::string& text) {
        double value = 0;
        const auto result = std::from_chars(text.c_str(), text.c_str() + text.size(), value);
        // The reference must have used up the whole text. A text with a blank or a plus in front
        // would stop it early and give a wrong expected value without notice.
        EXPECT_EQ(result.ptr, text.c_str() + text.size()) << text;
        return float(value);
    };
    std::vector<std::string> texts = {"0", "-0", "1", "0.5", "0.25", "0.4539905", "-0.9876543", "0.12345678",
                                      "-0.123456789", "0.1234567890123456", "0.12345678901234567", "1.2345678e-05",
                                      "0.0000000", "0.00000001", "9.99999999", "-0.00390625", "12", "-1234567",
                                      "1234567.5", "12345678", "12345678.25", "123456789.125", "1e5", "-1.5e-3",
                                      "2E1", "9007199254740993", "0.5e+1", "00000001.5", "9.386814594268799",
                                      "9.007201671600341", "-9.007202625274659"};
    std::mt19937_64 random(20261216);
    // One digit, a point and fifteen more: past 9.007199254740992 their integer passes 2^53.
    for (int n = 0; n < 1500; ++n) {
        // Such a text without its point is an integer of sixteen digits, such as 9386814594268799.
        // Doubles hold every integer only up to 2^53, so a reader that first puts the digits into
        // one number and then scales it could be off by a rounding.
        std::string text = random() % 2 ? "-9." : "9.";
        for (int i = 0; i < 15; ++i)
            text += char('0' + random() % 10);
        texts.push_back(text);
    }
    // Whole parts mostly of one digit, as the writer's are, some of up to ten.
    const uint64_t wholes[] = {3, 3, 3, 10, 1000, 10000000, 100000000, 10000000000};
    // Of the eight limits, three are 3, which gives a whole part of 0 to 2. The largest,
    // 10000000000, gives up to ten digits, more than one group of eight.
    for (int n = 0; n < 800; ++n) {
        std::string text = random() % 2 ? "-" : "";
        text += std::to_string(random() % wholes[random() % 8]);
        const int fraction = int(random() % 21);
        if (fraction > 0) {
            text += '.';
            for (int i = 0; i < fraction; ++i)
                text += char('0' + random() % 10);
        }
        texts.push_back(text);
    }
    std::string file = "sampleRate: 48000\nevents:\n";
    std::vector<ChannelState> want;
    ChannelState state = objectAt(10, 0);
    // The bracket may have blanks after it or be missing altogether. The latter puts the third
    // number directly before the line end.
    const char* const closings[] = {"]", "]  ", ""};
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& a = texts[i];
        // Three neighbouring texts share a triple, and the index wraps round at the end. Over the
        // whole loop, each text thus stands once in first, once in second and once in third place.
        const std::string& b = texts[(i + 1) % texts.size()];
        const std::string& c = texts[(i + 2) % texts.size()];
        const std::string closing = closings[i % 3];
        state.samplePos = i;
        // The same mapping as in the writer, turned round: 0.5 on paper gives x 0.75 and y 0.25,
        // while z is taken as it is. Only the file's number is under test, so these float
        // expressions have to round as the reader's do for the exact comparison to hold.
        state.x = reference(a) * 0.5f + 0.5f;
        state.y = 0.5f - reference(b) * 0.5f;
        state.z = reference(c);
        // The first item starts with the channel's ID and puts samplePos on a line of its own; the
        // later ones start with samplePos. The third number has two blanks before it, so the
        // spacing after a comma is not always the same.
        file += (i == 0 ? "  - ID: 10\n" : "  - ") + std::string(i == 0 ? "    " : "") + "samplePos: " +
                std::to_string(i) + "\n    pos: [" + a + ", " + b + ",  " + c + closing + "\n";
        // A size3D of three equal values sets the size.
        if (std::fabs(reference(a)) < 1.0f) {
            file += "    size3D: [" + a + ", " + a + ", " + a + closing + "\n";
            // The state lives on across the loop. Where a triple has no size3D line, the expected
            // size is still that of the last one that had, just as the reader carries it on.
            state.size = reference(a);
            std::fill(state.size3D, state.size3D + 3, state.size);
        }
        want.push_back(state);
    }
    // The last line has no line end: its number ends at the end of the text.
    file += "  - samplePos: 100000\n    pos: [0.12345678, 0.87654321, 0.0000000001]";
    // Later than all positions of the loop, which end at 2330: 31 fixed texts, 1500 and 800 random
    // ones.
    state.samplePos = 100000;
    state.x = reference("0.12345678") * 0.5f + 0.5f;
    state.y = 0.5f - reference("0.87654321") * 0.5f;
    state.z = reference("0.0000000001");
    want.push_back(state);

    const std::vector<ChannelState> got = readAll(system.sys(), file);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size() && !HasFailure(); ++i) {
        expectSameObjectState(got[i], want[i]);
        // expectSameObjectState looks at size but not at size3D, so the three values are checked
        // here, by their bits, which also tells -0 from 0.
        EXPECT_EQ(std::memcmp(got[i].size3D, want[i].size3D, sizeof want[i].size3D), 0) << i;
    }
}

// The reader takes its lines from large blocks of the stream: line ends, a last line without
// one, and lines longer than a block read the same as the plain text, and a reader brought back
// to a position saved after any event reads the same events on from there.
TEST(PresentationMetadataFile, LinesReadTheSameWhateverTheirBlocks)
{
    LoggingSystem system;
    std::ostringstream out;
    Metadata writer(system.sys(), 48000.0);
    writer.writeHeader(out);
    // Enough events for the file to span several of the reader's 1 MiB blocks.
    constexpr uint64_t kEvents = 20000;
    for (uint64_t n = 0; n < kEvents; ++n) {
        // The channels 10, 11 and 12 take turns. Two events of one channel are 3 apart, and 3 is
        // not a multiple of 17, so x differs each time and no event is left out; the count check
        // further down depends on that.
        ChannelState e = objectAt(10 + uint32_t(n % 3), n * 100);
        e.x = float(n % 17) / 16.0f;
        e.gain = n % 5 == 0 ? minusInf : -float(n % 7);
        ASSERT_TRUE(writer.writeEvent(out, e, false, false));
    }
    writer.writeEventsEnd(out);
    const std::string plain = out.str();
    // If the text fitted into one block, the test would still pass but show nothing about block
    // borders.
    ASSERT_GT(plain.size(), size_t(1) << 20);
    // The reading of the plain text is the reference for all variants, so they are compared with
    // each other and not with the states that were written.
    const auto expected = readAll(system.sys(), plain);
    ASSERT_EQ(expected.size(), kEvents);

    auto withCarriageReturns = [](const std::string& text) {
        std::string result;
        for (char c : text)
            result += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return result;
    };
    // Unknown keys are skipped; these are longer than the reader's blocks.
    std::string longLines = plain;
    // The line is 10 + 1048593 + 1 = 1048604 bytes long, 28 more than a block, so it cannot lie
    // within a single one wherever it starts.
    const std::string filler = "    note: " + std::string((size_t(1) << 20) + 17, 'n') + "\n";
    for (size_t at : {longLines.find("  - ID: 11"), longLines.rfind("  - ID: 12")}) {
        ASSERT_NE(at, std::string::npos);
        // Inserting after a line end keeps the lines of the item whole; the filler becomes just
        // another key of it.
        const size_t next = longLines.find('\n', at) + 1;
        longLines.insert(next, filler + filler);
    }
    // A line end split between two blocks: a "\r" as the last byte of the first block.
    std::string splitLineEnd = withCarriageReturns(plain);
    {
        constexpr size_t kBlock = size_t(1) << 20;
        // The inserted line is 12 bytes longer than its filler.
        const size_t last = splitLineEnd.rfind('\r', kBlock - 14);
        ASSERT_NE(last, std::string::npos);
        const size_t first = splitLineEnd.find("  - ID: 11");
        ASSERT_NE(first, std::string::npos);
        splitLineEnd.insert(first, "    note: " + std::string(kBlock - 1 - last - 12, 'n') + "\r\n");
        ASSERT_EQ(splitLineEnd.substr(kBlock - 1, 2), "\r\n");
    }
    std::string noLastLineEnd = plain;
    // The writer already leaves its last line open, as exampleFile shows, so nothing is removed as
    // long as that holds. The variant stays right even if a line end is added there.
    while (!noLastLineEnd.empty() && noLastLineEnd.back() == '\n')
        noLastLineEnd.pop_back();
    const std::pair<const char*, std::string> variants[] = {
        {"line feeds", plain},
        {"carriage returns", withCarriageReturns(plain)},
        {"lines longer than a block", longLines},
        {"line end split between blocks", splitLineEnd},
        {"no line end after the last line", noLastLineEnd},
        {"carriage return without line feed at the end", noLastLineEnd + "\r"},
    };
    for (const auto& [name, text] : variants) {
        SCOPED_TRACE(name);
        const auto events = readAll(system.sys(), text);
        ASSERT_EQ(events.size(), expected.size());
        for (size_t i = 0; i < events.size(); ++i)
            expectSameObjectState(events[i], expected[i]);

        std::istringstream in(text);
        Metadata file(system.sys(), 0.0);
        ASSERT_TRUE(file.startReadingEvents(in, nullptr, nullptr));
        // With 20000 events these are the start, the first event, two places inside, the last
        // event and the very end. They have to be different, since the map is later expected to
        // hold one entry for each.
        const size_t froms[] = {0, 1, 7000, 15000, expected.size() - 1, expected.size()};
        std::map<size_t, Metadata::ReadPosition> saved;
        ChannelState s;
        size_t count = 0;
        // The position is saved before the read, so saved[n] stands after n events, and 0 is
        // covered before the first one. The count rises only after a successful read, which is why
        // the entry for the end is made just before the read that returns false.
        do {
            if (std::find(std::begin(froms), std::end(froms), count) != std::end(froms))
                saved[count] = file.saveReadPosition();
        } while (file.readNextEvent(s) && ++count);
        ASSERT_EQ(saved.size(), std::size(froms));
        for (size_t from : froms) {
            SCOPED_TRACE(from);
            // By now the reader has run to the end of the text, so each restore has to lead it
            // back out of that state, and again after each pass of this loop.
            file.restoreReadPosition(saved[from]);
            size_t i = from;
            while (file.readNextEvent(s)) {
                // Stops before the index runs past the vector, should the reader give more events
                // than there are.
                ASSERT_LT(i, expected.size());
                expectSameObjectState(s, expected[i++]);
            }
            // Too few events would leave i short. For the position at the end, the loop body must
            // not run at all.
            EXPECT_EQ(i, expected.size());
        }
    }
}
