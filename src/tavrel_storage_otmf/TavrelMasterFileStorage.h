#pragma once

// The storage of an OTMF master: audio between the caller's planar buffers and one presentation's
// ".audio" file, events between the framework's streams and its ".metadata" file. An opened master
// reads every event at once and its audio on demand; a created one writes audio at once and all
// events on writeSync.

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "Presentation.h"
#include "TavrelMasterFile.h"
#include "TavrelMasterFileStorageDesc.h"
#include "print_master/GenericPrintmasterStorage.h"
#include "print_master/PrintmasterStorageFactory.h"

namespace tavrel_storage {

class TavrelMasterFileStorage : public GenericPrintmasterStorage {
public:
    class Factory : public PrintmasterStorageFactory {
    public:
        explicit Factory(tavrel_storage_sys_s* sys) : sys_(sys) {}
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
        tavrel_storage_sys_s* sys_;
    };

    // Opens the master the descriptor was loaded from.
    TavrelMasterFileStorage(tavrel_storage_sys_s* sys, std::shared_ptr<TavrelMasterFileStorageDesc> desc,
                            bool writable, bool sizeDrivenDecorrelation, ProgressCallback progress,
                            void* progressContext);
    // Creates a master of the given layout at the ".tavrel" path.
    TavrelMasterFileStorage(tavrel_storage_sys_s* sys, std::shared_ptr<PrintmasterStorageDesc> desc,
                            const std::filesystem::path& path, bool sizeDrivenDecorrelation);
    ~TavrelMasterFileStorage() override;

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

    const std::vector<uint32_t>& getChannelMap() const { return channelMap_; }

    // Conversions between the event file's channel states and the framework's events.
    static InputControlEvent eventFromChannelState(const ChannelState& state);
    static ChannelState channelStateFromEvent(const InputControlEvent& event);

private:
    template <class T>
    uint64_t readT(uint64_t bufferOffset, uint64_t count, MultiChannelBuffer<T>& buffer, const EventSink& sink);
    template <class T>
    uint64_t writeT(uint64_t bufferOffset, uint64_t count, const MultiChannelBuffer<T>& buffer,
                    const std::vector<InputControlEvent>& events);
    // Writes every stored event to the presentation's event file in time order; false when the
    // progress asked to stop.
    bool flushControlStream(ProgressCallback progress, void* context);
    void buildOpenChannelMap();
    // Element ids of the descriptor <-> ids of the master's files; refuses two channels sharing a
    // file id, whose events could not be told apart.
    void buildIdMap();
    uint32_t fileIdOf(uint32_t elementId) const { return descriptor_->fileIdOf(elementId); }
    void addChannelState(const ChannelState& state);
    void log(const std::string& text, uint8_t level) const;
    template <class E>
    [[noreturn]] void fail(const std::string& text) const;

    Logger* logger_;
    TavrelMasterFile masterFile_;
    std::shared_ptr<Presentation> presentation_;
    std::shared_ptr<TavrelMasterFileStorageDesc> descriptor_;
    std::vector<uint32_t> channelMap_;
    std::map<uint32_t, uint32_t> elementOfFileId_;
    bool writable_;
};

}  // namespace tavrel_storage
