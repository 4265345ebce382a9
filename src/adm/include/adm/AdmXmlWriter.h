#pragma once

// Streaming writer of the ADM XML document (BS.2076 inside EBU Core) that an IMF IAB track
// carries. Calling order: writeHead; per object of the description writeObjectChannelFormatHead,
// beginObjectBlock, writeObjectBlockContent, endObjectChannelFormat; then writeTail.

#include <cstdint>
#include <ostream>
#include <string>

#include "adm/AdmModel.h"

namespace tavrel_storage_adm {

// The text as an XML 1.0 document can carry it: bytes that are not well-formed UTF-8 and
// characters XML cannot hold (controls other than TAB, LF, CR; U+FFFE, U+FFFF) become U+FFFD,
// one per byte or character. This is what a reader gets back.
std::string xmlSafeText(const std::string& text);
// xmlSafeText, then XML escaping for text and attribute values (& < > ' " and TAB LF CR as
// references, so that white space in attributes reads back unchanged).
std::string escapeXmlText(const std::string& text);

class AdmXmlWriter {
public:
    explicit AdmXmlWriter(AdmDescription description);

    void writeHead(std::ostream& out);
    void writeObjectChannelFormatHead(const std::string& trackUid);
    void beginObjectBlock(const std::string& trackUid, const std::string& rtime, const std::string& duration);
    void writeObjectBlockContent();
    void endObjectChannelFormat();
    void writeTail();

    const AdmModel& model() const { return model_; }

private:
    const AudioChannelFormat* findObjectChannelFormat(const std::string& trackUid) const;
    std::string objectBlockFormatId(const std::string& trackUid) const;

    std::ostream* out_ = nullptr;
    AdmModel model_;
    std::uint64_t blockCounter_ = 0;
    // Which opening tags the current object channel format got, so that closing tags always pair.
    bool channelFormatOpen_ = false;
    bool blockOpen_ = false;
};

}  // namespace tavrel_storage_adm
