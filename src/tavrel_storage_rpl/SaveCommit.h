#pragma once

// How a save of an RPL master becomes all-or-nothing, in one place.
//
// - Every new file is first complete under a working name (".partial", or ".writing" for a new
//   wave file). A name the master in place does not have is then taken without replacing, so a
//   file that came there meanwhile stays and the save fails. Then one small list of what is left
//   to do (working names to rename over the older master's files, wave files whose headers take
//   their new length) is written whole under its own name, "<descriptor>.commit". Writing that
//   list is the moment the save happens: before it every reader finds the old master, after it
//   the new one. A new master (no descriptor in place) needs no list: its descriptor taking its
//   name, last, is that moment.
// - What a save makes is written down in its output's claim before it is made; the next save
//   clears what a killed one's record lists and no master names (OutputClaim.h).
// - The list names only the master's own files: each rename goes from the working name of a file
//   the new descriptor lists to that file, each length to a wave file it lists. Names are relative
//   to the master's folder and may lie in its subfolders, never through "..", an absolute name or
//   a link. A rename replaces only a file that the descriptor in place (the saved master's) lists,
//   or makes one that does not exist; a length goes only to a wave file of the saved master; a
//   working file is a regular file of a single link. Any other list is refused, and the message
//   says how to keep the old master; a save never writes a list an open would refuse.
// - After the list is written nothing deletes a file it names. The saving process carries it out
//   and removes it; if it stops or fails on the way, the next read-write open or save does it.
// - A read-only open never writes: with a list pending it reads the master the list makes (the
//   working names in place of their files, the listed lengths) and leaves the folder as it is.
// - A save and an open of one master are kept apart by an advisory lock on "<descriptor>.lock":
//   the saver holds it exclusively while it writes and carries out its list, an opener holds it
//   shared while it reads the list and the files. Only a save of an existing master creates the
//   lock file, and it stays: a new master's first save, or one abandoned, leaves none.
// - Without a lock file a reader cannot keep a save out: it reads, then checks with saveMark that
//   no save went on meanwhile, and reads again when one did.
// - Two jobs never write one master at once: each holds the master's claim (OutputClaim.h) for
//   its whole session, apart from this lock, which only keeps a save and its readers apart.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CommittedState.h"

namespace tavrel_storage {
class OutputClaim;
}

struct tavrel_storage_sys_s;

namespace tavrel_storage {
class FolderScan;
class Logger;
}

namespace tavrel_storage::rpl {

struct SaveCommit {
    // Working name -> final name, relative to the master's folder ('/' between folders).
    std::vector<std::pair<std::string, std::string>> renames;
    // Wave files of the master and the frame count their headers take.
    std::vector<std::pair<std::string, uint64_t>> lengths;
};

// Why a save at the descriptor of a master of these files (absolute names) would be refused, said
// before anything is written and again when the save is made: a regular file at one of the names
// that the master in place does not list (its sidecar's name counts as listed only where a
// descriptor is in place), or one that another master in the folder names too (a master kept by
// copying its descriptor: any file there an open takes for a descriptor, see FolderScan.h), or a
// file of the master in place where a file beside it cannot be told. Empty when none.
std::string strayFileRefusal(tavrel_storage_sys_s* sys, const std::filesystem::path& descriptor,
                             const std::vector<std::filesystem::path>& files);

// A new master at the descriptor may be saved over these files (absolute names) only when each
// name holds a regular file or nothing (a folder, a link or a FIFO stays as it is) and none is a
// stray file (above). Throws the storage's FileIoException with the refusal otherwise, before
// anything is written.
void requireReplaceableNames(tavrel_storage_sys_s* sys, const Logger* logger, const std::filesystem::path& descriptor,
                             const std::vector<std::filesystem::path>& files);
// Removes what the record of a killed save of the master lists (OutputClaim.h) and no master file
// names, saying what went and warning of a file that stays; where a file beside it cannot be
// told, or a list is pending, all stay (the former said in one warning). The caller holds the
// output's claim.
void clearLeftovers(tavrel_storage_sys_s* sys, const Logger* logger, const std::filesystem::path& descriptor,
                    OutputClaim& claim);
// Files named by a descriptor are only ever deleted or rewritten inside the master's folder:
// throws the storage's FileIoException naming the file when it lies outside.
void requireInsideFolder(const Logger* logger, const std::filesystem::path& folder, const std::filesystem::path& file);
// The same refusal for a file already found outside the folder.
[[noreturn]] void refuseOutsideFile(const Logger* logger, const std::filesystem::path& file);
// The list's name beside the descriptor: ".commit" added.
std::filesystem::path commitListPath(const std::filesystem::path& descriptor);
// The lock's name beside the descriptor: ".lock" added.
std::filesystem::path saveLockPath(const std::filesystem::path& descriptor);

// A name a list may hold: relative, inside the folder, no "." or ".." part, no control character.
bool listedName(const std::string& name);
// The listed name of a file of the master, or "" when it lies outside the folder.
std::string listedNameOf(const std::filesystem::path& folder, const std::filesystem::path& file);

// Reads a list's text; false with a reason when it is not a whole list of renames from working
// names and lengths of listed names.
bool parseCommitList(const std::string& text, SaveCommit& commit, std::string& error);

// The advisory lock of one master. Shared: taken only when the lock file exists (a reader never
// creates it, so a read-only open writes nothing); a lock name taken by anything but a regular
// file is never followed, and the reader goes on unlocked. Exclusive: the lock file is created
// when missing and the descriptor exists, never through a link; a lock name taken by anything
// but a regular file refuses the save. Released when destroyed. Where another program holds the
// lock, the wait is said and ends, throwing the storage's FileIoException, once a stop is asked of
// the system (tavrel_storage_sys_stop) of the logger.
class SaveLock {
public:
    enum Mode { Shared, Exclusive };
    SaveLock(const Logger* logger, const std::filesystem::path& descriptor, Mode mode);
    ~SaveLock();
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;
    // From shared to exclusive (creating the lock file when there was none).
    void makeExclusive();
    // Whether the lock is held: false where there is no lock file to lock.
    bool locked() const { return isLocked; }

private:
    void take(Mode mode);
    int waitForLock(Mode mode);
    const Logger* logger;
    std::filesystem::path descriptor;
    std::filesystem::path path;
    int fd = -1;
    bool openForWriting = false;
    bool isLocked = false;
};

// What every save of the master changes: it writes its list before it renames anything and
// renames the new descriptor into place before it removes the list. Equal marks taken before and
// after a read made without the lock mean that no save went on in between.
std::string saveMark(const std::filesystem::path& descriptor);

// Reads a pending list of the master and checks it against the new descriptor, changing nothing.
// Null without a list. Throws the storage's FileIoException, naming the list and how to keep the
// old master, when the list is refused. The caller holds the lock.
std::shared_ptr<const CommittedState> readPendingSave(tavrel_storage_sys_s* sys,
                                                      const std::filesystem::path& descriptor);

// Carries out a pending list (checked as above) and removes it. Nothing happens without a list.
// A list that would change a file another master file beside it names (or one where the folder
// scan cannot tell) is refused naming that master, before anything of it is carried out.
// The caller holds the lock exclusively. A stop asked of the system (tavrel_storage_sys_stop), or
// by `stop`, ends it between two steps with the storage's FileIoException, leaving the list.
void finishPendingSave(tavrel_storage_sys_s* sys, const Logger* logger, const std::filesystem::path& descriptor,
                       const std::function<bool()>& stop = {});

// As finishPendingSave, taking the lock itself when a list is found.
void completeInterruptedSave(tavrel_storage_sys_s* sys, const Logger* logger,
                             const std::filesystem::path& descriptor);

// Makes a save whose files are complete under their working names: under the lock, writes the
// list (the commit point), calls made(), renames, calls lengthen() to give the listed wave files
// their length, and removes the list. A failure before the commit point throws and leaves the old
// master; one after it is no failure of the save: it is logged as a warning and leaves the list for
// the next open or save to carry out. Only the folder's sync right after the commit point fails the
// save after it: the list stays, and the older master's files keep their names.
// Every name the master in place does not have is taken without replacing (a file that came there
// meanwhile stays, and the save fails before its commit point), after willTake is told of them:
// before the list, or, for a new master, in place of it, the new descriptor's name last (the
// commit point then; a folder that fails its sync after it fails the save too).
void commitSave(tavrel_storage_sys_s* sys, const Logger* logger, const std::filesystem::path& descriptor,
                const SaveCommit& commit, const std::function<void()>& made, const std::function<void()>& lengthen,
                const std::function<void(const std::vector<std::filesystem::path>&)>& willTake = {});

// The other master files in the descriptor's folder and the files they name: a file one of them
// names (by identity) is that master's too.
FolderScan scanOtherMasters(tavrel_storage_sys_s* sys, const std::filesystem::path& descriptor);

}  // namespace tavrel_storage::rpl
