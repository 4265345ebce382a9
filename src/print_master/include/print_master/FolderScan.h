#pragma once

// Which files the master files in a folder name: what a save of either format asks before it
// removes or replaces a file of the master it saves over, or clears what an earlier save left.
//
// Every entry of the folder an open could take for a master file is read by the reader the open
// uses (its text decoding and its parser): through a link (its names in the link's folder),
// whatever its size, bytes or first line. A file the scan cannot read, or whose reading would go
// past kMaxMasterFileSize, is "untold": the scan cannot say that it names nothing, and a save
// keeps what it would otherwise remove (or, where its names are fixed, is refused), naming that
// file. A reader that refuses a file before that point has told: no open takes it.
//
// Never taken for a master file: a folder, a device, a pipe or a socket; a link that leads nowhere;
// a file that a master file found names as its audio or event file.
//
// Files are compared by identity, never by the text of their names (see FileIdentity).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "tavrel_storage/export.h"

namespace tavrel_storage {

// A master file is a small text: the scan reads no further into a file than this.
constexpr std::uintmax_t kMaxMasterFileSize = 16 * 1024 * 1024;

// What a file is, whatever the spelling of its path (absolute, relative, through a link to it or
// to a folder on the way): its device and inode. A name with no file (one a save will create) is
// its folder's identity and its file name; where the folder cannot be found either, its path.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    bool operator<(const FileIdentity& other) const
    {
        return std::tie(device, inode, name) < std::tie(other.device, other.inode, other.name);
    }
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && name == other.name;
    }
};

TAVREL_STORAGE_API FileIdentity file_identity(const std::filesystem::path& path);

// Whether two paths name one file (or, for names with no file, one name in one folder).
TAVREL_STORAGE_API bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// One format's reader of master files.
struct MasterFileReader {
    // Reads `in`, the bytes of the file at `file`, as the format's open does (its text decoding
    // and parser): true with the files (absolute and lexically normal) that it names, false when
    // the open would refuse it. Relative names lie in `file`'s folder (a link's, not its target's).
    std::function<bool(const std::filesystem::path& file, std::istream& in, std::vector<std::filesystem::path>& named)>
        read;
};

class TAVREL_STORAGE_API FolderScan {
public:
    // What the scan found at one name.
    enum class Kind { None, Master, Untold };
    struct Entry {
        Kind kind = Kind::None;
        std::vector<std::filesystem::path> named;  // for a master file
        std::string why;                           // for an untold file: the reason, as said to a user
    };

    // Reads one file as the scan reads each entry; without followLinks, a link is no master file
    // (the master file a save replaces: the save replaces the link, never what it leads to).
    static Entry readFile(const std::filesystem::path& file, const std::vector<MasterFileReader>& readers,
                          bool followLinks = true);

    // Scans an absolute folder; the entries `skip` names (the saving master's own names) are not read.
    FolderScan(const std::filesystem::path& folder, const std::vector<MasterFileReader>& readers,
               const std::function<bool(const std::string& name)>& skip = {});

    // Every master file found, with the files it names.
    const std::map<std::filesystem::path, std::vector<std::filesystem::path>>& masters() const { return masters_; }
    // The first master file (by name) that names file, or empty.
    std::filesystem::path masterNaming(const std::filesystem::path& file) const;
    // Every file named by a master file found.
    std::vector<std::filesystem::path> namedFiles() const;
    // The files the scan cannot tell about, each with the reason.
    const std::vector<std::pair<std::filesystem::path, std::string>>& untold() const { return untold_; }

    // Whether a save may remove or replace a file: no master file names it, and the scan could
    // tell about every file.
    bool mayRemove(const std::filesystem::path& file) const;
    // Why what a save cannot tell about stays, naming the files: ""<file>" cannot be read
    // (<reason>) to tell whether it is a master file naming <what>"; empty when the scan told all.
    std::string untoldReason(const std::string& what) const;

private:
    // readFile reading no further than bound; overran when the reader wanted more.
    static Entry readBounded(const std::filesystem::path& file, const std::vector<MasterFileReader>& readers,
                             bool followLinks, std::uintmax_t bound, bool& overran);

    std::filesystem::path folder_;
    std::map<std::filesystem::path, std::vector<std::filesystem::path>> masters_;
    std::map<FileIdentity, std::filesystem::path> namedBy_;
    std::vector<std::pair<std::filesystem::path, std::string>> untold_;
};

// Removes a regular file no master uses any more. False with a warning naming the file when it
// stays (an I/O error, no permission); true when it went or nothing was there.
TAVREL_STORAGE_API bool remove_unused_file(const std::filesystem::path& file, std::string& warning);

// Renames without replacing: false with errno EEXIST when anything is at `to`, which stays as it
// is. Where the file system cannot rename so, a hard link and an unlink do the same; where it
// has no hard links either, the name is checked just before a plain rename.
TAVREL_STORAGE_API bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tavrel_storage
