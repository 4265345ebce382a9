// libFuzzer target: timecode texts of the composition file. Any text either parses or throws the
// format's own exception; a parsed label generates a text that parses back to the same label.
// The first byte picks the frame rate, the rest is the text (and, as 8 bytes, a position).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TimecodeStringFormat.h"

using tavrel_storage::TimecodeStringFormat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const TimecodeStringFormat format(data[0] & 1 ? 48000.0 : 44100.0, data[0] >> 1);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        const std::string label = format.generate(format.parse(text));
        if (format.generate(format.parse(label)) != label)
            std::abort();
    } catch (const TimecodeStringFormat::Exception&) {
    }
    if (size >= 9) {
        std::uint64_t position;
        std::memcpy(&position, data + 1, sizeof position);
        try {
            format.generate(position);
        } catch (const TimecodeStringFormat::Exception&) {
        }
    }
    return 0;
}
