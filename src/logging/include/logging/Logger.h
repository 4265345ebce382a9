// A named logger handle. A message is one expression:
//     if (log.level() >= Level::INFO) log << Level::INFO << "opened " << path << End();
// The caller tests the level first; streaming filters nothing. The logger's output and its
// chain stay locked from the level to End (or to the end of the expression).
#pragma once

#include "logging/Level.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Orvane::Logging {

class Manager;
class Output;
struct LoggerEntry;

// One message in progress: holds the locks of the output and its chain.
class Message {
public:
    Message(LoggerEntry& entry, Level level);
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message();

    Message& operator<<(const char* text);
    Message& operator<<(const std::string& text);
    void operator<<(End);

private:
    void write(const char* data, std::size_t size);
    void finish();

    std::vector<Output*> outputs_;   // the logger's output first, then its chain
    bool ended_ = false;
};

class Logger {
public:
    explicit Logger(const char* name);          // on the process-wide manager
    Logger(Manager& manager, const char* name);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    ~Logger();

    Level level() const { return level_->load(std::memory_order_relaxed); }
    Message operator<<(Level level) const { return Message(*entry_, level); }

private:
    Manager* manager_;
    LoggerEntry* entry_;
    const std::atomic<Level>* level_;
};

}  // namespace Orvane::Logging
