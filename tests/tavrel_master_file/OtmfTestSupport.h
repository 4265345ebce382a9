/*
 * Captures what the storage library logs, gives tests a throwaway folder and runs shell commands
 * for them. A LoggingSystem owns one storage system for its whole life; the library calls back
 * through a user pointer, and tests then search the collected lines. A ScratchDir ties a uniquely
 * named folder to a scope. The shell helpers depend on neither.
 */
#pragma once

// Shared fixtures of the master-file tests: a storage system that records its log lines, a
// scratch folder, and a runner for outside tools.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "tavrel_storage/tavrel_storage.h"

namespace otmf_test {

struct LogLine {
    std::string logger;
    std::string text;
    int level;
};

class LoggingSystem {
public:
    LoggingSystem()
    {
        tavrel_storage_sys_init(&sys_);
        tavrel_storage_log_set_callback(sys_, &LoggingSystem::record, this);
        tavrel_storage_log_set_level(sys_, 5);
    }
    ~LoggingSystem() { tavrel_storage_sys_destroy(sys_); }
    // The storage system keeps this object's address as the callback's user pointer, so a copy
    // would log into the original and destroy the same handle twice.
    LoggingSystem(const LoggingSystem&) = delete;
    LoggingSystem& operator=(const LoggingSystem&) = delete;

    tavrel_storage_sys_s* sys() const { return sys_; }
    const std::vector<LogLine>& lines() const { return lines_; }
    void clear() { lines_.clear(); }
    // Matches the whole text, not a part of it, and one exact level.
    bool logged(const std::string& text, int level = 2) const
    {
        for (const LogLine& l : lines_)
            if (l.text == text && l.level == level)
                return true;
        return false;
    }
    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (const LogLine& l : lines_)
            n += l.text == text;
        return n;
    }
    std::string all() const
    {
        std::string s;
        for (const LogLine& l : lines_)
            s += std::to_string(l.level) + " " + l.logger + ": " + l.text + "\n";
        return s;
    }

private:
    static void record(const char* logger, const char* text, uint8_t level, void* user)
    {
        static_cast<LoggingSystem*>(user)->lines_.push_back({logger, text, level});
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    std::vector<LogLine> lines_;
};

// A fresh folder under the system's temporary folder, removed with its content.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "otmf-test-XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs the writable string, which then holds
        // the real name.
        if (!mkdtemp(pattern.data()))
            std::abort();
        path_ = pattern;
    }
    ~ScratchDir()
    {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline bool haveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Standard output of a shell command; `ok` false when it did not exit with 0.
inline std::string run(const std::string& command, bool* ok = nullptr)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (ok)
            *ok = false;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    // The pipe is drained first; closing it early could make a command that still writes fail.
    const int status = pclose(pipe);
    if (ok)
        *ok = status == 0;
    return out;
}

}  // namespace otmf_test
