#pragma once

// One job per output. A job that writes a master (a conversion, or a session that saves into a
// master) claims the master's name before it makes any working file and keeps the claim until it
// has saved or given up. A second job into a claimed output is refused at once; it never waits
// and never touches the first one's files. While a job holds the claim no other job removes or
// renames a working file of that output, so what a job finds at its working names when it starts
// is what a stopped run left there, and goes.
//
// The claim is an advisory exclusive lock on "<output>.claim" beside the output, made without
// following a link. The file lives only as long as the claim: the job removes it while it still
// holds the lock, so a saved new master has nothing beside it. A job that opened the file just
// before it was removed finds, once it holds the lock, that the name no longer leads to the file
// it locked, and starts again. A job that was killed leaves the file unlocked: the next job takes
// it over. Where the file system has no locks, jobs are kept apart no more than before.
//
// The claim file is also the job's record: before it makes a file (or takes a name, or removes a
// file after its save) the job writes the file's name down there and syncs it. A job that ends
// leaves no record; one that was killed leaves its record, and the next job of the output clears
// what it lists and no master file names. Nothing else beside the output is ever taken for a
// job's leftover, however it is named or whatever it holds. The record is text: its first line
// says what it is, then one name a line, relative to the output's folder ("%" and a line end
// escaped as "%25" and "%0A"). An empty file is a claim with nothing recorded; any other file is
// a user's own, refused and left alone.
//
// Each working file is noted too (device and inode) when the job makes it, and checked to be the
// same file before the save renames it into place.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "tavrel_storage/export.h"

namespace tavrel_storage {

class TAVREL_STORAGE_API OutputClaim {
public:
    // Told, as one line, what a released claim left behind.
    using Warn = std::function<void(const std::string&)>;

    // The claim of output, or null with the reason in error: another job holds it ("Cannot write
    // <output>: another conversion is writing it"), or the claim file cannot be made.
    // A file at the claim's name that is neither empty nor a claim's record is no claim: it is
    // refused and left alone.
    // A claim file that cannot be removed at the release is said to `warn`.
    static std::unique_ptr<OutputClaim> take(const std::filesystem::path& output, std::string& error,
                                             Warn warn = {});
    // Claims as well a file the output shares with outputs of other names (a sidecar two formats
    // name alike), held with this claim: jobs into either are one job. False with the reason,
    // naming the output and the shared file, when another job holds it.
    bool claimShared(const std::filesystem::path& shared, std::string& error);
    // Releases the claim, removing its file (a file that stays is said to the claim's warn). The
    // file stays, holding the record of the ended job before this one, while what that record
    // lists is not cleared, and holding this job's own when keepRecord was called.
    ~OutputClaim();
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;

    // The claim file's name for an output: ".claim" added.
    static std::filesystem::path claimPath(const std::filesystem::path& output);

    // Notes the file just made at a working name as this job's. False with a reason when nothing
    // is there to note.
    bool noteWorkingFile(const std::filesystem::path& path, std::string& error);
    // Whether each file is still the one this job made and noted: false with a reason naming
    // the first that is not.
    bool checkWorkingFiles(const std::vector<std::filesystem::path>& paths, std::string& error) const;
    // Whether the file at path is one this job made and noted: only such a file is removed when
    // the job gives up.
    bool isOurs(const std::filesystem::path& path) const;

    // Writes down, before the job makes them, files it may make, names it may take or files it
    // may remove after its save: files in the output's folder or below it. Synced, so a kill or a
    // power cut keeps it. False with the reason when it cannot be written.
    bool record(const std::vector<std::filesystem::path>& files, std::string& error);
    // Keeps this job's record past the release: a file it meant to remove stays, and the next
    // job of the output clears it.
    void keepRecord() { keepRecord_ = true; }

    // Clears what the record of an ended job of this output lists: each file still there as a
    // regular file of a single link, in the folder or a folder below it reached through no link,
    // for which `keep` is false (a master file names it), is removed. What was removed is said in
    // one line, a file that stays for an error in one line each, to `say`. Once it ran without
    // such an error, the record is forgotten.
    void clearLeftovers(const std::function<bool(const std::filesystem::path&)>& keep,
                        const std::function<void(const std::string&)>& say);
    // The files (in the output's folder) that the record of an ended job lists.
    const std::vector<std::filesystem::path>& leftovers() const { return leftovers_; }

private:
    OutputClaim(std::filesystem::path output, std::filesystem::path file, int fd, bool locked);
    static std::unique_ptr<OutputClaim> take(const std::filesystem::path& claimed, const std::filesystem::path& output,
                                             std::string& error);

    std::filesystem::path output_;
    std::filesystem::path file_;
    int fd_ = -1;
    bool locked_ = false;
    std::map<std::filesystem::path, std::pair<dev_t, ino_t>> working_;
    // The record: what an ended job left (and how much of the file it fills), what this job wrote.
    std::vector<std::filesystem::path> leftovers_;
    off_t inheritedSize_ = 0;
    bool leftoversCleared_ = true;
    bool writable_ = false;
    bool keepRecord_ = false;
    bool folderSynced_ = false;
    std::set<std::string> recorded_;
    std::unique_ptr<OutputClaim> shared_;
    Warn warn_;
};

}  // namespace tavrel_storage
