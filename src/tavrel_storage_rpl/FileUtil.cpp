#include "FileUtil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tavrel_storage::rpl {


bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    std::error_code ec;
    const std::filesystem::path parent = path.parent_path();
    const bool same = std::filesystem::equivalent(parent.empty() ? std::filesystem::path(".") : parent,
                                                  folder.empty() ? std::filesystem::path(".") : folder, ec);
    return !ec && same;
}

bool isUnderFolder(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec)
        return false;
    const std::filesystem::path base =
        std::filesystem::weakly_canonical(std::filesystem::absolute(folder.empty() ? "." : folder, ec), ec);
    if (ec)
        return false;
    auto f = file.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++f) {
        if (b->empty())
            continue;  // a trailing separator
        if (f == file.end() || *f != *b)
            return false;
    }
    return f != file.end();
}

}  // namespace tavrel_storage::rpl
