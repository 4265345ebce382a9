#pragma once

// Logging of the print-master classes: every class logs through one named logger of the core.

#include <cstdint>
#include <string>

#include "rules/FolderRules.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage::rpl {

enum : uint8_t { LogError = 2, LogWarning = 3, LogInfo = 4, LogDebug = 5 };

inline void log(const Logger* logger, uint8_t level, const std::string& text)
{
    if (logger)
        tavrel_storage_log_event(logger->getSys(), logger->getName(), text.c_str(), level);
}

// A path in double quotes, with '&' before every '"' and '&' inside it.
inline std::string quotedPath(const std::string& text)
{
    return quoted_path(text);
}

}  // namespace tavrel_storage::rpl
