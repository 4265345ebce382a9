#include "iab/decoder/FrameUnpacker.h"

#include <cstdio>
#include <optional>
#include <sstream>

#include "iab/BedDefinition.h"
#include "iab/CodecLog.h"
#include "print_master/PrintmasterStorage.h"
#include "rules/IabRules.h"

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

// The first bed ChannelID that no bed channel reads as, among the channels read. A writer that
// gives a bed channel an id from 0x20 to 0x7F without the position those ids carry leaves a frame
// that does not parse: the id is the reason to name.
std::optional<uint32_t> unknown_bed_channel_id(const ElementList& elements) {
    for (const auto& element : elements) {
        const auto* bed = dynamic_cast<const BedDefinition*>(element.get());
        if (!bed) continue;
        for (const BedChannel& channel : bed->channels) {
            if (channel.channelId != kUnreadChannelId &&
                iab_channel_id_to_bed_channel_id(channel.channelId) == kIabNoBedChannel)
                return channel.channelId;
        }
    }
    return std::nullopt;
}

std::string unknown_bed_channel_id_text(uint32_t channelId) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(channelId));
    return std::string("Unknown bed ChannelID ") + text + ": no bed channel reads as it, and the frame does not parse.";
}

}  // namespace

FrameUnpacker::FrameUnpacker(tavrel_storage_sys_s* sys)
    : logger_(tavrel_storage_get_logger(sys, "FrameUnpacker")), decoder_(sys) {}

void FrameUnpacker::fail(const std::string& text) {
    std::string line = text;
    if (!source_.empty()) {
        while (!line.empty() && line.back() == '\n') line.pop_back();
        line += " (in " + source_ + ")";
    }
    log_line(logger_, line, kLogError);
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
        if (const auto id = unknown_bed_channel_id(frame->subElements)) fail(unknown_bed_channel_id_text(*id));
        fail("Error parsing IAFrame element from bitstream.");
    }
    if (consumed == 0) fail("Error parsing Tavrel frame element from bitstream.");
    if (consumed < left) {
        if (const auto id = unknown_bed_channel_id(frame->subElements)) fail(unknown_bed_channel_id_text(*id));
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
