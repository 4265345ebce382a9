#pragma once

// The events of one object of a master being written or edited, kept in unnamed files beside the
// master with only a window around the storage's position in memory, so that memory does not
// grow with the master's length. The window is an ObjectControlStream like any other: writes and
// reads work on it as on a stream holding every event, as long as it holds enough events around
// the place they touch, which `prepare` sees to.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "print_master/InputControlEvent.h"
#include "print_master/ObjectControlStream.h"

namespace tavrel_storage {

// Events as fixed-size binary records (every attribute kept) in a file without a name: nothing
// is left behind when it is closed or the process ends.
class EventRecordFile {
public:
    static constexpr size_t kRecordSize = 60;

    // The file is made in folder when the first records are written; a failure to make it
    // throws PrintmasterStorage::FileIoException.
    explicit EventRecordFile(const std::filesystem::path& folder);
    ~EventRecordFile();
    EventRecordFile(const EventRecordFile&) = delete;
    EventRecordFile& operator=(const EventRecordFile&) = delete;

    // Write failures (a full disk, a file size limit) throw PrintmasterStorage::FileIoException.
    void append(const InputControlEvent& event);
    uint64_t size() const { return count_; }
    // Appends records [index, index + n) to out.
    void read(uint64_t index, size_t n, std::vector<InputControlEvent>& out);
    InputControlEvent at(uint64_t index);
    void clear();

private:
    void open();
    void flushBuffer();

    std::filesystem::path folder_;
    int fd_ = -1;
    uint64_t count_ = 0;
    uint64_t flushed_ = 0;
    std::vector<unsigned char> buffer_;
};

class EventSpool {
public:
    using Transform = std::function<void(InputControlEvent&)>;
    // Called with every event in time order; false stops.
    using Visitor = std::function<bool(const InputControlEvent&)>;

    // Events kept at or before the position once the window is trimmed.
    static constexpr size_t kKeep = 64;

    // An object without events whose every change is new; window is the object's stream.
    EventSpool(const std::filesystem::path& folder, std::shared_ptr<ObjectControlStream> window);

    const std::shared_ptr<ObjectControlStream>& stream() const { return window_; }
    uint64_t count() const;

    // Makes the window hold at least `before` events before position (or every one there is)
    // and `after` events after through (or every one there is). When the window had to be
    // loaded again, or gained events while its cursor stood at its end, the cursor is put on
    // the first event at or after cursorPosition.
    void prepare(uint64_t position, size_t before, uint64_t through, size_t after, uint64_t cursorPosition);
    // The window's events may differ from the files from now on.
    void markChanged() { changed_ = true; }
    // Moves all but the last `keep` events at or before position out of memory, in batches.
    void trim(uint64_t position, size_t keep = kKeep);
    // Applies transform to every event, then loads the window around position again.
    void transformAll(const Transform& transform, uint64_t position);
    // Every event in time order, the window's included; the window is not changed.
    void forEach(const Visitor& visit);

private:
    // Writes every event to a new base file (changed by transform when given); the window is
    // left empty and the spill file too.
    void compact(const Transform& transform);
    // Loads the window around position from the base file alone.
    void restart(uint64_t position, size_t before);
    // Appends base events until `after` events lie after through, trimming at position on the
    // way. True when any was added.
    bool fill(uint64_t through, size_t after, uint64_t position, size_t keep);
    bool nextBase(InputControlEvent& event);
    void forRange(EventRecordFile& file, uint64_t from, uint64_t to, const std::function<bool(InputControlEvent&)>& f);

    std::filesystem::path folder_;
    std::shared_ptr<ObjectControlStream> window_;
    // The events in time order: base[0, basePrefix_), spill, the window, base[baseNext_, end).
    std::unique_ptr<EventRecordFile> base_;
    std::unique_ptr<EventRecordFile> spill_;
    uint64_t basePrefix_ = 0;
    uint64_t baseNext_ = 0;
    uint16_t baseCarried_ = 0;   // presence bits any base event carries
    uint16_t spillCarried_ = 0;  // and any spilled one
    // False while the window holds exactly base[basePrefix_, baseNext_) and the spill is empty.
    bool changed_ = true;
    std::vector<InputControlEvent> ahead_;  // base events read ahead of baseNext_
    size_t aheadUsed_ = 0;
};

}  // namespace tavrel_storage
