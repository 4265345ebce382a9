/*
 * Feeds a std::istream to the Xerces parser while reporting progress and allowing cancellation.
 * StreamInputSource::makeStream wraps a plain stream reader in an interruptible one, and both work
 * with the source's progress object, so the source must outlive the streams it makes.
 */
#include "adm/CancellableInput.h"

#include <xercesc/util/PlatformUtils.hpp>

namespace tavrel_storage_adm {

namespace {

// The stream's end position, with the stream rewound to its first byte (0 when it cannot seek).
std::uint64_t sizeAndRewind(std::istream& stream)
{
    // Clears an end-of-file or error state left by earlier reading, which would make the seek
    // fail.
    stream.clear();
    stream.seekg(0, std::ios::end);
    const std::istream::pos_type end = stream.tellg();
    stream.clear();
    stream.seekg(0, std::ios::beg);
    return end == std::istream::pos_type(-1) ? 0 : std::uint64_t(std::streamoff(end));
}

}  // namespace

CancellableInputSource::~CancellableInputSource() = default;
CancellableInputSourceFactory::~CancellableInputSourceFactory() = default;

StreamBinInputStream::StreamBinInputStream(std::istream* stream) : stream_(stream)
{
    size_ = sizeAndRewind(*stream_);
}

XMLSize_t StreamBinInputStream::readBytes(XMLByte* buffer, XMLSize_t maximum)
{
    if (position_ >= size_)
        return 0;
    stream_->read(reinterpret_cast<char*>(buffer), std::streamsize(maximum));
    auto n = std::uint64_t(stream_->gcount());
    position_ += n;
    // Bytes beyond the size measured at the start are dropped. With size 100, position 90 and 20
    // bytes read, n becomes 10 and position 100.
    if (position_ > size_) {
        n -= position_ - size_;
        position_ = size_;
    }
    return XMLSize_t(n);
}

InterruptibleInputStream::InterruptibleInputStream(xercesc::BinInputStream* inner, tavrel_storage::Progress* progress)
    : inner_(inner), progress_(progress)
{
}

InterruptibleInputStream::~InterruptibleInputStream()
{
    delete inner_;
}

XMLSize_t InterruptibleInputStream::readBytes(XMLByte* buffer, XMLSize_t maximum)
{
    // Returning 0 looks like the end of input to the parser, so a cancelled parse stops early.
    if (progress_->cancelled)
        return 0;
    const XMLSize_t n = inner_->readBytes(buffer, maximum);
    progress_->update(std::uint64_t(inner_->curPos()));
    // Checked again because the update may itself lead to cancellation.
    return progress_->cancelled ? 0 : n;
}

StreamInputSource::StreamInputSource(std::istream* stream, tavrel_storage::ProgressCallback callback, void* context)
    : CancellableInputSource(std::make_shared<tavrel_storage::StreamProgress>(stream, callback, context, 100)),
      xercesc::InputSource(xercesc::XMLPlatformUtils::fgMemoryManager),
      stream_(stream)
{
}

xercesc::BinInputStream* StreamInputSource::makeStream() const
{
    // Held by a smart pointer so that it is freed if creating the outer stream throws.
    std::unique_ptr<StreamBinInputStream> inner(new (xercesc::XMLPlatformUtils::fgMemoryManager)
                                                    StreamBinInputStream(stream_));
    auto* outer = new (xercesc::XMLPlatformUtils::fgMemoryManager) InterruptibleInputStream(inner.get(), progress_.get());
    inner.release();  // owned by the outer stream now
    return outer;
}

std::shared_ptr<CancellableInputSource> StreamInputSourceFactory::createInputSource(
    tavrel_storage::ProgressCallback callback, void* context)
{
    return std::make_shared<StreamInputSource>(stream_, callback, context);
}

}  // namespace tavrel_storage_adm
