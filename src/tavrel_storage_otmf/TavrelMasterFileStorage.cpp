#include "TavrelMasterFileStorage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <queue>

#include "ovmd/AdmOvmdHelper.h"
#include "print_master/AtomicFile.h"
#include "print_master/FrameRate.h"
#include "print_master/MetadataRecordConversion.h"
#include "print_master/Progress.h"
#include "rules/FolderRules.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

namespace {

constexpr float kUnset = kUnsetCoordinate;
// Saved reader positions: at most about this many whatever the length, at least this far apart.
constexpr uint64_t kCheckpointCount = 64;
constexpr uint64_t kCheckpointMinimumSpacing = uint64_t(1) << 14;
constexpr uint64_t kEnd = std::numeric_limits<uint64_t>::max();
// A seek reads on in steps of this many samples, forgetting what it passed after each.
constexpr uint64_t kScanStep = uint64_t(1) << 13;

// The event file's zone values 0 to 4 are zone codes 1 to 5; 5 is "all".
uint32_t zoneMaskOfValue(uint32_t value)
{
    return value < 5 ? zone_code_to_mask(static_cast<uint8_t>(value + 1)) : 0;
}

// The master file a path names: a folder holds it under the default name.
std::filesystem::path masterFileAt(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) ? path / "output.tavrel" : path;
}

}  // namespace

// ---- factory ----

std::shared_ptr<PrintmasterStorageDesc> TavrelMasterFileStorage::Factory::openDesc(const std::filesystem::path& path,
                                                                                 const OpenOptions& options)
{
    const std::filesystem::path file = masterFileAt(path);
    auto desc = std::make_shared<TavrelMasterFileStorageDesc>(sys_);
    desc->sidecarSource = otmf::settleWaitingSidecar(file, options.accessMode == PrintmasterStorage::ReadWrite);
    desc->loadMetadata(file);
    desc->load(file, options.progress, options.progressContext);
    if (!options.keepObjectIds)
        desc->renumberObjects();
    return desc;
}

std::shared_ptr<PrintmasterStorage> TavrelMasterFileStorage::Factory::openStorage(
    std::shared_ptr<PrintmasterStorageDesc> desc, const OpenOptions& options)
{
    auto own = std::dynamic_pointer_cast<TavrelMasterFileStorageDesc>(desc);
    if (!own)
        TAVREL_THROW(PrintmasterStorage::InvalidFormatException());
    return std::make_shared<TavrelMasterFileStorage>(sys_, own, options.accessMode == PrintmasterStorage::ReadWrite,
                                                     options.sizeDrivenDecorrelation, options.progress,
                                                     options.progressContext);
}

namespace {

// Notes a stop asked through the caller's progress.
struct StopWatch {
    ProgressCallback callback;
    void* context;
    bool stopped = false;

    static bool relay(float fraction, void* self)
    {
        auto* watch = static_cast<StopWatch*>(self);
        if (watch->callback && !watch->callback(fraction, watch->context))
            watch->stopped = true;
        return !watch->stopped;
    }
};

}  // namespace

std::shared_ptr<PrintmasterStorage> TavrelMasterFileStorage::Factory::openStorageAtPath(
    const std::filesystem::path& path, const OpenOptions& options)
{
    // A save over the master may go on while it is read: its sidecar and its master file are
    // read apart, and a save renames a new file to one or both. The read is made again until no
    // save came between its start and its end, so that it never mixes files of two saves.
    const std::filesystem::path file = masterFileAt(path);
    const std::vector<std::filesystem::path> marked = {file, TavrelMasterFileStorageDesc::sidecarPath(file)};
    constexpr int kRounds = 16;
    for (int round = 1;; ++round) {
        const std::string before = files_mark(marked);
        try {
            std::shared_ptr<PrintmasterStorage> storage = openStorageOnce(path, options);
            if (!storage || files_mark(marked) == before)
                return storage;
        } catch (...) {
            if (round == kRounds || files_mark(marked) == before)
                throw;
        }
        if (round == kRounds) {
            const std::string message = "Failed to read " + quoted_path(file.string()) +
                                        ": it was saved again while it was read";
            tavrel_storage_log_event(sys_, "TavrelMasterFileStorage", message.c_str(), 2);
            TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(), message);
        }
    }
}

std::shared_ptr<PrintmasterStorage> TavrelMasterFileStorage::Factory::openStorageOnce(
    const std::filesystem::path& path, const OpenOptions& options)
{
    StopWatch watch{options.progress, options.progressContext};
    OpenOptions watched = options;
    if (options.progress) {
        watched.progress = &StopWatch::relay;
        watched.progressContext = &watch;
    }
    auto desc = std::dynamic_pointer_cast<TavrelMasterFileStorageDesc>(callOpenDesc(path, watched));
    // A stopped load leaves a partial descriptor: the open ends here, quietly.
    if (watch.stopped)
        return nullptr;
    if (!desc)
        TAVREL_THROW(PrintmasterStorage::InvalidFormatException());
    if (!desc->frameRateFromFile && options.videoFrameRate.isIndicated())
        desc->setFrameRate(options.videoFrameRate);
    return openStorage(desc, options);
}

std::shared_ptr<PrintmasterStorage> TavrelMasterFileStorage::Factory::createStorage(
    const std::filesystem::path& path, std::shared_ptr<PrintmasterStorageDesc> desc, const OpenOptions& options)
{
    if (!desc)
        TAVREL_THROW(PrintmasterStorage::InvalidFormatException());
    return std::make_shared<TavrelMasterFileStorage>(sys_, desc, path, options.sizeDrivenDecorrelation);
}

// ---- storage ----

void TavrelMasterFileStorage::log(const std::string& text, uint8_t level) const
{
    if (logger_)
        tavrel_storage_log_event(logger_->getSys(), logger_->getName(), text.c_str(), level);
}

template <class E>
void TavrelMasterFileStorage::fail(const std::string& text) const
{
    log(text, 2);
    TAVREL_THROW(E());
}

TavrelMasterFileStorage::TavrelMasterFileStorage(tavrel_storage_sys_s* sys,
                                                 std::shared_ptr<TavrelMasterFileStorageDesc> desc, bool writable,
                                                 bool sizeDrivenDecorrelation, ProgressCallback progress,
                                                 void* progressContext)
    : GenericPrintmasterStorage(sys, desc->getSampleRate(), false, 1, writable, Internal),
      logger_(tavrel_storage_get_logger(sys, "TavrelMasterFileStorage")),
      masterFile_(sys, desc->path),
      descriptor_(std::move(desc)),
      writable_(writable)
{
    if (writable)
        claimOutput(descriptor_->path);
    try {
        masterFile_.load();
        if (masterFile_.hasPresentation(Presentation::home))
            presentation_ = masterFile_.getPresentation(Presentation::home, writable);
        else if (masterFile_.hasPresentation(Presentation::cinema))
            presentation_ = masterFile_.getPresentation(Presentation::cinema, writable);
    } catch (const TavrelMasterFile::FileException&) {
        TAVREL_THROW(FileIoException());
    } catch (const TavrelMasterFile::InvalidMasterFileException&) {
        TAVREL_THROW(InvalidFormatException());
    } catch (const AudioStorage::FileException&) {
        TAVREL_THROW(FileIoException());
    }
    if (!presentation_)
        fail<InvalidFormatException>("Only Cinema and Home presentations supported");
    noteWorkingFiles();

    fixedLength = true;
    endPosition = presentation_->hasAudioFile() ? presentation_->getSampleCount() : 0;
    // Saving an opened master writes only what changes; a close without changes writes nothing.
    metadataDirty = false;
    if (writable)
        saved_ = descriptor_->snapshot();
    save_ = otmf::SaveCommit::ofOpened(descriptor_->path);

    buildIdMap();
    sizeDrivenOnOpen_ = sizeDrivenDecorrelation;
    // Events are read as the reads reach them: memory stays flat whatever the master's length.
    // An edit keeps its working event file under a name of its own, apart from a save's.
    if (writable)
        presentation_->setPendingEventFileSuffix(".edit");
    streaming_ = true;
    try {
        eventReader_ = presentation_->openEventReader();
    } catch (const Presentation::FileIoException&) {
        TAVREL_THROW(FileIoException());
    } catch (const Presentation::Exception&) {
        TAVREL_THROW(InvalidFormatException());
    }
    if (!eventReader_->hasEvents())
        fail<InvalidFormatException>("Failed to find metadata events");
    readLookahead();
    checkpointSpacing_ = std::max(kCheckpointMinimumSpacing, endPosition / kCheckpointCount);
    Checkpoint start;
    start.reader = eventReader_->save();
    start.lookahead = lookahead_;
    checkpoints_.push_back(std::move(start));
    parsedThrough_ = 0;
    if (progress)
        progress(1.0f, progressContext);
    buildOpenChannelMap();
}

TavrelMasterFileStorage::TavrelMasterFileStorage(tavrel_storage_sys_s* sys, std::shared_ptr<PrintmasterStorageDesc> desc,
                                                 const std::filesystem::path& path, bool sizeDrivenDecorrelation)
    : GenericPrintmasterStorage(sys, desc->getSampleRate(), sizeDrivenDecorrelation, 0, false, Internal),
      logger_(tavrel_storage_get_logger(sys, "TavrelMasterFileStorage")),
      masterFile_(sys, path),
      writable_(true),
      created_(true)
{
    const std::filesystem::path absolutePath = std::filesystem::absolute(path);
    const std::filesystem::path parent = absolutePath.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            fail<FileIoException>("Cannot create directory: " + path.parent_path().string() + " " + ec.message());
    }
    // Before anything of an older master is read or a file made: one job per output.
    claimOutput(absolutePath);
    const double rate = desc->getSampleRate();
    if (rate != 48000.0 && rate != 96000.0) {
        log("OTMF only supports 48 kHz and 96 kHz audio", 2);
        TAVREL_THROW(UnsupportedSampleRateException());
    }

    const FrameRateCode frameRate = desc->getFrameRate();
    PresentationSettings settings;
    settings.simplified = false;
    settings.fps = frame_rate_to_string(frameRate);
    settings.ffoa = desc->getFfoa() < 0.0 ? desc->getFfoa() : real_seconds_to_timecode_seconds(frameRate, desc->getFfoa());
    settings.sampleRate = rate;
    save_ = otmf::SaveCommit::ofNew(absolutePath);
    if (const std::string refusal = save_.refusal(); !refusal.empty())
        fail<FileIoException>(refusal);
    const std::string& base = save_.presentationBase();
    masterFile_.setPresentationBase(base);
    try {
        presentation_ = masterFile_.createPresentation(Presentation::home, settings, true);
    } catch (const AudioStorage::FileException&) {
        TAVREL_THROW(FileIoException());
    }
    noteWorkingFiles();

    if (desc->getSampleFormat() != 3)
        fail<InvalidSampleFormatException>("OTMF only supports 24-bit PCM audio");
    const FormatVersion requested = desc->getVersion();
    if (!tavrel_storage_tmf::createAcceptsVersion(requested))
        fail<InvalidVersionException>("Invalid OTMF version: " + requested.toString());

    descriptor_ = TavrelMasterFileStorageDesc::create(sys, rate, desc->getOffset());
    descriptor_->path = absolutePath;
    descriptor_->directory = parent;
    descriptor_->presentationBase = base;
    descriptor_->addMasterFile(absolutePath);
    descriptor_->addMasterFile(std::filesystem::absolute(presentation_->getAudioPath()));
    descriptor_->addMasterFile(std::filesystem::absolute(presentation_->getMetadataPath()));
    descriptor_->addMasterFile(TavrelMasterFileStorageDesc::sidecarPath(absolutePath));
    descriptor_->setFrameRate(frameRate);
    descriptor_->setFfoa(desc->getFfoa());

    const uint32_t channelCount = desc->getChannelCount();
    channelMap_.reserve(channelCount);
    for (uint32_t b = 0; b < desc->getBedCount(); ++b) {
        const PrintmasterStorageDesc::Bed* bed = desc->getBed(static_cast<int>(b));
        presentation_->addBedInstance(bed->description, bed->groupName);
        for (const auto& channel : bed->channels) {
            if (channel->index >= channelCount)
                fail<InvalidFormatException>("Channel index outside the master's channels");
            presentation_->addBedChannel(channel->channel, channel->id);
            channelMap_.push_back(channel->index);
        }
        descriptor_->addBed(*bed);
    }
    for (uint32_t o = 0; o < desc->getObjectCount(); ++o) {
        const PrintmasterStorageDesc::Object* object = desc->getObject(static_cast<int>(o));
        if (object->index >= channelCount)
            fail<InvalidFormatException>("Channel index outside the master's channels");
        presentation_->addObjectChannel(object->id, object->description, object->groupName);
        channelMap_.push_back(object->index);
        descriptor_->addObject(*object);
    }
    // The created master keeps the caller's maker metadata and trims in its sidecar and file.
    if (const OvmdMetadata* metadata = desc->getMetadata())
        descriptor_->metadata = *metadata;
    set_ovmd_first_action_frame(descriptor_->getFfoa(), descriptor_->getOffset(), descriptor_->metadata.tavrel_ovmd);
    for (int32_t config = 0; config <= 8; ++config)
        descriptor_->setTrimModeRecord(config, desc->getTrimModeRecord(config));
    spilling_ = true;
}

void TavrelMasterFileStorage::claimOutput(const std::filesystem::path& path)
{
    std::string error;
    claim_ = OutputClaim::take(path, error, [logger = logger_](const std::string& text) {
        if (logger)
            tavrel_storage_log_event(logger->getSys(), logger->getName(), text.c_str(), 3);
    });
    // An RPL print master "<name>.rpl" would name the same sidecar: a job into it is a job into this.
    if (claim_ && !claim_->claimShared(TavrelMasterFileStorageDesc::sidecarPath(path), error))
        claim_.reset();
    if (!claim_) {
        // Said once: the line logged here is the reason.
        log(error, 2);
        TAVREL_THROW(FileIoException());
    }
}

void TavrelMasterFileStorage::noteWorkingFiles()
{
    if (!claim_)
        return;
    // A file that cannot be noted is no file of this session's: the save refuses it.
    const std::weak_ptr<OutputClaim> claim = claim_;
    presentation_->setWorkingFiles({[claim](const std::filesystem::path& file) {
                                        std::string ignored;
                                        if (const auto held = claim.lock())
                                            held->noteWorkingFile(file, ignored);
                                    },
                                    [claim](const std::filesystem::path& file) {
                                        const auto held = claim.lock();
                                        return held && held->isOurs(file);
                                    }});
}

TavrelMasterFileStorage::~TavrelMasterFileStorage()
{
    // A recording left open is abandoned: the previous event file stays as it was.
    if (presentation_)
        presentation_->cancelRecording();
    if (!editedBase_.empty()) {
        std::error_code ec;
        std::filesystem::remove(editedBase_, ec);
    }
}

std::shared_ptr<PrintmasterStorageDesc> TavrelMasterFileStorage::getDesc()
{
    return descriptor_;
}

void TavrelMasterFileStorage::buildOpenChannelMap()
{
    // Buffers are laid out by the descriptor's channel indexes, whatever the element ids are.
    channelMap_.clear();
    const uint32_t channelCount = descriptor_->getChannelCount();
    for (uint32_t b = 0; b < descriptor_->getBedCount(); ++b) {
        for (const auto& channel : descriptor_->getBed(static_cast<int>(b))->channels)
            channelMap_.push_back(channel->index);
    }
    for (uint32_t o = 0; o < descriptor_->getObjectCount(); ++o)
        channelMap_.push_back(descriptor_->getObject(static_cast<int>(o))->index);
    for (uint32_t entry : channelMap_) {
        if (entry >= channelCount)
            fail<InvalidFormatException>("Channel index outside the master's channels");
    }
}

void TavrelMasterFileStorage::buildIdMap()
{
    elementOfFileId_.clear();
    auto add = [&](uint32_t elementId) {
        const uint32_t fileId = fileIdOf(elementId);
        if (!elementOfFileId_.emplace(fileId, elementId).second)
            fail<PrintmasterStorageDesc::DuplicateChannelException>("Two channels of the master file share the id " + std::to_string(fileId));
    };
    for (uint32_t b = 0; b < descriptor_->getBedCount(); ++b) {
        for (const auto& channel : descriptor_->getBed(static_cast<int>(b))->channels)
            add(channel->id);
    }
    for (uint32_t o = 0; o < descriptor_->getObjectCount(); ++o)
        add(descriptor_->getObject(static_cast<int>(o))->id);
    // Every event looks up its element: small file ids through a table.
    elementOfSmallFileId_.clear();
    for (const auto& [fileId, elementId] : elementOfFileId_) {
        if (fileId >= kSmallFileIds || elementId == kNoElement)
            continue;
        if (fileId >= elementOfSmallFileId_.size())
            elementOfSmallFileId_.resize(size_t(fileId) + 1, kNoElement);
        elementOfSmallFileId_[fileId] = elementId;
    }
}

// ---- events of a read-only master ----

bool TavrelMasterFileStorage::readLookahead()
{
    lookahead_.reset();
    try {
        // The reader's own state of the channel, used before anything reads on.
        while (const ChannelState* read = eventReader_->next()) {
            const ChannelState& state = *read;
            // Events follow their channel by the file's id, whatever id the descriptor gave it.
            uint32_t elementId = state.id < elementOfSmallFileId_.size() ? elementOfSmallFileId_[state.id] : kNoElement;
            bool known = elementId != kNoElement;
            if (!known) {
                const auto element = elementOfFileId_.find(state.id);
                known = element != elementOfFileId_.end();
                if (known)
                    elementId = element->second;
            }
            if (!known) {
                if (reportedStrays_.insert(state.id).second)
                    log("Left out the events of id " + std::to_string(state.id) + ", which names no channel", 3);
                continue;
            }
            fillEventFromChannelState(lookahead_.emplace(), state);
            lookahead_->id = elementId;
            if (!staticOverrides_.empty())
                applyStaticOverride(*lookahead_);
            return true;
        }
    } catch (const Presentation::FileIoException&) {
        eventsFailed_ = true;
        TAVREL_THROW(FileIoException());
    } catch (const Presentation::Exception&) {
        eventsFailed_ = true;
        TAVREL_THROW(InvalidFormatException());
    }
    return false;
}

void TavrelMasterFileStorage::addCheckpoint()
{
    Checkpoint c;
    c.position = lookahead_->samplePosition;
    c.reader = eventReader_->save();
    c.lookahead = lookahead_;
    for (const auto& entry : streams) {
        const auto& events = entry.second->getEvents();
        auto it = events.lower_bound(c.position);
        if (it != events.begin())
            c.last.emplace(entry.first, std::prev(it)->second);
    }
    checkpoints_.push_back(std::move(c));
}

void TavrelMasterFileStorage::parseThrough(uint64_t limit)
{
    // Past a damaged or unreadable event every read fails: what follows is never taken for the end.
    if (eventsFailed_ && !lookahead_)
        fail<InvalidFormatException>("The event file cannot be read past a damaged event");
    Streams::iterator last = streams.end();
    // The streams of small element ids by id, for this pass only: nothing in it removes a stream.
    // Finding each event's stream in the map chased pointers for every event.
    std::fill(streamOfElement_.begin(), streamOfElement_.end(), nullptr);
    uint32_t previousId = kNoElement;
    while (lookahead_) {
        InputControlEvent& event = *lookahead_;
        if (event.samplePosition >= limit) {
            bool waiting = false;
            for (const auto& entry : streams) {
                const auto& tail = entry.second->getPendingTailEvent();
                if (tail && tail->samplePosition < limit) {
                    waiting = true;
                    break;
                }
            }
            if (!waiting)
                break;
        }
        // While editing the streams hold written events: a saved position must hold the file's.
        if (!editing_ && event.samplePosition > lastAdded_ &&
            event.samplePosition >= checkpoints_.back().position + checkpointSpacing_)
            addCheckpoint();
        ObjectControlStream* target = event.id < streamOfElement_.size() ? streamOfElement_[event.id] : nullptr;
        if (!target) {
            // Items come round the channels in the same order: the stream after the last one is
            // usually the next one's.
            Streams::iterator stream = last != streams.end() ? std::next(last) : streams.begin();
            if (stream == streams.end() || stream->first != event.id)
                stream = streams.try_emplace(event.id).first;
            if (!stream->second)
                stream->second = std::make_shared<ObjectControlStream>(sizeDrivenOnOpen_);
            last = stream;
            target = stream->second.get();
            if (event.id < kSmallFileIds) {
                if (event.id >= streamOfElement_.size()) {
                    streamOfElement_.resize(size_t(event.id) + 1, nullptr);
                    nextElementOf_.resize(size_t(event.id) + 1, kNoElement);
                }
                streamOfElement_[event.id] = target;
            }
        }
        target->addEvent(event, ObjectControlStream::Replace);
        lastAdded_ = event.samplePosition;
        // The stream that took the event after this one's last time most likely takes the next:
        // its data is fetched while the next event is parsed.
        if (previousId < nextElementOf_.size())
            nextElementOf_[previousId] = event.id;
        previousId = event.id;
        if (event.id < nextElementOf_.size()) {
            const uint32_t guess = nextElementOf_[event.id];
            if (guess < streamOfElement_.size() && streamOfElement_[guess])
                streamOfElement_[guess]->prefetchForAppend();
        }
        readLookahead();
    }
    parsedThrough_ = lookahead_ ? lookahead_->samplePosition : kEnd;
}

void TavrelMasterFileStorage::dropConsumedEvents()
{
    windowStart_ = std::max(windowStart_, position);
    for (auto& entry : streams)
        entry.second->dropEventsBefore(position);
}

void TavrelMasterFileStorage::repositionEvents(uint64_t target)
{
    // The streams hold every event from windowStart_ on: a target before it, or a saved position
    // between the events read so far and the target, starts again from the nearest saved one.
    const Checkpoint* from = nullptr;
    for (const Checkpoint& c : checkpoints_) {
        if (c.position <= target)
            from = &c;
    }
    if (from && (target < windowStart_ || from->position > parsedThrough_))
        resumeFrom(*from);
    // Read on to the target, forgetting what lies before it on the way.
    while (parsedThrough_ <= target && parsedThrough_ != kEnd) {
        // Short steps keep the streams small on the way: only each one's last event is carried.
        const uint64_t spacing = std::min(checkpointSpacing_, kScanStep);
        const uint64_t step = parsedThrough_ > kEnd - spacing ? kEnd : parsedThrough_ + spacing;
        parseThrough(std::min(step, target == kEnd ? kEnd : target + 1));
        windowStart_ = std::max(windowStart_, std::min(parsedThrough_, target));
        for (auto& entry : streams)
            entry.second->dropEventsBefore(windowStart_);
    }
}

void TavrelMasterFileStorage::resumeFrom(const Checkpoint& from)
{
    streams.clear();
    for (const auto& [id, saved] : from.last) {
        InputControlEvent event = saved;
        applyStaticOverride(event);
        auto stream = std::make_shared<ObjectControlStream>(sizeDrivenOnOpen_);
        stream->restoreEvent(event);
        streams.emplace(id, std::move(stream));
    }
    eventReader_->restore(from.reader);
    eventsFailed_ = false;
    lookahead_ = from.lookahead;
    if (lookahead_)
        applyStaticOverride(*lookahead_);
    lastAdded_ = from.position;
    parsedThrough_ = lookahead_ ? lookahead_->samplePosition : kEnd;
    windowStart_ = from.position;
}

std::filesystem::path TavrelMasterFileStorage::basePath() const
{
    return editedBase_.empty() ? presentation_->getMetadataPath() : editedBase_;
}

void TavrelMasterFileStorage::rebase(const std::filesystem::path& path)
{
    try {
        eventReader_ = std::make_unique<Presentation::EventReader>(*presentation_, path);
    } catch (const Presentation::FileIoException&) {
        TAVREL_THROW(FileIoException());
    } catch (const Presentation::Exception&) {
        TAVREL_THROW(InvalidFormatException());
    }
    if (!eventReader_->hasEvents())
        fail<InvalidFormatException>("Failed to find metadata events");
    streams.clear();
    checkpoints_.clear();
    eventsFailed_ = false;
    readLookahead();
    Checkpoint start;
    start.reader = eventReader_->save();
    start.lookahead = lookahead_;
    checkpoints_.push_back(std::move(start));
    lastAdded_ = 0;
    parsedThrough_ = 0;
    windowStart_ = 0;
    repositionEvents(position);
    parseThrough(position == kEnd ? kEnd : position + 1);
    dropConsumedEvents();
    InputControlAttributes scratch;
    for (auto& entry : streams)
        entry.second->seek(position, scratch);
}

void TavrelMasterFileStorage::beginEditing()
{
    // The working file starts from the beginning: the events before the position come through
    // again from the start of the event file.
    presentation_->cancelRecording();
    presentation_->recordArm(true);
    writtenThrough_.clear();
    appendedThrough_ = 0;
    editing_ = true;
    editHoldsWrites_ = false;
    resumeFrom(checkpoints_.front());
    carryEdits(position);
}

void TavrelMasterFileStorage::carryEdits(uint64_t target)
{
    try {
        carryThrough(target, nullptr, nullptr);
    } catch (...) {
        const int error = errno;
        abandonEditing();
        rethrowAsStorageError("Failed to write the events of " + descriptor_->path.string(), error);
    }
}

void TavrelMasterFileStorage::abandonEditing() noexcept
{
    presentation_->cancelRecording();
    // Written events that went with the working file cannot be saved any more.
    if (editHoldsWrites_)
        eventsLost_ = true;
    editing_ = false;
    editHoldsWrites_ = false;
    appendedThrough_ = 0;
    writtenThrough_.clear();
    try {
        rebase(basePath());
    } catch (...) {
        log("Failed to read the event file again after a failed edit", 2);
    }
}

bool TavrelMasterFileStorage::carryThrough(uint64_t target, ProgressCallback progress, void* context)
{
    while (appendedThrough_ < target) {
        // A step at a time, so memory holds about one step of events; past the file's last
        // event everything left is in the streams already.
        const uint64_t from = std::max(parsedThrough_, appendedThrough_);
        const uint64_t step = from > kEnd - checkpointSpacing_ ? kEnd : from + checkpointSpacing_;
        const uint64_t reach = parsedThrough_ == kEnd ? target : std::min(step, target);
        parseThrough(reach);
        // A repeated state a later change may still keep holds its place.
        uint64_t limit = std::min(reach, parsedThrough_ == kEnd ? kEnd : std::max(parsedThrough_, reach));
        for (const auto& entry : streams) {
            if (const auto& tail = entry.second->getPendingTailEvent())
                limit = std::min(limit, tail->samplePosition);
        }
        if (limit <= appendedThrough_)
            limit = reach;
        appendEvents(limit, nullptr, nullptr);
        for (auto& entry : streams)
            entry.second->dropEventsBefore(limit);
        appendedThrough_ = limit;
        windowStart_ = std::max(windowStart_, std::min(limit, position));
        if (progress) {
            const double share = endPosition == 0 || appendedThrough_ >= endPosition
                                     ? 1.0
                                     : double(appendedThrough_) / double(endPosition);
            if (!progress(static_cast<float>(share), context))
                return false;
        }
    }
    return true;
}

void TavrelMasterFileStorage::rollOver()
{
    carryThrough(kEnd, nullptr, nullptr);
    presentation_->finishRecording();
    // The completed pass is read from here on; the previous one (if any) goes.
    const std::filesystem::path edited(presentation_->getMetadataPath().string() + ".edited");
    presentation_->takeFinishedEventFile(edited);
    editing_ = false;
    editHoldsWrites_ = false;
    appendedThrough_ = 0;
    writtenThrough_.clear();
    // Settings for whole elements went into the events of the pass.
    staticOverrides_.clear();
    editedBase_ = edited;
    rebase(edited);
}

void TavrelMasterFileStorage::ensureEventsAtPosition()
{
    if (editing_ && position < appendedThrough_)
        rollOver();
}

void TavrelMasterFileStorage::scanStaticAttributes()
{
    // Whether a setting holds for a whole element is known only after its last event: read the
    // file once more on its own, keeping nothing but the settings.
    staticAttributesScanned_ = true;
    std::unique_ptr<Presentation::EventReader> reader;
    try {
        reader = std::make_unique<Presentation::EventReader>(*presentation_, basePath());
        ChannelState state;
        while (reader->next(state)) {
            const auto element = elementOfFileId_.find(state.id);
            if (element == elementOfFileId_.end())
                continue;
            InputControlEvent event = eventFromChannelState(state);
            event.id = element->second;
            auto& entries = staticAttributes_[event.id];
            if (entries.empty()) {
                entries.emplace_back(5);
                entries.emplace_back(6);
                entries.emplace_back(12);
            }
            for (auto& entry : entries)
                entry.update(event);
        }
    } catch (const Presentation::FileIoException&) {
        TAVREL_THROW(FileIoException());
    } catch (const Presentation::Exception&) {
        TAVREL_THROW(InvalidFormatException());
    }
}

uint64_t TavrelMasterFileStorage::getPendingEventCount(uint64_t samples)
{
    ensureEventsAtPosition();
    if (streaming_)
        parseThrough(position + pendingSpan(samples));
    return GenericPrintmasterStorage::getPendingEventCount(samples);
}

uint64_t TavrelMasterFileStorage::getPendingBedEventCount(uint64_t samples)
{
    ensureEventsAtPosition();
    if (streaming_)
        parseThrough(position + pendingSpan(samples));
    return GenericPrintmasterStorage::getPendingBedEventCount(samples);
}

uint64_t TavrelMasterFileStorage::getSamplesUntilNextUpdate(bool objectsOnly)
{
    ensureEventsAtPosition();
    if (!streaming_)
        return GenericPrintmasterStorage::getSamplesUntilNextUpdate(objectsOnly);
    const uint64_t toEnd = endPosition > position ? endPosition - position : 0;
    uint64_t limit = position == kEnd ? kEnd : position + 1;
    for (;;) {
        parseThrough(limit);
        const uint64_t best = GenericPrintmasterStorage::getSamplesUntilNextUpdate(objectsOnly);
        // Events not read yet lie at or after parsedThrough_; a repeated state still waiting
        // may yet become one at its own position.
        uint64_t horizon = parsedThrough_;
        for (const auto& entry : streams) {
            if (const auto& tail = entry.second->getPendingTailEvent())
                horizon = std::min(horizon, tail->samplePosition);
        }
        if (parsedThrough_ == kEnd || horizon <= position || horizon - position > best || horizon - position >= toEnd)
            return best;
        // Look twice as far each turn: a long quiet stretch costs one pass, not one per event.
        const uint64_t reach = std::max<uint64_t>(1, parsedThrough_ - position);
        limit = parsedThrough_ > kEnd - reach ? kEnd : parsedThrough_ + reach;
    }
}

bool TavrelMasterFileStorage::getEventAttributeStatic(InputControlEvent& event)
{
    if (!streaming_)
        return GenericPrintmasterStorage::getEventAttributeStatic(event);
    if (!staticAttributesScanned_)
        scanStaticAttributes();
    const auto it = staticAttributes_.find(event.id);
    if (it == staticAttributes_.end() || it->second.empty())
        return true;
    for (const auto& entry : it->second) {
        if (entry.event.presenceMask & event.presenceMask) {
            mergeInputControlEvent(event, entry.event, event.presenceMask);
            return !entry.changed;
        }
    }
    return false;
}

void TavrelMasterFileStorage::setEventAttributeStatic(InputControlEvent event)
{
    // The setting rewrites every event of the element, the appended ones too.
    reloadWrittenEvents();
    if (editing_)
        rollOver();
    GenericPrintmasterStorage::setEventAttributeStatic(event);
    if (!streaming_)
        return;
    if (!staticAttributesScanned_)
        scanStaticAttributes();
    auto& entries = staticAttributes_[event.id];
    if (entries.empty()) {
        entries.emplace_back(5);
        entries.emplace_back(6);
        entries.emplace_back(12);
    }
    for (auto& entry : entries)
        entry.set(event);
    // Events read later carry the setting too, as they would had every event been held.
    InputControlEvent& setting = staticOverrides_[event.id];
    mergeInputControlEvent(setting, event, event.presenceMask);
    setting.presenceMask = static_cast<uint16_t>(setting.presenceMask | event.presenceMask);
}

void TavrelMasterFileStorage::applyStaticOverride(InputControlEvent& event) const
{
    const auto it = staticOverrides_.find(event.id);
    if (it == staticOverrides_.end())
        return;
    mergeInputControlEvent(event, it->second, it->second.presenceMask);
    event.presenceMask = static_cast<uint16_t>(event.presenceMask | it->second.presenceMask);
}

InputControlEvent TavrelMasterFileStorage::eventFromChannelState(const ChannelState& r)
{
    InputControlEvent e;
    fillEventFromChannelState(e, r);
    return e;
}

void TavrelMasterFileStorage::fillEventFromChannelState(InputControlEvent& e, const ChannelState& r)
{
    e.samplePosition = r.samplePos;
    e.id = r.id;
    e.updateFlag = 0;
    e.held = 0;
    e.presenceMask = ICE_ALL;
    e.x = r.x == kUnset ? 0.0f : clampKeepingUnset(r.x, 0.0f, 1.0f);
    e.y = r.y == kUnset ? 0.0f : clampKeepingUnset(r.y, 0.0f, 1.0f);
    e.z = clampKeepingUnset(r.z, -1.0f, 1.0f);
    e.elevation = r.elevation;
    e.zones = zoneMaskOfValue(r.zones);
    e.decorrelation = r.decorr != 0.0f ? 1 : 0;
    e.size = clampKeepingUnset(r.size, 0.0f, 1.0f);
    e.interpolate = r.snap ? 0 : 1;
    e.headTrackMode = r.headTrackMode;
    e.binauralRenderMode = r.binauralRenderMode;
    e.rampLength = r.rampLength;
    e.trimBypass = r.trimBypass;
    e.gain = r.gain;
    e.active = (r.x == kUnset && r.y == kUnset) ? 0 : r.active;
}

ChannelState TavrelMasterFileStorage::channelStateFromEvent(const InputControlEvent& e)
{
    ChannelState r;
    r.id = e.id;
    r.samplePos = e.samplePosition;
    r.x = e.x;
    r.y = e.y;
    r.z = e.z;
    r.elevation = e.elevation;
    r.size = e.size;
    r.rampLength = e.rampLength;
    r.trimBypass = e.trimBypass;
    r.gain = e.gain;
    r.headTrackMode = e.headTrackMode;
    r.binauralRenderMode = e.binauralRenderMode;
    r.active = e.active;
    const uint8_t zoneCode = zone_mask_to_code(e.zones);
    r.zones = zoneCode != 0 ? zoneCode - 1u : 5u;
    r.decorr = e.decorrelation ? 1.0f : 0.0f;
    r.snap = e.interpolate ? 0 : 1;
    if (e.x == kUnset || e.y == kUnset) {
        r.x = 0.0f;
        r.y = 0.0f;
        r.active = 0;
    }
    return r;
}

template <class T>
uint64_t TavrelMasterFileStorage::readT(uint64_t bufferOffset, uint64_t count, MultiChannelBuffer<T>& buffer,
                                        const EventSink& sink)
{
    if (count > 0) {
        if (bufferOffset > buffer.getFrameCount() || count > buffer.getFrameCount() - bufferOffset)
            fail<RuntimeException>("Read beyond the end of the caller's buffer");
        for (uint32_t entry : channelMap_) {
            if (entry >= buffer.getChannelCount())
                fail<RuntimeException>("The caller's buffer has fewer channels than the master");
        }
    }
    if (count > 0)
        ensureEventsAtPosition();
    const uint64_t n = position >= endPosition ? 0 : std::min(count, endPosition - position);
    if (count > 0) {
        // Rows the audio file fills are read over; only the rest is made silent.
        if (n > 0 && !channelMap_.empty()) {
            std::vector<bool> read(buffer.getChannelCount(), false);
            const size_t filled = std::min(channelMap_.size(), presentation_->getChannelCount());
            for (size_t i = 0; i < filled; ++i)
                read[channelMap_[i]] = true;
            for (uint64_t c = 0; c < buffer.getChannelCount(); ++c) {
                if (T* row = buffer.getChannel(c))
                    std::fill(row + bufferOffset + (read[c] ? n : 0), row + bufferOffset + count, T(0));
            }
        } else {
            buffer.zeroFrames(bufferOffset, count);
        }
        if (n > 0) {
            const uint64_t read = presentation_->readAudio(const_cast<T**>(buffer.getRows()), bufferOffset, n,
                                                           buffer.getChannelCount(), channelMap_);
            // A short read inside the file is a damaged file, never silence.
            if (read != n)
                fail<FileIoException>("Failed to read audio: " + std::to_string(read) + " of " + std::to_string(n) +
                                      " frames at " + std::to_string(position));
        }
        if (streaming_) {
            parseThrough(position + n);
            // Events read since the last turn may lie behind a cursor that had reached the end.
            InputControlAttributes scratch;
            for (auto& entry : streams)
                entry.second->seek(position, scratch);
        }
        for (auto& entry : streams) {
            ObjectControlStream& stream = *entry.second;
            InputControlEvent event;
            while (stream.peekEvent(event)) {
                if (event.samplePosition < position) {
                    log("found stale playback event", 3);
                    stream.advanceCursor();
                    continue;
                }
                if (event.samplePosition >= position + n)
                    break;
                if (sink)
                    sink(event);
                stream.advanceCursor();
            }
        }
    }
    log("end of read: samplePosition =" + std::to_string(position), 5);
    position += count;
    if (editing_)
        carryEdits(position);
    else if (streaming_)
        dropConsumedEvents();
    return count;
}

uint64_t TavrelMasterFileStorage::readAudioAndEvents(uint64_t bufferOffset, uint64_t count,
                                                     MultiChannelBuffer<int32_t>& buffer, EventSink sink)
{
    return readT(bufferOffset, count, buffer, sink);
}

uint64_t TavrelMasterFileStorage::readAudioAndEvents(uint64_t bufferOffset, uint64_t count,
                                                     MultiChannelBuffer<float>& buffer, EventSink sink)
{
    return readT(bufferOffset, count, buffer, sink);
}

uint64_t TavrelMasterFileStorage::seek(uint64_t samplePosition, EventSink sink)
{
    if (spilled_ && samplePosition < spillLimit_)
        reloadWrittenEvents();
    position = samplePosition;
    if (position > endPosition) {
        log("seek beyond the end of the file", 5);
    } else if (presentation_->hasAudioFile()) {
        if (presentation_->seekAudio(position) != position)
            log("playback offset samples outside of file range", 5);
    }
    // Behind what the edit pass wrote, the pass is completed and read from; ahead, it goes on.
    ensureEventsAtPosition();
    if (editing_) {
        carryEdits(position);
        parseThrough(position == kEnd ? kEnd : position + 1);
    } else if (streaming_) {
        repositionEvents(position);
        parseThrough(position == kEnd ? kEnd : position + 1);
        dropConsumedEvents();
    }
    for (auto& entry : streams) {
        InputControlEvent state;
        entry.second->seek(position, state);
        state.id = entry.first;
        state.samplePosition = position;
        state.presenceMask = ICE_ALL;
        uint64_t at = 0;
        state.updateFlag = entry.second->peekEventPosition(at) && at == position ? 0 : 1;
        if (sink)
            sink(state);
    }
    return position;
}

template <class T>
uint64_t TavrelMasterFileStorage::writeT(uint64_t bufferOffset, uint64_t count, const MultiChannelBuffer<T>& buffer,
                                         const std::vector<InputControlEvent>& events)
{
    if (!writable_)
        fail<InvalidAccessModeException>("The master is open read-only");
    if (bufferOffset > buffer.getFrameCount())
        fail<RuntimeException>("Write beyond the end of the caller's buffer");
    const uint64_t n = std::min(count, buffer.getFrameCount() - bufferOffset);
    for (uint32_t entry : channelMap_) {
        if (entry >= buffer.getChannelCount())
            fail<RuntimeException>("The caller's buffer has fewer channels than the master");
    }
    if (fixedLength && position > endPosition)
        fail<InvalidPunchPointException>("Cannot write beyond file end");
    metadataDirty = true;
    if (spilling_ && !presentation_->isRecording()) {
        // Writes after a flush or a stopped one: the new event file starts again from the start.
        reloadWrittenEvents();
        if (armed_)
            presentation_->recordArm(true);
        writtenThrough_.clear();
    }
    if (streaming_) {
        // The span's events, and the one right after it, must be in the streams before they
        // are replaced; every channel needs its stream for the written events.
        ensureEventsAtPosition();
        if (!editing_)
            beginEditing();
        parseThrough(position > kEnd - n - 1 ? kEnd : position + n + 1);
        GenericPrintmasterStorage::setArmed(true);
    }
    // In a read-write session the audio is written into the presentation's own audio file, as a
    // recorder keeps what it recorded; events and the master file change only at a save, whole.
    const bool ok = presentation_->writeAudio(const_cast<T**>(buffer.getRows()), n, buffer.getChannelCount(),
                                              channelMap_, bufferOffset, false);
    // A failed write is reported, never turned into a gap of silence.
    if (!ok) {
        // The new master is never put in place with a hole in its audio.
        incomplete_ = created_ && !save_.committed();
        const int error = errno;
        TAVREL_THROW_MSG(FileIoException(), "Failed to write audio at " + std::to_string(position) + " to " +
                                                presentation_->getAudioPath().string() +
                                                (error ? std::string(": ") + std::strerror(error) : std::string()));
    }
    writeEvents(n, events);
    if (staticAttributesScanned_) {
        for (const InputControlEvent& event : events) {
            if (event.samplePosition < position || event.samplePosition - position >= n)
                continue;
            auto& entries = staticAttributes_[event.id];
            if (entries.empty()) {
                entries.emplace_back(5);
                entries.emplace_back(6);
                entries.emplace_back(12);
            }
            for (auto& entry : entries)
                entry.update(event);
        }
    }
    if (editing_)
        editHoldsWrites_ = true;
    position += n;
    if (position > endPosition) {
        endPosition = position;
        log("End of file extended", 5);
    }
    try {
        if (editing_)
            carryThrough(position, nullptr, nullptr);
        spillEvents();
    } catch (...) {
        // The events written so far went with the failed event file: this recording cannot be
        // saved whole any more, and a new master is never put in place without them.
        const int error = errno;
        if (editing_)
            abandonEditing();
        eventsLost_ = true;
        incomplete_ = created_ && !save_.committed();
        rethrowAsStorageError("Failed to write the events of " + descriptor_->path.string(), error);
    }
    return n;
}

uint64_t TavrelMasterFileStorage::writeAudioAndClearEvents(uint64_t bufferOffset, uint64_t count,
                                                           const MultiChannelBuffer<int32_t>& buffer,
                                                           const std::vector<InputControlEvent>& events)
{
    return writeT(bufferOffset, count, buffer, events);
}

uint64_t TavrelMasterFileStorage::writeAudioAndClearEvents(uint64_t bufferOffset, uint64_t count,
                                                           const MultiChannelBuffer<float>& buffer,
                                                           const std::vector<InputControlEvent>& events)
{
    return writeT(bufferOffset, count, buffer, events);
}

bool TavrelMasterFileStorage::setArmed(bool armed)
{
    if (armed && !writable_)
        fail<InvalidAccessModeException>("The master is open read-only");
    GenericPrintmasterStorage::setArmed(armed);
    try {
        // Files are written by writeSync only: a recording ended here is dropped, never put in
        // place of the previous event file.
        if (armed)
            presentation_->recordArm(true);
        else if (presentation_->isRecording() && !editing_)
            abandonRecording();
    } catch (const AudioStorage::FileException&) {
        TAVREL_THROW(FileIoException());
    } catch (const Presentation::Exception&) {
        TAVREL_THROW(FileIoException());
    } catch (const std::filesystem::filesystem_error& e) {
        fail<FileIoException>(std::string("File system operation failed: ") + e.what());
    } catch (const std::ios_base::failure& e) {
        fail<FileIoException>(std::string("File i/o failed: ") + e.what());
    } catch (const StorageException&) {
        throw;
    } catch (const std::exception&) {
        fail<FileIoException>("Arming for recording failed");
    }
    armed_ = armed;
    return true;
}

bool TavrelMasterFileStorage::appendEvents(uint64_t limit, ProgressCallback progress, void* context)
{
    using Item = std::pair<std::pair<uint64_t, uint32_t>, ObjectControlStream*>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> next;
    uint64_t total = 0;
    for (auto& [id, stream] : streams) {
        stream->rewind();
        const auto written = writtenThrough_.find(id);
        uint64_t at = 0;
        while (written != writtenThrough_.end() && stream->peekEventPosition(at) && at <= written->second)
            stream->advanceCursor();
        if (stream->peekEventPosition(at) && at < limit) {
            next.push({{at, id}, stream.get()});
            if (progress)
                total += stream->countEventsAfter(at, limit - at) + 1;
        }
    }
    CounterProgress counter(progress, context, total, 100);
    uint64_t count = 0;
    bool go = true;
    while (go && !next.empty()) {
        const Item item = next.top();
        next.pop();
        InputControlEvent event;
        item.second->nextEvent(event);
        ChannelState state = channelStateFromEvent(event);
        state.id = fileIdOf(event.id);
        presentation_->writeEvent(state, event.held != 0);
        writtenThrough_[item.first.second] = event.samplePosition;
        uint64_t at = 0;
        if (item.second->peekEventPosition(at) && at < limit)
            next.push({{at, item.first.second}, item.second});
        if (progress)
            go = counter.update(++count);
    }
    InputControlAttributes scratch;
    for (auto& entry : streams)
        entry.second->seek(position, scratch);
    return go;
}

bool TavrelMasterFileStorage::flushControlStream(ProgressCallback progress, void* context)
{
    log("flushControlStream ", 5);
    return appendEvents(kEnd, progress, context);
}

void TavrelMasterFileStorage::spillEvents()
{
    if (!spilling_ || !presentation_->isRecording())
        return;
    // A repeated state that a later change may still turn into a kept event holds its place.
    uint64_t limit = position;
    for (const auto& entry : streams) {
        if (const auto& tail = entry.second->getPendingTailEvent())
            limit = std::min(limit, tail->samplePosition);
    }
    appendEvents(limit, nullptr, nullptr);
    for (auto& entry : streams)
        entry.second->dropEventsBefore(limit);
    spilled_ = true;
    spillLimit_ = std::max(spillLimit_, limit);
}

void TavrelMasterFileStorage::reloadWrittenEvents()
{
    if (!spilled_)
        return;
    // The events before the first one still held are in the new event file (or, after a flush,
    // in the event file): read them back in front of what is held.
    std::unique_ptr<Presentation::EventReader> reader;
    const bool recording = presentation_->isRecording();
    try {
        reader = recording ? presentation_->openRecordedEventReader() : presentation_->openEventReader();
        Streams rebuilt;
        std::map<uint32_t, InputControlEvent> previous;
        ChannelState state;
        while (reader->next(state)) {
            InputControlEvent event = eventFromChannelState(state);
            event.id = state.id;
            const auto element = elementOfFileId_.find(state.id);
            if (element != elementOfFileId_.end())
                event.id = element->second;
            // An item that repeats its channel's state is a kept (held) state.
            const auto before = previous.find(event.id);
            event.held = before != previous.end() && sameInputControlEventAttributes(before->second, event) ? 1 : 0;
            previous[event.id] = event;
            std::shared_ptr<ObjectControlStream>& stream = rebuilt[event.id];
            if (!stream)
                stream = std::make_shared<ObjectControlStream>(sizeDrivenDecorrelation);
            stream->restoreEvent(event);
        }
        for (auto& [id, stream] : streams) {
            std::shared_ptr<ObjectControlStream>& target = rebuilt[id];
            if (!target)
                target = std::make_shared<ObjectControlStream>(sizeDrivenDecorrelation);
            const auto written = writtenThrough_.find(id);
            for (const auto& [at, event] : stream->getEvents()) {
                if (written == writtenThrough_.end() || at > written->second)
                    target->restoreEvent(event);
            }
        }
        reader.reset();
        streams = std::move(rebuilt);
        if (recording) {
            presentation_->cancelRecording();
            presentation_->recordArm(true);
        }
    } catch (const Presentation::Exception&) {
        eventsLost_ = true;
        fail<FileIoException>("Failed to read back the events written so far");
    } catch (const AudioStorage::FileException&) {
        eventsLost_ = true;
        fail<FileIoException>("Failed to read back the events written so far");
    }
    writtenThrough_.clear();
    spilled_ = false;
    spillLimit_ = 0;
    InputControlAttributes scratch;
    for (auto& entry : streams)
        entry.second->seek(position, scratch);
}

void TavrelMasterFileStorage::abandonRecording()
{
    // Appended events go with the new event file: take them back first.
    if (spilled_) {
        try {
            reloadWrittenEvents();
        } catch (...) {
            eventsLost_ = true;
        }
    }
    presentation_->cancelRecording();
    writtenThrough_.clear();
}

void TavrelMasterFileStorage::writeSync(ProgressCallback progress, void* context)
{
    if (!writable_)
        fail<InvalidAccessModeException>("A master opened read-only is never written");
    if (incomplete_)
        TAVREL_THROW_MSG(FileIoException(), "The new master " + descriptor_->path.string() +
                                                " is incomplete after a failed write and is not saved");
    try {
        syncFiles(progress, context);
    } catch (...) {
        const int error = errno;
        // A working event file that took every event so far is kept for the next save.
        if (editing_ && !presentation_->isRecordingHealthy())
            abandonEditing();
        discardPendingFiles();
        rethrowAsStorageError("Failed to save " + descriptor_->path.string(), error);
    }
}

void TavrelMasterFileStorage::syncFiles(ProgressCallback progress, void* context)
{
    const std::filesystem::path& path = descriptor_->path;
    ProgressRange rest{0.0f, 1.0f, 0, progress, context, false};
    const bool events = metadataDirty || (created_ && !save_.committed());
    if (events) {
        log("Syncing to disk", 5);
        if (eventsLost_)
            fail<FileIoException>("Events of this master were lost with its new event file");
        ProgressRange flushRange{0.0f, 0.8f, 0, progress, context, false};
        if (streaming_) {
            // An opened master: the edit pass copies the rest of the events through.
            if (!editing_) {
                presentation_->cancelRecording();
                presentation_->recordArm(true);
                writtenThrough_.clear();
                appendedThrough_ = 0;
                editing_ = true;
                editHoldsWrites_ = false;
                resumeFrom(checkpoints_.front());
            }
            // A stop keeps the working file, and with it every event, for the next save.
            if (!carryThrough(kEnd, progress ? progress_range_callback : nullptr, &flushRange)) {
                discardPendingFiles();
                return;
            }
        } else {
            if (spilled_ && !presentation_->isRecording())
                reloadWrittenEvents();
            if (!presentation_->isRecording())
                writtenThrough_.clear();
            presentation_->recordArm(true);
            bool completed = false;
            try {
                completed = flushControlStream(progress ? progress_range_callback : nullptr, &flushRange);
            } catch (...) {
                abandonRecording();
                throw;
            }
            if (!completed) {
                // A stopped flush keeps the previous event file and writes nothing else.
                abandonRecording();
                return;
            }
        }
        rest.base = 0.8f;
        rest.scale = 0.2f;
    }
    auto go = [&](float fraction) { return !progress || progress_range_callback(fraction, &rest); };
    // A stop before the files move leaves the previous ones in place and keeps every event for
    // the next flush, also those already written to the new event file.
    auto stop = [&] {
        if (events && !editing_)
            abandonRecording();
        discardPendingFiles();
    };
    descriptor_->setSampleCount(endPosition);
    if (!go(0.0f)) {
        stop();
        return;
    }

    // A new master is written whole; an opened one keeps its master file and changes only what
    // the caller changed.
    std::string masterText;
    if (created_)
        masterText = descriptor_->buildMasterFile(path)->toText();
    else if (descriptor_->applyChanges(*presentation_, *saved_))
        masterText = masterFile_.toText();
    const std::string sidecarText = descriptor_->sidecarText();
    const bool sidecar = created_ || sidecarText != saved_->sidecarText;
    if (!go(1.0f / 3.0f)) {
        stop();
        return;
    }
    // Each working file is noted as soon as it is made: a failure after it removes it.
    std::vector<std::filesystem::path> working;
    save_.writePending(masterText, sidecar, sidecarText, [&](const std::filesystem::path& file) {
        working.push_back(file);
        std::string error;
        if (claim_ && !claim_->noteWorkingFile(file, error))
            TAVREL_THROW_MSG(FileIoException(), "Failed to write " + file.string() + ": " + error);
    });
    // A stop up to here leaves every previous file in place.
    if (!go(2.0f / 3.0f)) {
        stop();
        return;
    }
    if (events) {
        try {
            presentation_->finishRecording();
        } catch (const AudioStorage::FileException&) {
            // Audio the disk refused is lost: the new master is never put in place with a hole.
            incomplete_ = created_ && !save_.committed();
            throw;
        }
        if (!spilled_)
            writtenThrough_.clear();
    }
    if (claim_) {
        // Each file the save renames into place is still the one this session wrote.
        const std::vector<std::filesystem::path> presentationFiles = presentation_->filesToCommit();
        working.insert(working.end(), presentationFiles.begin(), presentationFiles.end());
        std::string error;
        if (!claim_->checkWorkingFiles(working, error)) {
            log(error, 2);
            TAVREL_THROW_MSG(FileIoException(), error);
        }
    }
    std::string left;
    try {
        left = save_.commit(*presentation_, !masterText.empty(), sidecar);
    } catch (...) {
        // A new master whose files went again after a failed rename is never saved later.
        incomplete_ = created_ && !save_.committed();
        throw;
    }
    if (!left.empty())
        log(left, 3);
    metadataDirty = false;
    if (!created_)
        saved_ = descriptor_->snapshot();
    if (events && editing_) {
        // The saved event file holds everything, settings for whole elements too: read on from it.
        editing_ = false;
        editHoldsWrites_ = false;
        appendedThrough_ = 0;
        writtenThrough_.clear();
        staticOverrides_.clear();
        if (!editedBase_.empty()) {
            std::error_code ec;
            std::filesystem::remove(editedBase_, ec);
            editedBase_.clear();
        }
        rebase(presentation_->getMetadataPath());
    }
}

void TavrelMasterFileStorage::discardPendingFiles() noexcept
{
    if (!editing_)
        presentation_->cancelRecording();
    save_.discard(claim_.get());
}

void TavrelMasterFileStorage::rethrowAsStorageError(const std::string& what, int error) const
{
    try {
        throw;
    } catch (const PrintmasterStorage::Exception&) {
        throw;
    } catch (const PrintmasterStorageDesc::Exception&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const AdmOvmdHelper::Exception&) {
        throw;  // a sidecar value without a name: a format error
    } catch (const Presentation::InvalidFormatException&) {
        TAVREL_THROW_MSG(InvalidFormatException(), what + ": the presentation cannot be written");
    } catch (const TavrelMasterFile::InvalidMasterFileException&) {
        TAVREL_THROW_MSG(InvalidFormatException(), what + ": the master file cannot be written");
    } catch (const std::filesystem::filesystem_error& e) {
        std::string text = what + ": " + e.code().message();
        if (!e.path1().empty())
            text += ": " + e.path1().string();
        if (!e.path2().empty())
            text += " -> " + e.path2().string();
        TAVREL_THROW_MSG(FileIoException(), text);
    } catch (const std::ios_base::failure&) {
        TAVREL_THROW_MSG(FileIoException(),
                         what + ": " + (error ? std::strerror(error) : "the event file could not be written"));
    } catch (const StorageException& e) {
        const std::string* message = error_message_of(e);
        const std::string reason = message ? *message : error ? std::strerror(error) : std::string();
        TAVREL_THROW_MSG(FileIoException(), what + (reason.empty() ? reason : ": " + reason));
    } catch (const std::exception& e) {
        TAVREL_THROW_MSG(FileIoException(), what + ": " + e.what());
    } catch (...) {
        TAVREL_THROW_MSG(FileIoException(), what);
    }
}

}  // namespace tavrel_storage
