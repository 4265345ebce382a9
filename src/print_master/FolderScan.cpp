#include "print_master/FolderScan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rules/FolderRules.h"

namespace tavrel_storage {

namespace {

constexpr std::size_t kHead = 4096;

// Closes a descriptor when it goes.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads up to size bytes; false with errno on a read error.
bool readSome(int fd, std::string& into, std::size_t size)
{
    const std::size_t start = into.size();
    into.resize(start + size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, &into[start + done], size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            into.resize(start + done);
            return false;
        }
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    into.resize(start + done);
    return true;
}

// Audio and track files say what they are in their first bytes (CAF, WAV in its three forms, MXF).
bool startsAsAudio(const std::string& head)
{
    auto starts = [&](const char* magic, std::size_t n) { return head.size() >= n && head.compare(0, n, magic, n) == 0; };
    return starts("caff", 4) || starts("RIFF", 4) || starts("RF64", 4) || starts("BW64", 4) ||
           starts("\x06\x0e\x2b\x34", 4);
}

// Whether any marker appears in the rest of the file (read from where head ends); false with
// errno set on a read error, through `failed`.
bool markerFollows(int fd, std::string head, const std::vector<MasterFileReader>& readers, bool& failed)
{
    std::size_t longest = 0;
    for (const auto& reader : readers)
        longest = std::max(longest, reader.marker.size());
    std::string window = std::move(head);
    failed = false;
    while (true) {
        for (const auto& reader : readers)
            if (!reader.marker.empty() && window.find(reader.marker) != std::string::npos)
                return true;
        if (window.size() > longest)
            window.erase(0, window.size() - longest);
        const std::size_t before = window.size();
        if (!readSome(fd, window, 1 << 20)) {
            failed = true;
            return false;
        }
        if (window.size() == before)
            return false;
    }
}

std::string quoted(const std::filesystem::path& path)
{
    return quoted_path(path.string());
}

}  // namespace

FolderScan::Entry FolderScan::readFile(const std::filesystem::path& file, const std::vector<MasterFileReader>& readers,
                                       bool followLinks)
{
    Entry entry;
    auto untold = [&](const std::string& why) {
        entry.kind = Kind::Untold;
        entry.why = why;
        return entry;
    };
    Fd in;
    // Through a link, as an open goes; a pipe never blocks the scan.
    do {
        in.fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    } while (in.fd < 0 && errno == EINTR);
    if (in.fd < 0) {
        // A link that leads nowhere, or a name gone meanwhile, opens as no master either.
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == ENXIO)
            return entry;
        return untold(std::strerror(errno));
    }
    struct stat st;
    if (::fstat(in.fd, &st) != 0)
        return untold(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return entry;
    std::string text;
    if (!readSome(in.fd, text, kHead))
        return untold(std::strerror(errno));
    if (startsAsAudio(text))
        return entry;
    if (std::uintmax_t(st.st_size) > kMaxMasterFileSize) {
        // Not read whole: a large file is told by its bytes where it can be.
        if (text.find('\0') != std::string::npos)
            return entry;
        bool failed = false;
        if (markerFollows(in.fd, std::move(text), readers, failed))
            return untold("larger than " + std::to_string(kMaxMasterFileSize >> 20) + " MiB");
        if (failed)
            return untold(std::strerror(errno));
        return entry;
    }
    // Read whole, a NUL and all: the readers take what the open takes.
    while (true) {
        const std::size_t before = text.size();
        if (!readSome(in.fd, text, 1 << 20))
            return untold(std::strerror(errno));
        if (text.size() == before)
            break;
        if (text.size() > kMaxMasterFileSize)
            return untold("larger than " + std::to_string(kMaxMasterFileSize >> 20) + " MiB");
    }
    for (const auto& reader : readers) {
        if (!reader.marker.empty() && text.find(reader.marker) == std::string::npos)
            continue;
        std::vector<std::filesystem::path> named;
        if (reader.read && reader.read(file, text, named)) {
            entry.kind = Kind::Master;
            entry.named = std::move(named);
            return entry;
        }
    }
    return entry;
}

FolderScan::FolderScan(const std::filesystem::path& folder, const std::vector<MasterFileReader>& readers,
                       const std::function<bool(const std::string& name)>& skip)
    : folder_(folder.lexically_normal())
{
    std::vector<std::pair<std::filesystem::path, std::string>> untold;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder_, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path path = it->path();
        if (skip && skip(path.filename().string()))
            continue;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                untold.emplace_back(path, std::strerror(errno));
            continue;
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            continue;
        Entry entry = readFile(path, readers);
        if (entry.kind == Kind::Master)
            masters_[path] = std::move(entry.named);
        else if (entry.kind == Kind::Untold)
            untold.emplace_back(path, entry.why);
    }
    if (ec)
        untold.emplace_back(folder_, "its list of files cannot be read: " + ec.message());
    for (const auto& [master, named] : masters_)
        for (const auto& file : named)
            namedBy_.emplace(file.lexically_normal(), master);
    // A master's own audio or event file is no master file, readable or not.
    for (auto& entry : untold)
        if (!namedBy_.count(entry.first.lexically_normal()))
            untold_.push_back(std::move(entry));
    std::sort(untold_.begin(), untold_.end());
}

std::filesystem::path FolderScan::masterNaming(const std::filesystem::path& file) const
{
    const auto found = namedBy_.find(file.lexically_normal());
    return found == namedBy_.end() ? std::filesystem::path() : found->second;
}

std::vector<std::filesystem::path> FolderScan::namedFiles() const
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : namedBy_)
        files.push_back(entry.first);
    return files;
}

bool FolderScan::mayRemove(const std::filesystem::path& file) const
{
    return untold_.empty() && masterNaming(file).empty();
}

std::string FolderScan::untoldReason(const std::string& what) const
{
    if (untold_.empty())
        return {};
    // Every file, a few at most by name.
    constexpr std::size_t kNamed = 4;
    std::string text;
    for (std::size_t i = 0; i < untold_.size() && i < kNamed; ++i) {
        const auto& [file, why] = untold_[i];
        text += (i == 0 ? "" : ", nor ") + quoted(file) + (i == 0 ? " cannot be read (" : " (") + why + ")";
    }
    if (untold_.size() > kNamed)
        text += ", nor " + std::to_string(untold_.size() - kNamed) + " more file" +
                (untold_.size() - kNamed > 1 ? "s" : "") + " beside them";
    return text + (untold_.size() > 1 ? ", to tell whether they are master files naming "
                                      : " to tell whether it is a master file naming ") +
           what;
}

bool remove_unused_file(const std::filesystem::path& file, std::string& warning)
{
    if (::unlink(file.c_str()) == 0 || errno == ENOENT)
        return true;
    warning = "Could not remove " + quoted(file) + " (" + std::strerror(errno) +
              "): no master uses it any more; remove it when the disk lets you";
    return false;
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // A file system that cannot rename so: a new link never replaces a name.
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) != 0) {
            const int error = errno;
            ::unlink(to.c_str());
            errno = error;
            return false;
        }
        return true;
    }
    if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS))
        return false;
    // Nor hard links: the name is checked as late as it can be.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace tavrel_storage
