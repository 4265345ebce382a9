#include "engine/Version.h"

#include <string>

namespace Orvane {
namespace Vantor {

namespace {
constexpr int kRevision = 5410870;
}

const char* versionString()
{
    return "2.0";
}

const char* versionRevision()
{
    // Written once, so concurrent callers never race on the text.
    static const std::string text = std::to_string(kRevision);
    return text.c_str();
}

}  // namespace Vantor
}  // namespace Orvane
