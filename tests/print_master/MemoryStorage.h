#pragma once

// An in-memory format for driving the core's master: a store of masters by path, a factory, a
// storage over GenericPrintmasterStorage and a descriptor over GenericPrintmasterStorageDesc.
// Failure injection: the store can throw a chosen exception from the factory, and the open and
// flush report progress in steps so a test can stop them at any step.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "print_master/GenericPrintmasterStorage.h"
#include "print_master/GenericPrintmasterStorageDesc.h"
#include "print_master/PrintmasterStorageFactory.h"

namespace memtest {

using namespace tavrel_storage;

// One stored master.
struct StoredMaster {
    std::shared_ptr<GenericPrintmasterStorageDesc> desc;     // layout and properties
    std::vector<std::vector<float>> samples;                 // per channel index
    std::map<uint32_t, std::vector<InputControlEvent>> events;  // per element id, time order
    std::map<uint32_t, InputControlEvent> statics;           // static attributes set per element id
};

struct Store {
    std::map<std::string, StoredMaster> masters;
    std::function<void()> failOnOpen;  // throws when set
    std::function<void()> failOnSync;
    bool throwWhenStopped = false;
    int64_t countSkew = 0;  // added to the pending event count: a storage whose counts are wrong  // a stopped open ends with an exception instead of returning
    int progressSteps = 4;  // reports 0, 1/4, ... 1 during open and flush
    int syncs = 0;
    int arms = 0;
    int disarms = 0;
};

class MemoryDesc : public GenericPrintmasterStorageDesc {
public:
    using GenericPrintmasterStorageDesc::GenericPrintmasterStorageDesc;
    const char* getFileExtension() override { return ".tavrel"; }
};

std::shared_ptr<MemoryDesc> copyDesc(const PrintmasterStorageDesc& source);

class MemoryStorage : public GenericPrintmasterStorage {
public:
    MemoryStorage(Store& store, std::string path, std::shared_ptr<PrintmasterStorageDesc> desc, bool created,
                  AccessMode mode);

    std::shared_ptr<PrintmasterStorageDesc> getDesc() override { return desc_; }
    uint64_t seek(uint64_t samplePosition, EventSink sink) override;
    uint64_t readAudioAndEvents(uint64_t offset, uint64_t count, MultiChannelBuffer<int32_t>& buffer,
                                EventSink sink) override;
    uint64_t readAudioAndEvents(uint64_t offset, uint64_t count, MultiChannelBuffer<float>& buffer,
                                EventSink sink) override;
    uint64_t writeAudioAndClearEvents(uint64_t offset, uint64_t count, const MultiChannelBuffer<int32_t>& buffer,
                                      const std::vector<InputControlEvent>& events) override;
    uint64_t writeAudioAndClearEvents(uint64_t offset, uint64_t count, const MultiChannelBuffer<float>& buffer,
                                      const std::vector<InputControlEvent>& events) override;
    void writeSync(ProgressCallback progress, void* context) override;
    bool setArmed(bool armed) override;
    uint64_t getPendingEventCount(uint64_t samples) override;

    std::vector<std::vector<float>> samples;

private:
    template <class T>
    uint64_t readBlock(uint64_t offset, uint64_t count, MultiChannelBuffer<T>& buffer, EventSink& sink);
    template <class T>
    uint64_t writeBlock(uint64_t offset, uint64_t count, const MultiChannelBuffer<T>& buffer,
                        const std::vector<InputControlEvent>& events);

    Store& store_;
    std::string path_;
    std::shared_ptr<PrintmasterStorageDesc> desc_;
};

class MemoryFactory : public PrintmasterStorageFactory {
public:
    explicit MemoryFactory(Store& store) : store_(store) {}
    std::shared_ptr<PrintmasterStorageDesc> openDesc(const std::filesystem::path& path,
                                                     const OpenOptions& options) override;
    std::shared_ptr<PrintmasterStorage> openStorage(std::shared_ptr<PrintmasterStorageDesc> desc,
                                                    const OpenOptions& options) override;
    std::shared_ptr<PrintmasterStorage> openStorageAtPath(const std::filesystem::path& path,
                                                          const OpenOptions& options) override;
    std::shared_ptr<PrintmasterStorage> createStorage(const std::filesystem::path& path,
                                                      std::shared_ptr<PrintmasterStorageDesc> desc,
                                                      const OpenOptions& options) override;

    std::string lastPath;

private:
    Store& store_;
};

// Reports store.progressSteps + 1 fractions; false when the callback asked to stop.
bool reportSteps(const Store& store, ProgressCallback progress, void* context);

}  // namespace memtest
