/*
 * Encodes frames on several threads and writes them to the track in the order they were submitted.
 * Slots form a ring and go from Free through Filling, Queued, Encoding and Encoded back to Free,
 * while separate indices mark the next slot to fill, encode and write. mutex_ guards states and
 * indices; a slot's contents are used without it by whichever thread the state gives them to. Call
 * open() first, then next() and submit() for each frame, and finish() at the end.
 */
#include "engine/ImfFrameWriter.h"

#include <algorithm>
#include <utility>

#include "FrameEncoderExports.h"
#include "RawTrackExports.h"

namespace Orvane {
namespace Vantor {

namespace {

// Encoders beyond this add nothing: four keep ahead of a fast disk, and the reading thread and the
// writer need cores of their own.
constexpr unsigned kMostWorkers = 4;

}  // namespace

// The test comes before the subtraction because the unsigned value would wrap: 0 to 2 processors
// give 1 worker, 4 give 2, and 16 give 4.
unsigned ImfFrameWriter::defaultWorkers(unsigned processors)
{
    return std::clamp(processors > 2 ? processors - 2 : 1u, 1u, kMostWorkers);
}

ImfFrameWriter::ImfFrameWriter(tavrel_storage_sys_s* sys, tavrel_storage_iab_raw_i* raw, uint64_t frameSamples,
                               uint64_t channels, unsigned workers)
    : sys_(sys), raw_(raw), frameSamples_(frameSamples), channels_(channels), workers_(workers)
{
}

// Frames not yet written are abandoned, so finish() has to come first. The encoders go only after
// the joins, since the threads use them until then.
ImfFrameWriter::~ImfFrameWriter()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    forWorkers_.notify_all();
    forWriter_.notify_all();
    forCaller_.notify_all();
    for (std::thread& t : threads_)
        t.join();
    for (Slot& slot : slots_)
        tavrel_storage_iab_frame_encoder_destroy(slot.encoder);
}

uint8_t ImfFrameWriter::open()
{
    // Each worker may hold a frame while as many wait to be written, and one is being filled.
    slots_.resize(workers_ == 0 ? 2 : 2 * std::size_t(workers_) + 2);
    for (Slot& slot : slots_) {
        slot.block.resize(frameSamples_, channels_);
        if (const uint8_t status = tavrel_storage_iab_frame_encoder_init(
                sys_, tavrel_storage_iab_raw_get_frame_shared_info(raw_), &slot.encoder))
            return status;
    }
    // Threads start once all slots are ready; slots_ must not be resized after this, as they hold
    // references into it.
    threads_.emplace_back(&ImfFrameWriter::write, this);
    for (unsigned w = 0; w < workers_; ++w)
        threads_.emplace_back(&ImfFrameWriter::work, this);
    return 0;
}

// Blocks until the slot is free. Calling again without submit() returns the same block; after a
// failure it returns null or rethrows the stored exception.
SampleBlock* ImfFrameWriter::next()
{
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slots_[fillIndex_];
    forCaller_.wait(lock, [&] { return failed_ || slot.state == State::Free || slot.state == State::Filling; });
    if (failed_) {
        failure();
        return nullptr;
    }
    slot.state = State::Filling;
    return &slot.block;
}

int ImfFrameWriter::submit(uint64_t sampleCount, std::vector<tavrel_storage_metadata>& records, uint64_t mark)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slots_[fillIndex_];
    if (failed_ || slot.state != State::Filling)
        return 1;
    // The slot is the caller's until it is queued.
    lock.unlock();
    // A reused block still holds an earlier frame, and the encoder is given no sample count, so a
    // short frame needs its tail cleared.
    if (sampleCount < frameSamples_)
        slot.block.zeroTail(sampleCount);
    // The caller gets the slot's old vector back, emptied, so its memory is reused.
    slot.records.swap(records);
    records.clear();
    slot.mark = mark;
    lock.lock();
    slot.state = State::Queued;
    const bool writerNext = fillIndex_ == writeIndex_;
    fillIndex_ = (fillIndex_ + 1) % slots_.size();
    ++submitted_;
    lock.unlock();
    forWorkers_.notify_one();
    if (writerNext)
        forWriter_.notify_one();
    return 0;
}

int ImfFrameWriter::finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    forCaller_.wait(lock, [this] { return failed_ || written_ == submitted_; });
    return failed_ ? failure() : 0;
}

// Call with mutex_ held. A stored exception is rethrown once; later calls return 1.
int ImfFrameWriter::failure()
{
    if (thrown_)
        std::rethrow_exception(std::exchange(thrown_, nullptr));
    return 1;
}

// Call with mutex_ held. The first exception is kept, and everyone is woken because each wait also
// tests failed_.
void ImfFrameWriter::fail(std::exception_ptr thrown)
{
    failed_ = true;
    if (thrown && !thrown_)
        thrown_ = thrown;
    forWorkers_.notify_all();
    forWriter_.notify_all();
    forCaller_.notify_all();
}

// The lock is held on entry and on return, but released while encoding so that other threads can
// go on.
void ImfFrameWriter::encodeTaken(Slot& slot, std::unique_lock<std::mutex>& lock)
{
    slot.state = State::Encoding;
    // This also fits a call from write(): if the slot to write next is still Queued, all earlier
    // ones were taken, so encodeIndex_ points at it.
    encodeIndex_ = (encodeIndex_ + 1) % slots_.size();
    lock.unlock();
    uint8_t status = 1;
    std::exception_ptr thrown;
    try {
        status = tavrel_storage_iab_frame_encode_float(slot.encoder, slot.block.rows.data(), slot.records.data(),
                                                       slot.records.size(), &slot.bytes, &slot.size);
    } catch (...) {
        thrown = std::current_exception();
    }
    lock.lock();
    slot.status = status;
    slot.state = State::Encoded;
    // A frame that cannot be encoded ends the file at once: what follows it is never written.
    if (status != 0)
        fail(thrown);
    else if (&slot == &slots_[writeIndex_])
        forWriter_.notify_one();
}

void ImfFrameWriter::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        forWorkers_.wait(lock, [this] { return stop_ || failed_ || slots_[encodeIndex_].state == State::Queued; });
        if (stop_ || failed_)
            return;
        encodeTaken(slots_[encodeIndex_], lock);
    }
}

void ImfFrameWriter::write()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Slot& slot = slots_[writeIndex_];
        // The frame to write next is encoded here when no worker has taken it yet.
        forWriter_.wait(lock, [&] {
            return stop_ || failed_ || slot.state == State::Encoded || slot.state == State::Queued;
        });
        if (stop_ || failed_)
            return;
        // With no workers, every frame is encoded here.
        if (slot.state == State::Queued) {
            encodeTaken(slot, lock);
            // The lock was released during encoding, so both flags may have changed; a failure of
            // this very frame shows up here too.
            if (stop_ || failed_)
                return;
        }
        lock.unlock();
        uint8_t status = 1;
        std::exception_ptr thrown;
        {
            // The mark changes under the same lock as the write, so a holder of writing_ sees a
            // mark that matches what was written.
            std::lock_guard<std::mutex> writing(writing_);
            try {
                status = tavrel_storage_iab_raw_write(raw_, slot.bytes, slot.size);
            } catch (...) {
                thrown = std::current_exception();
            }
            if (status == 0)
                writtenMark_ = slot.mark;
        }
        lock.lock();
        if (status != 0) {
            fail(thrown);
            return;
        }
        // Freed only after the write, which reads the slot's encoded bytes.
        slot.state = State::Free;
        writeIndex_ = (writeIndex_ + 1) % slots_.size();
        ++written_;
        forCaller_.notify_one();
    }
}

}  // namespace Vantor
}  // namespace Orvane
