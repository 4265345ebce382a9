#pragma once

// Runs a piece of work in a forked child and reports how far it raised the child's peak
// resident memory, so a test can bound what a hostile input costs without risking the test
// process itself. The work returns a small code (a status) that comes back with the figure.

#include <cstdint>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantor_test {

struct ChildRun {
    bool finished = false;     // the child ran the work to its end and reported
    int result = -1;           // what the work returned
    long peakGrowthKb = -1;    // peak resident memory after the work minus before it
};

inline ChildRun runInChild(const std::function<int()>& work)
{
    ChildRun run;
    int fds[2];
    if (::pipe(fds) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return run;
    }
    if (pid == 0) {
        ::close(fds[0]);
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        int result = -1;
        try {
            result = work();
        } catch (...) {
            result = -2;
        }
        ::getrusage(RUSAGE_SELF, &after);
        const long report[2] = {result, after.ru_maxrss - before.ru_maxrss};
        const bool sent = ::write(fds[1], report, sizeof report) == static_cast<ssize_t>(sizeof report);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    long report[2] = {0, 0};
    const bool received = ::read(fds[0], report, sizeof report) == static_cast<ssize_t>(sizeof report);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (received && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        run.finished = true;
        run.result = static_cast<int>(report[0]);
        run.peakGrowthKb = report[1];
    }
    return run;
}

}  // namespace vantor_test
