// Opening an OTMF master: the factory's entries, and the open that reads again while a save came
// between its reads.

#include "TavrelMasterFileStorage.h"

#include "print_master/AtomicFile.h"
#include "rules/FolderRules.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

namespace {

// The master file a path names: a folder holds it under the default name.
std::filesystem::path masterFileAt(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) ? path / "output.tavrel" : path;
}

}  // namespace

std::shared_ptr<PrintmasterStorageDesc> TavrelMasterFileStorage::Factory::openDesc(const std::filesystem::path& path,
                                                                                 const OpenOptions& options)
{
    const std::filesystem::path file = masterFileAt(path);
    auto desc = std::make_shared<TavrelMasterFileStorageDesc>(sys_);
    desc->sidecarSource = otmf::settleWaitingSidecar(file, options.accessMode == PrintmasterStorage::ReadWrite);
    desc->loadMetadata(file);
    desc->load(file, options.progress, options.progressContext);
    if (!options.keepObjectIds)
        desc->renumberObjects();
    return desc;
}

std::shared_ptr<PrintmasterStorage> TavrelMasterFileStorage::Factory::openStorage(
    std::shared_ptr<PrintmasterStorageDesc> desc, const OpenOptions& options)
{
    auto own = std::dynamic_pointer_cast<TavrelMasterFileStorageDesc>(desc);
    if (!own)
        TAVREL_THROW(PrintmasterStorage::InvalidFormatException());
    return std::make_shared<TavrelMasterFileStorage>(sys_, own, options.accessMode == PrintmasterStorage::ReadWrite,
                                                     options.sizeDrivenDecorrelation, options.progress,
                                                     options.progressContext);
}

namespace {

// Notes a stop asked through the caller's progress.
struct StopWatch {
    ProgressCallback callback;
    void* context;
    bool stopped = false;

    static bool relay(float fraction, void* self)
    {
        auto* watch = static_cast<StopWatch*>(self);
        if (watch->callback && !watch->callback(fraction, watch->context))
            watch->stopped = true;
        return !watch->stopped;
    }
};

}  // namespace

std::shared_ptr<PrintmasterStorage> TavrelMasterFileStorage::Factory::openStorageAtPath(
    const std::filesystem::path& path, const OpenOptions& options)
{
    // A save over the master may go on while it is read: its sidecar and its master file are
    // read apart, and a save renames a new file to one or both. The read is made again until no
    // save came between its start and its end, so that it never mixes files of two saves.
    const std::filesystem::path file = masterFileAt(path);
    const std::vector<std::filesystem::path> marked = {file, TavrelMasterFileStorageDesc::sidecarPath(file)};
    constexpr int kRounds = 16;
    for (int round = 1;; ++round) {
        const std::string before = files_mark(marked);
        try {
            std::shared_ptr<PrintmasterStorage> storage = openStorageOnce(path, options);
            if (!storage || files_mark(marked) == before)
                return storage;
        } catch (...) {
            if (round == kRounds || files_mark(marked) == before)
                throw;
        }
        if (round == kRounds) {
            const std::string message = "Failed to read " + quoted_path(file.string()) +
                                        ": it was saved again while it was read";
            tavrel_storage_log_event(sys_, "TavrelMasterFileStorage", message.c_str(), 2);
            TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(), message);
        }
    }
}

std::shared_ptr<PrintmasterStorage> TavrelMasterFileStorage::Factory::openStorageOnce(
    const std::filesystem::path& path, const OpenOptions& options)
{
    StopWatch watch{options.progress, options.progressContext};
    OpenOptions watched = options;
    if (options.progress) {
        watched.progress = &StopWatch::relay;
        watched.progressContext = &watch;
    }
    auto desc = std::dynamic_pointer_cast<TavrelMasterFileStorageDesc>(callOpenDesc(path, watched));
    // A stopped load leaves a partial descriptor: the open ends here, quietly.
    if (watch.stopped)
        return nullptr;
    if (!desc)
        TAVREL_THROW(PrintmasterStorage::InvalidFormatException());
    if (!desc->frameRateFromFile && options.videoFrameRate.isIndicated()) {
        desc->setFrameRate(options.videoFrameRate);
        desc->frameRateDefaulted = false;
    }
    return openStorage(desc, options);
}

std::shared_ptr<PrintmasterStorage> TavrelMasterFileStorage::Factory::createStorage(
    const std::filesystem::path& path, std::shared_ptr<PrintmasterStorageDesc> desc, const OpenOptions& options)
{
    if (!desc)
        TAVREL_THROW(PrintmasterStorage::InvalidFormatException());
    return std::make_shared<TavrelMasterFileStorage>(sys_, desc, path, options.sizeDrivenDecorrelation);
}

}  // namespace tavrel_storage
