// libFuzzer target: packed IAB frames through the unpacker and frame decoder, and the same bytes
// as a DLC payload straight into the lossless decoder. Any input must end in a decoded frame or a
// PrintmasterStorage::InvalidFormatException, never a crash, hang or unbounded allocation.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "iab/decoder/DLCObjectDecoder.h"
#include "iab/decoder/FrameUnpacker.h"
#include "print_master/PrintmasterStorage.h"
#include "tavrel_storage/tavrel_storage.h"

namespace {

tavrel_storage_sys_s* system_handle() {
    static tavrel_storage_sys_s* sys = [] {
        tavrel_storage_sys_s* s = nullptr;
        tavrel_storage_sys_init(&s);
        return s;
    }();
    return sys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavrel_storage;
    using namespace tavrel_storage::iab;

    FrameUnpacker unpacker(system_handle());
    for (uint32_t frame = 0; frame < 2; ++frame) {  // twice: the decoder reuses its buffers
        try {
            unpacker.unpackFrame(frame, data, size);
        } catch (const PrintmasterStorage::InvalidFormatException&) {
        }
    }

    if (size >= 2 && size <= 24002) {
        const uint32_t rates[] = {48000, 96000};
        for (uint32_t rate : rates) {
            DLCObjectDecoder decoder(FrameRateCode::Fps24, rate);
            std::vector<int32_t> out(rate == 48000 ? 2000 : 4000);
            decoder.decode(static_cast<uint32_t>(out.size()), out.data(), static_cast<uint32_t>(size), data);
        }
    }
    return 0;
}
