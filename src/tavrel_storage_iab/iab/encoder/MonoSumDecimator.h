#pragma once

// The mono preview of a packed frame: the sum of every audible channel, filtered and decimated to
// two fifths of the sample rate, as 16-bit samples.

#include <cstdint>
#include <vector>

namespace tavrel_storage::iab {

class MonoSumDecimator {
public:
    explicit MonoSumDecimator(uint64_t samplesPerFrame);

    // Adds samplesPerFrame left-justified samples.
    void add(const int32_t* samples);
    // Writes previewCount() samples, clears the sum and returns the count.
    uint64_t take(int16_t* out);
    uint64_t previewCount() const { return m_; }

private:
    uint64_t n_;
    uint64_t m_;
    std::vector<int64_t> accumulator_;
};

}  // namespace tavrel_storage::iab
