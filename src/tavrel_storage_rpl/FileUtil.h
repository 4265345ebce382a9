#pragma once

// Whole-file writes that a reader never sees half done: the bytes go to a temporary name in the
// same folder, which is then renamed into place.

#include <filesystem>
#include <string>

namespace tavrel_storage::rpl {

// False with a reason in error when the file could not be written; the old file is then kept.
bool writeFileAtomically(const std::filesystem::path& path, const void* data, size_t size, std::string& error);

// True when path lies in folder (compared as files on disk; false when either cannot be examined).
bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

// True when path lies in folder or below it, symbolic links resolved.
bool isUnderFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tavrel_storage::rpl
