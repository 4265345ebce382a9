/*
 * Formats log lines and delivers them to streams, to memory or to a callback. A message calls
 * writeHeader, writes its text to the stream, then calls endLine, holding the output's mutex
 * throughout. Text collected in memory is fetched through takeText, which empties the buffer for
 * later messages.
 */
#include "logging/Output.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>

namespace Orvane::Logging {

const char* levelTag(Level level) {
    switch (level) {
    case Level::FATAL: return "FATAL ";
    case Level::ERROR: return "ERROR ";
    case Level::WARN: return "WARN  ";
    case Level::INFO: return "INFO  ";
    case Level::DEBUG: return "DEBUG ";
    case Level::TRACE: return "TRACE ";
    }
    return nullptr;
}

std::int64_t currentTimeSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string formatTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return std::string();
    char buffer[32];
    // Gives YYYY-MM-DD HH:MM:SS, 19 characters for a four-digit year. strftime returns 0 when the
    // result does not fit, which makes the string empty.
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%F %T", &local);
    return std::string(buffer, n);
}

Output::Output(std::ostream* stream, bool ownsStream) : stream_(stream), ownsStream_(ownsStream) {}

Output::~Output() {
    if (ownsStream_) delete stream_;
}

void Output::writeHeader(Level level, std::int64_t time, const char* name) {
    // Time 0 means that no time is shown; an INFO message of a logger Net then starts with "INFO
    // Net - ".
    if (time != 0) *stream_ << formatTime(time) << ' ';
    if (const char* tag = levelTag(level)) *stream_ << tag;
    *stream_ << (name ? name : "") << " - ";
}

void Output::endLine() {
    *stream_ << '\n';
    stream_->flush();
}

StderrOutput::StderrOutput() : Output(&std::cerr, false) {}

StdoutOutput::StdoutOutput() : Output(&std::cout, false) {}

StrOutput::StrOutput() : Output(new std::stringstream, true) {}

std::string StrOutput::takeText() {
    auto* s = dynamic_cast<std::stringstream*>(stream_);
    if (!s) return std::string();
    std::string text = s->str();
    s->str(std::string());
    s->clear();
    return text;
}

void CallbackOutput::writeHeader(Level level, std::int64_t time, const char* name) {
    // The header is kept aside instead of written, so the callback receives it separately from the
    // text.
    level_ = level;
    time_ = time;
    name_ = name ? name : "";
}

void CallbackOutput::endLine() {
    if (!callback_) return;
    const std::string text = takeText();
    callback_->onLine(level_, time_, name_.c_str(), text.c_str());
}

void SyslogOutput::endLine() {
    *stream_ << '\n';
    const std::string text = takeText();
    std::cerr << text << '\n';
    std::cerr.flush();
}

// The base class deletes this stream. Opening empties an existing file, so Manager::getOutput
// rotates it first.
FileOutput::FileOutput(const std::string& path)
    : Output(new std::ofstream(path, std::ios::out | std::ios::trunc | std::ios::binary), true) {}

}  // namespace Orvane::Logging
