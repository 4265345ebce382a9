#pragma once

// Whole-file writes that a reader never sees half done: the bytes go to a temporary name in the
// same folder, are synced, and the temporary is then renamed into place.

#include <cstddef>
#include <filesystem>
#include <string>

#include "tavrel_storage/export.h"

namespace tavrel_storage {

// False with the system's reason in error when the file could not be written; the previous file
// is then left as it was and no temporary stays behind.
TAVREL_STORAGE_API bool write_file_atomically(const std::filesystem::path& path, const void* data, std::size_t size,
                                              std::string& error);

}  // namespace tavrel_storage
