// Reader of IMF IAB track files (SMPTE ST 2067-201: OP1a, clip-wrapped IAB essence).
//
// Use: open(path); then descriptor(), writerInfo(), frameCount(), readFrame(i, buffer) for any i
// in any order, textMetadata() / readTextMetadata(description, bytes); close() or destroy.
// open() reads the header metadata, the partition packs and the index table, never the essence;
// it checks that every frame lies inside the clip. Every failure throws a mxf::Error subclass
// (FormatError for malformed files, UnsupportedError for encrypted essence or an edit rate no IAB
// frame has, IoError for the operating system) and is also logged through the log sink.
// One reader is used by one thread at a time.
#pragma once

#include "mxf/FrameBuffer.h"
#include "mxf/IabTypes.h"
#include "mxf/MxfFileReader.h"

#include <string>
#include <vector>

namespace tavrel_storage::mxf {

class ImfIabReader {
public:
    void open(const std::string& path);
    void close();
    bool isOpen() const { return open_; }

    const IabDescriptor& descriptor() const { return descriptor_; }
    const WriterInfo& writerInfo() const { return writerInfo_; }
    std::uint64_t frameCount() const { return descriptor_.containerDuration; }
    // The Preface's ConformsToSpecifications; empty when the file has none.
    const std::vector<Ul>& conformsToSpecifications() const { return conformsTo_; }

    // Reads frame `index` into `buffer` (size and frame number set). Throws UsageError for an
    // index at or past frameCount() and FormatError for a frame larger than the buffer's capacity.
    void readFrame(std::uint64_t index, FrameBuffer& buffer) const;
    std::uint64_t frameSize(std::uint64_t index) const;

    const std::vector<TextMetadataInfo>& textMetadata() const { return text_; }
    // Reads the payload of the first text stream whose TextDataDescription equals `description`.
    // Returns false when the header names no such stream; throws when the stream is unreadable.
    bool readTextMetadata(const std::string& description, std::vector<std::uint8_t>& out,
                          std::string* mimeType = nullptr) const;

private:
    void doOpen(const std::string& path);
    void readDescriptors();
    void readText();
    void readIndex(std::uint32_t indexSid, std::uint32_t bodySid);

    MxfFileReader file_;
    bool open_ = false;
    IabDescriptor descriptor_;
    WriterInfo writerInfo_;
    std::vector<TextMetadataInfo> text_;
    std::vector<Ul> conformsTo_;
    std::vector<std::uint64_t> frameOffsets_;  // file offsets; frameCount() + 1 entries
};

}  // namespace tavrel_storage::mxf
