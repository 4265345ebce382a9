// The storage over hand-made decoded frames: description, refusals, reads, seeks, event queries.
#include "MxfStorage.h"

#include <gtest/gtest.h>

#include "../iab/TestFrames.h"
#include "print_master/PrintmasterStorageDesc.h"

#include <functional>
#include <map>

using namespace tavrel_storage;
using namespace tavrel_storage::iab;

namespace {

constexpr uint32_t kSpf = 2000;  // 24 fps at 48 kHz: 8 sub-blocks of 250 samples

// Frames built in the test, handed out by index; counts the decodes.
class FakeFrames : public UnpackedFrameProvider {
public:
    // An index past the end gives null, as a provider that cannot deliver the frame would.
    std::shared_ptr<SourceFrame> getFrame(uint32_t frame) override {
        ++decodes;
        return frame < frames.size() ? frames[frame] : nullptr;
    }
    std::vector<std::shared_ptr<SourceFrame>> frames;
    int decodes = 0;
};

// An open file with no text metadata.
class FakeReader : public MxfReader {
public:
    // Its mere presence matters to the storage: with a reader the objects are filled up, without
    // one they are not. readMetadata returns false, so the description has to come from the
    // descriptor and the first frame.
    bool open(const char*) override { return true; }
    bool fillWriterInfo(mxf::WriterInfo&) override { return true; }
    bool fillDescriptor(MxfDescriptor&) override { return true; }
    bool close() override { return true; }
    bool readFrame(uint32_t, mxf::FrameBuffer&) override { return false; }
    bool readMetadata(const char*, std::vector<uint8_t>&) override { return false; }
};

// channel counts the beds first and then the objects, like the rows of the storage's buffer. The
// modulo keeps the value within 24 bits before the shift: frame 0, channel 0, sample 1 gives 31 <<
// 8 = 7936.
int32_t sampleOf(uint32_t frame, uint32_t channel, uint32_t s) {
    return int32_t(uint32_t((frame * 7919u + channel * 104729u + s * 31u) % 16777216u) << 8);
}

struct Layout {
    std::vector<uint32_t> bedChannelIds = {0, 4, 2, 13, 6, 10};  // L R C LFE Ls Rs
    uint32_t objects = 2;
    uint32_t firstElement = 1;
    // These are header codes, not rates. The expected messages below show the pairs: sample rate 0
    // is 48 kHz and 1 is 96 kHz, bit depth 0 is 16 and 1 is 24, frame rate 0 is 24 fps, 1 is 25
    // and 5 is 60.
    uint32_t sampleRateCode = 0, bitDepthCode = 1, frameRateCode = 0;
    bool dlc = false;
    bool playbackFlag = false;
    std::vector<uint8_t> eventSubBlocks = {0, 1, 2, 3, 4, 5, 6, 7};
};

// Element numbers run on from the bed channels into the objects: with the default layout the bed
// takes 1 to 6 and the objects 7 and 8. The storage uses these numbers as ids, so the tests'
// expected ids follow from firstElement.
std::shared_ptr<SourceFrame> makeFrame(uint32_t index, const Layout& l) {
    auto f = std::make_shared<SourceFrame>();
    f->frameIndex = index;
    f->sharedInfo = SharedInfo(l.sampleRateCode, l.bitDepthCode, l.frameRateCode);
    f->usesDlc = l.dlc;
    f->playbackFlagB = l.playbackFlag;
    uint32_t element = l.firstElement, channel = 0;
    f->beds.emplace_back();
    for (uint32_t id : l.bedChannelIds) {
        auto c = std::make_shared<BedChannelSourceFrame>();
        c->channelId = id;
        c->elementNumber = element++;
        for (uint32_t s = 0; s < kSpf; ++s) c->samples.push_back(sampleOf(index, channel, s));
        ++channel;
        f->beds[0].push_back(c);
    }
    for (uint32_t j = 0; j < l.objects; ++j) {
        auto o = std::make_shared<ObjectSourceFrame>();
        o->elementNumber = int32_t(element++);
        for (uint32_t s = 0; s < kSpf; ++s) o->samples.push_back(sampleOf(index, channel, s));
        ++channel;
        for (uint8_t sb : l.eventSubBlocks) {
            InputControlEvent e;
            // Event positions count from the start of the file, not of the frame: sub-block 4 of
            // frame 1 lies at 2000 + 4 * 250 = 3000.
            e.samplePosition = uint64_t(index) * kSpf + sb * 250u;
            e.x = float(sb) / 8.0f;
            e.y = float(j) / 4.0f;
            // Only the position is marked present. The storage has to complete the rest, as the
            // read test expects ICE_ALL on what comes out.
            e.presenceMask = ICE_X | ICE_Y | ICE_Z;
            o->events[sb] = e;
        }
        f->objects.push_back(o);
    }
    return f;
}

struct Fixture {
    iab_test::SystemWithLog log;
    std::shared_ptr<FakeFrames> frames = std::make_shared<FakeFrames>();
    std::shared_ptr<MxfDescriptor> descriptor = std::make_shared<MxfDescriptor>();
    std::shared_ptr<MxfReader> reader = std::make_shared<FakeReader>();

    // The members are shared with the storage and stay open to change, so a test can alter a frame
    // or the descriptor before make(), or swap a frame after it.
    Fixture(uint32_t count, const Layout& layout = Layout{}) {
        for (uint32_t i = 0; i < count; ++i) frames->frames.push_back(makeFrame(i, layout));
        descriptor->editRate = 24.0;
        descriptor->frameCount = count;
        descriptor->firstFrame = 12;
    }
    // Each call builds a new storage from the present state of the fixture, which lets one fixture
    // be made with and without a reader.
    std::shared_ptr<MxfStorage> make() { return make_mxf_storage(log.sys, frames, descriptor, reader, "/x/file.mxf"); }
    bool logged(const std::string& text, int level) const {
        for (const auto& l : log.lines)
            if (l.text == text && l.level == level) return true;
        return false;
    }
};

struct Collected {
    std::vector<InputControlEvent> events;
    // The returned function holds a pointer to this object, so the Collected must outlive every
    // read or seek that uses it.
    EventSink sink() {
        return [this](const InputControlEvent& e) { events.push_back(e); };
    }
};

}  // namespace

TEST(IabMxfStorage, DcpDescriptionComesFromHeaderAndFirstFrame) {
    Fixture f(3);
    auto s = f.make();
    EXPECT_EQ(s->getFrameRate().code(), FrameRateCode::Fps24);
    // The qualified name calls the description class's own version of the getter.
    EXPECT_EQ(s->GenericPrintmasterStorageDesc::getSampleRate(), 48000.0);
    EXPECT_EQ(s->getSampleFormat(), 3u);
    EXPECT_DOUBLE_EQ(s->getFfoa(), 0.5);  // first frame 12 at 24 fps
    EXPECT_EQ(s->getSampleCount(), 3u * kSpf);
    EXPECT_EQ(s->getEndPosition(), 3u * kSpf);
    EXPECT_EQ(s->getBedCount(), 1u);
    // Frame element numbers are the ids; filler objects take the ids after the largest.
    ASSERT_EQ(s->getObjectCount(), 118u);
    EXPECT_EQ(s->getObject(0)->id, 7u);
    EXPECT_EQ(s->getObject(1)->id, 8u);
    EXPECT_EQ(s->getObject(2)->id, 9u);
    // The index counts all channels: 6 bed channels plus object 117 gives 123.
    EXPECT_EQ(s->getObject(117)->index, 123u);
    // Input ChannelIDs become the storage's own bed numbering: 0, 4, 2, 13, 6, 10 in the layout
    // turn into 0, 1, 2, 3, 15, 16, in the same order.
    const uint32_t expectedBed[6] = {0, 1, 2, 3, 15, 16};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(s->getBed(0)->channels[c]->channel, expectedBed[c]);
        EXPECT_EQ(s->getBed(0)->channels[c]->id, uint32_t(c + 1));
    }
    EXPECT_EQ(s->getMetadata()->tavrel_ovmd.content_type, 1u);
    EXPECT_EQ(s->getMasterFileCount(), 1u);
    // The storage is its own description, so both pointers must lead to one object.
    EXPECT_EQ(s->getDesc().get(), static_cast<PrintmasterStorageDesc*>(s.get()));
}

TEST(IabMxfStorage, FillersBringTenBedChannelsAndTwentyObjectsTo128) {
    Layout l;
    l.bedChannelIds = {0, 4, 2, 13, 6, 10, 5, 9, 7, 8};
    l.objects = 20;
    // Starting at 40, the bed channels take 40 to 49 and the 20 objects 50 to 69. The 98 fillers
    // then run from 70 to 167.
    l.firstElement = 40;
    Fixture f(1, l);
    auto s = f.make();
    ASSERT_EQ(s->getObjectCount(), 118u);
    EXPECT_EQ(s->getObject(19)->id, 69u);
    EXPECT_EQ(s->getObject(20)->id, 70u);
    EXPECT_EQ(s->getObject(117)->id, 167u);
    // Without a reader (one frame in memory) there are no fillers.
    f.reader.reset();
    EXPECT_EQ(f.make()->getObjectCount(), 20u);
}

// Each case spoils one thing in an otherwise good fixture and names the exception it expects. A
// successful make or another listed exception fails the case.
TEST(IabMxfStorage, ConstructionRefusals) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> change;
        std::function<void(const std::shared_ptr<MxfStorage>&)> unused;
        int kind;  // 0 format, 1 sample format, 2 frame, 3 duplicate
        const char* log;
    };
    // Turns a change to the first frame into a change to the fixture, so that both sorts fit the
    // same table.
    auto frame0 = [](std::function<void(SourceFrame&)> g) { return [g](Fixture& f) { g(*f.frames->frames[0]); }; };
    const Case cases[] = {
        // ChannelIDs 0x18 to 0x7F and past 0x89 are reserved: no bed label to read.
        {"bed channel id 0x18", frame0([](SourceFrame& fr) { fr.beds[0][2]->channelId = 0x18; }), {}, 0, nullptr},
        {"bed channel id 0x8A", frame0([](SourceFrame& fr) { fr.beds[0][2]->channelId = 0x8A; }), {}, 0, nullptr},
        {"29.97 edit rate", [](Fixture& f) { f.descriptor->editRate = 30000.0 / 1001.0; }, {}, 0,
         "Unsupported frame rate: 29.97 fps (in \"/x/file.mxf\")."},
        {"48 fps edit rate", [](Fixture& f) { f.descriptor->editRate = 48.0; }, {}, 0,
         "Unsupported frame rate: 48 fps (in \"/x/file.mxf\")."},
        {"60 fps frames, no edit rate",
         [](Fixture& f) {
             // With no edit rate in the descriptor the storage falls back on the frame's own rate
             // code, so that one must be refused as well.
             f.descriptor->editRate = 0;
             f.frames->frames[0]->sharedInfo.frameRate = 5;
         },
         {}, 0, "Unsupported frame rate: 60 fps (in \"/x/file.mxf\")."},
        {"IMF at 16 bits",
         [](Fixture& f) {
             f.descriptor->isImf = true;
             f.descriptor->bitDepth = 16;
         },
         {}, 1, "Invalid IMF IAB track file bit depth: expecting 24-bit PCM."},
        {"IMF with DLC",
         [](Fixture& f) {
             f.descriptor->isImf = true;
             f.descriptor->bitDepth = 24;
             f.frames->frames[0]->usesDlc = true;
         },
         {}, 2, "Frame 0 (the first is frame 0) is DLC-encoded; an IMF IAB frame holds PCM only. (in /x/file.mxf)"},
        {"IMF at 96 kHz but frames at 48",
         [](Fixture& f) {
             f.descriptor->isImf = true;
             f.descriptor->bitDepth = 24;
             f.descriptor->sampleRate = 96000;
         },
         {}, 2,
         "Frame 0 (the first is frame 0) does not match the track: its audio is at 48000 Hz where the track's is at "
         "96000 Hz. (in /x/file.mxf)"},
        {"duplicate element ids", frame0([](SourceFrame& fr) { fr.objects[1]->elementNumber = 3; }), {}, 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(2);
        c.change(f);
        try {
            f.make();
            ADD_FAILURE() << "made";
        } catch (const PrintmasterStorageDesc::InvalidFormatException& e) {
            EXPECT_EQ(c.kind, 0);
            if (!c.log) {  // the id is named: "bed channel id 0x18"
                // The case name doubles as test data: "bed channel id " is 15 characters long, so
                // substr(15) leaves the id, such as 0x18. Renaming these cases breaks the
                // comparison.
                EXPECT_EQ(std::string(e.what()),
                          "Unknown bed ChannelID " + std::string(c.name).substr(15) +
                              ": no bed channel reads as it. (in /x/file.mxf)");
            }
        } catch (const PrintmasterStorage::InvalidSampleFormatException&) {
            EXPECT_EQ(c.kind, 1);
        } catch (const PrintmasterStorageDesc::InvalidFrameException&) {
            EXPECT_EQ(c.kind, 2);
        } catch (const PrintmasterStorageDesc::DuplicateChannelException&) {
            EXPECT_EQ(c.kind, 3);
        }
        if (c.log) {
            EXPECT_TRUE(f.logged(c.log, 2)) << c.log;
        }
        if (c.kind == 0 && !c.log) {
            EXPECT_TRUE(f.log.linesUpTo(2).empty());
        }
    }
}

// Frames after the first are checked when a read reaches them, not when the storage is made. That
// is why the changed frame goes in after make() and the exception comes from the read.
TEST(IabMxfStorage, LaterFramesMustMatchTheDescription) {
    struct Case {
        const char* name;
        std::function<void(SourceFrame&)> change;
        const char* log;
        bool withReader;
    };
    const Case cases[] = {
        {"96 kHz", [](SourceFrame& fr) { fr.sharedInfo.sampleRate = 1; }, "Frame 1 (the first is frame 0) does not match the track: its audio is at 96000 Hz where the track's is at 48000 Hz. (in /x/file.mxf)", true},
        {"25 fps", [](SourceFrame& fr) { fr.sharedInfo.frameRate = 1; }, "Frame 1 (the first is frame 0) does not match the track: its frame rate is 25 fps where the track's is 24 fps. (in /x/file.mxf)", true},
        {"16 bits", [](SourceFrame& fr) { fr.sharedInfo.bitDepth = 0; }, "Frame 1 (the first is frame 0) does not match the track: its samples are 16-bit where the track's are 24-bit. (in /x/file.mxf)", true},
        {"second bed", [](SourceFrame& fr) { fr.beds.push_back(fr.beds[0]); }, "Frame 1 (the first is frame 0) lays its beds out otherwise than the first frame: 2 beds where it had 1. (in /x/file.mxf)", true},
        {"bed one channel short", [](SourceFrame& fr) { fr.beds[0].pop_back(); }, "Frame 1 (the first is frame 0) lays its beds out otherwise than the first frame: a bed of 5 channels where it had 6. (in /x/file.mxf)", true},
        {"unknown channel",
         [](SourceFrame& fr) {
             auto c = std::make_shared<BedChannelSourceFrame>(*fr.beds[0][1]);
             // The channel is copied before it is changed, because the copied frame still shares
             // its channel objects with the original.
             c->channelId = 200;
             fr.beds[0][1] = c;
         },
         "Frame 1 (the first is frame 0): Unknown bed ChannelID 0xC8: no bed channel reads as it. (in /x/file.mxf)", true},
        {"other channel",
         [](SourceFrame& fr) {
             auto c = std::make_shared<BedChannelSourceFrame>(*fr.beds[0][1]);
             c->channelId = 1;
             fr.beds[0][1] = c;
         },
         "Frame 1 (the first is frame 0) lays its beds out otherwise than the first frame: ChannelID 0x01 where it had 0x04. (in /x/file.mxf)", true},
        {"fewer objects, frame in memory", [](SourceFrame& fr) { fr.objects.pop_back(); }, "Frame 1 (the first is frame 0) holds 1 objects where the track holds 2. (in /x/file.mxf)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(3);
        // Without a reader the object count has to match exactly; with one, a later frame may hold
        // fewer, as the last part of the test shows.
        if (!c.withReader) f.reader.reset();
        auto s = f.make();
        auto changed = std::make_shared<SourceFrame>(*f.frames->frames[1]);
        c.change(*changed);
        f.frames->frames[1] = changed;
        MultiChannelBuffer<int32_t> buffer(s->getChannelCount(), 3000);
        Collected got;
        // The first read ends at 1500, inside frame 0, and succeeds. The second asks for 1500 to
        // 2499, needs frame 1 from 2000 on and so throws.
        EXPECT_EQ(s->readAudioAndEvents(0, 1500, buffer, got.sink()), 1500u);
        EXPECT_THROW(s->readAudioAndEvents(0, 1000, buffer, got.sink()), PrintmasterStorageDesc::InvalidFrameException);
        EXPECT_TRUE(f.logged(c.log, 2)) << c.log;
    }
    // A file's frames may carry fewer objects than the first: the missing ones read as silence.
    Fixture f(2);
    auto s = f.make();
    auto fewer = std::make_shared<SourceFrame>(*f.frames->frames[1]);
    fewer->objects.pop_back();
    f.frames->frames[1] = fewer;
    MultiChannelBuffer<int32_t> buffer(s->getChannelCount(), 4000);
    Collected got;
    EXPECT_EQ(s->readAudioAndEvents(0, 4000, buffer, got.sink()), 4000u);
    // Row 7 is the second object, after 6 bed channels and the first object. Sample 2000 is the
    // first of the frame that lacks it, and 1999 the last that has it.
    EXPECT_EQ(buffer[7][2000], 0);
    EXPECT_EQ(buffer[7][1999], sampleOf(0, 7, 1999));
}

TEST(IabMxfStorage, ReadsStraddleFramesAndHandOutEventsOfTheirSpan) {
    Fixture f(4);
    auto s = f.make();
    Collected seekEvents;
    s->seek(1500, seekEvents.sink());
    MultiChannelBuffer<int32_t> buffer(s->getChannelCount(), 3000);
    Collected got;
    ASSERT_EQ(s->readAudioAndEvents(0, 3000, buffer, got.sink()), 3000u);
    EXPECT_EQ(s->getPosition(), 4500u);
    // The offsets sit on both sides of the frame changes: 499 and 500 are positions 1999 and 2000,
    // 2499 and 2500 are 3999 and 4000. The other two are the ends of the read.
    for (uint64_t i : {0u, 499u, 500u, 2499u, 2500u, 2999u}) {
        const uint64_t p = 1500 + i;
        EXPECT_EQ(buffer[2][i], sampleOf(uint32_t(p / kSpf), 2, uint32_t(p % kSpf))) << i;
        EXPECT_EQ(buffer[6][i], sampleOf(uint32_t(p / kSpf), 6, uint32_t(p % kSpf))) << i;
        EXPECT_EQ(buffer[100][i], 0) << i;  // filler
    }
    int bedStates = 0, fillerStates = 0;
    std::map<uint32_t, std::vector<uint64_t>> objectEvents;
    for (const InputControlEvent& e : got.events) {
        EXPECT_EQ(e.presenceMask, ICE_ALL);
        // Sorted by id: 1 to 6 are bed channels, 7 and 8 the real objects, and the rest the 116
        // fillers. Beds and fillers give one state each at the start of the read, while real
        // objects give their own events.
        if (e.id <= 6) {
            ++bedStates;
            EXPECT_EQ(e.samplePosition, 1500u);
            EXPECT_EQ(e.updateFlag, 1);
            EXPECT_EQ(e.active, 1);
        } else if (e.id <= 8) {
            objectEvents[e.id].push_back(e.samplePosition);
            EXPECT_EQ(e.updateFlag, 0);
        } else {
            ++fillerStates;
            EXPECT_EQ(e.active, 0);
            EXPECT_EQ(e.samplePosition, 1500u);
        }
    }
    EXPECT_EQ(bedStates, 6);
    EXPECT_EQ(fillerStates, 116);
    // Events from 1500 (sub-block 6 of frame 0) up to but not including 4500.
    const std::vector<uint64_t> expected = {1500, 1750, 2000, 2250, 2500, 2750, 3000, 3250, 3500, 3750, 4000, 4250};
    EXPECT_EQ(objectEvents[7], expected);
    EXPECT_EQ(objectEvents[8], expected);
}

TEST(IabMxfStorage, ReadsAtAndPastTheEndZeroTheRequest) {
    Fixture f(2);
    auto s = f.make();
    MultiChannelBuffer<float> buffer(s->getChannelCount(), 1000);
    for (uint64_t c = 0; c < buffer.getChannelCount(); ++c) std::fill(buffer[c], buffer[c] + 1000, 9.0f);
    Collected got;
    s->seek(3500, got.sink());
    // From 3500 only 500 of the 4000 samples are left, so the return value is less than the 800
    // asked for. Entries 100 to 599 hold audio, 600 to 899 are zeroed, and those outside the
    // request keep their 9.0.
    EXPECT_EQ(s->readAudioAndEvents(100, 800, buffer, got.sink()), 500u);
    EXPECT_EQ(buffer[0][99], 9.0f);
    EXPECT_FLOAT_EQ(buffer[0][100], float(sampleOf(1, 0, 1500)) / 2147483648.0f);
    EXPECT_EQ(buffer[0][600], 0.0f);
    EXPECT_EQ(buffer[0][899], 0.0f);
    EXPECT_EQ(buffer[0][900], 9.0f);
    EXPECT_EQ(s->readAudioAndEvents(0, 10, buffer, got.sink()), 0u);
    EXPECT_EQ(buffer[3][0], 0.0f);
    // A seek past the end is accepted and the position kept as given; reads from there return 0
    // samples but still clear the request.
    s->seek(10000, got.sink());
    EXPECT_EQ(s->getPosition(), 10000u);
    EXPECT_EQ(s->readAudioAndEvents(0, 0, buffer, got.sink()), 0u);  // 0: up to the buffer's end
    EXPECT_EQ(buffer[3][999], 0.0f);
    // The largest 24-bit sample reads just under 1.0.
    f.frames->frames[0]->beds[0][0]->samples[0] = int32_t(0x7fffff00);
    // A null sink is allowed when the caller does not want the state.
    s->seek(0, nullptr);
    s->readAudioAndEvents(0, 1, buffer, got.sink());
    EXPECT_LT(buffer[0][0], 1.0f);
    EXPECT_GT(buffer[0][0], 0.9999f);
}

TEST(IabMxfStorage, SeekHandsTheStateAtThePosition) {
    Fixture f(8);
    auto s = f.make();
    struct Case {
        uint64_t at;
        uint64_t eventAt;
        uint8_t flag;
    };
    // Position 10750 has an event of its own in sub-block 3, so x is 3 / 8 = 0.375 and the flag 0.
    // At 10760 that same event still holds, but it is handed out at 10760 with the flag set to 1.
    const Case cases[] = {{5 * kSpf + 750, 5 * kSpf + 750, 0}, {5 * kSpf + 760, 5 * kSpf + 750, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        Collected got;
        EXPECT_EQ(s->seek(c.at, got.sink()), c.at);
        ASSERT_EQ(got.events.size(), 124u) << "5.1 and 118 objects with the fillers";
        for (std::size_t k = 0; k < got.events.size(); ++k) {
            const InputControlEvent& e = got.events[k];
            EXPECT_EQ(e.samplePosition, c.at);
            if (k < 6) {
                EXPECT_EQ(e.updateFlag, 1);
            }
            // Index 6 is the first object, right after the 6 bed channels.
            if (k == 6) {
                EXPECT_EQ(e.updateFlag, c.flag);
                EXPECT_FLOAT_EQ(e.x, float((c.eventAt % kSpf) / 250) / 8.0f);
            }
        }
    }
    Collected none;
    // At the very end there is no frame to take a state from, so nothing is handed out.
    s->seek(8 * kSpf, none.sink());
    EXPECT_TRUE(none.events.empty());
}

TEST(IabMxfStorage, EventQueriesLookAtTheFramesAhead) {
    Layout sparse;
    sparse.eventSubBlocks = {0, 4};
    struct Case {
        Layout layout;
        uint64_t at;
        uint64_t span;
        uint64_t pending;
        uint64_t untilNext;
    };
    // The span leaves out both its start and its end. From 0 over 2000 the events at 250 to 1750
    // count, 7 for each of 2 objects, but not those at 0 and 2000. From 10 the end moves to 2010,
    // so 2000 comes in and the count is 16. The sparse layout has events at 0 and 1000 of each
    // frame: from 1500 the next is at 2000, 500 samples on.
    const Case cases[] = {
        {Layout{}, 0, 1, 0, 250},
        {Layout{}, 0, 2000, 14, 250},    // 7 per object: the one at the start is not counted
        {Layout{}, 10, 2000, 16, 240},   // 7 + the next frame's first, per object
        {Layout{}, 1999, 2, 2, 1},
        {sparse, 1500, 1000, 2, 500},
        {sparse, 1999, 100, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.at) + "+" + std::to_string(c.span));
        Fixture f(3, c.layout);
        auto s = f.make();
        s->seek(c.at, nullptr);
        EXPECT_EQ(s->getPendingEventCount(c.span), c.pending);
        EXPECT_EQ(s->getSamplesUntilNextUpdate(true), c.untilNext);
    }
    Fixture f(3);
    auto s = f.make();
    // The last events lie at 5750, so from 5995 none is left and the answer is the 5 samples to
    // the end. At the end itself it is 0.
    s->seek(3 * kSpf - 5, nullptr);
    EXPECT_EQ(s->getSamplesUntilNextUpdate(false), 5u);
    s->seek(3 * kSpf, nullptr);
    EXPECT_EQ(s->getSamplesUntilNextUpdate(false), 0u);
}

TEST(IabMxfStorage, PlaybackFlagIsLoggedOnceAndWritesAreRefused) {
    Layout flagged;
    flagged.playbackFlag = true;
    Fixture f(3, flagged);
    auto s = f.make();
    MultiChannelBuffer<int32_t> buffer(s->getChannelCount(), 6000);
    Collected got;
    // The read covers all three frames and each carries the flag, so a line logged per frame would
    // be counted three times below.
    s->readAudioAndEvents(0, 6000, buffer, got.sink());
    int lines = 0;
    for (const auto& l : f.log.lines) lines += l.text == "MXF playback 7.1 rendering is ENABLED" && l.level == 4;
    EXPECT_EQ(lines, 1);
    EXPECT_THROW(s->writeAudioAndClearEvents(0, 1, buffer, {}), PrintmasterStorage::InvalidAccessModeException);
    EXPECT_THROW(s->writeSync(nullptr, nullptr), PrintmasterStorage::InvalidAccessModeException);
    EXPECT_THROW(s->setArmed(true), PrintmasterStorage::InvalidAccessModeException);
    EXPECT_THROW(s->setEventAttributeStatic(InputControlEvent{}), PrintmasterStorage::InvalidAccessModeException);
    InputControlEvent e;
    EXPECT_FALSE(s->getEventAttributeStatic(e));  // no program modes without the metadata chunk
    EXPECT_EQ(s->getEventCount(), 0u);
    EXPECT_EQ(s->getPendingBedEventCount(100), 0u);
}

TEST(IabMxfStorage, FactoryRefusesNonFilesWritableOpensAndOtherDescriptors) {
    iab_test::SystemWithLog log;
    MxfStorage::Factory factory(log.sys);
    OpenOptions options;
    // The same kind of failure throws a different type from each entry point: openDesc uses the
    // description's exception, openStorageAtPath the storage's. The second path exists but is a
    // directory, which is refused too.
    EXPECT_THROW(factory.openDesc("/nonexistent/a\\b.mxf", options), PrintmasterStorageDesc::FileException);
    EXPECT_THROW(factory.openStorageAtPath("/", options), PrintmasterStorage::FileIoException);
    bool found = false;
    // The path must appear in the message as given, with the backslash neither escaped nor
    // changed.
    for (const auto& l : log.lines) found |= l.text == "Cannot find file /nonexistent/a\\b.mxf" && l.level == 2;
    EXPECT_TRUE(found);
    auto other = std::make_shared<GenericPrintmasterStorageDesc>(FrameRateCode(), 0.0, 0.0, 48000.0, 3);
    // A description of another type gives a null storage instead of an exception, so callers have
    // to test the result.
    EXPECT_FALSE(factory.openStorage(other, options));
    EXPECT_FALSE(factory.createStorage("x", other, options));
}
