// Levels of the windowed program's logging library. A logger at level L writes the messages
// whose level is at most L.
#pragma once

#include <cstdint>

namespace Orvane::Logging {

enum class Level : std::int32_t { FATAL = 1, ERROR = 2, WARN = 3, INFO = 4, DEBUG = 5, TRACE = 6 };

// The six-character tag written into every line, or null for a value outside 1 to 6.
const char* levelTag(Level level);

// Marker streamed last into a message.
struct End {};

}  // namespace Orvane::Logging
