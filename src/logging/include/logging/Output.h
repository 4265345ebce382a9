// Outputs that log lines are written to. Each has a lock held for the whole of a message, so
// two messages never mix on one output, and an optional next output of its chain that gets a
// copy of every line. Chains are changed only by the Manager.
#pragma once

#include "logging/Level.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace Orvane::Logging {

class Output {
public:
    Output(std::ostream* stream, bool ownsStream);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    virtual ~Output();

    // Time (seconds since 1970) when not 0, the level's tag, the logger name and " - ".
    virtual void writeHeader(Level level, std::int64_t time, const char* name);
    // A line end, then flush.
    virtual void endLine();

    std::mutex& mutex() { return mutex_; }
    std::ostream& stream() { return *stream_; }
    Output* next() const { return next_; }
    void setNext(Output* next) { next_ = next; }

protected:
    std::mutex mutex_;
    std::ostream* stream_;
    bool ownsStream_;
    Output* next_ = nullptr;
};

class StderrOutput : public Output {
public:
    StderrOutput();
};

class StdoutOutput : public Output {
public:
    StdoutOutput();
};

// Lines collect in memory.
class StrOutput : public Output {
public:
    StrOutput();
    // The collected text; the output starts empty again.
    std::string takeText();
};

// Receiver of the lines written to the "CALLBACK" output: the message text alone, with its
// level, time and logger name apart.
class LogCallback {
public:
    virtual ~LogCallback() = default;
    virtual void onLine(Level level, std::int64_t time, const char* name, const char* text) = 0;
};

class CallbackOutput : public StrOutput {
public:
    void writeHeader(Level level, std::int64_t time, const char* name) override;
    // Hands the collected text to the callback; without one the text stays collected.
    void endLine() override;
    // Call with this output's lock held.
    void setCallback(std::unique_ptr<LogCallback> callback) { callback_ = std::move(callback); }

private:
    Level level_ = Level::WARN;
    std::int64_t time_ = 0;
    std::string name_;
    std::unique_ptr<LogCallback> callback_;
};

// Each line goes to standard error followed by an empty line.
class SyslogOutput : public StrOutput {
public:
    void endLine() override;
};

// A log file, opened truncating. A file that cannot be opened swallows what is written.
class FileOutput : public Output {
public:
    explicit FileOutput(const std::string& path);
};

std::int64_t currentTimeSeconds();
// "%F %T" of the local time.
std::string formatTime(std::int64_t seconds);

}  // namespace Orvane::Logging
