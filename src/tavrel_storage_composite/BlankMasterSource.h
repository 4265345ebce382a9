#pragma once

// Silence on the timeline where no clip plays. Every read delivers one record per element
// that repeats the metadata of one sample (the reference sample) of a reference master, so a
// renderer keeps each element where the neighbouring clip has it. Program-level answers are
// the reference master's.

#include <cstdint>
#include <map>
#include <vector>

#include "MasterSource.h"

namespace tavrel_storage {

class BlankMasterSource : public MasterBackedSource {
public:
    BlankMasterSource(tavrel_storage_master_i* master, const tavrel_storage_master_desc* desc,
                      uint64_t referenceSample);
    ~BlankMasterSource() override;

    bool isPrimary() override { return false; }
    bool setFlattening(bool on) override;
    uint8_t seek(uint64_t position) override;
    uint8_t getEventCount(uint64_t sampleCount, uint64_t* events, uint64_t* bedEvents) override;
    uint8_t getSampleCountUntilNextUpdate(uint64_t* samples, bool objectsOnly) override;
    const char* getChannelDescText(uint16_t channel) override;
    const char* getChannelGroupText(uint16_t channel) override;
    uint8_t preBufferMetadata(tavrel_storage_progress_callback progress, void* user) override;
    uint8_t readInt(int32_t** planes, uint64_t sampleCount, tavrel_storage_metadata* records, uint64_t recordCount,
                    uint64_t planeOffset, uint64_t* samplesRead) override;
    uint8_t readFloat(float** planes, uint64_t sampleCount, tavrel_storage_metadata* records, uint64_t recordCount,
                      uint64_t planeOffset, uint64_t* samplesRead) override;
    uint64_t getMasterSampleCount() override { return sampleCount_; }
    uint32_t getChannelCount() override { return channelCount_; }
    tavrel_storage_channel_desc getChannel(uint32_t index) override { return channels_[index]; }
    uint32_t getObjectCount() override { return objectCount_; }
    uint8_t getProgramHeadTrackMode(uint16_t channel, uint8_t* valid, uint8_t* value) override;
    uint8_t getProgramBinauralRenderMode(uint16_t channel, uint8_t* valid, uint8_t* value) override;
    uint8_t getProgramTrimBypass(uint16_t channel, uint8_t* valid, uint8_t* value) override;
    uint8_t getMasterFileListCount(uint64_t* count) override;
    const char* getMasterFileListItem(uint64_t index) override;
    bool isFlattening() override { return flattening_; }

    // Composed element id of each object entry of the table (10 + its order among the objects).
    const std::map<uint32_t, uint32_t>& elementMap() const { return elementMap_; }

private:
    typedef uint8_t (*ProgramGetter)(tavrel_storage_master_i*, uint16_t, uint8_t*, uint8_t*);
    uint8_t program(ProgramGetter getter, uint16_t channel, uint8_t* valid, uint8_t* value);
    uint8_t read(void** planes, std::size_t sampleSize, uint64_t sampleCount, tavrel_storage_metadata* records,
                 uint64_t recordCount, uint64_t planeOffset, uint64_t* samplesRead);

    uint64_t position_ = 0;
    uint32_t channelCount_ = 0;
    std::vector<tavrel_storage_channel_desc> channels_;
    uint32_t objectCount_ = 0;
    std::map<uint32_t, uint32_t> elementMap_;
    uint64_t referenceSample_ = 0;
    std::vector<tavrel_storage_metadata> captured_;
    bool flattening_ = false;
};

}  // namespace tavrel_storage
