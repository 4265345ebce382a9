// Fuzzes the ".prm" event file readers: any bytes give events or a parse failure, never a crash,
// and the one-at-a-time reader gives exactly what the whole-file reader gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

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
    std::vector<std::string> whole;
    bool wholeFailed = false;
    try {
        file.readEvents(
            10,
            [&](const tavrel_storage::InputControlEvent& e) {
                // Every event read must format back into a line.
                whole.push_back(file.format(e));
            },
            &stopNever, nullptr);
    } catch (const tavrel_storage::PrintmasterParamLineFormat::Exception&) {
        wholeFailed = true;
    }

    std::istringstream again(std::string(reinterpret_cast<const char*>(data), size));
    tavrel_storage::PrintmasterParamReader reader(system(), &again, 48000.0, 10);
    std::vector<std::string> oneByOne;
    bool oneFailed = false;
    try {
        tavrel_storage::InputControlEvent e;
        while (reader.next(e))
            oneByOne.push_back(file.format(e));
    } catch (const tavrel_storage::PrintmasterParamLineFormat::Exception&) {
        oneFailed = true;
    }
    if (wholeFailed != oneFailed || whole != oneByOne)
        std::abort();
    return 0;
}
