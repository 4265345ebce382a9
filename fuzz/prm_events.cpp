// Fuzzes the ".prm" event file reader: any bytes give events or a parse failure, never a crash.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "PrintmasterParamFile.h"
#include "tavrel_storage/tavrel_storage.h"

namespace {

tavrel_storage_sys_s* system()
{
    static tavrel_storage_sys_s* sys = [] {
        tavrel_storage_sys_s* s = nullptr;
        tavrel_storage_sys_init(&s);
        return s;
    }();
    return sys;
}

bool stopNever(float, void*) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    tavrel_storage::PrintmasterParamFile file(system(), &in, 48000.0);
    size_t events = 0;
    try {
        file.readEvents(
            10,
            [&](const tavrel_storage::InputControlEvent& e) {
                ++events;
                // Every event read must format back into a line.
                (void)file.format(e);
            },
            &stopNever, nullptr);
    } catch (const tavrel_storage::PrintmasterParamLineFormat::Exception&) {
    }
    return 0;
}
