/*
 * Supplies frames by index in layers: one provider reads packed bytes from an MXF file, another
 * decodes what a packed provider returns, and a cache can be put in front of any decoding
 * provider. A further provider decodes a single frame held in memory. Packed bytes sit in one
 * reused buffer, so each frame is decoded before the next is read.
 */
#include "FrameProviders.h"

#include <cstdio>

#include "iab/CodecLog.h"
#include "rules/FolderRules.h"
#include "print_master/PrintmasterStorageDesc.h"

namespace tavrel_storage::iab {

MxfPackedFrameProvider::MxfPackedFrameProvider(tavrel_storage_sys_s* sys, std::shared_ptr<MxfReaderFactory> factory,
                                               const std::filesystem::path& path)
    : logger_(tavrel_storage_get_logger(sys, "MxfPackedFrameProvider")),
      descriptor_(std::make_shared<MxfDescriptor>()) {
    const std::string quoted = quoted_path(path.string());
    log_line(logger_, "Reading " + quoted, kLogDebug);
    const std::string utf8 = path.string();
    reader_ = factory ? factory->create(utf8.c_str()) : nullptr;
    if (!reader_) {
        log_line(logger_, "Unknown essence type " + quoted, kLogError);
        TAVREL_THROW(PrintmasterStorageDesc::InvalidFormatException());
    }
    if (!reader_->open(utf8.c_str())) {
        log_line(logger_, "Could not open " + quoted, kLogError);
        TAVREL_THROW(PrintmasterStorageDesc::InvalidFormatException());
    }
    mxf::WriterInfo info;
    if (!reader_->fillWriterInfo(info)) {
        log_line(logger_, "Could not load writer info: " + quoted, kLogError);
        // A constructor that throws does not get its destructor run, so the opened reader is
        // closed by hand here and in the next failure branch.
        reader_->close();
        TAVREL_THROW(PrintmasterStorageDesc::InvalidFormatException());
    }
    descriptor_->assetId = info.assetUuid.toText();
    if (!reader_->fillDescriptor(*descriptor_)) {
        log_line(logger_, "Could not load TAVREL descriptor: " + quoted, kLogError);
        reader_->close();
        TAVREL_THROW(PrintmasterStorageDesc::InvalidFormatException());
    }
    // The one buffer for all reads gets its full bound here, before the first frame can be
    // requested.
    buffer_.setCapacity(kMaxPackedFrameBytes);
}

MxfPackedFrameProvider::~MxfPackedFrameProvider() {
    if (reader_) reader_->close();
}

void MxfPackedFrameProvider::getPackedFrameImpl(uint32_t frame, const uint8_t*& data, uint32_t& size) {
    if (!reader_->readFrame(frame, buffer_)) {
        log_line(logger_, "Failed to read frame at " + std::to_string(frame), kLogError);
        TAVREL_THROW(PrintmasterStorageDesc::InvalidFormatException());
    }
    // No copy is made: the pointer leads into the shared buffer, which the next read fills again.
    data = buffer_.data();
    size = uint32_t(buffer_.size());
}

UnpackedFrameProviderImpl::UnpackedFrameProviderImpl(tavrel_storage_sys_s* sys,
                                                     std::shared_ptr<PackedFrameProvider> packed, std::string source)
    : packed_(std::move(packed)), unpacker_(sys) {
    unpacker_.setSourceName(std::move(source));
}

std::shared_ptr<SourceFrame> UnpackedFrameProviderImpl::getFrame(uint32_t frame) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    packed_->getPackedFrameImpl(frame, data, size);
    return unpacker_.unpackFrame(frame, data, size);
}

CachingUnpackedFrameProvider::CachingUnpackedFrameProvider(std::shared_ptr<UnpackedFrameProvider> inner,
                                                           uint32_t capacity)
    : inner_(std::move(inner)), capacity_(capacity) {}

std::shared_ptr<SourceFrame> CachingUnpackedFrameProvider::getFrame(uint32_t frame) {
    // A hit does not move the frame in the list, so frequent use does not keep it longer.
    for (const auto& f : frames_)
        if (f->frameIndex == frame) return f;
    std::shared_ptr<SourceFrame> f = inner_->getFrame(frame);
    // A null result is not stored, so the same index is asked for again next time.
    if (f) {
        while (!frames_.empty() && frames_.size() >= capacity_) frames_.pop_front();
        // With capacity 2 and frames 5 and 6 held, asking for 7 drops 5. Callers still holding 5
        // keep it alive through their own pointer. Capacity 0 stores nothing.
        if (capacity_ > 0) frames_.push_back(f);
    }
    return f;
}

// The bytes are copied, so the caller may release its memory after construction.
SingleUnpackedFrameProvider::SingleUnpackedFrameProvider(tavrel_storage_sys_s* sys, const void* data, uint64_t size)
    : unpacker_(sys), bytes_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

std::shared_ptr<SourceFrame> SingleUnpackedFrameProvider::getFrame(uint32_t frame) {
    return unpacker_.unpackFrame(frame, bytes_.data(), bytes_.size());
}

}  // namespace tavrel_storage::iab
