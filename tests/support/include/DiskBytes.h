#pragma once

// What a piece of work has put on disk so far: the bytes of every file under a folder, read
// while the work may still be writing (a file that goes away in between counts as nothing).

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace vantor_test {

inline std::uintmax_t bytesUnder(const std::filesystem::path& folder)
{
    std::uintmax_t total = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const std::uintmax_t size = it->file_size(sizeError);
            if (!sizeError)
                total += size;
        }
    }
    return total;
}

}  // namespace vantor_test
