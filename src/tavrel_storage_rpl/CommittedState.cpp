/*
 * Answers look-ups in the two maps, whose keys must have the form absoluteNormal gives or they are
 * not found.
 */
#include "CommittedState.h"

#include "FileUtil.h"

namespace tavrel_storage::rpl {

std::filesystem::path CommittedState::source(const std::filesystem::path& path) const
{
    const auto found = sources.find(absoluteNormal(path));
    // An entry whose working file regularFileAt does not confirm with 1 falls back to path itself.
    if (found == sources.end() || regularFileAt(found->second) != 1)
        return path;
    return found->second;
}

bool CommittedState::length(const std::filesystem::path& path, uint64_t& frames) const
{
    const auto found = lengths.find(absoluteNormal(path));
    if (found == lengths.end())
        return false;
    frames = found->second;
    return true;
}

}  // namespace tavrel_storage::rpl
