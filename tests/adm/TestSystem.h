/*
 * Captures a storage system's log output in memory so tests can assert on it. The constructor
 * registers a callback that appends to a vector, the lookups scan that vector, and clear() drops
 * what earlier steps logged.
 */
#pragma once

// A storage system for the tests that keeps every log line.

#include <string>
#include <vector>

#include "tavrel_storage/tavrel_storage.h"

namespace adm_test {

struct LogLine {
    std::string logger;
    std::string text;
    int level;
};

class TestSystem {
public:
    TestSystem()
    {
        tavrel_storage_sys_init(&sys_);
        tavrel_storage_log_set_callback(sys_, &TestSystem::collect, this);
        tavrel_storage_log_set_level(sys_, 5);
    }
    // This body runs before lines_ is destroyed, so a message logged during teardown still has a
    // live vector to land in.
    ~TestSystem() { tavrel_storage_sys_destroy(sys_); }
    // A copy would destroy the same handle twice, and the callback would keep the first object's
    // address.
    TestSystem(const TestSystem&) = delete;
    TestSystem& operator=(const TestSystem&) = delete;

    tavrel_storage_sys_s* get() const { return sys_; }
    const std::vector<LogLine>& lines() const { return lines_; }
    void clear() { lines_.clear(); }
    // Needs the whole text to match; a negative level accepts any level.
    bool logged(const std::string& text, int level = -1) const
    {
        for (const LogLine& line : lines_) {
            if (line.text == text && (level < 0 || line.level == level))
                return true;
        }
        return false;
    }
    bool loggedPrefix(const std::string& prefix, int level = -1) const
    {
        for (const LogLine& line : lines_) {
            // A line shorter than the prefix simply fails: "ab" against "abc" compares unequal. An
            // empty prefix matches any text.
            if (line.text.compare(0, prefix.size(), prefix) == 0 && (level < 0 || line.level == level))
                return true;
        }
        return false;
    }

private:
    static void collect(const char* logger, const char* text, uint8_t level, void* user)
    {
        // Building a std::string from null is undefined, so null becomes "".
        static_cast<TestSystem*>(user)->lines_.push_back({logger ? logger : "", text ? text : "", int(level)});
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    std::vector<LogLine> lines_;
};

}  // namespace adm_test
