/*
 * Turns brace-and-colon configuration text into calls on a ConfigurationSink. Lines are read one
 * at a time, nextConfigToken cuts each into tokens, and Reader keeps the nesting state from token
 * to token, so a block may span lines. Problems in the token order go to the error stream, while
 * an invalid level or an unfinished file throws. A setting is applied as soon as its value is
 * read.
 */
#include "logging/Configuration.h"

#include "logging/Logging.h"
#include "logging/Manager.h"

#include <fstream>
#include <iostream>
#include <stdexcept>

namespace Orvane::Logging {

namespace {

constexpr std::size_t kMaxLine = 255;

// Counting '\r' as blank lets files with CRLF line ends parse like others, since the file is
// opened in binary mode.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void skipBlanks(const std::string& line, std::size_t& pos) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
}

bool startsWith(const std::string& line, std::size_t pos, const char* two) {
    return pos + 1 < line.size() && line[pos] == two[0] && line[pos + 1] == two[1];
}

// Reads one line of at most kMaxLine characters; false at the end of the file or at a longer
// line (which is not processed).
bool readLine(std::istream& in, std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = in.get()) != std::char_traits<char>::eof()) {
        any = true;
        if (c == '\n') return true;
        if (line.size() == kMaxLine) return false;
        line.push_back(static_cast<char>(c));
    }
    // A last line without a newline still counts; reaching the end with nothing read gives false.
    return any;
}

// Parser state kept between tokens. For "loggers { Net { level : INFO } }", group becomes loggers,
// logger becomes Net and key becomes level; INFO then goes to setting and key is cleared. The
// first "}" clears logger and the second clears group.
struct Reader {
    ConfigurationSink& manager;
    std::ostream& errors;
    std::string group;
    std::string logger;
    std::string key;
    std::string expected;

    // False stops the reading.
    bool handle(const std::string& token) {
        if (group.empty()) {
            if (token == "loggers" || token == "chains") {
                group = token;
                expected = "{";
                return true;
            }
            errors << "expected loggers or chains, got: " << token << '\n';
            return false;
        }
        if (token == "{") {
            if (expected != "{") {
                errors << "unexpected {" << '\n';
                return false;
            }
            expected.clear();
            return true;
        }
        if (token == "}") {
            // A key left without its value does not carry over into the next block.
            key.clear();
            // Closes the innermost block: the logger if one is open, otherwise the group, after
            // which a new group name may follow.
            if (!logger.empty())
                logger.clear();
            else
                group.clear();
            return true;
        }
        if (token == ":") {
            // A stray colon is reported and reading goes on, unlike a stray opening brace, which
            // stops it.
            if (expected != ":") errors << "unexpected :" << '\n';
            expected.clear();
            return true;
        }
        if (group == "chains") {
            if (key.empty()) {
                key = token;
                expected = ":";
            } else {
                manager.chain(key, token);
                key.clear();
            }
            return true;
        }
        if (logger.empty()) {
            logger = token;
            expected = "{";
        } else if (key.empty()) {
            key = token;
            expected = ":";
        } else {
            setting(token);
            key.clear();
        }
        return true;
    }

    // DEFAULT has two roles: as the logger name it changes the default itself, and as a value it
    // makes the named logger follow the default. Inside the DEFAULT block, "level: DEFAULT"
    // therefore reaches parseLevel and throws.
    void setting(const std::string& value) {
        if (key == "level") {
            if (logger == "DEFAULT")
                manager.setDefaultLevel(parseLevel(value));
            else if (value == "DEFAULT")
                manager.followDefaultLevel(logger);
            else
                manager.setLevel(logger, parseLevel(value));
        } else if (key == "output") {
            if (logger == "DEFAULT")
                manager.setDefaultOutput(value);
            else if (value == "DEFAULT")
                manager.followDefaultOutput(logger);
            else
                manager.setOutput(logger, value);
        } else {
            errors << "unexpected key " << key << '\n';
        }
    }
};

}  // namespace

Level parseLevel(const std::string& text) {
    if (text == "FATAL") return Level::FATAL;
    if (text == "ERROR") return Level::ERROR;
    if (text == "WARN") return Level::WARN;
    if (text == "INFO") return Level::INFO;
    if (text == "DEBUG") return Level::DEBUG;
    if (text == "TRACE") return Level::TRACE;
    throw std::runtime_error("invalid level");
}

std::string nextConfigToken(const std::string& line, std::size_t& pos) {
    skipBlanks(line, pos);
    if (startsWith(line, pos, "//")) {
        pos = line.size();
        return std::string();
    }
    if (startsWith(line, pos, "/*")) {
        const std::size_t close = line.find("*/", pos + 2);
        if (close == std::string::npos) {
            pos = line.size();
            return "/*";
        }
        pos = close + 2;
        skipBlanks(line, pos);
    }
    const std::size_t start = pos;
    while (pos < line.size()) {
        const char c = line[pos];
        // Successive calls on "level: INFO" give "level", ":", "INFO" and then an empty token. A
        // "//" inside a word does not end it, so "a//b" is one token.
        if (isBlank(c) || c == '{' || c == '}' || c == ':' || startsWith(line, pos, "/*")) break;
        ++pos;
    }
    if (pos > start) return line.substr(start, pos - start);
    if (pos >= line.size()) return std::string();
    return std::string(1, line[pos++]);
}

namespace {

// Each forwarded call takes the manager's lock by itself, so other threads can log between two
// settings of the same file.
class ManagerSink : public ConfigurationSink {
public:
    explicit ManagerSink(Manager& m) : m_(m) {}
    void setDefaultLevel(Level level) override { m_.setDefaultLevel(level); }
    void setDefaultOutput(const std::string& output) override { m_.setDefaultOutput(output); }
    void setLevel(const std::string& logger, Level level) override { m_.setLevel(logger, level); }
    void setOutput(const std::string& logger, const std::string& output) override { m_.setOutput(logger, output); }
    void followDefaultLevel(const std::string& logger) override { m_.followDefaultLevel(logger); }
    void followDefaultOutput(const std::string& logger) override { m_.followDefaultOutput(logger); }
    void chain(const std::string& from, const std::string& to) override { m_.chain(from, to); }

private:
    Manager& m_;
};

}  // namespace

void readConfiguration(Manager& manager, const std::string& path, std::ostream& errors) {
    // A file that cannot be opened reads as an empty file.
    std::ifstream in(path, std::ios::binary);
    ManagerSink sink(manager);
    readConfiguration(sink, in, errors);
}

void readConfiguration(ConfigurationSink& sink, std::istream& in, std::ostream& errors) {
    Reader reader{sink, errors, {}, {}, {}, {}};
    bool openComment = false;
    std::string line;
    bool stopped = false;
    while (!stopped && in && readLine(in, line)) {
        // Reset for each line: an unclosed comment drops the rest of its own line, and raises the
        // error below only on the last line read.
        openComment = false;
        std::size_t pos = 0;
        for (;;) {
            const std::string token = nextConfigToken(line, pos);
            if (token.empty()) break;
            if (token == "/*") {
                openComment = true;
                break;
            }
            if (!reader.handle(token)) {
                stopped = true;
                break;
            }
        }
    }
    // The reason is already in the error stream, and the group is often still open here, so the
    // end-of-file checks are skipped.
    if (stopped) return;
    if (openComment) throw std::runtime_error("Comment not terminated at end of file");
    if (!reader.group.empty()) throw std::runtime_error("Group " + reader.group + " not closed at end of file");
}

}  // namespace Orvane::Logging
