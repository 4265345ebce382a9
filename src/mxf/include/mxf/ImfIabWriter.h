// Writer of IMF IAB track files (SMPTE ST 2067-201: OP1a, clip-wrapped IAB essence, VBR index,
// RP 2057 text metadata in generic stream partitions, random index pack).
//
// Use: open(path, settings); writeFrame() once per frame in order; writeTextMetadata() for each
// text stream, after the last frame; finalize(). finalize() writes the index, the footer and the
// RIP, then rewrites the header partition as closed and complete inside its reserve, and syncs.
// A writer destroyed without finalize() leaves an open, incomplete file that readers refuse.
// Every failure throws a mxf::Error subclass and is logged through the log sink; frames are
// written to the file on a thread of its own, so a failed write is thrown by one of the next few
// writeFrame() calls or by finalize(), which never completes such a file. After a failure the
// writer accepts only destruction.
#pragma once

#include "mxf/IabTypes.h"
#include "mxf/Partition.h"
#include "mxf/PosixFile.h"

#include <memory>
#include <string>
#include <vector>

namespace tavrel_storage::mxf {

class HeaderWriter;

// The product identity stamped into the Identification set of every file we write.
struct WriterIdentity {
    Uuid productUuid;
    std::string companyName;
    std::string productName;
    std::string productVersion;
};

// Our own identity: CompanyName "Orvane" and its fixed ProductUUID.
WriterIdentity defaultWriterIdentity();

struct ImfIabWriterSettings {
    Rational editRate{24, 1};
    Rational audioSamplingRate{48000, 1};
    std::uint32_t quantizationBits = 24;
    std::optional<Rational> referenceImageEditRate;
    std::optional<std::uint8_t> referenceAudioAlignmentLevel;
    std::string spokenLanguage;  // written when not empty
    std::optional<std::string> mcaTitle;
    std::optional<std::string> mcaTitleVersion;
    std::optional<std::string> mcaAudioContentKind;
    std::optional<std::string> mcaAudioElementKind;
    Uuid assetUuid;  // nil: a random one is made
    WriterIdentity identity = defaultWriterIdentity();
    std::uint32_t headerReserve = 16384;  // bytes from the start of the file to the first body partition
};

class ImfIabWriter {
public:
    ImfIabWriter();
    ~ImfIabWriter() noexcept;
    ImfIabWriter(const ImfIabWriter&) = delete;
    ImfIabWriter& operator=(const ImfIabWriter&) = delete;

    void open(const std::string& path, const ImfIabWriterSettings& settings);
    void writeFrame(const std::uint8_t* data, std::size_t size);
    void writeTextMetadata(const std::string& trackName, const std::string& mimeType,
                           const std::string& dataDescription, const std::uint8_t* data, std::size_t size,
                           const std::string& language = std::string());
    void finalize();

    std::uint64_t framesWritten() const;
    const Uuid& assetUuid() const;

private:
    struct State;
    void fail(const char* what, const std::exception& e);
    void requireState(bool open, bool essenceOpen, const char* what) const;
    void closeEssence();
    std::vector<std::uint8_t> buildHeaderMetadata() const;
    void addPackageSets(HeaderWriter& hw) const;
    void addTextSets(HeaderWriter& hw) const;
    void addDescriptorSets(HeaderWriter& hw) const;
    void doFinalize();

    std::unique_ptr<State> s_;
};

}  // namespace tavrel_storage::mxf
