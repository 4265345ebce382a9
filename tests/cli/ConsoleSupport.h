#pragma once

// What the console tests kept in files of their own share: reading files, quoting for the shell,
// the lines a run printed, and running the program from a test's folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace consoletest {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The last line of a program's output, without its line end.
inline std::string lastLine(const std::string& text)
{
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return "";
    const std::size_t start = text.rfind('\n', end);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return text.substr(from, end + 1 - from);
}

// How many times a part occurs in a text, overlaps not counted.
inline std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Every `from` in a text replaced by `to`.
inline void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Runs `program` with `args` in `folder`, after `shell` in the same shell (a tracer, a variable),
// its streams sent where `redirect` says; its exit status, -1 when it did not exit by itself.
inline int runIn(const fs::path& folder, const std::string& shell, const std::string& program,
                 const std::vector<std::string>& args, const std::string& redirect)
{
    std::string command = "cd " + quote(folder.string()) + " && " + shell + quote(program);
    for (const auto& a : args)
        command += " " + quote(a);
    const int raw = std::system((command + " " + redirect).c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace consoletest
