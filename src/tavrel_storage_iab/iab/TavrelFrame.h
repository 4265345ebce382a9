#pragma once

// The IA frame element: version, shared info, MaxRendered and the frame's sub-elements.

#include "iab/TavrelElement.h"

namespace tavrel_storage::iab {

class TavrelFrame : public TavrelElement {
public:
    TavrelFrame() : TavrelElement(kElementFrame) {}

    bool validate(std::ostream& out) override;
    // Validates as validate() does, but checks only the sub-elements from firstIndex on: the
    // encoder re-validates after each element it appends, and the earlier ones do not change.
    bool validateFrom(std::ostream& out, size_t firstIndex);
    uint32_t read(TavrelBuffer& buffer) override;
    std::shared_ptr<TavrelElement> getSubElement(uint32_t id, uint32_t index) override;
    uint32_t serialize(uint8_t* dst, bool doWrite, bool withHeader) override;

    uint8_t version = 255;
    SharedInfo sharedInfo;
    uint64_t maxRendered = 0;
    uint8_t extensionByte = 0;  // present when version >= 2
    ElementList subElements;

private:
    void writeFields(BitWriter& writer) const;
};

}  // namespace tavrel_storage::iab
