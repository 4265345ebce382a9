#pragma once

// Writers of IAB track files for the raw track: one file per writer, DCP (frame-wrapped data
// track with DLC-coded frames) or IMF (clip-wrapped IAB essence with text metadata streams).
// Calling order: construct, create, writeFrame once per frame, writeMetadata per text stream,
// finalize, destroy. Failures are logged through the writer's logger, then thrown.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/exception/exception.hpp>

#include "RawTrackDescriptor.h"
#include "mxf/DcpIabWriter.h"
#include "mxf/ImfIabWriter.h"
#include "mxf/Types.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage::iab {

struct EncodedFrame;

class MxfFrameWriterException : public virtual std::exception, public virtual boost::exception {
public:
    const char* what() const noexcept override { return "MXF frame writer failure"; }
};
class MxfFrameWriterFileException : public MxfFrameWriterException {};
class MxfFrameWriterInvalidIdException : public MxfFrameWriterException {};

// The identity stamped into every file, and the asset UUID of the one file being written.
struct MxfWriterIdentity {
    mxf::WriterIdentity product;
    mxf::Uuid assetUuid;
};

// The process-wide identity; every create copies it.
const MxfWriterIdentity& mxf_writer_identity();

// The asset UUID a caller's id text gives: exactly 32 hex digits (dashes and other non-hex
// characters are skipped). On any other count, `byteCount` tells how many bytes it made.
bool asset_id_from_text(const std::string& text, mxf::Uuid& out, std::size_t& byteCount);

// One frame handed to the library, by reference.
struct MxfFrameRef {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t frameNumber = 0;
};

class MxfFrameWriter {
public:
    explicit MxfFrameWriter(tavrel_storage_sys_s* sys);
    virtual ~MxfFrameWriter();
    MxfFrameWriter(const MxfFrameWriter&) = delete;
    MxfFrameWriter& operator=(const MxfFrameWriter&) = delete;

    // Throws MxfFrameWriterInvalidIdException or MxfFrameWriterFileException.
    void create(const tavrel_storage_iab_raw_desc_s* desc, std::string assetId, const std::filesystem::path& path);
    // Throws MxfFrameWriterFileException.
    void writeFrame(const std::shared_ptr<EncodedFrame>& frame);
    // The same for bytes the caller keeps alive during the call: written without a copy.
    void writeFrame(const MxfFrameRef& frame);
    // Throws MxfFrameWriterFileException.
    void writeMetadata(const char* trackName, const char* mimeType, const char* dataNamespace, const char* data,
                       uint64_t size);
    // False (logged as a warning) when the file could not be completed.
    bool finalize();

    // The asset UUID of the file, once create has chosen it.
    const mxf::Uuid& assetUuid() const { return identity_.assetUuid; }
    // True from a successful openWriter on: a file of this writer exists on disk.
    bool fileOpened() const { return fileOpened_; }

protected:
    virtual bool openWriter(const std::filesystem::path& path, const MxfWriterIdentity& identity,
                            const tavrel_storage_iab_raw_desc_s& desc) = 0;
    virtual bool finalizeWriter() = 0;
    virtual bool writeFrameData(const MxfFrameRef& frame) = 0;
    virtual bool writeTextMetadata(const char* trackName, const char* mimeType, const char* dataNamespace,
                                   const char* data, uint64_t size) = 0;

    Logger* logger_;

private:
    MxfWriterIdentity identity_;
    bool fileOpened_ = false;
};

// The edit rate of a descriptor's video frame rate: 24000/1001 for 23.976, N/1 for whole rates.
mxf::Rational edit_rate_of(const tavrel_storage_iab_raw_desc_s& desc);
// FirstFrame of a DCP file: the first frame of action in frames, 0 when there is none.
uint32_t dcp_first_frame(const tavrel_storage_iab_raw_desc_s& desc);
// What the IMF writer is given for a descriptor (identity and asset aside).
mxf::ImfIabWriterSettings imf_writer_settings(const tavrel_storage_iab_raw_desc_s& desc);

class DCIMxfFrameWriter : public MxfFrameWriter {
public:
    explicit DCIMxfFrameWriter(tavrel_storage_sys_s* sys);
    ~DCIMxfFrameWriter() override;

protected:
    bool openWriter(const std::filesystem::path& path, const MxfWriterIdentity& identity,
                    const tavrel_storage_iab_raw_desc_s& desc) override;
    bool finalizeWriter() override;
    bool writeFrameData(const MxfFrameRef& frame) override;
    // DCP files carry no text metadata: writes nothing and succeeds.
    bool writeTextMetadata(const char* trackName, const char* mimeType, const char* dataNamespace, const char* data,
                           uint64_t size) override;

private:
    std::unique_ptr<mxf::DcpIabWriter> writer_;
};

class IMFMxfFrameWriter : public MxfFrameWriter {
public:
    explicit IMFMxfFrameWriter(tavrel_storage_sys_s* sys);
    ~IMFMxfFrameWriter() override;

protected:
    bool openWriter(const std::filesystem::path& path, const MxfWriterIdentity& identity,
                    const tavrel_storage_iab_raw_desc_s& desc) override;
    bool finalizeWriter() override;
    bool writeFrameData(const MxfFrameRef& frame) override;
    bool writeTextMetadata(const char* trackName, const char* mimeType, const char* dataNamespace, const char* data,
                           uint64_t size) override;

private:
    std::unique_ptr<mxf::ImfIabWriter> writer_;
    std::string language_;  // the track's spoken language, also the language of its text metadata
};

}  // namespace tavrel_storage::iab
