#pragma once

// Log lines of the codec classes go through their own named logger of the core.

#include <cstdint>
#include <string>

#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage::iab {

enum LogLevel : uint8_t { kLogError = 2, kLogWarning = 3, kLogInfo = 4, kLogDebug = 5 };

inline void log_line(const Logger* logger, const std::string& text, uint8_t level) {
    if (logger == nullptr) return;
    tavrel_storage_log_event(logger->getSys(), logger->getName(), text.c_str(), level);
}

}  // namespace tavrel_storage::iab
