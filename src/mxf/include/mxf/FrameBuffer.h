// A reusable buffer for one frame: fixed capacity chosen by the caller, so reading frames
// allocates nothing after the first resize. A frame larger than the capacity fails the read.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrel_storage::mxf {

class FrameBuffer {
public:
    explicit FrameBuffer(std::size_t capacity = 0) { setCapacity(capacity); }

    void setCapacity(std::size_t capacity) {
        storage_.resize(capacity);
        if (size_ > capacity) size_ = capacity;
    }
    std::size_t capacity() const { return storage_.size(); }
    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return storage_.data(); }
    std::uint8_t* data() { return storage_.data(); }
    void setSize(std::size_t size) { size_ = size <= storage_.size() ? size : storage_.size(); }
    std::uint64_t frameNumber() const { return frameNumber_; }
    void setFrameNumber(std::uint64_t n) { frameNumber_ = n; }

private:
    std::vector<std::uint8_t> storage_;
    std::size_t size_ = 0;
    std::uint64_t frameNumber_ = 0;
};

}  // namespace tavrel_storage::mxf
