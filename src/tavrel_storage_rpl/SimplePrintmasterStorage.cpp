/*
 * Makes or opens an RPL master, with a mono wave file per channel and an event file per object,
 * and plays it back in blocks. Making one claims the output, builds the descriptor in memory and
 * writes down the working names before any audio or event file exists. Opening one takes the files
 * from the descriptor; event files in time order are streamed in parts, others are loaded whole.
 * seek and readBlock share position, endPosition, the wave files and the event streams: seek gives
 * the full state of the objects, and readBlock goes on from there, dropping events it has passed.
 */
#include "SimplePrintmasterStorage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>
#include <type_traits>
#include <utility>

#include <sys/stat.h>

#include "BedChannelLabels.h"
#include "FileUtil.h"
#include "OrvWavFile.h"
#include "PrintmasterParamFile.h"
#include "RplLog.h"
#include "SaveCommit.h"
#include "SimplePrintmasterStorageParts.h"
#include "XmlHelper.h"
#include "print_master/AtomicFile.h"
#include "print_master/FolderScan.h"
#include "rules/NumericRules.h"
#include "rules/ObjectIds.h"
#include "print_master/Progress.h"

namespace tavrel_storage {

namespace {

// Opens an existing WAV file of the master as its descriptor has it (a pending save's working name
// and length); only regular files, so a pipe or device never blocks the open.
std::shared_ptr<AudioStorage> openWav(tavrel_storage_sys_s* sys, const Logger* logger,
                                      const SimplePrintmasterStorageDesc& desc, const std::filesystem::path& path,
                                      const char* mode)
{
    // The bytes may still lie under a working name, while the messages below name the final path,
    // the one the descriptor knows.
    const std::filesystem::path source = desc.sourceOf(path);
    std::error_code ec;
    // A missing file fails this test too, so it gets the same refusal as a folder or a pipe.
    if (!std::filesystem::is_regular_file(source, ec)) {
        rpl::log(logger, rpl::LogError, "Failed to open " + path.generic_string());
        TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(), "Failed to open " + path.string());
    }
    std::shared_ptr<OrvWavFile> file;
    try {
        file = std::make_shared<OrvWavFile>(sys, source, mode);
        uint64_t frames = 0;
        // Until a pending save is carried out, the wave header may still hold the old length, so
        // the listed one takes its place. It is looked up by the final path, not by source.
        if (desc.committed && desc.committed->length(path, frames))
            file->takeFrameCount(frames);
    } catch (const AudioStorage::FileException&) {
        // Turned into the storage's own exception, so that a caller need not know the one of the
        // audio layer.
        TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(), "Failed to open " + path.string());
    }
    // Blocks are read one channel per file: a file with more channels would fill rows wrongly.
    if (file->getChannelCount() != 1) {
        const std::string message = "Not a mono audio file: " + path.generic_string();
        rpl::log(logger, rpl::LogError, message);
        TAVREL_THROW_MSG(PrintmasterStorage::InvalidFormatException(), message);
    }
    return file;
}

// Makes a path absolute against the current folder without resolving links. When that fails it
// gives the path back as it came instead of throwing.
std::filesystem::path absolutePath(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::path result = std::filesystem::absolute(path, ec);
    return ec ? path : result;
}

// Pads on the left for the log columns: "12" at width 4 becomes two spaces and "12". The width is
// a minimum, so longer text is not cut.
std::string rightAligned(const std::string& text, int width)
{
    std::ostringstream out;
    out << std::setw(width) << text;
    return out.str();
}

}  // namespace

// The bed number counts from 1 and has at least two digits: stem "mix" and bed 1 give
// "mix_Bed.01.", then the channel's label and ".wav". The buffer holds even the ten digits of the
// largest 32-bit number.
std::string bedChannelFileName(const std::string& stem, uint32_t bedNumber, uint32_t channelId)
{
    char number[16];
    std::snprintf(number, sizeof number, "%02u", bedNumber);
    return stem + "_Bed." + number + "." + rpl::bedChannelLabel(channelId) + ".wav";
}

// --- construction --------------------------------------------------------------------------------

SimplePrintmasterStorage::SimplePrintmasterStorage(tavrel_storage_sys_s* sys_, const std::filesystem::path& path,
                                                   std::shared_ptr<PrintmasterStorageDesc> requested,
                                                   bool decorrelateBySize, AccessMode accessMode_)
    : GenericPrintmasterStorage(sys_, requested->getSampleRate(), decorrelateBySize, 0, false, accessMode_),
      logger(tavrel_storage_get_logger(sys_, "SimplePrintmasterStorage"))
{
    rpl::log(logger, rpl::LogInfo,
             "opening new printmaster for recording, storage path: " + rpl::quotedPath(path.string()));
    // Taken from the absolute path, so a later change of the current folder does not move the
    // master's files.
    directory = absolutePath(path).parent_path();
    descFileName = path.filename();
    // Empty only when the path could not be made absolute and names no folder itself.
    if (!directory.empty()) {
        std::error_code ec;
        // A folder that exists already is no error here.
        std::filesystem::create_directories(directory, ec);
        if (ec) {
            const std::string message =
                "Failed to create directory for file " + path.generic_string() + ": " + ec.message();
            rpl::log(logger, rpl::LogError, message);
            TAVREL_THROW_MSG(FileIoException(), message);
        }
    }
    // Before anything of the master is read or made: one job per output.
    claimOutput(directory / descFileName);
    // A default-constructed version is accepted beside 1.0; any other is refused before a
    // descriptor is built.
    const FormatVersion version = requested->getVersion();
    if (!(version == FormatVersion() || version == FormatVersion("1.0"))) {
        const std::string message = "Unsupported version requested: " + version.toString();
        rpl::log(logger, rpl::LogError, message);
        TAVREL_THROW_MSG(InvalidVersionException(), message);
    }

    desc = SimplePrintmasterStorageDesc::create(sys, requested->getSampleRate(), 0.0, 0);
    desc->directory = directory;
    desc->descriptorPath = path;
    desc->setOffset(requested->getOffset());
    desc->sampleFormat = requested->getSampleFormat();
    desc->addMasterFile(absolutePath(path));
    desc->addMasterFile(absolutePath(sidecarPath(path)));

    const std::string stem = descFileName.stem().string();
    const uint32_t bedCount = requested->getBedCount();
    // Beds are indexed from 0 here but numbered from 1 in file names, so the bed at index 0 gets
    // "_Bed.01.".
    for (uint32_t b = 0; b < bedCount; ++b) {
        const PrintmasterStorageDesc::Bed* from = requested->getBed(static_cast<int>(b));
        SimplePrintmasterStorageDesc::Bed bed(from->description, from->groupName);
        for (const auto& channel : from->channels)
            bed.addChannel(channel->channel, bedChannelFileName(stem, b + 1, channel->channel), channel->id,
                           channel->index);
        desc->addBed(bed);
    }
    const uint32_t objectCount = requested->getObjectCount();
    for (uint32_t i = 0; i < objectCount; ++i) {
        const PrintmasterStorageDesc::Object* from = requested->getObject(static_cast<int>(i));
        // Checked before the id is turned into the object number, which goes into the names of the
        // object's files.
        if (from->id < kFirstObjectId) {
            rpl::log(logger, rpl::LogError, "No objects are allowed in first 10 input channels");
            TAVREL_THROW_MSG(InvalidObjectIdException(), "No objects are allowed in first 10 input channels");
        }
        const uint32_t number = object_number_from_id(from->id);
        // Both lookups search the objects added to desc so far and otherwise give the default
        // name. Only the file name is kept, so the descriptor's entries stay relative to its
        // folder.
        desc->addObject(SimplePrintmasterStorageDesc::Object(number, from->id, from->index,
                                                             objectAudioPath(number).filename(),
                                                             objectParamPath(number).filename(), from->description,
                                                             from->groupName));
    }

    // A master made over an older one leaves the old one whole until the new one is saved: its
    // files are written under working names and take the old names only when the save is made.
    // A save of the old master that a stopped process left half done is completed first, so that
    // its list never renames this master's working files.
    rpl::completeInterruptedSave(sys, logger, directory / descFileName);
    // Comes after the pending list is carried out, because with a list pending all leftovers would
    // stay. It needs the claim taken above.
    rpl::clearLeftovers(sys, logger, directory / descFileName, *claim);
    // Checks the final names before the new record is written, so a refused master stops here with
    // none of its working files made.
    requireReplaceableNames();
    // Follows clearLeftovers, which works from the record a killed save left behind.
    recordWorkingFiles();
}

// Either leaves claim set or throws. Both the descriptor and the sidecar name must be had: when
// the second is refused, the first is given up again.
void SimplePrintmasterStorage::claimOutput(const std::filesystem::path& descriptor)
{
    // Filled by whichever of the two steps fails, so the one message at the end serves both.
    std::string error;
    // The callback holds a copy of the logger pointer instead of this, so it does not depend on
    // the storage object.
    claim = OutputClaim::take(descriptor, error,
                              [logger = logger](const std::string& text) { rpl::log(logger, rpl::LogWarning, text); });
    // An OTMF master file of the descriptor's stem would name the same sidecar: a job into it is
    // a job into this.
    if (claim && !claim->claimShared(sidecarPath(descriptor), error))
        claim.reset();
    if (claim)
        return;
    // Said once: the line logged here is the reason.
    rpl::log(logger, rpl::LogError, error);
    TAVREL_THROW(FileIoException());
}

// Throws at the first file inside the folder that another descriptor names or that has a second
// hard link. The constructor calls it with the claim held and before it opens any audio file for
// writing.
void SimplePrintmasterStorage::refuseSharedFiles() const
{
    // A master kept by copying its descriptor (cp dub_out.rpl keep.rpl), or a copy made with hard
    // links (cp -al), shares these files: an edit in place would change that master too. Files
    // outside the folder are only read.
    const std::filesystem::path descriptor = directory / descFileName;
    const std::string refused = "Cannot open " + descriptor.string() + " to edit it in place: its file ";
    const std::string instead = "; open it read-only, or edit a copy of it";
    // Filled at the first file that needs it: the folder is scanned once at most, and not at all
    // when no file of the master lies in it.
    std::optional<FolderScan> scan;
    std::vector<std::filesystem::path> files = desc->audioFiles();
    for (const std::filesystem::path& events : desc->eventFiles())
        files.push_back(events);
    for (const std::filesystem::path& file : files) {
        // A file that cannot be looked up is passed over: there is nothing to share, and whether
        // it opens is found out later.
        struct stat st;
        if (!rpl::isUnderFolder(file, directory) || ::stat(file.c_str(), &st) != 0)
            continue;
        if (!scan)
            scan.emplace(rpl::scanOtherMasters(sys, descriptor));
        const std::filesystem::path other = scan->masterNaming(file);
        std::string message;
        // A master that names the file is told first, as the more useful reason. The link count
        // leaves out this name itself: 3 links are told as "2 other hard links", 2 as "1 other
        // hard link".
        if (!other.empty())
            message = refused + file.string() + " is a file of the master " + other.string() + " too";
        else if (st.st_nlink > 1)
            message = refused + file.string() + " has " + std::to_string(st.st_nlink - 1) + " other hard link" +
                      (st.st_nlink > 2 ? "s" : "") + ", which an edit would change too";
        if (!message.empty()) {
            // Said once: the line logged here is the reason.
            rpl::log(logger, rpl::LogError, message + instead);
            TAVREL_THROW(FileIoException());
        }
    }
}

// Writes a working file down in the claim before it is created, so that the next save can clear it
// if this process is killed. When that fails it throws, and the file must not be made. Without a
// claim it does nothing.
void SimplePrintmasterStorage::noteWorkingFile(const std::filesystem::path& path)
{
    std::string error;
    if (!claim || claim->noteWorkingFile(path, error))
        return;
    const std::string message = "Failed to create " + path.string() + ": " + error;
    rpl::log(logger, rpl::LogError, message);
    TAVREL_THROW_MSG(FileIoException(), message);
}

// Deletes a working file unless the claim says it is not ours. lstat does not follow a link, so a
// link or folder at that name stays. Failures are passed over in silence, as the destructor calls
// this.
void SimplePrintmasterStorage::removeWorkingFile(const std::filesystem::path& path) const
{
    if (claim && !claim->isOurs(path))
        return;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(path.c_str());
}

// Gives the full final name of each file of the master with the suffix of its working name,
// ".writing" for audio and ".partial" for the rest. The two stay apart because
// requireReplaceableNames needs the final names and recordWorkingFiles the joined ones.
std::vector<std::pair<std::filesystem::path, const char*>> SimplePrintmasterStorage::filesWithWorkingSuffix() const
{
    std::vector<std::pair<std::filesystem::path, const char*>> names = {{descFileName, ".partial"},
                                                                        {sidecarPath(descFileName), ".partial"}};
    for (size_t b = 0; b < desc->getBedCount(); ++b)
        for (size_t c = 0; c < desc->bedAt(b).channels.size(); ++c)
            names.emplace_back(desc->bedAt(b).channelAt(c).audioPath, ".writing");
    for (uint32_t i = 0; i < desc->getObjectCount(); ++i) {
        names.emplace_back(desc->objectAt(i).audioPath, ".writing");
        names.emplace_back(desc->objectAt(i).metadataPath, ".partial");
    }
    std::vector<std::pair<std::filesystem::path, const char*>> files;
    // The bare name is compared, since once joined to the folder it would no longer equal
    // kNoAudio.
    for (const auto& [name, suffix] : names)
        if (name != kNoAudio)
            files.emplace_back(resolvePath(name), suffix);
    return files;
}

void SimplePrintmasterStorage::requireReplaceableNames() const
{
    // The final names are what the save will take, so they are checked without their suffixes.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : filesWithWorkingSuffix())
        files.push_back(entry.first);
    rpl::requireReplaceableNames(sys, logger, directory / descFileName, files);
}

void SimplePrintmasterStorage::recordWorkingFiles()
{
    if (!claim)
        return;
    // The commit list has a working name of its own, so it is recorded too: for "mix.rpl" that is
    // "mix.rpl.commit.partial".
    std::vector<std::filesystem::path> working{rpl::commitListPath(directory / descFileName).string() + ".partial"};
    for (const auto& [file, suffix] : filesWithWorkingSuffix())
        working.push_back(file.string() + suffix);
    std::string error;
    if (claim->record(working, error))
        return;
    const std::string message = "Cannot write down the files of this save: " + error;
    rpl::log(logger, rpl::LogError, message);
    TAVREL_THROW_MSG(FileIoException(), message);
}

// Opens the files the descriptor lists. The base class reads the sample rate from desc_ before
// desc takes it over by move, and directory is then read from desc, so desc must stay declared
// before directory in the class.
SimplePrintmasterStorage::SimplePrintmasterStorage(tavrel_storage_sys_s* sys_,
                                                   std::shared_ptr<SimplePrintmasterStorageDesc> desc_,
                                                   bool decorrelateBySize, AccessMode accessMode_,
                                                   AddUserSyncOffset addUserSyncOffset_, ProgressCallback progress,
                                                   void* context)
    : GenericPrintmasterStorage(sys_, desc_->getSampleRate(), decorrelateBySize, 0, true, accessMode_),
      logger(tavrel_storage_get_logger(sys_, "SimplePrintmasterStorage")),
      addUserSyncOffset(addUserSyncOffset_),
      desc(std::move(desc_)),
      directory(desc->directory)
{
    rpl::log(logger, rpl::LogInfo, "open existing printmaster from storage path: " + rpl::quotedPath(directory.string()));
    descFileName = desc->descriptorPath.filename();
    // The order matters: the claim keeps other jobs out first, shared files are refused next, and
    // only then is anything deleted. A read-only open skips all three and so leaves the folder as
    // it is.
    if (accessMode != ReadOnly) {
        claimOutput(directory / descFileName);
        refuseSharedFiles();
        rpl::clearLeftovers(sys, logger, directory / descFileName, *claim);
    }
    // Refused once, naming the value and the descriptor.
    if (const std::string why = userSyncOffsetRefusal(desc->userOffset); !why.empty()) {
        rpl::log(logger, rpl::LogError,
                 "Invalid user offset in RPL descriptor: " + std::to_string(desc->userOffset) + " (" + why + ") (in " +
                     desc->descriptorPath.string() + ")");
        TAVREL_THROW(InvalidFormatException());
    }
    // The check above makes a bad stored value a format error; this call would throw
    // InvalidUserSyncOffsetException for it.
    setUserSyncOffset(desc->userOffset);
    // A file outside the master's folder is only ever read: it stays open read-only and any
    // change to the master is refused.
    auto openAudio = [this](const std::filesystem::path& path) {
        // In a read-only open this is false for every file, so all open with "rb" and none goes on
        // the outside list.
        const bool inside = accessMode != ReadOnly && rpl::isUnderFolder(path, directory);
        if (accessMode != ReadOnly && !inside)
            outsideFiles.push_back(path);
        return openWav(sys, logger, *desc, path, inside ? "r+b" : "rb");
    };

    for (size_t b = 0; b < desc->getBedCount(); ++b) {
        const SimplePrintmasterStorageDesc::Bed& bed = desc->bedAt(b);
        for (size_t c = 0; c < bed.channels.size(); ++c) {
            const SimplePrintmasterStorageDesc::Bed::Channel& channel = bed.channelAt(c);
            rpl::log(logger, rpl::LogDebug,
                     "bed channel " + rightAligned(rpl::bedChannelLabel(channel.getChannelId()), 4) + " ch" +
                         rightAligned(std::to_string(channel.getInputIndex()), 4) + ": " +
                         channel.audioPath.generic_string());
            // A channel without audio reads as silence.
            if (channel.audioPath == kNoAudio)
                continue;
            addAudioStorage(channel.getChannelIndex(), openAudio(resolvePath(channel.audioPath)));
        }
    }

    const uint32_t objectCount = desc->getObjectCount();
    // Each object counts for an equal share of the progress: with 4 objects the scale is 0.25. The
    // other branch only avoids a division by zero, as the loop does not run then.
    const float step = objectCount ? 1.0f / static_cast<float>(objectCount) : 1.0f;
    for (uint32_t o = 0; o < objectCount; ++o) {
        const SimplePrintmasterStorageDesc::Object& object = desc->objectAt(o);
        PartialProgress range;
        range.base = 0.0f;
        range.scale = step;
        range.index = o;
        range.callback = progress;
        range.context = context;
        rpl::log(logger, rpl::LogDebug,
                 "obj channel " + rightAligned(std::to_string(object.objectNumber), 4) + " ch" +
                     rightAligned(std::to_string(object.id), 4) + ": " + object.audioPath.generic_string() + " / " +
                     object.metadataPath.generic_string());
        const std::filesystem::path audioPath = resolvePath(object.audioPath);
        const std::filesystem::path paramPath = resolvePath(object.metadataPath);
        // Event files are not opened through openAudio, so they are put on the outside list here.
        if (accessMode != ReadOnly && !rpl::isUnderFolder(paramPath, directory))
            outsideFiles.push_back(paramPath);

        bool ordered = false;
        const std::filesystem::path paramSource = desc->sourceOf(paramPath);
        if (!scanEvents(object.id, paramSource, ordered, progress ? &partialProgressCallback : nullptr,
                        progress ? &range : nullptr))
            return;
        std::shared_ptr<ObjectControlStream> stream;
        if (ordered) {
            StreamedEvents& s = streamed[object.id];
            // path is where the events are read from now, saved the file's final name. The two
            // differ while a save is pending.
            s.path = paramSource;
            s.saved = paramPath;
            restartStream(object.id, s);
            stream = streams[object.id];
        } else {
            // Out of time order: the file is loaded whole.
            const std::shared_ptr<ObjectControlStream> whole = streamed[object.id].whole;
            // The stream was copied out first, so it outlives the entry. Without an entry in
            // streamed, seek and readBlock never trim or restart this object, whose events all
            // stay in memory.
            streamed.erase(object.id);
            stream = whole;
        }
        // A streamed object has only part of its events in memory, so its total is logged instead
        // of the stream's own count.
        rpl::log(logger, rpl::LogDebug,
                 "event count: " + std::to_string(ordered ? streamed[object.id].total : stream->getEventCount()));
        // audioStorages is keyed by the channel index, which is the row in the caller's buffer,
        // while streams and streamed are keyed by the object id.
        if (object.audioPath != kNoAudio)
            addAudioStorage(object.index, openAudio(audioPath));
        // Back to the first event, so that a read without a seek before it starts at the
        // beginning.
        stream->rewind();
        streams[object.id] = stream;
    }
    // What was just read is what the files hold: a flush without writes rewrites no event file.
    metadataDirty = false;
}

SimplePrintmasterStorage::~SimplePrintmasterStorage()
{
    // Nothing unsaved reaches the master: samples written after the last save stay out of the
    // files' lengths, and new files that were never saved go.
    std::vector<std::filesystem::path> unsaved;
    for (auto& entry : audioStorages) {
        // An entry in pendingAudio marks a new file not yet saved, which lies at its final name
        // with ".writing" added. The other files belong to the saved master and only have their
        // header update dropped.
        if (pendingAudio.count(entry.first)) {
            std::filesystem::path working = pendingAudio[entry.first];
            working += ".writing";
            unsaved.push_back(working);
        } else if (auto wav = std::dynamic_pointer_cast<OrvWavFile>(entry.second)) {
            wav->discardHeaderUpdate();
        }
    }
    // Lets go of the files before their names are removed. The header updates must be discarded
    // before this, while the objects are still at hand.
    audioStorages.clear();
    for (const std::filesystem::path& path : unsaved)
        removeWorkingFile(path);
}

// --- paths ---------------------------------------------------------------------------------------

std::filesystem::path SimplePrintmasterStorage::resolvePath(const std::filesystem::path& name) const
{
    if (name.is_absolute())
        return name;
    return directory / name;
}

// Object numbers start at 0 and file names at 1: number 0 of "mix.rpl" gives "mix_Obj_1.wav". The
// sum is made in 64 bits, so the largest 32-bit number does not wrap to 0.
std::filesystem::path SimplePrintmasterStorage::defaultObjectPath(uint32_t objectNumber, const char* extension) const
{
    return directory / (descFileName.stem().string() + "_Obj_" + std::to_string(uint64_t(objectNumber) + 1) + extension);
}

// A name in the descriptor wins, since an opened master may use names of its own. The default
// serves objects not listed there, and the time before desc is set.
std::filesystem::path SimplePrintmasterStorage::objectAudioPath(uint32_t objectNumber) const
{
    if (desc) {
        for (uint32_t i = 0; i < desc->getObjectCount(); ++i) {
            if (desc->objectAt(i).objectNumber == objectNumber)
                return resolvePath(desc->objectAt(i).audioPath);
        }
    }
    return defaultObjectPath(objectNumber, ".wav");
}

// The same lookup as objectAudioPath, for the object's event file.
std::filesystem::path SimplePrintmasterStorage::objectParamPath(uint32_t objectNumber) const
{
    if (desc) {
        for (uint32_t i = 0; i < desc->getObjectCount(); ++i) {
            if (desc->objectAt(i).objectNumber == objectNumber)
                return resolvePath(desc->objectAt(i).metadataPath);
        }
    }
    return defaultObjectPath(objectNumber, ".prm");
}

void SimplePrintmasterStorage::requireInsideMaster(const std::filesystem::path& path) const
{
    rpl::requireInsideFolder(logger, directory, path);
}

void SimplePrintmasterStorage::requireNoOutsideFiles() const
{
    // One outside file is enough to refuse, and the message names the first one found.
    if (!outsideFiles.empty())
        rpl::refuseOutsideFile(logger, outsideFiles.front());
}

// --- positioning, audio files --------------------------------------------------------------------

std::shared_ptr<PrintmasterStorageDesc> SimplePrintmasterStorage::getDesc() { return desc; }

// Takes the position asked for even past the end; the audio files are then not moved, and the next
// read gives silence. Each object's full state at that position goes to the sink as one event, so
// a player can start there without the earlier events.
uint64_t SimplePrintmasterStorage::seek(uint64_t samplePosition, EventSink sink)
{
    rpl::log(logger, rpl::LogDebug, "SimplePrintmasterStorage::seek to samplePosition: " + std::to_string(samplePosition));
    position = samplePosition;
    if (position > endPosition) {
        rpl::log(logger, rpl::LogDebug, "SimplePrintmasterStorage::seek requested beyond end of file");
    } else {
        for (auto& entry : audioStorages) {
            if (entry.second->seek(position) != position)
                rpl::log(logger, rpl::LogDebug, "playback offset samples outside of file range");
        }
    }
    for (auto& entry : streamed) {
        // Dropped events are read again from the start of the file.
        uint64_t first = 0;
        // With events kept from 48000 on, a seek to 1000 starts the file over, while a seek to
        // 96000 just reads further. A stream that was never trimmed still has its start and needs
        // no restart.
        if (entry.second.trimmed && streams[entry.first]->firstEventPosition(first) && position < first)
            restartStream(entry.first, entry.second);
        // The state at the position is built from the events up to it, so these must be loaded
        // before the streams are asked below.
        fillUntil(entry.first, entry.second, position);
    }
    prepareSpools(position, 1);
    for (auto& entry : streams) {
        InputControlAttributes state;
        entry.second->seek(position, state);
        InputControlEvent event;
        // Copies only the attributes; position, id, mask and flag are set one by one below.
        static_cast<InputControlAttributes&>(event) = state;
        event.samplePosition = position;
        event.id = entry.first;
        event.presenceMask = ICE_ALL;
        uint64_t next = 0;
        // The flag is 0 when the object has an event of its own exactly here, which the next read
        // will hand out, and 1 otherwise. With an event at 4800, a seek to 4800 gives 0 and a seek
        // to 4700 gives 1.
        event.updateFlag = (entry.second->peekEventPosition(next) && next == position) ? 0 : 1;
        if (sink)
            sink(event);
    }
    return position;
}

// The first file sets the length of the master and every later one must match it. Asking for an
// empty map, not for a zero endPosition, lets a first file without samples set that length too.
void SimplePrintmasterStorage::addAudioStorage(uint32_t channelIndex, std::shared_ptr<AudioStorage> file)
{
    if (audioStorages.empty()) {
        endPosition = file->getSampleCount();
    } else if (endPosition != file->getSampleCount()) {
        rpl::log(logger, rpl::LogError, "Mismatched audio file length");
        TAVREL_THROW_MSG(InvalidFormatException(), "Mismatched audio file length");
    }
    audioStorages[channelIndex] = std::move(file);
}

// Gives the reason an offset cannot be set, or an empty string when it can. Outside Add mode the
// offset is only recorded, so no value is refused.
std::string SimplePrintmasterStorage::userSyncOffsetRefusal(int64_t offset) const
{
    if (addUserSyncOffset != Add)
        return std::string();
    // The offset without the user offset in force.
    const uint64_t base = desc->getOffsetSamples() - static_cast<uint64_t>(userSyncOffset);
    return rpl::userOffsetRefusal(base, offset, sampleRate);
}

void SimplePrintmasterStorage::setUserSyncOffset(int64_t offset)
{
    if (addUserSyncOffset == Add) {
        // A refused offset leaves the recorded one in force, so the next call starts from it.
        if (const std::string why = userSyncOffsetRefusal(offset); !why.empty()) {
            const std::string message = "Cannot set user offset " + std::to_string(offset) + ": " + why;
            rpl::log(logger, rpl::LogError, message);
            TAVREL_THROW_MSG(InvalidUserSyncOffsetException(), message);
        }
        // The offset in force is taken out first, so repeated calls replace each other instead of
        // adding up. Unsigned sums wrap, which makes negative offsets come out right: 48100
        // samples with 100 in force give a base of 48000, and a new offset of -50 gives 47950.
        const uint64_t base = desc->getOffsetSamples() - static_cast<uint64_t>(userSyncOffset);
        const auto total = static_cast<int64_t>(base + static_cast<uint64_t>(offset));
        userSyncOffset = offset;
        // With a timecode the user's part is passed on its own as a shift. Otherwise the whole sum
        // is set in seconds, so 47950 samples at 48000 Hz become about 0.99896.
        if (desc->hasTimecodeOffset())
            desc->setOffsetShift(offset);
        else
            desc->setOffset(static_cast<double>(total) / desc->getSampleRate());
    }
    // Recorded in either mode; outside Add mode this is all that changes.
    desc->userOffset = offset;
}

// --- the channel files side by side ---------------------------------------------------------------

void SimplePrintmasterStorage::channelWork(size_t files, uint64_t frames, const std::function<void(size_t)>& job)
{
    // Below this many samples a block costs more to hand out than to do.
    constexpr uint64_t kSharedSamples = 4096;
    // 8 files of 256 frames make 2048 samples and are done right here; 8 files of 512 reach 4096
    // and are shared out. A single file is never handed out, however long the block.
    if (files < 2 || files * frames < kSharedSamples) {
        for (size_t i = 0; i < files; ++i)
            job(i);
        return;
    }
    sharedWorkers().run(files, job);
}

ChannelWorkers& SimplePrintmasterStorage::sharedWorkers()
{
    // Made at the first block large enough to share and then kept, so small reads start no
    // workers.
    if (!workers)
        workers = std::make_unique<ChannelWorkers>(ChannelWorkers::defaultHelpers());
    return *workers;
}

// --- reading -------------------------------------------------------------------------------------

template <class T>
uint64_t SimplePrintmasterStorage::readBlock(uint64_t bufferOffset, uint64_t count, MultiChannelBuffer<T>& buffer,
                                             const EventSink& sink)
{
    // position changes only near the end; until then the block's bounds are reckoned from this
    // copy.
    const uint64_t p = position;
    // Never past the caller's rows.
    const uint64_t room = buffer.getFrameCount() > bufferOffset ? buffer.getFrameCount() - bufferOffset : 0;
    const uint64_t n = std::min(count, room);
    const uint64_t e = endPosition;
    // n is what the caller gets, available what the master still has. At position 900 of 1000 with
    // 256 asked and room for them, available is 100: 156 samples of silence follow, position
    // becomes 1156 and 256 is returned. The return value therefore does not show the end of the
    // master.
    const uint64_t available = p < e ? std::min(n, e - p) : 0;
    if (n != 0) {
        // Each file's row is read, and only what a file does not give is made silent.
        std::vector<bool> fromFile(buffer.getChannelCount(), false);
        std::vector<std::pair<T*, AudioStorage*>> files;
        files.reserve(audioStorages.size());
        for (auto& entry : audioStorages) {
            // A file whose index has no row in the caller's buffer is left out of this block.
            if (entry.first >= buffer.getChannelCount())
                continue;
            fromFile[entry.first] = true;
            files.emplace_back(buffer.getChannel(entry.first) + bufferOffset, entry.second.get());
        }
        for (uint64_t c = 0; c < buffer.getChannelCount(); ++c) {
            T* row = buffer.getChannel(c);
            // Rows without a file may be null and are then skipped.
            if (!fromFile[c] && row)
                std::fill(row + bufferOffset, row + bufferOffset + n, T(0));
        }
        // Each job reads one file and writes one row, so jobs may run side by side. Anything added
        // here must keep to index i, and calls to the sink belong after it.
        channelWork(files.size(), n, [&](size_t i) {
            T* row = files[i].first;
            uint64_t r = 0;
            if constexpr (std::is_same_v<T, float>)
                r = files[i].second->readFloatBlock(row, available);
            else
                r = files[i].second->readIntBlock(row, available);
            // One fill covers both gaps: the part past the end of the master and whatever a file
            // gave less than asked.
            std::fill(row + std::min(r, n), row + n, T(0));
        });
        // With p and available both 0, p + available - 1 would wrap to the largest 64-bit value
        // and ask for all events.
        if (available != 0) {
            fillAllUntil(p + available - 1);
            prepareSpools(p + available - 1, 1);
        }
        // Events go out one object after another, not merged by time across objects, and only
        // after the audio rows are filled.
        for (auto& entry : streams) {
            ObjectControlStream& stream = *entry.second;
            InputControlEvent event;
            while (stream.peekEvent(event)) {
                // An event before the block can no longer be placed in it. The cursor must move
                // before the loop goes on, or the same event would come up forever.
                if (event.samplePosition < p) {
                    rpl::log(logger, rpl::LogWarning, "found stale playback event");
                    stream.advanceCursor();
                    continue;
                }
                // The block ends before p + available: from 0 with 512 samples, an event at 511
                // goes out and one at 512 waits for the next read. As available is used and not n,
                // events past the end of the audio are not handed out.
                if (event.samplePosition >= p + available)
                    break;
                if (sink)
                    sink(event);
                // Moves on without a sink too, or the event would be stale at the next read.
                stream.advanceCursor();
            }
        }
    }
    rpl::log(logger, rpl::LogDebug, "end of read: samplePosition =" + std::to_string(p));
    position = p + n;
    // What lies behind the reader is dropped; a seek back reads it again.
    for (auto& entry : streamed) {
        ObjectControlStream& stream = *streams[entry.first];
        // Short streams are kept whole, which saves reading the file again after a seek back.
        if (stream.getEventCount() > kStreamWindow) {
            stream.dropBefore(p + available);
            // Tells seek that the start of this stream may be gone from memory.
            entry.second.trimmed = true;
        }
    }
    guardSpools([&] {
        for (auto& entry : spooled)
            entry.second->trim(p + available);
    });
    return n;
}

// Whole-number and float reads both go through readBlock and share one position, so a caller may
// change between them and goes on where the last read ended.
uint64_t SimplePrintmasterStorage::readAudioAndEvents(uint64_t bufferOffset, uint64_t count,
                                                      MultiChannelBuffer<int32_t>& buffer, EventSink sink)
{
    return readBlock(bufferOffset, count, buffer, sink);
}

uint64_t SimplePrintmasterStorage::readAudioAndEvents(uint64_t bufferOffset, uint64_t count,
                                                      MultiChannelBuffer<float>& buffer, EventSink sink)
{
    return readBlock(bufferOffset, count, buffer, sink);
}

}  // namespace tavrel_storage
