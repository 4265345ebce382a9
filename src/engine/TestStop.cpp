/*
 * Suspends the process with SIGSTOP when it reaches the step named in VANTOR_TEST_STOP_AT, at most
 * once.
 */
#include "engine/TestStop.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace Orvane {
namespace Vantor {

void stop_at_test_step(const char* step)
{
    // Read once, on the first call; later changes to the environment have no effect.
    static const char* const wanted = std::getenv("VANTOR_TEST_STOP_AT");
    static std::atomic<bool> stopped{false};
    if (wanted && std::strcmp(wanted, step) == 0 && !stopped.exchange(true))
        std::raise(SIGSTOP);
}

}  // namespace Vantor
}  // namespace Orvane
