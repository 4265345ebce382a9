/*
 * Writes an IMF IAB track file front to back. open() writes a provisional header, a body partition
 * and the clip's key with a placeholder length, and writeFrame() appends frames and notes their
 * offsets. closeEssence() then fills in the length and writes the index, after which each text
 * gets a generic stream partition of its own. finalize() adds the footer and replaces the header.
 * State::phase enforces this order, so no frame can follow the first text, and after an Error the
 * writer accepts no more work. Both headers are built from the same State, whose ids and creation
 * time are set in open().
 */
#include "mxf/ImfIabWriter.h"

#include "TrackFileWriter.h"

#include "mxf/HeaderMetadata.h"
#include "mxf/IndexTable.h"
#include "mxf/Labels.h"
#include "mxf/LogSink.h"
#include "rules/VersionRules.h"

#include <cstdlib>

namespace tavrel_storage::mxf {

namespace {

// Stream ids link the partitions to the header metadata. The essence and index ids must be the
// same in the partition packs, the index segments and the EssenceContainerData set, or a reader
// cannot find the frames.
constexpr std::uint32_t kEssenceBodySid = 1;
constexpr std::uint32_t kIndexSid = 129;
constexpr std::uint32_t kFirstTextSid = 2;
constexpr std::uint32_t kIabTrackNumber = 0x16010d01;  // from the IAB clip element key
// The width is fixed so that the placeholder and the final length both take 8 bytes, one prefix
// byte and seven for the value. A change in width would move the frames already written.
constexpr unsigned kClipBerWidth = 7;                   // clip lengths up to 2^56 bytes
constexpr unsigned kTextBerWidth = 7;

// What has to be remembered of a text once its payload is in the file: the strings and ids that
// addTextSets() needs for the final header. The payload itself is not kept.
struct TextStream {
    std::string trackName, mimeType, dataDescription, language;
    std::uint32_t sid = 0;
    Uuid trackUid, sequenceUid, segmentUid, frameworkUid, objectUid;
};

}  // namespace

// Both names are filled in, as open() demands of any identity.
WriterIdentity defaultWriterIdentity() {
    WriterIdentity id;
    Uuid::fromText("7a9e3c54-1b2d-4f60-8e71-5c0d2a9b4f13", id.productUuid);
    id.companyName = "Orvane";
    id.productName = "Orvane Tavrel Storage System IDK";
    id.productVersion = tavrel_storage::kStorageVersionText;
    return id;
}

// The phase moves from Closed to Essence, Text and Finalized, or to Failed on an Error. Nothing
// sets it back to Closed, so a writer object produces one file at most.
struct ImfIabWriter::State {
    enum class Phase { Closed, Essence, Text, Finalized, Failed } phase = Phase::Closed;
    ImfIabWriterSettings settings;
    TrackFile out;
    std::uint64_t clipKeyOffset = 0;
    std::vector<std::uint64_t> streamOffsets;  // per frame, from the clip's key
    std::vector<TextStream> texts;
    Timestamp created;
    Umid materialUmid, fileUmid;
    // One id per metadata set. The sets refer to each other by these values, so they must not
    // change between the two header builds.
    Uuid preface, identification, generation, contentStorage, ecd, materialPackage, mpTrack, mpSequence,
        mpClip, filePackage, fpTrack, fpSequence, fpClip, descriptor, subDescriptor, mcaLink;
};

ImfIabWriter::ImfIabWriter() : s_(std::make_unique<State>()) {}

// Defined here because unique_ptr needs the complete State to delete it. It does not call
// finalize(), so the caller must do that to get a complete file.
ImfIabWriter::~ImfIabWriter() noexcept = default;

// Each frame has one recorded offset, so the length of that list is also the duration written to
// the header.
std::uint64_t ImfIabWriter::framesWritten() const { return s_->streamOffsets.size(); }

// Meaningful after open(), which puts a random UUID here if the settings had a nil one.
const Uuid& ImfIabWriter::assetUuid() const { return s_->settings.assetUuid; }

// Called from the catch blocks, which then rethrow. From here on requireState() refuses every
// call.
void ImfIabWriter::fail(const char* what, const std::exception& e) {
    s_->phase = State::Phase::Failed;
    logEntry(LogType::Error, std::string(what) + ": " + e.what());
}

// Checks the settings, fixes the ids, creates the file and leaves it positioned right after the
// clip's length field, ready for the first frame.
void ImfIabWriter::open(const std::string& path, const ImfIabWriterSettings& settings) {
    // Stands outside the try block, so a mistaken second open() does not put a working writer into
    // the Failed phase.
    if (s_->phase != State::Phase::Closed) throw UsageError("the writer was already opened");
    try {
        State& s = *s_;
        // The settings are checked before the file is created, so bad ones leave nothing on disk.
        if (!isSupportedIabEditRate(settings.editRate))
            throw UnsupportedError("unsupported IAB edit rate " + std::to_string(settings.editRate.numerator) + "/" +
                                   std::to_string(settings.editRate.denominator));
        if (settings.audioSamplingRate.numerator <= 0 || settings.audioSamplingRate.denominator <= 0)
            throw UsageError("invalid audio sampling rate");
        if (settings.identity.companyName.empty() || settings.identity.productName.empty())
            throw UsageError("the writer identity needs a company and a product name");
        s.settings = settings;
        if (s.settings.assetUuid.isNil()) s.settings.assetUuid = Uuid::random();
        s.created = Timestamp::nowUtc();
        s.materialUmid = Umid::fromMaterial(Uuid::random());
        // The asset UUID becomes the material part of the file package UMID, which is where the
        // reader takes it from. The material package gets an unrelated random one.
        s.fileUmid = Umid::fromMaterial(s.settings.assetUuid);
        for (Uuid* u : {&s.preface, &s.identification, &s.generation, &s.contentStorage, &s.ecd,
                        &s.materialPackage, &s.mpTrack, &s.mpSequence, &s.mpClip, &s.filePackage, &s.fpTrack,
                        &s.fpSequence, &s.fpClip, &s.descriptor, &s.subDescriptor, &s.mcaLink})
            *u = Uuid::random();
        s.out.create(path);

        // Open, incomplete header inside its reserve; finalize() rewrites it in place.
        PartitionPack header;
        header.operationalPattern = labels::OP1a.ul();
        header.essenceContainers = {labels::GenericContainerMultipleWrappings.ul(), labels::IabClipWrappedContainer.ul()};
        s.out.writeHeader(header, buildHeaderMetadata(), s.settings.headerReserve);

        // Copying the header pack carries over the operational pattern and container labels. The
        // header byte count is cleared because this partition holds no metadata.
        PartitionPack body = s.out.headerPack();
        body.kind = PartitionKind::Body;
        body.closed = body.complete = true;
        body.headerByteCount = 0;
        body.bodySid = kEssenceBodySid;
        s.out.appendPartition(body);

        ByteWriter kl;
        writeKlvHeader(kl, labels::IabClipElement.ul(), 0, kClipBerWidth);
        // Taken before the key is appended: frame offsets and the later length patch both count
        // from the first byte of the key.
        s.clipKeyOffset = s.out.position();
        s.out.append(kl.bytes().data(), kl.size());
        s.phase = State::Phase::Essence;
    } catch (const Error& e) {
        fail(("Cannot create IMF IAB track file \"" + path + "\"").c_str(), e);
        throw;
    }
}

// needOpen rejects a writer that is not yet open or already finalized; essenceOpen also rejects
// one whose clip is closed. The callers run this outside their try blocks, so a call at the wrong
// time throws without making the writer Failed.
void ImfIabWriter::requireState(bool needOpen, bool essenceOpen, const char* what) const {
    const auto phase = s_->phase;
    if (phase == State::Phase::Failed) throw UsageError(std::string(what) + " after a failure");
    if (needOpen && (phase == State::Phase::Closed || phase == State::Phase::Finalized))
        throw UsageError(std::string(what) + " on a writer that is not open");
    if (essenceOpen && phase != State::Phase::Essence)
        throw UsageError(std::string(what) + " after the text metadata");
}

// Frames are stored back to back with no header of their own, so a frame ends where the next one
// starts. The first has offset 24: a 16-byte key and an 8-byte length.
void ImfIabWriter::writeFrame(const std::uint8_t* data, std::size_t size) {
    requireState(true, true, "writeFrame");
    try {
        State& s = *s_;
        s.streamOffsets.push_back(s.out.position() - s.clipKeyOffset);
        s.out.append(data, size);
    } catch (const Error& e) {
        fail("Cannot write IAB frame", e);
        throw;
    }
}

// Ends the clip and moves on to the Text phase. Its callers test for the Essence phase first, so
// it runs once, at the first text or in finalize() if there is none.
void ImfIabWriter::closeEssence() {
    State& s = *s_;
    // Takes off the key and the length field, leaving the value. If the key is at 16384 and the
    // file has grown to 16708, the clip covers 324 bytes and its length is 300.
    const std::uint64_t clipLength = s.out.position() - s.clipKeyOffset - 16 - 1 - kClipBerWidth;
    std::uint8_t ber[1 + kClipBerWidth];
    encodeBer(ber, clipLength, kClipBerWidth);
    // Overwrites only the 8 length bytes behind the key.
    s.out.writeAt(s.clipKeyOffset + 16, ber, sizeof ber);

    // The VBR index in its own partition.
    const auto segments = serializeVbrIndex(s.settings.editRate, kIndexSid, kEssenceBodySid, s.streamOffsets);
    PartitionPack index = s.out.headerPack();
    index.kind = PartitionKind::Body;
    index.closed = index.complete = true;
    index.headerByteCount = 0;
    index.indexByteCount = segments.size();
    index.indexSid = kIndexSid;
    // Zero, because this partition carries no essence.
    index.bodySid = 0;
    s.out.appendPartition(index);
    s.out.append(segments.data(), segments.size());
    s.phase = State::Phase::Text;
}

// Writes one text as a partition with a single KLV element. The first call closes the essence, so
// all frames must have been written by then.
void ImfIabWriter::writeTextMetadata(const std::string& trackName, const std::string& mimeType,
                                     const std::string& dataDescription, const std::uint8_t* data, std::size_t size,
                                     const std::string& language) {
    requireState(true, false, "writeTextMetadata");
    try {
        State& s = *s_;
        if (s.phase == State::Phase::Essence) closeEssence();
        TextStream t;
        t.trackName = trackName;
        t.mimeType = mimeType;
        t.dataDescription = dataDescription;
        t.language = language;
        // The first text gets stream 2, the second 3. The same number goes into the partition pack
        // and the text's header set, which is how a reader gets from one to the other.
        t.sid = kFirstTextSid + std::uint32_t(s.texts.size());
        for (Uuid* u : {&t.trackUid, &t.sequenceUid, &t.segmentUid, &t.frameworkUid, &t.objectUid}) *u = Uuid::random();

        PartitionPack gs = s.out.headerPack();
        gs.kind = PartitionKind::GenericStream;
        gs.closed = gs.complete = true;
        gs.headerByteCount = 0;
        gs.indexSid = 0;
        gs.bodySid = t.sid;
        s.out.appendPartition(gs);
        ByteWriter kl;
        writeKlvHeader(kl, labels::GenericStreamDataElement.ul(), size, kTextBerWidth);
        s.out.append(kl.bytes().data(), kl.size());
        s.out.append(data, size);
        // Recorded only after the payload is written, so the final header lists no text whose
        // write failed.
        s.texts.push_back(std::move(t));
    } catch (const Error& e) {
        fail("Cannot write text-based metadata", e);
        throw;
    }
}

// A second call throws, because a Finalized writer no longer counts as open.
void ImfIabWriter::finalize() {
    requireState(true, false, "finalize");
    try {
        doFinalize();
        s_->phase = State::Phase::Finalized;
    } catch (const Error& e) {
        fail("Cannot finalize IMF IAB track file", e);
        throw;
    }
}

void ImfIabWriter::doFinalize() {
    State& s = *s_;
    // Without any text the clip is still open here, so its length and index have yet to be
    // written.
    if (s.phase == State::Phase::Essence) closeEssence();
    PartitionPack footer = s.out.headerPack();
    footer.closed = footer.complete = true;
    footer.indexSid = 0;
    footer.bodySid = 0;
    // The empty argument stands for index bytes, which already have their own partition. The
    // metadata is built anew because the frame count and the texts are now known.
    s.out.finish(footer, {}, buildHeaderMetadata(), s.settings.headerReserve);
}

// Runs twice. In open() the duration is 0 and there are no texts; in doFinalize() both are final.
// Only State is read, so everything else comes out the same.
std::vector<std::uint8_t> ImfIabWriter::buildHeaderMetadata() const {
    const State& s = *s_;
    const ImfIabWriterSettings& st = s.settings;
    HeaderWriter hw;

    // The text scheme is declared only if a text was written; otherwise the batch stays empty.
    std::vector<Ul> dmSchemes;
    if (!s.texts.empty()) dmSchemes.push_back(labels::TextBasedDMScheme.ul());

    hw.add(SetBuilder(labels::Preface, s.preface)
               .timestamp(labels::LastModifiedDate, s.created)
               .u16(labels::Version, 0x0103)
               .u32(labels::ObjectModelVersion, 1)
               .uuid(labels::PrimaryPackage, s.filePackage)
               .uuidBatch(labels::Identifications, {s.identification})
               .uuid(labels::ContentStorageRef, s.contentStorage)
               .ul(labels::OperationalPattern, labels::OP1a.ul())
               .ulBatch(labels::EssenceContainers,
                        {labels::GenericContainerMultipleWrappings.ul(), labels::IabClipWrappedContainer.ul()})
               .ulBatch(labels::DMSchemes, dmSchemes)
               .ulBatch(labels::ConformsToSpecifications, {labels::ImfIabTrackFileLevel0.ul()}));
    hw.add(identificationSet(s.identification, s.generation, st.identity, s.created));
    hw.add(SetBuilder(labels::ContentStorage, s.contentStorage)
               .uuidBatch(labels::Packages, {s.materialPackage, s.filePackage})
               .uuidBatch(labels::EssenceContainerDataRefs, {s.ecd}));
    hw.add(SetBuilder(labels::EssenceContainerData, s.ecd)
               .umid(labels::LinkedPackageUID, s.fileUmid)
               .u32(labels::IndexSID, kIndexSid)
               .u32(labels::BodySID, kEssenceBodySid));
    addPackageSets(hw);
    addTextSets(hw);
    addDescriptorSets(hw);
    return hw.serialize();
}


// Adds the material package and the file package. The material package's clip refers to the file
// package by UMID and track id, and the file package owns the essence track, the text tracks and
// the descriptor.
void ImfIabWriter::addPackageSets(HeaderWriter& hw) const {
    const State& s = *s_;
    const ImfIabWriterSettings& st = s.settings;
    const std::uint64_t duration = s.streamOffsets.size();
    std::vector<Uuid> fpTracks = {s.fpTrack};
    // The text tracks must be listed here, since addTextSets() only adds the sets themselves.
    for (const TextStream& t : s.texts) fpTracks.push_back(t.trackUid);
    // Adds a track, its sequence and a single source clip over the full duration, counted in
    // frames. Both packages use it with track id 1 and differ in track number and source.
    auto addTimelineTrack = [&](const Uuid& track, const Uuid& seq, const Uuid& clip, std::uint32_t trackNumber,
                                const Umid& sourcePackage, std::uint32_t sourceTrack) {
        hw.add(SetBuilder(labels::TimelineTrack, track)
                   .u32(labels::TrackID, 1)
                   .u32(labels::TrackNumber, trackNumber)
                   .utf16(labels::TrackName, "IA Bitstream")
                   .uuid(labels::SequenceRef, seq)
                   .rational(labels::EditRate, st.editRate)
                   .u64(labels::Origin, 0));
        hw.add(SetBuilder(labels::Sequence, seq)
                   .ul(labels::DataDefinition, labels::SoundDataDefinition.ul())
                   .u64(labels::ComponentLength, duration)
                   .uuidBatch(labels::StructuralComponents, {clip}));
        hw.add(SetBuilder(labels::SourceClip, clip)
                   .ul(labels::DataDefinition, labels::SoundDataDefinition.ul())
                   .u64(labels::ComponentLength, duration)
                   .u64(labels::StartPosition, 0)
                   .umid(labels::SourcePackageID, sourcePackage)
                   .u32(labels::SourceTrackID, sourceTrack));
    };

    hw.add(SetBuilder(labels::MaterialPackage, s.materialPackage)
               .umid(labels::PackageUID, s.materialUmid)
               .utf16(labels::PackageName, "IAB Material Package")
               .timestamp(labels::PackageCreationDate, s.created)
               .timestamp(labels::PackageModifiedDate, s.created)
               .uuidBatch(labels::Tracks, {s.mpTrack}));
    // Source track 1 is the id that addTimelineTrack gives the file package's track.
    addTimelineTrack(s.mpTrack, s.mpSequence, s.mpClip, 0, s.fileUmid, 1);

    hw.add(SetBuilder(labels::SourcePackage, s.filePackage)
               .umid(labels::PackageUID, s.fileUmid)
               .utf16(labels::PackageName, "IAB File Package: clip-wrapped IA bitstream")
               .timestamp(labels::PackageCreationDate, s.created)
               .timestamp(labels::PackageModifiedDate, s.created)
               .uuidBatch(labels::Tracks, fpTracks)
               .uuid(labels::DescriptorRef, s.descriptor));
    // The empty UMID and track 0 end the chain of sources: the file package is the origin of the
    // essence.
    addTimelineTrack(s.fpTrack, s.fpSequence, s.fpClip, kIabTrackNumber, Umid{}, 0);

}

// Writes for each text the chain that ImfIabReader::readText() follows: track, sequence, segment,
// framework, text object. If a link were missing, the reader would still list the text, but
// without its track name.
void ImfIabWriter::addTextSets(HeaderWriter& hw) const {
    const State& s = *s_;
    const std::uint64_t duration = s.streamOffsets.size();
    // Id 1 belongs to the essence track of the same package, so the texts start at 2.
    std::uint32_t trackId = 2;
    for (const TextStream& t : s.texts) {
        hw.add(SetBuilder(labels::StaticTrack, t.trackUid)
                   .u32(labels::TrackID, trackId++)
                   .u32(labels::TrackNumber, 0)
                   .utf16(labels::TrackName, t.trackName)
                   .uuid(labels::SequenceRef, t.sequenceUid));
        hw.add(SetBuilder(labels::Sequence, t.sequenceUid)
                   .ul(labels::DataDefinition, labels::DescriptiveMetadataDataDefinition.ul())
                   .u64(labels::ComponentLength, duration)
                   .uuidBatch(labels::StructuralComponents, {t.segmentUid}));
        hw.add(SetBuilder(labels::DMSegment, t.segmentUid)
                   .ul(labels::DataDefinition, labels::DescriptiveMetadataDataDefinition.ul())
                   .utf16(labels::EventComment, "SMPTE RP 2057 Generic Stream Text-Based Set")
                   .uuid(labels::DMFrameworkRef, t.frameworkUid));
        hw.add(SetBuilder(labels::TextBasedDMFramework, t.frameworkUid).uuid(labels::TextBasedObjectRef, t.objectUid));
        SetBuilder obj(labels::GenericStreamTextBasedSet, t.objectUid);
        obj.ul(labels::TextBasedMetadataPayloadSchemeID, labels::TextBasedDMScheme.ul())
            .utf16(labels::TextMIMEMediaType, t.mimeType);
        // Left out when empty; the reader then reports an empty language.
        if (!t.language.empty()) obj.utf16(labels::RFC5646TextLanguageCode, t.language);
        obj.utf16(labels::TextDataDescription, t.dataDescription).u32(labels::GenericStreamSID, t.sid);
        hw.add(std::move(obj));
    }

}

// Describes the essence and adds the soundfield label subdescriptor. Optional settings are written
// only if present, so a reader can tell an absent value from an empty one.
void ImfIabWriter::addDescriptorSets(HeaderWriter& hw) const {
    const State& s = *s_;
    const ImfIabWriterSettings& st = s.settings;
    const std::uint64_t duration = s.streamOffsets.size();
    SetBuilder desc(labels::IabEssenceDescriptor, s.descriptor);
    // LinkedTrackID 1 is the essence track in the file package, and SampleRate carries the edit
    // rate, as the reader expects.
    desc.uuidBatch(labels::SubDescriptors, {s.subDescriptor})
        .u32(labels::LinkedTrackID, 1)
        .rational(labels::SampleRate, st.editRate)
        .u64(labels::ContainerDuration, duration)
        .ul(labels::EssenceContainer, labels::IabClipWrappedContainer.ul())
        .rational(labels::AudioSamplingRate, st.audioSamplingRate)
        .u8(labels::Locked, 0)
        .u32(labels::ChannelCount, 0)
        .u32(labels::QuantizationBits, st.quantizationBits)
        .ul(labels::SoundEssenceCoding, labels::ImmersiveAudioCoding.ul());
    if (st.referenceImageEditRate) desc.rational(labels::ReferenceImageEditRate, *st.referenceImageEditRate);
    if (st.referenceAudioAlignmentLevel) desc.u8(labels::ReferenceAudioAlignmentLevel, *st.referenceAudioAlignmentLevel);
    hw.add(std::move(desc));

    // Added even if no optional label value is set, because ImfIabReader refuses a file without
    // this set.
    SetBuilder sub(labels::IabSoundfieldLabelSubDescriptor, s.subDescriptor);
    sub.ul(labels::MCALabelDictionaryID, labels::IabMcaLabel.ul())
        .uuid(labels::MCALinkID, s.mcaLink)
        .utf16(labels::MCATagSymbol, "IAB")
        .utf16(labels::MCATagName, "IAB");
    if (!st.spokenLanguage.empty()) sub.text8(labels::RFC5646SpokenLanguage, st.spokenLanguage);
    if (st.mcaTitle) sub.utf16(labels::MCATitle, *st.mcaTitle);
    if (st.mcaTitleVersion) sub.utf16(labels::MCATitleVersion, *st.mcaTitleVersion);
    if (st.mcaAudioContentKind) sub.utf16(labels::MCAAudioContentKind, *st.mcaAudioContentKind);
    if (st.mcaAudioElementKind) sub.utf16(labels::MCAAudioElementKind, *st.mcaAudioElementKind);
    hw.add(std::move(sub));
}

}  // namespace tavrel_storage::mxf
