#pragma once

// A read-only master over an IAB track file (DCP or IMF), or over one frame held in memory: the
// storage and the descriptor at once. The description comes from the file's header and its first
// frame; every frame read later must match it. Samples and events are served frame by frame from
// the decoded frames of the provider chain; the storage keeps no event streams of its own.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <vector>

#include "FrameProviders.h"
#include "MxfReaders.h"
#include "print_master/GenericPrintmasterStorage.h"
#include "print_master/GenericPrintmasterStorageDesc.h"
#include "print_master/PrintmasterStorageFactory.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage::iab {

class MxfStorage : public GenericPrintmasterStorage,
                   public GenericPrintmasterStorageDesc,
                   public std::enable_shared_from_this<MxfStorage> {
public:
    class Factory : public PrintmasterStorageFactory {
    public:
        explicit Factory(tavrel_storage_sys_s* sys);
        std::shared_ptr<PrintmasterStorageDesc> openDesc(const std::filesystem::path& path,
                                                         const OpenOptions& options) override;
        std::shared_ptr<PrintmasterStorage> openStorage(std::shared_ptr<PrintmasterStorageDesc> desc,
                                                        const OpenOptions& options) override;
        std::shared_ptr<PrintmasterStorage> openStorageAtPath(const std::filesystem::path& path,
                                                              const OpenOptions& options) override;
        std::shared_ptr<PrintmasterStorage> createStorage(const std::filesystem::path& path,
                                                          std::shared_ptr<PrintmasterStorageDesc> desc,
                                                          const OpenOptions& options) override;
        std::shared_ptr<MxfStorage> buildStorage(const std::filesystem::path& path);

    private:
        tavrel_storage_sys_s* sys_;
        Logger* logger_;
    };

    // Use make_mxf_storage: the storage hands itself out as its descriptor.
    MxfStorage(tavrel_storage_sys_s* sys, std::shared_ptr<UnpackedFrameProvider> provider,
               std::shared_ptr<MxfDescriptor> descriptor, std::shared_ptr<MxfReader> reader,
               const std::filesystem::path& path);
    ~MxfStorage() override;

    // Storage side.
    std::shared_ptr<PrintmasterStorageDesc> getDesc() override;
    uint64_t seek(uint64_t samplePosition, EventSink sink) override;
    uint64_t readAudioAndEvents(uint64_t bufferOffset, uint64_t count, MultiChannelBuffer<int32_t>& buffer,
                                EventSink sink) override;
    uint64_t readAudioAndEvents(uint64_t bufferOffset, uint64_t count, MultiChannelBuffer<float>& buffer,
                                EventSink sink) override;
    uint64_t getEventCount() override { return 0; }
    uint64_t getPendingEventCount(uint64_t samples) override;
    uint64_t getPendingBedEventCount(uint64_t) override { return 0; }
    uint64_t getSamplesUntilNextUpdate(bool objectsOnly) override;
    uint64_t writeAudioAndClearEvents(uint64_t, uint64_t, const MultiChannelBuffer<int32_t>&,
                                      const std::vector<InputControlEvent>&) override;
    uint64_t writeAudioAndClearEvents(uint64_t, uint64_t, const MultiChannelBuffer<float>&,
                                      const std::vector<InputControlEvent>&) override;
    void writeSync(ProgressCallback, void*) override;
    bool setArmed(bool) override;
    bool getEventAttributeStatic(InputControlEvent& event) override;
    void setEventAttributeStatic(InputControlEvent) override;

    // Descriptor side: the open file is read, the path is not looked at.
    void loadMetadata(const std::filesystem::path& path) override;
    void loadAdm();
    bool checkFrameConsistency(const std::shared_ptr<SourceFrame>& frame);
    // Gives the bed channel at a channel index the label an IMF file's ADM names for it, when its
    // ChannelID may read as that label (iab_channel_id_reads_as); false, and nothing changes,
    // otherwise.
    bool chooseBedLabel(uint32_t channelIndex, uint32_t bedChannelId);
    // Takes the speaker label an IMF file's ADM gives the bed channel at a channel index: its
    // label where the ChannelID may read as it; otherwise the ChannelID decides, with a warning
    // that names both (none for an absent label).
    void takeAdmLabel(uint32_t channelIndex, const std::string& label, std::optional<uint32_t> bedChannelId);
    // The ChannelID of the bed channel at a channel index, as "0x0B".
    std::string channelIdText(uint32_t channelIndex) const;
    // False, with the reason logged, when two channels of one bed read as one label.
    bool bedLabelsAreUnique() const;

    uint32_t frameCount() const { return frameCount_; }
    bool isImf() const { return isImf_; }
    // Storage id -> channel index.
    const std::map<uint32_t, uint32_t>& channelIds() const { return channelIds_; }
    std::shared_ptr<MxfDescriptor> mxfDescriptor() const { return descriptor_; }

private:
    using ProgramModes = std::array<uint8_t, 3>;  // head-track mode, binaural render mode, trim bypass

    void build(const std::filesystem::path& path);
    // A refusal with the file it is about, where there is one.
    std::string inFile(const std::string& text) const;
    uint64_t samplesPerFrame() const { return spf_; }
    template <class T>
    uint64_t readGeneric(uint64_t offset, uint64_t count, MultiChannelBuffer<T>& buffer, EventSink& sink);
    template <class T>
    uint64_t readGenericWithoutBoundsCheck(uint64_t offset, uint64_t count, MultiChannelBuffer<T>& buffer,
                                           EventSink& sink);
    void seekToSample(uint64_t position, EventSink& sink);
    std::shared_ptr<SourceFrame> frameAt(uint64_t frame);
    uint32_t storageIdOf(uint32_t channelIndex) const;
    InputControlEvent stateEvent(uint32_t channelIndex, bool bedChannel, uint64_t position) const;
    InputControlEvent objectEvent(const InputControlEvent& source, uint32_t channelIndex) const;
    const ProgramModes* modesOf(uint32_t channelIndex) const;
    uint32_t bedChannelCount() const;
    void addChannelId(uint32_t storageId, uint32_t channelIndex);

    std::shared_ptr<UnpackedFrameProvider> provider_;
    Logger* logger_;
    std::string file_;  // as the caller named it; empty for a frame in memory
    std::shared_ptr<MxfReader> reader_;
    std::shared_ptr<MxfDescriptor> descriptor_;
    uint32_t frameCount_ = 0;
    uint8_t lastPlaybackFlag_ = 0;
    bool isImf_ = false;
    std::vector<ProgramModes> programModes_;
    std::map<uint32_t, uint32_t> channelIds_;
    std::vector<uint32_t> idOfIndex_;  // channel index -> storage id, the inverse of channelIds_
    double chunkFirstAction_ = -1.0;  // our metadata chunk's first frame of action after the start; -1 none
    std::vector<uint32_t> channelIdOfIndex_;  // bed channel index -> its IAB ChannelID in the first frame
    // Bed channel index -> the ADM speaker label that gave it a label other than its ChannelID's own reading.
    std::map<uint32_t, std::string> admLabelOfIndex_;
    uint64_t spf_ = 0;
};

std::shared_ptr<MxfStorage> make_mxf_storage(tavrel_storage_sys_s* sys, std::shared_ptr<UnpackedFrameProvider> provider,
                                             std::shared_ptr<MxfDescriptor> descriptor,
                                             std::shared_ptr<MxfReader> reader, const std::filesystem::path& path);

}  // namespace tavrel_storage::iab
