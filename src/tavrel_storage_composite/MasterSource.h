#pragma once

// One stretch of a composition's timeline: a clip of an opened master or a silence. Positions
// given to seek and reads are the source's own; the composition master translates timeline
// positions with the three positions below (a timeline position P inside the source is
// P - targetStart + sourceStart for the source).

#include <cstdint>

#include "tavrel_storage/master.h"
#include "tavrel_storage/records.h"

namespace tavrel_storage {

class MasterSource {
public:
    virtual ~MasterSource();

    virtual bool isPrimary() = 0;
    // On: reads deliver the composed layout of 10 bed channels plus objects. The answer tells
    // whether the source can deliver it.
    virtual bool setFlattening(bool on) = 0;
    virtual uint8_t seek(uint64_t position) = 0;
    virtual uint8_t getEventCount(uint64_t sampleCount, uint64_t* events, uint64_t* bedEvents) = 0;
    virtual uint8_t getSampleCountUntilNextUpdate(uint64_t* samples, bool objectsOnly) = 0;
    virtual const char* getChannelDescText(uint16_t channel) = 0;
    virtual const char* getChannelGroupText(uint16_t channel) = 0;
    virtual uint8_t preBufferMetadata(tavrel_storage_progress_callback progress, void* user) = 0;
    // recordCount: the records the caller provides, the count getEventCount gave for this read.
    virtual uint8_t readInt(int32_t** planes, uint64_t sampleCount, tavrel_storage_metadata* records,
                            uint64_t recordCount, uint64_t planeOffset, uint64_t* samplesRead) = 0;
    virtual uint8_t readFloat(float** planes, uint64_t sampleCount, tavrel_storage_metadata* records,
                              uint64_t recordCount, uint64_t planeOffset, uint64_t* samplesRead) = 0;
    virtual uint64_t getMasterSampleCount() = 0;
    virtual uint8_t getVideoFrameRate() = 0;
    virtual uint32_t getAudioSampleRate() = 0;
    virtual double getStartTimeSeconds() = 0;
    virtual uint8_t getSampleFormat() = 0;
    virtual uint32_t getChannelCount() = 0;
    virtual tavrel_storage_channel_desc getChannel(uint32_t index) = 0;
    virtual uint64_t getTargetStart() { return targetStart_; }
    virtual uint64_t getSampleCount() { return sampleCount_; }
    virtual uint64_t getSourceStart() { return sourceStart_; }
    virtual void setTargetStart(uint64_t value) { targetStart_ = value; }
    virtual void setSampleCount(uint64_t value) { sampleCount_ = value; }
    virtual void setSourceStart(uint64_t value) { sourceStart_ = value; }
    virtual uint32_t getObjectCount() = 0;
    virtual void getContentInfo(tavrel_storage_content_info* out) = 0;
    virtual void getIntMezzSpConfig(tavrel_storage_sp_config* out) = 0;
    virtual void getEmissionSpConfig(tavrel_storage_sp_config* out) = 0;
    virtual void getLdrSpConfig(tavrel_storage_sp_config* out) = 0;
    virtual void getOvpMetadata(tavrel_storage_ovp_metadata* out) = 0;
    virtual const tavrel_storage_trim_mode_record* getTrimModeRecord(uint8_t config) = 0;
    virtual uint8_t getProgramHeadTrackMode(uint16_t channel, uint8_t* valid, uint8_t* value) = 0;
    virtual uint8_t getProgramBinauralRenderMode(uint16_t channel, uint8_t* valid, uint8_t* value) = 0;
    virtual uint8_t getProgramTrimBypass(uint16_t channel, uint8_t* valid, uint8_t* value) = 0;
    virtual uint8_t getMasterFileListCount(uint64_t* count) = 0;
    virtual const char* getMasterFileListItem(uint64_t index) = 0;
    virtual bool isFlattening() = 0;

protected:
    uint64_t targetStart_ = 0;
    uint64_t sampleCount_ = 0;
    uint64_t sourceStart_ = 0;
};

// A source whose program-level answers are those of one opened master: its rates, format,
// content information, spatial coding, codec metadata and trims.
class MasterBackedSource : public MasterSource {
public:
    MasterBackedSource(tavrel_storage_master_i* master, const tavrel_storage_master_desc* desc);

    uint8_t getVideoFrameRate() override;
    uint32_t getAudioSampleRate() override;
    double getStartTimeSeconds() override;
    uint8_t getSampleFormat() override;
    void getContentInfo(tavrel_storage_content_info* out) override;
    void getIntMezzSpConfig(tavrel_storage_sp_config* out) override;
    void getEmissionSpConfig(tavrel_storage_sp_config* out) override;
    void getLdrSpConfig(tavrel_storage_sp_config* out) override;
    void getOvpMetadata(tavrel_storage_ovp_metadata* out) override;
    const tavrel_storage_trim_mode_record* getTrimModeRecord(uint8_t config) override;

protected:
    tavrel_storage_master_i* master_;
    const tavrel_storage_master_desc* desc_;
    const tavrel_storage_content_info* contentInfo_;
};

// Copies a master's content information so that the creation-tool text ends in a NUL within
// its field and every byte after it reads as zero.
void copy_content_info(const tavrel_storage_content_info* from, tavrel_storage_content_info* out);

// Number of object entries (type 255) of a description's channel table.
uint32_t count_objects(const tavrel_storage_master_desc* desc);

// Maps the progress of one step of several into the caller's range:
// reported = (index + fraction) x scale + base.
struct ProgressScaler {
    float base = 0.0f;
    float scale = 1.0f;
    uint32_t index = 0;
    tavrel_storage_progress_callback callback = nullptr;
    void* user = nullptr;
    bool stopped = false;  // the caller's callback last asked to stop
};

// A progress callback whose user pointer is a ProgressScaler.
uint8_t progress_scaler_callback(float fraction, void* scaler);

}  // namespace tavrel_storage
