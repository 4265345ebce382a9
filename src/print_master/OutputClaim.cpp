#include "print_master/OutputClaim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "print_master/AtomicFile.h"
#include "rules/FolderRules.h"

namespace tavrel_storage {

namespace {

// The claim file opened, created when missing; -1 with errno otherwise. `vanished` tells a file
// removed between the two opens (its job ended meanwhile) from a failure.
int openClaimFile(const std::filesystem::path& file, bool& created, bool& vanished, bool& writable)
{
    vanished = false;
    writable = true;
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
        writable = false;
        do {
            fd = ::open(file.c_str(), O_RDONLY | flags);
        } while (fd < 0 && errno == EINTR);
    }
    return fd;
}

// The first line of a claim's record: no user's file starts so by chance.
const char kRecordHead[] = "vantor output claim: files this job makes, for the next job to clear if it stops\n";
// A record names a few files a channel: far below this.
constexpr off_t kMaxRecordSize = 4 * 1024 * 1024;

std::string escapedName(const std::string& name)
{
    std::string out;
    for (const char c : name)
        out += c == '%' ? std::string("%25") : c == '\n' ? std::string("%0A") : std::string(1, c);
    return out;
}

// The name a record line holds; empty when it holds none a record would write: a name relative
// to the folder, inside it, no part of it "." or "..".
std::string recordedName(const std::string& line)
{
    std::string name;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%') {
            name += line[i];
        } else if (line.compare(i, 3, "%25") == 0) {
            name += '%';
            i += 2;
        } else if (line.compare(i, 3, "%0A") == 0) {
            name += '\n';
            i += 2;
        } else {
            return {};
        }
    }
    if (name.empty() || name.front() == '/')
        return {};
    for (const auto& part : std::filesystem::path(name))
        if (part.empty() || part == "." || part == "..")
            return {};
    return name;
}

// The text of a claim file into text; false when it is neither empty nor a claim's record.
bool claimText(int fd, std::string& text)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size > kMaxRecordSize)
        return false;
    text.assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pread(fd, &text[done], text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    text.resize(done);
    const std::string head = kRecordHead;
    return text.empty() || text.compare(0, head.size(), head) == 0;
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
        bool created = false, vanished = false, writable = true;
        const int fd = openClaimFile(file, created, vanished, writable);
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
        // Empty, or a job's record: anything else is the user's, and stays.
        const std::string notClaim = quoted_path(file.string()) +
                                     " is no claim of a conversion (it is not empty, and holds no claim's record); "
                                     "move that file away, or write the output under another name";
        if (std::string text; !claimText(fd, text)) {
            ::close(fd);
            error = cannot + notClaim;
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
        // Read again now that no job writes it.
        std::string text;
        if (!claimText(fd, text)) {
            ::close(fd);
            error = cannot + notClaim;
            return nullptr;
        }
        std::unique_ptr<OutputClaim> claim(new OutputClaim(output, file, fd, true));
        claim->writable_ = writable;
        // What a kill cut short of its last line was never a whole name.
        const std::string head = kRecordHead;
        const size_t whole = text.empty() ? 0 : text.rfind('\n') + 1;
        std::set<std::string> seen;
        for (size_t at = head.size(); at < whole;) {
            const size_t end = text.find('\n', at);
            const std::string name = recordedName(text.substr(at, end - at));
            at = end + 1;
            if (!name.empty() && seen.insert(name).second)
                claim->leftovers_.push_back(file.parent_path() / name);
        }
        if (whole != text.size() && writable && ::ftruncate(fd, static_cast<off_t>(whole)) != 0)
            claim->writable_ = false;
        claim->inheritedSize_ = static_cast<off_t>(whole);
        claim->leftoversCleared_ = claim->leftovers_.empty();
        return claim;
    }
    error = cannot + busy;
    return nullptr;
}

OutputClaim::~OutputClaim()
{
    if (fd_ < 0)
        return;
    // A record still needed stays for the next job: this job's own where it kept a file it meant
    // to remove, else the ended job's whose files are not all cleared.
    if (locked_ && (keepRecord_ || !leftoversCleared_)) {
        if (!keepRecord_ && writable_ && ::ftruncate(fd_, inheritedSize_) == 0)
            ::fsync(fd_);
        ::close(fd_);
        return;
    }
    // Nothing of the job is left to clear: its record goes first, should the name stay.
    if (locked_ && writable_)
        (void)::ftruncate(fd_, 0);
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

bool OutputClaim::record(const std::vector<std::filesystem::path>& files, std::string& error)
{
    if (fd_ < 0 || !locked_ || !writable_)
        return true;  // no claim file to write: jobs are kept apart no more than before
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(file_.parent_path(), ec).lexically_normal();
    std::string lines;
    for (const std::filesystem::path& file : files) {
        const std::filesystem::path name =
            std::filesystem::absolute(file, ec).lexically_normal().lexically_relative(folder);
        if (ec || recordedName(escapedName(name.string())).empty() || !recorded_.insert(name.string()).second)
            continue;
        lines += escapedName(name.string()) + '\n';
    }
    if (lines.empty())
        return true;
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        error = quoted_path(file_.string()) + ": " + std::strerror(errno);
        return false;
    }
    if (st.st_size == 0)
        lines = kRecordHead + lines;
    // One write: a kill cuts it short at most, and a short last line is no name.
    size_t done = 0;
    while (done < lines.size()) {
        const ssize_t n = ::pwrite(fd_, lines.data() + done, lines.size() - done, st.st_size + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = quoted_path(file_.string()) + ": " + std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    int synced;
    do {
        synced = ::fsync(fd_);
    } while (synced != 0 && errno == EINTR);
    if (synced != 0) {
        error = quoted_path(file_.string()) + ": " + std::strerror(errno);
        return false;
    }
    // The claim file's own name lasts too, once.
    if (!folderSynced_ && !sync_folders_of({file_}, error))
        return false;
    folderSynced_ = true;
    return true;
}

void OutputClaim::clearLeftovers(const std::function<bool(const std::filesystem::path&)>& keep,
                                 const std::function<void(const std::string&)>& say)
{
    if (leftoversCleared_)
        return;
    const std::filesystem::path folder = file_.parent_path();
    std::vector<std::string> removed;
    bool stays = false;
    for (const std::filesystem::path& file : leftovers_) {
        const std::string name = file.lexically_relative(folder).string();
        struct stat st;
        if (!reached_without_links(folder, name) || ::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_nlink != 1 || keep(file))
            continue;
        if (::unlink(file.c_str()) == 0 || errno == ENOENT) {
            removed.push_back(name);
            continue;
        }
        stays = true;
        if (say)
            say("Could not remove " + quoted_path(file.string()) + " (" + std::strerror(errno) +
                "), which an earlier conversion into " + quoted_path(output_.string()) +
                " that did not end left; the next conversion into it tries again");
    }
    if (!removed.empty() && say) {
        std::sort(removed.begin(), removed.end());
        std::string list;
        for (const std::string& name : removed)
            list += (list.empty() ? "" : ", ") + name;
        say("Removed what an earlier conversion into " + quoted_path(output_.string()) + " that did not end left: " +
            list);
    }
    if (stays)
        return;
    leftoversCleared_ = true;
    // Nothing of this job's written yet: the record is empty again.
    struct stat st;
    if (writable_ && ::fstat(fd_, &st) == 0 && st.st_size == inheritedSize_ && ::ftruncate(fd_, 0) == 0)
        inheritedSize_ = 0;
}

}  // namespace tavrel_storage
