/*
 * Declares a source that stands between the timeline and one opened master, with an optional mixer
 * in the path of its reads. setFlattening decides which path is taken; reads and program settings
 * test both the flag and the mixer and otherwise go straight to the master. The channel table,
 * channel count and object count stay those of the master in either state.
 */
#pragma once

// A clip of an opened master on the timeline. Everything is forwarded to the master through the
// core's functions; positions are the master's own. While flattening, reads are mixed into the
// composed layout of 10 bed channels plus objects.

#include <cstdint>
#include <memory>

#include "MasterSource.h"

namespace tavrel_storage {

class PrintmasterFlattener;

// The master and its description are held as plain pointers and are not closed here, so both must
// outlive the source.
class MasterSourceImpl : public MasterBackedSource {
public:
    MasterSourceImpl(tavrel_storage_master_i* master, const tavrel_storage_master_desc* desc, bool primary);
    ~MasterSourceImpl() override;

    bool isPrimary() override { return primary_; }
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
    uint64_t getMasterSampleCount() override;
    uint32_t getChannelCount() override;
    // index must be below getChannelCount().
    tavrel_storage_channel_desc getChannel(uint32_t index) override { return desc_->channels[index]; }
    uint32_t getObjectCount() override { return count_objects(desc_); }
    uint8_t getProgramHeadTrackMode(uint16_t channel, uint8_t* valid, uint8_t* value) override;
    uint8_t getProgramBinauralRenderMode(uint16_t channel, uint8_t* valid, uint8_t* value) override;
    uint8_t getProgramTrimBypass(uint16_t channel, uint8_t* valid, uint8_t* value) override;
    uint8_t getMasterFileListCount(uint64_t* count) override;
    const char* getMasterFileListItem(uint64_t index) override;
    bool isFlattening() override { return flattening_; }

    // Null until setFlattening has met a layout that can be mixed. The shared pointer lets a
    // holder keep the mixer longer than the source.
    std::shared_ptr<PrintmasterFlattener> flattener() const { return flattener_; }

private:
    // The core getters for the program settings share this signature, so one function can
    // translate the channel for all of them.
    typedef uint8_t (*ProgramGetter)(tavrel_storage_master_i*, uint16_t, uint8_t*, uint8_t*);
    uint8_t program(ProgramGetter getter, uint16_t channel, uint8_t* valid, uint8_t* value);
    bool buildFlattener();
    // T is int32_t or float. The body is in the .cpp file, so it can be instantiated only from
    // there.
    template <typename T>
    uint8_t readFlattened(T** planes, uint64_t sampleCount, tavrel_storage_metadata* records, uint64_t recordCount,
                          uint64_t planeOffset, uint64_t* samplesRead);

    std::shared_ptr<PrintmasterFlattener> flattener_;
    // Holds the last request, even when no mixer could be built for it.
    bool flattening_ = false;
    bool primary_;
};

}  // namespace tavrel_storage
