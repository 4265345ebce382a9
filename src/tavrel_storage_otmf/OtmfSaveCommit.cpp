#include "OtmfSaveCommit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <sys/stat.h>

#include <yaml-cpp/yaml.h>

#include "Presentation.h"
#include "TavrelMasterFileStorageDesc.h"
#include "print_master/AtomicFile.h"
#include "print_master/FolderScan.h"
#include "print_master/OutputClaim.h"
#include "print_master/PrintmasterStorage.h"
#include "rules/FolderRules.h"

namespace tavrel_storage::otmf {

namespace {

// Where a new master's sidecar waits between the save (the new master file in place) and taking
// its own name: named after the master's presentation files, which no older master file uses, so
// it belongs to the master file in place exactly when that file names those presentation files.
std::filesystem::path waitingSidecarPath(const std::filesystem::path& folder, const std::string& presentationBase)
{
    return folder / (presentationBase + ".ovmd.pending");
}

// The presentation files a master file names, in its folder's terms, read as its open reads it;
// false when it is no master file.
bool presentationFilesIn(std::istream& in, const std::filesystem::path& folder, std::vector<std::filesystem::path>& files)
{
    files.clear();
    try {
        const YAML::Node root = YAML::Load(in);
        if (!root.IsMap())
            return false;
        const YAML::Node list = root["presentations"];
        if (!list.IsSequence())
            return false;
        for (const YAML::Node& entry : list) {
            if (!entry.IsMap())
                continue;
            for (const char* key : {"audio", "metadata"}) {
                const YAML::Node value = entry[key];
                if (!value || !value.IsScalar())
                    continue;
                std::filesystem::path file(value.as<std::string>());
                files.push_back((file.is_absolute() ? file : folder / file).lexically_normal());
            }
        }
    } catch (const YAML::Exception&) {
        files.clear();
        return false;
    }
    return true;
}

// How the folder scan reads a master file.
const std::vector<MasterFileReader>& masterFileReaders()
{
    static const std::vector<MasterFileReader> readers{
        {[](const std::filesystem::path& file, std::istream& in, std::vector<std::filesystem::path>& named) {
            return presentationFilesIn(in, file.parent_path(), named);
        }}};
    return readers;
}

// What a name in the folder of the master file "<own>" is to a save of it.
enum class OwnName {
    Other,         // no file of this output's
    Presentation,  // "<own>[.<n>].audio" or ".metadata": a presentation file of a save of it
    Waiting,       // "<own>[.<n>].ovmd.pending": a sidecar waiting for the master file naming that base
    Working,       // a working file of a save or an edit of it
};

struct OwnNameParts {
    OwnName kind = OwnName::Other;
    std::string base;  // the presentation base, for a presentation file or a waiting sidecar
};

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

OwnNameParts ownName(const std::string& name, const std::string& own)
{
    OwnNameParts parts;
    if (name.size() <= own.size() || name.compare(0, own.size(), own) != 0)
        return parts;
    std::string rest = name.substr(own.size());
    for (const char* working : {".writing", ".writing.partial", ".ovmd.writing", ".ovmd.writing.partial"}) {
        if (rest == working) {
            parts.kind = OwnName::Working;
            return parts;
        }
    }
    // "[.<n>]" then what follows the base.
    std::string base = own;
    if (rest.size() > 1 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9') {
        const size_t end = rest.find_first_not_of("0123456789", 1);
        if (end == std::string::npos)
            return parts;
        base += rest.substr(0, end);
        rest.erase(0, end);
    }
    for (const char* pending : {".ovmd.pending", ".ovmd.pending.partial"}) {
        if (rest == pending) {
            parts.kind = rest == ".ovmd.pending" ? OwnName::Waiting : OwnName::Working;
            parts.base = base;
            return parts;
        }
    }
    for (const char* kind : {".audio", ".metadata"}) {
        if (rest.compare(0, std::strlen(kind), kind) != 0)
            continue;
        const std::string suffix = rest.substr(std::strlen(kind));
        parts.base = base;
        if (suffix.empty())
            parts.kind = OwnName::Presentation;
        else if (suffix == ".writing" || suffix == ".edit" || suffix == ".edited" || suffix == ".writing.partial")
            parts.kind = OwnName::Working;
        return parts;
    }
    return parts;
}

// Whether anything, of whatever kind, is at the name (or it cannot be told).
bool nameTaken(const std::filesystem::path& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The master files in the master file's folder, apart from the master file itself and the names
// of its saves' files (see FolderScan.h).
FolderScan scanBeside(const std::filesystem::path& masterFile)
{
    const std::string own = masterFile.filename().string();
    return FolderScan(std::filesystem::absolute(masterFile).parent_path(), masterFileReaders(),
                      [own](const std::string& name) { return name == own || ownName(name, own).kind != OwnName::Other; });
}

// Whether one of files is file, by identity.
bool namesFile(const std::vector<std::filesystem::path>& files, const std::filesystem::path& file)
{
    const FileIdentity identity = file_identity(file);
    return std::any_of(files.begin(), files.end(),
                       [&](const std::filesystem::path& named) { return file_identity(named) == identity; });
}

}  // namespace

std::vector<std::filesystem::path> presentationFilesOf(const std::filesystem::path& masterFile)
{
    FolderScan::Entry entry = FolderScan::readFile(masterFile, masterFileReaders(), false);
    return entry.kind == FolderScan::Kind::Master ? entry.named : std::vector<std::filesystem::path>();
}

std::filesystem::path waitingSidecarOf(const std::filesystem::path& masterFile)
{
    const std::string suffix = ".audio";
    for (const auto& file : presentationFilesOf(masterFile)) {
        const std::string name = file.filename().string();
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::filesystem::path waiting =
            waitingSidecarPath(file.parent_path(), name.substr(0, name.size() - suffix.size()));
        std::error_code ec;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(waiting, ec)))
            return waiting;
    }
    return {};
}

std::filesystem::path settleWaitingSidecar(const std::filesystem::path& masterFile, bool readWrite)
{
    // A save made just before its sidecar took its name: a read-write open completes it, a
    // read-only one reads the waiting sidecar and changes nothing.
    const std::filesystem::path waiting = waitingSidecarOf(masterFile);
    if (waiting.empty() || !readWrite)
        return waiting;
    std::error_code ec;
    std::filesystem::rename(waiting, TavrelMasterFileStorageDesc::sidecarPath(masterFile), ec);
    if (ec)
        TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(),
                         "Failed to complete the save of " + masterFile.string() + ": " + ec.message());
    return {};
}

std::shared_ptr<OutputClaim> SaveCommit::claim(const std::filesystem::path& masterFile, std::string& error,
                                               std::function<void(const std::string&)> warn)
{
    std::shared_ptr<OutputClaim> claim = OutputClaim::take(masterFile, error, std::move(warn));
    // An RPL print master "<name>.rpl" would name the same sidecar: a job into it is a job into this.
    if (claim && !claim->claimShared(TavrelMasterFileStorageDesc::sidecarPath(masterFile), error))
        claim.reset();
    return claim;
}

void SaveCommit::noteWorkingFiles(Presentation& presentation, const std::shared_ptr<OutputClaim>& claim)
{
    if (!claim)
        return;
    // A file that cannot be noted is no file of this session's: the save refuses it.
    const std::weak_ptr<OutputClaim> held = claim;
    presentation.setWorkingFiles({[held](const std::filesystem::path& file) {
                                      std::string ignored;
                                      if (const auto claim = held.lock())
                                          claim->noteWorkingFile(file, ignored);
                                  },
                                  [held](const std::filesystem::path& file) {
                                      const auto claim = held.lock();
                                      return claim && claim->isOurs(file);
                                  },
                                  [held](const std::vector<std::filesystem::path>& files) {
                                      std::string error;
                                      if (const auto claim = held.lock(); claim && !claim->record(files, error))
                                          TAVREL_THROW_MSG(Presentation::FileIoException(),
                                                           "Cannot write down the files of this save: " + error);
                                  }});
}

SaveCommit SaveCommit::ofOpened(const std::filesystem::path& masterFile, Warn warn, OutputClaim* claim)
{
    SaveCommit save;
    save.masterFile_ = masterFile;
    save.folder_ = masterFile.parent_path();
    save.warn_ = std::move(warn);
    save.sidecarExisted_ = nameTaken(TavrelMasterFileStorageDesc::sidecarPath(masterFile));
    if (claim && !claim->leftovers().empty())
        save.clearLeftovers(scanBeside(masterFile), presentationFilesOf(masterFile), std::string(), *claim);
    return save;
}

SaveCommit SaveCommit::ofNew(const std::filesystem::path& absolutePath, Warn warn, OutputClaim* claim)
{
    SaveCommit save;
    save.masterFile_ = absolutePath;
    save.folder_ = absolutePath.parent_path();
    save.warn_ = std::move(warn);
    save.created_ = true;
    save.committed_ = false;
    save.olderExisted_ = nameTaken(absolutePath);
    const std::filesystem::path& parent = save.folder_;
    // The new presentation files take free names: none the older master file or another master
    // file in the folder names, and none a file of any kind already has (a user's own, or a master
    // kept by renaming or copying its master file). The older master stays whole until the new
    // master file replaces it, the one rename that makes the save; its files of such names go after
    // it, where no other master file names them.
    const FolderScan::Entry inPlace = FolderScan::readFile(absolutePath, masterFileReaders(), false);
    const std::vector<std::filesystem::path> older =
        inPlace.kind == FolderScan::Kind::Master ? inPlace.named : std::vector<std::filesystem::path>();
    const FolderScan scan = scanBeside(absolutePath);
    // What a link at the name leads to keeps the files it names, though the save never removes them.
    const FolderScan::Entry through =
        inPlace.kind == FolderScan::Kind::None ? FolderScan::readFile(absolutePath, masterFileReaders()) : inPlace;
    if (claim)
        save.clearLeftovers(scan, through.kind == FolderScan::Kind::Master ? through.named : older,
                            through.kind == FolderScan::Kind::Untold ? through.why : std::string(), *claim);
    save.sidecarExisted_ = nameTaken(TavrelMasterFileStorageDesc::sidecarPath(absolutePath));
    const std::string name = absolutePath.filename().string();
    auto namesOf = [&](const std::string& base) {
        return std::vector<std::filesystem::path>{(parent / (base + ".audio")).lexically_normal(),
                                                  (parent / (base + ".metadata")).lexically_normal()};
    };
    auto isFree = [&](const std::string& base) {
        std::vector<std::filesystem::path> names = namesOf(base);
        names.push_back(waitingSidecarPath(parent, base).lexically_normal());
        for (const auto& file : names)
            if (nameTaken(file) || namesFile(older, file) || !scan.masterNaming(file).empty())
                return false;
        return true;
    };
    std::string base = name;
    for (int n = 2; !isFree(base); ++n)
        base = name + "." + std::to_string(n);
    const std::vector<std::filesystem::path> ours = namesOf(base);
    // A sidecar left waiting for the older master file is that master's: it goes with it.
    std::vector<std::filesystem::path> olderFiles = older;
    if (const std::filesystem::path waiting = waitingSidecarOf(absolutePath); !waiting.empty())
        olderFiles.push_back(waiting.lexically_normal());
    for (const auto& file : olderFiles) {
        if (file.parent_path() == parent.lexically_normal() && file.filename().string().rfind(name, 0) == 0 &&
            std::find(ours.begin(), ours.end(), file) == ours.end())
            save.replacedFiles_.push_back(file);
    }
    save.base_ = base;
    return save;
}

void SaveCommit::clearLeftovers(const FolderScan& scan, const std::vector<std::filesystem::path>& older,
                                const std::string& olderUnread, OutputClaim& claim)
{
    // What the record of a killed save of this output lists (OutputClaim.h), where no master file
    // names it. This job holds the output's claim, so no other job of it is at work.
    const std::vector<std::filesystem::path>& left = claim.leftovers();
    if (left.empty())
        return;
    const std::string own = masterFile_.filename().string();
    auto keep = [&](const std::filesystem::path& file) {
        const std::filesystem::path normal = file.lexically_normal();
        if (namesFile(older, normal) || !scan.masterNaming(normal).empty())
            return true;
        // A base "<own>.<n>" that is a master file's name, or another job's, is that output's.
        const OwnNameParts parts = ownName(file.filename().string(), own);
        if (!parts.base.empty() && parts.base != own &&
            (nameTaken(folder_ / parts.base) || nameTaken(OutputClaim::claimPath(folder_ / parts.base))))
            return true;
        // The sidecar waiting for the master file naming that base.
        const std::filesystem::path audio = (folder_ / (parts.base + ".audio")).lexically_normal();
        return parts.kind == OwnName::Waiting && !scan.masterNaming(audio).empty();
    };
    if (!olderUnread.empty() || !scan.untold().empty()) {
        std::string list;
        for (const auto& file : left)
            if (nameTaken(file))
                list += (list.empty() ? "" : ", ") + file.filename().string();
        if (list.empty())
            return;
        const std::string reason = !olderUnread.empty()
                                       ? quoted_path(masterFile_.string()) + " cannot be read (" + olderUnread +
                                             ") to tell which of them it names"
                                       : scan.untoldReason("them");
        say("Kept what an earlier save of " + quoted_path(masterFile_.string()) + " left (" + list + "): " + reason);
        return;
    }
    claim.clearLeftovers(keep, [this](const std::string& line) { say(line); });
}

void SaveCommit::say(const std::string& warning) const
{
    if (warn_)
        warn_(warning);
}

void SaveCommit::nameEditedEvents(Presentation& presentation)
{
    // Named after the older event file: "<stem>.metadata", "<stem>.2.metadata", ... whichever is
    // free first, so two saves in turn take two names.
    const std::filesystem::path older = presentation.getMetadataPath().lexically_normal();
    std::string stem = older.filename().string();
    const std::string suffix = ".metadata";
    if (stem.size() > suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
        stem.erase(stem.size() - suffix.size());
    if (const size_t dot = stem.find_last_of('.');
        dot != std::string::npos && dot > 0 && dot + 1 < stem.size() &&
        stem.find_first_not_of("0123456789", dot + 1) == std::string::npos)
        stem.erase(dot);
    const std::vector<std::filesystem::path> named = presentationFilesOf(masterFile_);
    const FolderScan scan = scanBeside(masterFile_);
    std::filesystem::path next;
    for (int n = 1;; ++n) {
        next = (older.parent_path() / (stem + (n == 1 ? std::string() : "." + std::to_string(n)) + suffix))
                   .lexically_normal();
        if (next != older && !nameTaken(next) && !namesFile(named, next) && scan.masterNaming(next).empty())
            break;
    }
    presentation.setNextEventFile(next);
    replacedFiles_ = {older};
}

std::string SaveCommit::refusal() const
{
    if (!created_)
        return {};
    // A save renames over regular files only: anything else at a name of the new master stays.
    const std::filesystem::path audio = (folder_ / (base_ + ".audio")).lexically_normal();
    const std::filesystem::path metadata = (folder_ / (base_ + ".metadata")).lexically_normal();
    const std::filesystem::path sidecar = TavrelMasterFileStorageDesc::sidecarPath(masterFile_);
    for (const auto& file : {masterFile_, sidecar, audio, metadata}) {
        if (std::string refusal = replacement_refusal(file); !refusal.empty())
            return refusal;
    }
    // A file at a working name of the save is no save's: it stays, and is said before the work.
    for (const auto& file : workingFiles(true, true)) {
        std::string error;
        if (!working_name_free(file, error) || !working_name_free(file.string() + ".partial", error))
            return "Cannot save the master " + masterFile_.string() + ": " + error;
    }
    return sidecarRefusal();
}

std::string SaveCommit::sidecarRefusal() const
{
    // The sidecar's name is fixed by the master file's: a file there is replaced only as the
    // sidecar of the master file in place.
    const std::filesystem::path sidecar = TavrelMasterFileStorageDesc::sidecarPath(masterFile_);
    struct stat st;
    if (!nameTaken(sidecar) || (::lstat(masterFile_.c_str(), &st) == 0 && S_ISREG(st.st_mode)))
        return {};
    const std::string refusal = "Cannot save the master " + masterFile_.string() + ": it replaces " +
                                sidecar.filename().string() + ", which is no file of the master it saves over; ";
    // A master file renamed away leaves its sidecar here: it goes with that master, under its name.
    const std::string own = masterFile_.filename().string();
    std::vector<std::filesystem::path> owners;
    const FolderScan scan = scanBeside(masterFile_);
    for (const auto& [master, named] : scan.masters()) {
        for (const auto& file : named) {
            if (file.parent_path() == folder_.lexically_normal() && endsWith(file.filename().string(), ".audio") &&
                ownName(file.filename().string(), own).kind == OwnName::Presentation) {
                owners.push_back(master);
                break;
            }
        }
    }
    if (owners.size() == 1) {
        const std::filesystem::path theirs = TavrelMasterFileStorageDesc::sidecarPath(owners.front());
        if (!nameTaken(theirs))
            return refusal + "it is the sidecar of the master " + owners.front().filename().string() +
                   ": move it to " + theirs.filename().string() + ", or save the master under another name";
    }
    return refusal + "remove that file, or save the master under another name";
}

std::string SaveCommit::cameMeanwhile(const std::filesystem::path& file) const
{
    return "Cannot save the master " + masterFile_.string() + ": it replaces " +
           file.lexically_normal().filename().string() +
           ", which is no file of the master it saves over; remove that file, or save the master under another name";
}

std::string SaveCommit::commitRefusal(const Presentation& presentation, bool masterFile) const
{
    // Names are taken when the save is made, not only when the master was made: a file that came
    // to a name of the new master meanwhile stays, and the save is refused.
    std::vector<std::filesystem::path> fresh;
    const bool unsaved = created_ && !committed_;
    if (unsaved) {
        fresh = {presentation.getAudioPath(), presentation.getMetadataPath()};
        if (masterFile && !olderExisted_)
            fresh.push_back(masterFile_);
    } else if (!presentation.getNextEventFile().empty()) {
        fresh = {presentation.getNextEventFile()};
    }
    for (const auto& file : fresh) {
        if (nameTaken(file))
            return cameMeanwhile(file);
    }
    return unsaved && masterFile ? sidecarRefusal() : std::string();
}

std::filesystem::path SaveCommit::pendingPath(const std::filesystem::path& path)
{
    return std::filesystem::path(path.string() + ".writing");
}

std::filesystem::path SaveCommit::pendingSidecarPath() const
{
    if (created_ && !committed_)
        return waitingSidecarPath(folder_, base_);
    return pendingPath(TavrelMasterFileStorageDesc::sidecarPath(masterFile_));
}

void SaveCommit::writePending(const std::string& masterText, bool sidecar, const std::string& sidecarText,
                              OutputClaim* claim) const
{
    // Each working file is noted as soon as it is made: a failure after it removes it.
    auto written = [claim](const std::filesystem::path& file) {
        std::string error;
        if (claim && !claim->noteWorkingFile(file, error))
            TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(), "Failed to write " + file.string() + ": " + error);
    };
    std::string error;
    // A file at a working name is no save's: it stays, and the save is refused naming it.
    for (const auto& file : workingFiles(!masterText.empty(), sidecar)) {
        if (!working_name_free(file, error) || !working_name_free(file.string() + ".partial", error))
            TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(),
                             "Failed to write " + masterFile_.string() + ": " + error);
    }
    if (claim) {
        // Written down before anything of it is made: what a kill leaves, the next save clears.
        std::vector<std::filesystem::path> names = replacedFiles_;
        for (const auto& file : workingFiles(!masterText.empty(), sidecar)) {
            names.push_back(file.string() + ".partial");
            names.push_back(file);
        }
        if (!claim->record(names, error))
            TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(),
                             "Failed to save " + masterFile_.string() + ": cannot write down its files: " + error);
    }
    if (!masterText.empty()) {
        if (!write_file_atomically(pendingPath(masterFile_), masterText.data(), masterText.size(), error, false,
                                   false))
            TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(),
                             "Failed to write " + masterFile_.string() + ": " + error);
        written(pendingPath(masterFile_));
    }
    const std::filesystem::path sidecarPath = TavrelMasterFileStorageDesc::sidecarPath(masterFile_);
    if (sidecar) {
        if (!write_file_atomically(pendingSidecarPath(), sidecarText.data(), sidecarText.size(), error, false, false))
            TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(),
                             "Failed to write " + sidecarPath.string() + ": " + error);
        written(pendingSidecarPath());
    }
}

std::string SaveCommit::commit(Presentation& presentation, bool masterFile, bool sidecar)
{
    const std::filesystem::path& path = masterFile_;
    // A new master's presentation files have names no older master file uses: they go in place
    // first, and the new master file replacing the older one makes the save.
    const bool unsaved = created_ && !committed_;
    const std::vector<std::filesystem::path> moving = presentation.filesToCommit();
    // An opened master's edited events go to a name of their own, which only the new master file
    // names.
    const std::filesystem::path nextEvents = presentation.getNextEventFile();
    // Every file was synced when it was completed; the folders are synced after the renames.
    std::vector<std::filesystem::path> placed;
    if (!moving.empty())
        placed = {presentation.getAudioPath(), nextEvents.empty() ? presentation.getMetadataPath() : nextEvents};
    try {
        // New names never replace a file that came there meanwhile; a created master saved again
        // rewrites its own event file.
        presentation.commitFiles(!unsaved && nextEvents.empty());
        if (masterFile) {
            // The files a master file names are in place for good before it takes its name.
            std::string error;
            if (!placed.empty() && !sync_folders_of(placed, error)) {
                syncFailed_ = true;
                TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(),
                                 "Failed to save " + path.string() + ": " + error);
            }
            // A new name is taken without replacing: a file that came there meanwhile stays.
            if (!unsaved || olderExisted_) {
                std::filesystem::rename(pendingPath(path), path);
            } else if (!rename_no_replace(pendingPath(path), path)) {
                if (errno == EEXIST)
                    TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(), cameMeanwhile(path));
                throw std::filesystem::filesystem_error("rename", pendingPath(path), path,
                                                        std::error_code(errno, std::generic_category()));
            }
            placed.push_back(path);
        }
        presentation.adoptNextEventFile();
    } catch (...) {
        if (!nextEvents.empty() && !moving.empty()) {
            // The events are not saved: their file goes again if it took its name already.
            std::error_code ec;
            if (!std::filesystem::exists(std::filesystem::symlink_status(moving.back(), ec)) &&
                std::filesystem::is_regular_file(std::filesystem::symlink_status(nextEvents, ec)))
                std::filesystem::remove(nextEvents, ec);
        }
        // Not saved: the new master's files that took their names already go again, so nothing
        // of it stays. No master file names them.
        for (const std::filesystem::path& working : unsaved ? moving : std::vector<std::filesystem::path>()) {
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::symlink_status(working, ec)))
                continue;  // still under its working name: discard removes it
            for (const std::filesystem::path& final : {presentation.getAudioPath(), presentation.getMetadataPath()}) {
                if (working.string().rfind(final.string() + ".", 0) == 0 &&
                    std::filesystem::is_regular_file(std::filesystem::symlink_status(final, ec)))
                    std::filesystem::remove(final, ec);
            }
        }
        throw;
    }
    const std::filesystem::path sidecarPath = TavrelMasterFileStorageDesc::sidecarPath(path);
    std::string left;
    // A new master's waiting sidecar is its master file's from the save on: the next open puts it
    // in place when its rename fails or never comes.
    const bool waiting = created_ && !committed_ && masterFile;
    // Until the folder holds the new master file's name for good, the older master's sidecar keeps
    // its name: after a power cut either master opens whole.
    std::string unsynced;
    if (waiting && !sync_folders_of({path}, unsynced))
        sidecar = false;
    if (sidecar) {
        std::error_code ec;
        if (sidecarExisted_)
            std::filesystem::rename(pendingSidecarPath(), sidecarPath, ec);
        else if (!rename_no_replace(pendingSidecarPath(), sidecarPath))
            ec = std::error_code(errno, std::generic_category());
        if (ec && !waiting)
            throw std::filesystem::filesystem_error("rename", pendingSidecarPath(), sidecarPath, ec);
        if (ec)
            left = "The master " + path.string() + " is saved; putting its sidecar in place failed (" +
                   ec.message() + "): the next open of it completes that";
        // The sidecar's name is this master's now: a later save renames over it.
        sidecarExisted_ = sidecarExisted_ || !ec;
        // A later save's sidecar is newer than one still waiting from the first: that one goes.
        if (!ec && created_ && !waiting)
            std::filesystem::remove(waitingSidecarPath(folder_, base_), ec);
        placed.push_back(sidecarPath);
    }
    committed_ = true;
    if (unsynced.empty() && !placed.empty())
        sync_folders_of(placed, unsynced);
    if (!unsynced.empty()) {
        // The new master has its name, but the disk may lose it: the save failed, and the older
        // master's files stay, so that whichever master file a power cut leaves opens.
        syncFailed_ = true;
        note_in_place_unsynced(path);
        const bool older = !replacedFiles_.empty() || (created_ && olderExisted_);
        replacedFiles_.clear();
        TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(),
                         "The new master " + path.string() + " is in place, but may not outlast a power cut (" +
                             unsynced + ")" + (older ? "; the older master's files were kept" : ""));
    }
    // The replaced master's files that this master no longer names, where no other master file in
    // the folder names them; where the scan cannot tell, they stay.
    if (!replacedFiles_.empty()) {
        const FolderScan scan = scanBeside(masterFile_);
        const std::vector<std::filesystem::path> ours = presentationFilesOf(masterFile_);
        std::string staying;
        for (const auto& file : replacedFiles_) {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec)) ||
                !scan.masterNaming(file).empty() || namesFile(ours, file))
                continue;
            std::string warning;
            if (!scan.untold().empty())
                staying += (staying.empty() ? "" : ", ") + file.filename().string();
            else if (!remove_unused_file(file, warning)) {
                say(warning);
                leftBehind_ = true;
            }
        }
        if (!staying.empty())
            say("The files of the master " + path.filename().string() + " saved over stay (" + staying +
                "): " + scan.untoldReason("them"));
    }
    replacedFiles_.clear();
    return left;
}

std::string SaveCommit::claimRefusal(const OutputClaim& claim, const Presentation& presentation, bool masterFile,
                                     bool sidecar) const
{
    // Each file the save renames into place is still the one this session wrote.
    std::vector<std::filesystem::path> working = workingFiles(masterFile, sidecar);
    const std::vector<std::filesystem::path> presentationFiles = presentation.filesToCommit();
    working.insert(working.end(), presentationFiles.begin(), presentationFiles.end());
    std::string error;
    return claim.checkWorkingFiles(working, error) ? std::string() : error;
}

std::vector<std::filesystem::path> SaveCommit::workingFiles(bool masterFile, bool sidecar) const
{
    std::vector<std::filesystem::path> files;
    if (masterFile)
        files.push_back(pendingPath(masterFile_));
    if (sidecar)
        files.push_back(pendingSidecarPath());
    return files;
}

void SaveCommit::discard(const OutputClaim* claim) const noexcept
{
    for (const std::filesystem::path& file : workingFiles(true, true)) {
        if (claim && !claim->isOurs(file))
            continue;
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
}

FolderScan scanOtherMasterFiles(const std::filesystem::path& masterFile)
{
    return scanBeside(masterFile);
}

}  // namespace tavrel_storage::otmf
