#pragma once

// The core's master over a plug-in's storage factory: it implements the 39 slots of
// tavrel_storage_master_i over the PrintmasterStorage and PrintmasterStorageDesc that the factory
// builds, and translates between public records and framework events. The master owns its
// factory reference, storage and descriptor; a plug-in entry makes it with
// tavrel_storage_make_master, then calls open or create, and deletes it when that fails.
//
// Metadata records of a read, and the update-flag rule:
//   A read of n samples at position p delivers first one state record per channel, in channel
//   table order, holding the element's full state at p; then one record per event that lies in
//   (p, p + samples read), in time order, each holding the element's full state at the event.
//   A state record carries update flag 1, except for an element with an event of the storage's
//   own (flag 0) exactly at p (right after a seek: at the seek position), whose state record
//   carries update flag 0 (state_record_update_flag). States a storage hands out at p (flag 1,
//   as an IAB storage does at each frame start) keep 1. Event records carry the flag of the
//   storage's event.
//   get_event_count_ex(n) is exactly the number of records that the next read of n samples
//   delivers: channel count + events in (p, p + min(n, end - p)); 0 at or beyond the end and
//   for a master without channels. Events whose element id names no channel are read past and
//   counted by no one.
//   A read never writes more records than that count.
//
// Writing: a write whose records hold a NaN or infinite x, y, z or size, or a negative, NaN or
// infinite gain, is refused whole with status 6 before anything is written (no format could read
// such a value back); the unset marker -1000 and finite out-of-range values are accepted.
// A created master is armed (setArmed(true)) before its first write or flush; flush
// calls writeSync; close of a writable master flushes when something changed since the last
// save (a new master: when it was never saved), and disarms. A master opened read-only never
// writes: set_content_info and the other setters then change only what the master holds in memory.
// Every plug-in exception becomes a status here (see statusOfException).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "print_master/InputControlEvent.h"
#include "print_master/MultiChannelBuffer.h"
#include "print_master/PrintmasterStorage.h"
#include "print_master/PrintmasterStorageDesc.h"
#include "print_master/PrintmasterStorageFactory.h"
#include "tavrel_storage/master.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

class TAVREL_STORAGE_API StorageMaster final : public tavrel_storage_master_i {
public:
    static constexpr unsigned kTextCapacity = 1024;

    StorageMaster(tavrel_storage_sys_s* sys, std::shared_ptr<PrintmasterStorageFactory> factory, uint8_t masterType);
    ~StorageMaster() override;
    StorageMaster(const StorageMaster&) = delete;
    StorageMaster& operator=(const StorageMaster&) = delete;

    uint8_t open(const char* path, uint8_t mode, tavrel_storage_progress_callback progress, void* user,
                 const tavrel_storage_master_desc** outDesc) override;
    uint8_t create(const char* path, uint8_t mode, const tavrel_storage_master_desc* desc) override;
    uint8_t flush(tavrel_storage_progress_callback progress, void* user) override;
    uint8_t close() override;
    uint8_t pre_buffer_metadata(tavrel_storage_progress_callback progress, void* user) override;
    unsigned get_channel_desc_text_capacity() override;
    void set_channel_desc_text(uint16_t channel, const char* text) override;
    const char* get_channel_desc_text(uint16_t channel) override;
    unsigned get_channel_group_text_capacity() override;
    void set_channel_group_text(uint16_t channel, const char* text) override;
    const char* get_channel_group_text(uint16_t channel) override;
    uint64_t get_sample_count() override;
    void set_content_info(const tavrel_storage_content_info* info) override;
    const tavrel_storage_content_info* get_content_info() override;
    const tavrel_storage_sp_config* get_int_mezz_sp_config() override;
    const tavrel_storage_sp_config* get_emission_sp_config() override;
    const tavrel_storage_sp_config* get_ldr_sp_config() override;
    void set_ovp_metadata(const tavrel_storage_ovp_metadata* ovp) override;
    const tavrel_storage_ovp_metadata* get_ovp_metadata() override;
    const tavrel_storage_trim_mode_record* get_trim_mode_record(uint8_t config) override;
    void set_trim_mode_record(uint8_t config, const tavrel_storage_trim_mode_record* trim) override;
    uint8_t seek(uint64_t position) override;
    uint8_t get_event_count_ex(uint64_t sampleCount, uint64_t* count, uint64_t* bedCount) override;
    uint8_t get_sample_count_until_next_update_ex(uint64_t* samples, bool objectsOnly) override;
    uint8_t read_float(float** planes, tavrel_storage_metadata* records, uint64_t sampleCount, uint64_t planeOffset,
                       uint64_t* samplesRead) override;
    uint8_t write_float(float** planes, uint64_t planeOffset, uint64_t sampleCount,
                        const tavrel_storage_metadata* records, uint64_t recordCount) override;
    uint8_t read_int(int32_t** planes, tavrel_storage_metadata* records, uint64_t sampleCount, uint64_t planeOffset,
                     uint64_t* samplesRead) override;
    uint8_t write_int(int32_t** planes, uint64_t planeOffset, uint64_t sampleCount,
                      const tavrel_storage_metadata* records, uint64_t recordCount) override;
    uint8_t get_master_file_list_count(uint64_t* count) override;
    const char* get_master_file_list_item(uint64_t index) override;
    uint8_t get_program_head_track_mode(uint16_t channel, uint8_t* valid, uint8_t* value) override;
    void set_program_head_track_mode(uint16_t channel, uint8_t value) override;
    uint8_t get_program_binaural_render_mode(uint16_t channel, uint8_t* valid, uint8_t* value) override;
    void set_program_binaural_render_mode(uint16_t channel, uint8_t value) override;
    uint8_t get_program_trim_bypass(uint16_t channel, uint8_t* valid, uint8_t* value) override;
    void set_program_trim_bypass(uint16_t channel, uint8_t value) override;
    uint8_t set_video_frame_rate(uint8_t code) override;
    uint8_t get_open_mode() override;
    // False where the file stores no frame rate and the one reported is its format's default.
    bool holdsFrameRate() const { return !desc_ || desc_->holdsFrameRate(); }
    uint8_t get_channel_file_id(uint16_t channel, uint32_t* id) override;

    // Status of the exception being handled (call inside a catch block); logs its text.
    static uint8_t statusOfException(tavrel_storage_sys_s* sys, const char* where) noexcept;

private:
    struct Channel {
        uint32_t elementId = 0;
        bool isBed = false;
        std::string* description = nullptr;  // the bed's or object's text inside the descriptor
        std::string* groupName = nullptr;
    };

    bool usable() const { return storage_ && desc_ && !closed_; }
    uint8_t buildLayout();                // channel table and element map from the descriptor
    void loadSettings();                  // content info, trims from the descriptor
    void resetState();
    void applySeekEvent(const InputControlEvent& e, uint64_t position);
    int32_t channelOfElement(uint32_t elementId) const;
    uint8_t arm();
    uint8_t pendingRecords(uint64_t sampleCount, uint64_t& count, uint64_t* bedCount);
    template <class T>
    uint8_t readSamples(T** planes, tavrel_storage_metadata* records, uint64_t sampleCount, uint64_t planeOffset,
                        uint64_t* samplesRead, MultiChannelBuffer<T>& view);
    template <class T>
    uint8_t writeSamples(T** planes, uint64_t planeOffset, uint64_t sampleCount, const tavrel_storage_metadata* records,
                         uint64_t recordCount, MultiChannelBuffer<T>& view);
    uint8_t getProgramSetting(uint16_t channel, uint16_t bit, uint8_t* valid, uint8_t* value);
    void setProgramSetting(uint16_t channel, uint16_t bit, uint8_t value);
    void refreshMasterFiles();
    void log(uint8_t level, const std::string& text) const;
    // Logs the settings conversion's reports of values it replaced.
    std::function<void(const std::string&)> settingsLog();

    tavrel_storage_sys_s* sys_;
    std::shared_ptr<PrintmasterStorageFactory> factory_;
    uint8_t masterType_;
    uint8_t openMode_ = TAVREL_STORAGE_OPEN_MODE_READ_ONLY;
    bool writable_ = false;
    bool armed_ = false;
    bool closed_ = false;
    // Something changed since the last save (a new master: never saved); close saves only then.
    bool unsaved_ = false;

    std::shared_ptr<PrintmasterStorageDesc> desc_;
    std::shared_ptr<PrintmasterStorage> storage_;

    tavrel_storage_master_desc publicDesc_{};
    std::vector<tavrel_storage_channel_desc> table_;
    std::vector<Channel> channels_;
    std::vector<std::pair<uint32_t, uint16_t>> elementToChannel_;  // sorted by element id
    uint64_t bedChannelCount_ = 0;

    tavrel_storage_content_info contentInfo_{};
    tavrel_storage_sp_config intMezzSp_{};
    tavrel_storage_sp_config emissionSp_{};
    tavrel_storage_sp_config ldrSp_{};
    tavrel_storage_ovp_metadata ovp_{};
    tavrel_storage_trim_mode_record trims_[9]{};
    std::vector<std::string> masterFiles_;

    // Full state per channel, and whether its last event lies exactly at the read position.
    std::vector<InputControlEvent> state_;
    std::vector<uint8_t> eventAtStart_;
    std::vector<InputControlEvent> collected_;  // events a read hands out; reused
    std::vector<InputControlEvent> writeEvents_;
    MultiChannelBuffer<float> floatView_;
    MultiChannelBuffer<int32_t> intView_;
};

}  // namespace tavrel_storage
