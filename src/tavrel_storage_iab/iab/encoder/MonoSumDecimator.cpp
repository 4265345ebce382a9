#include "iab/encoder/MonoSumDecimator.h"

#include <algorithm>

namespace tavrel_storage::iab {

MonoSumDecimator::MonoSumDecimator(uint64_t samplesPerFrame)
    : n_(samplesPerFrame), m_(samplesPerFrame * 2 / 5), accumulator_(samplesPerFrame, 0) {}

void MonoSumDecimator::add(const int32_t* samples) {
    int64_t* sum = accumulator_.data();
    const uint64_t n = n_;
    // Runs of a fixed count, which the optimiser turns into vector code at -O2, then the rest.
    constexpr uint64_t kRun = 8;
    uint64_t i = 0;
    for (; i + kRun <= n; i += kRun)
        for (uint64_t k = 0; k < kRun; ++k) sum[i + k] += samples[i + k];
    for (; i < n; ++i) sum[i] += samples[i];
}

uint64_t MonoSumDecimator::take(int16_t* out) {
    auto saturated = [this](uint64_t i) -> int64_t {
        return std::clamp<int64_t>(accumulator_[i], INT32_MIN, INT32_MAX);
    };
    // The signal doubled (u[2k] = u[2k+1] = s[k]), then filtered with 3 7 12 7 3 / 32 at every
    // fifth doubled sample.
    static constexpr int64_t kTaps[5] = {3, 7, 12, 7, 3};
    for (uint64_t i = 0; i < m_; ++i) {
        int64_t sum = 0;
        for (uint64_t t = 0; t < 5; ++t) sum += kTaps[t] * saturated((5 * i + t) / 2);
        const int64_t filtered = sum / 32;  // truncates toward zero
        out[i] = static_cast<int16_t>(filtered >> 16);
    }
    std::fill(accumulator_.begin(), accumulator_.end(), 0);
    return m_;
}

}  // namespace tavrel_storage::iab
