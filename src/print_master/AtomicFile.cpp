/*
 * Writes output files so that a reader finds either the old content or the complete new one. Bytes
 * go to an exclusively created working file, are synced, and only then does a rename give them the
 * final name, optionally followed by a sync of the folder. WorkingFileStream offers the same
 * exclusive creation to code that writes through a std::ostream; there finish() must be called to
 * get the bytes out and learn the result. The remaining helpers check paths before writing,
 * fingerprint files and keep a process-wide set of files noted as unsynced.
 */
#include "print_master/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "print_master/FolderScan.h"
#include "rules/FolderRules.h"

namespace tavrel_storage {

namespace {

// Loops because write() may take fewer bytes than asked. On false errno holds the reason, which
// callers turn into their message; some bytes may already be in the file.
bool writeAll(int fd, const char* bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            // A zero count sets no errno, so one is supplied for the caller's message.
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Checks the folders in name, not its last part: for "a/b/c" it looks at folder/a and folder/a/b.
// A name without a slash passes at once. lstat does not follow links, so a link to a folder fails
// S_ISDIR.
bool reached_without_links(const std::filesystem::path& folder, const std::string& name)
{
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        struct stat st;
        if (::lstat((folder / name.substr(0, slash)).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

bool working_name_free(const std::filesystem::path& path, std::string& error)
{
    // lstat sees the name itself, so even a dangling link counts as taken.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    error = quoted_path(path.string()) +
            " is in the way of a working file, and no earlier conversion recorded it as its own; move that file "
            "away, or write the output under another name";
    return false;
}

// An empty result means no objection, which includes a path that does not exist yet. A link is
// refused even if it leads to a regular file, since lstat describes the link.
std::string replacement_refusal(const std::filesystem::path& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return std::string();
    return "Cannot replace " + quoted_path(path.string()) + ": it is not a regular file.";
}

int create_working_file(const std::filesystem::path& path, std::string& error)
{
    if (!working_name_free(path, error))
        return -1;
    int fd;
    do {
        // O_EXCL makes the kernel decide who owns the name, so a file appearing after the check
        // above is neither opened nor truncated. In that case EEXIST leads to a second call of
        // working_name_free, just for its message.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST)
        working_name_free(path, error);
    else if (fd < 0)
        error = std::strerror(errno) + (": " + path.string());
    return fd;
}

bool write_working_file(const std::filesystem::path& path, const void* data, std::size_t size, std::string& error)
{
    // When creation fails, nothing is unlinked: whatever stands under that name belongs to someone
    // else. Past this point the file is ours, so a later failure may remove it.
    const int fd = create_working_file(path, error);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, static_cast<const char*>(data), size) && ::fsync(fd) == 0;
    if (!ok)
        error = std::strerror(errno);
    // The descriptor is closed even after a failed write, but error then keeps the first reason.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

bool write_file_atomically(const std::filesystem::path& path, const void* data, std::size_t size, std::string& error,
                           bool syncFolder, bool replace)
{
    // The working file sits in the same folder, so the rename stays within one file system:
    // "out.wav" is written as "out.wav.partial".
    std::filesystem::path temporary = path;
    temporary += ".partial";
    if (!write_working_file(temporary, data, size, error))
        return false;
    // The content was already synced, so the new name never refers to data still waiting to be
    // written. The message is built before unlink, which may change errno.
    if (replace ? ::rename(temporary.c_str(), path.c_str()) != 0 : !rename_no_replace(temporary, path)) {
        error = errno == EEXIST && !replace ? quoted_path(path.string()) + " came to be there meanwhile; it stays"
                                            : std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // A rename is a change to the folder and needs its own sync to last. If that sync fails the
    // result is false although the new file already has its name.
    return !syncFolder || sync_folders_of({path}, error);
}

bool sync_folders_of(const std::vector<std::filesystem::path>& files, std::string& error)
{
    // The set syncs each folder once: "out/a", "out/b" and "c" give "out" and ".". An empty parent
    // means the current folder, which open() needs spelled out.
    std::set<std::filesystem::path> folders;
    for (const std::filesystem::path& file : files) {
        const std::filesystem::path folder = file.parent_path();
        folders.insert(folder.empty() ? std::filesystem::path(".") : folder);
    }
    for (const std::filesystem::path& folder : folders) {
        int fd;
        do {
            fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        int rc = fd < 0 ? -1 : 0;
        while (rc == 0 && ::fsync(fd) != 0) {
            // A file system that keeps no folder to sync (EINVAL) has nothing to lose.
            if (errno != EINTR) {
                rc = errno == EINVAL ? 0 : -1;
                break;
            }
        }
        // Saved now because close() may overwrite errno before the message is built.
        const int reason = errno;
        if (fd >= 0)
            ::close(fd);
        if (rc != 0) {
            error = "cannot sync the folder " + folder.string() + ": " + std::strerror(reason);
            return false;
        }
    }
    return true;
}

namespace {
// Guards unsyncedFiles, which lasts as long as the process. Device and inode identify a file
// whatever path or link leads to it.
std::mutex unsyncedMutex;
std::set<std::pair<dev_t, ino_t>> unsyncedFiles;
}  // namespace

// stat follows links, so the target is noted. A file that cannot be examined is silently left out.
void note_in_place_unsynced(const std::filesystem::path& file)
{
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
        return;
    std::lock_guard<std::mutex> lock(unsyncedMutex);
    unsyncedFiles.insert({st.st_dev, st.st_ino});
}

bool is_in_place_unsynced(const std::filesystem::path& file)
{
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
        return false;
    std::lock_guard<std::mutex> lock(unsyncedMutex);
    return unsyncedFiles.count({st.st_dev, st.st_ino}) != 0;
}

// Builds a text to compare with one taken earlier over the same paths in the same order; a
// difference means that some file was replaced, changed, created or removed. A path lstat cannot
// read still adds "none;", which keeps the entries in step.
std::string files_mark(const std::vector<std::filesystem::path>& paths)
{
    std::string mark;
    for (const std::filesystem::path& path : paths) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            mark += "none;";
            continue;
        }
        // A new file takes the name: the inode, or where one is used again, the times tell.
        mark += std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) + ' ' +
                std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ' ' +
                std::to_string(st.st_ctim.tv_sec) + '.' + std::to_string(st.st_ctim.tv_nsec) + ';';
    }
    return mark;
}

// --- working file stream -------------------------------------------------------------------------

class WorkingFileStream::Buffer : public std::streambuf {
public:
    // The put area spans all 65536 bytes, so the stream calls overflow() only when the next
    // character no longer fits.
    explicit Buffer(int fd_) : fd(fd_), storage(1 << 16) { setp(storage.data(), storage.data() + storage.size()); }
    ~Buffer() override
    {
        // Only releases the descriptor when close() was not called; characters still buffered are
        // dropped.
        if (fd >= 0)
            ::close(fd);
    }
    bool drain()
    {
        const size_t n = static_cast<size_t>(pptr() - pbase());
        if (n != 0 && !writeAll(fd, pbase(), n)) {
            // The stream passes on just a failure bit, so the cause is kept here for finish(). The
            // put area is not reset.
            failedErrno = errno;
            return false;
        }
        setp(storage.data(), storage.data() + storage.size());
        return true;
    }
    bool close()
    {
        // After an earlier failed drain nothing more is written or synced; the first errno stands.
        bool ok = failedErrno == 0 && drain() && ::fsync(fd) == 0;
        if (!ok && failedErrno == 0)
            failedErrno = errno;
        if (::close(fd) != 0 && ok) {
            ok = false;
            failedErrno = errno;
        }
        fd = -1;
        return ok;
    }
    int failedErrno = 0;

protected:
    int_type overflow(int_type c) override
    {
        if (!drain())
            return traits_type::eof();
        // drain() has emptied the put area, so c fits at its front. With eof there is no character
        // to store, and not_eof() turns the result into a success value.
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    int fd;
    std::vector<char> storage;
};

WorkingFileStream::WorkingFileStream(const std::filesystem::path& path)
{
    const int fd = create_working_file(path, reason);
    if (fd >= 0)
        buffer = std::make_unique<Buffer>(fd);
    // Made even without a buffer, because stream() dereferences it; badbit then makes every write
    // fail.
    out = std::make_unique<std::ostream>(buffer.get());
    if (!buffer)
        out->setstate(std::ios::badbit);
}

WorkingFileStream::~WorkingFileStream() = default;

bool WorkingFileStream::ok() const { return buffer && out->good(); }

const std::string& WorkingFileStream::error() const { return reason; }

std::ostream& WorkingFileStream::stream() { return *out; }

bool WorkingFileStream::finish()
{
    if (!buffer)
        return false;
    out->flush();
    const bool good = out->good();
    // Closing follows the flush whatever its outcome, so the descriptor is released. The errno
    // from the buffer is preferred to the general "write failed".
    const bool closed = buffer->close();
    if (!closed && reason.empty())
        reason = std::strerror(buffer->failedErrno ? buffer->failedErrno : EIO);
    if (!good && reason.empty())
        reason = "write failed";
    return good && closed;
}

}  // namespace tavrel_storage
