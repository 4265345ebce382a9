#include "OtmfSaveCommit.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>

#include <yaml-cpp/yaml.h>

#include "Presentation.h"
#include "TavrelMasterFileStorageDesc.h"
#include "print_master/AtomicFile.h"
#include "print_master/OutputClaim.h"
#include "print_master/PrintmasterStorage.h"

namespace tavrel_storage::otmf {

namespace {

// Where a new master's sidecar waits between the save (the new master file in place) and taking
// its own name: named after the master's presentation files, which no older master file uses, so
// it belongs to the master file in place exactly when that file names those presentation files.
std::filesystem::path waitingSidecarPath(const std::filesystem::path& folder, const std::string& presentationBase)
{
    return folder / (presentationBase + ".ovmd.pending");
}

// A master file is a small text: a file larger than this, or holding a NUL, is none.
constexpr std::uintmax_t kMaxMasterFileSize = 16 * 1024 * 1024;

// The presentation files a master file's text names, in its folder's terms; false when the text
// is no master file.
bool presentationFilesIn(const std::string& text, const std::filesystem::path& folder,
                         std::vector<std::filesystem::path>& files)
{
    files.clear();
    try {
        const YAML::Node root = YAML::Load(text);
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

// The text of a regular file (never through a link) small enough and plain enough to be a master
// file; false otherwise.
bool masterFileText(const std::filesystem::path& path, std::string& text)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || std::uintmax_t(st.st_size) > kMaxMasterFileSize)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Audio files show their NULs in the first bytes: they are not read on.
    text.resize(4096);
    in.read(&text[0], std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    if (text.find('\0') != std::string::npos)
        return false;
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return text.find('\0') == std::string::npos && text.find("presentations") != std::string::npos;
}

// Whether anything, of whatever kind, is at the name (or it cannot be told).
bool nameTaken(const std::filesystem::path& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The presentation files that the other master files in the master file's folder name: every
// regular file there that reads as a master file, apart from the master file itself and its
// working names. A master kept by copying or renaming its master file keeps these files.
std::set<std::filesystem::path> filesOfOtherMasterFiles(const std::filesystem::path& masterFile)
{
    std::set<std::filesystem::path> named;
    const std::filesystem::path folder = masterFile.parent_path();
    const std::string own = masterFile.filename().string();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == own || name.rfind(own + ".writing", 0) == 0)
            continue;
        std::string text;
        std::vector<std::filesystem::path> files;
        if (masterFileText(it->path(), text) && presentationFilesIn(text, folder, files))
            named.insert(files.begin(), files.end());
    }
    return named;
}

}  // namespace

std::vector<std::filesystem::path> presentationFilesOf(const std::filesystem::path& masterFile)
{
    std::vector<std::filesystem::path> files;
    std::string text;
    if (masterFileText(masterFile, text))
        presentationFilesIn(text, masterFile.parent_path(), files);
    return files;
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
                                  }});
}

SaveCommit SaveCommit::ofOpened(const std::filesystem::path& masterFile)
{
    SaveCommit save;
    save.masterFile_ = masterFile;
    save.folder_ = masterFile.parent_path();
    return save;
}

SaveCommit SaveCommit::ofNew(const std::filesystem::path& absolutePath)
{
    SaveCommit save;
    save.masterFile_ = absolutePath;
    save.folder_ = absolutePath.parent_path();
    save.created_ = true;
    save.committed_ = false;
    const std::filesystem::path& parent = save.folder_;
    // The new presentation files take free names: none the older master file or another master
    // file in the folder names, and none a file of any kind already has (a user's own, or a master
    // kept by renaming or copying its master file). The older master stays whole until the new
    // master file replaces it, the one rename that makes the save; its files of such names go after
    // it, where no other master file names them.
    const std::vector<std::filesystem::path> older = presentationFilesOf(absolutePath);
    const std::set<std::filesystem::path> kept = filesOfOtherMasterFiles(absolutePath);
    const std::string name = absolutePath.filename().string();
    auto namesOf = [&](const std::string& base) {
        return std::vector<std::filesystem::path>{(parent / (base + ".audio")).lexically_normal(),
                                                  (parent / (base + ".metadata")).lexically_normal()};
    };
    auto isFree = [&](const std::string& base) {
        std::vector<std::filesystem::path> names = namesOf(base);
        names.push_back(waitingSidecarPath(parent, base).lexically_normal());
        for (const auto& file : names)
            if (std::find(older.begin(), older.end(), file) != older.end() || kept.count(file) || nameTaken(file))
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
    const std::set<std::filesystem::path> kept = filesOfOtherMasterFiles(masterFile_);
    std::filesystem::path next;
    for (int n = 1;; ++n) {
        next = (older.parent_path() / (stem + (n == 1 ? std::string() : "." + std::to_string(n)) + suffix))
                   .lexically_normal();
        if (next != older && std::find(named.begin(), named.end(), next) == named.end() && !kept.count(next) &&
            !nameTaken(next))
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
    // The sidecar's name is fixed by the master file's: a file there is replaced only as the
    // sidecar of the master file in place.
    struct stat st;
    if (nameTaken(sidecar) && (::lstat(masterFile_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
        return "Cannot save the master " + masterFile_.string() + ": it replaces " + sidecar.filename().string() +
               ", which is no file of the master it saves over; remove that file, or save the master under "
               "another name";
    return {};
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
    if (!masterText.empty()) {
        if (!write_file_atomically(pendingPath(masterFile_), masterText.data(), masterText.size(), error, false))
            TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(),
                             "Failed to write " + masterFile_.string() + ": " + error);
        written(pendingPath(masterFile_));
    }
    const std::filesystem::path sidecarPath = TavrelMasterFileStorageDesc::sidecarPath(masterFile_);
    if (sidecar) {
        if (!write_file_atomically(pendingSidecarPath(), sidecarText.data(), sidecarText.size(), error, false))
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
        presentation.commitFiles();
        if (masterFile) {
            // The files a master file names are in place for good before it takes its name.
            std::string error;
            if (!placed.empty() && !sync_folders_of(placed, error))
                TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(),
                                 "Failed to save " + path.string() + ": " + error);
            std::filesystem::rename(pendingPath(path), path);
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
    if (sidecar) {
        // A new master's waiting sidecar is its master file's from the save on: the next open puts
        // it in place when this rename fails.
        const bool waiting = created_ && !committed_ && masterFile;
        std::error_code ec;
        std::filesystem::rename(pendingSidecarPath(), sidecarPath, ec);
        if (ec && !waiting)
            throw std::filesystem::filesystem_error("rename", pendingSidecarPath(), sidecarPath, ec);
        if (ec)
            left = "The master " + path.string() + " is saved; putting its sidecar in place failed (" +
                   ec.message() + "): the next open of it completes that";
        // A later save's sidecar is newer than one still waiting from the first: that one goes.
        if (!ec && created_ && !waiting)
            std::filesystem::remove(waitingSidecarPath(folder_, base_), ec);
        placed.push_back(sidecarPath);
    }
    committed_ = true;
    if (std::string error; !placed.empty() && !sync_folders_of(placed, error) && left.empty())
        left = "The master " + path.string() + " is saved, but may not outlast a power cut: " + error;
    // The replaced master's files that this master no longer names, where no other master file in
    // the folder names them.
    std::set<std::filesystem::path> kept;
    if (!replacedFiles_.empty()) {
        kept = filesOfOtherMasterFiles(masterFile_);
        const std::vector<std::filesystem::path> ours = presentationFilesOf(masterFile_);
        kept.insert(ours.begin(), ours.end());
    }
    for (const auto& file : replacedFiles_) {
        std::error_code ec;
        if (!kept.count(file) && std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec)))
            std::filesystem::remove(file, ec);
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

std::set<std::filesystem::path> filesOtherMasterFilesName(const std::filesystem::path& masterFile)
{
    return filesOfOtherMasterFiles(masterFile);
}

}  // namespace tavrel_storage::otmf
