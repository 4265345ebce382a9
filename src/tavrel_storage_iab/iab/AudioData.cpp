#include "iab/AudioData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "iab/Plex.h"

namespace tavrel_storage::iab {

namespace {

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

// Reads the AudioDataID behind the header; returns its bytes (Plex(8) ends on a byte boundary).
uint64_t read_audio_data_id(TavrelBuffer& buffer, uint64_t& id) {
    uint64_t bits = 0;
    id = read_plex(buffer, bits, 8);
    const uint64_t bytes = (bits + 7) / 8;
    buffer.advance(bytes);
    return bytes;
}

void write_audio_data_id(BitWriter& writer, uint64_t id) {
    write_plex(writer, id, 8);
    writer.padToByte();
}

}  // namespace

// ---- PCM ---------------------------------------------------------------------------------

AudioDataPCM::AudioDataPCM(const SharedInfo& info)
    : TavrelElement(kElementAudioDataPcm),
      samples(uint64_t(info.samplesPerFrame()) * info.bytesPerSample(), 0),
      sharedInfo(info) {}

AudioDataPCM::AudioDataPCM(const SharedInfo& info, const int32_t* in, uint64_t count)
    : TavrelElement(kElementAudioDataPcm), sharedInfo(info) {
    setSamples(in, count);
}

bool AudioDataPCM::validate(std::ostream& out) {
    if (audioDataId >= 1024) {
        out << "ERROR: audio Object ID = " << audioDataId << "\n";
        return false;
    }
    const uint64_t expected = uint64_t(sharedInfo.samplesPerFrame()) * sharedInfo.bytesPerSample();
    if (samples.size() != expected) {
        out << "ERROR: data size = " << samples.size() << "\n";
        return false;
    }
    return true;
}

uint32_t AudioDataPCM::read(TavrelBuffer& buffer) {
    const uint64_t start = buffer.position;
    readHeader(buffer);
    read_audio_data_id(buffer, audioDataId);
    // The sample count follows from the shared info, whatever ElementSize says.
    const uint64_t n = uint64_t(sharedInfo.samplesPerFrame()) * sharedInfo.bytesPerSample();
    if (n > buffer.remaining()) throw TavrelBufferUnderflow();
    samples.assign(buffer.data + buffer.position, buffer.data + buffer.position + n);
    buffer.advance(n);
    return static_cast<uint32_t>(buffer.position - start);
}

uint32_t AudioDataPCM::serialize(uint8_t* dst, bool doWrite, bool withHeader) {
    if (doWrite && dst == nullptr) return 0;
    uint32_t bytes = writeHeader(dst, doWrite, withHeader);
    BitWriter writer(!doWrite);
    write_audio_data_id(writer, audioDataId);
    bytes += detail::emit(writer, doWrite ? dst + bytes : nullptr, doWrite);
    if (doWrite && !samples.empty()) std::memcpy(dst + bytes, samples.data(), samples.size());
    return bytes + static_cast<uint32_t>(samples.size());
}

void AudioDataPCM::setSamples(const int32_t* in, uint64_t count) {
    const uint8_t bps = sharedInfo.bytesPerSample();
    // Bytes added here are left unset: the loops below write every byte of a 2- or 3-byte
    // sample, and any other depth stores none.
    samples.resize(bps == 2 || bps == 3 ? count * bps : 0);
    uint8_t* p = samples.data();
    if (bps == 3 && count > 0) {
        // Four little-endian bytes per sample, each store overlapping the next sample's first
        // byte; the last sample is written bytewise so nothing lands past the end. On a
        // little-endian host the word is stored as it is (one store instead of byte assembly).
        for (uint64_t i = 0; i + 1 < count; ++i, p += 3) {
            const uint32_t v = static_cast<uint32_t>(in[i]) >> 8;
            if constexpr (kLittleEndian) {
                std::memcpy(p, &v, 4);
            } else {
                const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 0};
                std::memcpy(p, le, 4);
            }
        }
        const auto s = static_cast<uint32_t>(in[count - 1]);
        p[0] = uint8_t(s >> 8);
        p[1] = uint8_t(s >> 16);
        p[2] = uint8_t(s >> 24);
    } else if (bps == 2) {
        for (uint64_t i = 0; i < count; ++i, p += 2) {
            const auto s = static_cast<uint32_t>(in[i]);
            p[0] = uint8_t(s >> 16);
            p[1] = uint8_t(s >> 24);
        }
    }
}

void pcm_bytes_to_samples(int32_t* out, const uint8_t* p, uint64_t count, uint8_t bytesPerSample) {
    if (bytesPerSample == 3) {
        for (uint64_t i = 0; i < count; ++i, p += 3) {
            out[i] = static_cast<int32_t>(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
        }
    } else if (bytesPerSample == 2) {
        for (uint64_t i = 0; i < count; ++i, p += 2) {
            out[i] = static_cast<int32_t>(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 24);
        }
    }
}

// ---- DLC ---------------------------------------------------------------------------------

bool AudioDataDLC::validate(std::ostream& out) {
    const uint64_t limit = 2 * uint64_t(sharedInfo.samplesPerFrame()) * sharedInfo.bytesPerSample();
    if (dlcSize > limit) {
        out << "ERROR: dataSize = " << dlcSize << "\n";
        return false;
    }
    return true;
}

uint32_t AudioDataDLC::read(TavrelBuffer& buffer) {
    const uint64_t start = buffer.position;
    readHeader(buffer);
    const uint64_t idBytes = read_audio_data_id(buffer, audioDataId);
    if (elementSize < idBytes) throw TavrelBufferUnderflow();
    const uint64_t n = elementSize - idBytes;
    // Checked against the frame before anything is allocated.
    if (n > buffer.remaining()) throw TavrelBufferUnderflow();
    dlcData.reset(new uint8_t[n > 0 ? n : 1]);
    if (n > 0) std::memcpy(dlcData.get(), buffer.data + buffer.position, static_cast<size_t>(n));
    dlcSize = n;
    buffer.advance(n);
    return static_cast<uint32_t>(buffer.position - start);
}

uint32_t AudioDataDLC::serialize(uint8_t* dst, bool doWrite, bool withHeader) {
    if (doWrite && dst == nullptr) return 0;
    uint32_t bytes = writeHeader(dst, doWrite, withHeader);
    BitWriter writer(!doWrite);
    write_audio_data_id(writer, audioDataId);
    bytes += detail::emit(writer, doWrite ? dst + bytes : nullptr, doWrite);
    if (doWrite && dlcSize > 0 && dlcData) std::memcpy(dst + bytes, dlcData.get(), static_cast<size_t>(dlcSize));
    return bytes + static_cast<uint32_t>(dlcSize);
}

// ---- playback flags and unknown elements -------------------------------------------------

uint32_t PlaybackFlags::read(TavrelBuffer& buffer) {
    const uint64_t start = buffer.position;
    readHeader(buffer);
    flagA = flagB = false;
    if (elementSize != 0) {
        const uint8_t b = *buffer.current();
        flagA = (b & 0x80) != 0;
        flagB = (b & 0x40) != 0;
        buffer.advance(1);
    }
    return static_cast<uint32_t>(buffer.position - start);
}

uint32_t PlaybackFlags::serialize(uint8_t* dst, bool doWrite, bool withHeader) {
    if (doWrite && dst == nullptr) return 0;
    const uint32_t bytes = writeHeader(dst, doWrite, withHeader);
    if (doWrite) dst[bytes] = uint8_t((flagA ? 0x80 : 0) | (flagB ? 0x40 : 0));
    return bytes + 1;
}

uint32_t UnknownElement::read(TavrelBuffer& buffer) {
    const uint64_t start = buffer.position;
    readHeader(buffer);
    buffer.advance(elementSize);
    return static_cast<uint32_t>(buffer.position - start);
}

uint32_t UnknownElement::serialize(uint8_t* dst, bool doWrite, bool withHeader) {
    return writeHeader(dst, doWrite, withHeader);  // the body is not kept
}

// ---- sample conversion -------------------------------------------------------------------

namespace {

// Half away from zero in single precision, clipped, NaN to 0, written as selects that map onto
// vector min/max. Each clip keeps c only when the compare holds, so a NaN leaves them in range
// (the cast is undefined out of range) and is zeroed after.
inline int32_t pcm24_of(float x) {
    float c = x * 8388608.0f;
    c += std::copysign(0.5f, c);
    c = c < 8388607.0f ? c : 8388607.0f;
    c = c > -8388608.0f ? c : -8388608.0f;
    const int32_t v = x == x ? static_cast<int32_t>(c) : 0;
    return static_cast<int32_t>(static_cast<uint32_t>(v) << 8);
}

// Loops of a fixed count are what the optimiser turns into vector code at -O2.
constexpr uint64_t kRun = 8;

}  // namespace

void float_to_pcm24(int32_t* out, const float* in, uint64_t count) {
    uint64_t i = 0;
    for (; i + kRun <= count; i += kRun)
        for (uint64_t k = 0; k < kRun; ++k) out[i + k] = pcm24_of(in[i + k]);
    for (; i < count; ++i) out[i] = pcm24_of(in[i]);
}

void pcm32_to_float(float* out, const int32_t* in, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) * (1.0f / 2147483648.0f);
}

}  // namespace tavrel_storage::iab
