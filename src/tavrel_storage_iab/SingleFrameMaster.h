/*
 * Declares a master whose answers come from three sources: the decoded storage for samples and
 * events, a state map for the current metadata of each channel, and structures of defaults for
 * settings. decode must succeed before seek, read, pre_buffer_metadata or the event counts are
 * called, since these use the storage directly. Getters return pointers to members, which stay
 * valid as long as the object lives.
 */
#pragma once

// A master of exactly one packed IAB frame held in memory, made by tavrel_storage_iab_frame_decode:
// the frame's audio and metadata are read through the ordinary master interface. Read-only; the
// operations a one-frame master has no use for log their refusal.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "MxfStorage.h"
#include "RawTrackDescriptor.h"
#include "tavrel_storage/master.h"

// Setters come in two kinds: those with an empty body here ignore the call silently, and those for
// program modes and the frame rate log a refusal.
struct tavrel_storage_single_frame_master_s : tavrel_storage_master_i {
    explicit tavrel_storage_single_frame_master_s(tavrel_storage_sys_s* sys);
    ~tavrel_storage_single_frame_master_s() override;

    // Decodes the frame and builds the description; 0 or the status of the failure.
    uint8_t decode(const void* data, uint64_t size, const tavrel_storage_iab_frame_shared_info* info,
                   const tavrel_storage_master_desc** outDesc);

    uint8_t open(const char*, uint8_t, tavrel_storage_progress_callback, void*, const tavrel_storage_master_desc**) override;
    uint8_t create(const char*, uint8_t, const tavrel_storage_master_desc*) override;
    uint8_t flush(tavrel_storage_progress_callback, void*) override;
    // Releases nothing; the storage and the description remain until the object is destroyed.
    uint8_t close() override { return 0; }
    uint8_t pre_buffer_metadata(tavrel_storage_progress_callback progress, void* user) override;
    unsigned get_channel_desc_text_capacity() override { return 1024; }
    // The text is dropped, and the getter returns an empty string for every channel. Group texts
    // behave the same way.
    void set_channel_desc_text(uint16_t, const char*) override {}
    const char* get_channel_desc_text(uint16_t) override { return ""; }
    unsigned get_channel_group_text_capacity() override { return 1024; }
    void set_channel_group_text(uint16_t, const char*) override {}
    const char* get_channel_group_text(uint16_t) override { return ""; }
    uint64_t get_sample_count() override;
    void set_content_info(const tavrel_storage_content_info*) override {}
    const tavrel_storage_content_info* get_content_info() override { return &contentInfo_; }
    const tavrel_storage_sp_config* get_int_mezz_sp_config() override { return &spConfigs_[0]; }
    const tavrel_storage_sp_config* get_emission_sp_config() override { return &spConfigs_[1]; }
    const tavrel_storage_sp_config* get_ldr_sp_config() override { return &spConfigs_[2]; }
    void set_ovp_metadata(const tavrel_storage_ovp_metadata*) override {}
    const tavrel_storage_ovp_metadata* get_ovp_metadata() override { return &ovp_; }
    // One record answers for every configuration number, and the pointer is never null.
    const tavrel_storage_trim_mode_record* get_trim_mode_record(uint8_t) override { return &trim_; }
    void set_trim_mode_record(uint8_t, const tavrel_storage_trim_mode_record*) override {}
    uint8_t seek(uint64_t position) override;
    uint8_t get_event_count_ex(uint64_t sampleCount, uint64_t* count, uint64_t* bedCount) override;
    uint8_t get_sample_count_until_next_update_ex(uint64_t* samples, bool objectsOnly) override;
    uint8_t read_float(float** planes, tavrel_storage_metadata* records, uint64_t sampleCount, uint64_t planeOffset,
                       uint64_t* samplesRead) override;
    uint8_t write_float(float**, uint64_t, uint64_t, const tavrel_storage_metadata*, uint64_t) override;
    uint8_t read_int(int32_t** planes, tavrel_storage_metadata* records, uint64_t sampleCount, uint64_t planeOffset,
                     uint64_t* samplesRead) override;
    uint8_t write_int(int32_t**, uint64_t, uint64_t, const tavrel_storage_metadata*, uint64_t) override;
    // Reports 0 files, as the frame comes from memory; the item getter accordingly returns an
    // empty string for any index.
    uint8_t get_master_file_list_count(uint64_t* count) override;
    const char* get_master_file_list_item(uint64_t) override { return ""; }
    uint8_t get_program_head_track_mode(uint16_t, uint8_t* valid, uint8_t* value) override;
    void set_program_head_track_mode(uint16_t, uint8_t) override;
    uint8_t get_program_binaural_render_mode(uint16_t, uint8_t* valid, uint8_t* value) override;
    void set_program_binaural_render_mode(uint16_t, uint8_t) override;
    uint8_t get_program_trim_bypass(uint16_t, uint8_t* valid, uint8_t* value) override;
    void set_program_trim_bypass(uint16_t, uint8_t) override;
    uint8_t set_video_frame_rate(uint8_t) override;
    uint8_t get_open_mode() override { return 0; }

private:
    // Common body of read_float and read_int. It is defined in the .cpp file, which holds its only
    // uses, so a call from another source file would not link.
    template <class T>
    uint8_t read(T** planes, tavrel_storage_metadata* records, uint64_t sampleCount, uint64_t planeOffset,
                 uint64_t* samplesRead);
    uint8_t refuse(const char* text, uint8_t status);
    // True when the channel types of the frame agree with the caller's table; needs table_ to be
    // filled.
    bool checkAgainst(const tavrel_storage_iab_frame_shared_info& info);
    uint32_t bedChannelCount() const;

    tavrel_storage_sys_s* sys_;
    tavrel_storage::Logger* logger_;
    // Its channels pointer leads into table_, so the two belong together and must live equally
    // long.
    tavrel_storage_master_desc desc_{};
    // One entry per channel, ordered by channel index. The place in this vector is the
    // elementIndex of the metadata records.
    std::vector<tavrel_storage_channel_desc> table_;
    tavrel_storage_content_info contentInfo_{};
    // In order: intermediate mezzanine, emission and LDR, matching the three getters above.
    tavrel_storage_sp_config spConfigs_[3]{};
    tavrel_storage_ovp_metadata ovp_{};
    tavrel_storage_trim_mode_record trim_{};
    // Null until decode has built it. Besides the samples it holds the read position that seek and
    // read move.
    std::shared_ptr<tavrel_storage::iab::MxfStorage> storage_;
    // Holds the latest known values for each identifier between calls. read turns them into the
    // records that open its output, so seek and pre_buffer_metadata must update them whenever the
    // position changes.
    std::map<uint32_t, tavrel_storage::InputControlEvent> state_;  // by event identifier
};

// Decodes one packed frame into a new master; on failure both out values are null.
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_frame_decode(tavrel_storage_sys_s* sys, const void* data, uint64_t size,
                                                             const tavrel_storage_iab_frame_shared_info* info,
                                                             tavrel_storage_master_i** outMaster,
                                                             const tavrel_storage_master_desc** outDesc);
