#include "mxf/LogSink.h"

#include <mutex>

namespace tavrel_storage::mxf {

namespace {
// The one documented process-wide state of this layer.
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
LogSinkFunction gSink = nullptr;
void* gUser = nullptr;
}  // namespace

void setLogSink(LogSinkFunction sink, void* user) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    gSink = sink;
    gUser = sink ? user : nullptr;
}

void logEntry(LogType type, const std::string& text) noexcept {
    try {
        std::lock_guard<std::mutex> lock(sinkMutex());
        if (gSink) gSink(gUser, type, text.c_str());
    } catch (...) {
        // Logging must never turn into a failure of the operation that logs.
    }
}

}  // namespace tavrel_storage::mxf
