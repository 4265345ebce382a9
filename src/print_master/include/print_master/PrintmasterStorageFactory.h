#pragma once

// What a plug-in's open or create entry hands to tavrel_storage_make_master: the core builds the
// descriptor and storage of a master through it. Held by shared pointer; the master keeps one.

#include <filesystem>
#include <memory>

#include "print_master/FrameRate.h"
#include "print_master/PrintmasterStorage.h"
#include "print_master/PrintmasterStorageDesc.h"
#include "tavrel_storage/export.h"

namespace tavrel_storage {

// Options the core passes to every factory operation; factories only read them.
struct TAVREL_STORAGE_API OpenOptions {
    bool keepObjectIds = false;      // false: object i of the descriptor gets id i + 10
    bool addUserSyncOffset = false;  // print masters: apply the descriptor's user offset
    FrameRateCode videoFrameRate;    // 0: none given
    ProgressCallback progress = nullptr;
    void* progressContext = nullptr;
    PrintmasterStorage::AccessMode accessMode = PrintmasterStorage::ReadOnly;
    bool sizeDrivenDecorrelation = false;  // streams derive decorrelation from the object size
};

class TAVREL_STORAGE_API PrintmasterStorageFactory {
public:
    virtual ~PrintmasterStorageFactory();

    /* 1 */ virtual std::shared_ptr<PrintmasterStorageDesc> openDesc(const std::filesystem::path& path,
                                                                     const OpenOptions& options) = 0;
    /* 2 */ virtual std::shared_ptr<PrintmasterStorage> openStorage(std::shared_ptr<PrintmasterStorageDesc> desc,
                                                                    const OpenOptions& options) = 0;
    /* 3 */ virtual std::shared_ptr<PrintmasterStorage> openStorageAtPath(const std::filesystem::path& path,
                                                                          const OpenOptions& options) = 0;
    /* 4 */ virtual std::shared_ptr<PrintmasterStorage> createStorage(const std::filesystem::path& path,
                                                                      std::shared_ptr<PrintmasterStorageDesc> desc,
                                                                      const OpenOptions& options) = 0;

    // The factory's own openDesc with a copy of the options (for implementations of slot 3).
    std::shared_ptr<PrintmasterStorageDesc> callOpenDesc(const std::filesystem::path& path, const OpenOptions& options);
};

}  // namespace tavrel_storage
