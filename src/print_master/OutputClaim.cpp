#include "print_master/OutputClaim.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rules/FolderRules.h"

namespace tavrel_storage {

namespace {

// The claim file opened, created when missing; -1 with errno otherwise. `vanished` tells a file
// removed between the two opens (its job ended meanwhile) from a failure.
int openClaimFile(const std::filesystem::path& file, bool& created, bool& vanished)
{
    vanished = false;
    // Never through a link, and a FIFO planted at the name never blocks the open.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd;
    do {
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0644);
    } while (fd < 0 && errno == EINTR);
    created = fd >= 0;
    if (fd >= 0 || errno != EEXIST)
        return fd;
    do {
        fd = ::open(file.c_str(), O_RDWR | flags);
    } while (fd < 0 && errno == EINTR);
    vanished = fd < 0 && errno == ENOENT;
    // A claim file another user left is locked all the same.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        do {
            fd = ::open(file.c_str(), O_RDONLY | flags);
        } while (fd < 0 && errno == EINTR);
    }
    return fd;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::filesystem::path OutputClaim::claimPath(const std::filesystem::path& output)
{
    std::filesystem::path file = output;
    file += ".claim";
    return file;
}

OutputClaim::OutputClaim(std::filesystem::path output, std::filesystem::path file, int fd, bool locked)
    : output_(std::move(output)), file_(std::move(file)), fd_(fd), locked_(locked)
{
}

std::unique_ptr<OutputClaim> OutputClaim::take(const std::filesystem::path& output, std::string& error, Warn warn)
{
    std::unique_ptr<OutputClaim> claim = take(output, output, error);
    if (claim)
        claim->warn_ = std::move(warn);
    return claim;
}

std::unique_ptr<OutputClaim> OutputClaim::take(const std::filesystem::path& claimed, const std::filesystem::path& output,
                                               std::string& error)
{
    const std::filesystem::path file = claimPath(claimed);
    const std::string cannot = "Cannot write " + quoted_path(output.string()) + ": ";
    const std::string busy = claimed == output ? "another conversion is writing it"
                                               : "another conversion is writing " + quoted_path(claimed.string()) +
                                                     ", a file this output would share";
    // Each round that finds the file gone under it was outrun by a job ending: a few suffice.
    for (int round = 0; round < 64; ++round) {
        bool created = false, vanished = false;
        const int fd = openClaimFile(file, created, vanished);
        if (vanished)
            continue;
        if (fd < 0) {
            error = cannot + (errno == ELOOP ? quoted_path(file.string()) + " is not a regular file"
                                             : quoted_path(file.string()) + ": " + std::strerror(errno));
            return nullptr;
        }
        struct stat held;
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            error = cannot + quoted_path(file.string()) + " is not a regular file";
            return nullptr;
        }
        // A claim file is always empty: a file with something in it is the user's, and stays.
        if (held.st_size != 0) {
            ::close(fd);
            error = cannot + quoted_path(file.string()) +
                    " is no claim of a conversion (it is not empty); move that file away, or write the output "
                    "under another name";
            return nullptr;
        }
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int reason = errno;
            if (reason == EWOULDBLOCK) {
                ::close(fd);
                error = cannot + busy;
                return nullptr;
            }
            if (reason == ENOLCK || reason == EOPNOTSUPP || reason == ENOSYS) {
                // Nothing to hold: the file made for it goes at once.
                if (created)
                    ::unlink(file.c_str());
                ::close(fd);
                return std::unique_ptr<OutputClaim>(new OutputClaim(output, file, -1, false));
            }
            // The file made for a claim that cannot be held goes with it.
            if (created)
                ::unlink(file.c_str());
            ::close(fd);
            error = cannot + quoted_path(file.string()) + ": " + std::strerror(reason);
            return nullptr;
        }
        // The job that held it may have removed the name before this one got the lock.
        struct stat named;
        if (::lstat(file.c_str(), &named) != 0 || !sameFile(named, held)) {
            ::close(fd);
            continue;
        }
        return std::unique_ptr<OutputClaim>(new OutputClaim(output, file, fd, true));
    }
    error = cannot + busy;
    return nullptr;
}

OutputClaim::~OutputClaim()
{
    if (fd_ < 0)
        return;
    // Removed while still locked, and only when the name still leads to the file held.
    struct stat held, named;
    if (locked_ && ::fstat(fd_, &held) == 0 && ::lstat(file_.c_str(), &named) == 0 && sameFile(held, named) &&
        ::unlink(file_.c_str()) != 0 && errno != ENOENT && warn_) {
        // Only a stray name: unlocked, it is taken over like one a killed job left.
        const std::string reason = std::strerror(errno);
        try {
            warn_("Could not remove the claim file " + quoted_path(file_.string()) + " (" + reason +
                  "); it is empty and the next conversion into this output takes it over.");
        } catch (...) {
        }
    }
    ::close(fd_);
}

bool OutputClaim::claimShared(const std::filesystem::path& shared, std::string& error)
{
    shared_ = take(shared, output_, error);
    if (shared_)
        shared_->warn_ = warn_;
    return shared_ != nullptr;
}

bool OutputClaim::noteWorkingFile(const std::filesystem::path& path, std::string& error)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        error = quoted_path(path.string()) + ": " + std::strerror(errno);
        return false;
    }
    working_[path.lexically_normal()] = {st.st_dev, st.st_ino};
    return true;
}

bool OutputClaim::isOurs(const std::filesystem::path& path) const
{
    const auto found = working_.find(path.lexically_normal());
    struct stat st;
    return found != working_.end() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           found->second == std::make_pair(st.st_dev, st.st_ino);
}

bool OutputClaim::checkWorkingFiles(const std::vector<std::filesystem::path>& paths, std::string& error) const
{
    for (const std::filesystem::path& path : paths) {
        if (!isOurs(path)) {
            error = "Cannot save " + quoted_path(output_.string()) + ": its working file " +
                    quoted_path(path.string()) + " is no longer the file this conversion wrote";
            return false;
        }
    }
    return true;
}

}  // namespace tavrel_storage
