#pragma once

// Where a storage gets its frames: packed frames as they stand in the file, and decoded frames
// by frame index, with a small cache of the last decoded ones.

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "MxfReaders.h"
#include "iab/SourceFrame.h"
#include "iab/decoder/FrameUnpacker.h"
#include "mxf/FrameBuffer.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage::iab {

// The bound of one packed frame.
constexpr uint32_t kMaxPackedFrameBytes = 10485760;


class PackedFrameProvider {
public:
    virtual ~PackedFrameProvider() = default;
    // The bytes stay valid until the provider's next call.
    virtual void getPackedFrameImpl(uint32_t frame, const uint8_t*& data, uint32_t& size) = 0;
};

class MxfPackedFrameProvider : public PackedFrameProvider {
public:
    // Opens the file and reads its header; throws PrintmasterStorageDesc::InvalidFormatException.
    MxfPackedFrameProvider(tavrel_storage_sys_s* sys, std::shared_ptr<MxfReaderFactory> factory,
                           const std::filesystem::path& path);
    ~MxfPackedFrameProvider() override;

    void getPackedFrameImpl(uint32_t frame, const uint8_t*& data, uint32_t& size) override;
    std::shared_ptr<MxfDescriptor> getDescriptor() const { return descriptor_; }
    std::shared_ptr<MxfReader> getReader() const { return reader_; }

private:
    Logger* logger_;
    std::shared_ptr<MxfDescriptor> descriptor_;
    std::shared_ptr<MxfReader> reader_;
    mxf::FrameBuffer buffer_;
};

class UnpackedFrameProvider {
public:
    virtual ~UnpackedFrameProvider() = default;
    virtual std::shared_ptr<SourceFrame> getFrame(uint32_t frame) = 0;
};

class UnpackedFrameProviderImpl : public UnpackedFrameProvider {
public:
    // `source` names the file in the refusal of a frame that does not unpack.
    UnpackedFrameProviderImpl(tavrel_storage_sys_s* sys, std::shared_ptr<PackedFrameProvider> packed,
                              std::string source = {});
    std::shared_ptr<SourceFrame> getFrame(uint32_t frame) override;

private:
    std::shared_ptr<PackedFrameProvider> packed_;
    FrameUnpacker unpacker_;
};

// Keeps the last `capacity` decoded frames, first in first out by time of decoding.
class CachingUnpackedFrameProvider : public UnpackedFrameProvider {
public:
    CachingUnpackedFrameProvider(std::shared_ptr<UnpackedFrameProvider> inner, uint32_t capacity);
    std::shared_ptr<SourceFrame> getFrame(uint32_t frame) override;

private:
    std::shared_ptr<UnpackedFrameProvider> inner_;
    std::list<std::shared_ptr<SourceFrame>> frames_;  // oldest first
    uint32_t capacity_;
};

// One packed frame held in memory, decoded again on every call, whatever the index.
class SingleUnpackedFrameProvider : public UnpackedFrameProvider {
public:
    SingleUnpackedFrameProvider(tavrel_storage_sys_s* sys, const void* data, uint64_t size);
    std::shared_ptr<SourceFrame> getFrame(uint32_t frame) override;

private:
    FrameUnpacker unpacker_;
    std::vector<uint8_t> bytes_;
};

}  // namespace tavrel_storage::iab
