/*
 * Gives tests scratch space, captured log output and ways to run outside programs. LogCapture and
 * TempDir tie a resource to a scope: the constructor acquires it, the destructor releases it, and
 * copying is disabled so that release happens once. The free functions pass whole files and
 * command output around as strings. soxWav builds on run, which waits for the command to finish
 * before returning.
 */
#pragma once

// Shared pieces of the print-master tests: a storage system that records its log lines, a
// temporary folder, small file helpers and the outside tools.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tavrel_storage/tavrel_storage.h"

namespace rpl_test {

struct LogCapture {
    tavrel_storage_sys_s* sys = nullptr;
    std::vector<std::pair<int, std::string>> lines;

    LogCapture()
    {
        tavrel_storage_sys_init(&sys);
        tavrel_storage_log_set_callback(sys, &LogCapture::callback, this);
        tavrel_storage_log_set_level(sys, 5);
    }
    ~LogCapture() { tavrel_storage_sys_destroy(sys); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Static so it can be passed as a plain function pointer; user carries the this pointer given
    // at registration, which is why the object must stay at one address.
    static void callback(const char*, const char* text, uint8_t level, void* user)
    {
        static_cast<LogCapture*>(user)->lines.emplace_back(level, text);
    }
    // A line at the level that equals the text.
    bool has(int level, const std::string& text) const
    {
        for (const auto& line : lines) {
            if (line.first == level && line.second == text)
                return true;
        }
        return false;
    }
    bool hasPrefix(int level, const std::string& prefix) const
    {
        for (const auto& line : lines) {
            // compare clamps to the line's length, so a line shorter than the prefix just fails to
            // match. An empty prefix matches any line at that level.
            if (line.first == level && line.second.compare(0, prefix.size(), prefix) == 0)
                return true;
        }
        return false;
    }
    std::string dump() const
    {
        std::string out;
        for (const auto& line : lines)
            out += std::to_string(line.first) + ": " + line.second + "\n";
        return out;
    }
};

class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("rpl_test_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        // The error_code overload reports failure without throwing a filesystem error out of the
        // destructor.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void writeText(const std::filesystem::path& path, const std::string& text)
{
    // Binary mode keeps the bytes as given, with no newline translation; existing content is
    // replaced.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool haveTool(const char* name)
{
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Stderr is merged into the returned text. The status is the raw value from pclose, not the exit
// code: on Linux, exit code 1 arrives as 256. If popen fails, the result is empty and *status
// keeps the caller's value.
inline std::string run(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int rc = pclose(pipe);
    if (status)
        *status = rc;
    return out;
}

// A mono 16-bit WAV of the given samples, made by sox from raw little-endian data.
inline bool soxWav(const std::filesystem::path& path, const std::vector<int16_t>& samples, int rate = 48000,
                   int channels = 1, int bits = 16)
{
    const std::filesystem::path raw = path.string() + ".raw";
    {
        // The inner scope closes the stream, flushing the data to disk before sox reads it.
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
    }
    int status = 0;
    // The input is 16-bit whatever bits says; bits sets only the output width. With two channels
    // the samples are interleaved, so 96000 samples at 48000 give one second.
    run("sox -t raw -r " + std::to_string(rate) + " -e signed -b 16 -c " + std::to_string(channels) + " '" +
            raw.string() + "' -b " + std::to_string(bits) + " '" + path.string() + "'",
        &status);
    std::filesystem::remove(raw);
    return status == 0;
}

}  // namespace rpl_test
