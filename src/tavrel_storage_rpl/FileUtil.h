#pragma once

// Folder checks of the files a descriptor names.

#include <filesystem>
#include <string>

namespace tavrel_storage::rpl {

// True when path lies in folder (compared as files on disk; false when either cannot be examined).
bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

// True when path lies in folder or below it, symbolic links resolved.
bool isUnderFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

// What lies at path, links not followed: 1 a regular file, 0 nothing, -1 anything else or an error.
int regularFileAt(const std::filesystem::path& path);

// The absolute, normal form of a path (as given when it cannot be made absolute).
std::filesystem::path absoluteNormal(const std::filesystem::path& path);

}  // namespace tavrel_storage::rpl
