#pragma once

namespace Orvane {
namespace Vantor {

// For tests: the program stops itself (as Ctrl-Z would) at the step VANTOR_TEST_STOP_AT names,
// once, so that a signal can be sent at that very step. Both programs name their steps.
void stop_at_test_step(const char* step);

}  // namespace Vantor
}  // namespace Orvane
