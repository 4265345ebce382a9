#pragma once

// Whole-file writes that a reader never sees half done: the bytes go to a temporary name in the
// same folder, are synced, and the temporary is then renamed into place. Temporary and working
// names are created exclusively and never through a symbolic link: whatever was planted at such a
// name is never written through.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tavrel_storage/export.h"

namespace tavrel_storage {

// False with the system's reason in error when the file could not be written; the previous file
// is then left as it was and no temporary stays behind. With syncFolder, the folder is synced
// after the rename, so that the new file outlasts a power cut; a folder that cannot be synced
// gives false too, with the new file in place. Without it, a later sync_folders_of makes it last.
// Without replace, the file takes a new name: anything there stays, and the write fails.
TAVREL_STORAGE_API bool write_file_atomically(const std::filesystem::path& path, const void* data, std::size_t size,
                                              std::string& error, bool syncFolder = true, bool replace = true);

// Syncs the folder holding each of these files, once each, so that the names renamed or made in
// them last through a power cut. False with the folder and the system's reason in error.
TAVREL_STORAGE_API bool sync_folders_of(const std::vector<std::filesystem::path>& files, std::string& error);

// Whether every folder on the way from `folder` to the relative name ('/' between folders) is a
// folder, not a link.
TAVREL_STORAGE_API bool reached_without_links(const std::filesystem::path& folder, const std::string& name);

// Whether a working name is free. Nothing at a working name is removed for its name: what a
// stopped job left there goes only as its record says (OutputClaim.h), before the job makes its
// files. False with the reason, naming the file, when anything is there; it stays.
TAVREL_STORAGE_API bool working_name_free(const std::filesystem::path& path, std::string& error);

// Empty when a save may rename a file to path: nothing is there, or a regular file. Otherwise
// the reason ("Cannot replace "path": it is not a regular file."); what is there stays as it is.
TAVREL_STORAGE_API std::string replacement_refusal(const std::filesystem::path& path);

// Creates a working file for writing: exclusively, never through a link, never over anything at
// its name. The open descriptor, or -1 with the reason in error.
TAVREL_STORAGE_API int create_working_file(const std::filesystem::path& path, std::string& error);

// Writes a whole working file (created as above) and syncs it; nothing is renamed. On failure the
// working file is removed.
TAVREL_STORAGE_API bool write_working_file(const std::filesystem::path& path, const void* data, std::size_t size,
                                           std::string& error);

// The identity of the files at these names (device, inode, size and times, or none): a save that
// renames a new file to one of the names changes it. Equal marks taken before and after a read
// made without a lock mean no such save went on in between.
TAVREL_STORAGE_API std::string files_mark(const std::vector<std::filesystem::path>& paths);

// A save whose new file took its name, but whose folder the disk failed to sync, notes that file:
// the save failed, yet the name leads to the new file until a power cut. Whoever reports the
// failure asks whether the file now at the output's name is that one (device and inode), not a
// file that came to the name meanwhile.
TAVREL_STORAGE_API void note_in_place_unsynced(const std::filesystem::path& file);
TAVREL_STORAGE_API bool is_in_place_unsynced(const std::filesystem::path& file);

// A text stream into a newly created working file.
class TAVREL_STORAGE_API WorkingFileStream {
public:
    // Check ok() (and error()) before writing.
    explicit WorkingFileStream(const std::filesystem::path& path);
    ~WorkingFileStream();
    WorkingFileStream(const WorkingFileStream&) = delete;
    WorkingFileStream& operator=(const WorkingFileStream&) = delete;

    bool ok() const;
    const std::string& error() const;
    std::ostream& stream();
    // Writes back the buffer, syncs and closes; false with a reason when any write failed.
    bool finish();

private:
    class Buffer;
    std::unique_ptr<Buffer> buffer;
    std::unique_ptr<std::ostream> out;
    std::string reason;
};

}  // namespace tavrel_storage
