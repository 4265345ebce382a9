#pragma once

// The element base of the IA bitstream: a header of ElementID and ElementSize (both Plex(8),
// ElementSize counting the body bytes behind it) and the element factory.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "iab/SharedInfo.h"
#include "iab/TavrelBuffer.h"

namespace tavrel_storage::iab {

enum ElementId : uint32_t {
    kElementFrame = 8,
    kElementBedDefinition = 16,
    kElementObjectDefinition = 64,
    kElementAudioDataDlc = 512,
    kElementAudioDataPcm = 1024,
    kElementPlaybackFlags = 2048,
};

class TavrelElement {
public:
    explicit TavrelElement(uint32_t elementId = 0xFFFF) : elementId(elementId) {}
    virtual ~TavrelElement() = default;
    TavrelElement(const TavrelElement&) = delete;
    TavrelElement& operator=(const TavrelElement&) = delete;

    // The element's bytes, header included; dst must hold size() bytes.
    uint32_t write(uint8_t* dst) { return serialize(dst, true, true); }
    // The same count as serialize(nullptr, false, true), with the body counted once instead of
    // once for the header's ElementSize and once more for itself.
    uint32_t size();

    virtual bool validate(std::ostream& out);
    // Bytes consumed, header included. The base reads only the header.
    virtual uint32_t read(TavrelBuffer& buffer);
    virtual std::shared_ptr<TavrelElement> getSubElement(uint32_t id, uint32_t index);
    // The element's bytes (with the header when withHeader), copied to dst when doWrite.
    virtual uint32_t serialize(uint8_t* dst, bool doWrite, bool withHeader);

    uint32_t elementId;
    uint64_t elementSize = 0;

protected:
    uint32_t readHeader(TavrelBuffer& buffer);
    uint32_t writeHeader(uint8_t* dst, bool doWrite, bool withHeader);
    uint32_t bodySize() { return serialize(nullptr, false, false); }
};

using ElementList = std::vector<std::shared_ptr<TavrelElement>>;

// Reads the element at the cursor into out, choosing its class by ElementID; returns the bytes
// consumed. Audio data, bed and object definitions are built with info (the frame's).
uint32_t read_element(TavrelBuffer& buffer, std::shared_ptr<TavrelElement>& out, const SharedInfo& info);

// Helpers shared by the element classes.
namespace detail {

// Copies assembled bytes to dst (when writing) and returns their count.
uint32_t emit(const BitWriter& writer, uint8_t* dst, bool doWrite);
// Reads SubElementCount and the sub-elements (one nesting level deeper) at the cursor.
void read_sub_elements(TavrelBuffer& buffer, ElementList& out, const SharedInfo& info);
// Writes every sub-element behind dst, or only counts; returns the bytes.
uint32_t serialize_sub_elements(const ElementList& elements, uint8_t* dst, bool doWrite);
// The description byte and, when its bit 7 is set, the zero-terminated text at the cursor.
void read_description(TavrelBuffer& buffer, uint8_t& description, std::string& text);
void write_description(BitWriter& writer, uint8_t description, const std::string& text);
// Validates sub-elements; the failing index is reported as "ERROR: SubElement[i] is invalid".
bool validate_sub_elements(const ElementList& elements, std::ostream& out);

}  // namespace detail

}  // namespace tavrel_storage::iab
