#pragma once

// Writes a whole file under a temporary name in the same folder and renames it into place, so a
// reader sees either the previous file or the complete new one.

#include <filesystem>
#include <string>

namespace tavrel_storage {

// Throws std::ios_base::failure (with the system's text) when the file cannot be written.
void write_file_atomically(const std::filesystem::path& path, const std::string& content);

}  // namespace tavrel_storage
