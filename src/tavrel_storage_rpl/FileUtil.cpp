/*
 * Checks on disk how a path relates to a folder and what kind of file it names, and normalizes
 * path text without resolving links.
 */
#include "FileUtil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rules/FolderRules.h"

namespace tavrel_storage::rpl {


bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    std::error_code ec;
    const std::filesystem::path parent = path.parent_path();
    // A bare name such as "a.prm" has an empty parent, which stands for the current folder;
    // equivalent would fail on an empty path.
    const bool same = std::filesystem::equivalent(parent.empty() ? std::filesystem::path(".") : parent,
                                                  folder.empty() ? std::filesystem::path(".") : folder, ec);
    return !ec && same;
}

bool isUnderFolder(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    return is_inside_folder(path, folder);
}

int regularFileAt(const std::filesystem::path& path)
{
    struct stat st;
    // lstat examines a link itself, so a link to a regular file gives -1, not 1.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    return S_ISREG(st.st_mode) ? 1 : -1;
}

std::filesystem::path absoluteNormal(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::path result = std::filesystem::absolute(path, ec);
    return (ec ? path : result).lexically_normal();
}

}  // namespace tavrel_storage::rpl
