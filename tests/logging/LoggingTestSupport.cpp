/*
 * Gives the logging tests a temporary folder, whole-file reading and writing, and checks for the
 * shape of a log line. Only the form of the time is checked, since its value differs on each run.
 */
#include "LoggingTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace LoggingTest {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::path(testing::TempDir()) / "vantor_logging_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    folder_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error code a failed removal is ignored; an exception leaving a destructor would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool isStamp(const std::string& line) {
    const char* shape = "dddd-dd-dd dd:dd:dd ";
    // Guards the indexing below and the substr(20) in isLine.
    if (line.size() < 20) return false;
    for (std::size_t i = 0; i < 20; ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
    }
    return true;
}

bool isLine(const std::string& line, const std::string& tag, const std::string& name, const std::string& text) {
    return isStamp(line) && line.substr(20) == tag + name + " - " + text;
}

}  // namespace LoggingTest
