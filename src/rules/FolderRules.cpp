#include "rules/FolderRules.h"

#include <iterator>

namespace tavrel_storage {

bool is_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::absolute(folder.empty() ? fs::path(".") : folder, ec), ec);
    if (ec)
        return false;
    const fs::path file = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec)
        return false;
    auto f = file.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++f) {
        if (b->empty() && std::next(b) == base.end())
            break;  // a trailing separator of the folder
        if (f == file.end() || *f != *b)
            return false;
    }
    // The folder itself is no file inside it; "x/." or "x/" names it too.
    for (; f != file.end(); ++f) {
        if (!f->empty() && *f != ".")
            return true;
    }
    return false;
}

std::string quoted_path(const std::string& path)
{
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '&')
            out.push_back('&');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace tavrel_storage
