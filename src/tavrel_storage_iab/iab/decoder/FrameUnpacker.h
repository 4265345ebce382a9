#pragma once

// The entry from the bytes of one packed frame (typed segments, the IA frame last) to decoded
// audio and metadata. One unpacker serves one stream of frames.

#include <cstdint>
#include <memory>
#include <string>

#include "iab/SourceFrame.h"
#include "iab/TavrelFrame.h"
#include "iab/decoder/FrameDecoder.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage::iab {

class FrameUnpacker {
public:
    explicit FrameUnpacker(tavrel_storage_sys_s* sys);

    // The file the frames come from: every refusal names it.
    void setSourceName(std::string name) { source_ = std::move(name); }

    // Throws PrintmasterStorage::InvalidFormatException on any failure, after logging it.
    std::shared_ptr<TavrelFrame> parseFrame(const uint8_t* data, uint32_t size);
    std::shared_ptr<SourceFrame> unpackFrame(uint32_t frameIndex, const uint8_t* data, uint64_t size);

private:
    [[noreturn]] void fail(const std::string& text);

    Logger* logger_;
    FrameDecoder decoder_;
    std::string source_;
};

}  // namespace tavrel_storage::iab
