// The opening of an RPL master: the plug-in's factory, reading a descriptor under the master's
// lock, and creating a new master.

#include <system_error>
#include <type_traits>
#include <utility>

#include "RplLog.h"
#include "SaveCommit.h"
#include "SimplePrintmasterStorage.h"

namespace tavrel_storage {

namespace {

std::filesystem::path descriptorFile(const std::filesystem::path& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return path / "dub_out.rpl";
    return path;
}

// Reads a master's descriptor while the caller holds its lock (shared, or exclusive once a
// pending save is found by a read-write open).
std::shared_ptr<SimplePrintmasterStorageDesc> loadDescLocked(tavrel_storage_sys_s* sys,
                                                             const std::filesystem::path& path,
                                                             const OpenOptions& options, rpl::SaveLock& lock)
{
    const Logger* logger = tavrel_storage_get_logger(sys, "SimplePrintmasterStorage");
    const std::filesystem::path descriptor = descriptorFile(path);
    std::shared_ptr<SimplePrintmasterStorageDesc> desc = SimplePrintmasterStorageDesc::createEmpty(sys);
    if (options.accessMode == PrintmasterStorage::ReadOnly) {
        // A read-only open never writes: a pending save is read as it will be once in place.
        desc->committed = rpl::readPendingSave(sys, descriptor);
    } else if (std::filesystem::exists(std::filesystem::symlink_status(rpl::commitListPath(descriptor)))) {
        // A save that a stopped process had made is put in place before anything is read; the
        // caller's progress may stop that too.
        lock.makeExclusive();
        rpl::finishPendingSave(sys, logger, descriptor, [&options] {
            return options.progress && !options.progress(0.0f, options.progressContext);
        });
    }
    desc->load(descriptor, options.progress, options.progressContext);
    desc->loadMetadata(descriptor);
    if (!options.keepObjectIds)
        desc->renumberObjects();
    return desc;
}

// Calls read(lock) under the master's shared lock. A master no save has locked yet has no lock
// file, and a save may then go on while it is read: the read is made again until no save came
// between its start and its end, so that it never mixes files of two saves.
template <class Read>
auto readUnmixed(tavrel_storage_sys_s* sys, const std::filesystem::path& path, Read&& read)
    -> decltype(read(std::declval<rpl::SaveLock&>()))
{
    const Logger* logger = tavrel_storage_get_logger(sys, "SimplePrintmasterStorage");
    const std::filesystem::path descriptor = descriptorFile(path);
    constexpr int kRounds = 16;
    for (int round = 1;; ++round) {
        rpl::SaveLock lock(logger, descriptor, rpl::SaveLock::Shared);
        if (lock.locked())
            return read(lock);
        const std::string before = rpl::saveMark(descriptor);
        try {
            auto result = read(lock);
            if (rpl::saveMark(descriptor) == before)
                return result;
        } catch (...) {
            if (round == kRounds || rpl::saveMark(descriptor) == before)
                throw;
        }
        if (round == kRounds) {
            const std::string message =
                "Failed to read " + rpl::quotedPath(descriptor.string()) + ": it was saved again while it was read";
            rpl::log(logger, rpl::LogError, message);
            TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(), message);
        }
        rpl::log(logger, rpl::LogDebug, "The master was saved while it was read: reading it again");
    }
}

}  // namespace

std::shared_ptr<PrintmasterStorageDesc> SimplePrintmasterStorage::Factory::openDesc(const std::filesystem::path& path,
                                                                                    const OpenOptions& options)
{
    return readUnmixed(sys, path, [&](rpl::SaveLock& lock) { return loadDescLocked(sys, path, options, lock); });
}

std::shared_ptr<PrintmasterStorage> SimplePrintmasterStorage::Factory::openStorage(
    std::shared_ptr<PrintmasterStorageDesc> desc, const OpenOptions& options)
{
    auto simple = std::dynamic_pointer_cast<SimplePrintmasterStorageDesc>(desc);
    if (!simple)
        return nullptr;
    if (simple->getFrameRate() != options.videoFrameRate)
        simple->setFrameRate(options.videoFrameRate);
    return std::make_shared<SimplePrintmasterStorage>(sys, simple, options.sizeDrivenDecorrelation, options.accessMode,
                                                      options.addUserSyncOffset ? Add : DoNotAdd, options.progress,
                                                      options.progressContext);
}

namespace {

// Remembers a stop of the caller's progress callback, so a stopped load opens no storage over a
// half-read descriptor.
struct StopRecorder {
    ProgressCallback callback;
    void* context;
    bool stopped = false;

    static bool call(float fraction, void* self)
    {
        auto* recorder = static_cast<StopRecorder*>(self);
        if (!recorder->callback(fraction, recorder->context))
            recorder->stopped = true;
        return !recorder->stopped;
    }
};

}  // namespace

std::shared_ptr<PrintmasterStorage> SimplePrintmasterStorage::Factory::openStorageAtPath(
    const std::filesystem::path& path, const OpenOptions& options)
{
    // The descriptor and the files it names are read under the lock, so a save is never seen
    // half carried out.
    return readUnmixed(sys, path, [&](rpl::SaveLock& lock) -> std::shared_ptr<PrintmasterStorage> {
        if (!options.progress)
            return openStorage(loadDescLocked(sys, path, options, lock), options);
        StopRecorder recorder{options.progress, options.progressContext};
        OpenOptions watched = options;
        watched.progress = &StopRecorder::call;
        watched.progressContext = &recorder;
        std::shared_ptr<PrintmasterStorageDesc> desc = loadDescLocked(sys, path, watched, lock);
        if (recorder.stopped)
            return nullptr;
        return openStorage(std::move(desc), options);
    });
}

std::shared_ptr<PrintmasterStorage> SimplePrintmasterStorage::Factory::createStorage(
    const std::filesystem::path& path, std::shared_ptr<PrintmasterStorageDesc> desc, const OpenOptions& options)
{
    return std::make_shared<SimplePrintmasterStorage>(sys, path, std::move(desc), options.sizeDrivenDecorrelation,
                                                      options.accessMode);
}

}  // namespace tavrel_storage
