#include "print_master/FolderScan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <istream>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>

#include "rules/FolderRules.h"

namespace tavrel_storage {

namespace {

// Closes a descriptor when it goes.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Most master files are read whole within this; a file that is not is read further only where no
// master file found names it (as its audio or event file).
constexpr std::uintmax_t kFirstLook = 64 * 1024;

// The bytes of a file, from its first, to a reader: it ends at the bound, and says whether a
// reader asked for more (the file goes on past it) or a read failed.
class BoundedFileBuffer : public std::streambuf {
public:
    BoundedFileBuffer(int fd, std::uintmax_t bound) : fd_(fd), bound_(bound) {}
    bool overran() const { return overran_; }
    int error() const { return error_; }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        if (error_ != 0 || overran_)
            return traits_type::eof();
        std::size_t want = std::size_t(std::min<std::uintmax_t>(sizeof(bytes_), bound_ - done_));
        // At the bound: one byte more tells a file that ends there from one that goes on.
        const bool probe = want == 0;
        if (probe)
            want = 1;
        ssize_t n;
        do {
            n = ::read(fd_, bytes_, want);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            error_ = errno;
            return traits_type::eof();
        }
        if (n == 0)
            return traits_type::eof();
        if (probe) {
            overran_ = true;
            return traits_type::eof();
        }
        done_ += std::uintmax_t(n);
        setg(bytes_, bytes_, bytes_ + n);
        return traits_type::to_int_type(bytes_[0]);
    }

private:
    int fd_;
    std::uintmax_t bound_;
    std::uintmax_t done_ = 0;
    bool overran_ = false;
    int error_ = 0;
    char bytes_[1 << 16];
};

std::string quoted(const std::filesystem::path& path)
{
    return quoted_path(path.string());
}

}  // namespace

FileIdentity file_identity(const std::filesystem::path& path)
{
    FileIdentity identity;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        identity.device = st.st_dev;
        identity.inode = st.st_ino;
        return identity;
    }
    // No file yet: the name in its folder, whichever way the folder is reached.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    const std::string name = absolute.filename().string();
    if (!name.empty() && name != "." && name != ".." && ::stat(absolute.parent_path().c_str(), &st) == 0) {
        identity.device = st.st_dev;
        identity.inode = st.st_ino;
        identity.name = name;
        return identity;
    }
    identity.name = absolute.lexically_normal().string();
    return identity;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return file_identity(a) == file_identity(b);
}

FolderScan::Entry FolderScan::readFile(const std::filesystem::path& file, const std::vector<MasterFileReader>& readers,
                                       bool followLinks)
{
    bool overran = false;
    return readBounded(file, readers, followLinks, kMaxMasterFileSize, overran);
}

FolderScan::Entry FolderScan::readBounded(const std::filesystem::path& file, const std::vector<MasterFileReader>& readers,
                                          bool followLinks, std::uintmax_t bound, bool& overran)
{
    overran = false;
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
    // Each reader reads from the first byte, as its open does.
    for (const auto& reader : readers) {
        if (!reader.read)
            continue;
        if (::lseek(in.fd, 0, SEEK_SET) != 0)
            return untold(std::strerror(errno));
        BoundedFileBuffer buffer(in.fd, bound);
        std::istream bytes(&buffer);
        std::vector<std::filesystem::path> named;
        const bool master = reader.read(file, bytes, named);
        if (buffer.error() != 0)
            return untold(std::strerror(buffer.error()));
        // Read only in part, the file could be a master file of what it has past the bound.
        if (buffer.overran()) {
            overran = true;
            return untold("larger than " + std::to_string(kMaxMasterFileSize >> 20) + " MiB");
        }
        if (master) {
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
    std::vector<std::filesystem::path> later;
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
        bool overran = false;
        Entry entry = readBounded(path, readers, true, kFirstLook, overran);
        if (overran)
            later.push_back(path);
        else if (entry.kind == Kind::Master)
            masters_[path] = std::move(entry.named);
        else if (entry.kind == Kind::Untold)
            untold.emplace_back(path, entry.why);
    }
    if (ec)
        untold.emplace_back(folder_, "its list of files cannot be read: " + ec.message());
    auto noteNamed = [&](const std::filesystem::path& master) {
        for (const auto& file : masters_[master])
            namedBy_.emplace(file_identity(file), master);
    };
    for (const auto& found : masters_)
        noteNamed(found.first);
    // A long file: a master's audio or event file, or read on to the bound.
    for (const auto& path : later) {
        if (namedBy_.count(file_identity(path)))
            continue;
        bool overran = false;
        Entry entry = readBounded(path, readers, true, kMaxMasterFileSize, overran);
        if (entry.kind == Kind::Master) {
            masters_[path] = std::move(entry.named);
            noteNamed(path);
        } else if (entry.kind == Kind::Untold) {
            untold.emplace_back(path, entry.why);
        }
    }
    // A master's own audio or event file is no master file, readable or not.
    for (auto& entry : untold)
        if (!namedBy_.count(file_identity(entry.first)))
            untold_.push_back(std::move(entry));
    std::sort(untold_.begin(), untold_.end());
}

std::filesystem::path FolderScan::masterNaming(const std::filesystem::path& file) const
{
    const auto found = namedBy_.find(file_identity(file));
    return found == namedBy_.end() ? std::filesystem::path() : found->second;
}

std::vector<std::filesystem::path> FolderScan::namedFiles() const
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : masters_)
        files.insert(files.end(), entry.second.begin(), entry.second.end());
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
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
