#pragma once

// Folder checks of the files a descriptor names.

#include <filesystem>
#include <string>

namespace tavrel_storage::rpl {

// True when path lies in folder (compared as files on disk; false when either cannot be examined).
bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

// True when path lies in folder or below it, symbolic links resolved.
bool isUnderFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tavrel_storage::rpl
