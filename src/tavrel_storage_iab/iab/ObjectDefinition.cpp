/*
 * Parses, writes and checks an object element whose fields are packed without byte alignment. The
 * bit-level readers take a start offset and return the bits they consumed, which the caller adds
 * to its own offset; ObjectDefinition::read finally rounds the total up to bytes and advances the
 * buffer. The writers append the same fields in the same order to a BitWriter, so a layout change
 * has to be made on both sides. Some values that steer parsing come from outside the structure
 * that uses them: the sub-block count from the shared info, the zone count from the element, the
 * spread mode from the pan sub-block.
 */
#include "iab/ObjectDefinition.h"

#include "iab/Plex.h"

namespace tavrel_storage::iab {

namespace {

// Moves the caller's offset past the field, which readBits does not do, so consecutive calls read
// consecutive 12-bit fields.
uint16_t read12(const TavrelBuffer& buffer, uint64_t& bits) {
    const auto v = static_cast<uint16_t>(buffer.readBits(bits, 12));
    bits += 12;
    return v;
}

}  // namespace

// ---- position, spread, zones -------------------------------------------------------------

void ObjectPosition3D::write(BitWriter& writer) const {
    writer.writeBits(posX, 16);
    writer.writeBits(posY, 16);
    writer.writeBits(posZ, 16);
}

uint32_t ObjectPosition3D::read(const TavrelBuffer& buffer, uint64_t bitOffset) {
    posX = static_cast<uint16_t>(buffer.readBits(bitOffset, 16));
    posY = static_cast<uint16_t>(buffer.readBits(bitOffset + 16, 16));
    posZ = static_cast<uint16_t>(buffer.readBits(bitOffset + 32, 16));
    return 48;
}

// Returns the bits consumed and leaves the caller's offset alone, since bitOffset is a copy.
// read_plex advances that copy itself, while the fixed-width fields need the explicit additions.
// Prefix 2 or 3 costs 2 + 8 bits after the plex value; prefix 0 or 1 costs 2, and decorCoef keeps
// the value it had.
uint32_t ObjectSpread::readDecor(const TavrelBuffer& buffer, uint64_t bitOffset) {
    const uint64_t start = bitOffset;
    decorReserved = static_cast<uint32_t>(read_plex(buffer, bitOffset, 4));
    decorCoefPrefix = static_cast<uint8_t>(buffer.readBits(bitOffset, 2));
    bitOffset += 2;
    if (decorCoefPrefix > 1) {
        decorCoef = static_cast<uint8_t>(buffer.readBits(bitOffset, 8));
        bitOffset += 8;
    }
    return static_cast<uint32_t>(bitOffset - start);
}

void ObjectSpread::writeDecor(BitWriter& writer) const {
    write_plex(writer, decorReserved, 4);
    writer.writeBits(decorCoefPrefix, 2);
    if (decorCoefPrefix > 1) writer.writeBits(decorCoef, 8);
}

// The mode is not written here: PanSubBlock::write puts its two bits in front of this call. Mode 1
// adds no value bits, so only the decorrelation fields follow.
void ObjectSpread1D::write(BitWriter& writer) const {
    if (mode == 0) writer.writeBits(spreadValue, 8);
    if (mode == 2) writer.writeBits(spreadValue, 12);
    writeDecor(writer);
}

// The mode must be set before this call, because it decides the field width and is not read here.
// In mode 1 spreadValue stays as it was.
uint32_t ObjectSpread1D::read(const TavrelBuffer& buffer, uint64_t bitOffset) {
    const uint64_t start = bitOffset;
    if (mode == 0) {
        spreadValue = static_cast<uint16_t>(buffer.readBits(bitOffset, 8));
        bitOffset += 8;
    } else if (mode == 2) {
        spreadValue = read12(buffer, bitOffset);
    }
    bitOffset += readDecor(buffer, bitOffset);
    return static_cast<uint32_t>(bitOffset - start);
}

void ObjectSpread3D::write(BitWriter& writer) const {
    writer.writeBits(spreadX, 12);
    writer.writeBits(spreadY, 12);
    writer.writeBits(spreadZ, 12);
    writeDecor(writer);
}

uint32_t ObjectSpread3D::read(const TavrelBuffer& buffer, uint64_t bitOffset) {
    const uint64_t start = bitOffset;
    spreadX = read12(buffer, bitOffset);
    spreadY = read12(buffer, bitOffset);
    spreadZ = read12(buffer, bitOffset);
    bitOffset += readDecor(buffer, bitOffset);
    return static_cast<uint32_t>(bitOffset - start);
}

// 4095 is the largest value that fits the 12 bits Zone::write gives each field.
bool Zone::validate(std::ostream& out) const {
    if (zoneX > 4095 || zoneY > 4095 || zoneZ > 4095) {
        out << "ERROR: zoneX = " << zoneX << "; zoneY = " << zoneY << "; zoneZ = " << zoneZ << "\n";
        return false;
    }
    if (zoneXWidth > 4095 || zoneYWidth > 4095 || zoneZWidth > 255) {
        out << "ERROR: zoneXWidth = " << zoneXWidth << "; zoneYWidth = " << zoneYWidth
            << "; zoneZWidth = " << zoneZWidth << "\n";
        return false;
    }
    return true;
}

uint32_t Zone::read(const TavrelBuffer& buffer, uint64_t bitOffset) {
    zoneX = read12(buffer, bitOffset);
    zoneY = read12(buffer, bitOffset);
    zoneZ = read12(buffer, bitOffset);
    zoneXWidth = read12(buffer, bitOffset);
    zoneYWidth = read12(buffer, bitOffset);
    zoneZWidth = read12(buffer, bitOffset);
    // Six fields of 12 bits each.
    return 72;
}

// The order of this list is the stream order and must match Zone::read.
void Zone::write(BitWriter& writer) const {
    for (uint16_t v : {zoneX, zoneY, zoneZ, zoneXWidth, zoneYWidth, zoneZWidth}) writer.writeBits(v, 12);
}

void ZoneGain::write(BitWriter& writer) const {
    writer.writeBits(gainPrefix, 2);
    if (gainPrefix > 1) writer.writeBits(gain, 10);
}

// The size depends on the prefix: 2 bits alone for 0 and 1, 2 + 10 = 12 when a gain follows.
// Without one, gain keeps its previous value.
uint32_t ZoneGain::read(const TavrelBuffer& buffer, uint64_t bitOffset) {
    gainPrefix = static_cast<uint8_t>(buffer.readBits(bitOffset, 2));
    if (gainPrefix > 1) {
        gain = static_cast<uint16_t>(buffer.readBits(bitOffset + 2, 10));
        return 12;
    }
    return 2;
}

// ---- pan sub-block -----------------------------------------------------------------------

bool PanSubBlock::validate(std::ostream& out) const {
    // The stream has no presence flag for sub-block 0, and the reader takes its pan info as given,
    // so it cannot be left out there.
    if (sbIndex == 0 && !panInfoExists) {
        out << "ERROR: sbIndex == 0, but pan info does not exist\n";
        return false;
    }
    // Without pan info the writer emits nothing but the flag, so the remaining fields have no
    // effect and are not checked.
    if (!panInfoExists) return true;
    if (!position.validate(out)) {
        out << "ERROR:Position is invalid\n";
        return false;
    }
    if (renderAlgorithm > 3) {
        out << "ERROR:renderAlgorithm = " << static_cast<char>(renderAlgorithm) << "\n";
        return false;
    }
    if (!zoneGains.empty()) {
        // The stream carries no count for these gains; reader and writer both work with exactly
        // nine.
        if (zoneGains.size() != 9) {
            out << "ERROR:zoneGains.size = " << zoneGains.size() << "\n";
            return false;
        }
        for (size_t i = 0; i < zoneGains.size(); ++i) {
            if (!zoneGains[i].validate(out)) {
                out << "ERROR:zoneGain[ " << i << "] is invalid\n";
                return false;
            }
        }
        // The number of extra gains is not stored either. The reader takes it from zoneCount, so
        // any other length would shift every field after them.
        if (exZoneGains.size() > 64 || exZoneGains.size() != zoneCount) {
            out << "ERROR:exZoneGains.size = " << exZoneGains.size() << "\n";
            return false;
        }
        for (size_t i = 0; i < exZoneGains.size(); ++i) {
            if (!exZoneGains[i].validate(out)) {
                out << "ERROR:exZoneGains[ " << i << "] is invalid\n";
                return false;
            }
        }
    }
    // The pointer starts out null, so a sub-block built by hand needs a spread assigned before it
    // passes.
    if (!spread || !spread->validate(out)) {
        out << "ERROR:Invalid object spread\n";
        return false;
    }
    return true;
}

uint32_t PanSubBlock::read(const TavrelBuffer& buffer, uint64_t bitOffset) {
    const uint64_t start = bitOffset;
    // Sub-block 0 has no flag bit and consumes nothing here; later ones consume one bit and stop
    // there when it is clear, which leaves their other fields unchanged.
    panInfoExists = sbIndex == 0 ? true : buffer.readBit(bitOffset++);
    if (!panInfoExists) return static_cast<uint32_t>(bitOffset - start);
    gainPrefix = static_cast<uint8_t>(buffer.readBits(bitOffset, 2));
    bitOffset += 2;
    if (gainPrefix > 1) {
        gain = static_cast<uint16_t>(buffer.readBits(bitOffset, 10));
        bitOffset += 10;
    }
    renderAlgorithm = static_cast<uint8_t>(buffer.readBits(bitOffset, 2));
    bitOffset += 2;
    extraFlag = buffer.readBit(bitOffset++);
    bitOffset += position.read(buffer, bitOffset);
    snap = buffer.readBit(bitOffset++);
    if (snap) {
        snapTolExists = buffer.readBit(bitOffset++);
        if (snapTolExists) snapTolerance = read12(buffer, bitOffset);
        snapExtraExists = buffer.readBit(bitOffset++);
        if (snapExtraExists) {
            snapExtra = static_cast<uint8_t>(buffer.readBits(bitOffset, 8));
            bitOffset += 8;
        }
    }
    const bool zoneControl = buffer.readBit(bitOffset++);
    // Cleared even when no zone gains follow, since an empty zoneGains is what marks their absence
    // for validate and write.
    zoneGains.clear();
    exZoneGains.clear();
    if (zoneControl) {
        zoneGains.resize(9);
        for (ZoneGain& g : zoneGains) bitOffset += g.read(buffer, bitOffset);
        // One gain per zone of the enclosing element; the count was handed to the constructor
        // because the sub-block itself does not carry it.
        exZoneGains.resize(zoneCount);
        for (ZoneGain& g : exZoneGains) bitOffset += g.read(buffer, bitOffset);
    }
    // The mode is read ahead of the spread because it picks the class to create: 3 gives the
    // three-value form, whose constructor sets the mode, while 0 to 2 share one class that must be
    // told before its read.
    const auto mode = static_cast<uint32_t>(buffer.readBits(bitOffset, 2));
    bitOffset += 2;
    if (mode == 3) {
        spread = std::make_shared<ObjectSpread3D>();
    } else {
        auto s = std::make_shared<ObjectSpread1D>();
        s->setMode(mode);
        spread = s;
    }
    bitOffset += spread->read(buffer, bitOffset);
    return static_cast<uint32_t>(bitOffset - start);
}

void PanSubBlock::write(BitWriter& writer) const {
    if (sbIndex > 0) {
        writer.writeBit(panInfoExists);
        if (!panInfoExists) return;
    }
    writer.writeBits(gainPrefix, 2);
    if (gainPrefix > 1) writer.writeBits(gain, 10);
    writer.writeBits(renderAlgorithm, 2);
    writer.writeBit(extraFlag);
    position.write(writer);
    writer.writeBit(snap);
    if (snap) {
        writer.writeBit(snapTolerance != 0);
        if (snapTolerance != 0) writer.writeBits(snapTolerance, 12);
        writer.writeBit(snapExtra != 0);
        if (snapExtra != 0) writer.writeBits(snapExtra, 8);
    }
    writer.writeBit(!zoneGains.empty());
    if (!zoneGains.empty()) {
        // Always emits nine gains to match the reader. A shorter list is filled up with default
        // gains, whose prefix 0 takes two bits each.
        for (size_t i = 0; i < 9; ++i) {
            (i < zoneGains.size() ? zoneGains[i] : ZoneGain()).write(writer);
        }
        for (const ZoneGain& g : exZoneGains) g.write(writer);
    }
    if (spread) {
        // The mode goes out here, ahead of the spread's own fields, because the reader needs it to
        // choose the class.
        writer.writeBits(spread->getMode(), 2);
        spread->write(writer);
    } else {
        // A sub-block without spread fails validation; write the neutral mode 1 all the same.
        ObjectSpread1D none;
        writer.writeBits(none.getMode(), 2);
        none.write(writer);
    }
}

// ---- object definition -------------------------------------------------------------------

uint32_t ObjectDefinition::read(TavrelBuffer& buffer) {
    const uint64_t start = buffer.position;
    readHeader(buffer);
    // Counts bits from the end of the header; the buffer's own position stays put until the whole
    // bit-packed part has been read.
    uint64_t bits = 0;
    metaId = read_plex(buffer, bits, 8);
    audioDataId = read_plex(buffer, bits, 8);
    conditionalObject = buffer.readBit(bits++);
    // When the flag is clear the two fields are not in the stream and keep their earlier values.
    if (conditionalObject) {
        reservedBit = buffer.readBit(bits++);
        objectUseCase = static_cast<uint8_t>(buffer.readBits(bits, 8));
        bits += 8;
    }
    zones.clear();
    if (buffer.readBit(bits++)) {
        const auto count = static_cast<uint32_t>(buffer.readBits(bits, 6));
        bits += 6;
        // The zones have to be complete before the sub-blocks are built, since each sub-block gets
        // their number as the count of its extra zone gains.
        zones.resize(count);
        for (Zone& zone : zones) bits += zone.read(buffer, bits);
    }
    panSubBlocks.clear();
    // The element does not store this number. With shared info that does not match the stream, the
    // sub-blocks would be misread along with all that follows.
    const uint8_t subBlocks = sharedInfo.subBlockCount();
    panSubBlocks.reserve(subBlocks);
    for (uint8_t i = 0; i < subBlocks; ++i) {
        panSubBlocks.emplace_back(i, static_cast<uint32_t>(zones.size()));
        bits += panSubBlocks.back().read(buffer, bits);
    }
    // Rounds up to whole bytes, matching padToByte in serialize: 100 bits advance the buffer by 13
    // bytes, skipping 4 padding bits. The description starts on that byte boundary.
    buffer.advance((bits + 7) / 8);
    detail::read_description(buffer, audioDescription, audioDescriptionText);
    detail::read_sub_elements(buffer, subElements, sharedInfo);
    return static_cast<uint32_t>(buffer.position - start);
}

// With doWrite false it only determines the size, and dst may then be null. A null dst when
// writing returns 0.
uint32_t ObjectDefinition::serialize(uint8_t* dst, bool doWrite, bool withHeader) {
    if (doWrite && dst == nullptr) return 0;
    uint32_t bytes = writeHeader(dst, doWrite, withHeader);
    BitWriter writer(!doWrite);
    write_plex(writer, metaId, 8);
    write_plex(writer, audioDataId, 8);
    writer.writeBit(conditionalObject);
    if (conditionalObject) {
        writer.writeBit(reservedBit);
        writer.writeBits(objectUseCase, 8);
    }
    writer.writeBit(!zones.empty());
    if (!zones.empty()) {
        writer.writeBits(zones.size(), 6);
        for (const Zone& zone : zones) zone.write(writer);
    }
    for (const PanSubBlock& block : panSubBlocks) block.write(writer);
    // The description must start on a byte boundary, because read resumes there after its
    // rounding.
    writer.padToByte();
    detail::write_description(writer, audioDescription, audioDescriptionText);
    write_plex(writer, subElements.size(), 8);
    // The running byte count is the offset of the next part, so header, packed fields and
    // sub-elements must be emitted in this order. When only measuring, null is passed on rather
    // than an offset from a null dst.
    bytes += detail::emit(writer, doWrite ? dst + bytes : nullptr, doWrite);
    bytes += detail::serialize_sub_elements(subElements, doWrite ? dst + bytes : nullptr, doWrite);
    return bytes;
}

bool ObjectDefinition::validate(std::ostream& out) {
    if (zones.size() > 64) {
        out << "ERROR: Zones = %d" << zones.size() << "\n";
        return false;
    }
    for (size_t i = 0; i < zones.size(); ++i) {
        if (!zones[i].validate(out)) {
            out << "ERROR: Zone[ " << i << "] is not valid\n";
            return false;
        }
    }
    // The sub-block count is never written, so a mismatch would leave a reader expecting more or
    // fewer sub-blocks than the stream holds.
    if (panSubBlocks.size() != sharedInfo.subBlockCount()) {
        out << "ERROR: Subblock size = " << panSubBlocks.size() << "\n";
        return false;
    }
    for (size_t i = 0; i < panSubBlocks.size(); ++i) {
        if (!panSubBlocks[i].validate(out)) {
            out << "ERROR: Subblock[ " << i << "] is not valid\n";
            return false;
        }
    }
    return detail::validate_sub_elements(subElements, out);
}

}  // namespace tavrel_storage::iab
