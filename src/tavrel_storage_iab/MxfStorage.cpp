/*
 * Presents an IAB track file as a read-only print master. The factory checks the path, stacks the
 * frame providers and constructs the storage, whose build step reads frame 0, settles rate, depth
 * and length, takes the metadata chunk, lays out beds and then objects, and for IMF applies the
 * ADM. From then on seek and the reads share one sample position, and reads check each frame they
 * get against that layout before copying samples and sending events. The channel index ties it
 * together: it selects the buffer plane, the storage id and the program modes.
 */
#include "MxfStorage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "adm/ImfMxfAdmHelper.h"
#include "adm/OvmdXml.h"
#include "iab/CodecLog.h"
#include "iab/FrameRates.h"
#include "iab/decoder/FrameDecoder.h"
#include "ovmd/OvmdSettings.h"
#include "print_master/MetadataRecordConversion.h"
#include "rules/BedChannelLabels.h"
#include "rules/FolderRules.h"
#include "rules/IabRules.h"
#include "rules/TrimRules.h"

namespace tavrel_storage::iab {

namespace {

constexpr uint32_t kMaxChannels = 128;
// Fillers never take a master past the object count every format and the engine accept.
constexpr uint32_t kMaxObjects = 118;
constexpr uint32_t kNoBedChannel = kIabNoBedChannel;
const char kAdmDescription[] = "urn:ebu:metadata-schema:ebuCore_2016";

double sample_rate_of(const SharedInfo& info) { return double(iab_sample_rate_hz(info.sampleRate)); }

// Integer planes take the left-justified samples as they are; float planes scale by 2^-31.
inline void put(int32_t* out, const int32_t* in, uint64_t n) { std::memcpy(out, in, n * sizeof(int32_t)); }
// Full negative scale becomes exactly -1.0, and 1073741824 becomes 0.5.
inline void put(float* out, const int32_t* in, uint64_t n) {
    constexpr float kScale = 1.0f / 2147483648.0f;
    for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]) * kScale;
}

template <class T>
void copySamples(T* plane, const std::vector<int32_t>& samples, uint64_t from, uint64_t count) {
    // A frame shorter than it should be (never from our decoder) reads as silence past its end.
    const uint64_t have = from < samples.size() ? std::min<uint64_t>(count, samples.size() - from) : 0;
    // Nothing is copied when `from` lies past the end, so no pointer beyond the samples is used.
    // With 2000 samples, from 1900 and count 200, 100 samples are copied and 100 are zeroed.
    if (have) put(plane, samples.data() + from, have);
    if (have < count) std::memset(static_cast<void*>(plane + have), 0, (count - have) * sizeof(T));
}

// A ChannelID as "0x0B".
std::string hexId(uint32_t channelId) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(channelId));
    return text;
}

std::string unknownChannelIdText(uint32_t channelId) {
    return "Unknown bed ChannelID " + hexId(channelId) + ": no bed channel reads as it.";
}

}  // namespace

// ---- Factory

MxfStorage::Factory::Factory(tavrel_storage_sys_s* sys)
    : sys_(sys), logger_(tavrel_storage_get_logger(sys, "MxfStorage::Factory")) {}

namespace {

// Refuses paths that are not regular files and writable access, before any file is opened.
template <class FileError>
void checkOpen(Logger* logger, const std::filesystem::path& path, const OpenOptions& options) {
    // The overload with an error code answers false for a missing or unreachable path instead of
    // throwing a filesystem error, so callers get the exception type of the interface they called.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        log_line(logger, "Cannot find file " + path.generic_string(), kLogError);
        throw FileError();
    }
    if (options.accessMode != PrintmasterStorage::ReadOnly) {
        log_line(logger, "Only read-only access is supported", kLogError);
        throw FileError();
    }
}

}  // namespace

std::shared_ptr<PrintmasterStorageDesc> MxfStorage::Factory::openDesc(const std::filesystem::path& path,
                                                                      const OpenOptions& options) {
    checkOpen<PrintmasterStorageDesc::FileException>(logger_, path, options);
    return buildStorage(path);
}

std::shared_ptr<PrintmasterStorage> MxfStorage::Factory::openStorage(std::shared_ptr<PrintmasterStorageDesc> desc,
                                                                     const OpenOptions&) {
    // Description and storage are one object here, so opening the storage is a cast. A description
    // of another kind gives null.
    return std::dynamic_pointer_cast<MxfStorage>(desc);
}

std::shared_ptr<PrintmasterStorage> MxfStorage::Factory::openStorageAtPath(const std::filesystem::path& path,
                                                                           const OpenOptions& options) {
    checkOpen<PrintmasterStorage::FileIoException>(logger_, path, options);
    return buildStorage(path);
}

std::shared_ptr<PrintmasterStorage> MxfStorage::Factory::createStorage(const std::filesystem::path&,
                                                                       std::shared_ptr<PrintmasterStorageDesc> desc,
                                                                       const OpenOptions& options) {
    // Nothing is created on disk: the path is ignored and the description's own storage is
    // returned.
    return openStorage(std::move(desc), options);
}

std::shared_ptr<MxfStorage> MxfStorage::Factory::buildStorage(const std::filesystem::path& path) {
    try {
        // Frames pass through three layers: packed from the file, unpacked into samples and
        // events, then cached. The cache of 2 matters because reads, seeks and the event queries
        // ask for the same frame again and again. The storage shares the packed provider's reader
        // to fetch the text metadata.
        auto packed = std::make_shared<MxfPackedFrameProvider>(sys_, std::make_shared<DefaultMxfReaderFactory>(), path);
        auto unpacked = std::make_shared<UnpackedFrameProviderImpl>(sys_, packed, path.string());
        auto cache = std::make_shared<CachingUnpackedFrameProvider>(unpacked, 2);
        return make_mxf_storage(sys_, cache, packed->getDescriptor(), packed->getReader(), path);
    } catch (const FrameDecoderInvalidSharedInfoException&) {
        log_line(logger_, "Error opening " + path.generic_string(), kLogError);
        throw PrintmasterStorageDesc::InvalidFormatException();
    }
}

std::shared_ptr<MxfStorage> make_mxf_storage(tavrel_storage_sys_s* sys, std::shared_ptr<UnpackedFrameProvider> provider,
                                             std::shared_ptr<MxfDescriptor> descriptor,
                                             std::shared_ptr<MxfReader> reader, const std::filesystem::path& path) {
    return std::make_shared<MxfStorage>(sys, std::move(provider), std::move(descriptor), std::move(reader), path);
}

// ---- Construction

MxfStorage::MxfStorage(tavrel_storage_sys_s* sys, std::shared_ptr<UnpackedFrameProvider> provider,
                       std::shared_ptr<MxfDescriptor> descriptor, std::shared_ptr<MxfReader> reader,
                       const std::filesystem::path& path)
    : GenericPrintmasterStorage(sys, 48000.0, false, 0, false, PrintmasterStorage::Internal),
      GenericPrintmasterStorageDesc(FrameRateCode::Fps24, 0.0, 0.0, 48000.0, 3),
      provider_(std::move(provider)),
      logger_(tavrel_storage_get_logger(sys, "MxfStorage")),
      file_(path.string()),
      reader_(std::move(reader)),
      descriptor_(std::move(descriptor)) {
    std::error_code ec;
    // If the absolute path can't be worked out, the path is recorded as it was given.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    addMasterFile(ec ? path : absolute);
    build(path);
}

MxfStorage::~MxfStorage() = default;

std::string MxfStorage::inFile(const std::string& text) const {
    return file_.empty() ? text : text + " (in " + file_ + ")";
}

void MxfStorage::addChannelId(uint32_t storageId, uint32_t channelIndex) {
    // Storage ids have to be unique because events are matched to channels through them; a failed
    // emplace means the id is taken.
    if (!channelIds_.emplace(storageId, channelIndex).second) {
        log_line(logger_, "Two channels share the element id " + std::to_string(storageId), kLogError);
        TAVREL_THROW(PrintmasterStorageDesc::DuplicateChannelException());
    }
    // The id lands at the position equal to its channel index only because callers add channels in
    // index order, with none skipped.
    idOfIndex_.push_back(storageId);
}

void MxfStorage::build(const std::filesystem::path& path) {
    FrameRateCode candidate;
    if (descriptor_) {
        GenericPrintmasterStorageDesc::sampleRate = descriptor_->sampleRate;
        isImf_ = descriptor_->isImf;
        // For a DCP file the edit rate is just a first candidate: if it gives no known rate, the
        // rate in frame 0 is used below.
        candidate = frame_rate_from_fps(descriptor_->editRate, false);
        if (descriptor_->bitDepth == 16) sampleFormat = 2;
        else if (descriptor_->bitDepth == 24) sampleFormat = 3;
    }

    // Frame 0 is needed before anything is laid out, since the beds, the objects and, for DCP, the
    // audio format are read from it.
    const std::shared_ptr<SourceFrame> first = provider_->getFrame(0);
    if (!first) {
        log_line(logger_, "The first frame could not be read.", kLogError);
        TAVREL_THROW(PrintmasterStorageDesc::InvalidFormatException());
    }
    FrameRateCode rate = candidate;
    // A DCP descriptor carries no sample rate or depth, so both come from the frame, where depth
    // code 0 stands for 16-bit and 1 for 24-bit. An IMF file keeps what its header says, and the
    // frame is checked against it later.
    if (!isImf_) {
        GenericPrintmasterStorageDesc::sampleRate = sample_rate_of(first->sharedInfo);
        if (first->sharedInfo.bitDepth == 0) sampleFormat = 2;
        else if (first->sharedInfo.bitDepth == 1) sampleFormat = 3;
        if (!rate.isIndicated()) rate = first->sharedInfo.getFrameRate();
    }
    frameRate = rate;
    if (rate != FrameRateCode::Fps23_976 && rate != FrameRateCode::Fps24 && rate != FrameRateCode::Fps25 &&
        rate != FrameRateCode::Fps30) {
        // Named with the file: a rate of the framework's table (48 to 120) is no rate we convert.
        log_line(logger_,
                 "Unsupported frame rate: " + refused_frame_rate_text(rate, descriptor_ ? descriptor_->editRate : 0.0) +
                     " fps" + (path.empty() ? std::string() : " (in " + quoted_path(path.string()) + ")") + ".",
                 kLogError);
        TAVREL_THROW(PrintmasterStorageDesc::InvalidFormatException());
    }
    // Sample format 3 is the 24-bit one, as set from the header's bit depth above.
    if (isImf_ && sampleFormat != 3) {
        log_line(logger_, "Invalid IMF IAB track file bit depth: expecting 24-bit PCM.", kLogError);
        TAVREL_THROW(PrintmasterStorage::InvalidSampleFormatException());
    }
    // The first frame of action counted in frames of the final rate (the edit rate may give none).
    // An IMF file has none of its own: only our metadata chunk can carry one.
    ffoa = isImf_ ? -1.0 : descriptor_ ? double(descriptor_->firstFrame) / frame_rate_to_fps(rate) : 0.0;

    const double hz = GenericPrintmasterStorageDesc::sampleRate;
    GenericPrintmasterStorage::sampleRate = hz;
    // All sample-to-frame arithmetic divides by this value, so a zero has to be refused here. At
    // 48000 Hz it is 2000 for 24 fps and 2002 for 23.976 fps.
    spf_ = samples_per_frame(rate, hz);
    if (spf_ == 0) {
        log_line(logger_, "Unsupported sample rate.", kLogError);
        TAVREL_THROW(PrintmasterStorage::UnsupportedSampleRateException());
    }
    // Without a descriptor the storage stands for a single frame held in memory.
    frameCount_ = descriptor_ ? uint32_t(descriptor_->frameCount) : 1;
    // Widened before multiplying: 3,000,000 frames of 2000 samples make 6,000,000,000, which
    // doesn't fit in 32 bits.
    sampleCount = uint64_t(frameCount_) * spf_;
    endPosition = sampleCount;

    // The chunk is read before the layout because is_tavrel, which it sets, decides how the
    // channels below get their ids.
    if (isImf_) loadMetadata({});
    else metadata.tavrel_ovmd.content_type = 1;
    const bool ownIds = metadata.tavrel_ovmd.is_tavrel != 0;

    uint32_t index = 0;
    for (const auto& frameBed : first->beds) {
        Bed bed("", "");
        for (const auto& channel : frameBed) {
            const uint32_t bedChannel = iab_channel_id_to_bed_channel_id(channel->channelId);
            if (bedChannel == kNoBedChannel)
                TAVREL_THROW_MSG(PrintmasterStorageDesc::InvalidFormatException(),
                                 inFile(unknownChannelIdText(channel->channelId)));
            // With our own chunk the id is the element number stored in the frame, otherwise the
            // running index. An element numbered 7 in first place gets id 7 in the one case and 0
            // in the other.
            const uint32_t id = ownIds ? channel->elementNumber : index;
            bed.addChannel(BedChannel(id, bedChannel, index));
            addChannelId(id, index);
            // This table covers bed channels only. An index past its end therefore belongs to an
            // object, and the label methods rely on that.
            channelIdOfIndex_.push_back(channel->channelId);
            ++index;
        }
        addBed(bed);
    }
    const uint32_t bedChannels = index;
    // Objects go on counting where the beds stopped: after 10 bed channels the first object has
    // index 10.
    for (const auto& object : first->objects) {
        const uint32_t id = ownIds ? uint32_t(object->elementNumber) : index;
        addObject(Object(id, index, "", ""));
        addChannelId(id, index);
        ++index;
    }
    // Later frames may hold more objects than frame 0, so the track is filled up with silent ones
    // to give them planes. An IMF file with our own chunk is left out, because its object count is
    // taken as exact.
    if (reader_ && (!isImf_ || !ownIds) && bedChannels + objects.size() < kMaxChannels) {
        // Filler ids start above the highest id in use, so they can't collide with an earlier one.
        uint32_t next = channelIds_.empty() ? 0 : channelIds_.rbegin()->first + 1;
        // With 10 bed channels this stops at 118 objects, 128 channels in all. With 6 it also
        // stops at 118 objects, and with 12 the channel limit stops it at 116.
        while (bedChannels + objects.size() < kMaxChannels && objects.size() < kMaxObjects) {
            addObject(Object(next, index, "", ""));
            addChannelId(next, index);
            ++next;
            ++index;
        }
    }
    // Frame 0 goes through the same check as every frame read later, and only once the layout it
    // is compared with is complete.
    if (!checkFrameConsistency(first)) TAVREL_THROW(PrintmasterStorageDesc::InvalidFrameException());
    if (isImf_) {
        loadAdm();
        // The chunk counts its first frame of action from the start, which the ADM has now set.
        if (chunkFirstAction_ >= 0.0) ffoa = offset + chunkFirstAction_;
    }
    // A file's labels are settled once its ADM has spoken; a frame in memory waits for its caller's.
    if (reader_ && !bedLabelsAreUnique()) TAVREL_THROW(PrintmasterStorageDesc::DuplicateChannelException());
    // Written last, from the settled rate, so it replaces whatever the chunk said.
    metadata.tavrel_ovmd.frames_per_second = ovmd_frames_per_second_from_frame_rate(frameRate.code());
}

std::shared_ptr<PrintmasterStorageDesc> MxfStorage::getDesc() {
    // The description is this same object, which is why openStorage can cast it back. It needs an
    // owning shared_ptr, so it can't be called from the constructor.
    return std::static_pointer_cast<PrintmasterStorageDesc>(shared_from_this());
}

void MxfStorage::loadMetadata(const std::filesystem::path&) {
    if (!reader_) return;
    // Cleared first, so that a file without a chunk counts as not ours and its channels are
    // numbered by index.
    metadata.tavrel_ovmd.is_tavrel = 0;
    std::vector<uint8_t> payload;
    if (!reader_->readMetadata(tavrel_storage_adm::kOvmdWrapperNamespace, payload)) return;
    const std::string text(payload.begin(), payload.end());
    // A damaged chunk costs its settings, not the audio: the file reads on with defaults.
    auto errors = [this](const std::string& message) { log_line(logger_, message, kLogWarning); };
    if (tavrel_storage_adm::decode_ovmd_xml(text, metadata, errors)) {
        const double first = tavrel_storage_adm::ovmd_first_action_frame_seconds(metadata.tavrel_ovmd);
        chunkFirstAction_ = first;
        // The value -1.0 means no first frame of action and must stay as it is; adding the offset
        // would turn it into a real-looking time.
        ffoa = first == -1.0 ? -1.0 : offset + first;
        for_each_trim_record(metadata.tavrel_sup_ovmd.trim_config_data,
                             [this](uint8_t config, const tavrel_storage_trim_mode_record& record) {
                                 setTrimModeRecord(config, record);
                             });
        // The count comes from the file, so it is brought into range before it sizes the table; a
        // negative count becomes 0.
        const int32_t count = std::clamp<int32_t>(metadata.tavrel_sup_ovmd.object_count, 0, TAVREL_OVMD_MAX_OBJECTS);
        // Entries are looked up by channel index, bed channels included, so entry 0 belongs to the
        // first bed channel when there is one.
        programModes_.assign(std::size_t(count), ProgramModes{});
        for (int32_t n = 0; n < count; ++n) {
            ProgramModes& m = programModes_[std::size_t(n)];
            tavrel_storage_adm::ovmd_to_program_modes(metadata, uint32_t(n), m[0], m[1], m[2], errors);
        }
    } else {
        log_line(logger_, "Failed to extract OVMD data. Setting default values", kLogWarning);
        // Decoding writes straight into the metadata, so the flag may have been set before it
        // failed. Resetting it keeps the layout from trusting element numbers.
        metadata.tavrel_ovmd.is_tavrel = 0;
    }
}

void MxfStorage::loadAdm() {
    if (!reader_) return;
    std::vector<uint8_t> payload;
    // A missing ADM is a warning and an empty one is passed over, but one that can't be
    // interpreted ends the opening with a format error.
    if (!reader_->readMetadata(kAdmDescription, payload)) {
        log_line(logger_, "Failed to extract ADM metadata.", kLogWarning);
        return;
    }
    if (payload.empty()) return;
    tavrel_storage_adm::ImfMxfAdmHelper helper(GenericPrintmasterStorage::getSys(), file_);
    const std::string text(payload.begin(), payload.end());
    // The helper reports each speaker label through this callback. It can only refine a bed
    // channel that build has already laid out, so loadAdm has to run after the beds exist.
    const auto labels = [this](uint32_t channelIndex, const std::string& label, std::optional<uint32_t> bedChannelId) {
        takeAdmLabel(channelIndex, label, bedChannelId);
    };
    if (!helper.admToDesc(text, *this, metadata.tavrel_ovmd.is_tavrel != 0, labels))
        TAVREL_THROW(PrintmasterStorageDesc::InvalidFormatException());
}

std::string MxfStorage::channelIdText(uint32_t channelIndex) const {
    // An index outside the bed channels reads as "0x00", so messages can be built for one without
    // a further check.
    return hexId(channelIndex < channelIdOfIndex_.size() ? channelIdOfIndex_[channelIndex] : 0);
}

void MxfStorage::takeAdmLabel(uint32_t channelIndex, const std::string& label, std::optional<uint32_t> bedChannelId) {
    // Indices past the bed channels belong to objects, which have no speaker label to settle.
    if (channelIndex >= channelIdOfIndex_.size()) return;
    // An absent label, or one that is none of the forms we read, leaves the ChannelID's reading.
    if (!bedChannelId) {
        if (!label.empty())
            log_line(logger_,
                     "The ADM speaker label \"" + label + "\" of the bed channel with ChannelID " +
                         channelIdText(channelIndex) + " names no bed channel we know: the ChannelID decides.",
                     kLogWarning);
        return;
    }
    // The label wins only where the ChannelID can be read that way. It is remembered only if it
    // changed the default reading, so that bedLabelsAreUnique blames labels just where they made a
    // difference.
    if (chooseBedLabel(channelIndex, *bedChannelId)) {
        if (*bedChannelId != iab_channel_id_to_bed_channel_id(channelIdOfIndex_[channelIndex]))
            admLabelOfIndex_[channelIndex] = label;
        return;
    }
    // The current reading is looked up for the message alone; nothing is changed on this path.
    uint32_t reading = kNoBedChannel;
    for (const auto& bed : beds)
        for (const auto& channel : bed->channels)
            if (channel->index == channelIndex) reading = channel->channel;
    log_line(logger_,
             "The ADM speaker label \"" + label + "\" (" + bed_channel_label(*bedChannelId) +
                 ") disagrees with the bed channel's ChannelID " + channelIdText(channelIndex) + " (" +
                 bed_channel_label(reading) + "): the ChannelID decides.",
             kLogWarning);
}

bool MxfStorage::chooseBedLabel(uint32_t channelIndex, uint32_t bedChannelId) {
    // A refusal leaves the channel untouched, and the caller can tell from the result that the
    // ChannelID's reading stands.
    if (channelIndex >= channelIdOfIndex_.size() || !iab_channel_id_reads_as(channelIdOfIndex_[channelIndex], bedChannelId))
        return false;
    for (const auto& bed : beds)
        for (const auto& channel : bed->channels)
            if (channel->index == channelIndex) channel->channel = bedChannelId;
    return true;
}

bool MxfStorage::bedLabelsAreUnique() const {
    // Each pair of channels is compared within one bed, so two different beds may carry the same
    // label. The first collision ends the search.
    for (const auto& bed : beds) {
        for (std::size_t i = 0; i < bed->channels.size(); ++i) {
            for (std::size_t j = i + 1; j < bed->channels.size(); ++j) {
                const BedChannel& a = *bed->channels[i];
                const BedChannel& b = *bed->channels[j];
                if (a.channel != b.channel) continue;
                // Where an ADM label gave either channel its label, the labels collide, not the ids.
                const auto labelled = [this](const BedChannel& c) {
                    const auto it = admLabelOfIndex_.find(c.index);
                    return "ChannelID " + channelIdText(c.index) +
                           (it == admLabelOfIndex_.end() ? ", which reads as " + std::string(bed_channel_label(c.channel))
                                                         : ", labelled \"" + it->second + "\"");
                };
                // The label message is used if either channel was changed by the ADM, because the
                // file's ChannelIDs alone need not have collided.
                if (admLabelOfIndex_.count(a.index) || admLabelOfIndex_.count(b.index)) {
                    log_line(logger_,
                             inFile("The ADM speaker labels put two bed channels on " +
                                    std::string(bed_channel_label(a.channel)) + ": " + labelled(a) + ", and " +
                                    labelled(b) + "; a bed carries each label once."),
                             kLogError);
                    return false;
                }
                log_line(logger_,
                         inFile("Bed channels with ChannelIDs " + channelIdText(a.index) + " and " +
                                channelIdText(b.index) + " both read as " + bed_channel_label(a.channel) +
                                ": a bed carries each label once."),
                         kLogError);
                return false;
            }
        }
    }
    return true;
}

bool MxfStorage::checkFrameConsistency(const std::shared_ptr<SourceFrame>& frame) {
    auto fail = [this](const std::string& text) {
        log_line(logger_, inFile(text), kLogError);
        return false;
    };
    auto which = [&frame] { return "Frame " + std::to_string(frame->frameIndex) + " (the first is frame 0)"; };
    // Returned at once, ahead of the comparisons below, since the coding alone rules the frame out
    // for IMF.
    if (isImf_ && frame->usesDlc) return fail(which() + " is DLC-encoded; an IMF IAB frame holds PCM only.");
    // Each value that differs named as the frame holds it beside what the track gives.
    const SharedInfo& info = frame->sharedInfo;
    // Differences in rate, frame rate and depth are gathered into one message, so a frame that is
    // wrong in several ways is described in a single log line.
    std::string differences;
    const auto note = [&differences](const std::string& text) {
        differences += (differences.empty() ? "" : "; ") + text;
    };
    const double hz = sample_rate_of(info);
    if (hz != GenericPrintmasterStorageDesc::sampleRate)
        note("its audio is at " + std::to_string(uint64_t(hz)) + " Hz where the track's is at " +
             std::to_string(uint64_t(GenericPrintmasterStorageDesc::sampleRate)) + " Hz");
    if (info.getFrameRate() != frameRate)
        note("its frame rate is " + refused_frame_rate_text(info.getFrameRate(), 0.0) + " fps where the track's " +
             (descriptor_ && isImf_ ? "edit rate gives " : "is ") + refused_frame_rate_text(frameRate, 0.0) + " fps");
    // Depth 0 marks an unknown code and is refused even before it is compared with the track.
    const unsigned depth = info.bitDepth == 0 ? 16 : info.bitDepth == 1 ? 24 : 0;
    if (depth == 0 || depth != getBitsPerSample())
        note("its samples are " + (depth ? std::to_string(depth) + "-bit" : std::string("of an unknown depth")) +
             " where the track's are " + std::to_string(getBitsPerSample()) + "-bit");
    if (!differences.empty()) return fail(which() + " does not match the track: " + differences + ".");
    // Every frame lays its beds out as the first one did.
    auto differs = [&](const std::string& what) {
        return fail(which() + " lays its beds out otherwise than the first frame: " + what);
    };
    // Bed and channel counts are compared before the loops below index into the frame by the
    // track's layout; a smaller frame would otherwise be read past its end.
    if (frame->beds.size() != beds.size())
        return differs(std::to_string(frame->beds.size()) + " beds where it had " + std::to_string(beds.size()) + ".");
    for (std::size_t b = 0; b < beds.size(); ++b) {
        if (frame->beds[b].size() != beds[b]->channels.size())
            return differs("a bed of " + std::to_string(frame->beds[b].size()) + " channels where it had " +
                           std::to_string(beds[b]->channels.size()) + ".");
        for (std::size_t c = 0; c < beds[b]->channels.size(); ++c) {
            const uint32_t channelId = frame->beds[b][c]->channelId;
            if (iab_channel_id_to_bed_channel_id(channelId) == kNoBedChannel) {
                log_line(logger_, inFile(which() + ": " + unknownChannelIdText(channelId)), kLogError);
                return false;
            }
            const uint32_t index = beds[b]->channels[c]->index;
            // The comparison uses the ChannelID noted from frame 0, not the bed label, because an
            // ADM may have changed the label while the frames still carry the same id.
            if (index >= channelIdOfIndex_.size() || channelIdOfIndex_[index] != channelId)
                return differs("ChannelID " + hexId(channelId) + " where it had " + channelIdText(index) + ".");
        }
    }
    const std::string objectCount = which() + " holds " + std::to_string(frame->objects.size()) +
                                    " objects where the track holds " + std::to_string(objects.size()) + ".";
    // The count must match exactly where no fillers were added: a frame in memory, or an IMF file
    // with our own chunk. Elsewhere fewer is fine, so a frame of 5 objects passes on a track of
    // 118.
    if ((!reader_ || (isImf_ && metadata.tavrel_ovmd.is_tavrel != 0)) && frame->objects.size() != objects.size())
        return fail(objectCount);
    // Objects past the description's own would have no plane to go to.
    if (frame->objects.size() > objects.size()) return fail(objectCount);
    return true;
}

// ---- Writing is refused

uint64_t MxfStorage::writeAudioAndClearEvents(uint64_t, uint64_t, const MultiChannelBuffer<int32_t>&,
                                              const std::vector<InputControlEvent>&) {
    // The master is read-only, so this and the calls below that would change it throw before
    // touching any state, in line with checkOpen, which accepts no other access mode.
    TAVREL_THROW(PrintmasterStorage::InvalidAccessModeException());
}
uint64_t MxfStorage::writeAudioAndClearEvents(uint64_t, uint64_t, const MultiChannelBuffer<float>&,
                                              const std::vector<InputControlEvent>&) {
    TAVREL_THROW(PrintmasterStorage::InvalidAccessModeException());
}
void MxfStorage::writeSync(ProgressCallback, void*) { TAVREL_THROW(PrintmasterStorage::InvalidAccessModeException()); }
bool MxfStorage::setArmed(bool) { TAVREL_THROW(PrintmasterStorage::InvalidAccessModeException()); }
void MxfStorage::setEventAttributeStatic(InputControlEvent) {
    TAVREL_THROW(PrintmasterStorage::InvalidAccessModeException());
}

// ---- Reading

std::shared_ptr<SourceFrame> MxfStorage::frameAt(uint64_t frame) {
    // Compared in 64 bits before the cast below; a frame number of 4294967296 would otherwise wrap
    // round to frame 0.
    if (frame >= frameCount_) return nullptr;
    return provider_->getFrame(uint32_t(frame));
}

uint32_t MxfStorage::storageIdOf(uint32_t channelIndex) const {
    // Reading calls this for the check alone: it guards stateEvent and objectEvent, which index
    // the same table unchecked.
    if (channelIndex >= idOfIndex_.size()) {
        log_line(logger_, "Internal error: channel index out of range: " + std::to_string(channelIndex), kLogError);
        TAVREL_THROW(PrintmasterStorageDesc::InvalidFormatException());
    }
    return idOfIndex_[channelIndex];
}

uint32_t MxfStorage::bedChannelCount() const {
    uint32_t n = 0;
    for (const auto& bed : beds) n += uint32_t(bed->channels.size());
    return n;
}

const MxfStorage::ProgramModes* MxfStorage::modesOf(uint32_t channelIndex) const {
    // Null means the chunk gave this channel no modes, and callers then keep what the event
    // already holds.
    return channelIndex < programModes_.size() ? &programModes_[channelIndex] : nullptr;
}

InputControlEvent MxfStorage::stateEvent(uint32_t channelIndex, bool bedChannel, uint64_t position) const {
    // Describes a channel that has no event of its own in the frame: bed channels are active,
    // unused objects are not. The index must already be known to be in range.
    InputControlEvent e;
    e.samplePosition = position;
    e.id = idOfIndex_[channelIndex];
    e.updateFlag = 1;
    e.presenceMask = ICE_ALL;
    e.active = bedChannel ? 1 : 0;
    if (const ProgramModes* m = modesOf(channelIndex)) {
        e.headTrackMode = head_track_mode_to_event((*m)[0]);
        e.binauralRenderMode = binaural_render_mode_to_event((*m)[1]);
        e.trimBypass = (*m)[2];
    }
    return e;
}

InputControlEvent MxfStorage::objectEvent(const InputControlEvent& source, uint32_t channelIndex) const {
    InputControlEvent e = source;
    // The id in the frame's event is replaced by the storage id, the one callers know the channel
    // by.
    e.id = idOfIndex_[channelIndex];
    e.updateFlag = 0;
    if (const ProgramModes* m = modesOf(channelIndex)) {
        // A mode the frame states itself takes precedence; the chunk's mode fills in only where
        // its presence bit is missing.
        if (!(source.presenceMask & ICE_HEAD_TRACK_MODE)) e.headTrackMode = head_track_mode_to_event((*m)[0]);
        if (!(source.presenceMask & ICE_BINAURAL_RENDER_MODE))
            e.binauralRenderMode = binaural_render_mode_to_event((*m)[1]);
        if (!(source.presenceMask & ICE_TRIM_BYPASS)) e.trimBypass = (*m)[2];
    }
    // Set after the tests above, since by now every field counts as present, whether it came from
    // the frame or from the chunk.
    e.presenceMask = ICE_ALL;
    return e;
}

uint64_t MxfStorage::readAudioAndEvents(uint64_t bufferOffset, uint64_t count, MultiChannelBuffer<int32_t>& buffer,
                                        EventSink sink) {
    return readGeneric(bufferOffset, count, buffer, sink);
}

uint64_t MxfStorage::readAudioAndEvents(uint64_t bufferOffset, uint64_t count, MultiChannelBuffer<float>& buffer,
                                        EventSink sink) {
    return readGeneric(bufferOffset, count, buffer, sink);
}

template <class T>
uint64_t MxfStorage::readGeneric(uint64_t offset, uint64_t count, MultiChannelBuffer<T>& buffer, EventSink& sink) {
    log_line(logger_, "Read at " + std::to_string(position) + " count = " + std::to_string(count), kLogDebug);
    const uint64_t length = buffer.getFrameCount();
    if (offset > length) return 0;
    count = std::min(count, length - offset);  // never past the caller's rows
    if (position < endPosition) {
        // Split at the end of the track: with the end at 10000, position 9500 and count 2048, 500
        // samples are read, the other 1548 are zeroed and 500 is returned.
        const uint64_t m = std::min(endPosition - position, count);
        const uint64_t r = readGenericWithoutBoundsCheck(offset, m, buffer, sink);
        if (r < count) buffer.zeroFrames(offset + r, count - r);
        return r;
    }
    // At or past the end, a count of 0 silences the rest of the buffer. The position doesn't move
    // in this branch.
    if (count == 0) count = length - offset;
    buffer.zeroFrames(offset, count);
    return 0;
}

template <class T>
uint64_t MxfStorage::readGenericWithoutBoundsCheck(uint64_t offset, uint64_t m, MultiChannelBuffer<T>& buffer,
                                                   EventSink& sink) {
    uint64_t p = position;
    uint64_t done = 0;
    const uint64_t planes = buffer.getChannelCount();
    const uint32_t bedChannels = bedChannelCount();
    // Walks the read frame by frame. With 2000 samples per frame, position 1500 and m 1000, the
    // first pass takes 500 samples from offset 1500 of frame 0, the second 500 from the start of
    // frame 1.
    for (uint64_t f = p / spf_; f <= (position + m) / spf_; ++f) {
        const uint64_t s = p % spf_;
        const uint64_t c = std::min(m - done, spf_ - s);
        // A read that ends exactly on a frame boundary still enters the next frame's pass; leaving
        // here avoids fetching a frame of which no sample is wanted.
        if (c == 0) break;
        const std::shared_ptr<SourceFrame> frame = frameAt(f);
        if (frame) {
            if (!checkFrameConsistency(frame)) TAVREL_THROW(PrintmasterStorageDesc::InvalidFrameException());
            uint32_t k = 0;
            for (std::size_t b = 0; b < beds.size(); ++b) {
                for (std::size_t ch = 0; ch < beds[b]->channels.size(); ++ch, ++k) {
                    storageIdOf(k);
                    // A buffer with fewer planes than the track loses only the samples of the
                    // extra channels; their events are still sent.
                    if (k < planes) copySamples(buffer[k] + offset, frame->beds[b][ch]->samples, s, c);
                    // State events go out once per call, with the first piece, and carry the
                    // position at which the whole read began.
                    if (done == 0) sink(stateEvent(k, true, position));
                }
            }
            for (std::size_t j = 0; j < objects.size(); ++j, ++k) {
                storageIdOf(k);
                if (j < frame->objects.size()) {
                    const ObjectSourceFrame& object = *frame->objects[j];
                    if (k < planes) copySamples(buffer[k] + offset, object.samples, s, c);
                    for (const auto& [subBlock, event] : object.events) {
                        (void)subBlock;
                        // Event positions count from the start of the track. The half-open range
                        // sends each event once across adjoining reads: one at 2000 is left out of
                        // a read ending at 2000 and belongs to the next.
                        if (event.samplePosition >= p && event.samplePosition < p + c) sink(objectEvent(event, k));
                    }
                } else {
                    // Objects the track has but this frame lacks, such as the fillers, read as
                    // silence and are reported as inactive.
                    if (k < planes) std::memset(static_cast<void*>(buffer[k] + offset), 0, c * sizeof(T));
                    if (done == 0) sink(stateEvent(k, false, position));
                }
            }
            (void)bedChannels;
            // Remembering the flag makes this line appear once per storage and not for every frame
            // that carries it.
            if (frame->playbackFlagB && lastPlaybackFlag_ != 1) {
                lastPlaybackFlag_ = 1;
                log_line(logger_, "MXF playback 7.1 rendering is ENABLED", kLogInfo);
            }
        }
        offset += c;
        p += c;
        done += c;
    }
    // The position moves only after the last piece, because the loop bound and the state events
    // use its starting value. An exception on the way leaves it unchanged.
    position += done;
    return done;
}

uint64_t MxfStorage::seek(uint64_t samplePosition, EventSink sink) {
    log_line(logger_, "Seek to " + std::to_string(samplePosition), kLogDebug);
    // A target past the end is accepted as it is. No events are sent for it, and later reads
    // return silence.
    position = samplePosition;
    if (samplePosition < endPosition) seekToSample(samplePosition, sink);
    return position;
}

void MxfStorage::seekToSample(uint64_t x, EventSink& sink) {
    const uint64_t f = x / spf_;
    if (f >= frameCount_) return;
    log_line(logger_, "Seek to samplePos = " + std::to_string(x) + " frame = " + std::to_string(f), kLogDebug);
    const std::shared_ptr<SourceFrame> frame = frameAt(f);
    if (!frame) return;
    // Keyed by channel index, so the events go out with the bed channels first and then the
    // objects in order.
    std::map<uint32_t, InputControlEvent> state;
    const uint32_t bedChannels = bedChannelCount();
    for (uint32_t k = 0; k < bedChannels && k < idOfIndex_.size(); ++k) state[k] = stateEvent(k, true, x);
    for (std::size_t j = 0; j < objects.size(); ++j) {
        const uint32_t k = bedChannels + uint32_t(j);
        if (k >= idOfIndex_.size()) continue;
        if (j < frame->objects.size()) {
            const InputControlEvent* latest = nullptr;
            for (const auto& entry : frame->objects[j]->events) {
                const InputControlEvent& e = entry.second;
                // Finds the newest event at or before x within this one frame. With events at
                // 4000, 4200 and 4800 and x at 4500, the one at 4200 is chosen. If all lie after
                // x, the object gets no entry and no event is sent.
                if (e.samplePosition <= x && (!latest || e.samplePosition > latest->samplePosition)) latest = &e;
            }
            if (latest) {
                InputControlEvent e = objectEvent(*latest, k);
                // The flag tells a state carried over from before x (1) from an event that falls
                // exactly on x (0).
                e.updateFlag = latest->samplePosition != x ? 1 : 0;
                state[k] = e;
            }
        } else {
            state[k] = stateEvent(k, false, x);
        }
    }
    for (auto& [k, e] : state) {
        log_line(logger_, "Seek found object " + std::to_string(k) + " at TC = " + std::to_string(e.samplePosition),
                 kLogDebug);
        // Moved to the seek target only after the log line above has shown where the event was
        // found.
        e.samplePosition = x;
        if (sink) sink(e);
    }
}

uint64_t MxfStorage::getPendingEventCount(uint64_t n) {
    // Only positions strictly between p and p + n are counted, so n below 2 leaves none. At p =
    // 100 and n = 2 just position 101 qualifies.
    if (n < 2) return 0;
    const uint64_t p = position;
    uint64_t count = 0;
    // Starting at p + 1 skips the current frame when p is its last sample, and the frame count
    // keeps the loop inside the track.
    for (uint64_t f = (p + 1) / spf_; f <= (p + n) / spf_ && f < frameCount_; ++f) {
        const std::shared_ptr<SourceFrame> frame = frameAt(f);
        if (!frame) continue;
        for (std::size_t j = 0; j < frame->objects.size() && j < objects.size(); ++j)
            for (const auto& entry : frame->objects[j]->events)
                if (entry.second.samplePosition > p && entry.second.samplePosition < p + n) ++count;
    }
    return count;
}

uint64_t MxfStorage::getSamplesUntilNextUpdate(bool) {
    const uint64_t p = position;
    const uint64_t f = p / spf_;
    const std::shared_ptr<SourceFrame> frame = frameAt(f);
    // With no frame to look into, the answer is the distance to the end, or 0 once the end is
    // reached.
    if (!frame) return endPosition > p ? endPosition - p : 0;
    // The start of the next frame is the latest answer possible. At 2500 with 2000 samples per
    // frame that is 1500 samples away, and an event at 2600 shortens it to 100.
    uint64_t next = (f + 1) * spf_;
    for (const auto& object : frame->objects)
        for (const auto& entry : object->events)
            if (entry.second.samplePosition > p) next = std::min(next, entry.second.samplePosition);
    return next - p;
}

bool MxfStorage::getEventAttributeStatic(InputControlEvent& event) {
    if (programModes_.empty()) return false;
    // The event names its channel by storage id, while the modes are kept by channel index, so the
    // id is translated first.
    const auto it = channelIds_.find(event.id);
    if (it == channelIds_.end()) return false;
    const ProgramModes* m = modesOf(it->second);
    if (!m) return false;
    // One attribute is filled per call, the first whose bit is set in this order. With none of the
    // three bits set the event stays unchanged and the result is still true.
    if (event.presenceMask & ICE_HEAD_TRACK_MODE) event.headTrackMode = head_track_mode_to_event((*m)[0]);
    else if (event.presenceMask & ICE_BINAURAL_RENDER_MODE)
        event.binauralRenderMode = binaural_render_mode_to_event((*m)[1]);
    else if (event.presenceMask & ICE_TRIM_BYPASS) event.trimBypass = (*m)[2];
    return true;
}

}  // namespace tavrel_storage::iab
