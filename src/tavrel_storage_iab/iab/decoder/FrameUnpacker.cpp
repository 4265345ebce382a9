#include "iab/decoder/FrameUnpacker.h"

#include <sstream>

#include "iab/BedDefinition.h"
#include "iab/CodecLog.h"
#include "print_master/PrintmasterStorage.h"

namespace tavrel_storage::iab {

namespace {

constexpr uint8_t kSegmentIaFrame = 2;
constexpr uint64_t kSegmentHeaderBytes = 5;
// Every bed channel and object is decoded into a frame of samples: a few kilobytes of frame that
// declare a million tiny channels must not turn into gigabytes. Masters carry at most 128.
constexpr uint64_t kMaxChannels = 1024;

uint64_t channel_count(const TavrelFrame& frame) {
    uint64_t count = 0;
    for (const auto& element : frame.subElements) {
        if (element->elementId == kElementObjectDefinition) {
            ++count;
        } else if (const auto* bed = dynamic_cast<const BedDefinition*>(element.get())) {
            count += bed->channels.size();
        }
    }
    return count;
}

}  // namespace

FrameUnpacker::FrameUnpacker(tavrel_storage_sys_s* sys)
    : logger_(tavrel_storage_get_logger(sys, "FrameUnpacker")), decoder_(sys) {}

void FrameUnpacker::fail(const std::string& text) {
    log_line(logger_, text, kLogError);
    TAVREL_THROW(PrintmasterStorage::InvalidFormatException());
}

std::shared_ptr<TavrelFrame> FrameUnpacker::parseFrame(const uint8_t* data, uint32_t size) {
    uint64_t left = data == nullptr ? 0 : size;
    const uint8_t* cursor = data;
    bool found = false;
    uint64_t segmentLength = 0;
    while (left > 0) {
        if (left < kSegmentHeaderBytes) fail("TAVREL frame header is short");
        const uint8_t type = cursor[0];
        segmentLength = uint64_t(cursor[1]) << 24 | uint64_t(cursor[2]) << 16 | uint64_t(cursor[3]) << 8 | cursor[4];
        left -= kSegmentHeaderBytes;
        cursor += kSegmentHeaderBytes;
        if (segmentLength > left) fail("Bitstream segment size is too large.");
        if (type == kSegmentIaFrame) {
            found = true;
            break;
        }
        cursor += segmentLength;
        left -= segmentLength;
    }
    if (!found || segmentLength == 0 || left == 0) fail("TAVREL frame body is empty");

    // The IA frame runs to the end of the packed frame and must use every byte of it.
    auto frame = std::make_shared<TavrelFrame>();
    TavrelBuffer buffer(cursor, left);
    uint64_t consumed = 0;
    try {
        consumed = frame->read(buffer);
    } catch (const TavrelBufferException&) {
        fail("Error parsing IAFrame element from bitstream.");
    }
    if (consumed == 0) fail("Error parsing Tavrel frame element from bitstream.");
    if (consumed < left) {
        std::ostringstream text;
        text << "Extra data found in TAVREL frame (" << (left - consumed) << ")";
        fail(text.str());
    }
    return frame;
}

std::shared_ptr<SourceFrame> FrameUnpacker::unpackFrame(uint32_t frameIndex, const uint8_t* data, uint64_t size) {
    if (size > UINT32_MAX) fail("Bitstream segment size is too large.");
    auto frame = parseFrame(data, static_cast<uint32_t>(size));
    std::ostringstream validation;
    if (!frame->validate(validation)) fail("TAVREL frame is invalid: " + validation.str());
    if (const uint64_t channels = channel_count(*frame); channels > kMaxChannels) {
        fail("TAVREL frame has too many channels: " + std::to_string(channels));
    }
    try {
        return decoder_.decode(frameIndex, frame);
    } catch (const FrameDecoderInvalidSharedInfoException&) {
        // The decoder has logged the reason.
        TAVREL_THROW(PrintmasterStorage::InvalidFormatException());
    }
}

}  // namespace tavrel_storage::iab
