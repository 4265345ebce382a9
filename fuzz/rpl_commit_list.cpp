// Fuzzes the reader of an RPL save's commit list: any bytes give a list or a refusal, never a
// crash, and a list it takes names only files inside the master's folder (relative names without
// a "." or ".." part), each rename from a working name to its own file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "SaveCommit.h"

namespace {

bool inside(const std::string& name)
{
    if (name.empty() || name[0] == '/')
        return false;
    std::istringstream parts(name + "/");
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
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
        if (!inside(entry.first) || !inside(entry.second) ||
            (entry.first != entry.second + ".partial" && entry.first != entry.second + ".writing"))
            std::abort();
    }
    for (const auto& entry : commit.lengths) {
        if (!inside(entry.first))
            std::abort();
    }
    return 0;
}
