#pragma once

// Helpers of the CAF tests: an in-memory positioned stream and a builder of CAF headers.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CafCodec.h"

namespace caf_test {

struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t failWritesFrom = UINT64_MAX;  // writes reaching this position fail
    // Non-zero: reads and writes may also go through windows, which end at multiples of this
    // many bytes of the file (as a stream's buffer does), so a frame can straddle two of them.
    uint64_t windowBytes = 0;
    std::vector<uint8_t> staged;  // a write window's bytes until they are committed
    std::vector<uint8_t> viewed;  // the bytes of the last read window

    tavrel_storage::caf_stream stream()
    {
        if (windowBytes == 0)
            return {this, &MemoryFile::write, &MemoryFile::read, &MemoryFile::size};
        return {this,
                &MemoryFile::write,
                &MemoryFile::read,
                &MemoryFile::size,
                &MemoryFile::window,
                &MemoryFile::writeWindow,
                &MemoryFile::commit};
    }

    static uint8_t* writeWindow(void* context, uint64_t position, uint64_t count, uint64_t unit, uint64_t* room)
    {
        auto* m = static_cast<MemoryFile*>(context);
        *room = 0;
        const uint64_t end = (position / m->windowBytes + 1) * m->windowBytes;
        const uint64_t n = std::min(count, end - position);
        if (n < unit)
            return nullptr;
        m->staged.assign(n, 0xEE);
        *room = n;
        return m->staged.data();
    }
    static uint64_t commit(void* context, uint64_t position, uint64_t count)
    {
        auto* m = static_cast<MemoryFile*>(context);
        if (count > m->staged.size())
            return 0;
        return write(context, position, m->staged.data(), count);
    }

    static const uint8_t* window(void* context, uint64_t position, uint64_t count, uint64_t unit,
                                 uint64_t* available)
    {
        auto* m = static_cast<MemoryFile*>(context);
        *available = 0;
        if (position >= m->bytes.size())
            return nullptr;
        const uint64_t end = (position / m->windowBytes + 1) * m->windowBytes;
        const uint64_t n = std::min({count, m->bytes.size() - position, end - position});
        if (n < unit)
            return nullptr;
        // A copy of just these bytes, so that a read past the window is caught.
        m->viewed.assign(m->bytes.begin() + position, m->bytes.begin() + position + n);
        *available = n;
        return m->viewed.data();
    }

    static uint64_t write(void* context, uint64_t position, const void* source, uint64_t count)
    {
        auto* m = static_cast<MemoryFile*>(context);
        if (position + count > m->failWritesFrom)
            return 0;
        if (m->bytes.size() < position + count)
            m->bytes.resize(position + count);
        std::memcpy(m->bytes.data() + position, source, count);
        return count;
    }
    static uint64_t read(void* context, uint64_t position, void* destination, uint64_t count)
    {
        auto* m = static_cast<MemoryFile*>(context);
        if (position >= m->bytes.size())
            return 0;
        const uint64_t n = std::min<uint64_t>(count, m->bytes.size() - position);
        std::memcpy(destination, m->bytes.data() + position, n);
        return n;
    }
    static uint64_t size(void* context) { return static_cast<MemoryFile*>(context)->bytes.size(); }
};

inline void putBe(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
}

inline void putId(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

// The fields of a "desc" chunk, as a test wants to spell them.
struct Desc {
    double rate = 48000.0;
    const char* format = "lpcm";
    uint32_t flags = 2;
    uint32_t bytesPerPacket = 6;
    uint32_t framesPerPacket = 1;
    uint32_t channels = 2;
    uint32_t bits = 24;
};

inline std::vector<uint8_t> header(const Desc& d)
{
    std::vector<uint8_t> out;
    putId(out, "caff");
    putBe(out, 1, 2);
    putBe(out, 0, 2);
    putId(out, "desc");
    putBe(out, 32, 8);
    uint64_t rateBits;
    std::memcpy(&rateBits, &d.rate, 8);
    putBe(out, rateBits, 8);
    putId(out, d.format);
    putBe(out, d.flags, 4);
    putBe(out, d.bytesPerPacket, 4);
    putBe(out, d.framesPerPacket, 4);
    putBe(out, d.channels, 4);
    putBe(out, d.bits, 4);
    return out;
}

inline void chunk(std::vector<uint8_t>& out, const char* id, uint64_t declaredSize, const std::vector<uint8_t>& body)
{
    putId(out, id);
    putBe(out, declaredSize, 8);
    out.insert(out.end(), body.begin(), body.end());
}

}  // namespace caf_test
