/*
 * Keeps a long, time-ordered event list in temporary files, with only a stretch of it in memory.
 * EventRecordFile stores fixed-size records behind a write buffer. EventSpool joins four
 * consecutive parts: base_ records below basePrefix_, the spill, the window, and base_ records
 * from baseNext_ on. prepare brings the window to a position, either reading on through fill or
 * starting over through restart, while trim moves events behind the position out of it. Base
 * records from basePrefix_ up to baseNext_ are already represented by spill and window and must
 * not be counted or visited again.
 */
#include "EventSpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "print_master/PrintmasterStorage.h"
#include "print_master/StorageException.h"

namespace tavrel_storage {

namespace {

// Takes the reason from errno, so it must be reached before another call overwrites that value.
[[noreturn]] void fail(const std::string& what)
{
    TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(),
                     "Failed to " + what + " temporary events: " + std::strerror(errno));
}

template <class T>
void put(unsigned char*& at, const T& value)
{
    std::memcpy(at, &value, sizeof value);
    at += sizeof value;
}

template <class T>
void get(const unsigned char*& at, T& value)
{
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
}

// Packs the fields without padding, in the machine's byte order. decode must read them in exactly
// this order, since nothing in a record marks its fields.
void encode(const InputControlEvent& e, unsigned char* out)
{
    put(out, e.samplePosition);
    put(out, e.x);
    put(out, e.y);
    put(out, e.z);
    put(out, e.size);
    put(out, e.gain);
    put(out, e.zones);
    put(out, e.interpolate);
    put(out, e.rampLength);
    put(out, e.id);
    put(out, e.headTrackMode);
    put(out, e.binauralRenderMode);
    put(out, e.presenceMask);
    put(out, e.elevation);
    put(out, e.decorrelation);
    put(out, e.active);
    put(out, e.trimBypass);
    put(out, e.updateFlag);
    put(out, e.held);
}

InputControlEvent decode(const unsigned char* in)
{
    InputControlEvent e;
    get(in, e.samplePosition);
    get(in, e.x);
    get(in, e.y);
    get(in, e.z);
    get(in, e.size);
    get(in, e.gain);
    get(in, e.zones);
    get(in, e.interpolate);
    get(in, e.rampLength);
    get(in, e.id);
    get(in, e.headTrackMode);
    get(in, e.binauralRenderMode);
    get(in, e.presenceMask);
    get(in, e.elevation);
    get(in, e.decorrelation);
    get(in, e.active);
    get(in, e.trimBypass);
    get(in, e.updateFlag);
    get(in, e.held);
    return e;
}

// The sum is 60 bytes. The assertion compares only this sum with kRecordSize, so a field added to
// encode needs its bytes in both: append gives encode exactly kRecordSize bytes.
constexpr size_t kEncodedSize = 8 + 5 * 4 + 4 * 4 + 2 * 4 + 2 + 6;
static_assert(kEncodedSize == EventRecordFile::kRecordSize, "record layout");

constexpr size_t kBufferRecords = 1024;
constexpr size_t kChunk = 1024;
constexpr size_t kAhead = 256;

}  // namespace

// --- record file ---------------------------------------------------------------------------------

EventRecordFile::EventRecordFile(const std::filesystem::path& folder) : folder_(folder)
{
    buffer_.reserve(kBufferRecords * kRecordSize);
}

void EventRecordFile::open()
{
    const std::string dir = folder_.empty() ? std::string(".") : folder_.string();
#ifdef O_TMPFILE
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd_ < 0) {
        // File systems without unnamed files: a named one, unlinked at once.
        std::string name = (std::filesystem::path(dir) / ".events-XXXXXX").string();
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0)
            ::unlink(name.c_str());
    }
    if (fd_ < 0)
        fail("create a file for");
}

EventRecordFile::~EventRecordFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void EventRecordFile::append(const InputControlEvent& event)
{
    const size_t used = buffer_.size();
    buffer_.resize(used + kRecordSize);
    encode(event, buffer_.data() + used);
    ++count_;
    // count_ includes buffered records, flushed_ does not. The 1024th buffered record triggers the
    // write of 1024 * 60 = 61440 bytes.
    if (buffer_.size() >= kBufferRecords * kRecordSize)
        flushBuffer();
}

void EventRecordFile::flushBuffer()
{
    if (buffer_.empty())
        return;
    // The first flush with data creates the file, so a short list that is not read back needs
    // none.
    if (fd_ < 0)
        open();
    const unsigned char* data = buffer_.data();
    size_t left = buffer_.size();
    // Starts right behind the last complete flush, so whatever a failed write left there is
    // overwritten by the next one.
    off_t at = static_cast<off_t>(flushed_ * kRecordSize);
    while (left != 0) {
        const ssize_t n = ::pwrite(fd_, data, left, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // What did not reach the file is lost: the records count only what did.
            count_ = flushed_;
            buffer_.clear();
            fail("write");
        }
        data += n;
        left -= static_cast<size_t>(n);
        at += n;
    }
    flushed_ = count_;
    buffer_.clear();
}

// Adds n records to the end of out without clearing it. The range must lie within the appended
// records; beyond them pread meets the end of the file and the call throws.
void EventRecordFile::read(uint64_t index, size_t n, std::vector<InputControlEvent>& out)
{
    if (n == 0)
        return;
    // pread sees only the file, so buffered records have to be written before a range that reaches
    // them is read.
    if (index + n > flushed_)
        flushBuffer();
    std::vector<unsigned char> bytes(n * kRecordSize);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t r = ::pread(fd_, bytes.data() + done, bytes.size() - done,
                                  static_cast<off_t>(index * kRecordSize + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            // Reaching the end of the file sets no errno, and fail would otherwise report an older
            // error.
            if (r == 0)
                errno = EIO;
            fail("read");
        }
        done += static_cast<size_t>(r);
    }
    out.reserve(out.size() + n);
    for (size_t i = 0; i < n; ++i)
        out.push_back(decode(bytes.data() + i * kRecordSize));
}

InputControlEvent EventRecordFile::at(uint64_t index)
{
    std::vector<InputControlEvent> one;
    read(index, 1, one);
    return one.front();
}

void EventRecordFile::clear()
{
    buffer_.clear();
    count_ = flushed_ = 0;
    if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0)
        fail("clear");
}

// --- spool ---------------------------------------------------------------------------------------

EventSpool::EventSpool(const std::filesystem::path& folder, std::shared_ptr<ObjectControlStream> window)
    : folder_(folder),
      window_(std::move(window)),
      base_(std::make_unique<EventRecordFile>(folder)),
      spill_(std::make_unique<EventRecordFile>(folder))
{
}

uint64_t EventSpool::count() const
{
    // With 1000 base records, basePrefix_ 300, baseNext_ 500, an empty spill and 200 events in the
    // window, this gives 300 + 0 + 200 + 500 = 1000. One event inserted into the window makes it
    // 1001.
    return basePrefix_ + spill_->size() + window_->getEventCount() + (base_->size() - baseNext_);
}

// f works on decoded copies, so its changes do not reach the file. A false from f ends the walk.
void EventSpool::forRange(EventRecordFile& file, uint64_t from, uint64_t to,
                          const std::function<bool(InputControlEvent&)>& f)
{
    std::vector<InputControlEvent> chunk;
    for (uint64_t at = from; at < to;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, to - at));
        chunk.clear();
        file.read(at, n, chunk);
        for (InputControlEvent& e : chunk) {
            if (!f(e))
                return;
        }
        at += n;
    }
}

void EventSpool::forEach(const Visitor& visit)
{
    // forRange does not tell its caller about an early stop, so goOn carries the visitor's false
    // to the checks between the parts.
    bool goOn = true;
    const auto f = [&](InputControlEvent& e) { return goOn = visit(e); };
    forRange(*base_, 0, basePrefix_, f);
    if (!goOn)
        return;
    forRange(*spill_, 0, spill_->size(), f);
    if (!goOn)
        return;
    for (const auto& entry : window_->getEvents()) {
        if (!visit(entry.second))
            return;
    }
    forRange(*base_, baseNext_, base_->size(), f);
}

// Writes the whole list in order into one base file, passing each event through transform if there
// is one, and leaves the window empty. A caller must then use restart and fill to get a window
// again.
void EventSpool::compact(const Transform& transform)
{
    uint16_t carried = 0;
    const auto copy = [&](EventRecordFile& into) {
        return [&, target = &into](InputControlEvent& e) {
            if (transform)
                transform(e);
            carried |= e.presenceMask;
            target->append(e);
            return true;
        };
    };
    // Saves copying the spill. It works only with an empty base_, which has no records to put
    // before or after the spill, and without a transform, which would have to touch the spilled
    // events. Their presence bits come from spillCarried_ because they do not pass through copy.
    if (!transform && base_->size() == 0) {
        // Everything is in the spill and the window: the spill becomes the base.
        carried = spillCarried_;
        const auto f = copy(*spill_);
        for (const auto& entry : window_->getEvents()) {
            InputControlEvent e = entry.second;
            f(e);
        }
        std::swap(base_, spill_);
    } else {
        // The old base_ is still being read while the new file grows, and it is replaced only once
        // the copy is complete.
        auto next = std::make_unique<EventRecordFile>(folder_);
        const auto f = copy(*next);
        forRange(*base_, 0, basePrefix_, f);
        forRange(*spill_, 0, spill_->size(), f);
        for (const auto& entry : window_->getEvents()) {
            InputControlEvent e = entry.second;
            f(e);
        }
        forRange(*base_, baseNext_, base_->size(), f);
        base_ = std::move(next);
    }
    spill_->clear();
    spillCarried_ = 0;
    basePrefix_ = baseNext_ = 0;
    baseCarried_ = carried;
    ahead_.clear();
    aheadUsed_ = 0;
    window_->clearEvents();
    changed_ = false;
}

// Places an empty window so that up to before events ahead of position will be read into it by the
// following fill. A changed window is compacted first, as clearing it would lose its edits.
void EventSpool::restart(uint64_t position, size_t before)
{
    if (changed_)
        compact(nullptr);
    window_->clearEvents();
    const uint64_t total = base_->size();
    // Finds the first record at or after position, which relies on the records being sorted. Each
    // probe reads one record, about 20 for a million.
    uint64_t lo = 0, hi = total;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (base_->at(mid).samplePosition < position)
            lo = mid + 1;
        else
            hi = mid;
    }
    const uint64_t start = lo > before ? lo - before : 0;
    if (start != 0) {
        // The state the events before the window leave, as a stream holding them would give.
        InputControlAttributes state;
        uint16_t supplied = 0;
        // Bits that occur nowhere in base_ are not waited for. A field that first occurs after
        // start still is, and then the scan goes back to record 0.
        const uint16_t carried = static_cast<uint16_t>(baseCarried_ & ICE_ALL);
        std::vector<InputControlEvent> chunk;
        for (uint64_t end = start; end != 0 && (supplied & carried) != carried;) {
            const uint64_t from = end > kChunk ? end - kChunk : 0;
            chunk.clear();
            base_->read(from, static_cast<size_t>(end - from), chunk);
            for (auto it = chunk.rbegin(); it != chunk.rend() && (supplied & carried) != carried; ++it) {
                // Going from newest to oldest, a field counts only where it is first met. With
                // carried 3, a last event with mask 1 supplies bit 1, and an earlier one with mask
                // 3 adds only 3 & ~1 = 2, which ends the scan.
                const uint16_t fresh = static_cast<uint16_t>(it->presenceMask & ICE_ALL & ~supplied);
                mergeInputControlEvent(state, *it, fresh);
                supplied |= fresh;
            }
            end = from;
        }
        window_->setDroppedState(state);
    }
    basePrefix_ = baseNext_ = start;
    ahead_.clear();
    aheadUsed_ = 0;
    changed_ = false;
}

// ahead_[aheadUsed_] is the record at baseNext_. The caller must raise baseNext_ for each event
// taken, and code that sets baseNext_ otherwise must empty ahead_.
bool EventSpool::nextBase(InputControlEvent& event)
{
    if (aheadUsed_ >= ahead_.size()) {
        if (baseNext_ >= base_->size())
            return false;
        ahead_.clear();
        aheadUsed_ = 0;
        base_->read(baseNext_, static_cast<size_t>(std::min<uint64_t>(kAhead, base_->size() - baseNext_)), ahead_);
    }
    event = ahead_[aheadUsed_++];
    return true;
}

// Reads base records into the window until it holds at least after events beyond through, or base_
// is used up. Returns whether any were added.
bool EventSpool::fill(uint64_t through, size_t after, uint64_t position, size_t keep)
{
    bool added = false;
    size_t sinceTrim = 0;
    for (;;) {
        const auto& events = window_->getEvents();
        if (!events.empty() && events.rbegin()->first > through) {
            size_t n = 0;
            for (auto it = events.rbegin(); it != events.rend() && it->first > through && n < after; ++it)
                ++n;
            if (n >= after)
                break;
        }
        InputControlEvent event;
        if (!nextBase(event))
            break;
        window_->appendStored(event);
        ++baseNext_;
        added = true;
        // A long way ahead: what lies behind the position goes as it comes.
        if (++sinceTrim >= keep && events.size() > 4 * keep) {
            trim(position, keep);
            sinceTrim = 0;
        }
    }
    return added;
}

void EventSpool::prepare(uint64_t position, size_t before, uint64_t through, size_t after, uint64_t cursorPosition)
{
    const size_t keep = std::max(kKeep, before);
    // With nothing stored ahead of the window, there are no earlier events a restart could bring
    // back.
    bool covered = basePrefix_ + spill_->size() == 0;
    if (!covered) {
        size_t n = 0;
        for (const auto& entry : window_->getEvents()) {
            if (entry.first >= position || n >= before)
                break;
            ++n;
        }
        covered = n >= before;
    }
    // Far ahead of an unchanged window: find the place in the file instead of reading up to it.
    if (covered && !changed_ && baseNext_ + before < base_->size() &&
        base_->at(baseNext_ + before).samplePosition < position)
        covered = false;
    uint64_t cursorAt = 0;
    // Must be asked before fill appends events, after which the cursor may no longer be at the
    // end.
    const bool cursorAtEnd = !window_->peekEventPosition(cursorAt);
    if (!covered)
        restart(position, before);
    const bool added = fill(through, after, position, keep);
    if (!covered || (added && cursorAtEnd)) {
        InputControlAttributes state;
        window_->seek(cursorPosition, state);
    }
}

// Keeps the last keep events at or before position and everything after them.
void EventSpool::trim(uint64_t position, size_t keep)
{
    const auto& events = window_->getEvents();
    if (events.size() <= 2 * keep)
        return;
    // With keep 100 and 250 events, 220 of them at or before position, the cut moves from index
    // 220 back to 120; 120 events leave and 130 stay.
    auto cut = events.upper_bound(position);
    for (size_t i = 0; i < keep && cut != events.begin(); ++i)
        --cut;
    // Only in batches: fewer than keep events before the cut stay for now.
    size_t n = 0;
    for (auto it = events.begin(); it != cut && n < keep; ++it)
        ++n;
    if (n < keep)
        return;
    uint64_t moved = 0;
    for (auto it = events.begin(); it != cut; ++it) {
        // Events of a changed window may differ from base_ and go to the spill. Those of an
        // unchanged one are still in base_, so raising basePrefix_ is enough.
        if (changed_) {
            spill_->append(it->second);
            spillCarried_ |= it->second.presenceMask;
        }
        ++moved;
    }
    if (!changed_)
        basePrefix_ += moved;
    window_->dropBefore(cut->first);
}

// compact has reset changed_, so restart does not rewrite the files a second time. fill then reads
// up to the first event after position, and seek sets the cursor in the new window.
void EventSpool::transformAll(const Transform& transform, uint64_t position)
{
    compact(transform);
    restart(position, kKeep);
    fill(position, 1, position, kKeep);
    InputControlAttributes state;
    window_->seek(position, state);
}

}  // namespace tavrel_storage
