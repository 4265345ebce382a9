/*
 * Opens, plays, edits and creates OTMF masters, tying together the master file, the event file,
 * the audio and the sidecar. An opened master streams: reads and seeks parse the event file as far
 * as the shared position needs, and an edit pass copies events into a working event file. A
 * created master is not streamed; its control streams are flushed to the event file. Flags such as
 * streaming_, editing_ and spilled_ choose between these paths. A writable storage claims its
 * output before it loads or makes files, and writeSync puts new files in place last, after they
 * are written and synced.
 */
#include "TavrelMasterFileStorage.h"
#include "OtmfStorageParts.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <sys/stat.h>

#include "ovmd/AdmOvmdHelper.h"
#include "print_master/AtomicFile.h"
#include "print_master/FolderScan.h"
#include "print_master/FrameRate.h"
#include "print_master/MetadataRecordConversion.h"
#include "print_master/Progress.h"
#include "rules/FieldLimits.h"
#include "rules/FolderRules.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

using namespace otmf_storage;

namespace {

constexpr float kUnset = kUnsetCoordinate;

// The event file's zone values 0 to 4 are zone codes 1 to 5; 5 is "all".
uint32_t zoneMaskOfValue(uint32_t value)
{
    // Value 2 becomes code 3 and then its mask. The value 5 and anything larger give mask 0, so an
    // out-of-range value is treated like "all".
    return value < 5 ? zone_code_to_mask(static_cast<uint8_t>(value + 1)) : 0;
}

}  // namespace

// ---- storage ----

void TavrelMasterFileStorage::log(const std::string& text, uint8_t level) const
{
    // Without a logger the text is dropped.
    if (logger_)
        tavrel_storage_log_event(logger_->getSys(), logger_->getName(), text.c_str(), level);
}

// Opens an existing master. The initialisers read desc before it is moved into descriptor_, and
// members are initialised in the order the class declares them, so masterFile_ has to stay
// declared ahead of descriptor_. The body uses descriptor_ because desc is empty by then. The base
// class is given false for size-driven decorrelation; the caller's wish is kept in
// sizeDrivenOnOpen_.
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
    // Claimed before the load, so what is read below already belongs to this job. A read-only open
    // leaves claim_ null, which later code tests for.
    if (writable)
        claimOutput(descriptor_->path);
    // Errors of the master file and the audio layer are turned into this storage's own exception
    // types.
    try {
        masterFile_.load();
        // Home wins when the file holds both presentations; the cinema one is then not opened.
        // With neither, presentation_ stays empty and the check below throws.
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
    if (writable)
        refuseSharedFiles();
    noteWorkingFiles();

    fixedLength = true;
    // Without an audio file the end is 0, so a read has no frames inside the master: it fills the
    // buffer with silence and delivers no events.
    endPosition = presentation_->hasAudioFile() ? presentation_->getSampleCount() : 0;
    // Saving an opened master writes only what changes; a close without changes writes nothing.
    metadataDirty = false;
    // The baseline a save compares the descriptor and the sidecar text with. A read-only master
    // needs none, because writeSync refuses it first.
    if (writable)
        saved_ = descriptor_->snapshot();
    // The callback captures the logger pointer and not this object, so it does not depend on the
    // storage's address or lifetime.
    save_ = otmf::SaveCommit::ofOpened(
        descriptor_->path,
        [logger = logger_](const std::string& text) {
            if (logger)
                tavrel_storage_log_event(logger->getSys(), logger->getName(), text.c_str(), 3);
        },
        claim_.get());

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
    // One event is read ahead before the first checkpoint is taken. The checkpoint therefore
    // stores the lookahead next to the reader's state; with the reader alone, resuming there would
    // lose the first event.
    readLookahead();
    // Spreads the checkpoints over the master's length. For a short master the quotient is small
    // and the minimum spacing applies instead.
    checkpointSpacing_ = std::max(kCheckpointMinimumSpacing, endPosition / kCheckpointCount);
    Checkpoint start;
    start.reader = eventReader_->save();
    start.lookahead = lookahead_;
    // This checkpoint stands for the start of the event file and must stay the front one: a save
    // that starts an edit pass resumes from it to copy events from the beginning.
    checkpoints_.push_back(std::move(start));
    parsedThrough_ = 0;
    if (progress)
        progress(1.0f, progressContext);
    buildOpenChannelMap();
}

// Creates a new master from the caller's description. That description is only read; a descriptor
// of its own is built from it. The base class is told the storage is not writable in its sense,
// while writable_ here is true and lets writeSync run.
TavrelMasterFileStorage::TavrelMasterFileStorage(tavrel_storage_sys_s* sys, std::shared_ptr<PrintmasterStorageDesc> desc,
                                                 const std::filesystem::path& path, bool sizeDrivenDecorrelation)
    : GenericPrintmasterStorage(sys, desc->getSampleRate(), sizeDrivenDecorrelation, 0, false, Internal),
      logger_(tavrel_storage_get_logger(sys, "TavrelMasterFileStorage")),
      masterFile_(sys, path),
      writable_(true),
      created_(true)
{
    // Made absolute once, so that the claim, the save and the descriptor name the same file.
    const std::filesystem::path absolutePath = std::filesystem::absolute(path);
    const std::filesystem::path parent = absolutePath.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        // A directory that exists already is no error here; ec is set when one cannot be made.
        std::filesystem::create_directories(parent, ec);
        if (ec)
            fail<FileIoException>("Cannot create directory: " + path.parent_path().string() + " " + ec.message());
    }
    // Before anything of an older master is read or a file made: one job per output.
    claimOutput(absolutePath);
    const double rate = desc->getSampleRate();
    // Compared exactly: 44100 and 47952 are both refused, with no rounding to a near rate.
    if (rate != 48000.0 && rate != 96000.0) {
        log("OTMF only supports 48 kHz and 96 kHz audio", 2);
        TAVREL_THROW(UnsupportedSampleRateException());
    }

    const FrameRateCode frameRate = desc->getFrameRate();
    PresentationSettings settings;
    settings.simplified = false;
    settings.fps = frame_rate_to_string(frameRate);
    // A negative value is passed on without conversion. Otherwise the presentation gets timecode
    // seconds, while descriptor_ further down gets the caller's unconverted value.
    settings.ffoa = desc->getFfoa() < 0.0 ? desc->getFfoa() : real_seconds_to_timecode_seconds(frameRate, desc->getFfoa());
    settings.sampleRate = rate;
    save_ = otmf::SaveCommit::ofNew(
        absolutePath,
        [logger = logger_](const std::string& text) {
            if (logger)
                tavrel_storage_log_event(logger->getSys(), logger->getName(), text.c_str(), 3);
        },
        claim_.get());
    // Asked before createPresentation, so a refused save has made no presentation files.
    if (const std::string refusal = save_.refusal(); !refusal.empty())
        fail<FileIoException>(refusal);
    const std::string& base = save_.presentationBase();
    // Has to come before createPresentation, which takes the names of the audio and event files
    // from this base.
    masterFile_.setPresentationBase(base);
    try {
        presentation_ = masterFile_.createPresentation(Presentation::home, settings, true);
    } catch (const AudioStorage::FileException&) {
        TAVREL_THROW(FileIoException());
    }
    // Done straight after the files are made, so the claim is told of them even when one of the
    // checks below throws.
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
    // Entry i of channelMap_ is the caller's buffer channel for the presentation's channel i, beds
    // first and then objects. Each push_back must stay paired with its addBedChannel or
    // addObjectChannel. Bed channels with indexes 4 and 5 and an object with index 0 give the map
    // 4, 5, 0.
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
    // Runs after the copy above, which would otherwise overwrite the frame set here. It also runs
    // when the caller gave no metadata, on the descriptor's own.
    set_ovmd_first_action_frame(descriptor_->getFfoa(), descriptor_->getOffset(), descriptor_->metadata.tavrel_ovmd);
    for (int32_t config = 0; config <= 8; ++config)
        descriptor_->setTrimModeRecord(config, desc->getTrimModeRecord(config));
    spilling_ = true;
}

// Stores the claim on the output in claim_, or logs the reason and throws when the claim is
// refused.
void TavrelMasterFileStorage::claimOutput(const std::filesystem::path& path)
{
    std::string error;
    claim_ = otmf::SaveCommit::claim(path, error, [logger = logger_](const std::string& text) {
        if (logger)
            tavrel_storage_log_event(logger->getSys(), logger->getName(), text.c_str(), 3);
    });
    if (!claim_) {
        // Said once: the line logged here is the reason.
        log(error, 2);
        TAVREL_THROW(FileIoException());
    }
}

// Needs presentation_ to be set, so both constructors call it after the presentation exists.
// claim_ may be null here, for a read-only open.
void TavrelMasterFileStorage::noteWorkingFiles()
{
    otmf::SaveCommit::noteWorkingFiles(*presentation_, claim_);
}

// Throws when the audio or event file also belongs to another master. It tests two signs: another
// master file that names the file, and a hard link count above one. It runs while opening, before
// anything is recorded.
void TavrelMasterFileStorage::refuseSharedFiles() const
{
    // A master kept by copying its master file (cp m.tavrel keep.tavrel), or a copy made with hard
    // links (cp -al), shares these files: an edit in place would change that master too. Files
    // outside the folder are only read.
    const std::filesystem::path masterFile = std::filesystem::absolute(descriptor_->path).lexically_normal();
    const std::string refused = "Cannot open " + masterFile.string() + " to edit it in place: its ";
    const std::string instead = "; open it read-only, or edit a copy of it";
    std::optional<FolderScan> scan;
    for (const auto& [what, path] : {std::make_pair("audio file", presentation_->getAudioPath()),
                                     std::make_pair("event file", presentation_->getMetadataPath())}) {
        // Normalised as text so that "a/../b" and "b" compare equal. Symbolic links are not
        // resolved by this, though stat follows them.
        const std::filesystem::path file = std::filesystem::absolute(path).lexically_normal();
        struct stat st;
        if (!is_inside_folder(file, masterFile.parent_path()) || ::stat(file.c_str(), &st) != 0)
            continue;
        // The scan of the other master files is made at most once, and not at all when neither
        // file passes the test above.
        if (!scan)
            scan.emplace(otmf::scanOtherMasterFiles(masterFile));
        if (const std::filesystem::path other = scan->masterNaming(file); !other.empty())
            fail<FileIoException>(refused + what + " " + file.string() + " is a file of the master file " +
                                  other.string() + " too" + instead);
        // The count includes the file's own name, so a count of 3 is reported as "2 other hard
        // links".
        if (st.st_nlink > 1)
            fail<FileIoException>(refused + what + " " + file.string() + " has " + std::to_string(st.st_nlink - 1) +
                                  " other hard link" + (st.st_nlink > 2 ? "s" : "") +
                                  ", which an edit would change too" + instead);
    }
}

// Saves nothing: changes made since the last writeSync are dropped.
TavrelMasterFileStorage::~TavrelMasterFileStorage()
{
    // A recording left open is abandoned: the previous event file stays as it was.
    if (presentation_)
        presentation_->cancelRecording();
    if (!editedBase_.empty()) {
        // The form of remove that takes an error code is used because a destructor must not throw;
        // a failed removal is ignored.
        std::error_code ec;
        std::filesystem::remove(editedBase_, ec);
    }
}

std::shared_ptr<PrintmasterStorageDesc> TavrelMasterFileStorage::getDesc()
{
    // This is the live descriptor, not a copy. What the caller changes in it is picked up by the
    // next writeSync, which compares an opened master's descriptor with saved_.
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
    // Objects follow the beds, the same order the creating constructor uses.
    for (uint32_t o = 0; o < descriptor_->getObjectCount(); ++o)
        channelMap_.push_back(descriptor_->getObject(static_cast<int>(o))->index);
    // Checked once while opening, so an index outside the master is reported there and not in the
    // middle of a read.
    for (uint32_t entry : channelMap_) {
        if (entry >= channelCount)
            fail<InvalidFormatException>("Channel index outside the master's channels");
    }
}

// Builds the lookup from the ids in the event file to element ids, first as a map and then as a
// table for the small ids.
void TavrelMasterFileStorage::buildIdMap()
{
    elementOfFileId_.clear();
    auto add = [&](uint32_t elementId) {
        const uint32_t fileId = fileIdOf(elementId);
        // emplace reports false when the file id is taken. Two elements with one file id could not
        // be told apart when events are read.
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
    // Ids from kSmallFileIds upwards stay in the map alone. With ids 2 and 7 below that limit the
    // table has 8 entries, and the six between and before them hold kNoElement.
    for (const auto& [fileId, elementId] : elementOfFileId_) {
        if (fileId >= kSmallFileIds || elementId == kNoElement)
            continue;
        if (fileId >= elementOfSmallFileId_.size())
            elementOfSmallFileId_.resize(size_t(fileId) + 1, kNoElement);
        elementOfSmallFileId_[fileId] = elementId;
    }
}

// ---- reads ----

uint64_t TavrelMasterFileStorage::getPendingEventCount(uint64_t samples)
{
    // The base class counts what the control streams hold, so the events of the asked span have to
    // be parsed into them first.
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

// Finds the distance to the next event without reading the whole file. The base class answers from
// the parsed events; that answer stands once no unread or waiting event could come earlier. Until
// then the loop parses further ahead and asks again.
uint64_t TavrelMasterFileStorage::getSamplesUntilNextUpdate(bool objectsOnly)
{
    ensureEventsAtPosition();
    if (!streaming_)
        return GenericPrintmasterStorage::getSamplesUntilNextUpdate(objectsOnly);
    const uint64_t toEnd = endPosition > position ? endPosition - position : 0;
    // Starts one sample past the position, which takes in an event exactly at it. The test keeps
    // the sum from passing kEnd.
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
        // The test horizon <= position has to come before the subtractions, which are unsigned and
        // would wrap round to a huge distance. The last condition ends the search at the end of
        // the master, as an event beyond it does not matter.
        if (parsedThrough_ == kEnd || horizon <= position || horizon - position > best || horizon - position >= toEnd)
            return best;
        // Look twice as far each turn: a long quiet stretch costs one pass, not one per event.
        const uint64_t reach = std::max<uint64_t>(1, parsedThrough_ - position);
        // If parsing stops exactly at the limit, position 1000 gives the limits 1001, 1002, 1004
        // and 1008. The comparison with kEnd - reach avoids an overflowing sum.
        limit = parsedThrough_ > kEnd - reach ? kEnd : parsedThrough_ + reach;
    }
}

// Tells whether the attributes in event.presenceMask keep one value for the element over the
// master, and fills that value in. A streaming storage answers from a scan made on first need. An
// element without entries counts as static and leaves the event untouched.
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
        // The first entry that shares a bit with the mask gives the answer alone. The event is
        // filled in before the return, so it holds a value even when the answer is false because
        // that value changed.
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
    // Changes the events held in the control streams. For a storage that does not stream, that is
    // all there is to do.
    GenericPrintmasterStorage::setEventAttributeStatic(event);
    if (!streaming_)
        return;
    // Scanned before the setting is noted, so the setting lands on top of the values found in the
    // file.
    if (!staticAttributesScanned_)
        scanStaticAttributes();
    auto& entries = staticAttributes_[event.id];
    // An element the scan left without entries gets them here. Without them
    // getEventAttributeStatic would go on returning true without filling in the value just set.
    if (entries.empty()) {
        entries.emplace_back(5);
        entries.emplace_back(6);
        entries.emplace_back(12);
    }
    for (auto& entry : entries)
        entry.set(event);
    // Events read later carry the setting too, as they would had every event been held.
    InputControlEvent& setting = staticOverrides_[event.id];
    // Settings add up: setting the gain and later the size of one element leaves both in force for
    // events parsed afterwards.
    mergeInputControlEvent(setting, event, event.presenceMask);
    setting.presenceMask = static_cast<uint16_t>(setting.presenceMask | event.presenceMask);
}

void TavrelMasterFileStorage::applyStaticOverride(InputControlEvent& event) const
{
    const auto it = staticOverrides_.find(event.id);
    if (it == staticOverrides_.end())
        return;
    mergeInputControlEvent(event, it->second, it->second.presenceMask);
    // The mask is widened as well, so an event that did not carry the attribute carries it from
    // here on.
    event.presenceMask = static_cast<uint16_t>(event.presenceMask | it->second.presenceMask);
}

InputControlEvent TavrelMasterFileStorage::eventFromChannelState(const ChannelState& r)
{
    InputControlEvent e;
    fillEventFromChannelState(e, r);
    return e;
}

// Turns a channel state of the event file into a complete event, with every attribute marked
// present. channelStateFromEvent goes the other way.
void TavrelMasterFileStorage::fillEventFromChannelState(InputControlEvent& e, const ChannelState& r)
{
    e.samplePosition = r.samplePos;
    e.id = r.id;
    e.updateFlag = 0;
    e.held = 0;
    e.presenceMask = ICE_ALL;
    // An unset x or y becomes 0, while an unset z keeps its marker through the clamp.
    e.x = r.x == kUnset ? 0.0f : clampKeepingUnset(r.x, 0.0f, 1.0f);
    e.y = r.y == kUnset ? 0.0f : clampKeepingUnset(r.y, 0.0f, 1.0f);
    e.z = clampKeepingUnset(r.z, kLowestHeight, 1.0f);
    e.elevation = r.elevation;
    e.zones = zoneMaskOfValue(r.zones);
    // The event keeps just on or off: 0.4 in the file becomes 1 here and is written back as 1.0.
    e.decorrelation = r.decorr != 0.0f ? 1 : 0;
    e.size = clampKeepingUnset(r.size, 0.0f, 1.0f);
    e.interpolate = r.snap ? 0 : 1;
    e.headTrackMode = r.headTrackMode;
    e.binauralRenderMode = r.binauralRenderMode;
    e.rampLength = r.rampLength;
    e.trimBypass = r.trimBypass;
    e.gain = r.gain;
    // Tests r and not e, because e.x and e.y have had the marker replaced by 0 above. Both must be
    // unset to make the event inactive; with one of them set, r.active is kept.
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
    // Zone code 3 is written as value 2. Code 0 means the mask has no code, and 5, "all", is
    // written.
    const uint8_t zoneCode = zone_mask_to_code(e.zones);
    r.zones = zoneCode != 0 ? zoneCode - 1u : 5u;
    r.decorr = e.decorrelation ? 1.0f : 0.0f;
    r.snap = e.interpolate ? 0 : 1;
    // One unset coordinate is enough here to write the element as inactive at 0, 0, so the marker
    // does not reach the file through x or y.
    if (e.x == kUnset || e.y == kUnset) {
        r.x = 0.0f;
        r.y = 0.0f;
        r.active = 0;
    }
    return r;
}

// The common read for integer and float buffers. It checks the buffer, fills it with audio and
// silence, sends the events of the frames read to the sink and moves the position. It returns
// count even past the end, where the frames are silent.
template <class T>
uint64_t TavrelMasterFileStorage::readT(uint64_t bufferOffset, uint64_t count, MultiChannelBuffer<T>& buffer,
                                        const EventSink& sink)
{
    if (count > 0) {
        // Written as a subtraction so that a huge offset plus count cannot overflow. With 512
        // frames, offset 500 and count 20, 20 exceeds the 12 left and the read is refused.
        if (bufferOffset > buffer.getFrameCount() || count > buffer.getFrameCount() - bufferOffset)
            fail<RuntimeException>("Read beyond the end of the caller's buffer");
        // Checked before any audio is read, as the map's entries are used as row numbers below.
        for (uint32_t entry : channelMap_) {
            if (entry >= buffer.getChannelCount())
                fail<RuntimeException>("The caller's buffer has fewer channels than the master");
        }
    }
    if (count > 0)
        ensureEventsAtPosition();
    // The frames inside the master. With an end of 1000, position 900 and count 200, n is 100: the
    // other 100 frames are silence, and the position still moves to 1100.
    const uint64_t n = position >= endPosition ? 0 : std::min(count, endPosition - position);
    if (count > 0) {
        // Rows the audio file fills are read over; only the rest is made silent.
        if (n > 0 && !channelMap_.empty()) {
            std::vector<bool> read(buffer.getChannelCount(), false);
            // The map can be longer than the presentation's channel list. Rows without a file
            // channel are not marked, and the fill below silences them from their first frame.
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
            // Has to precede the delivery loop, which sees just the events already in the streams.
            parseThrough(position + n);
            // Events read since the last turn may lie behind a cursor that had reached the end.
            InputControlAttributes scratch;
            for (auto& entry : streams)
                entry.second->seek(position, scratch);
        }
        for (auto& entry : streams) {
            ObjectControlStream& stream = *entry.second;
            InputControlEvent event;
            // Events go out element by element, so the sink does not get one time order across
            // elements.
            while (stream.peekEvent(event)) {
                if (event.samplePosition < position) {
                    log("found stale playback event", 3);
                    stream.advanceCursor();
                    continue;
                }
                // The range is half open: an event exactly at position + n waits for the next
                // read. When n is 0, nothing is delivered.
                if (event.samplePosition >= position + n)
                    break;
                if (sink)
                    sink(event);
                // Moves on without a sink too, so events the caller did not ask for are not left
                // behind as stale ones.
                stream.advanceCursor();
            }
        }
    }
    log("end of read: samplePosition =" + std::to_string(position), 5);
    // Moved before the calls below, which work from the new position.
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

// Moves the position and sends the sink one complete state per element, so playback can start
// there without the events before it.
uint64_t TavrelMasterFileStorage::seek(uint64_t samplePosition, EventSink sink)
{
    // A target before spillLimit_ needs events that have gone to the event file, so they are
    // brought back first.
    if (spilled_ && samplePosition < spillLimit_)
        reloadWrittenEvents();
    position = samplePosition;
    // A position past the end is accepted and kept; reads from there give silence. A failed audio
    // seek is logged and does not stop the seek either.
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
        // One sample further than the position, so that an event lying exactly on it is known when
        // the flag is set below.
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
        // The flag is 0 when the element has an event of its own at this position, which the next
        // read will deliver. Seeking to 480 gives 0 for an element with an event at 480, and 1 for
        // one whose next event is at 600.
        state.updateFlag = entry.second->peekEventPosition(at) && at == position ? 0 : 1;
        if (sink)
            sink(state);
    }
    return position;
}

// Saves the master. It refuses states in which a save could not be relied on, leaves the work to
// syncFiles, and on failure discards the pending files and reports a storage exception.
void TavrelMasterFileStorage::writeSync(ProgressCallback progress, void* context)
{
    if (!writable_)
        fail<InvalidAccessModeException>("A master opened read-only is never written");
    if (incomplete_)
        TAVREL_THROW_MSG(FileIoException(), "The new master " + descriptor_->path.string() +
                                                " is incomplete after a failed write and is not saved");
    // A sync that failed once proves nothing when it is tried again: the disk may have dropped
    // what it held. No later save of this session is made.
    if (syncFailed_ || save_.syncFailed())
        TAVREL_THROW_MSG(FileIoException(), "The master " + descriptor_->path.string() +
                                                " is not saved again: a sync of its save failed before");
    try {
        syncFiles(progress, context);
    } catch (...) {
        // Taken first, because the clean-up calls below may change errno.
        const int error = errno;
        // A working event file that took every event so far is kept for the next save.
        if (editing_ && !presentation_->isRecordingHealthy())
            abandonEditing();
        discardPendingFiles();
        // Must be called inside this handler, since it rethrows the exception being handled.
        rethrowAsStorageError("Failed to save " + descriptor_->path.string(), error);
    }
}

// Runs in phases: write the events, write the pending master file and sidecar, finish or sync the
// recording, ask for refusals, then commit. A progress callback that answers false before the
// recording is finished ends it without an exception; metadataDirty then stays as it was, so
// changed events are written by the next call.
void TavrelMasterFileStorage::syncFiles(ProgressCallback progress, void* context)
{
    const std::filesystem::path& path = descriptor_->path;
    ProgressRange rest{0.0f, 1.0f, 0, progress, context, false};
    // The first save of a new master writes its event file even when no event changed.
    const bool events = metadataDirty || (created_ && !save_.committed());
    if (events) {
        log("Syncing to disk", 5);
        if (eventsLost_)
            fail<FileIoException>("Events of this master were lost with its new event file");
        ProgressRange flushRange{0.0f, 0.8f, 0, progress, context, false};
        if (streaming_) {
            // An opened master: the edit pass copies the rest of the events through.
            if (!editing_) {
                // No edit pass is under way, so one is started: an open recording is dropped, the
                // written marks are cleared, and the pass resumes from the first checkpoint so
                // that the new file gets the events from the start.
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
            // With no recording open the flush starts a new event file, so events written earlier
            // are loaded again first, and the written marks are cleared to let them be written
            // once more.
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
        // The events took the first 0.8 of the progress. The later step of 2/3 is thus reported as
        // about 0.93, and as 0.67 when no events are written.
        rest.base = 0.8f;
        rest.scale = 0.2f;
    }
    // Without a callback the save cannot be stopped.
    auto go = [&](float fraction) { return !progress || progress_range_callback(fraction, &rest); };
    // A stop before the files move leaves the previous ones in place and keeps every event for
    // the next flush, also those already written to the new event file.
    auto stop = [&] {
        // During an edit pass the recording is kept, as the next save continues from it.
        if (events && !editing_)
            abandonRecording();
        discardPendingFiles();
    };
    // Set before the master file and sidecar texts are built from the descriptor.
    descriptor_->setSampleCount(endPosition);
    if (!go(0.0f)) {
        stop();
        return;
    }

    // An opened master's edited events take a free name that its master file names: the master
    // file's rename stays the one commit point. Until then the event file keeps its name.
    struct EventFileName {
        Presentation& presentation;
        // Takes the name back on each way out of the function, whether by a stop, an exception or
        // success.
        ~EventFileName() { presentation.setNextEventFile({}); }
    } eventFileName{*presentation_};
    // Remembered now, because after the commit the presentation gives the new event file's path
    // and the descriptor still lists this one.
    const std::filesystem::path olderEvents = std::filesystem::absolute(presentation_->getMetadataPath());
    const bool newEvents = events && streaming_;
    if (newEvents)
        save_.nameEditedEvents(*presentation_);
    // A new master is written whole; an opened one keeps its master file and changes only what
    // the caller changed, and the name of edited events.
    std::string masterText;
    // In the second branch applyChanges must stay left of the ||: it also applies the changes, and
    // would be skipped for new events if the order were turned round. An empty masterText means
    // that the master file is not replaced.
    if (created_)
        masterText = descriptor_->buildMasterFile(path)->toText();
    else if (descriptor_->applyChanges(*presentation_, *saved_) || newEvents)
        masterText = masterFile_.toText();
    const std::string sidecarText = descriptor_->sidecarText();
    // created_ is tested first because saved_ is set just for opened masters.
    const bool sidecar = created_ || sidecarText != saved_->sidecarText;
    if (!go(1.0f / 3.0f)) {
        stop();
        return;
    }
    save_.writePending(masterText, sidecar, sidecarText, claim_.get());
    // A stop up to here leaves every previous file in place.
    if (!go(2.0f / 3.0f)) {
        stop();
        return;
    }
    if (events) {
        // From here on the save can no longer be stopped by the callback. A failure sets
        // syncFailed_, which makes later calls of writeSync refuse.
        try {
            presentation_->finishRecording();
        } catch (const AudioStorage::FileException&) {
            // Audio the disk refused is lost: the new master is never put in place with a hole.
            incomplete_ = created_ && !save_.committed();
            syncFailed_ = true;
            throw;
        } catch (...) {
            syncFailed_ = true;
            throw;
        }
        if (!spilled_)
            writtenThrough_.clear();
    } else {
        // Audio written in place without events is saved too: the save fails when its sync does.
        try {
            presentation_->syncAudio();
        } catch (...) {
            syncFailed_ = true;
            throw;
        }
    }
    if (claim_) {
        // Asked after the long writes and shortly before the commit, so the answer reflects the
        // files as they are now.
        if (const std::string refusal = save_.claimRefusal(*claim_, *presentation_, !masterText.empty(), sidecar);
            !refusal.empty()) {
            log(refusal, 2);
            TAVREL_THROW_MSG(FileIoException(), refusal);
        }
    }
    // Said once, by the layer that reports the failed save.
    if (const std::string refusal = save_.commitRefusal(*presentation_, !masterText.empty()); !refusal.empty())
        TAVREL_THROW_MSG(FileIoException(), refusal);
    std::string left;
    try {
        left = save_.commit(*presentation_, !masterText.empty(), sidecar);
    } catch (...) {
        // A new master whose files went again after a failed rename is never saved later.
        incomplete_ = created_ && !save_.committed();
        throw;
    }
    // Text returned by a commit that succeeded is a warning; the master counts as saved.
    if (!left.empty())
        log(left, 3);
    if (save_.leftBehind() && claim_)
        claim_->keepRecord();
    if (newEvents)
        descriptor_->renameMasterFile(olderEvents, std::filesystem::absolute(presentation_->getMetadataPath()));
    // Cleared after the commit and not before, so a failed or stopped save leaves the changes
    // marked.
    metadataDirty = false;
    // The state just saved becomes the new baseline. A created master has its texts built anew at
    // each save and needs none.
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
        // Comes last, when the flags and settings of the finished pass are reset, so that reading
        // goes on from the new file as from a freshly opened one.
        rebase(presentation_->getMetadataPath());
    }
}

// Called from error handling as well, hence noexcept: it must not replace the exception in flight.
// An edit pass keeps its recording here; a failed one is given up by writeSync beforehand.
void TavrelMasterFileStorage::discardPendingFiles() noexcept
{
    if (!editing_)
        presentation_->cancelRecording();
    save_.discard(claim_.get());
}

// Turns the exception being handled into one of the storage's types with a text that starts with
// what. It leaves by throwing on each path, and calling it outside a handler would end the
// program. Handlers for derived types must stay above those for their bases, such as
// filesystem_error above std::exception.
void TavrelMasterFileStorage::rethrowAsStorageError(const std::string& what, int error) const
{
    try {
        throw;
    } catch (const PrintmasterStorage::Exception&) {
        // Already of a type callers of the storage expect, so its type and text are kept.
        throw;
    } catch (const PrintmasterStorageDesc::Exception&) {
        throw;
    } catch (const std::bad_alloc&) {
        // Running out of memory is not reported as a file error.
        throw;
    } catch (const AdmOvmdHelper::Exception&) {
        throw;  // a sidecar value without a name: a format error
    } catch (const Presentation::InvalidFormatException&) {
        TAVREL_THROW_MSG(InvalidFormatException(), what + ": the presentation cannot be written");
    } catch (const TavrelMasterFile::InvalidMasterFileException&) {
        TAVREL_THROW_MSG(InvalidFormatException(), what + ": the master file cannot be written");
    } catch (const std::filesystem::filesystem_error& e) {
        // For a failed rename this gives, for example, "Failed to save m.tavrel: Permission
        // denied: a -> b", with both paths when the error carries them.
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
        // The exception's own text comes first, then the text of the saved errno. With neither,
        // what is reported alone, without a trailing colon.
        const std::string reason = message ? *message : error ? std::strerror(error) : std::string();
        TAVREL_THROW_MSG(FileIoException(), what + (reason.empty() ? reason : ": " + reason));
    } catch (const std::exception& e) {
        TAVREL_THROW_MSG(FileIoException(), what + ": " + e.what());
    } catch (...) {
        TAVREL_THROW_MSG(FileIoException(), what);
    }
}

}  // namespace tavrel_storage
