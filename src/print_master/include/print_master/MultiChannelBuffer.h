#pragma once

// A planar sample buffer: one row per channel. It either owns one contiguous block (channel i
// starts at block + i * frames) or borrows the caller's row pointers, so the core can hand a
// caller's planes to a storage without copying them.

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "tavrel_storage/export.h"

namespace tavrel_storage {

template <class T>
class TAVREL_STORAGE_API MultiChannelBuffer {
public:
    MultiChannelBuffer() = default;

    // Owns a zero-filled block of channels x frames samples.
    MultiChannelBuffer(uint64_t channels, uint64_t frames) { allocate(channels, frames); }

    // Borrows rows[0..channels): each row must hold at least frames samples.
    MultiChannelBuffer(T* const* rows, uint64_t channels, uint64_t frames) { borrow(rows, channels, frames); }

    MultiChannelBuffer(const MultiChannelBuffer&) = delete;
    MultiChannelBuffer& operator=(const MultiChannelBuffer&) = delete;
    MultiChannelBuffer(MultiChannelBuffer&&) noexcept = default;
    MultiChannelBuffer& operator=(MultiChannelBuffer&&) noexcept = default;

    void allocate(uint64_t channels, uint64_t frames)
    {
        // A size that does not fit is an allocation failure, never a short block.
        if (frames != 0 && channels > std::numeric_limits<std::size_t>::max() / sizeof(T) / frames)
            throw std::bad_alloc();
        block_.assign(channels * frames, T());
        rows_.resize(channels);
        for (uint64_t c = 0; c < channels; ++c)
            rows_[c] = block_.data() + c * frames;
        channelCount_ = channels;
        frameCount_ = frames;
        owner_ = true;
    }

    // Points the buffer at the caller's rows; reuses the row table, so no allocation once sized.
    void borrow(T* const* rows, uint64_t channels, uint64_t frames)
    {
        block_.clear();
        rows_.resize(channels);
        for (uint64_t c = 0; c < channels; ++c)
            rows_[c] = rows[c];
        channelCount_ = channels;
        frameCount_ = frames;
        owner_ = false;
    }

    uint64_t getChannelCount() const { return channelCount_; }
    uint64_t getFrameCount() const { return frameCount_; }
    bool isOwner() const { return owner_; }

    T* getChannel(uint64_t channel) const { return rows_[channel]; }
    T* const* getRows() const { return rows_.data(); }
    T* operator[](uint64_t channel) const { return rows_[channel]; }

    // Sets frames [first, first + count) of every row to zero; the caller keeps them in bounds.
    void zeroFrames(uint64_t first, uint64_t count)
    {
        if (count == 0)
            return;
        for (T* row : rows_) {
            if (row)
                std::memset(static_cast<void*>(row + first), 0, count * sizeof(T));
        }
    }

private:
    uint64_t channelCount_ = 0;
    uint64_t frameCount_ = 0;
    std::vector<T> block_;
    std::vector<T*> rows_;
    bool owner_ = true;
};

extern template class MultiChannelBuffer<int32_t>;
extern template class MultiChannelBuffer<float>;

}  // namespace tavrel_storage
