// Masters written or edited keep only a window of their events in memory. Every shape of edit
// must read back, count and flush exactly as a storage holding every event does: the reference
// below keeps every event in plain streams and follows the storage's rules for reads, seeks and
// writes.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include <gtest/gtest.h>

#include "PrintmasterParamFile.h"
#include "RplTestSupport.h"
#include "SimplePrintmasterStorage.h"
#include "print_master/GenericPrintmasterStorageDesc.h"

using namespace tavrel_storage;
using rpl_test::LogCapture;
using rpl_test::TempDir;

namespace {

// Every event in memory.
class WholeReference : public GenericPrintmasterStorage {
public:
    // The end position and the fixed flag let one class stand for both kinds of master: play()
    // starts a new one with 0 and false, and referenceOf() a reopened one with the storage's end
    // and true.
    WholeReference(tavrel_storage_sys_s* sys, std::shared_ptr<PrintmasterStorageDesc> desc_, bool decorrelate,
                   uint64_t end, bool fixed)
        : GenericPrintmasterStorage(sys, 48000.0, decorrelate, end, fixed, ReadWrite), desc(std::move(desc_))
    {
    }

    std::shared_ptr<PrintmasterStorageDesc> getDesc() override { return desc; }
    // Creates the stream on first use. play() and referenceOf() call this for the streams of the
    // storage before any step, because seek() and read() walk the map and would otherwise report
    // nothing for an object that has no events yet.
    ObjectControlStream& stream(uint32_t id)
    {
        auto& s = streams[id];
        if (!s)
            s = std::make_shared<ObjectControlStream>(sizeDrivenDecorrelation);
        return *s;
    }
    // Reports one full state per stream at the new position, in the order of the stream map,
    // whether or not an event lies there.
    uint64_t seek(uint64_t samplePosition, EventSink sink) override
    {
        position = samplePosition;
        for (auto& entry : streams) {
            InputControlAttributes state;
            entry.second->seek(position, state);
            InputControlEvent event;
            // The stream gives back attributes alone, so position, id and mask are filled in by
            // hand afterwards.
            static_cast<InputControlAttributes&>(event) = state;
            event.samplePosition = position;
            event.id = entry.first;
            event.presenceMask = ICE_ALL;
            uint64_t next = 0;
            // The flag tells a real event from a made one. With an event at 16, a seek to 16 gives
            // 0 and a seek to 17 gives 1. The peek has to follow the stream's own seek, which sets
            // where it looks.
            event.updateFlag = (entry.second->peekEventPosition(next) && next == position) ? 0 : 1;
            if (sink)
                sink(event);
        }
        return position;
    }
    // Delivers the events of [position, position + n) stream by stream, not merged by time, so the
    // tested storage has to give them in that same order.
    uint64_t read(uint64_t n, const EventSink& sink)
    {
        const uint64_t p = position;
        // The comparison keeps the unsigned subtraction from wrapping when the position lies past
        // the end. At 47000 of 48000, a read of 8000 has 1000 samples available.
        const uint64_t available = p < endPosition ? std::min(n, endPosition - p) : 0;
        for (auto& entry : streams) {
            InputControlEvent event;
            while (entry.second->peekEvent(event)) {
                if (event.samplePosition < p) {
                    // Events before the position are passed over without reaching the sink.
                    entry.second->advanceCursor();
                    continue;
                }
                // The event stays under the cursor, so the next read starts with it.
                if (event.samplePosition >= p + available)
                    break;
                sink(event);
                entry.second->advanceCursor();
            }
        }
        // The position moves by the full request even past the end, and the return value is n as
        // well: the read of 8000 from 47000 leaves it at 55000.
        position = p + n;
        return n;
    }
    uint64_t readAudioAndEvents(uint64_t, uint64_t n, MultiChannelBuffer<int32_t>&, EventSink sink) override
    {
        return read(n, sink);
    }
    uint64_t readAudioAndEvents(uint64_t, uint64_t n, MultiChannelBuffer<float>&, EventSink sink) override
    {
        return read(n, sink);
    }
    uint64_t write(uint64_t n, const std::vector<InputControlEvent>& events)
    {
        // A fixed length refuses a write that would leave a gap after the end, before anything has
        // changed. A write that starts at the end or before it is accepted and may still lengthen
        // the master.
        if (fixedLength && endPosition < position)
            throw InvalidPunchPointException();
        // The events go in while the position still marks the start of the block; moving it first
        // would describe the range after the block.
        writeEvents(n, events);
        position += n;
        endPosition = std::max(endPosition, position);
        return n;
    }
    uint64_t writeAudioAndClearEvents(uint64_t, uint64_t n, const MultiChannelBuffer<int32_t>&,
                                      const std::vector<InputControlEvent>& events) override
    {
        return write(n, events);
    }
    uint64_t writeAudioAndClearEvents(uint64_t, uint64_t n, const MultiChannelBuffer<float>&,
                                      const std::vector<InputControlEvent>& events) override
    {
        return write(n, events);
    }
    void writeSync(ProgressCallback, void*) override {}

    // The event file the flush writes for an object.
    std::string paramFile(tavrel_storage_sys_s* sys, uint32_t id)
    {
        // Uses the same file writer on a string, so a flushed file can be compared with it byte
        // for byte.
        std::ostringstream out;
        PrintmasterParamFile file(sys, &out, 48000.0);
        ObjectControlStream& s = stream(id);
        for (const auto& entry : s.getEvents())
            file.writeEvent(entry.second);
        file.writeEnd();
        InputControlAttributes state;
        // Leaves the stream at the storage position again, so steps after a flush read on from
        // where they were.
        s.seek(position, state);
        return out.str();
    }

    // Shared with the storage under test, which hands it out through getDesc(), so both sides
    // agree on the object ids.
    std::shared_ptr<PrintmasterStorageDesc> desc;
};

// One text per event makes a mismatch readable in the test output. Nine significant digits are
// enough to tell any two different single-precision values apart.
std::string describe(const InputControlEvent& e)
{
    char text[400];
    std::snprintf(text, sizeof text,
                  "%llu id%u m%04x u%u h%u x%.9g y%.9g z%.9g s%.9g el%u zo%u de%u in%u ht%d br%d ac%u ra%u tb%u g%.9g",
                  static_cast<unsigned long long>(e.samplePosition), e.id, e.presenceMask, e.updateFlag, e.held, e.x,
                  e.y, e.z, e.size, e.elevation, e.zones, e.decorrelation, e.interpolate, e.headTrackMode,
                  e.binauralRenderMode, e.active, e.rampLength, e.trimBypass, e.gain);
    return text;
}

// Samples between two made events of one object: a master of 48000 samples gets 3000 events per
// object.
constexpr uint64_t kStep = 16;

// Events of the objects for [from, from + count): runs of repeated states (held events and
// pending tails), sizes across the decorrelation thresholds, and attributes no event file
// carries, which only memory and the spool keep.
std::vector<InputControlEvent> blockEvents(const std::vector<uint32_t>& ids, uint64_t from, uint64_t count, int seed,
                                           bool reversed)
{
    std::vector<InputControlEvent> events;
    for (const uint32_t id : ids) {
        // Starts at the first multiple of kStep that is not before the block: from 4333 this is
        // (4333 + 15) / 16 * 16 = 4336, and from 4000 it is 4000 itself.
        for (uint64_t t = (from + kStep - 1) / kStep * kStep; t < from + count; t += kStep) {
            // Shifts the objects against each other by up to two samples. An id with remainder 1
            // gets 4337 where one with remainder 0 gets 4336, and the shift may push the last
            // event out of the block, where it is dropped.
            const uint64_t at = t + id % 3;
            if (at >= from + count)
                continue;
            // Counts from the absolute position, so the pattern doesn't restart with a block. The
            // seed moves it by seven steps, so that a rewrite of the same range brings other
            // states: position 160 gives 17 with seed 1 and 24 with seed 2.
            const uint64_t i = at / kStep + uint64_t(seed) * 7;
            InputControlEvent e;
            e.id = id;
            e.samplePosition = at;
            e.presenceMask = 0x459f;
            // Each attribute changes at its own pace, so single changes, joint changes and plain
            // repeats all occur. For id 1, the values 8 to 11 of i all give x = 0.125 * 3 = 0.375.
            e.x = 0.125f * float((i / 4 + id) % 5);
            e.y = (i / 9) % 2 ? 0.25f : 0.5f;
            e.z = (i / 13) % 2 ? 1.0f : 0.0f;
            e.size = (i / 7) % 3 == 0 ? 0.05f : 0.01f;
            const uint32_t zones[] = {0, 48, 12};
            e.zones = zones[(i / 11) % 3];
            e.elevation = uint8_t((i / 17) % 2);
            e.interpolate = (i / 19) % 2 ? 0 : 1;
            e.decorrelation = uint8_t((i / 23) % 2);
            // One event in ten also carries gain and head tracking. Here i % 30 is 3, 13 or 23, so
            // i = 23 gives a gain of -23 and mode 2.
            if (i % 10 == 3) {
                e.presenceMask |= ICE_GAIN | ICE_HEAD_TRACK_MODE;
                e.gain = -float(i % 30);
                e.headTrackMode = int32_t(i % 3);
            }
            events.push_back(e);
        }
    }
    // Turns the whole list round: the last object comes first, and its events run from latest to
    // earliest.
    if (reversed)
        std::reverse(events.begin(), events.end());
    return events;
}

// One step of a scenario. The default values let a step be written as short as {Op::Flush}.
struct Op {
    enum Kind { Write, WriteReversed, Read, Seek, Static, Flush, CancelFlush, Reopen } kind;
    // A sample count for writes, reads and their blocks, a position for Seek, and an index into
    // the object ids for Static, where it wraps around. The other kinds ignore it.
    uint64_t value = 0;
    // Events of the first object written instead of the made ones: position and one of three
    // states, in the order given.
    std::vector<std::pair<uint64_t, int>> given = {};
};

// State 0 gives x 0.1, state 1 gives x 0.4 with size 0.05, and state 2 gives x 0.7 with zones 48.
// Equal numbers make equal states, which is how a scenario asks for repeats.
std::vector<InputControlEvent> givenEvents(uint32_t id, const std::vector<std::pair<uint64_t, int>>& given)
{
    std::vector<InputControlEvent> events;
    for (const auto& g : given) {
        InputControlEvent e;
        e.id = id;
        e.samplePosition = g.first;
        e.presenceMask = 0x459f;
        e.x = 0.1f + 0.3f * float(g.second);
        e.size = g.second == 1 ? 0.05f : 0.0f;
        e.zones = g.second == 2 ? 48 : 0;
        events.push_back(e);
    }
    return events;
}

class RplEditShapes : public ::testing::Test {
protected:
    // Two bed channels and two objects make four channels, which is why the audio blocks in the
    // tests have four.
    std::shared_ptr<GenericPrintmasterStorageDesc> twoObjects()
    {
        auto desc = std::make_shared<GenericPrintmasterStorageDesc>(FrameRateCode(), -1.0, 0.0, 48000.0, 2);
        PrintmasterStorageDesc::Bed bed("", "");
        bed.addChannel(PrintmasterStorageDesc::BedChannel(0, 0, 0));
        bed.addChannel(PrintmasterStorageDesc::BedChannel(1, 1, 1));
        desc->addBed(bed);
        desc->addObject(PrintmasterStorageDesc::Object(23, 2, "", ""));
        desc->addObject(PrintmasterStorageDesc::Object(17, 3, "", ""));
        return desc;
    }

    // The decorrelation choice has to match the one given to the reference, or the two would work
    // under different rules.
    OpenOptions options(bool decorrelate)
    {
        OpenOptions o;
        o.accessMode = PrintmasterStorage::ReadWrite;
        o.keepObjectIds = true;
        o.sizeDrivenDecorrelation = decorrelate;
        return o;
    }

    std::vector<uint32_t> objectIds(PrintmasterStorage& storage)
    {
        std::vector<uint32_t> ids;
        const auto desc = storage.getDesc();
        for (uint32_t i = 0; i < desc->getObjectCount(); ++i)
            ids.push_back(desc->getObject(int(i))->id);
        return ids;
    }

    // Gives an empty path when no object has the id. The cast is unchecked and relies on this
    // storage using its own description type.
    static std::filesystem::path paramPath(SimplePrintmasterStorage& storage, uint32_t id)
    {
        auto desc = std::static_pointer_cast<SimplePrintmasterStorageDesc>(storage.getDesc());
        for (uint32_t i = 0; i < desc->getObjectCount(); ++i) {
            if (desc->objectAt(i).id == id)
                return storage.resolvePath(desc->objectAt(i).metadataPath);
        }
        return {};
    }

    // A reference over the event files as they are now, every event loaded.
    std::unique_ptr<WholeReference> referenceOf(SimplePrintmasterStorage& storage, bool decorrelate)
    {
        // A reopened master is taken as fixed in length, so a later write beyond its end must be
        // refused by both sides.
        auto reference = std::make_unique<WholeReference>(log.sys, storage.getDesc(), decorrelate,
                                                          storage.getEndPosition(), true);
        // Streams come first for everything the storage has, including any that the object loop
        // below doesn't fill from a file.
        for (const auto& entry : storage.getStreams())
            reference->stream(entry.first);
        for (uint32_t i = 0; i < storage.getDesc()->getObjectCount(); ++i) {
            const uint32_t id = storage.getDesc()->getObject(int(i))->id;
            std::ifstream in(paramPath(storage, id), std::ios::binary);
            PrintmasterParamFile file(log.sys, &in, 48000.0);
            ObjectControlStream& s = reference->stream(id);
            file.readEvents(id, [&s](const InputControlEvent& e) { s.addEvent(e, 1); }, nullptr, nullptr);
            // Adding events may leave the cursor anywhere; a newly opened storage reads from the
            // beginning.
            s.rewind();
        }
        return reference;
    }

    // Runs the steps on the storage and on the reference and compares what each gives.
    void play(const std::vector<Op>& ops, bool decorrelate, const std::string& name)
    {
        // Every scenario gets a folder of its own, so the listing at the end sees nothing from
        // another one.
        SimplePrintmasterStorage::Factory factory(log.sys);
        const std::filesystem::path folder = dir / name;
        const std::filesystem::path rpl = folder / (name + ".rpl");
        auto storage =
            std::static_pointer_cast<SimplePrintmasterStorage>(factory.createStorage(rpl, twoObjects(), options(decorrelate)));
        ASSERT_TRUE(storage->setArmed(true));
        auto reference = std::make_unique<WholeReference>(log.sys, storage->getDesc(), decorrelate, 0, false);
        for (const auto& entry : storage->getStreams())
            reference->stream(entry.first);

        int seed = 0;
        uint64_t mostInMemory = 0;
        for (size_t step = 0; step < ops.size(); ++step) {
            const Op& op = ops[step];
            SCOPED_TRACE("step " + std::to_string(step));
            // Filled by the step on both sides and compared after the switch, so steps that report
            // nothing compare two empty lists.
            std::vector<std::string> got, want;
            auto gotSink = [&got](const InputControlEvent& e) { got.push_back(describe(e)); };
            auto wantSink = [&want](const InputControlEvent& e) { want.push_back(describe(e)); };
            // Taken before the step. After a Reopen the checks below still use these ids, so they
            // count on the ids surviving the reopening, for which options() asks.
            const std::vector<uint32_t> ids = objectIds(*storage);
            switch (op.kind) {
            case Op::Write:
            case Op::WriteReversed: {
                // Made events begin at the storage's present position. The seed grows with each
                // such write, so a punch-in differs from what it replaces, while given events
                // leave it alone.
                const auto events =
                    op.given.empty()
                        ? blockEvents(ids, storage->getPosition(), op.value, ++seed, op.kind == Op::WriteReversed)
                        : givenEvents(ids.front(), op.given);
                MultiChannelBuffer<int32_t> block(4, op.value);
                // A refusal is a valid outcome as long as both sides refuse. In "reopenend" the
                // end is 50000 after the first write, so the write at 52000 is refused, and the
                // checks below then confirm that nothing moved.
                bool refused = false, refusedToo = false;
                try {
                    storage->writeAudioAndClearEvents(0, op.value, block, events);
                } catch (const PrintmasterStorage::InvalidPunchPointException&) {
                    refused = true;
                }
                try {
                    reference->writeAudioAndClearEvents(0, op.value, block, events);
                } catch (const PrintmasterStorage::InvalidPunchPointException&) {
                    refusedToo = true;
                }
                ASSERT_EQ(refused, refusedToo);
                break;
            }
            case Op::Read: {
                // Asked before the read, since reading moves on past the events being counted. As
                // the first entry of the list it is compared like an event.
                got.push_back("pending " + std::to_string(storage->getPendingEventCount(op.value)) + " next " +
                              std::to_string(storage->getSamplesUntilNextUpdate(true)));
                want.push_back("pending " + std::to_string(reference->getPendingEventCount(op.value)) + " next " +
                               std::to_string(reference->getSamplesUntilNextUpdate(true)));
                MultiChannelBuffer<int32_t> block(4, op.value);
                storage->readAudioAndEvents(0, op.value, block, gotSink);
                reference->readAudioAndEvents(0, op.value, block, wantSink);
                break;
            }
            case Op::Seek:
                storage->seek(op.value, gotSink);
                reference->seek(op.value, wantSink);
                break;
            case Op::Static: {
                InputControlEvent e;
                e.id = ids[op.value % ids.size()];
                e.presenceMask = ICE_BINAURAL_RENDER_MODE;
                e.binauralRenderMode = 2;
                storage->setEventAttributeStatic(e);
                reference->setEventAttributeStatic(e);
                break;
            }
            case Op::CancelFlush: {
                int calls = 0;
                // The callback agrees twice and returns false on its third call, which cancels the
                // flush partway.
                storage->writeSync([](float, void* c) { return ++*static_cast<int*>(c) < 3; }, &calls);
                EXPECT_TRUE(storage->isSyncPending());
                // A cancelled flush must not create the master file, nor remove one from an
                // earlier flush: "cancel" expects none here, "reopenstatic" expects the old one.
                EXPECT_EQ(std::filesystem::exists(rpl), hasFlushed);
                break;
            }
            case Op::Flush:
                storage->writeSync(nullptr, nullptr);
                hasFlushed = true;
                // Compares the complete files, so the order and form of the events count as much
                // as their values.
                for (const uint32_t id : ids)
                    EXPECT_EQ(rpl_test::readText(paramPath(*storage, id)), reference->paramFile(log.sys, id))
                        << "object " << id;
                if (rpl_test::haveTool("xmllint")) {
                    int status = 0;
                    const std::string out = rpl_test::run("xmllint --noout '" + rpl.string() + "'", &status);
                    EXPECT_EQ(status, 0) << out;
                }
                break;
            case Op::Reopen:
                // Closes the old storage before its files are opened again; assigning directly
                // would have both open at once.
                storage.reset();
                storage = std::static_pointer_cast<SimplePrintmasterStorage>(
                    factory.openStorageAtPath(rpl, options(decorrelate)));
                ASSERT_TRUE(storage);
                // Rebuilt from the files rather than kept, because attributes that the event files
                // don't carry are gone after reopening.
                reference = referenceOf(*storage, decorrelate);
                break;
            }
            EXPECT_EQ(storage->getEventCount(), reference->getEventCount());
            EXPECT_EQ(storage->getPosition(), reference->getPosition());
            EXPECT_EQ(storage->getEndPosition(), reference->getEndPosition());
            for (const uint32_t id : ids) {
                InputControlEvent a, b;
                a.id = b.id = id;
                // The mask selects which attribute is asked for. Both the answer and whether there
                // is one must agree.
                a.presenceMask = b.presenceMask = ICE_BINAURAL_RENDER_MODE;
                const bool fa = storage->getEventAttributeStatic(a), fb = reference->getEventAttributeStatic(b);
                EXPECT_EQ(fa, fb);
                EXPECT_EQ(a.binauralRenderMode, b.binauralRenderMode);
            }
            // Fatal, because the loop below indexes both lists with the size of one.
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], want[i]) << "event " << i;
            // Sampled after each step, across all objects together.
            mostInMemory = std::max(mostInMemory, storage->eventsInMemory());
        }
        // The reference holds thousands; the storage a window of each object.
        uint64_t all = 0;
        for (const uint32_t id : objectIds(*storage))
            all += reference->stream(id).getEventCount();
        // The lower bound gives the upper one its meaning: a scenario with few events would fit
        // the window without proving anything.
        EXPECT_GT(all, 4000u);
        EXPECT_LT(mostInMemory, 1200u);
        // Closing comes before the listing, so files that the storage removes when it closes don't
        // count as left over.
        storage.reset();
        // Nothing but the master's own files is left.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string file = entry.path().filename().string();
            EXPECT_TRUE(file.rfind(name, 0) == 0 && file.find(".partial") == std::string::npos) << file;
        }
    }

    LogCapture log;
    TempDir dir;
    // Whether the current scenario has completed a flush. The test clears it before each play(),
    // and CancelFlush relies on it.
    bool hasFlushed = false;
};

// The blocks add up to 48000 samples. Their uneven sizes put borders off the event grid, such as
// 4333, which is 13 samples past a multiple of 16.
std::vector<Op> recordWhole()
{
    return {{Op::Write, 4000}, {Op::Write, 333}, {Op::Write, 10000}, {Op::Write, 20000}, {Op::Write, 13667}};
}

std::vector<Op> operator+(std::vector<Op> a, const std::vector<Op>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first four reads add up to exactly 48000, with a single-sample read among them. The last two
// start at the end of a master of that length and must give no events, while in a longer master
// they still find some.
std::vector<Op> readAll()
{
    return {{Op::Seek, 0},     {Op::Read, 7000}, {Op::Read, 1},     {Op::Read, 20000},
            {Op::Read, 20999}, {Op::Read, 100},  {Op::Read, 1000}};
}

TEST_F(RplEditShapes, EditsReadBackAndFlushAsWithEveryEventInMemory)
{
    // The name serves as folder, file name and trace text, so it has to be unique and fit for a
    // path. Most scenarios end in readAll(), which checks the edited master as a whole after its
    // flush.
    const struct {
        const char* name;
        std::vector<Op> ops;
    } cases[] = {
        {"blocks", recordWhole() + std::vector<Op>{{Op::Flush}} + readAll()},
        {"rereadwhilewriting",
         std::vector<Op>{{Op::Write, 9000}, {Op::Seek, 100}, {Op::Read, 5000}, {Op::Seek, 9000}, {Op::Write, 30000},
                         {Op::Seek, 2000}, {Op::Read, 30000}, {Op::Flush}} + readAll()},
        {"punchstart", recordWhole() + std::vector<Op>{{Op::Seek, 0}, {Op::Write, 2500}, {Op::Flush}} + readAll()},
        {"punchmiddle",
         recordWhole() + std::vector<Op>{{Op::Seek, 20000}, {Op::Write, 3000}, {Op::Write, 4000}, {Op::Seek, 15000},
                                         {Op::Read, 20000}, {Op::Flush}} + readAll()},
        {"punchend", recordWhole() + std::vector<Op>{{Op::Seek, 46000}, {Op::Write, 2000}, {Op::Flush}} + readAll()},
        {"pastend",
         recordWhole() + std::vector<Op>{{Op::Seek, 50000}, {Op::Write, 3000}, {Op::Seek, 47000}, {Op::Read, 8000},
                                         {Op::Flush}} + readAll()},
        {"reversed",
         std::vector<Op>{{Op::WriteReversed, 24000}, {Op::Seek, 8000}, {Op::WriteReversed, 12000}, {Op::Seek, 0},
                         {Op::Write, 48000}, {Op::Seek, 30000}, {Op::WriteReversed, 9000}, {Op::Flush}} + readAll()},
        // A punch-in whose events come latest first and repeat the state before it: each of them
        // may take away one more event before the punch point.
        {"outoforder",
         std::vector<Op>{{Op::Write, 400, {{0, 0}, {100, 1}, {200, 1}, {300, 2}}},
                         {Op::Write, 47600},
                         {Op::Seek, 250},
                         {Op::Write, 100, {{290, 1}, {280, 1}, {260, 1}}},
                         {Op::Flush}} +
             readAll()},
        {"static",
         recordWhole() + std::vector<Op>{{Op::Static, 0}, {Op::Seek, 1000}, {Op::Write, 2000}, {Op::Static, 1},
                                         {Op::Flush}} + readAll()},
        {"cancel", recordWhole() + std::vector<Op>{{Op::CancelFlush}, {Op::Seek, 0}, {Op::Read, 48000}, {Op::Flush}} +
                       readAll()},
        // Edits of a master made before, opened for writing.
        {"reopenstart",
         recordWhole() + std::vector<Op>{{Op::Flush}, {Op::Reopen}, {Op::Seek, 0}, {Op::Write, 3000}, {Op::Flush}} +
             readAll()},
        {"reopenmiddle",
         recordWhole() + std::vector<Op>{{Op::Flush}, {Op::Reopen}, {Op::Seek, 10000}, {Op::Read, 5000},
                                         {Op::Write, 6000}, {Op::Seek, 12000}, {Op::Read, 15000}, {Op::Seek, 30000},
                                         {Op::WriteReversed, 2000}, {Op::Flush}, {Op::Reopen}} + readAll()},
        {"reopenend",
         recordWhole() + std::vector<Op>{{Op::Flush}, {Op::Reopen}, {Op::Seek, 47000}, {Op::Write, 3000},
                                         {Op::Seek, 52000}, {Op::Write, 100}, {Op::Flush}, {Op::Reopen}} +
             readAll()},
        {"reopenstatic",
         recordWhole() + std::vector<Op>{{Op::Flush}, {Op::Reopen}, {Op::Seek, 24000}, {Op::Static, 1},
                                         {Op::Read, 4000}, {Op::Write, 1000}, {Op::CancelFlush}, {Op::Flush}} +
             readAll()},
    };
    for (const bool decorrelate : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (decorrelate ? " decorrelated" : ""));
            hasFlushed = false;
            play(c.ops, decorrelate, std::string(c.name) + (decorrelate ? "d" : ""));
            // A fatal assertion leaves play() but not this loop, so the test has to stop by
            // itself.
            if (HasFatalFailure())
                return;
        }
    }
}

// Flushing an edit in a process that may not grow files: the flush fails and the master on disk
// is the one before the edit, file for file.
TEST_F(RplEditShapes, FailedFlushLeavesTheOldMasterWhole)
{
    SimplePrintmasterStorage::Factory factory(log.sys);
    const std::filesystem::path rpl = dir / "limit.rpl";
    {
        auto storage = factory.createStorage(rpl, twoObjects(), options(false));
        ASSERT_TRUE(storage->setArmed(true));
        const std::vector<uint32_t> ids = objectIds(*storage);
        // The start of the block also serves as the seed, so the four blocks have different
        // patterns.
        for (uint64_t at = 0; at < 48000; at += 12000) {
            MultiChannelBuffer<int32_t> block(4, 12000);
            storage->writeAudioAndClearEvents(0, 12000, block, blockEvents(ids, at, 12000, int(at), false));
        }
        storage->writeSync(nullptr, nullptr);
    }
    // Taken once, after the scope above has closed the storage. Both rounds compare with it, and
    // the second can start from the same master because the first must leave it unchanged.
    std::map<std::string, std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        before[entry.path().filename().string()] = rpl_test::readText(entry.path());

    // The limit comes before the edit's first write (its events cannot be put aside) or before
    // the flush (the new event files cannot be written).
    for (const bool limitFirst : {true, false}) {
        SCOPED_TRACE(limitFirst ? "limit before the write" : "limit before the flush");
        // The limit belongs to a process and its hard value can't normally be raised again, so a
        // child takes it and the parent stays free to compare files.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exit codes: 0 is the expected failure, 1 a flush that didn't fail, 2 an exception of
            // another kind, and 3 a flush that failed although the write before it didn't behave
            // as expected.
            int result = 1;
            try {
                auto storage = factory.openStorageAtPath(rpl, options(false));
                const std::vector<uint32_t> ids = objectIds(*storage);
                auto limit = [] {
                    // By default this signal ends the process. Ignored, it turns a write past the
                    // limit into an ordinary error that the storage can report.
                    signal(SIGXFSZ, SIG_IGN);
                    rlimit size{16384, 16384};
                    setrlimit(RLIMIT_FSIZE, &size);
                };
                if (limitFirst)
                    limit();
                // The first object loses its events, so only the second one's new file outgrows
                // the limit: a flush that replaced files one by one would leave a mix.
                storage->seek(0, nullptr);
                MultiChannelBuffer<int32_t> block(4, 48000);
                bool writeFailed = false;
                try {
                    // Replaces the whole range with events for the second object alone. With the
                    // limit already set this must throw, otherwise it must succeed; the flag
                    // carries the outcome to the check below.
                    storage->writeAudioAndClearEvents(0, 48000, block, blockEvents({ids[1]}, 0, 48000, 99, false));
                } catch (const PrintmasterStorage::FileIoException&) {
                    writeFailed = true;
                }
                if (!limitFirst)
                    limit();
                try {
                    storage->writeSync(nullptr, nullptr);
                } catch (const PrintmasterStorage::FileIoException&) {
                    // The flush has to throw in both rounds. After a failed write this also shows
                    // that the storage doesn't go on to flush an edit it holds incompletely.
                    result = writeFailed == limitFirst ? 0 : 3;
                }
            } catch (...) {
                result = 2;
            }
            // Leaves without running the test framework's or the fixture's cleanup a second time
            // in the child. The child's storage has already been destroyed at the end of its try
            // block.
            _exit(result);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // False when a signal ended the child, in which case there is no exit code to read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);

        std::map<std::string, std::string> after;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            after[entry.path().filename().string()] = rpl_test::readText(entry.path());
        // An equal count together with the loop below rules out extra files, such as leftovers of
        // the failed flush, as well as missing or changed ones.
        ASSERT_EQ(before.size(), after.size());
        for (const auto& entry : before)
            EXPECT_TRUE(after.count(entry.first) && after[entry.first] == entry.second) << entry.first;
    }
    if (rpl_test::haveTool("xmllint")) {
        int status2 = 0;
        const std::string out = rpl_test::run("xmllint --noout '" + rpl.string() + "'", &status2);
        EXPECT_EQ(status2, 0) << out;
    }
}

}  // namespace
