#include "FileUtil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "rules/FolderRules.h"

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
    return is_inside_folder(path, folder);
}

}  // namespace tavrel_storage::rpl
