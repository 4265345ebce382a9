/*
 * Keeps masters in a map inside a Store, so saving and reopening run through memory. The factory
 * looks a path up and hands out a copied descriptor; a storage then takes its own copy of the
 * samples and events, and moves both audio and events along one shared position. What is written
 * stays in the storage until writeSync replaces the map entry as a whole. Factory and storages
 * refer to the same Store, which must outlive them.
 */
#include "MemoryStorage.h"

#include <algorithm>
#include <cstring>

namespace memtest {

std::shared_ptr<MemoryDesc> copyDesc(const PrintmasterStorageDesc& constSource)
{
    auto& source = const_cast<PrintmasterStorageDesc&>(constSource);
    auto copy = std::make_shared<MemoryDesc>(source.getFrameRate(), source.getFfoa(), source.getOffset(),
                                             source.getSampleRate(), source.getSampleFormat());
    for (uint32_t b = 0; b < source.getBedCount(); ++b)
        copy->addBed(*source.getBed(static_cast<int>(b)));
    for (uint32_t o = 0; o < source.getObjectCount(); ++o)
        copy->addObject(*source.getObject(static_cast<int>(o)));
    for (int c = 0; c <= 8; ++c)
        copy->setTrimModeRecord(c, source.getTrimModeRecord(c));
    for (uint64_t i = 0; i < source.getMasterFileCount(); ++i)
        copy->addMasterFile(source.getMasterFile(i));
    copy->setSampleCount(source.getSampleCount());
    *copy->getMetadata() = *source.getMetadata();
    return copy;
}

bool reportSteps(const Store& store, ProgressCallback progress, void* context)
{
    if (!progress)
        return true;
    for (int i = 0; i <= store.progressSteps; ++i) {
        if (!progress(static_cast<float>(i) / static_cast<float>(store.progressSteps), context))
            return false;
    }
    return true;
}

// The base class is initialised before the members, so it reads desc before std::move empties it.
// A created storage starts with length 0 and empty channels, an opened one with the stored length
// and data.
MemoryStorage::MemoryStorage(Store& store, std::string path, std::shared_ptr<PrintmasterStorageDesc> desc,
                             bool created, AccessMode mode)
    : GenericPrintmasterStorage(nullptr, desc->getSampleRate(), false, created ? 0 : desc->getSampleCount(), !created,
                                mode),
      store_(store),
      path_(std::move(path)),
      desc_(std::move(desc))
{
    samples.resize(desc_->getChannelCount());
    if (created)
        return;
    const StoredMaster& stored = store_.masters.at(path_);
    samples = stored.samples;
    samples.resize(desc_->getChannelCount());
    for (const auto& entry : stored.events) {
        auto stream = std::make_shared<ObjectControlStream>(false);
        // Events pass through addEvent, so a repeated state waits as the pending tail until a
        // differing event follows.
        for (const InputControlEvent& e : entry.second)
            stream->addEvent(e, ObjectControlStream::Replace);
        streams[entry.first] = stream;
    }
}

uint64_t MemoryStorage::seek(uint64_t samplePosition, EventSink sink)
{
    position = samplePosition;
    for (auto& entry : streams) {
        InputControlEvent state;
        entry.second->seek(position, state);
        state.samplePosition = position;
        state.id = entry.first;
        state.presenceMask = ICE_ALL;
        uint64_t at = 0;
        // If an event lies exactly at the position, the next read delivers it, so the state is
        // marked 0. With events at 100 and 200, seeking to 100 gives 0 and seeking to 150 gives 1.
        state.updateFlag = entry.second->peekEventPosition(at) && at == position ? 0 : 1;
        if (sink)
            sink(state);
    }
    return position;
}

// Samples are copied as raw bytes, so int32_t values keep their bit pattern in the float vectors
// and are not converted.
template <class T>
uint64_t MemoryStorage::readBlock(uint64_t offset, uint64_t count, MultiChannelBuffer<T>& buffer, EventSink& sink)
{
    // Also keeps the unsigned subtraction below from wrapping when a seek went past the end.
    if (position >= endPosition)
        return 0;
    const uint64_t n = std::min(count, endPosition - position);
    for (uint64_t c = 0; c < samples.size() && c < buffer.getChannelCount(); ++c)
        std::memcpy(buffer[c] + offset, samples[c].data() + position, n * sizeof(T));
    for (auto& entry : streams) {
        InputControlEvent e;
        // An event at position + n belongs to the next block, so position may move just after this
        // loop. The cursor advances even without a sink, which keeps the streams in step with the
        // audio.
        while (entry.second->peekEvent(e) && e.samplePosition < position + n) {
            if (sink)
                sink(e);
            entry.second->advanceCursor();
        }
    }
    position += n;
    return n;
}

uint64_t MemoryStorage::readAudioAndEvents(uint64_t offset, uint64_t count, MultiChannelBuffer<int32_t>& buffer,
                                           EventSink sink)
{
    return readBlock(offset, count, buffer, sink);
}

uint64_t MemoryStorage::readAudioAndEvents(uint64_t offset, uint64_t count, MultiChannelBuffer<float>& buffer,
                                           EventSink sink)
{
    return readBlock(offset, count, buffer, sink);
}

template <class T>
uint64_t MemoryStorage::writeBlock(uint64_t offset, uint64_t count, const MultiChannelBuffer<T>& buffer,
                                   const std::vector<InputControlEvent>& events)
{
    if (accessMode == ReadOnly)
        TAVREL_THROW_MSG(InvalidAccessModeException(), "read-only");
    // Just the start is tested: with an end of 1000, a write at 1000 passes and one at 1001
    // throws.
    if (fixedLength && position > endPosition)
        TAVREL_THROW_MSG(InvalidPunchPointException(), "Cannot write past the end of the master");
    for (uint64_t c = 0; c < samples.size(); ++c) {
        // Rows grow on demand, and resize fills a gap with zeros: 100 frames at 300 into an empty
        // row make 400 samples, the first 300 silent.
        if (samples[c].size() < position + count)
            samples[c].resize(position + count);
        std::memcpy(samples[c].data() + position, buffer[c] + offset, count * sizeof(T));
    }
    writeEvents(count, events);
    position += count;
    if (position > endPosition)
        endPosition = position;
    desc_->setSampleCount(endPosition);
    return count;
}

uint64_t MemoryStorage::writeAudioAndClearEvents(uint64_t offset, uint64_t count,
                                                 const MultiChannelBuffer<int32_t>& buffer,
                                                 const std::vector<InputControlEvent>& events)
{
    return writeBlock(offset, count, buffer, events);
}

uint64_t MemoryStorage::writeAudioAndClearEvents(uint64_t offset, uint64_t count,
                                                 const MultiChannelBuffer<float>& buffer,
                                                 const std::vector<InputControlEvent>& events)
{
    return writeBlock(offset, count, buffer, events);
}

// The new entry is built aside and moved in last, so a throwing hook leaves both the map and the
// syncs counter untouched.
void MemoryStorage::writeSync(ProgressCallback progress, void* context)
{
    if (store_.failOnSync)
        store_.failOnSync();
    if (!reportSteps(store_, progress, context))
        return;  // a stopped save leaves what was stored before
    StoredMaster stored;
    stored.desc = copyDesc(*desc_);
    stored.desc->setSampleCount(endPosition);
    stored.samples = samples;
    for (auto& entry : streams) {
        std::vector<InputControlEvent>& list = stored.events[entry.first];
        for (const auto& e : entry.second->getEvents())
            list.push_back(e.second);
    }
    store_.masters[path_] = std::move(stored);
    ++store_.syncs;
}

bool MemoryStorage::setArmed(bool armed)
{
    if (armed)
        ++store_.arms;
    else
        ++store_.disarms;
    return GenericPrintmasterStorage::setArmed(armed);
}

uint64_t MemoryStorage::getPendingEventCount(uint64_t samples)
{
    // Signed arithmetic lets a negative skew be cut at 0: a count of 2 with a skew of -5 gives 0,
    // not a huge unsigned number.
    const int64_t count = static_cast<int64_t>(GenericPrintmasterStorage::getPendingEventCount(samples));
    return static_cast<uint64_t>(std::max<int64_t>(0, count + store_.countSkew));
}

std::shared_ptr<PrintmasterStorageDesc> MemoryFactory::openDesc(const std::filesystem::path& path,
                                                                const OpenOptions& options)
{
    if (store_.failOnOpen)
        store_.failOnOpen();
    const auto it = store_.masters.find(path.string());
    if (it == store_.masters.end())
        TAVREL_THROW_MSG(PrintmasterStorageDesc::FileException(), "no such master");
    // Progress is reported whatever throwWhenStopped says; a stop with the flag clear still
    // returns the descriptor.
    if (!reportSteps(store_, options.progress, options.progressContext) && store_.throwWhenStopped)
        TAVREL_THROW_MSG(PrintmasterStorage::RuntimeException(), "stopped");
    return copyDesc(*it->second.desc);
}

std::shared_ptr<PrintmasterStorage> MemoryFactory::openStorage(std::shared_ptr<PrintmasterStorageDesc> desc,
                                                               const OpenOptions& options)
{
    // The entry is found by lastPath, which must name a stored master by now; openStorageAtPath
    // therefore sets it first.
    return std::make_shared<MemoryStorage>(store_, lastPath, std::move(desc), false, options.accessMode);
}

std::shared_ptr<PrintmasterStorage> MemoryFactory::openStorageAtPath(const std::filesystem::path& path,
                                                                     const OpenOptions& options)
{
    lastPath = path.string();
    return openStorage(callOpenDesc(path, options), options);
}

std::shared_ptr<PrintmasterStorage> MemoryFactory::createStorage(const std::filesystem::path& path,
                                                                 std::shared_ptr<PrintmasterStorageDesc> desc,
                                                                 const OpenOptions& options)
{
    if (store_.failOnOpen)
        store_.failOnOpen();
    // Nothing enters the store until writeSync, so an entry already under this path stays as it
    // was until then.
    return std::make_shared<MemoryStorage>(store_, path.string(), std::move(desc), true, options.accessMode);
}

}  // namespace memtest
