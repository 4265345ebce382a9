// Writer of DCP immersive-audio track files: an OP-Atom, frame-wrapped data track whose header
// holds the immersive-audio data descriptor and its sub-descriptor, laid out as the readers of
// such files expect (one packed frame per edit unit, VBR index table, footer, random index pack).
//
// Use: open(path, settings); writeFrame() once per frame in order; finalize(). finalize() writes
// the index, the footer and the RIP, then rewrites the header partition as closed and complete
// inside its reserve, and syncs. A writer destroyed without finalize() leaves an open, incomplete
// file that readers refuse. Every failure throws a mxf::Error subclass and is logged through the
// log sink; frames are written to the file on a thread of its own, so a failed write is thrown by
// one of the next few writeFrame() calls or by finalize(), which never completes such a file.
// After a failure the writer accepts only destruction.
#pragma once

#include "mxf/IabTypes.h"
#include "mxf/ImfIabWriter.h"

#include <memory>
#include <string>

namespace tavrel_storage::mxf {

struct DcpIabWriterSettings {
    Rational editRate{24, 1};             // whole rates only (24, 25, 30, 48, 50, 60, ...)
    std::uint32_t firstFrame = 0;         // FirstFrame of the sub-descriptor
    std::uint16_t maxChannelCount = 128;
    std::uint16_t maxObjectCount = 118;
    std::uint8_t immersiveAudioVersion = 1;
    Uuid immersiveAudioId;                // nil: a random one is made (the project id)
    Uuid assetUuid;                       // nil: a random one is made
    WriterIdentity identity = defaultWriterIdentity();
    std::uint32_t headerReserve = 16384;  // bytes from the start of the file to the first body partition
};

class DcpIabWriter {
public:
    DcpIabWriter();
    ~DcpIabWriter() noexcept;
    DcpIabWriter(const DcpIabWriter&) = delete;
    DcpIabWriter& operator=(const DcpIabWriter&) = delete;

    void open(const std::string& path, const DcpIabWriterSettings& settings);
    void writeFrame(const std::uint8_t* data, std::size_t size);
    void finalize();

    std::uint64_t framesWritten() const;
    const Uuid& assetUuid() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace tavrel_storage::mxf
