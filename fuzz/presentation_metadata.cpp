// Fuzz target: the presentation's text inputs. An even first byte feeds the rest to the ".metadata"
// event file reader, an odd one to the reader of a presentation's map in the master file (which
// opens no file).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>
#include <stdexcept>
#include <string>

#include <yaml-cpp/yaml.h>

#include "Presentation.h"
#include "PresentationMetadataFile.h"
#include "tavrel_storage/tavrel_storage.h"

namespace {

// Turns one input into an event stream or a YAML map and passes it through the matching reader.
// Events are read to the end, then replayed from a saved position, with a trap on any difference;
// a map that loads is written to an emitter whose text is dropped. Both paths share one system
// handle, made on first use and kept for later inputs.
tavrel_storage_sys_s* system()
{
    static tavrel_storage_sys_s* sys = [] {
        tavrel_storage_sys_s* s = nullptr;
        tavrel_storage_sys_init(&s);
        return s;
    }();
    return sys;
}

void readEventFile(const std::string& text)
{
    std::istringstream in(text);
    tavrel_storage::PresentationMetadataFile file(system(), 0.0);
    try {
        if (file.startReadingEvents(in, nullptr, nullptr)) {
            // A reader brought back to a saved position reads the same events again.
            tavrel_storage::ChannelState state;
            std::optional<tavrel_storage::PresentationMetadataFile::ReadPosition> saved;
            std::vector<tavrel_storage::ChannelState> after;
            size_t count = 0;
            while (file.readNextEvent(state)) {
                file.updateReadProgress();
                if (saved)
                    after.push_back(state);
                // Saving comes after the push, so the first event stays out of `after`: with three
                // events, the position lies behind the first and `after` holds the second and
                // third.
                if (++count == 1)
                    saved = file.saveReadPosition();
            }
            if (saved) {
                file.restoreReadPosition(*saved);
                for (const tavrel_storage::ChannelState& expected : after) {
                    // memcmp compares bytes because == is false for a NaN even against itself.
                    if (!file.readNextEvent(state) || state.id != expected.id ||
                        state.samplePos != expected.samplePos || std::memcmp(&state.x, &expected.x, sizeof state.x) != 0)
                        __builtin_trap();
                }
                // The replay must also end where the first pass did.
                if (file.readNextEvent(state))
                    __builtin_trap();
            }
        }
    } catch (const tavrel_storage::PresentationMetadataFile::Exception&) {
    }
    // Reached after a refused start or a caught exception too.
    file.finishReadingEvents();
}

void readPresentationMap(const std::string& text, bool generation4)
{
    YAML::Node node;
    try {
        node = YAML::Load(text);
    } catch (const YAML::Exception&) {
        return;
    }
    tavrel_storage::Presentation presentation(system(), tavrel_storage::Presentation::home, "/nowhere", {}, false,
                                              "fuzz");
    try {
        presentation.read(node);
    } catch (const tavrel_storage::Presentation::Exception&) {
        return;
    }
    YAML::Emitter out;
    try {
        presentation.write(out, generation4 ? tavrel_storage_tmf::Version("0.4") : tavrel_storage_tmf::currentVersion);
    } catch (const tavrel_storage::Presentation::Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Bit 0 picks the reader and bit 1 the version a map is written as: 1 gives the current one, 3
    // gives "0.4".
    if (data[0] % 2 == 0)
        readEventFile(text);
    else
        readPresentationMap(text, data[0] & 2);
    return 0;
}
