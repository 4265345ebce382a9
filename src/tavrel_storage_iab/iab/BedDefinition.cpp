/*
 * Reads, writes and checks a bed element whose channels are packed bit by bit, with no byte
 * alignment between them. The bed's read walks one bit offset through its own fields and through
 * each channel in turn, and moves the buffer cursor only once that bit-packed part is done; the
 * description and nested elements follow from there. Writing repeats the same field order, so a
 * change to one side needs the matching change on the other. Range and count limits are left to
 * validation, which is a separate call.
 */
#include "iab/BedDefinition.h"

#include "iab/Plex.h"

namespace tavrel_storage::iab {

namespace {
// Smallest channel in the stream: ChannelID Plex(4), AudioDataID Plex(8), gain prefix, decor flag.
constexpr uint64_t kMinChannelBits = 4 + 8 + 2 + 1;
}  // namespace

// The fields are 16 bits wide in memory but 12 in the stream, so values set by code can exceed
// 4095, the largest that fits. The check applies whatever the ChannelID, even where the position
// is not written.
bool BedChannel::validate(std::ostream& out) const {
    if (channelX > 4095 || channelY > 4095 || channelZ > 4095) {
        out << "ERROR: channelX = " << channelX << "; channelY = " << channelY << "; channelZ = " << channelZ
            << "\n";
        return false;
    }
    if (channelXWidth > 4095 || channelYWidth > 4095 || channelZWidth > 4095) {
        out << "ERROR: channelXWidth = " << channelXWidth << "; channelYWidth = " << channelYWidth
            << "; channelZWidth = " << channelZWidth << "\n";
        return false;
    }
    return true;
}

uint32_t BedChannel::read(const TavrelBuffer& buffer, uint64_t bitOffset) {
    const uint64_t start = bitOffset;
    channelId = static_cast<uint32_t>(read_plex(buffer, bitOffset, 4));
    audioDataId = read_plex(buffer, bitOffset, 8);
    gainPrefix = static_cast<uint8_t>(buffer.readBits(bitOffset, 2));
    bitOffset += 2;
    // Prefixes 0 and 1 have no gain bits behind them; gain then keeps its earlier value, 1023 in a
    // fresh channel.
    if (gainPrefix > 1) {
        gain = static_cast<uint16_t>(buffer.readBits(bitOffset, 10));
        bitOffset += 10;
    }
    decorInfoExists = buffer.readBit(bitOffset++);
    if (decorInfoExists) {
        decorReserved = static_cast<uint32_t>(read_plex(buffer, bitOffset, 4));
        decorCoefPrefix = static_cast<uint8_t>(buffer.readBits(bitOffset, 2));
        bitOffset += 2;
        if (decorCoefPrefix > 1) {
            decorCoef = static_cast<uint8_t>(buffer.readBits(bitOffset, 8));
            bitOffset += 8;
        }
    }
    // Depends on the ChannelID read above: 32 to 127 add six 12-bit fields, 72 bits, and any other
    // ID ends the channel here.
    if (carriesPosition(channelId)) {
        uint16_t* fields[] = {&channelX, &channelY, &channelZ, &channelXWidth, &channelYWidth, &channelZWidth};
        for (uint16_t* field : fields) {
            *field = static_cast<uint16_t>(buffer.readBits(bitOffset, 12));
            bitOffset += 12;
        }
    }
    return static_cast<uint32_t>(bitOffset - start);
}

void BedChannel::write(BitWriter& writer) const {
    write_plex(writer, channelId, 4);
    write_plex(writer, audioDataId, 8);
    writer.writeBits(gainPrefix, 2);
    if (gainPrefix > 1) writer.writeBits(gain, 10);
    writer.writeBit(decorInfoExists);
    if (decorInfoExists) {
        write_plex(writer, 0, 4);
        writer.writeBits(decorCoefPrefix, 2);
        if (decorCoefPrefix > 1) writer.writeBits(decorCoef, 8);
    }
    if (carriesPosition(channelId)) {
        for (uint16_t field : {channelX, channelY, channelZ, channelXWidth, channelYWidth, channelZWidth}) {
            writer.writeBits(field, 12);
        }
    }
}

uint32_t BedDefinition::read(TavrelBuffer& buffer) {
    const uint64_t start = buffer.position;
    readHeader(buffer);
    uint64_t bits = 0;
    metaId = read_plex(buffer, bits, 8);
    conditionalBed = buffer.readBit(bits++);
    if (conditionalBed) {
        bedUseCase = static_cast<uint8_t>(buffer.readBits(bits, 8));
        bits += 8;
    }
    const uint64_t count = read_plex(buffer, bits, 4);
    // Bounds the count by what the remaining bits could hold before memory is reserved for it:
    // with 100 bits left, 100 / 15 gives 6, so a count of 7 throws.
    if (count > buffer.remainingBits(bits) / kMinChannelBits) throw TavrelBufferUnderflow();
    channels.clear();
    channels.reserve(static_cast<size_t>(count));
    for (uint64_t c = 0; c < count; ++c) {
        BedChannel& channel = channels.emplace_back();
        // Replaces the default of 32, which would pass for a real ID if the read throws before
        // decoding one.
        channel.channelId = kUnreadChannelId;
        bits += channel.read(buffer, bits);
    }
    reservedFlag = buffer.readBit(bits++);
    optionFlag = buffer.readBit(bits++);
    if (optionFlag) {
        optionValue = static_cast<uint8_t>(buffer.readBits(bits, 8));
        bits += 8;
    }
    // Rounds up to whole bytes, so 21 bits move the cursor by 3; the description starts on that
    // byte boundary.
    buffer.advance((bits + 7) / 8);
    detail::read_description(buffer, audioDescription, audioDescriptionText);
    detail::read_sub_elements(buffer, subElements, sharedInfo);
    return static_cast<uint32_t>(buffer.position - start);
}

// With doWrite false the same steps run without a destination, and only the length is returned.
uint32_t BedDefinition::serialize(uint8_t* dst, bool doWrite, bool withHeader) {
    if (doWrite && dst == nullptr) return 0;
    uint32_t bytes = writeHeader(dst, doWrite, withHeader);
    BitWriter writer(!doWrite);
    write_plex(writer, metaId, 8);
    writer.writeBit(conditionalBed);
    if (conditionalBed) writer.writeBits(bedUseCase, 8);
    write_plex(writer, channels.size(), 4);
    for (const BedChannel& channel : channels) channel.write(writer);
    writer.writeBit(reservedFlag);
    writer.writeBit(optionFlag);
    if (optionFlag) writer.writeBits(optionValue, 8);
    writer.padToByte();
    detail::write_description(writer, audioDescription, audioDescriptionText);
    write_plex(writer, subElements.size(), 8);
    // The packed fields must be emitted before the nested elements, since their length sets where
    // those start.
    bytes += detail::emit(writer, doWrite ? dst + bytes : nullptr, doWrite);
    bytes += detail::serialize_sub_elements(subElements, doWrite ? dst + bytes : nullptr, doWrite);
    return bytes;
}

bool BedDefinition::validate(std::ostream& out) {
    // Reading accepts more channels than this, so an oversized bed is refused only here.
    if (channels.size() > kMaxBedChannels) {
        out << "ERROR: A bed has " << channels.size() << " channels: a bed carries at most " << kMaxBedChannels
            << ".\n";
        return false;
    }
    for (size_t i = 0; i < channels.size(); ++i) {
        if (!channels[i].validate(out)) {
            out << "ERROR: Channel[" << i << "] is invalid\n";
            return false;
        }
    }
    return detail::validate_sub_elements(subElements, out);
}

}  // namespace tavrel_storage::iab
