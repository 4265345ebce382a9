/*
 * Parses, checks and writes a whole frame: its header, a few fixed fields and then the list of
 * sub-elements. The shared info has to be known before the list is read, because sub-elements are
 * constructed with it. Reading and writing use the same field order, and the extension byte is
 * there for versions from 2 up.
 */
#include "iab/TavrelFrame.h"

#include "iab/Plex.h"

namespace tavrel_storage::iab {

bool TavrelFrame::validate(std::ostream& out) { return validateFrom(out, 0); }

bool TavrelFrame::validateFrom(std::ostream& out, size_t firstIndex) {
    if (!sharedInfo.validate(out)) {
        out << "ERROR: Invalid shared info\n";
        return false;
    }
    if (subElements.size() > 65536) {
        out << "ERROR: Subelements size = " << subElements.size() << "\n";
        return false;
    }
    // A firstIndex at or past the end skips the loop, leaving the shared info and the list size as
    // the checks made.
    for (size_t i = firstIndex; i < subElements.size(); ++i) {
        if (!subElements[i]->validate(out)) {
            out << "ERROR: SubElement[" << i << "] is invalid\n";
            return false;
        }
    }
    return true;
}

uint32_t TavrelFrame::read(TavrelBuffer& buffer) {
    const uint64_t start = buffer.position;
    readHeader(buffer);
    version = *buffer.current();
    buffer.advance(1);
    sharedInfo.read(buffer);
    uint64_t bits = 0;
    maxRendered = read_plex(buffer, bits, 8);
    buffer.advance(bits / 8);
    if (version >= 2) {
        extensionByte = *buffer.current();
        buffer.advance(1);
    }
    detail::read_sub_elements(buffer, subElements, sharedInfo);
    return static_cast<uint32_t>(buffer.position - start);
}

std::shared_ptr<TavrelElement> TavrelFrame::getSubElement(uint32_t id, uint32_t index) {
    uint32_t count = 0;
    for (const auto& element : subElements) {
        if (element->elementId != id) continue;
        // The index counts matches of the given ID, not list positions: index 1 means the second
        // element with that ID.
        if (count == index) return element;
        ++count;
    }
    return {};
}

void TavrelFrame::writeFields(BitWriter& writer) const {
    writer.appendByte(version);
    // Its 2 + 2 + 4 bits fill one byte, and Plex(8) also ends on a byte, so the appendByte below
    // meets its boundary rule.
    sharedInfo.write(writer);
    write_plex(writer, maxRendered, 8);
    if (version >= 2) writer.appendByte(extensionByte);
    write_plex(writer, subElements.size(), 8);
}

uint32_t TavrelFrame::serialize(uint8_t* dst, bool doWrite, bool withHeader) {
    if (doWrite && dst == nullptr) return 0;
    uint32_t bytes = writeHeader(dst, doWrite, withHeader);
    BitWriter writer(!doWrite);
    writeFields(writer);
    // Offsets are added to dst just when writing, as it may be null while counting.
    bytes += detail::emit(writer, doWrite ? dst + bytes : nullptr, doWrite);
    bytes += detail::serialize_sub_elements(subElements, doWrite ? dst + bytes : nullptr, doWrite);
    return bytes;
}

}  // namespace tavrel_storage::iab
