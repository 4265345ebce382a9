// Fuzzes the composition file loader: any document loads or fails with the descriptor's
// exceptions; some loaded ones save and load again with the same sources.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "CompoundPrintmasterStorageDesc.h"
#include "tavrel_storage/tavrel_storage.h"

namespace {

struct Fixture {
    // Keeps the XML library initialised between runs instead of once per descriptor.
    tavrel_storage_adm::XmlPlatformReference xml;
    tavrel_storage_sys_s* sys = nullptr;
    std::filesystem::path folder;

    Fixture()
    {
        tavrel_storage_sys_init(&sys);
        folder = std::filesystem::temp_directory_path() / ("composition_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture& f = fixture();
    const std::filesystem::path path = f.folder / "composition.xml";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        tavrel_storage::CompoundPrintmasterStorageDesc desc(f.sys, 0);
        desc.load(path, nullptr, nullptr);
        // Saving syncs the file to disk, far too slow for every run: one input in sixteen.
        if ((size & 15) == 0) {
            const std::filesystem::path copy = f.folder / "copy.xml";
            desc.save(copy, nullptr, nullptr);
            tavrel_storage::CompoundPrintmasterStorageDesc back(f.sys, 0);
            back.load(copy, nullptr, nullptr);
            if (back.sources().size() != desc.sources().size())
                __builtin_trap();
        }
    } catch (const tavrel_storage::PrintmasterStorageDesc::Exception&) {
    }
    return 0;
}
