/*
 * Adapts the library's DCP and IMF IAB readers to one interface that answers true or false where
 * the library throws. The factory probes the file and makes an unopened reader of the right
 * flavour; the caller opens it, and until then the two fill methods return false. Fields a flavour
 * doesn't set keep the defaults of MxfDescriptor, and for DCP MxfStorage takes the missing sample
 * rate and depth from frame 0. One case does throw: an IMF text stream that is present but
 * unreadable.
 */
#include "MxfReaders.h"

#include "mxf/EssenceProbe.h"
#include "print_master/PrintmasterStorageDesc.h"

namespace tavrel_storage::iab {

namespace {

// Runs an MXF-layer call; its errors were logged by the layer and become false.
template <class Call>
bool attempt(Call&& call) {
    // Exceptions other than mxf::Error are not caught and travel on to the caller.
    try {
        call();
        return true;
    } catch (const mxf::Error&) {
        return false;
    }
}

}  // namespace

bool DCPMxfReader::open(const char* path) {
    return attempt([&] { reader_.open(path); });
}

bool DCPMxfReader::fillWriterInfo(mxf::WriterInfo& info) {
    if (!reader_.isOpen()) return false;
    info = reader_.writerInfo();
    return true;
}

bool DCPMxfReader::fillDescriptor(MxfDescriptor& descriptor) {
    if (!reader_.isOpen()) return false;
    // Sample rate and bit depth are left alone here, so the caller must not take their defaults
    // for values read from the file.
    const mxf::DcpIaDescriptor& d = reader_.descriptor();
    descriptor.editRate = d.editRate.toDouble();
    descriptor.frameCount = d.containerDuration;
    descriptor.firstFrame = d.firstFrame;
    return true;
}

bool DCPMxfReader::close() {
    reader_.close();
    return true;
}

bool DCPMxfReader::readFrame(uint32_t frame, mxf::FrameBuffer& buffer) {
    return attempt([&] { reader_.readFrame(frame, buffer); });
}

bool DCPMxfReader::readMetadata(const char*, std::vector<uint8_t>&) { return true; }

bool IMFMxfReader::open(const char* path) {
    return attempt([&] { reader_.open(path); });
}

bool IMFMxfReader::fillWriterInfo(mxf::WriterInfo& info) {
    if (!reader_.isOpen()) return false;
    info = reader_.writerInfo();
    return true;
}

bool IMFMxfReader::fillDescriptor(MxfDescriptor& descriptor) {
    if (!reader_.isOpen()) return false;
    const mxf::IabDescriptor& d = reader_.descriptor();
    descriptor.sampleRate = d.audioSamplingRate.toDouble();
    // An IMF file gives no first frame of action through its descriptor; MxfStorage looks for one
    // in the metadata chunk instead.
    descriptor.firstFrame = 0;
    descriptor.frameCount = d.containerDuration;
    descriptor.editRate = d.editRate.toDouble();
    descriptor.bitDepth = d.quantizationBits;
    if (d.referenceImageEditRate) {
        // A zero denominator can't be reduced or used as a rate, so the whole descriptor is
        // refused. The fields set above stay filled in, and a caller must ignore them on false.
        if (d.referenceImageEditRate->denominator == 0) return false;
        descriptor.referenceImageEditRate = d.referenceImageEditRate->reduced();
    }
    // Optional items are copied only when the file has them. A missing alignment level therefore
    // stays at its default of 0 instead of becoming empty, and an empty language string counts as
    // missing.
    if (d.referenceAudioAlignmentLevel) descriptor.alignmentLevel = *d.referenceAudioAlignmentLevel;
    if (d.spokenLanguage && !d.spokenLanguage->empty()) descriptor.spokenLanguage = d.spokenLanguage;
    if (d.mcaAudioContentKind) descriptor.audioContentKind = d.mcaAudioContentKind;
    if (d.mcaAudioElementKind) descriptor.audioElementKind = d.mcaAudioElementKind;
    if (d.mcaTitle) descriptor.title = d.mcaTitle;
    if (d.mcaTitleVersion) descriptor.titleVersion = d.mcaTitleVersion;
    descriptor.isImf = true;
    return true;
}

bool IMFMxfReader::close() {
    reader_.close();
    return true;
}

bool IMFMxfReader::readFrame(uint32_t frame, mxf::FrameBuffer& buffer) {
    return attempt([&] { reader_.readFrame(frame, buffer); });
}

bool IMFMxfReader::readMetadata(const char* description, std::vector<uint8_t>& out) {
    bool found = false;
    // A stream the file names but that cannot be read is damage, not absence: reading on without
    // it would lose its labels, names and settings with only an error line to show for it.
    if (!attempt([&] { found = reader_.isOpen() && reader_.readTextMetadata(description, out); }))
        TAVREL_THROW(PrintmasterStorageDesc::InvalidFormatException());
    return found;
}

std::shared_ptr<MxfReader> DefaultMxfReaderFactory::create(const char* path) {
    // The file is probed here and opened again later by the reader, so the pointer returned still
    // needs its open call. A null result means neither flavour was recognised.
    switch (mxf::probeEssenceKind(path)) {
    case mxf::EssenceKind::DcpImmersiveAudio: return std::make_shared<DCPMxfReader>();
    case mxf::EssenceKind::ImfIab: return std::make_shared<IMFMxfReader>();
    default: return nullptr;
    }
}

bool is_as02_iab_file(const std::filesystem::path& path) {
    return mxf::probeEssenceKind(path.string()) == mxf::EssenceKind::ImfIab;
}

}  // namespace tavrel_storage::iab
