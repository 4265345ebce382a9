#pragma once

// The frames of an IMF track file, encoded on worker threads and written to the raw track in
// their order by a writer thread. A frame's bytes depend only on its own samples and records, so
// any thread may encode it. A ring of slots bounds the frames held, whatever the length: the
// caller fills the next free slot while the frames before it are encoded and written. Each slot
// has its own frame encoder, whose bytes stay valid until the slot is written.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/SampleBlock.h"
#include "tavrel_storage/tavrel_storage.h"

struct tavrel_storage_iab_raw_i;
struct tavrel_storage_iab_frame_encoder_i;

namespace Orvane {
namespace Vantor {

class ImfFrameWriter {
public:
    // Frames of frameSamples samples of `channels` channels for the raw track. With no workers the
    // writer thread encodes each frame itself before writing it, one after the other.
    ImfFrameWriter(tavrel_storage_sys_s* sys, tavrel_storage_iab_raw_i* raw, uint64_t frameSamples, uint64_t channels,
                   unsigned workers);
    // Stops the threads (a frame under way is finished first); frames not written yet are dropped.
    ~ImfFrameWriter();
    ImfFrameWriter(const ImfFrameWriter&) = delete;
    ImfFrameWriter& operator=(const ImfFrameWriter&) = delete;

    // Workers of a multi-threaded conversion on this machine.
    static unsigned defaultWorkers(unsigned processors);

    // Makes the encoders and starts the threads: 0, or the status of the encoder init that failed.
    uint8_t open();
    // The block of the next frame, once a slot is free; null once a frame has failed. Rethrows
    // what a thread threw.
    SampleBlock* next();
    // Hands over the block next() gave: its first sampleCount samples (a shorter frame is padded
    // with silence), the frame's records (taken; `records` comes back empty) and `mark`, the
    // caller's measure of the work done once this frame is written. 0, or 1 once a frame failed.
    int submit(uint64_t sampleCount, std::vector<tavrel_storage_metadata>& records, uint64_t mark);
    // Waits until every frame handed over is written: 0, or 1 when one failed. Rethrows what a
    // thread threw.
    // After a failure a frame taken before it may still be in its write: the track is touched
    // again only once the writer has ended.
    int finish();
    // Calls of reportWritten in a row that may pass without a report.
    static constexpr unsigned kMostSkippedReports = 24;

    // Calls report with the mark of the last frame written (0 before any) while no frame is being
    // written: the file then holds exactly the frames up to that one. A frame being written is
    // not waited for (the caller goes on reading) unless kMostSkippedReports calls went without.
    template <class Report>
    void reportWritten(Report report)
    {
        std::unique_lock<std::mutex> lock(writing_, std::try_to_lock);
        if (!lock.owns_lock()) {
            if (++skippedReports_ < kMostSkippedReports)
                return;
            lock.lock();
        }
        skippedReports_ = 0;
        report(writtenMark_);
    }

private:
    enum class State { Free, Filling, Queued, Encoding, Encoded };
    struct Slot {
        SampleBlock block;
        std::vector<tavrel_storage_metadata> records;
        tavrel_storage_iab_frame_encoder_i* encoder = nullptr;
        const uint8_t* bytes = nullptr;
        uint64_t size = 0;
        uint64_t mark = 0;
        uint8_t status = 0;
        State state = State::Free;
    };

    void work();
    void write();
    // Encodes the slot taken at encodeIndex_, with the lock held on entry and on return.
    void encodeTaken(Slot& slot, std::unique_lock<std::mutex>& lock);
    void fail(std::exception_ptr thrown);
    int failure();

    tavrel_storage_sys_s* sys_;
    tavrel_storage_iab_raw_i* raw_;
    uint64_t frameSamples_;
    uint64_t channels_;
    unsigned workers_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    // One for each kind of waiter, so that a change wakes only the threads it concerns.
    std::condition_variable forCaller_;   // a slot freed, every frame written, a failure
    std::condition_variable forWorkers_;  // a frame queued, stop, a failure
    std::condition_variable forWriter_;   // the next frame to write queued or encoded, stop, a failure
    std::size_t fillIndex_ = 0;    // the slot next() hands out
    std::size_t encodeIndex_ = 0;  // the oldest slot queued and not taken
    std::size_t writeIndex_ = 0;   // the slot written next
    uint64_t submitted_ = 0;
    uint64_t written_ = 0;
    bool failed_ = false;
    bool stop_ = false;
    std::exception_ptr thrown_;
    // Held while a frame is written and its mark taken.
    std::mutex writing_;
    uint64_t writtenMark_ = 0;
    unsigned skippedReports_ = 0;  // the caller's thread only
    std::vector<std::thread> threads_;
};

}  // namespace Vantor
}  // namespace Orvane
