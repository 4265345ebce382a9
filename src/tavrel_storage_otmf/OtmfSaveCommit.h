#pragma once

// How a save of an OTMF master becomes all-or-nothing, in one place.
//
// - The master file, and the sidecar beside it, are written whole under working names
//   ("<name>.writing"); the presentation's new audio and event files under its own (Presentation).
// - A new master takes presentation files of free names: none that the older master file or any
//   other master file in the folder names (a master kept by renaming or copying its master file),
//   and none that a file of any kind already has. So do the edited events of an opened master: its
//   master file is written again to name their new event file (its audio is written in place, the
//   one file that is). The older master stays whole until the new master file replaces it, the one
//   rename that makes the save. The older master's files that the new one no longer uses (of such
//   names, for a new master) go after it, unless a master file in the folder names them.
// - The sidecar's name is fixed by the master file's: a file there that is not the sidecar of a
//   master file in place is a user's own, and the save is refused before anything is written.
// - Another master file in the folder is any file there that an open takes for a master file
//   (FolderScan.h). Where the scan cannot tell (a file it cannot read), the older master's files
//   stay, and a warning names that file.
// - Names are taken when the save is made: a file that came to a new name meanwhile stays, and the
//   save is refused; the presentation files are renamed into place without replacing anything.
// - A save writes down in the output's claim, before it makes them, every file it makes, every
//   name it takes and every file of the older master it removes after it (OutputClaim.h). The
//   next save of the output first clears what the record of a killed save lists and no master
//   file names; nothing else is taken for a save's leftover, whatever its name or bytes.
// - Every new name is taken without replacing what is there: a file that came to it meanwhile
//   stays, and the save fails. Only the names the older master had are renamed over.
// - The renames go in the order that never leaves a master file naming a mix of old and new files:
//   the presentation's files first (names no older master uses), then the master file, then the
//   sidecar. A new master's sidecar moves only once the folder holds the master file's name for
//   good: a folder that fails that sync fails the save, and the older master's files (its sidecar
//   too) stay, so that whichever master file a power cut leaves opens.
// - A new master's first sidecar waits under its presentation's name ("<base>.ovmd.pending") until
//   the master file is in place: it belongs to the master file in place exactly when that file
//   names those presentation files. A read-write open puts a waiting sidecar in place; a read-only
//   open reads it and changes nothing.
// - A stop or failure before the master file's rename leaves every previous file as it was.
// - An open reads the sidecar and the master file apart and takes no lock: it reads again when
//   either name took a new file meanwhile (the factory's openStorageAtPath).

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tavrel_storage {
class FolderScan;
class OutputClaim;
class Presentation;
}

namespace tavrel_storage::otmf {

// The presentation files an existing master file names, in its folder's terms; none when there
// is no such file or it cannot be read.
std::vector<std::filesystem::path> presentationFilesOf(const std::filesystem::path& masterFile);

// The sidecar a save left waiting for the master file in place, or empty.
std::filesystem::path waitingSidecarOf(const std::filesystem::path& masterFile);

// For an open of the master file: a read-write open puts a waiting sidecar in place and returns
// empty (throws the storage's FileIoException when it cannot); a read-only one returns the waiting
// sidecar to read, or empty.
std::filesystem::path settleWaitingSidecar(const std::filesystem::path& masterFile, bool readWrite);

class SaveCommit {
public:
    // Takes the claim of the master file's name for a session (see OutputClaim.h), and of its
    // sidecar's, which an RPL print master "<name>.rpl" names too; null with the reason. A claim
    // file that cannot be removed at the release is said to warn.
    static std::shared_ptr<OutputClaim> claim(const std::filesystem::path& masterFile, std::string& error,
                                              std::function<void(const std::string&)> warn = {});
    // Has the presentation note each working file it makes in the claim.
    static void noteWorkingFiles(Presentation& presentation, const std::shared_ptr<OutputClaim>& claim);

    // Told each warning a save gives (a file it could not remove, or keeps as it cannot tell).
    using Warn = std::function<void(const std::string&)>;

    SaveCommit() = default;
    // The save of an opened master; with the claim of a read-write session, clears what a killed
    // earlier save of it left.
    static SaveCommit ofOpened(const std::filesystem::path& masterFile, Warn warn = {}, OutputClaim* claim = nullptr);
    // The save of a new master at an absolute path, by a job holding its claim: clears what an
    // earlier save of it left, and chooses the presentation's file names.
    static SaveCommit ofNew(const std::filesystem::path& masterFile, Warn warn = {}, OutputClaim* claim = nullptr);

    // For the save of an opened master whose events were edited: gives their new event file a
    // free name, which the presentation's map names and its finished event file moves to.
    void nameEditedEvents(Presentation& presentation);

    // Why the new master's files cannot be saved at their names (anything but a regular file
    // there), or empty.
    std::string refusal() const;
    // The presentation files' base name: "<name>", or "<name>.<n>" over an older master using it.
    const std::string& presentationBase() const { return base_; }
    // The master's new files are in place (always, for an opened master).
    bool committed() const { return committed_; }
    // A folder's sync failed in a commit: what the disk holds of the save is unknown.
    bool syncFailed() const { return syncFailed_; }

    // The working name of the master file (or any file written whole beside it).
    static std::filesystem::path pendingPath(const std::filesystem::path& path);
    std::filesystem::path pendingSidecarPath() const;
    // Writes the master file (when masterText is not empty) and the sidecar (when sidecar) under
    // their working names, noting each in the claim, when given, right after it is made; throws
    // the storage's FileIoException. Before it, the claim records these and every other name the
    // save takes, and the older files it removes after it.
    void writePending(const std::string& masterText, bool sidecar, const std::string& sidecarText,
                      OutputClaim* claim) const;
    // Why the save may not rename its files into place: one the claim holds is no longer the file
    // this session wrote. Empty when it may.
    std::string claimRefusal(const OutputClaim& claim, const Presentation& presentation, bool masterFile,
                             bool sidecar) const;
    // Why the save may not rename its files into place: a file came to one of the new names since
    // they were chosen. Empty when it may.
    std::string commitRefusal(const Presentation& presentation, bool masterFile) const;
    // The working names writePending writes for these files.
    std::vector<std::filesystem::path> workingFiles(bool masterFile, bool sidecar) const;
    // The renames that make the save, in order, then the older master's files. The master file's
    // rename is the commit point: what fails after it and the next open completes is returned, to
    // be told as a warning; anything else throws. A new master that fails before it keeps none of
    // its files at their names. A folder that fails its sync after the rename fails the save with
    // the new master file in place and the older master's files kept (a new master's sidecar then
    // waits).
    std::string commit(Presentation& presentation, bool masterFile, bool sidecar);
    // A file of the replaced master could not be removed: the claim's record keeps it for the
    // next save to clear.
    bool leftBehind() const { return leftBehind_; }
    // Removes the working master file and sidecar: those the claim holds as its own, when given.
    void discard(const OutputClaim* claim) const noexcept;

private:
    // Why the save may not take a new name that a file came to meanwhile.
    std::string cameMeanwhile(const std::filesystem::path& file) const;
    // Why the sidecar's name is not the new master's to take, or empty.
    std::string sidecarRefusal() const;
    void clearLeftovers(const FolderScan& scan, const std::vector<std::filesystem::path>& older,
                        const std::string& olderUnread, OutputClaim& claim);
    void say(const std::string& warning) const;

    std::filesystem::path masterFile_;
    std::filesystem::path folder_;
    std::string base_;
    bool created_ = false;
    bool committed_ = true;
    bool syncFailed_ = false;
    // Something was at the master file's name when the new master was made; at the sidecar's
    // when the save began. Else the save takes those names without replacing.
    bool olderExisted_ = true;
    bool sidecarExisted_ = true;
    Warn warn_;
    // Files of the master a new one replaces that go once the new one is in place.
    std::vector<std::filesystem::path> replacedFiles_;
    bool leftBehind_ = false;
};

// The master files in the master file's folder other than it, and the files they name: a file one
// of them names is that master's too.
FolderScan scanOtherMasterFiles(const std::filesystem::path& masterFile);

}  // namespace tavrel_storage::otmf
