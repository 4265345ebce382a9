// Free functions on the process-wide logging manager, used at the program's start-up.
#pragma once

#include "logging/Level.h"
#include "logging/Logger.h"

namespace Orvane::Logging {

void setDefaultLevel(Level level);
void setDefaultOutput(const char* outputName);
void setLevel(const char* loggerName, Level level);
void setOutput(const char* loggerName, const char* outputName);
void chain(const char* from, const char* to);
// Applies a logger configuration file; see Configuration.h.
void readConfiguration(const char* path);

}  // namespace Orvane::Logging
