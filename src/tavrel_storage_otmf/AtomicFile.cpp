/*
 * Writes the content to a new file, syncs and closes it, then renames it over the target; a
 * failure after creation removes the temporary and throws with the first error's text.
 */
#include "AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ios>
#include <random>
#include <system_error>
#include <unistd.h>

namespace tavrel_storage {

namespace {

[[noreturn]] void fail(const std::string& what, int error)
{
    throw std::ios_base::failure(what + ": " + std::strerror(error), std::error_code(error, std::generic_category()));
}

std::string temporary_name(const std::filesystem::path& path)
{
    std::random_device random;
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "%08x", static_cast<unsigned>(random()));
    // A random value of 0x2a gives ".tmp-0000002a"; staying beside the target matters because
    // rename cannot cross file systems.
    return path.string() + ".tmp-" + suffix;
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, const std::string& content)
{
    const std::string temporary = temporary_name(path);
    // O_EXCL makes a name already taken fail here instead of overwriting that file.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("Cannot create " + temporary, errno);
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO is reported.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temporary.c_str());
            fail("Cannot write " + temporary, error);
        }
        // A write may be short: 4 of 10 bytes taken leaves 6, sent next round.
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // Syncing before the rename keeps a crash from leaving the final name on unwritten data.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        // Saved first, since unlink may change errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("Cannot write " + temporary, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("Cannot replace " + path.string(), error);
    }
}

}  // namespace tavrel_storage
