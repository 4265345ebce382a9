#pragma once

// One small reader interface over the two flavours of IAB track file (DCP data track, IMF clip),
// the record of what a file's header says, and the factory that picks the reader by the file's
// essence kind. Reader operations report success as true; the MXF layer has already logged why a
// call failed through the installed log sink.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mxf/DcpIabReader.h"
#include "mxf/FrameBuffer.h"
#include "mxf/IabTypes.h"
#include "mxf/ImfIabReader.h"

namespace tavrel_storage::iab {

struct MxfDescriptor {
    double sampleRate = 48000.0;  // IMF: AudioSamplingRate; DCP: left as is (frame 0 tells)
    double editRate = 0.0;
    uint32_t bitDepth = 0;        // IMF: QuantizationBits; DCP: left at 0
    uint32_t firstFrame = 0;      // DCP: FirstFrame of the sub-descriptor
    uint64_t frameCount = 0;
    std::string assetId;
    std::optional<mxf::Rational> referenceImageEditRate;  // lowest terms
    std::optional<uint32_t> alignmentLevel = 0u;          // present (0) unless a file says otherwise
    std::optional<std::string> spokenLanguage;
    std::optional<std::string> title;
    std::optional<std::string> titleVersion;
    std::optional<std::string> audioContentKind;
    std::optional<std::string> audioElementKind;
    bool isImf = false;
};

class MxfReader {
public:
    virtual ~MxfReader() = default;
    virtual bool open(const char* path) = 0;
    virtual bool fillWriterInfo(mxf::WriterInfo& info) = 0;
    virtual bool fillDescriptor(MxfDescriptor& descriptor) = 0;
    virtual bool close() = 0;
    // Fails for an index past the end and for a frame larger than the buffer's capacity.
    virtual bool readFrame(uint32_t frame, mxf::FrameBuffer& buffer) = 0;
    // The payload of the text metadata stream with this data description; false when the file has
    // none. A stream that is there but cannot be read throws PrintmasterStorageDesc's
    // InvalidFormatException (the MXF layer has logged why).
    virtual bool readMetadata(const char* description, std::vector<uint8_t>& out) = 0;
};

class DCPMxfReader : public MxfReader {
public:
    bool open(const char* path) override;
    bool fillWriterInfo(mxf::WriterInfo& info) override;
    bool fillDescriptor(MxfDescriptor& descriptor) override;
    bool close() override;
    bool readFrame(uint32_t frame, mxf::FrameBuffer& buffer) override;
    // DCP files carry no text metadata: succeeds and leaves `out` as it is.
    bool readMetadata(const char* description, std::vector<uint8_t>& out) override;

    const mxf::DcpIaDescriptor& dcpDescriptor() const { return reader_.descriptor(); }

private:
    mxf::DcpIabReader reader_;
};

class IMFMxfReader : public MxfReader {
public:
    bool open(const char* path) override;
    bool fillWriterInfo(mxf::WriterInfo& info) override;
    bool fillDescriptor(MxfDescriptor& descriptor) override;
    bool close() override;
    bool readFrame(uint32_t frame, mxf::FrameBuffer& buffer) override;
    bool readMetadata(const char* description, std::vector<uint8_t>& out) override;

private:
    mxf::ImfIabReader reader_;
};

class MxfReaderFactory {
public:
    virtual ~MxfReaderFactory() = default;
    // An unopened reader for the file's flavour; empty for any other file.
    virtual std::shared_ptr<MxfReader> create(const char* path) = 0;
};

class DefaultMxfReaderFactory : public MxfReaderFactory {
public:
    std::shared_ptr<MxfReader> create(const char* path) override;
};

// The file is an IMF IAB track file.
bool is_as02_iab_file(const std::filesystem::path& path);

}  // namespace tavrel_storage::iab
