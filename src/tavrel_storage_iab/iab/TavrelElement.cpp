/*
 * Reads, sizes and writes the header common to the elements, and picks an element's class from its
 * ID. Reading goes from the factory into the element's own read, which may call back into the
 * sub-element helper and so recurse. Writing relies on serialize being able to count without
 * storing, because the body size stands in front of the body. The detail helpers give the element
 * classes the same handling of lists, descriptions and output.
 */
#include "iab/TavrelElement.h"

#include <cstring>

#include "iab/AudioData.h"
#include "iab/BedDefinition.h"
#include "iab/ObjectDefinition.h"
#include "iab/Plex.h"
#include "iab/TavrelFrame.h"

namespace tavrel_storage::iab {

bool TavrelElement::validate(std::ostream& out) {
    const uint32_t body = bodySize();
    // The body size must fit in 24 bits, so 0xFFFFFF is the largest accepted value.
    if (body & 0xFF000000u) {
        out << "ERROR: Element Size = " << body << "\n";
        return false;
    }
    return true;
}

uint32_t TavrelElement::read(TavrelBuffer& buffer) { return readHeader(buffer); }

std::shared_ptr<TavrelElement> TavrelElement::getSubElement(uint32_t, uint32_t) { return {}; }

uint32_t TavrelElement::serialize(uint8_t* dst, bool doWrite, bool withHeader) {
    return writeHeader(dst, doWrite, withHeader);
}

uint32_t TavrelElement::size() {
    // The body is counted first because its size also decides how long the header is. A body of
    // 300 bytes with ID 8 needs one byte for the ID and three for the size, giving 304.
    const uint32_t body = bodySize();
    BitWriter writer(true);
    write_plex(writer, elementId, 8);
    write_plex(writer, body, 8);
    return static_cast<uint32_t>(writer.byteCount()) + body;
}

uint32_t TavrelElement::readHeader(TavrelBuffer& buffer) {
    // Both fields are read relative to the unmoved cursor. If either runs past the end, the
    // exception leaves the cursor and the stored ID and size as they were.
    uint64_t bits = 0;
    const uint64_t id = read_plex(buffer, bits, 8);
    const uint64_t size = read_plex(buffer, bits, 8);
    elementId = static_cast<uint32_t>(id);
    elementSize = size;
    const uint32_t bytes = static_cast<uint32_t>(bits / 8);  // Plex(8) chunks end on bytes
    buffer.advance(bytes);
    return bytes;
}

uint32_t TavrelElement::writeHeader(uint8_t* dst, bool doWrite, bool withHeader) {
    if (!withHeader) return 0;
    if (doWrite && dst == nullptr) return 0;
    // When not writing, the writer just counts, so the returned length matches what a real write
    // would produce.
    BitWriter writer(!doWrite);
    write_plex(writer, elementId, 8);
    write_plex(writer, bodySize(), 8);
    return detail::emit(writer, dst, doWrite);
}

uint32_t read_element(TavrelBuffer& buffer, std::shared_ptr<TavrelElement>& out, const SharedInfo& info) {
    // The probe exists to learn the ID. The cursor then goes back over the header so that the
    // chosen element can parse it again and fill its own ID and size.
    TavrelElement probe;
    const uint32_t headerBytes = probe.read(buffer);
    std::shared_ptr<TavrelElement> element;
    switch (probe.elementId) {
    case kElementFrame: element = std::make_shared<TavrelFrame>(); break;
    case kElementBedDefinition: element = std::make_shared<BedDefinition>(info); break;
    case kElementObjectDefinition: element = std::make_shared<ObjectDefinition>(info); break;
    case kElementAudioDataDlc: element = std::make_shared<AudioDataDLC>(info); break;
    case kElementAudioDataPcm: element = std::make_shared<AudioDataPCM>(info); break;
    case kElementPlaybackFlags: element = std::make_shared<PlaybackFlags>(); break;
    default: element = std::make_shared<UnknownElement>(); break;
    }
    buffer.rewind(headerBytes);
    // Handed out before the body is parsed, so the caller still holds the partly filled element if
    // read throws.
    out = element;
    return element->read(buffer);
}

namespace detail {

uint32_t emit(const BitWriter& writer, uint8_t* dst, bool doWrite) {
    // The count is returned whether or not anything is copied, which lets callers use one path for
    // sizing and writing.
    const uint32_t n = static_cast<uint32_t>(writer.byteCount());
    if (doWrite && dst != nullptr && n > 0) std::memcpy(dst, writer.bytes.data(), n);
    return n;
}

void read_sub_elements(TavrelBuffer& buffer, ElementList& out, const SharedInfo& info) {
    uint64_t bits = 0;
    const uint64_t count = read_plex(buffer, bits, 8);
    buffer.advance(bits / 8);
    // Every element takes at least two header bytes, so a larger count cannot be in the frame.
    if (count > buffer.remaining() / 2) throw TavrelBufferUnderflow();
    out.clear();
    // An empty list returns before the guard and therefore passes even at the deepest accepted
    // level.
    if (count == 0) return;
    NestingGuard level(buffer);
    out.reserve(static_cast<size_t>(count));
    // Each element is listed before it is read: a failed read leaves what was read of it.
    for (uint64_t i = 0; i < count; ++i) read_element(buffer, out.emplace_back(), info);
}

uint32_t serialize_sub_elements(const ElementList& elements, uint8_t* dst, bool doWrite) {
    uint32_t bytes = 0;
    for (const auto& element : elements) {
        // Each element starts right behind the previous one, so the running total serves as both
        // offset and result. In counting mode dst may be null, since it is not touched.
        bytes += doWrite ? element->write(dst + bytes) : element->size();
    }
    return bytes;
}

void read_description(TavrelBuffer& buffer, uint8_t& description, std::string& text) {
    description = *buffer.current();
    buffer.advance(1);
    text.clear();
    if (description & 0x80) {
        const uint8_t* start = buffer.data + buffer.position;
        // The search is limited to the bytes left in the buffer, so text without a terminator
        // throws instead of running on. By then the cursor has already passed the description
        // byte.
        const void* end = std::memchr(start, 0, static_cast<size_t>(buffer.remaining()));
        if (end == nullptr) throw TavrelBufferUnderflow();
        const uint64_t length = static_cast<const uint8_t*>(end) - start;
        text.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(length));
        buffer.advance(length + 1);
    }
}

void write_description(BitWriter& writer, uint8_t description, const std::string& text) {
    // Needs the writer to be at a byte boundary, as both append calls assert it.
    writer.appendByte(description);
    if (description & 0x80) {
        // The extra byte is the terminating zero that the reader searches for and skips.
        writer.appendBytes(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
    }
}

bool validate_sub_elements(const ElementList& elements, std::ostream& out) {
    if (elements.size() > 65536) {
        out << "ERROR: Subelements size = " << elements.size() << "\n";
        return false;
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        if (!elements[i]->validate(out)) {
            out << "ERROR: SubElement[" << i << "] is invalid\n";
            return false;
        }
    }
    return true;
}

}  // namespace detail

}  // namespace tavrel_storage::iab
