#pragma once

#include "logging/Manager.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace LoggingTest {

// A manager of the test's own, destroyed at the end of the test (after its handles).
struct ManagerDeleter {
    void operator()(Orvane::Logging::Manager* m) const { delete m; }
};
using ManagerPtr = std::unique_ptr<Orvane::Logging::Manager, ManagerDeleter>;
inline ManagerPtr makeManager() { return ManagerPtr(new Orvane::Logging::Manager); }

// A fresh folder under the test temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

private:
    std::filesystem::path folder_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
std::vector<std::string> splitLines(const std::string& text);
// Starts with "YYYY-MM-DD hh:mm:ss ".
bool isStamp(const std::string& line);
// "YYYY-MM-DD hh:mm:ss " + tag + name + " - " + text
bool isLine(const std::string& line, const std::string& tag, const std::string& name, const std::string& text);

}  // namespace LoggingTest
