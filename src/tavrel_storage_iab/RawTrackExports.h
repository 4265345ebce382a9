#pragma once

// Exported C functions of the IAB plug-in's raw track: an IAB track file in MXF read or written
// frame by frame, below the level of a master. A raw track made by create or open belongs to the
// caller until tavrel_storage_iab_raw_close, also when create or open failed.

#include <cstdint>

#include "RawTrackDescriptor.h"
#include "tavrel_storage/export.h"
#include "tavrel_storage/records.h"
#include "tavrel_storage/tavrel_storage.h"

struct tavrel_storage_iab_raw_i;

// Makes a raw track, stores it in *out, creates the file. 0; 3 file error or writer failure;
// 6 a program value the IMF metadata chunk cannot hold (dialog normalization over 63, a room
// dimension over 255.99 m); 7 DCP creation not allowed or unknown type; 10 sample rate; 13 duplicate
// channel; 14 frame rate.
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_raw_create(tavrel_storage_sys_s* sys, const char* path,
                                                           const tavrel_storage_iab_raw_desc_s* desc,
                                                           tavrel_storage_iab_raw_i** out);
// Makes a raw track, stores it in *out, opens the file. The descriptor belongs to the raw track.
// 0; 3 no such file; 6 not an IAB track file; 9 bit depth; 10 sample rate; 13 duplicate bed
// channel; 14 frame rate. The progress pair is not used.
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_raw_open(tavrel_storage_sys_s* sys, const char* path,
                                                         tavrel_storage_progress_callback progress, void* user,
                                                         tavrel_storage_iab_raw_i** out,
                                                         const tavrel_storage_iab_raw_desc_s** outDesc);
// A created file is written under a working name (the path with ".writing" added), made
// exclusively and never through a link, and takes its path only when close completes it; a
// regular file at the path is then replaced, anything else there (a link, a FIFO) is refused at
// create and at close, and stays as it was.
// Completes a created file (metadata tracks, then the MXF footer), renames it into place and
// frees the raw track whatever the status. 3 when anything failed; the working file is then
// removed and whatever was at the path stays.
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_raw_close(tavrel_storage_iab_raw_i* raw);
// Frees the raw track without completing anything: a created file's working file is removed and
// whatever was at its path stays as it was; an opened file is only closed. 0 (also for null).
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_raw_abandon(tavrel_storage_iab_raw_i* raw);

TAVREL_PLUGIN_EXPORT uint32_t tavrel_storage_iab_raw_get_frame_count(tavrel_storage_iab_raw_i* raw);
// Opened files only. 0, or 3 for an index at or past the frame count.
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_raw_seek(tavrel_storage_iab_raw_i* raw, uint32_t frame);
// Opened files only: the next packed frame; the bytes stay valid until the next read or close.
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_raw_read(tavrel_storage_iab_raw_i* raw, const uint8_t** data,
                                                         uint64_t* size);
// Created files only: appends one packed frame (copied).
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_raw_write(tavrel_storage_iab_raw_i* raw, const uint8_t* data,
                                                          uint64_t size);
// Valid until close; hand it unchanged to tavrel_storage_iab_frame_encoder_init.
TAVREL_PLUGIN_EXPORT const tavrel_storage_iab_frame_shared_info* tavrel_storage_iab_raw_get_frame_shared_info(
    tavrel_storage_iab_raw_i* raw);
TAVREL_PLUGIN_EXPORT const char* tavrel_storage_iab_raw_get_file_name(tavrel_storage_iab_raw_i* raw);

TAVREL_PLUGIN_EXPORT const tavrel_storage_sp_config* tavrel_storage_iab_raw_get_int_mezz_sp_config(
    tavrel_storage_iab_raw_i* raw);
TAVREL_PLUGIN_EXPORT const tavrel_storage_sp_config* tavrel_storage_iab_raw_get_emission_sp_config(
    tavrel_storage_iab_raw_i* raw);
TAVREL_PLUGIN_EXPORT const tavrel_storage_sp_config* tavrel_storage_iab_raw_get_ldr_sp_config(
    tavrel_storage_iab_raw_i* raw);
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_set_ovp_metadata(tavrel_storage_iab_raw_i* raw,
                                                                  const tavrel_storage_ovp_metadata* ovp);
TAVREL_PLUGIN_EXPORT const tavrel_storage_ovp_metadata* tavrel_storage_iab_raw_get_ovp_metadata(
    tavrel_storage_iab_raw_i* raw);
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_set_trim_mode_record(tavrel_storage_iab_raw_i* raw, uint8_t config,
                                                                      const tavrel_storage_trim_mode_record* trim);
// A configuration not stored yet is stored as an all-zero record first.
TAVREL_PLUGIN_EXPORT const tavrel_storage_trim_mode_record* tavrel_storage_iab_raw_get_trim_mode_record(
    tavrel_storage_iab_raw_i* raw, uint8_t config);

// Texts and modes exist for each channel of the track; other indexes are ignored ("" or 0).
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_set_channel_group_text(tavrel_storage_iab_raw_i* raw,
                                                                        uint16_t channel, const char* text);
TAVREL_PLUGIN_EXPORT const char* tavrel_storage_iab_raw_get_channel_group_text(tavrel_storage_iab_raw_i* raw,
                                                                               uint16_t channel);
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_set_channel_desc_text(tavrel_storage_iab_raw_i* raw, uint16_t channel,
                                                                       const char* text);
TAVREL_PLUGIN_EXPORT const char* tavrel_storage_iab_raw_get_channel_desc_text(tavrel_storage_iab_raw_i* raw,
                                                                              uint16_t channel);
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_raw_get_head_track_mode(tavrel_storage_iab_raw_i* raw,
                                                                        uint16_t program);
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_set_head_track_mode(tavrel_storage_iab_raw_i* raw, uint16_t program,
                                                                     uint8_t mode);
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_raw_get_binaural_render_mode(tavrel_storage_iab_raw_i* raw,
                                                                             uint16_t program);
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_set_binaural_render_mode(tavrel_storage_iab_raw_i* raw,
                                                                          uint16_t program, uint8_t mode);
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_raw_get_trim_bypass(tavrel_storage_iab_raw_i* raw, uint16_t program);
// Any non-zero flag stores 1.
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_set_trim_bypass(tavrel_storage_iab_raw_i* raw, uint16_t program,
                                                                 uint8_t flag);
