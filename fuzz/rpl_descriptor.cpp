// Fuzzes the RPL descriptor loader: any document loads or fails with the descriptor's exceptions.
// Audio files named by the input are looked up in an empty folder of its own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "SimplePrintmasterStorageDesc.h"
#include "tavrel_storage/tavrel_storage.h"

namespace {

struct Fixture {
    tavrel_storage_sys_s* sys = nullptr;
    std::filesystem::path folder;

    Fixture()
    {
        tavrel_storage_sys_init(&sys);
        folder = std::filesystem::temp_directory_path() / ("rpl_fuzz_" + std::to_string(::getpid()));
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
    const std::filesystem::path path = f.folder / "dub_out.rpl";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto desc = tavrel_storage::SimplePrintmasterStorageDesc::createEmpty(f.sys);
    try {
        desc->load(path, nullptr, nullptr);
        desc->renumberObjects();
        (void)desc->isSimplePlaylist();
    } catch (const tavrel_storage::PrintmasterStorageDesc::Exception&) {
    } catch (const tavrel_storage::PrintmasterStorage::Exception&) {
    }
    return 0;
}
