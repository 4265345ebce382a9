#pragma once

// Block conversions between packed 24-bit little-endian samples and the caller's left-justified
// int32 or float samples: the hot loops of mono wave files (a print master's files). Each set
// gives exactly the bytes and samples of the per-sample conversions in WaveSampleConversion.h;
// the AVX2 set moves eight samples per step where the processor has it.

#include <cstdint>

namespace tavrel_storage {
namespace wav_kernels {

struct Pcm24Kernels {
    void (*fromInt)(const int32_t* in, uint8_t* out, uint64_t n);
    void (*fromFloat)(const float* in, uint8_t* out, uint64_t n);
    void (*toInt)(const uint8_t* in, int32_t* out, uint64_t n);
    void (*toFloat)(const uint8_t* in, float* out, uint64_t n);
};

// Plain C++, for every processor.
const Pcm24Kernels& pcm24Portable();
// The AVX2 set; null when the processor or the build has no AVX2.
const Pcm24Kernels* pcm24Avx2();
// The fastest set this processor runs, chosen once.
const Pcm24Kernels& pcm24Kernels();

}  // namespace wav_kernels
}  // namespace tavrel_storage
