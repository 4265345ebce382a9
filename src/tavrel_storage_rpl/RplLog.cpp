#include "RplLog.h"

namespace tavrel_storage::rpl {

std::string quotedPath(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '&')
            out.push_back('&');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace tavrel_storage::rpl
