// Reading metadata through the core's master: 128 elements (10 bed channels, 118 objects), ten
// events per element per second, one hour at 48 kHz, in blocks of 2000 samples. Audio is not
// copied (the synthetic storage leaves the planes alone), so the figures are those of the event
// path: counting, reading and converting records. BM_BlockAtMinute shows that the cost of a block
// does not depend on where in the master it lies.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "print_master/GenericPrintmasterStorage.h"
#include "print_master/GenericPrintmasterStorageDesc.h"
#include "print_master/PrintmasterStorageFactory.h"
#include "tavrel_storage/tavrel_storage.h"

using namespace tavrel_storage;

namespace {

// Times event delivery through a master opened over a storage made up in memory. SyntheticStorage
// fills its event streams once, in its constructor; SyntheticFactory hands that same object to
// whoever opens it; Fixture opens the master on it and owns the output buffers. The benchmarks
// drive the master with seek and Fixture::block. The fixture and its read position are shared
// between them, so a benchmark has to seek before it reads blocks.
constexpr uint32_t kBedChannels = 10;
constexpr uint32_t kObjects = 118;
constexpr uint32_t kElements = kBedChannels + kObjects;
constexpr uint64_t kRate = 48000;
constexpr uint64_t kLength = kRate * 3600;
// 4800 samples is longer than a block of 2000, so an element has at most one event in a block, and
// a block holds about 128 * 2000 / 4800 = 53 events on average.
constexpr uint64_t kEventSpacing = kRate / 10;
constexpr uint64_t kBlock = 2000;

class SyntheticStorage : public GenericPrintmasterStorage {
public:
    SyntheticStorage() : GenericPrintmasterStorage(nullptr, double(kRate), false, kLength, true, ReadOnly)
    {
        auto desc = std::make_shared<GenericPrintmasterStorageDesc>(FrameRateCode(2), -1.0, 0.0, double(kRate), 1);
        PrintmasterStorageDesc::Bed bed("bed", "");
        const uint32_t labels[kBedChannels] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        for (uint32_t c = 0; c < kBedChannels; ++c)
            bed.addChannel(PrintmasterStorageDesc::BedChannel(c + 1, labels[c], c));
        desc->addBed(bed);
        // Ids 20 to 137 stay clear of the bed's 1 to 10, and the second argument, 10 to 127,
        // carries on after the bed's 0 to 9.
        for (uint32_t o = 0; o < kObjects; ++o)
            desc->addObject(PrintmasterStorageDesc::Object(o + 20, kBedChannels + o, "", ""));
        desc->setSampleCount(kLength);
        // Set before setArmed() so that getDesc() can already answer with the layout. The loop
        // below fills the streams that exist by then.
        desc_ = desc;
        setArmed(true);
        // The offset is 37 samples per stream: number 0 has events at 0, 4800 and so on, number
        // 127 at 4699, 9499 and so on, still within one spacing. An hour gives a stream 172800000
        // / 4800 = 36000 events.
        uint32_t element = 0;
        for (auto& entry : streams) {
            InputControlEvent e;
            e.id = entry.first;
            e.presenceMask = ICE_X | ICE_Y;
            // Elements move at staggered times so that events fall in every block.
            for (uint64_t p = (element * 37) % kEventSpacing, k = 0; p < kLength; p += kEventSpacing, ++k) {
                e.samplePosition = p;
                e.x = float(k % 100) / 100.0f;
                e.y = float((k + 50) % 100) / 100.0f;
                entry.second->addEvent(e, ObjectControlStream::Replace);
            }
            ++element;
        }
    }

    std::shared_ptr<PrintmasterStorageDesc> getDesc() override { return desc_; }
    // Places the cursor of every stream at p and, when there is a sink, reports one full state per
    // stream. A null sink just repositions.
    uint64_t seek(uint64_t p, EventSink sink) override
    {
        position = p;
        for (auto& entry : streams) {
            InputControlEvent state;
            entry.second->seek(p, state);
            state.id = entry.first;
            state.samplePosition = p;
            state.presenceMask = ICE_ALL;
            uint64_t at = 0;
            // The flag is 0 when the stream's next event lies exactly at p, and 1 when it lies
            // elsewhere or there is none. For p = 0, a next event at 0 gives 0 and one at 37 gives
            // 1.
            state.updateFlag = entry.second->peekEventPosition(at) && at == p ? 0 : 1;
            if (sink)
                sink(state);
        }
        return p;
    }
    // Events go out stream by stream, not in one time order across streams. T plays no part in the
    // body, which touches no audio.
    template <class T>
    uint64_t read(uint64_t count, EventSink& sink)
    {
        // The end is tested first because the subtraction is unsigned and would wrap to a huge
        // count past the end.
        const uint64_t n = position >= endPosition ? 0 : std::min(count, endPosition - position);
        for (auto& entry : streams) {
            InputControlEvent e;
            // Peeking leaves the first event beyond the block for the next call: from position
            // 4000 with n = 2000, an event at 5999 goes out and one at 6000 waits.
            while (entry.second->peekEvent(e) && e.samplePosition < position + n) {
                sink(e);
                entry.second->advanceCursor();
            }
        }
        position += n;
        return n;
    }
    uint64_t readAudioAndEvents(uint64_t, uint64_t count, MultiChannelBuffer<int32_t>&, EventSink sink) override
    {
        return read<int32_t>(count, sink);
    }
    uint64_t readAudioAndEvents(uint64_t, uint64_t count, MultiChannelBuffer<float>&, EventSink sink) override
    {
        return read<float>(count, sink);
    }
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

private:
    std::shared_ptr<PrintmasterStorageDesc> desc_;
};

// Paths and options are ignored, and the opening calls share one storage, so they also share its
// cursors and position.
class SyntheticFactory : public PrintmasterStorageFactory {
public:
    explicit SyntheticFactory(std::shared_ptr<SyntheticStorage> s) : storage_(std::move(s)) {}
    std::shared_ptr<PrintmasterStorageDesc> openDesc(const std::filesystem::path&, const OpenOptions&) override
    {
        return storage_->getDesc();
    }
    std::shared_ptr<PrintmasterStorage> openStorage(std::shared_ptr<PrintmasterStorageDesc>, const OpenOptions&) override
    {
        return storage_;
    }
    std::shared_ptr<PrintmasterStorage> openStorageAtPath(const std::filesystem::path&, const OpenOptions&) override
    {
        return storage_;
    }
    std::shared_ptr<PrintmasterStorage> createStorage(const std::filesystem::path&,
                                                      std::shared_ptr<PrintmasterStorageDesc>,
                                                      const OpenOptions&) override
    {
        return nullptr;
    }

private:
    std::shared_ptr<SyntheticStorage> storage_;
};

struct Fixture {
    Fixture()
    {
        storage = std::make_shared<SyntheticStorage>();
        master.reset(tavrel_storage_make_master(nullptr, std::make_shared<SyntheticFactory>(storage), 2));
        const tavrel_storage_master_desc* desc = nullptr;
        const uint8_t status = master->open("synthetic", 0, nullptr, nullptr, &desc);
        if (status != 0)
            throw std::runtime_error("synthetic master did not open: " + std::to_string(status));
        // rows keeps raw pointers into the inner vectors, so planes must not be resized once rows
        // is filled.
        planes.assign(kElements, std::vector<float>(kBlock));
        for (auto& p : planes)
            rows.push_back(p.data());
        // Room for 4224 records, against about 181 in an average block, keeps reallocation out of
        // the timed loops.
        records.resize(kElements + 4096);
    }

    // One block: count, then read; returns the records delivered.
    uint64_t block()
    {
        // The count has to come first, while the position is still at the block's start, because
        // it sizes the buffer. It includes one record per element besides the events, which is why
        // callers subtract kElements.
        uint64_t count = 0, read = 0;
        master->get_event_count_ex(kBlock, &count, nullptr);
        if (count > records.size())
            records.resize(count);
        master->read_float(rows.data(), records.data(), kBlock, 0, &read);
        return count;
    }

    std::shared_ptr<SyntheticStorage> storage;
    std::unique_ptr<tavrel_storage_master_i> master;
    std::vector<std::vector<float>> planes;
    std::vector<float*> rows;
    std::vector<tavrel_storage_metadata> records;
};

Fixture& fixture()
{
    // Built on the first call, which the benchmarks make ahead of their timed loops, so filling
    // the streams is not timed.
    static Fixture f;
    return f;
}

void BM_ReadWholeHour(benchmark::State& state)
{
    Fixture& f = fixture();
    uint64_t records = 0, events = 0, blocks = 0;
    for (auto _ : state) {
        f.master->seek(0);
        for (uint64_t p = 0; p < kLength; p += kBlock) {
            const uint64_t n = f.block();
            records += n;
            events += n - kElements;
            ++blocks;
        }
    }
    state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
    state.counters["events/s"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate);
    state.counters["blocks/s"] = benchmark::Counter(double(blocks), benchmark::Counter::kIsRate);
    state.counters["events"] = double(events) / double(state.iterations());
}
BENCHMARK(BM_ReadWholeHour)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BlockAtMinute(benchmark::State& state)
{
    Fixture& f = fixture();
    const uint64_t start = uint64_t(state.range(0)) * 60 * kRate;
    // For minute 59 this equals kLength, so 59 is the last argument that fits the master.
    const uint64_t stop = start + 60 * kRate;
    f.master->seek(start);
    uint64_t position = start, events = 0;
    for (auto _ : state) {
        // A minute holds 1440 blocks. The rewind happens with the clock stopped, so its seek is
        // not charged to the blocks.
        if (position + kBlock > stop) {
            state.PauseTiming();
            f.master->seek(start);
            position = start;
            state.ResumeTiming();
        }
        events += f.block() - kElements;
        position += kBlock;
    }
    state.counters["events/s"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlockAtMinute)->Arg(0)->Arg(30)->Arg(59)->Unit(benchmark::kMicrosecond);

void BM_SeekToMinute(benchmark::State& state)
{
    Fixture& f = fixture();
    const uint64_t start = uint64_t(state.range(0)) * 60 * kRate;
    for (auto _ : state)
        f.master->seek(start);
}
BENCHMARK(BM_SeekToMinute)->Arg(0)->Arg(30)->Arg(59)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
