/*
 * Forwards the free logging functions to the process-wide Manager, which the first call creates.
 * Null names become empty strings, because a std::string must not be built from a null pointer.
 */
#include "logging/Logging.h"

#include "logging/Configuration.h"
#include "logging/Manager.h"

#include <iostream>

namespace Orvane::Logging {

void setDefaultLevel(Level level) { Manager::instance().setDefaultLevel(level); }
void setDefaultOutput(const char* outputName) { Manager::instance().setDefaultOutput(outputName ? outputName : ""); }
void setLevel(const char* loggerName, Level level) { Manager::instance().setLevel(loggerName ? loggerName : "", level); }
void setOutput(const char* loggerName, const char* outputName) {
    Manager::instance().setOutput(loggerName ? loggerName : "", outputName ? outputName : "");
}
void chain(const char* from, const char* to) { Manager::instance().chain(from ? from : "", to ? to : ""); }
// Problems that do not throw are printed to standard error.
void readConfiguration(const char* path) { readConfiguration(Manager::instance(), path ? path : "", std::cerr); }

}  // namespace Orvane::Logging
