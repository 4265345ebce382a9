// Fuzz target: the CAF header reader and sample decoder over arbitrary bytes held in memory.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CafCodec.h"

namespace {

struct Memory {
    std::vector<uint8_t> bytes;

    static uint64_t write(void* context, uint64_t position, const void* source, uint64_t count)
    {
        auto* m = static_cast<Memory*>(context);
        // Keep the file small: writes far past the end are refused like a full disk.
        if (position > m->bytes.size() + (1u << 20) || count > (1u << 20))
            return 0;
        if (m->bytes.size() < position + count)
            m->bytes.resize(position + count);
        std::memcpy(m->bytes.data() + position, source, count);
        return count;
    }
    static uint64_t read(void* context, uint64_t position, void* destination, uint64_t count)
    {
        auto* m = static_cast<Memory*>(context);
        if (position >= m->bytes.size())
            return 0;
        const uint64_t n = count < m->bytes.size() - position ? count : m->bytes.size() - position;
        std::memcpy(destination, m->bytes.data() + position, n);
        return n;
    }
    static uint64_t size(void* context) { return static_cast<Memory*>(context)->bytes.size(); }

    // Windows that end at multiples of `windowBytes`, each a copy of exactly its bytes so that a
    // decode past one is caught.
    uint64_t windowBytes = 0;
    std::vector<uint8_t> viewed;
    static const uint8_t* window(void* context, uint64_t position, uint64_t count, uint64_t unit,
                                 uint64_t* available)
    {
        auto* m = static_cast<Memory*>(context);
        *available = 0;
        if (position >= m->bytes.size())
            return nullptr;
        const uint64_t end = (position / m->windowBytes + 1) * m->windowBytes;
        uint64_t n = count < m->bytes.size() - position ? count : m->bytes.size() - position;
        n = n < end - position ? n : end - position;
        if (n < unit)
            return nullptr;
        m->viewed.assign(m->bytes.begin() + position, m->bytes.begin() + position + n);
        *available = n;
        return m->viewed.data();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tavrel_storage;
    Memory memory{std::vector<uint8_t>(data, data + size)};
    // Odd lengths read in place through windows of a size the length picks; even ones through copies.
    memory.windowBytes = size % 2 == 1 ? 1 + size % 509 : 0;
    const caf_stream stream{&memory, &Memory::write, &Memory::read, &Memory::size,
                            memory.windowBytes ? &Memory::window : nullptr};
    caf_handle* handle = caf_open(&stream);
    if (!handle)
        return 0;
    const caf_format* format = caf_get_format(handle);
    constexpr uint64_t frames = 64;
    std::vector<int32_t> ints(uint64_t(format->channel_count) * frames);
    std::vector<float> floats(ints.size());
    std::vector<void*> intRows(format->channel_count), floatRows(format->channel_count);
    for (uint32_t c = 0; c < format->channel_count; ++c) {
        intRows[c] = ints.data() + c * frames;
        floatRows[c] = floats.data() + c * frames;
    }
    const caf_buffer intBuffer{format->channel_count, 1, caf_sample_int32, intRows.data()};
    const caf_buffer floatBuffer{format->channel_count, 1, caf_sample_float, floatRows.data()};
    for (int pass = 0; pass < 4 && caf_read(handle, &intBuffer, frames) == frames; ++pass) {
    }
    caf_seek(handle, 0);
    caf_read(handle, &floatBuffer, frames);
    caf_seek(handle, format->frame_count);
    caf_write(handle, &floatBuffer, 1);
    if (caf_file_close(handle) != 0)
        caf_free(handle);
    return 0;
}
