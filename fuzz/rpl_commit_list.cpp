// Fuzzes the reader of an RPL save's commit list: any bytes give a list or a refusal, never a
// crash, and a list it takes names only plain files of the master's folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "SaveCommit.h"

namespace {

bool plain(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    tavrel_storage::rpl::SaveCommit commit;
    std::string error;
    if (!tavrel_storage::rpl::parseCommitList(text, commit, error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    for (const auto& entry : commit.renames) {
        if (!plain(entry.first) || !plain(entry.second))
            std::abort();
    }
    for (const auto& entry : commit.lengths) {
        if (!plain(entry.first))
            std::abort();
    }
    return 0;
}
