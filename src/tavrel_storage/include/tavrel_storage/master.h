#pragma once

// The master object of the storage API. Every master function of the core forwards to exactly
// one operation here, through its slot; the order of the operations is part of the interface.
// A master saves only in flush and close: its destruction writes nothing and removes the working
// files of what was never saved (tavrel_storage_master_abandon relies on it).

#include <cstdint>

#include "tavrel_storage/records.h"

struct TAVREL_STORAGE_API tavrel_storage_master_i {
    /*  0 */ virtual ~tavrel_storage_master_i();
    /*  1 */ virtual uint8_t open(const char* path, uint8_t mode, tavrel_storage_progress_callback progress,
                                  void* user, const tavrel_storage_master_desc** outDesc) = 0;
    /*  2 */ virtual uint8_t create(const char* path, uint8_t mode, const tavrel_storage_master_desc* desc) = 0;
    /*  3 */ virtual uint8_t flush(tavrel_storage_progress_callback progress, void* user) = 0;
    /*  4 */ virtual uint8_t close() = 0;
    /*  5 */ virtual uint8_t pre_buffer_metadata(tavrel_storage_progress_callback progress, void* user) = 0;
    /*  6 */ virtual unsigned get_channel_desc_text_capacity() = 0;
    /*  7 */ virtual void set_channel_desc_text(uint16_t channel, const char* text) = 0;
    /*  8 */ virtual const char* get_channel_desc_text(uint16_t channel) = 0;
    /*  9 */ virtual unsigned get_channel_group_text_capacity() = 0;
    /* 10 */ virtual void set_channel_group_text(uint16_t channel, const char* text) = 0;
    /* 11 */ virtual const char* get_channel_group_text(uint16_t channel) = 0;
    /* 12 */ virtual uint64_t get_sample_count() = 0;
    /* 13 */ virtual void set_content_info(const tavrel_storage_content_info* info) = 0;
    /* 14 */ virtual const tavrel_storage_content_info* get_content_info() = 0;
    /* 15 */ virtual const tavrel_storage_sp_config* get_int_mezz_sp_config() = 0;
    /* 16 */ virtual const tavrel_storage_sp_config* get_emission_sp_config() = 0;
    /* 17 */ virtual const tavrel_storage_sp_config* get_ldr_sp_config() = 0;
    /* 18 */ virtual void set_ovp_metadata(const tavrel_storage_ovp_metadata* ovp) = 0;
    /* 19 */ virtual const tavrel_storage_ovp_metadata* get_ovp_metadata() = 0;
    /* 20 */ virtual const tavrel_storage_trim_mode_record* get_trim_mode_record(uint8_t config) = 0;
    /* 21 */ virtual void set_trim_mode_record(uint8_t config, const tavrel_storage_trim_mode_record* trim) = 0;
    /* 22 */ virtual uint8_t seek(uint64_t position) = 0;
    /* 23 */ virtual uint8_t get_event_count_ex(uint64_t sampleCount, uint64_t* count, uint64_t* bedCount) = 0;
    /* 24 */ virtual uint8_t get_sample_count_until_next_update_ex(uint64_t* samples, bool objectsOnly) = 0;
    /* 25 */ virtual uint8_t read_float(float** planes, tavrel_storage_metadata* records, uint64_t sampleCount,
                                        uint64_t planeOffset, uint64_t* samplesRead) = 0;
    /* 26 */ virtual uint8_t write_float(float** planes, uint64_t planeOffset, uint64_t sampleCount,
                                         const tavrel_storage_metadata* records, uint64_t recordCount) = 0;
    /* 27 */ virtual uint8_t read_int(int32_t** planes, tavrel_storage_metadata* records, uint64_t sampleCount,
                                      uint64_t planeOffset, uint64_t* samplesRead) = 0;
    /* 28 */ virtual uint8_t write_int(int32_t** planes, uint64_t planeOffset, uint64_t sampleCount,
                                       const tavrel_storage_metadata* records, uint64_t recordCount) = 0;
    /* 29 */ virtual uint8_t get_master_file_list_count(uint64_t* count) = 0;
    /* 30 */ virtual const char* get_master_file_list_item(uint64_t index) = 0;
    /* 31 */ virtual uint8_t get_program_head_track_mode(uint16_t channel, uint8_t* valid, uint8_t* value) = 0;
    /* 32 */ virtual void set_program_head_track_mode(uint16_t channel, uint8_t value) = 0;
    /* 33 */ virtual uint8_t get_program_binaural_render_mode(uint16_t channel, uint8_t* valid, uint8_t* value) = 0;
    /* 34 */ virtual void set_program_binaural_render_mode(uint16_t channel, uint8_t value) = 0;
    /* 35 */ virtual uint8_t get_program_trim_bypass(uint16_t channel, uint8_t* valid, uint8_t* value) = 0;
    /* 36 */ virtual void set_program_trim_bypass(uint16_t channel, uint8_t value) = 0;
    /* 37 */ virtual uint8_t set_video_frame_rate(uint8_t code) = 0;
    /* 38 */ virtual uint8_t get_open_mode() = 0;
    // The number the master's own file gives a channel (a master file's ID), where it gives one;
    // TAVREL_STORAGE_RES_UNSUPPORTED where the master has none to give.
    /* 39 */ virtual uint8_t get_channel_file_id(uint16_t channel, uint32_t* id);
};
