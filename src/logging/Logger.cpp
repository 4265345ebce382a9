#include "logging/Logger.h"

#include "logging/Manager.h"
#include "logging/Output.h"

#include <cstring>
#include <ostream>

namespace Orvane::Logging {

Message::Message(LoggerEntry& entry, Level level) {
    // The entry may be switched to another output while we wait for this one's lock; a switch
    // holds the previous output's lock, so once locked, a still-current output stays current.
    Output* output = entry.output.load(std::memory_order_acquire);
    for (;;) {
        output->mutex().lock();
        Output* current = entry.output.load(std::memory_order_acquire);
        if (current == output) break;
        output->mutex().unlock();
        output = current;
    }
    try {
        outputs_.push_back(output);
    } catch (...) {
        output->mutex().unlock();
        throw;
    }
    try {
        // Chains change only under the lock of the output they start from, and never loop.
        for (Output* next = output->next(); next; next = next->next()) {
            outputs_.reserve(outputs_.size() + 1);
            next->mutex().lock();
            outputs_.push_back(next);
        }
        const std::int64_t time = entry.withTime ? currentTimeSeconds() : 0;
        for (Output* o : outputs_) o->writeHeader(level, time, entry.name.c_str());
    } catch (...) {
        ended_ = true;
        for (auto it = outputs_.rbegin(); it != outputs_.rend(); ++it) (*it)->mutex().unlock();
        throw;
    }
}

Message::~Message() {
    if (!ended_) finish();
}

void Message::write(const char* data, std::size_t size) {
    for (Output* o : outputs_) o->stream().write(data, static_cast<std::streamsize>(size));
}

Message& Message::operator<<(const char* text) {
    if (text && !ended_) write(text, std::strlen(text));
    return *this;
}

Message& Message::operator<<(const std::string& text) {
    if (!ended_) write(text.data(), text.size());
    return *this;
}

void Message::operator<<(End) {
    if (!ended_) finish();
}

void Message::finish() {
    ended_ = true;
    for (Output* o : outputs_) o->endLine();
    for (auto it = outputs_.rbegin(); it != outputs_.rend(); ++it) (*it)->mutex().unlock();
}

Logger::Logger(const char* name) : Logger(Manager::instance(), name) {}

Logger::Logger(Manager& manager, const char* name)
    : manager_(&manager), entry_(&manager.getLogger(name)), level_(&entry_->level) {}

Logger::~Logger() { manager_->releaseLogger(); }

}  // namespace Orvane::Logging
