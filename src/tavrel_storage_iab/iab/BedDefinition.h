#pragma once

// The bed definition element: a group of channel-based signals, each naming the audio data
// element of its samples by AudioDataID.

#include "iab/TavrelElement.h"

namespace tavrel_storage::iab {

class BedChannel {
public:
    virtual ~BedChannel() = default;
    virtual bool validate(std::ostream& out) const;
    // Reads at bitOffset (relative to the cursor, which does not move); returns the bits consumed.
    virtual uint32_t read(const TavrelBuffer& buffer, uint64_t bitOffset);
    void write(BitWriter& writer) const;
    // ChannelIDs 32..127 carry a position and extent; the ITU labels from 0x80 on carry none.
    static bool carriesPosition(uint32_t channelId) { return channelId >= 32 && channelId < 0x80; }

    uint32_t channelId = 32;
    uint64_t audioDataId = 0;
    uint8_t gainPrefix = 0;
    uint16_t gain = 1023;
    bool decorInfoExists = false;
    uint32_t decorReserved = 0;  // read and carried; always written as 0
    uint8_t decorCoefPrefix = 1;
    uint8_t decorCoef = 0;
    uint16_t channelX = 0, channelY = 0, channelZ = 0;
    uint16_t channelXWidth = 0, channelYWidth = 0, channelZWidth = 0;  // see carriesPosition
};

// The ChannelID of a channel whose read failed before its ChannelID was read.
constexpr uint32_t kUnreadChannelId = 0xFFFFFFFFu;

// Most channels a bed may hold: a master's beds carry each of its nineteen labels at most once.
constexpr std::size_t kMaxBedChannels = 19;

class BedDefinition : public TavrelElement {
public:
    explicit BedDefinition(const SharedInfo& info = SharedInfo())
        : TavrelElement(kElementBedDefinition), sharedInfo(info) {}

    bool validate(std::ostream& out) override;
    // A read that fails keeps the channels begun: what a refusal can name.
    uint32_t read(TavrelBuffer& buffer) override;
    uint32_t serialize(uint8_t* dst, bool doWrite, bool withHeader) override;

    uint64_t metaId = 8;
    bool conditionalBed = false;
    uint8_t bedUseCase = 32;
    std::vector<BedChannel> channels;
    bool reservedFlag = false;
    bool optionFlag = false;
    uint8_t optionValue = 0;
    uint8_t audioDescription = 1;
    std::string audioDescriptionText;
    ElementList subElements;
    SharedInfo sharedInfo;  // the frame's: nested audio and objects are read with it
};

}  // namespace tavrel_storage::iab
