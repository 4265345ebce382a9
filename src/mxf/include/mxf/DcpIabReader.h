// Reader of DCP immersive-audio track files: an OP-Atom, frame-wrapped data track whose header
// holds the immersive-audio data descriptor and its sub-descriptor; one packed frame per edit
// unit, located through a VBR index table.
//
// Use: open(path); then descriptor(), writerInfo(), frameCount(), readFrame(i, buffer) in any
// order; close() or destroy. open() reads the header, the partition packs and the index table;
// each frame's KLV is checked when it is read. Failures throw mxf::Error subclasses (FormatError
// for malformed files, UnsupportedError for encrypted essence or an edit rate these files never
// have, IoError for the operating system), also logged through the log sink.
#pragma once

#include "mxf/FrameBuffer.h"
#include "mxf/IabTypes.h"
#include "mxf/MxfFileReader.h"

#include <string>
#include <vector>

namespace tavrel_storage::mxf {

class DcpIabReader {
public:
    void open(const std::string& path);
    void close();
    bool isOpen() const { return open_; }

    const DcpIaDescriptor& descriptor() const { return descriptor_; }
    const WriterInfo& writerInfo() const { return writerInfo_; }
    std::uint64_t frameCount() const { return descriptor_.containerDuration; }

    // Reads frame `index` into `buffer`. Throws UsageError for an index at or past frameCount(),
    // FormatError for a frame larger than the buffer's capacity or a KLV that is not a frame.
    void readFrame(std::uint64_t index, FrameBuffer& buffer) const;

private:
    void doOpen(const std::string& path);
    void readIndex(std::uint32_t indexSid, std::uint32_t bodySid);

    MxfFileReader file_;
    bool open_ = false;
    DcpIaDescriptor descriptor_;
    WriterInfo writerInfo_;
    std::vector<std::uint64_t> frameKeyOffsets_;  // file offset of each frame's KLV key
};

// True when the header carries an OP-Atom pattern with the immersive-audio data descriptor and
// its sub-descriptor (the coding label is not looked at: some writers leave it zero).
class HeaderMetadata;
struct PartitionPack;
bool isDcpIaHeader(const PartitionPack& headerPartition, const HeaderMetadata& header);

}  // namespace tavrel_storage::mxf
