#pragma once

// The storage of an RPL print master: one mono WAV file per bed channel and per object, and one
// event stream per object (read from and flushed to its ".prm" file). Bed channel streams exist
// once the storage is armed; their events are not stored in files. Object events are held in
// memory only around the position: an opened master reads them from its files as reading moves,
// and a master being written or edited keeps them in a spool beside it until the flush.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ChannelWorkers.h"
#include "EventSpool.h"
#include "PrintmasterParamFile.h"
#include "SimplePrintmasterStorageDesc.h"
#include "print_master/AudioStorage.h"
#include "print_master/GenericPrintmasterStorage.h"
#include "print_master/OutputClaim.h"
#include "print_master/PrintmasterStorageFactory.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

class SimplePrintmasterStorage : public GenericPrintmasterStorage {
public:
    enum AddUserSyncOffset : uint32_t { DoNotAdd = 0, Add = 1 };

    struct InvalidUserSyncOffsetException : PrintmasterStorage::RuntimeException {};

    // The plug-in's factory handed to the core.
    class Factory : public PrintmasterStorageFactory {
    public:
        explicit Factory(tavrel_storage_sys_s* sys_) : sys(sys_) {}

        std::shared_ptr<PrintmasterStorageDesc> openDesc(const std::filesystem::path& path,
                                                         const OpenOptions& options) override;
        std::shared_ptr<PrintmasterStorage> openStorage(std::shared_ptr<PrintmasterStorageDesc> desc,
                                                        const OpenOptions& options) override;
        std::shared_ptr<PrintmasterStorage> openStorageAtPath(const std::filesystem::path& path,
                                                              const OpenOptions& options) override;
        std::shared_ptr<PrintmasterStorage> createStorage(const std::filesystem::path& path,
                                                          std::shared_ptr<PrintmasterStorageDesc> desc,
                                                          const OpenOptions& options) override;

    private:
        tavrel_storage_sys_s* sys;
    };

    // A new master to be recorded; `path` names its descriptor file.
    SimplePrintmasterStorage(tavrel_storage_sys_s* sys, const std::filesystem::path& path,
                             std::shared_ptr<PrintmasterStorageDesc> requested, bool decorrelateBySize,
                             AccessMode accessMode);
    // An existing master whose descriptor is loaded.
    SimplePrintmasterStorage(tavrel_storage_sys_s* sys, std::shared_ptr<SimplePrintmasterStorageDesc> desc,
                             bool decorrelateBySize, AccessMode accessMode, AddUserSyncOffset addUserSyncOffset,
                             ProgressCallback progress, void* context);
    ~SimplePrintmasterStorage() override;

    std::shared_ptr<PrintmasterStorageDesc> getDesc() override;
    uint64_t seek(uint64_t samplePosition, EventSink sink) override;
    uint64_t readAudioAndEvents(uint64_t bufferOffset, uint64_t count, MultiChannelBuffer<int32_t>& buffer,
                                EventSink sink) override;
    uint64_t readAudioAndEvents(uint64_t bufferOffset, uint64_t count, MultiChannelBuffer<float>& buffer,
                                EventSink sink) override;
    uint64_t writeAudioAndClearEvents(uint64_t bufferOffset, uint64_t count, const MultiChannelBuffer<int32_t>& buffer,
                                      const std::vector<InputControlEvent>& events) override;
    uint64_t writeAudioAndClearEvents(uint64_t bufferOffset, uint64_t count, const MultiChannelBuffer<float>& buffer,
                                      const std::vector<InputControlEvent>& events) override;
    void writeSync(ProgressCallback progress, void* context) override;
    bool setArmed(bool armed) override;
    uint64_t getEventCount() override;
    uint64_t getPendingEventCount(uint64_t samples) override;
    uint64_t getSamplesUntilNextUpdate(bool objectsOnly) override;
    bool getEventAttributeStatic(InputControlEvent& event) override;
    void setEventAttributeStatic(InputControlEvent event) override;

    // Events of the objects that are read from their files as reading moves on.
    size_t streamedObjectCount() const { return streamed.size(); }
    // Objects of a master being written or edited whose events wait in files beside it.
    size_t spooledObjectCount() const { return spooled.size(); }
    // Events of all objects held in memory.
    uint64_t eventsInMemory() const;

    void addAudioStorage(uint32_t channelIndex, std::shared_ptr<AudioStorage> file);
    void setUserSyncOffset(int64_t offset);
    // Why setUserSyncOffset would refuse an offset; empty when it takes it.
    std::string userSyncOffsetRefusal(int64_t offset) const;

    std::filesystem::path resolvePath(const std::filesystem::path& name) const;
    std::filesystem::path objectAudioPath(uint32_t objectNumber) const;
    std::filesystem::path objectParamPath(uint32_t objectNumber) const;

    const std::map<uint32_t, std::shared_ptr<AudioStorage>>& getAudioStorages() const { return audioStorages; }
    bool isSyncPending() const { return metadataDirty; }

private:
    template <class T>
    uint64_t readBlock(uint64_t bufferOffset, uint64_t count, MultiChannelBuffer<T>& buffer, const EventSink& sink);
    // Calls job(i) for each of `files` channel files, on several threads when the block is large
    // enough to be worth sharing out.
    void channelWork(size_t files, uint64_t frames, const std::function<void(size_t)>& job);
    // The threads of channelWork, started on first use.
    ChannelWorkers& sharedWorkers();
    template <class T>
    uint64_t writeBlock(uint64_t bufferOffset, uint64_t count, const MultiChannelBuffer<T>& buffer,
                        const std::vector<InputControlEvent>& events);
    // Writes every event file under its working name and adds (working, final) to done. False
    // when the progress callback asked to stop; no working file stays then.
    bool flushControlStream(ProgressCallback progress, void* context,
                            std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& done);
    std::filesystem::path defaultObjectPath(uint32_t objectNumber, const char* extension) const;
    // Files named by a descriptor are only ever deleted or rewritten inside the master's folder.
    void requireInsideMaster(const std::filesystem::path& path) const;
    // Refuses every change of a master that names a file outside its folder.
    void requireNoOutsideFiles() const;
    // Refuses a new master when one of its names holds anything but a regular file.
    void requireReplaceableNames() const;
    // The master's files (resolved), each with the suffix of its working name.
    std::vector<std::pair<std::filesystem::path, const char*>> filesWithWorkingSuffix() const;
    // Writes down in the claim, before they are made, the working files a save of the master
    // makes; refuses the save when it cannot.
    void recordWorkingFiles();

    // Takes the claim of the master's descriptor name for this session (see OutputClaim.h).
    void claimOutput(const std::filesystem::path& descriptor);
    // An opened master's wave files are edited in place: refuses, naming the file, an edit of a
    // file in its folder that another master there names or that has other hard links.
    void refuseSharedFiles() const;
    // Records a working file just made, or refuses the save when it cannot be recorded.
    void noteWorkingFile(const std::filesystem::path& path);
    // Removes a working file this session made; one that is no longer its own stays.
    void removeWorkingFile(const std::filesystem::path& path) const;

    // Held while a writable master is open; released last, after its working files went.
    std::unique_ptr<OutputClaim> claim;
    // Files of a read-write master that lie outside its folder: they are only read.
    std::vector<std::filesystem::path> outsideFiles;
    // Set by a failed audio write or flush: the files no longer make a whole master, so no
    // descriptor is written for them.
    bool writeFailed = false;
    // The folder's sync failed once the save was made: no later save of this session is made.
    bool saveSyncFailed = false;

    // The events of an opened master's object, read from its file as reading moves on so that
    // memory does not grow with the master's length. A change moves them to a spool first.
    struct StreamedEvents {
        std::filesystem::path path;
        // Set when path is a pending save's working name: the file it becomes once in place.
        std::filesystem::path saved;
        std::filesystem::path source() const;
        std::unique_ptr<std::ifstream> in;
        std::unique_ptr<PrintmasterParamReader> reader;
        std::shared_ptr<ObjectControlStream> whole;  // saw every event: the static attributes
        uint64_t total = 0;                          // events a whole load keeps
        bool exhausted = false;
        bool trimmed = false;
    };
    // Reads the event file once: checks it, counts its events and says whether it is in time
    // order (only then can it be streamed). False when the progress callback asked to stop.
    bool scanEvents(uint32_t id, const std::filesystem::path& path, bool& ordered, ProgressCallback progress,
                    void* context);
    // Says once a master, for each kind, that the file held a value read at a limit.
    void noteLimitedValues(const PrintmasterParamLineFormat& file, const std::filesystem::path& path);
    // A new stream of the object's events from the start of its file.
    void restartStream(uint32_t id, StreamedEvents& s);
    // Reads events until every event at or before position is final.
    void fillUntil(uint32_t id, StreamedEvents& s, uint64_t position);
    void fillAllUntil(uint64_t position);
    // Before a change: every object's events go to a spool (in the system's temporary folder
    // when the master is open read-only), so memory stays flat in the master's length.
    void spoolAllEvents();
    // Makes every spool's window serve [position, through].
    void prepareSpools(uint64_t through, size_t after);
    // A failed spool leaves its object's events incomplete: the master must not be flushed.
    template <class F>
    void guardSpools(F&& f);

    // The kinds of event value already said to be read at a limit (each said once a master).
    unsigned limitNotes = 0;

    std::map<uint32_t, StreamedEvents> streamed;
    std::map<uint32_t, std::unique_ptr<EventSpool>> spooled;

    Logger* logger;
    int64_t userSyncOffset = 0;
    AddUserSyncOffset addUserSyncOffset = DoNotAdd;
    std::shared_ptr<SimplePrintmasterStorageDesc> desc;
    std::filesystem::path directory;
    std::filesystem::path descFileName;
    std::map<uint32_t, std::shared_ptr<AudioStorage>> audioStorages;
    // Audio files created under their working names and not saved yet: channel -> final name.
    std::map<uint32_t, std::filesystem::path> pendingAudio;
    std::unique_ptr<ChannelWorkers> workers;  // started by the first block worth sharing out
};

// Name of a bed channel's WAV file: <stem>_Bed.<NN>.<label>.wav.
std::string bedChannelFileName(const std::string& stem, uint32_t bedNumber, uint32_t channelId);

}  // namespace tavrel_storage
