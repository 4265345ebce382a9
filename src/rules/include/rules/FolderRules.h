#pragma once

// Files named by a descriptor or master file are rewritten or deleted only inside the master's
// folder; this is the one test every format uses for it. Also the one form of a path in messages.

#include <filesystem>
#include <string>

#include "tavrel_storage/export.h"

namespace tavrel_storage {

// True when path lies in folder or below it, both made absolute and symbolic links resolved as
// far as they exist; the folder itself is not inside. An empty folder is the current one. False
// when either cannot be examined.
TAVREL_STORAGE_API bool is_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// A path in double quotes with '&' before every '"' and '&' in it, as log lines and messages
// quote paths.
TAVREL_STORAGE_API std::string quoted_path(const std::string& path);

}  // namespace tavrel_storage
