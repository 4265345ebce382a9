/*
 * Opens an OP-Atom immersive-audio track file and reads its frames by number. Opening follows the
 * header metadata from Preface to ContentStorage, file package and descriptors, then turns the
 * index table into one absolute file position per frame. Reading a frame looks up that position,
 * checks the KLV key found there and copies the value into the caller's buffer. A failed open
 * leaves the reader closed, and library errors are logged before they are passed on.
 */
#include "mxf/DcpIabReader.h"

#include "mxf/Labels.h"
#include "mxf/LogSink.h"

#include <algorithm>
#include <limits>

namespace tavrel_storage::mxf {

namespace {

bool isEncryptedLabel(const Ul& ul) { return ul.matches(labels::EncryptedContainer.ul()); }

// A reference that resolves to no set is skipped like one of another kind; the result is null when
// none fits.
const MetadataSet* subDescriptorOf(const HeaderMetadata& hm, const MetadataSet& descriptor) {
    for (const Uuid& ref : descriptor.uuidBatch(labels::SubDescriptors)) {
        const MetadataSet* s = hm.find(ref);
        if (s && s->is(labels::IaDataEssenceSubDescriptor)) return s;
    }
    return nullptr;
}

// For properties that have no sensible default; the optional ones use value_or at the call
// instead.
template <class T>
T required(const std::optional<T>& v, const char* what) {
    if (!v) throw FormatError(std::string("missing ") + what);
    return *v;
}

}  // namespace

// Answers with false where doOpen would throw, and looks at less: encryption, edit rate and index
// are not checked, so true does not promise that open() succeeds.
bool isDcpIaHeader(const PartitionPack& headerPartition, const HeaderMetadata& hm) {
    // OP-Atom in any of its qualifier forms.
    if (!headerPartition.operationalPattern.matchesPrefix(labels::OPAtom.ul(), 13)) return false;
    for (const MetadataSet* d : hm.ofKind(labels::IaDataEssenceDescriptor))
        if (subDescriptorOf(hm, *d)) return true;
    return false;
}

void DcpIabReader::open(const std::string& path) {
    close();
    try {
        doOpen(path);
        // Set last, so readFrame refuses to work on a half-read file.
        open_ = true;
    } catch (const Error& e) {
        logEntry(LogType::Error, "Cannot read DCP immersive-audio track file \"" + path + "\": " + e.what());
        close();
        throw;
    }
}

// Also run at the start of open() and after its failure, so nothing of an earlier file remains in
// the descriptor, writer information or frame table.
void DcpIabReader::close() {
    file_.close();
    open_ = false;
    descriptor_ = DcpIaDescriptor{};
    writerInfo_ = WriterInfo{};
    frameKeyOffsets_.clear();
}

void DcpIabReader::doOpen(const std::string& path) {
    file_.openHeader(path);
    // Encryption is looked for in the partition pack, the Preface and the descriptor. This first
    // test precedes the structural ones, so such a file is reported as unsupported rather than
    // malformed.
    for (const Ul& ec : file_.headerPartition().essenceContainers)
        if (isEncryptedLabel(ec)) throw UnsupportedError("encrypted essence is not supported");
    const HeaderMetadata& hm = file_.header();
    if (!file_.headerPartition().operationalPattern.matchesPrefix(labels::OPAtom.ul(), 13))
        throw FormatError("the operational pattern is not OP-Atom");

    const MetadataSet* preface = hm.firstOfKind(labels::Preface);
    if (!preface) throw FormatError("missing Preface");
    for (const Ul& ec : preface->ulBatch(labels::EssenceContainers))
        if (isEncryptedLabel(ec)) throw UnsupportedError("encrypted essence is not supported");
    const auto storageRef = preface->uuid(labels::ContentStorageRef);
    const MetadataSet* storage = storageRef ? hm.find(*storageRef) : nullptr;
    if (!storage) throw FormatError("missing ContentStorage");

    // The file package whose descriptor is the immersive-audio data descriptor.
    const MetadataSet* filePackage = nullptr;
    const MetadataSet* ia = nullptr;
    // The first source package with a matching descriptor wins; packages with dangling references
    // are passed over.
    for (const Uuid& ref : storage->uuidBatch(labels::Packages)) {
        const MetadataSet* pkg = hm.find(ref);
        if (!pkg || !pkg->is(labels::SourcePackage)) continue;
        const auto dref = pkg->uuid(labels::DescriptorRef);
        const MetadataSet* d = dref ? hm.find(*dref) : nullptr;
        if (d && d->is(labels::IaDataEssenceDescriptor)) {
            filePackage = pkg;
            ia = d;
            break;
        }
    }
    if (!ia) throw FormatError("missing immersive-audio data descriptor");
    const MetadataSet* sub = subDescriptorOf(hm, *ia);
    if (!sub) throw FormatError("missing immersive-audio sub-descriptor");
    if (const auto ec = ia->ul(labels::EssenceContainer); ec && isEncryptedLabel(*ec))
        throw UnsupportedError("encrypted essence is not supported");

    DcpIaDescriptor d;
    d.editRate = required(ia->rational(labels::SampleRate), "edit rate (SampleRate) of the data descriptor");
    if (!isSupportedDcpIaEditRate(d.editRate))
        throw UnsupportedError("unsupported immersive-audio edit rate " + std::to_string(d.editRate.numerator) +
                               "/" + std::to_string(d.editRate.denominator));
    d.dataEssenceCoding = ia->ul(labels::DataEssenceCoding);
    d.immersiveAudioVersion = sub->u8(labels::ImmersiveAudioVersion).value_or(0);
    d.maxChannelCount = sub->u16(labels::MaxChannelCount).value_or(0);
    d.maxObjectCount = sub->u16(labels::MaxObjectCount).value_or(0);
    d.immersiveAudioId = sub->uuid(labels::ImmersiveAudioID).value_or(Uuid{});
    d.firstFrame = sub->u32(labels::FirstFrame).value_or(0);
    // Kept as an optional, because an absent duration and a duration of 0 are treated differently
    // below.
    const auto duration = ia->u64(labels::ContainerDuration);

    const Umid fileUmid = required(filePackage->umid(labels::PackageUID), "file package UID");
    // The writer builds the file package's UMID from the asset UUID, so its material part gives
    // that UUID back.
    writerInfo_.assetUuid = fileUmid.material();
    const auto ids = preface->uuidBatch(labels::Identifications);
    if (!ids.empty()) {
        // The last Identification in the batch is used; if it cannot be resolved, the writer
        // information stays at its defaults.
        if (const MetadataSet* ident = hm.find(ids.back())) {
            writerInfo_.companyName = ident->utf16(labels::CompanyName).value_or("");
            writerInfo_.productName = ident->utf16(labels::ProductName).value_or("");
            writerInfo_.productVersion = ident->utf16(labels::VersionString).value_or("");
            writerInfo_.platform = ident->utf16(labels::Platform).value_or("");
            writerInfo_.productUuid = ident->uuid(labels::ProductUID).value_or(Uuid{});
        }
    }

    std::uint32_t bodySid = 0, indexSid = 0;
    for (const Uuid& ref : storage->uuidBatch(labels::EssenceContainerDataRefs)) {
        const MetadataSet* ecd = hm.find(ref);
        // The link to the file package's UMID picks the stream ids that belong to this track.
        // Should several sets match, the last one counts.
        if (ecd && ecd->umid(labels::LinkedPackageUID) == fileUmid) {
            bodySid = ecd->u32(labels::BodySID).value_or(0);
            indexSid = ecd->u32(labels::IndexSID).value_or(0);
        }
    }
    if (bodySid == 0 || indexSid == 0) throw FormatError("missing essence container data for the data track");

    descriptor_ = d;
    file_.loadPartitions();
    readIndex(indexSid, bodySid);
    // Without ContainerDuration the index says how many frames there are.
    if (duration) {
        // A duration shorter than the index trims the table: 100 entries with a duration of 96
        // leave 96 frames. A longer one is refused, as the extra frames would have no position.
        if (*duration > frameKeyOffsets_.size()) throw FormatError("the index table does not cover every frame");
        frameKeyOffsets_.resize(std::size_t(*duration));
    }
    descriptor_.containerDuration = frameKeyOffsets_.size();
}

// Works in two steps: the segments are merged into a table of stream offsets by frame number, then
// each offset is mapped through the partitions to a file position.
void DcpIabReader::readIndex(std::uint32_t indexSid, std::uint32_t bodySid) {
    const std::vector<IndexSegment> segments = file_.readIndexSegments(indexSid);
    std::uint64_t count = 0, entries = 0;
    for (const IndexSegment& s : segments) {
        if (s.editUnitByteCount != 0) throw UnsupportedError("constant-size index of immersive-audio frames");
        if (s.startPosition < 0) throw FormatError("negative index start position");
        // The end of the furthest segment gives the frame count. Segments starting at 0 and 100
        // with 100 and 50 entries give 150; the start was checked for sign first, so the
        // conversion keeps its value.
        count = std::max<std::uint64_t>(count, std::uint64_t(s.startPosition) + s.streamOffsets.size());
        entries += s.streamOffsets.size();
    }
    // Entries were read from the file, so this bounds the table below by the file size.
    if (count > entries) throw FormatError("the index table leaves frames out");
    // The maximum value marks frames that no segment has filled. Repeated segments can raise the
    // entry total enough to hide a gap from the test above, so each frame is checked again below.
    std::vector<std::uint64_t> stream(std::size_t(count), std::numeric_limits<std::uint64_t>::max());
    for (const IndexSegment& s : segments)
        for (std::size_t i = 0; i < s.streamOffsets.size(); ++i) stream[std::size_t(s.startPosition) + i] = s.streamOffsets[i];

    const std::vector<EssenceRegion> regions = file_.essenceRegions(bodySid);
    if (regions.empty() && count > 0) throw FormatError("no essence partition for the data track");
    frameKeyOffsets_.assign(std::size_t(count), 0);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t off = stream[std::size_t(i)];
        if (off == std::numeric_limits<std::uint64_t>::max())
            throw FormatError("frame " + std::to_string(i) + " is missing from the index table");
        const EssenceRegion* in = nullptr;
        // Comparing off with bodyOffset first keeps the unsigned subtraction from wrapping.
        for (const EssenceRegion& r : regions)
            if (off >= r.bodyOffset && off - r.bodyOffset < r.fileEnd - r.fileStart) in = &r;
        if (!in) throw FormatError("index entry of frame " + std::to_string(i) + " points outside the essence");
        // With a region of bodyOffset 1000 and fileStart 5000, stream offset 1200 lies at file
        // position 5200.
        frameKeyOffsets_[std::size_t(i)] = in->fileStart + (off - in->bodyOffset);
    }
}

void DcpIabReader::readFrame(std::uint64_t index, FrameBuffer& buffer) const {
    // Misuse is refused outside the try block and therefore is not logged here.
    if (!open_) throw UsageError("the reader is not open");
    if (index >= frameCount()) throw UsageError("frame index " + std::to_string(index) + " is past the end");
    try {
        const KlvHeader h = readKlvHeader(file_.file(), frameKeyOffsets_[std::size_t(index)], file_.fileSize());
        // Tested before the frame key so that an encrypted frame is not reported as a wrong index
        // entry.
        if (h.key.matchesKey(labels::EncryptedTriplet.ul()))
            throw UnsupportedError("encrypted essence is not supported");
        // Element number (byte 15) and version byte vary between writers.
        if (!h.key.matchesPrefix(labels::IaDataFrameElement.ul(), 15))
            throw FormatError("the index entry of frame " + std::to_string(index) + " does not point at a frame");
        // The length comes from the file and the buffer is not enlarged here, so this test must
        // stay ahead of the read.
        if (h.length > buffer.capacity())
            throw FormatError("frame " + std::to_string(index) + " of " + std::to_string(h.length) +
                              " bytes is larger than the frame buffer");
        file_.file().readAt(h.valueOffset(), buffer.data(), std::size_t(h.length));
        // Size and frame number are set only after the read has succeeded.
        buffer.setSize(std::size_t(h.length));
        buffer.setFrameNumber(index);
    } catch (const Error& e) {
        logEntry(LogType::Error, "Cannot read frame " + std::to_string(index) + ": " + e.what());
        throw;
    }
}

}  // namespace tavrel_storage::mxf
