/*
 * Holds the object element as plain public fields, with bit-level read and write methods on each
 * part. An ObjectDefinition owns the zones and the pan sub-blocks, and each sub-block holds a
 * position, its zone gains and a spread chosen by mode. Readers fill the fields without judging
 * them, so validate is a separate step to call after reading or after building an element by hand.
 */
#pragma once

// The object definition element: one audio signal with per-sub-block pan data (gain, position,
// snap, zone gains, spread).

#include "iab/TavrelElement.h"

namespace tavrel_storage::iab {

class ObjectPosition {
public:
    virtual ~ObjectPosition() = default;
    virtual void write(BitWriter& writer) const = 0;
    virtual uint32_t positionType() const = 0;
    virtual bool validate(std::ostream& out) const = 0;
    virtual uint32_t read(const TavrelBuffer& buffer, uint64_t bitOffset) = 0;
};

// Three unsigned 16-bit coordinates, 48 bits in the stream. Every value is representable, so
// validation has nothing to refuse.
class ObjectPosition3D : public ObjectPosition {
public:
    void write(BitWriter& writer) const override;
    uint32_t positionType() const override { return 0; }
    bool validate(std::ostream&) const override { return true; }
    uint32_t read(const TavrelBuffer& buffer, uint64_t bitOffset) override;

    uint16_t posX = 0, posY = 0, posZ = 0;
};

// Base of the spread forms. The derived classes add the value fields, while the decorrelation
// fields that end every form are handled here by readDecor and writeDecor.
class ObjectSpread {
public:
    virtual ~ObjectSpread() = default;
    virtual void write(BitWriter& writer) const = 0;
    virtual bool validate(std::ostream& out) const = 0;
    // Reads the value fields of the mode and the decorrelation fields; returns the bits consumed.
    virtual uint32_t read(const TavrelBuffer& buffer, uint64_t bitOffset) = 0;
    uint32_t getMode() const { return mode; }
    void setMode(uint32_t m) { mode = m; }

    // Neither read nor written by the spread classes: PanSubBlock transfers it, and it must be
    // right before read or write is called.
    uint32_t mode = 1;
    uint32_t decorReserved = 0;
    uint8_t decorCoefPrefix = 0;
    uint8_t decorCoef = 0;

protected:
    uint32_t readDecor(const TavrelBuffer& buffer, uint64_t bitOffset);
    void writeDecor(BitWriter& writer) const;
};

// Modes 0 (8-bit value), 1 (no value) and 2 (12-bit value).
class ObjectSpread1D : public ObjectSpread {
public:
    void write(BitWriter& writer) const override;
    bool validate(std::ostream&) const override { return true; }
    uint32_t read(const TavrelBuffer& buffer, uint64_t bitOffset) override;

    uint16_t spreadValue = 0;
};

// Mode 3: three 12-bit values.
class ObjectSpread3D : public ObjectSpread {
public:
    ObjectSpread3D() { mode = 3; }
    void write(BitWriter& writer) const override;
    bool validate(std::ostream&) const override { return true; }
    uint32_t read(const TavrelBuffer& buffer, uint64_t bitOffset) override;

    uint16_t spreadX = 0, spreadY = 0, spreadZ = 0;
};

class Zone {
public:
    virtual ~Zone() = default;
    virtual bool validate(std::ostream& out) const;
    virtual uint32_t read(const TavrelBuffer& buffer, uint64_t bitOffset);
    void write(BitWriter& writer) const;

    uint16_t zoneX = 0, zoneY = 0, zoneZ = 0;
    uint16_t zoneXWidth = 0, zoneYWidth = 0, zoneZWidth = 0;
};

class ZoneGain {
public:
    ZoneGain() = default;
    ZoneGain(uint8_t gainPrefix, uint16_t gain) : gainPrefix(gainPrefix), gain(gain) {}
    virtual ~ZoneGain() = default;
    virtual void write(BitWriter& writer) const;
    virtual bool validate(std::ostream&) const { return true; }
    virtual uint32_t read(const TavrelBuffer& buffer, uint64_t bitOffset);

    uint8_t gainPrefix = 0;  // 0 off, 1 fully on, 2 and 3 take gain
    uint16_t gain = 0;       // a linear gain: 0 off, 1023 unity
};

class PanSubBlock {
public:
    PanSubBlock(uint32_t sbIndex, uint32_t zoneCount) : sbIndex(sbIndex), zoneCount(zoneCount) {}
    virtual ~PanSubBlock() = default;
    virtual bool validate(std::ostream& out) const;
    virtual uint32_t read(const TavrelBuffer& buffer, uint64_t bitOffset);
    void write(BitWriter& writer) const;

    uint32_t sbIndex;
    // Must equal the number of zones in the enclosing element; it sets how many extra gains are
    // read and is not in the stream.
    uint32_t zoneCount;
    // Has to be set to true on a hand-built sub-block 0, or validate refuses it.
    bool panInfoExists = false;
    uint8_t gainPrefix = 0;  // 0 full gain, 1 silent, 2 and 3 take gain
    uint16_t gain = 1023;
    uint8_t renderAlgorithm = 0;
    bool extraFlag = false;
    ObjectPosition3D position;
    bool snap = false;
    bool snapTolExists = false;
    uint16_t snapTolerance = 0;
    bool snapExtraExists = false;
    uint8_t snapExtra = 0;
    // Also serves as the presence flag: when it is empty, exZoneGains is neither checked nor
    // written.
    std::vector<ZoneGain> zoneGains;    // empty, or the nine zone gains
    std::vector<ZoneGain> exZoneGains;  // one per zone definition
    // Copies of a sub-block share this object, so a change made through one shows in the other.
    // PanSubBlock::read puts a new object here instead of altering the old one.
    std::shared_ptr<ObjectSpread> spread;
};

class ObjectDefinition : public TavrelElement {
public:
    explicit ObjectDefinition(const SharedInfo& info = SharedInfo())
        : TavrelElement(kElementObjectDefinition), sharedInfo(info) {}

    bool validate(std::ostream& out) override;
    uint32_t read(TavrelBuffer& buffer) override;
    uint32_t serialize(uint8_t* dst, bool doWrite, bool withHeader) override;

    uint64_t metaId = 0;
    uint64_t audioDataId = 0;
    bool conditionalObject = true;
    bool reservedBit = true;
    uint8_t objectUseCase = 32;
    std::vector<Zone> zones;
    std::vector<PanSubBlock> panSubBlocks;
    uint8_t audioDescription = 1;
    std::string audioDescriptionText;
    ElementList subElements;
    // Supplies the sub-block count to read and validate and is passed on when sub-elements are
    // read, so it must be right before read is called.
    SharedInfo sharedInfo;
};

}  // namespace tavrel_storage::iab
