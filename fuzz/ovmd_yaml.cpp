// Feeds arbitrary text to the OVMD YAML reader in both key sets, then writes and reads back what
// was accepted. Needs the static libs tavrel_ovmd and tavrel_storage_core (and yaml-cpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ovmd/AdmOvmdHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using tavrel_storage::AdmOvmdHelper;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t lines = 0;
    const AdmOvmdHelper::Callback count = [&lines](const std::string&) { ++lines; };
    for (bool restricted : {false, true}) {
        auto block = std::make_unique<OvmdMetadata>();
        try {
            AdmOvmdHelper::decode(text, *block, restricted, count, count, false);
        } catch (const AdmOvmdHelper::Exception&) {
            continue;
        }
        // Whatever the reader stored has a name, so writing it must succeed and read back.
        const std::string written = AdmOvmdHelper::encode(*block, restricted, count);
        auto again = std::make_unique<OvmdMetadata>();
        AdmOvmdHelper::decode(written, *again, restricted, count, count, false);
    }
    return 0;
}
