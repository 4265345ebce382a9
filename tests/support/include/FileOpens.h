#pragma once

// Counts the opens of each file directly in a folder, by whatever process, from the moment the
// counter is made: a test can tell that a load reads each of its files once, not once per path
// that leads to it.

#include <map>
#include <string>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace vantor_test {

class FileOpens {
public:
    explicit FileOpens(const std::string& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), watch_(fd_ < 0 ? -1 : ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN))
    {
    }
    ~FileOpens()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;

    bool watching() const { return watch_ >= 0; }
    // True when more opens happened than the system could queue: the counts are then too small.
    bool overflowed() { return (drain(), overflowed_); }

    // Opens of each file name since the counter was made.
    const std::map<std::string, int>& counts() { return (drain(), counts_); }

private:
    void drain()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_Q_OVERFLOW)
                    overflowed_ = true;
                else if (event->len > 0)
                    ++counts_[event->name];
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int fd_;
    int watch_;
    bool overflowed_ = false;
    std::map<std::string, int> counts_;
};

}  // namespace vantor_test
