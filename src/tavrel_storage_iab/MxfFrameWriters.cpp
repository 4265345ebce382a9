/*
 * Writes one IAB track file per writer, DCP or IMF, on top of the MXF library's own writers. The
 * base class runs the public steps: create settles the asset UUID and opens the file, frames and
 * text streams follow, and finalize completes it. Each step calls a virtual hook that the subclass
 * carries out, with library calls wrapped so that failure comes back as false. The base turns
 * false into a log line and an exception, except in finalize, which only warns. The free functions
 * translate the raw track descriptor into library settings.
 */
#include "MxfFrameWriters.h"

#include <cmath>
#include <sstream>
#include <system_error>

#include "FrameEncoderExports.h"
#include "iab/CodecLog.h"
#include "iab/FrameRates.h"
#include "iab/SharedInfo.h"
#include "iab/encoder/FrameEncoder.h"
#include "mxf/Errors.h"
#include "rules/FolderRules.h"
#include "rules/NumericRules.h"
#include "print_master/StorageException.h"

namespace tavrel_storage::iab {

namespace {

constexpr std::size_t kAssetIdBytes = 16;

MxfWriterIdentity make_identity()
{
    MxfWriterIdentity id;
    id.product = mxf::defaultWriterIdentity();
    return id;
}

// The library reports failures by exception and has logged them; the writers answer true/false.
template <class Call>
bool attempt(Call call)
{
    // Just these two families of exception become false; anything else, such as std::bad_alloc,
    // passes through to the caller of the writer.
    try {
        call();
        return true;
    } catch (const mxf::Error&) {
        return false;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

const MxfWriterIdentity& mxf_writer_identity()
{
    // A function-local static is built once, on first use, even when several threads arrive
    // together. Its assetUuid is not meant for a file: create replaces it in its own copy.
    static const MxfWriterIdentity identity = make_identity();
    return identity;
}

bool asset_id_from_text(const std::string& text, mxf::Uuid& out, std::size_t& byteCount)
{
    // The bytes go into a local first, so `out` keeps its old value when the text is refused. For
    // example, 30 hex digits make 15 bytes: the result is false and byteCount is 15, which create
    // puts in its message.
    mxf::Uuid id;
    byteCount = mxf::hexToBytes(text, id.bytes.data(), id.bytes.size());
    if (byteCount != kAssetIdBytes)
        return false;
    out = id;
    return true;
}

mxf::Rational edit_rate_of(const tavrel_storage_iab_raw_desc_s& desc)
{
    const Rational r = frame_rate_to_rational(frame_rate_from_public(desc.content_info.video_frame_rate));
    return mxf::Rational{r.numerator, r.denominator};
}

uint32_t dcp_first_frame(const tavrel_storage_iab_raw_desc_s& desc)
{
    const double ffoa = desc.content_info.ffoa_seconds;
    // Written as a negation so that NaN, which fails every comparison, counts as no first frame of
    // action just as a negative value does.
    if (!(ffoa >= 0.0))
        return 0;
    // Any rate other than 96000 is counted as 48000 here.
    const bool high = desc.audio_sample_rate == 96000;
    const uint8_t iabRate = frame_rate_to_iab_code(frame_rate_from_public(desc.content_info.video_frame_rate));
    const uint32_t spf = SharedInfo(high ? 1 : 0, 1, iabRate).samplesPerFrame();
    if (spf == 0)
        return 0;
    // A part of a frame is dropped. At 24 fps and 48000 Hz a frame has 2000 samples, so 2.0
    // seconds give 96000 / 2000 = 48, and 0.06 seconds give 1.44, hence frame 1.
    return saturatingUint32(std::trunc((high ? 96000.0 : 48000.0) * ffoa / double(spf)));
}

mxf::ImfIabWriterSettings imf_writer_settings(const tavrel_storage_iab_raw_desc_s& desc)
{
    mxf::ImfIabWriterSettings s;
    s.editRate = edit_rate_of(desc);
    s.audioSamplingRate = mxf::Rational{int32_t(desc.audio_sample_rate), 1};
    // The reading side depends on this depth: MxfStorage refuses an IMF file whose samples are not
    // 24-bit.
    s.quantizationBits = 24;
    if (desc.reference_image_edit_rate)
        s.referenceImageEditRate =
            mxf::Rational{desc.reference_image_edit_rate->numerator, desc.reference_image_edit_rate->denominator};
    s.referenceAudioAlignmentLevel = desc.audio_alignment_level;
    // The language always gets a value, "en" when the descriptor has none, because the IMF writer
    // also tags its text metadata with it.
    s.spokenLanguage = desc.spoken_language ? *desc.spoken_language : std::string("en");
    s.mcaAudioContentKind = desc.audio_content_kind;
    s.mcaAudioElementKind = desc.audio_element_kind;
    s.mcaTitle = desc.title;
    s.mcaTitleVersion = desc.title_version;
    return s;
}

// ---- MxfFrameWriter

MxfFrameWriter::MxfFrameWriter(tavrel_storage_sys_s* sys) : logger_(tavrel_storage_get_logger(sys, "MXFFrameWriter"))
{
}

MxfFrameWriter::~MxfFrameWriter() = default;

void MxfFrameWriter::create(const tavrel_storage_iab_raw_desc_s* desc, std::string assetId,
                            const std::filesystem::path& path)
{
    // The shared identity is copied and only the copy's asset UUID is changed, so files written
    // side by side don't disturb each other.
    identity_ = mxf_writer_identity();
    if (assetId.empty()) {
        try {
            identity_.assetUuid = mxf::Uuid::random();
        } catch (const mxf::Error&) {
            log_line(logger_, "Failed to write to " + quoted_path(path.string()), kLogError);
            TAVREL_THROW(MxfFrameWriterFileException());
        }
    } else {
        std::size_t bytes = 0;
        // A caller's id is checked before openWriter runs, so a malformed one throws without a
        // file having been created.
        if (!asset_id_from_text(assetId, identity_.assetUuid, bytes)) {
            std::ostringstream line;
            line << "Unexpected asset ID length: " << bytes << ", expecting " << kAssetIdBytes << " characters.";
            log_line(logger_, line.str(), kLogError);
            TAVREL_THROW(MxfFrameWriterInvalidIdException());
        }
    }
    log_line(logger_, "Generating file with UUID = " + identity_.assetUuid.toText(), kLogInfo);
    if (!openWriter(path, identity_, *desc)) {
        log_line(logger_, "Failed to write to " + quoted_path(path.string()), kLogError);
        TAVREL_THROW(MxfFrameWriterFileException());
    }
    // Reached only when openWriter succeeded. Each failure above throws first, which leaves the
    // flag false.
    fileOpened_ = true;
}

void MxfFrameWriter::writeFrame(const std::shared_ptr<EncodedFrame>& frame)
{
    MxfFrameRef ref;
    if (frame) {
        ref.data = frame->bytes.data();
        ref.size = frame->byteCount;
        ref.frameNumber = frame->frameIndex;
    }
    // A null frame counts as a failed write and ends like one the library refused: logged, then
    // thrown.
    if (!frame) {
        log_line(logger_, "Failed to write MXF frame", kLogError);
        TAVREL_THROW(MxfFrameWriterFileException());
    }
    writeFrame(ref);
}

void MxfFrameWriter::writeFrame(const MxfFrameRef& frame)
{
    if (!writeFrameData(frame)) {
        log_line(logger_, "Failed to write MXF frame", kLogError);
        TAVREL_THROW(MxfFrameWriterFileException());
    }
}

void MxfFrameWriter::writeMetadata(const char* trackName, const char* mimeType, const char* dataNamespace,
                                   const char* data, uint64_t size)
{
    if (!writeTextMetadata(trackName, mimeType, dataNamespace, data, size)) {
        log_line(logger_, "Failed to write text-based metadata", kLogError);
        TAVREL_THROW(MxfFrameWriterFileException());
    }
}

bool MxfFrameWriter::finalize()
{
    // Unlike the other steps this one doesn't throw, so the caller has to look at the result to
    // learn that the file is incomplete.
    if (finalizeWriter())
        return true;
    log_line(logger_, "Writer Finalize Error", kLogWarning);
    return false;
}

// ---- DCP

DCIMxfFrameWriter::DCIMxfFrameWriter(tavrel_storage_sys_s* sys)
    : MxfFrameWriter(sys), writer_(std::make_unique<mxf::DcpIabWriter>())
{
}

DCIMxfFrameWriter::~DCIMxfFrameWriter() = default;

bool DCIMxfFrameWriter::openWriter(const std::filesystem::path& path, const MxfWriterIdentity& identity,
                                   const tavrel_storage_iab_raw_desc_s& desc)
{
    mxf::DcpIabWriterSettings s;
    s.editRate = edit_rate_of(desc);
    s.firstFrame = dcp_first_frame(desc);
    // These limits match the 128 channels and 118 objects up to which MxfStorage fills a track
    // when it reads one back.
    s.maxChannelCount = 128;
    s.maxObjectCount = 118;
    s.immersiveAudioVersion = 1;
    s.assetUuid = identity.assetUuid;
    s.identity = identity.product;
    s.headerReserve = 16384;
    return attempt([&] {
        // Drawn inside the wrapped call so that a failure of the random generator comes back as
        // false, like a failed open, and create reports both the same way.
        s.immersiveAudioId = mxf::Uuid::random();  // the project id: new for every file
        writer_->open(path.string(), s);
    });
}

bool DCIMxfFrameWriter::finalizeWriter()
{
    return attempt([&] { writer_->finalize(); });
}

bool DCIMxfFrameWriter::writeFrameData(const MxfFrameRef& frame)
{
    return attempt([&] { writer_->writeFrame(frame.data, std::size_t(frame.size)); });
}

bool DCIMxfFrameWriter::writeTextMetadata(const char*, const char*, const char*, const char*, uint64_t)
{
    return true;
}

// ---- IMF

IMFMxfFrameWriter::IMFMxfFrameWriter(tavrel_storage_sys_s* sys)
    : MxfFrameWriter(sys), writer_(std::make_unique<mxf::ImfIabWriter>())
{
}

IMFMxfFrameWriter::~IMFMxfFrameWriter() = default;

bool IMFMxfFrameWriter::openWriter(const std::filesystem::path& path, const MxfWriterIdentity& identity,
                                   const tavrel_storage_iab_raw_desc_s& desc)
{
    mxf::ImfIabWriterSettings s = imf_writer_settings(desc);
    s.assetUuid = identity.assetUuid;
    s.identity = identity.product;
    s.headerReserve = 16384;
    // Kept before the open because the settings are local to this call, while text streams are
    // written later and need the same language.
    language_ = s.spokenLanguage;
    return attempt([&] { writer_->open(path.string(), s); });
}

bool IMFMxfFrameWriter::finalizeWriter()
{
    return attempt([&] { writer_->finalize(); });
}

bool IMFMxfFrameWriter::writeFrameData(const MxfFrameRef& frame)
{
    return attempt([&] { writer_->writeFrame(frame.data, std::size_t(frame.size)); });
}

bool IMFMxfFrameWriter::writeTextMetadata(const char* trackName, const char* mimeType, const char* dataNamespace,
                                          const char* data, uint64_t size)
{
    return attempt([&] {
        // Null names are passed on as empty strings. The payload pointer goes through as given, so
        // it has to cover `size` bytes.
        writer_->writeTextMetadata(trackName ? trackName : "", mimeType ? mimeType : "",
                                   dataNamespace ? dataNamespace : "", reinterpret_cast<const uint8_t*>(data),
                                   std::size_t(size), language_);
    });
}

}  // namespace tavrel_storage::iab
