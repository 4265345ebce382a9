/*
 * Tests the event bookkeeping of the generic storage base, the progress reporters, the generic
 * description and the exception macros, without touching a file. BareStorage stubs out the audio
 * operations, so a test places events directly in the streams, sets the position by hand and then
 * asks the base to write or count. The tests that use streams arm the storage first and address
 * them by the ids given in layout(). The progress test drives each reporter through one recording
 * callback, which keeps every fraction and can cancel at a chosen call.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <boost/exception/get_error_info.hpp>
#include <vector>

#include "print_master/GenericPrintmasterStorage.h"
#include "print_master/GenericPrintmasterStorageDesc.h"
#include "print_master/Progress.h"

using namespace tavrel_storage;

namespace {

// The generic base with the format operations stubbed out; the test sets position and streams.
class BareStorage : public GenericPrintmasterStorage {
public:
    // The base receives a null first argument and the end position in samples that the test picks.
    // desc_ is set only after the base constructor has run, so getDesc() cannot supply the layout
    // during base construction.
    BareStorage(std::shared_ptr<PrintmasterStorageDesc> desc, uint64_t end)
        : GenericPrintmasterStorage(nullptr, 48000.0, false, end, true, ReadWrite), desc_(std::move(desc))
    {
    }
    std::shared_ptr<PrintmasterStorageDesc> getDesc() override { return desc_; }
    // Moves the position and nothing else: no range check, and the sink is not called.
    uint64_t seek(uint64_t p, EventSink) override { return position = p; }
    // The audio overrides report 0 samples and leave position alone, so event tests see no
    // movement from them.
    uint64_t readAudioAndEvents(uint64_t, uint64_t, MultiChannelBuffer<int32_t>&, EventSink) override { return 0; }
    uint64_t readAudioAndEvents(uint64_t, uint64_t, MultiChannelBuffer<float>&, EventSink) override { return 0; }
    uint64_t writeAudioAndClearEvents(uint64_t, uint64_t, const MultiChannelBuffer<int32_t>&,
                                      const std::vector<InputControlEvent>&) override
    {
        return 0;
    }
    uint64_t writeAudioAndClearEvents(uint64_t, uint64_t, const MultiChannelBuffer<float>&,
                                      const std::vector<InputControlEvent>&) override
    {
        return 0;
    }
    void writeSync(ProgressCallback, void*) override {}

    void setPosition(uint64_t p) { position = p; }
    ObjectControlStream& stream(uint32_t id) { return *streams.at(id); }

private:
    std::shared_ptr<PrintmasterStorageDesc> desc_;
};

// Ids 1 and 2 are bed channels and id 10 is an object, which lets a test tell bed events from
// object events.
std::shared_ptr<GenericPrintmasterStorageDesc> layout()
{
    auto desc = std::make_shared<GenericPrintmasterStorageDesc>(FrameRateCode(2), -1.0, 0.0, 48000.0, 3);
    PrintmasterStorageDesc::Bed bed("bed", "group");
    bed.addChannel(PrintmasterStorageDesc::BedChannel(1, 0, 0));
    bed.addChannel(PrintmasterStorageDesc::BedChannel(2, 1, 1));
    desc->addBed(bed);
    desc->addObject(PrintmasterStorageDesc::Object(10, 2, "object", "group"));
    return desc;
}

// x and y are stored whatever the mask says. An event masked ICE_X still carries y = 0.5, so a
// result showing 0.5 for y would mean the mask had been ignored.
InputControlEvent ev(uint32_t id, uint64_t position, uint16_t mask, float x, float y = 0.5f)
{
    InputControlEvent e;
    e.id = id;
    e.samplePosition = position;
    e.presenceMask = mask;
    e.x = x;
    e.y = y;
    return e;
}

}  // namespace

TEST(GenericPrintmasterStorage, WriteEventsReplacesTheSpanAndRestoresTheStateAfterIt)
{
    BareStorage storage(layout(), 3000);
    storage.setArmed(true);
    ObjectControlStream& s = storage.stream(10);
    s.addEvent(ev(10, 500, ICE_ALL, 0.1f, 0.1f), ObjectControlStream::Replace);  // A
    s.addEvent(ev(10, 1500, ICE_X, 0.2f), ObjectControlStream::Replace);         // B
    s.addEvent(ev(10, 2500, ICE_X, 0.3f), ObjectControlStream::Replace);         // C

    storage.setPosition(1000);
    // With the position at 1000 and a length of 1000, the span is 1000 up to but not including
    // 2000. The stored event at 1500 goes, the one at 1200 comes in, and 2100 lies beyond the end.
    const std::vector<InputControlEvent> events = {ev(10, 1200, ICE_X | ICE_Y, 0.9f, 0.9f),
                                                   ev(10, 2100, ICE_X, 0.7f)};  // outside: skipped
    storage.writeEvents(1000, events);

    std::vector<uint64_t> at;
    for (const auto& e : s.getEvents())
        at.push_back(e.first);
    // The event at 2000 is added by writeEvents: without it the 0.9 values from 1200 would stay in
    // force up to 2500, where x alone changes.
    EXPECT_EQ(at, (std::vector<uint64_t>{500, 1200, 2000, 2500}));
    const InputControlEvent& restored = s.getEvents().at(2000);
    EXPECT_FLOAT_EQ(restored.x, 0.2f);  // B's value for what B set
    EXPECT_FLOAT_EQ(restored.y, 0.1f);  // A's for the rest
    EXPECT_EQ(storage.getPosition(), 1000u);

    // Nothing stored in the span and nothing given: no event at its end.
    BareStorage quiet(layout(), 3000);
    quiet.setArmed(true);
    quiet.setPosition(0);
    quiet.writeEvents(1000, {});
    EXPECT_EQ(quiet.getEventCount(), 0u);
}

TEST(GenericPrintmasterStorage, PendingCountsAndNextUpdateLookAheadFromThePosition)
{
    BareStorage storage(layout(), 1300);
    storage.setArmed(true);
    storage.stream(1).addEvent(ev(1, 1100, ICE_X, 0.1f), ObjectControlStream::Replace);
    storage.stream(10).addEvent(ev(10, 1000, ICE_X, 0.1f), ObjectControlStream::Replace);
    storage.stream(10).addEvent(ev(10, 1250, ICE_X, 0.2f), ObjectControlStream::Replace);
    storage.stream(10).addEvent(ev(10, 1299, ICE_X, 0.3f), ObjectControlStream::Replace);
    storage.setPosition(1000);
    EXPECT_EQ(storage.getEventCount(), 4u);
    EXPECT_EQ(storage.getPendingEventCount(1000), 3u);  // 300 samples left: (1000, 1300)
    // The far end is excluded too: 1000 + 250 = 1250, so the event at 1250 is left out and just
    // the one at 1100 counts.
    EXPECT_EQ(storage.getPendingEventCount(250), 1u);
    EXPECT_EQ(storage.getPendingBedEventCount(1000), 1u);
    EXPECT_EQ(storage.getSamplesUntilNextUpdate(false), 100u);  // the event at 1000 does not count
    // With true the bed event at 1100 is passed over, and the next object event is at 1250.
    EXPECT_EQ(storage.getSamplesUntilNextUpdate(true), 250u);
    storage.setPosition(1299);
    EXPECT_EQ(storage.getSamplesUntilNextUpdate(false), 1u);  // to the end
}

TEST(Progress, CounterAndStreamReportTheirStepsAndStayCancelled)
{
    struct Log {
        std::vector<float> fractions;
        int stopAt = -1;
    };
    // The call numbered stopAt, counted from 0, returns 0 to cancel. The default of -1 matches no
    // call.
    auto record = [](float f, void* context) {
        auto* log = static_cast<Log*>(context);
        log->fractions.push_back(f);
        return static_cast<int>(log->fractions.size()) - 1 != log->stopAt;
    };

    Log counterLog;
    CounterProgress counter(record, &counterLog, 100, 4);
    EXPECT_TRUE(counter.update(50));
    // Four steps over 100 fall due at 0, 25, 50 and 75. A step is reported once the count has
    // passed it, so 50 reports the first two and 0.5 waits for the next update.
    EXPECT_EQ(counterLog.fractions, (std::vector<float>{0.0f, 0.25f}));
    EXPECT_TRUE(counter.update(100));
    // The counter does not report 1.0 on reaching its total, whereas the stream reporter below
    // does.
    EXPECT_EQ(counterLog.fractions, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}));

    std::istringstream text(std::string(100, 'x'));
    Log streamLog;
    StreamProgress stream(&text, record, &streamLog, 4);
    // The total is taken from the length of the stream's text.
    EXPECT_EQ(stream.total, 100u);
    EXPECT_TRUE(stream.update(100));
    EXPECT_EQ(streamLog.fractions, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));

    std::istringstream emptyText;
    Log emptyLog;
    StreamProgress empty(&emptyText, record, &emptyLog, 4);
    EXPECT_TRUE(empty.update(0));  // an empty stream ends instead of looping
    EXPECT_EQ(emptyLog.fractions.size(), 5u);

    Log stopLog;
    stopLog.stopAt = 1;
    CounterProgress stopped(record, &stopLog, 100, 4);
    // At 60 the steps 0, 0.25 and 0.5 are all due, but the second call cancels, so 0.5 is not
    // reported.
    EXPECT_FALSE(stopped.update(60));
    EXPECT_EQ(stopLog.fractions.size(), 2u);
    EXPECT_FALSE(stopped.update(100));
    EXPECT_EQ(stopLog.fractions.size(), 2u);  // no more calls once cancelled
    EXPECT_TRUE(stopped.isCancelled());

    Log rangeLog;
    ProgressRange range;
    range.base = 0.5f;
    range.scale = 0.25f;
    range.index = 1;
    range.callback = record;
    range.context = &rangeLog;
    EXPECT_TRUE(progress_range_callback(0.5f, &range));
    // The range maps a fraction to base + scale * (index + fraction): 0.5 + 0.25 * 1.5 = 0.875.
    EXPECT_FLOAT_EQ(rangeLog.fractions.back(), 0.875f);
    // A null context counts as "carry on".
    EXPECT_TRUE(partialProgressCallback(0.0f, nullptr));
}

TEST(GenericPrintmasterStorageDesc, HoldsLayoutAndProperties)
{
    GenericPrintmasterStorageDesc desc(FrameRateCode(), -1.0, 0.5, 48000.0, 3);
    EXPECT_STREQ(desc.getFileExtension(), ".dummy");
    EXPECT_EQ(desc.getChannelCount(), 0u);
    EXPECT_EQ(desc.getVersion().toString(), "0.0.0");
    EXPECT_EQ(desc.getOffsetSamples(), 24000u);
    // Offsets are given in seconds and rounded to the nearest sample: 0.4 of a sample gives 0, 0.6
    // gives 1.
    desc.setOffset(1.0 / 48000 * 0.4);
    EXPECT_EQ(desc.getOffsetSamples(), 0u);
    desc.setOffset(1.0 / 48000 * 0.6);
    EXPECT_EQ(desc.getOffsetSamples(), 1u);
    desc.setOffset(-3.0);
    EXPECT_EQ(desc.getOffsetSamples(), 0u);  // no wrap for a start before zero

    PrintmasterStorageDesc::Bed stereo("2.0", "g");
    for (uint32_t c = 0; c < 2; ++c)
        stereo.addChannel(PrintmasterStorageDesc::BedChannel(c + 1, c, c));
    PrintmasterStorageDesc::Bed surround("5.1", "g");
    for (uint32_t c = 0; c < 6; ++c)
        surround.addChannel(PrintmasterStorageDesc::BedChannel(c + 3, c, c + 2));
    desc.addBed(stereo);
    desc.addBed(surround);
    for (uint32_t o = 0; o < 3; ++o)
        desc.addObject(PrintmasterStorageDesc::Object(10 + o, 8 + o, "", ""));
    // 2 + 6 bed channels and 3 objects.
    EXPECT_EQ(desc.getChannelCount(), 11u);
    EXPECT_NE(desc.getBed(0)->channels[0].get(), stereo.channels[0].get());  // cloned

    {
        PrintmasterStorageDesc::Bed copy(stereo);
        EXPECT_EQ(copy.channels[1]->index, 1u);
        EXPECT_NE(copy.channels[1].get(), stereo.channels[1].get());
    }
    // The copy has been destroyed by now, and the source still has its own channels.
    EXPECT_EQ(stereo.channels.size(), 2u);
    EXPECT_THROW(stereo.addChannel(std::unique_ptr<PrintmasterStorageDesc::BedChannel>()),
                 PrintmasterStorageDesc::InvalidFormatException);

    // Format codes without a known sample width, here 0 and 5, give 0 bits.
    const uint32_t formats[] = {0, 1, 2, 3, 4, 5};
    const uint32_t bits[] = {0, 32, 16, 24, 32, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(GenericPrintmasterStorageDesc(FrameRateCode(), 0, 0, 48000, formats[i]).getBitsPerSample(), bits[i]);

    EXPECT_EQ(desc.getTrimModeRecord(3).trim_mode, 1);
    EXPECT_EQ(desc.getTrimModeRecord(3).center_trim, 0.0f);
    // Zero-initialised, so trim_mode is 0. Setting the record replaces it whole, including the
    // default trim_mode of 1.
    tavrel_storage_trim_mode_record r{};
    r.center_trim = -2.0f;
    desc.setTrimModeRecord(3, r);
    EXPECT_EQ(desc.getTrimModeRecord(3).trim_mode, 0);
    EXPECT_EQ(desc.getTrimModeRecord(3).center_trim, -2.0f);

    EXPECT_THROW(desc.load("x", nullptr, nullptr), PrintmasterStorageDesc::UnsupportedOperationException);
    EXPECT_THROW(desc.saveMetadata("x"), PrintmasterStorageDesc::Exception);
}

TEST(StorageException, WhatGivesTheTextOrUnknownException)
{
    try {
        TAVREL_THROW(PrintmasterStorage::FileIoException());
    } catch (const std::exception& e) {
        // No message was attached, so what() falls back to a fixed text.
        EXPECT_STREQ(e.what(), "Unknown exception");
    }
    try {
        TAVREL_THROW_MSG(PrintmasterStorageDesc::InvalidFrameException(), "bad frame");
    } catch (const boost::exception& e) {
        // Asserted before the pointer is dereferenced below.
        ASSERT_NE(error_message_of(e), nullptr);
        EXPECT_EQ(*error_message_of(e), "bad frame");
        EXPECT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
    }
}
