/*
 * Writes an immersive-audio track file as a header partition, one body partition with a KLV per
 * frame, and a footer with the index table. The calls must come as open, any number of writeFrame,
 * then finalize, and a phase value enforces this. The header metadata is built twice from the same
 * state: in open while no frame exists, and in finalize when the number of frames is known. The
 * offsets gathered by writeFrame supply both the index and that number. A library error within a
 * step puts the writer in a failed phase for good.
 */
#include "mxf/DcpIabWriter.h"

#include "TrackFileWriter.h"

#include "mxf/Errors.h"
#include "mxf/HeaderMetadata.h"
#include "mxf/IndexTable.h"
#include "mxf/Labels.h"
#include "mxf/LogSink.h"

namespace tavrel_storage::mxf {

namespace {

// These two ids tie the file together: the body partition and the footer index carry them, and
// EssenceContainerData links them to the file package. DcpIabReader takes 0 as missing, so neither
// may be 0.
constexpr std::uint32_t kEssenceBodySid = 1;
constexpr std::uint32_t kIndexSid = 129;
constexpr std::uint32_t kTimecodeTrackId = 1;
constexpr std::uint32_t kDataTrackId = 2;
constexpr std::uint32_t kDataTrackNumber = 1;  // the element number of the frame key
// Frame KLVs carry a 0x83 BER length, as readers of these files find them in every file.
constexpr unsigned kFrameBerWidth = 3;
// Three length bytes hold at most 2^24 - 1 = 16777215.
constexpr std::uint64_t kMaxFrameSize = (std::uint64_t(1) << (8 * kFrameBerWidth)) - 1;
// D-Cinema track files are written to the 2004 edition of the file format.
constexpr std::uint16_t kPartitionMinorVersion = 2;
constexpr std::uint16_t kPrefaceVersion = 0x0102;

std::string rateText(const Rational& r) { return std::to_string(r.numerator) + "/" + std::to_string(r.denominator); }

}  // namespace

// The phase moves from Closed to Open to Finalized, and from Closed or Open to Failed on an error.
// Nothing leads back, so one writer object serves one file.
struct DcpIabWriter::State {
    enum class Phase { Closed, Open, Finalized, Failed } phase = Phase::Closed;
    DcpIabWriterSettings settings;
    TrackFile out;
    std::uint64_t essenceStart = 0;            // first byte after the body partition pack
    // The element count doubles as the frame count and as every duration in the metadata.
    std::vector<std::uint64_t> streamOffsets;  // per frame, from essenceStart
    // Taken once in open, so both builds of the header carry the same dates.
    Timestamp created;
    Umid materialUmid, fileUmid;
    // Instance ids by which the metadata sets refer to each other. They are drawn once in open and
    // must stay the same for the header rewrite.
    Uuid preface, identification, generation, contentStorage, ecd, materialPackage, filePackage, descriptor,
        subDescriptor;
    // The ids of one package's timecode and data tracks; the material and the file package each
    // have their own set.
    struct Tracks {
        Uuid timecodeTrack, timecodeSequence, timecode, dataTrack, dataSequence, clip;
    } material, file;

    // Called from catch blocks, which then rethrow. Once the phase is Failed, require() turns down
    // further frames and finalize.
    void fail(const std::string& what, const std::exception& e) {
        phase = Phase::Failed;
        logEntry(LogType::Error, what + ": " + e.what());
    }
    // Calls out of order change nothing in the file; they are refused and logged.
    void require(const char* what) const {
        if (phase == Phase::Open) return;
        const char* when = phase == Phase::Failed      ? " after a failure"
                           : phase == Phase::Finalized ? " after finalize"
                                                       : " before open";
        const UsageError e(std::string("DCP immersive-audio writer: ") + what + when);
        logEntry(LogType::Error, e.what());
        throw e;
    }
    std::vector<std::uint8_t> headerMetadata() const;
    void addPackage(HeaderWriter& hw, const Label& kind, const Uuid& instance, const Umid& umid, const char* name,
                    const Tracks& t, const Umid& clipSource, std::uint32_t clipTrack, std::uint32_t trackNumber) const;
};

DcpIabWriter::DcpIabWriter() : s_(std::make_unique<State>()) {}

// Defined here because State must be complete where its unique_ptr is destroyed. It does not call
// finalize(), so the owner has to do that to get the index and the final header.
DcpIabWriter::~DcpIabWriter() noexcept = default;

std::uint64_t DcpIabWriter::framesWritten() const { return s_->streamOffsets.size(); }

// The reference points into the writer's state and is valid as long as the writer. A nil UUID in
// the settings is replaced in open, so the final value is known only after that.
const Uuid& DcpIabWriter::assetUuid() const { return s_->settings.assetUuid; }

void DcpIabWriter::open(const std::string& path, const DcpIabWriterSettings& settings) {
    State& s = *s_;
    // Thrown outside the try block, so a second open does not disturb a writer that is in the
    // middle of a file.
    if (s.phase != State::Phase::Closed) {
        const UsageError e("DCP immersive-audio writer: open of \"" + path + "\" on a writer already opened");
        logEntry(LogType::Error, e.what());
        throw e;
    }
    try {
        // The settings are checked before the file is created, so a refused setting touches no
        // file. It still ends in the failed phase, and another attempt needs a new writer.
        if (!isSupportedDcpIaEditRate(settings.editRate))
            throw UnsupportedError("unsupported immersive-audio edit rate " + rateText(settings.editRate) +
                                   " (whole rates from 24 to 240 frames per second only)");
        if (settings.identity.companyName.empty() || settings.identity.productName.empty())
            throw UsageError("the writer identity needs a company and a product name");
        s.settings = settings;
        // The timecode base is later taken from the numerator alone, which is the frame rate only
        // when the denominator is 1.
        s.settings.editRate = settings.editRate.reduced();
        if (s.settings.assetUuid.isNil()) s.settings.assetUuid = Uuid::random();
        if (s.settings.immersiveAudioId.isNil()) s.settings.immersiveAudioId = Uuid::random();
        s.created = Timestamp::nowUtc();
        s.materialUmid = Umid::fromMaterial(Uuid::random());
        // Built from the asset UUID, from which DcpIabReader recovers it; the material package has
        // a random one instead.
        s.fileUmid = Umid::fromMaterial(s.settings.assetUuid);
        // All ids must exist before headerMetadata() is first called below, since the sets refer
        // to each other in both directions of the order they are written in.
        for (Uuid* u : {&s.preface, &s.identification, &s.generation, &s.contentStorage, &s.ecd, &s.materialPackage,
                        &s.filePackage, &s.descriptor, &s.subDescriptor})
            *u = Uuid::random();
        for (State::Tracks* t : {&s.material, &s.file})
            for (Uuid* u : {&t->timecodeTrack, &t->timecodeSequence, &t->timecode, &t->dataTrack, &t->dataSequence,
                            &t->clip})
                *u = Uuid::random();
        s.out.create(path);

        // Open, incomplete header inside its reserve; finalize() rewrites it in place.
        PartitionPack header;
        header.minorVersion = kPartitionMinorVersion;
        header.operationalPattern = labels::OPAtom.ul();
        header.essenceContainers = {labels::GenericContainerMultipleWrappings.ul(),
                                    labels::IaDataFrameWrappedContainer.ul()};
        // No frame exists yet, so the durations written here are 0. The same reserve size is
        // passed again in finalize().
        s.out.writeHeader(header, s.headerMetadata(), s.settings.headerReserve);

        // Starts from the header's pack to keep the operational pattern and container labels, then
        // changes what differs: a body partition has no header metadata and names the essence
        // stream.
        PartitionPack body = s.out.headerPack();
        body.kind = PartitionKind::Body;
        body.closed = body.complete = true;
        body.headerByteCount = 0;
        body.bodySid = kEssenceBodySid;
        s.out.appendPartition(body);
        // Must be taken after the partition pack and before the first frame, because the index
        // offsets count from here.
        s.essenceStart = s.out.position();
        s.phase = State::Phase::Open;
    } catch (const Error& e) {
        s.fail("Cannot create DCP immersive-audio track file \"" + path + "\"", e);
        throw;
    }
}

// A frame refused for its size or its missing data also fails the writer, just as a failed write
// does; no further frame is accepted afterwards.
void DcpIabWriter::writeFrame(const std::uint8_t* data, std::size_t size) {
    State& s = *s_;
    s.require("writeFrame");
    try {
        if (size > kMaxFrameSize)
            throw UsageError("frame " + std::to_string(s.streamOffsets.size()) + " of " + std::to_string(size) +
                             " bytes is larger than a frame KLV can hold (" + std::to_string(kMaxFrameSize) + " bytes)");
        // A null pointer is accepted with size 0, which yields a KLV with an empty value.
        if (!data && size > 0) throw UsageError("frame without data");
        ByteWriter kl;
        writeKlvHeader(kl, labels::IaDataFrameElement.ul(), size, kFrameBerWidth);
        // Taken before appending, so it points at the frame's key. With a 16-byte key and a 4-byte
        // length, a first frame of 1000 bytes puts the second at offset 1020.
        const std::uint64_t offset = s.out.position() - s.essenceStart;
        s.out.append(kl.bytes().data(), kl.size());
        s.out.append(data, size);
        // Recorded only after both appends succeed, so a failed frame is not counted and the
        // message below gives its number.
        s.streamOffsets.push_back(offset);
    } catch (const Error& e) {
        s.fail("Cannot write immersive-audio frame " + std::to_string(s.streamOffsets.size()), e);
        throw;
    }
}

// Can succeed only once, and works with no frames too, giving durations of 0.
void DcpIabWriter::finalize() {
    State& s = *s_;
    s.require("finalize");
    try {
        PartitionPack footer = s.out.headerPack();
        footer.closed = footer.complete = true;
        // The footer carries the index and no essence, hence an index id and a body id of 0.
        footer.indexSid = kIndexSid;
        footer.bodySid = 0;
        // The metadata is built anew here, now with the real durations, to replace the header that
        // open() wrote.
        s.out.finish(footer, serializeVbrIndex(s.settings.editRate, kIndexSid, kEssenceBodySid, s.streamOffsets),
                     s.headerMetadata(), s.settings.headerReserve);
        s.phase = State::Phase::Finalized;
    } catch (const Error& e) {
        s.fail("Cannot finalize DCP immersive-audio track file", e);
        throw;
    }
}

// Sets in the order readers of these files meet them: Preface, Identification, ContentStorage,
// EssenceContainerData, the material package and the file package each followed by their timecode
// and data tracks, then the descriptor and its sub-descriptor. The sub-descriptor's properties have
// no static tags; written in this order they take the dynamic tags other files give them.
std::vector<std::uint8_t> DcpIabWriter::State::headerMetadata() const {
    const DcpIabWriterSettings& st = settings;
    HeaderWriter hw;
    // The file package is named as primary; it is the one that describes the essence in this file.
    hw.add(SetBuilder(labels::Preface, preface)
               .timestamp(labels::LastModifiedDate, created)
               .u16(labels::Version, kPrefaceVersion)
               .u32(labels::ObjectModelVersion, 1)
               .uuid(labels::PrimaryPackage, filePackage)
               .uuidBatch(labels::Identifications, {identification})
               .uuid(labels::ContentStorageRef, contentStorage)
               .ul(labels::OperationalPattern, labels::OPAtom.ul())
               .ulBatch(labels::EssenceContainers,
                        {labels::GenericContainerMultipleWrappings.ul(), labels::IaDataFrameWrappedContainer.ul()})
               .ulBatch(labels::DMSchemes, {}));
    hw.add(identificationSet(identification, generation, st.identity, created));
    hw.add(SetBuilder(labels::ContentStorage, contentStorage)
               .uuidBatch(labels::Packages, {materialPackage, filePackage})
               .uuidBatch(labels::EssenceContainerDataRefs, {ecd}));
    // DcpIabReader finds the stream ids by matching this UMID with that of the file package.
    hw.add(SetBuilder(labels::EssenceContainerData, ecd)
               .umid(labels::LinkedPackageUID, fileUmid)
               .u32(labels::IndexSID, kIndexSid)
               .u32(labels::BodySID, kEssenceBodySid));
    // The material package's clip points at the data track of the file package, which is how the
    // two are linked.
    addPackage(hw, labels::MaterialPackage, materialPackage, materialUmid, "IA Material Package", material, fileUmid,
               kDataTrackId, 0);
    // The file package ends the chain of sources, so its clip gets a default UMID and track 0. Its
    // data track has the element number of the frame key.
    addPackage(hw, labels::SourcePackage, filePackage, fileUmid, "IA File Package: frame-wrapped IA data", file, Umid{},
               0, kDataTrackNumber);

    const std::uint64_t duration = streamOffsets.size();
    // SampleRate is the edit rate the reader insists on, and ContainerDuration is the limit it
    // applies to the index.
    hw.add(SetBuilder(labels::IaDataEssenceDescriptor, descriptor)
               .uuidBatch(labels::SubDescriptors, {subDescriptor})
               .u32(labels::LinkedTrackID, kDataTrackId)
               .rational(labels::SampleRate, st.editRate)
               .u64(labels::ContainerDuration, duration)
               .ul(labels::EssenceContainer, labels::IaDataFrameWrappedContainer.ul())
               .ul(labels::DataEssenceCoding, labels::ImmersiveAudioCoding.ul()));
    hw.add(SetBuilder(labels::IaDataEssenceSubDescriptor, subDescriptor)
               .uuid(labels::ImmersiveAudioID, st.immersiveAudioId)
               .u32(labels::FirstFrame, st.firstFrame)
               .u16(labels::MaxChannelCount, st.maxChannelCount)
               .u16(labels::MaxObjectCount, st.maxObjectCount)
               .u8(labels::ImmersiveAudioVersion, st.immersiveAudioVersion));
    return hw.serialize();
}

// Adds seven sets: the package, then track, sequence and component for the timecode, and the same
// for the data. Both packages get the same structure, rate and duration; they differ in ids, name,
// clip source, track number and descriptor.
void DcpIabWriter::State::addPackage(HeaderWriter& hw, const Label& kind, const Uuid& instance, const Umid& umid,
                                     const char* name, const Tracks& t, const Umid& clipSource,
                                     std::uint32_t clipTrack, std::uint32_t trackNumber) const {
    const std::uint64_t duration = streamOffsets.size();
    const Rational rate = settings.editRate;
    SetBuilder package(kind, instance);
    package.umid(labels::PackageUID, umid)
        .utf16(labels::PackageName, name)
        .timestamp(labels::PackageCreationDate, created)
        .timestamp(labels::PackageModifiedDate, created)
        .uuidBatch(labels::Tracks, {t.timecodeTrack, t.dataTrack});
    // Only the file package refers to the descriptor. This must be added before the builder is
    // moved from below.
    if (kind.ul() == labels::SourcePackage.ul()) package.uuid(labels::DescriptorRef, descriptor);
    hw.add(std::move(package));

    hw.add(SetBuilder(labels::TimelineTrack, t.timecodeTrack)
               .u32(labels::TrackID, kTimecodeTrackId)
               .u32(labels::TrackNumber, 0)
               .utf16(labels::TrackName, "Timecode Track")
               .uuid(labels::SequenceRef, t.timecodeSequence)
               .rational(labels::EditRate, rate)
               .u64(labels::Origin, 0));
    hw.add(SetBuilder(labels::Sequence, t.timecodeSequence)
               .ul(labels::DataDefinition, labels::TimecodeDataDefinition.ul())
               .u64(labels::ComponentLength, duration)
               .uuidBatch(labels::StructuralComponents, {t.timecode}));
    // At 24/1 the base is 24; the count starts at 0 without drop-frame.
    hw.add(SetBuilder(labels::TimecodeComponent, t.timecode)
               .ul(labels::DataDefinition, labels::TimecodeDataDefinition.ul())
               .u64(labels::ComponentLength, duration)
               .u16(labels::RoundedTimecodeBase, std::uint16_t(rate.numerator))  // whole rates only
               .u64(labels::StartTimecode, 0)
               .u8(labels::DropFrame, 0));

    hw.add(SetBuilder(labels::TimelineTrack, t.dataTrack)
               .u32(labels::TrackID, kDataTrackId)
               .u32(labels::TrackNumber, trackNumber)
               .utf16(labels::TrackName, "IA Data Track")
               .uuid(labels::SequenceRef, t.dataSequence)
               .rational(labels::EditRate, rate)
               .u64(labels::Origin, 0));
    hw.add(SetBuilder(labels::Sequence, t.dataSequence)
               .ul(labels::DataDefinition, labels::DataEssenceTrackDefinition.ul())
               .u64(labels::ComponentLength, duration)
               .uuidBatch(labels::StructuralComponents, {t.clip}));
    // One clip covers the whole track from position 0, so its length equals that of the sequence
    // holding it.
    hw.add(SetBuilder(labels::SourceClip, t.clip)
               .ul(labels::DataDefinition, labels::DataEssenceTrackDefinition.ul())
               .u64(labels::ComponentLength, duration)
               .u64(labels::StartPosition, 0)
               .umid(labels::SourcePackageID, clipSource)
               .u32(labels::SourceTrackID, clipTrack));
}

}  // namespace tavrel_storage::mxf
