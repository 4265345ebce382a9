#pragma once

// Files named by a descriptor or master file are rewritten or deleted only inside the master's
// folder; this is the one test every format uses for it.

#include <filesystem>

#include "tavrel_storage/export.h"

namespace tavrel_storage {

// True when path lies in folder or below it, both made absolute and symbolic links resolved as
// far as they exist; the folder itself is not inside. An empty folder is the current one. False
// when either cannot be examined.
TAVREL_STORAGE_API bool is_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tavrel_storage
