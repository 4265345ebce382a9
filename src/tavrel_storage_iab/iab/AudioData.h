#pragma once

// Audio data elements (plain PCM and DLC-coded), the playback-flags element, elements of any
// other ID, and the conversions between float planes and the codec's left-justified samples
// (a 24-bit sample s is s << 8, a 16-bit sample s << 16).

#include <memory>
#include <utility>
#include <vector>

#include "iab/TavrelElement.h"

namespace tavrel_storage::iab {

// Leaves the elements that a resize adds unset, for buffers that are written whole right after.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() noexcept = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

class AudioDataPCM : public TavrelElement {
public:
    // A frame's worth of zero samples.
    explicit AudioDataPCM(const SharedInfo& info = SharedInfo());
    // The given samples, as setSamples stores them; the bytes are not zero-filled first, since
    // every one of them is written.
    AudioDataPCM(const SharedInfo& info, const int32_t* samples, uint64_t count);

    bool validate(std::ostream& out) override;
    uint32_t read(TavrelBuffer& buffer) override;
    uint32_t serialize(uint8_t* dst, bool doWrite, bool withHeader) override;

    // Stores left-justified samples as their upper bytes, least significant first.
    void setSamples(const int32_t* samples, uint64_t count);

    uint64_t audioDataId = 0;
    std::vector<uint8_t, UninitialisedAllocator<uint8_t>> samples;
    SharedInfo sharedInfo;
};

class AudioDataDLC : public TavrelElement {
public:
    explicit AudioDataDLC(const SharedInfo& info = SharedInfo())
        : TavrelElement(kElementAudioDataDlc), sharedInfo(info) {}

    bool validate(std::ostream& out) override;
    uint32_t read(TavrelBuffer& buffer) override;
    uint32_t serialize(uint8_t* dst, bool doWrite, bool withHeader) override;

    uint64_t audioDataId = 0;
    std::shared_ptr<uint8_t[]> dlcData;  // 16-bit big-endian DLCSize, then the coded bits
    uint64_t dlcSize = 0;
    SharedInfo sharedInfo;
};

class PlaybackFlags : public TavrelElement {
public:
    PlaybackFlags() : TavrelElement(kElementPlaybackFlags) {}

    bool validate(std::ostream&) override { return true; }
    uint32_t read(TavrelBuffer& buffer) override;
    uint32_t serialize(uint8_t* dst, bool doWrite, bool withHeader) override;

    bool flagA = false;
    bool flagB = false;
};

// Any element this system does not interpret: skipped on reading, written back as a bare header.
class UnknownElement : public TavrelElement {
public:
    UnknownElement() : TavrelElement(0xFFFF) {}

    bool validate(std::ostream&) override { return true; }
    uint32_t read(TavrelBuffer& buffer) override;
    uint32_t serialize(uint8_t* dst, bool doWrite, bool withHeader) override;

    uint32_t keptSize = 0;
};

// Float planes to left-justified 24-bit samples: rounded half away from zero and clipped; NaN
// gives 0. In-place use is allowed.
void float_to_pcm24(int32_t* out, const float* in, uint64_t count);
void pcm32_to_float(float* out, const int32_t* in, uint64_t count);

// Reads count left-justified samples from their stored bytes (bytesPerSample 2 or 3).
void pcm_bytes_to_samples(int32_t* out, const uint8_t* bytes, uint64_t count, uint8_t bytesPerSample);

}  // namespace tavrel_storage::iab
