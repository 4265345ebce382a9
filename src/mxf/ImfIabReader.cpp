/*
 * Opens an IMF IAB track file and serves its frames by index and its text payloads by description.
 * open() follows UUID references through the header sets to the file package, its IAB descriptor
 * and the stream ids. It then loads the partitions and turns the index table into absolute file
 * positions in frameOffsets_. Frame reads use that table, while text reads fetch a generic stream
 * by its id. All results are kept in members that close() resets, so a failed open leaves no
 * partial state, and both kinds of read demand a successful open() first.
 */
#include "mxf/ImfIabReader.h"

#include "mxf/Labels.h"
#include "mxf/LogSink.h"

#include <limits>

namespace tavrel_storage::mxf {

namespace {

// Text streams are XML documents; anything past this is not a metadata track we can use.
constexpr std::uint64_t kMaxTextPayload = 256ull * 1024 * 1024;

// An absent reference and one that leads to no set raise the same error. The result points into hm
// and lives as long as it does.
const MetadataSet& need(const HeaderMetadata& hm, const std::optional<Uuid>& ref, const char* what) {
    const MetadataSet* s = ref ? hm.find(*ref) : nullptr;
    if (!s) throw FormatError(std::string("missing ") + what);
    return *s;
}

// Returns a copy, so it can be used directly on the temporary optional that a getter returns.
template <class T>
T required(const std::optional<T>& v, const char* what) {
    if (!v) throw FormatError(std::string("missing ") + what);
    return *v;
}

bool isEncryptedLabel(const Ul& ul) { return ul.matches(labels::EncryptedContainer.ul()); }

}  // namespace

// Closes first, so one reader can open several files in turn. open_ is set only after every step
// has succeeded; on an Error the members are reset before the exception goes on to the caller.
void ImfIabReader::open(const std::string& path) {
    close();
    try {
        doOpen(path);
        open_ = true;
    } catch (const Error& e) {
        logEntry(LogType::Error, "Cannot read IMF IAB track file \"" + path + "\": " + e.what());
        close();
        throw;
    }
}

void ImfIabReader::close() {
    file_.close();
    open_ = false;
    descriptor_ = IabDescriptor{};
    writerInfo_ = WriterInfo{};
    text_.clear();
    conformsTo_.clear();
    frameOffsets_.clear();
}

void ImfIabReader::doOpen(const std::string& path) {
    file_.openHeader(path);
    // Tested before the descriptors are read, so an encrypted file is reported as unsupported and
    // not as one with missing metadata.
    for (const Ul& ec : file_.headerPartition().essenceContainers)
        if (isEncryptedLabel(ec)) throw UnsupportedError("encrypted essence is not supported");
    readDescriptors();
    readText();
}

// Goes from the preface to the content storage, the file package and its descriptor, then gathers
// the writer's details and the stream ids. The descriptor is built in a local and stored only when
// complete. The last step hands over to readIndex().
void ImfIabReader::readDescriptors() {
    const HeaderMetadata& hm = file_.header();
    const MetadataSet* preface = hm.firstOfKind(labels::Preface);
    if (!preface) throw FormatError("missing Preface");
    const MetadataSet& storage = need(hm, preface->uuid(labels::ContentStorageRef), "ContentStorage");
    // Informative only: files from before the property was required lack it, and a malformed
    // list must not cost the user the essence.
    try {
        conformsTo_ = preface->ulBatch(labels::ConformsToSpecifications);
    } catch (const FormatError&) {
        conformsTo_.clear();
    }

    // The file package: the source package whose descriptor is (or holds) the IAB descriptor.
    const MetadataSet* filePackage = nullptr;
    const MetadataSet* iab = nullptr;
    for (const Uuid& ref : storage.uuidBatch(labels::Packages)) {
        const MetadataSet* pkg = hm.find(ref);
        if (!pkg || !pkg->is(labels::SourcePackage)) continue;
        const auto dref = pkg->uuid(labels::DescriptorRef);
        const MetadataSet* d = dref ? hm.find(*dref) : nullptr;
        if (!d) continue;
        if (d->is(labels::MultipleDescriptor)) {
            // The list is fetched once, before the first pass, so changing d inside the loop does
            // not affect it. If several sub-descriptors match, the last one is used.
            for (const Uuid& sub : d->uuidBatch(labels::FileDescriptors)) {
                const MetadataSet* s = hm.find(sub);
                if (s && s->is(labels::IabEssenceDescriptor)) d = s;
            }
        }
        if (d->is(labels::IabEssenceDescriptor)) {
            filePackage = pkg;
            iab = d;
            break;
        }
    }
    if (!iab) throw FormatError("missing IAB essence descriptor");
    // The descriptor names its container too, so encryption can show here even when the partition
    // pack does not list it.
    if (const auto ec = iab->ul(labels::EssenceContainer); ec && isEncryptedLabel(*ec))
        throw UnsupportedError("encrypted essence is not supported");

    IabDescriptor d;
    // SampleRate holds the number of frames per second here; the rate of the audio samples is read
    // separately from AudioSamplingRate.
    d.editRate = required(iab->rational(labels::SampleRate), "edit rate (SampleRate) of the IAB descriptor");
    if (!isSupportedIabEditRate(d.editRate))
        throw UnsupportedError("unsupported IAB edit rate " + std::to_string(d.editRate.numerator) + "/" +
                               std::to_string(d.editRate.denominator));
    d.audioSamplingRate = required(iab->rational(labels::AudioSamplingRate), "AudioSamplingRate");
    d.quantizationBits = required(iab->u32(labels::QuantizationBits), "QuantizationBits");
    d.referenceImageEditRate = iab->rational(labels::ReferenceImageEditRate);
    d.referenceAudioAlignmentLevel = iab->u8(labels::ReferenceAudioAlignmentLevel);

    const MetadataSet* label = nullptr;
    for (const Uuid& ref : iab->uuidBatch(labels::SubDescriptors)) {
        const MetadataSet* s = hm.find(ref);
        if (s && s->is(labels::IabSoundfieldLabelSubDescriptor)) {
            label = s;
            break;
        }
    }
    // The subdescriptor itself is required, although each value read from it may be absent.
    if (!label) throw FormatError("missing IAB soundfield label subdescriptor");
    d.spokenLanguage = label->text8(labels::RFC5646SpokenLanguage);
    d.mcaTitle = label->utf16(labels::MCATitle);
    d.mcaTitleVersion = label->utf16(labels::MCATitleVersion);
    d.mcaAudioContentKind = label->utf16(labels::MCAAudioContentKind);
    d.mcaAudioElementKind = label->utf16(labels::MCAAudioElementKind);

    // The file package UMID serves twice: its material part is the asset UUID, and the whole value
    // picks the matching essence container data below.
    const Umid fileUmid = required(filePackage->umid(labels::PackageUID), "file package UID");
    writerInfo_.assetUuid = fileUmid.material();
    // The last Identification set names the latest writer.
    const auto ids = preface->uuidBatch(labels::Identifications);
    if (ids.empty()) throw FormatError("missing Identification");
    const MetadataSet& ident = need(hm, ids.back(), "Identification");
    writerInfo_.companyName = ident.utf16(labels::CompanyName).value_or("");
    writerInfo_.productName = ident.utf16(labels::ProductName).value_or("");
    writerInfo_.productVersion = ident.utf16(labels::VersionString).value_or("");
    writerInfo_.platform = ident.utf16(labels::Platform).value_or("");
    writerInfo_.productUuid = ident.uuid(labels::ProductUID).value_or(Uuid{});

    // Which body and index stream hold the essence of the file package.
    std::uint32_t bodySid = 0, indexSid = 0;
    for (const Uuid& ref : storage.uuidBatch(labels::EssenceContainerDataRefs)) {
        const MetadataSet* ecd = hm.find(ref);
        // An absent LinkedPackageUID is an empty optional and never equals fileUmid. A missing
        // stream id becomes 0, which the check after the loop rejects.
        if (ecd && ecd->umid(labels::LinkedPackageUID) == fileUmid) {
            bodySid = ecd->u32(labels::BodySID).value_or(0);
            indexSid = ecd->u32(labels::IndexSID).value_or(0);
        }
    }
    if (bodySid == 0 || indexSid == 0) throw FormatError("missing essence container data for the IAB track");

    const auto duration = iab->u64(labels::ContainerDuration);
    if (!duration) throw FormatError("missing ContainerDuration");
    d.containerDuration = *duration;
    // Must be stored before readIndex(), which takes the number of frames from descriptor_.
    descriptor_ = d;
    file_.loadPartitions();
    readIndex(indexSid, bodySid);
}

// Builds frameOffsets_ with one entry per frame plus the end of the clip. Take a clip at file
// position 1000 with a 24-byte header, a 300-byte value, body offset 0 and index offsets 24 and
// 124. The table becomes 1024, 1124, 1324, which gives frames of 100 and 200 bytes.
void ImfIabReader::readIndex(std::uint32_t indexSid, std::uint32_t bodySid) {
    const std::uint64_t count = descriptor_.containerDuration;
    const std::vector<IndexSegment> segments = file_.readIndexSegments(indexSid);
    std::uint64_t entries = 0;
    for (const IndexSegment& s : segments) {
        // A non-zero byte count means frames of equal size, with no offset stored per frame.
        if (s.editUnitByteCount != 0) throw UnsupportedError("constant-size index of IAB essence");
        entries += s.streamOffsets.size();
    }
    // `entries` is bounded by the file size, so the table below is too.
    if (count > entries) throw FormatError("the index table does not cover every frame");
    // The largest 64-bit value marks a frame that no index entry has filled yet.
    std::vector<std::uint64_t> stream(std::size_t(count), std::numeric_limits<std::uint64_t>::max());
    for (const IndexSegment& s : segments) {
        for (std::size_t i = 0; i < s.streamOffsets.size(); ++i) {
            const std::uint64_t pos = std::uint64_t(s.startPosition) + i;
            // Entries past the container duration are ignored, and where segments overlap the
            // later one wins.
            if (pos < count) stream[std::size_t(pos)] = s.streamOffsets[i];
        }
    }

    const std::vector<EssenceRegion> regions = file_.essenceRegions(bodySid);
    if (regions.empty()) throw FormatError("no essence partition for the IAB track");
    // Only the first essence region is read, so the whole clip has to lie within it.
    const EssenceRegion& region = regions.front();
    const KlvHeader clip = readKlvHeader(file_.file(), region.fileStart, region.fileEnd);
    // Tested before the IAB key, so encrypted essence gets its own message.
    if (clip.key.matchesKey(labels::EncryptedTriplet.ul())) throw UnsupportedError("encrypted essence is not supported");
    if (!clip.key.matches(labels::IabClipElement.ul()))
        throw FormatError("the essence is not a clip-wrapped IAB element");

    // Stream offsets count from the first byte of the essence container (the clip's key).
    const std::uint64_t valueBegin = clip.headerSize;
    const std::uint64_t valueEnd = clip.headerSize + clip.length;
    frameOffsets_.assign(std::size_t(count) + 1, 0);
    // Starting at the value keeps frame 0 from pointing into the clip's key or length.
    std::uint64_t previous = valueBegin;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t off = stream[std::size_t(i)];
        if (off == std::numeric_limits<std::uint64_t>::max())
            throw FormatError("frame " + std::to_string(i) + " is missing from the index table");
        // The first test guards the unsigned subtractions after it. Offsets must not decrease, or
        // frameSize() would wrap; equal offsets are allowed and give an empty frame.
        if (off < region.bodyOffset || off - region.bodyOffset < previous || off - region.bodyOffset > valueEnd)
            throw FormatError("index entry of frame " + std::to_string(i) + " points outside the clip");
        previous = off - region.bodyOffset;
        frameOffsets_[std::size_t(i)] = clip.offset + previous;
    }
    // The extra entry lets frameSize() treat the last frame like the others.
    frameOffsets_[std::size_t(count)] = clip.offset + valueEnd;
}

// Follows each static track through sequence, segment and framework to its text object. A
// reference that leads nowhere, or to a set of another kind, skips that branch without an error.
void ImfIabReader::readText() {
    const HeaderMetadata& hm = file_.header();
    std::vector<const MetadataSet*> seen;
    // Lists each object once. Comparing addresses is enough, because the sets stay in place inside
    // the header metadata.
    auto add = [&](const MetadataSet& obj, const std::string& trackName) {
        for (const MetadataSet* s : seen)
            if (s == &obj) return;
        seen.push_back(&obj);
        TextMetadataInfo t;
        t.trackName = trackName;
        t.mimeType = obj.utf16(labels::TextMIMEMediaType).value_or("");
        t.dataDescription = obj.utf16(labels::TextDataDescription).value_or("");
        t.language = obj.utf16(labels::RFC5646TextLanguageCode).value_or("");
        t.streamSid = obj.u32(labels::GenericStreamSID).value_or(0);
        text_.push_back(std::move(t));
    };
    // Named through static tracks first, then any text set the tracks do not reach.
    for (const MetadataSet* track : hm.ofKind(labels::StaticTrack)) {
        const std::string name = track->utf16(labels::TrackName).value_or("");
        const auto seqRef = track->uuid(labels::SequenceRef);
        const MetadataSet* seq = seqRef ? hm.find(*seqRef) : nullptr;
        if (!seq) continue;
        for (const Uuid& c : seq->uuidBatch(labels::StructuralComponents)) {
            const MetadataSet* seg = hm.find(c);
            if (!seg || !seg->is(labels::DMSegment)) continue;
            const auto fwRef = seg->uuid(labels::DMFrameworkRef);
            const MetadataSet* fw = fwRef ? hm.find(*fwRef) : nullptr;
            if (!fw || !fw->is(labels::TextBasedDMFramework)) continue;
            const auto objRef = fw->uuid(labels::TextBasedObjectRef);
            const MetadataSet* obj = objRef ? hm.find(*objRef) : nullptr;
            if (obj && obj->is(labels::GenericStreamTextBasedSet)) add(*obj, name);
        }
    }
    // Has to come second: run first, it would list every object with an empty track name, and the
    // named entries would be dropped as duplicates.
    for (const MetadataSet* obj : hm.ofKind(labels::GenericStreamTextBasedSet)) add(*obj, "");
}

std::uint64_t ImfIabReader::frameSize(std::uint64_t index) const {
    if (!open_) throw UsageError("the reader is not open");
    if (index >= frameCount()) throw UsageError("frame index " + std::to_string(index) + " is past the end");
    return frameOffsets_[std::size_t(index) + 1] - frameOffsets_[std::size_t(index)];
}

// frameSize() also checks that the reader is open and the index is in range. The buffer is not
// enlarged: a frame above its capacity throws. Size and frame number are set only after the read
// has succeeded.
void ImfIabReader::readFrame(std::uint64_t index, FrameBuffer& buffer) const {
    const std::uint64_t size = frameSize(index);
    if (size > buffer.capacity()) {
        const std::string msg = "frame " + std::to_string(index) + " of " + std::to_string(size) +
                                " bytes is larger than the frame buffer";
        logEntry(LogType::Error, msg);
        throw FormatError(msg);
    }
    try {
        file_.file().readAt(frameOffsets_[std::size_t(index)], buffer.data(), std::size_t(size));
    } catch (const Error& e) {
        logEntry(LogType::Error, "Cannot read frame " + std::to_string(index) + ": " + e.what());
        throw;
    }
    buffer.setSize(std::size_t(size));
    buffer.setFrameNumber(index);
}

// Uses the first text whose description is equal to the one given. No match returns false, whereas
// a failed read throws. mimeType may be null if the caller does not need it.
bool ImfIabReader::readTextMetadata(const std::string& description, std::vector<std::uint8_t>& out,
                                    std::string* mimeType) const {
    if (!open_) throw UsageError("the reader is not open");
    for (const TextMetadataInfo& t : text_) {
        if (t.dataDescription != description) continue;
        try {
            out = file_.readGenericStream(t.streamSid, kMaxTextPayload);
        } catch (const Error& e) {
            logEntry(LogType::Error, "Cannot read text-based metadata \"" + description + "\": " + e.what());
            throw;
        }
        if (mimeType) *mimeType = t.mimeType;
        return true;
    }
    return false;
}

}  // namespace tavrel_storage::mxf
