#pragma once

// The core storage layer: storage system, plug-in registry, loggers, master open/create/close
// and the call wrappers that forward to the master interface.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "tavrel_storage/export.h"
#include "tavrel_storage/master.h"
#include "tavrel_storage/records.h"

struct tavrel_storage_sys_s;

namespace tavrel_storage {

class PrintmasterStorageFactory;

// A named logger of the core. Handed out by tavrel_storage_get_logger, owned by the system.
class TAVREL_STORAGE_API Logger {
public:
    Logger(const char* name, tavrel_storage_sys_s* sys);
    Logger(const Logger&) = default;
    Logger& operator=(const Logger&) = default;
    virtual ~Logger();

    const char* getName() const { return name_; }
    tavrel_storage_sys_s* getSys() const { return sys_; }

private:
    const char* name_;
    tavrel_storage_sys_s* sys_;
};

}  // namespace tavrel_storage

extern "C" {

typedef uint8_t (*tavrel_storage_open_function)(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                                tavrel_storage_progress_callback progress, void* user,
                                                tavrel_storage_master_i** outMaster,
                                                const tavrel_storage_master_desc** outDesc);
typedef uint8_t (*tavrel_storage_create_function)(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                                  const tavrel_storage_master_desc* desc,
                                                  tavrel_storage_master_i** outMaster);
typedef void (*tavrel_storage_destroy_function)(tavrel_storage_sys_s* sys);
typedef void (*tavrel_storage_log_callback)(const char* loggerName, const char* text, uint8_t level, void* user);

}  // extern "C"

enum : unsigned { TAVREL_STORAGE_MASTER_TYPE_SLOTS = 24 };
// Registry slot of the in-memory masters that tests register for the extension ".vtestmaster".
enum : uint8_t { TAVREL_STORAGE_MASTER_TYPE_TEST = 23 };

// The storage system record. The layout follows what the plug-ins rely on: the registries come
// first, then the core's own fields, the loggers and the log delivery.
struct TAVREL_STORAGE_API tavrel_storage_sys_s {
    uint32_t magic;
    tavrel_storage_open_function open_functions[TAVREL_STORAGE_MASTER_TYPE_SLOTS];
    tavrel_storage_create_function create_functions[TAVREL_STORAGE_MASTER_TYPE_SLOTS];
    uint8_t allow_dcp_creation;  // lets raw DCP track files be created; off unless a test sets it
    std::vector<tavrel_storage_destroy_function> destroy_functions;
    std::deque<std::string> logger_names;  // the loggers' own copies of their names
    std::vector<tavrel_storage::Logger*> loggers;
    tavrel_storage_log_callback log_callback;
    void* log_user;
    uint8_t log_level;
    // Masters of one system may work on different threads (a conversion reads one while it
    // writes another): the logger list and the delivery of log lines take these in turn.
    std::mutex loggers_mutex;
    std::mutex log_mutex;
    // Set by tavrel_storage_sys_stop: read by steps that have no progress callback to stop them.
    std::atomic<uint8_t> stop_requested;

    tavrel_storage_sys_s();
    ~tavrel_storage_sys_s();
    tavrel_storage_sys_s(const tavrel_storage_sys_s&) = delete;
    tavrel_storage_sys_s& operator=(const tavrel_storage_sys_s&) = delete;
};

extern "C" {

// System, registry and logging.
TAVREL_STORAGE_API uint8_t tavrel_storage_sys_init(tavrel_storage_sys_s** outSys);
TAVREL_STORAGE_API void tavrel_storage_sys_destroy(tavrel_storage_sys_s* sys);
TAVREL_STORAGE_API uint8_t tavrel_storage_log_set_callback(tavrel_storage_sys_s* sys, tavrel_storage_log_callback cb,
                                                           void* user);
TAVREL_STORAGE_API uint8_t tavrel_storage_log_set_level(tavrel_storage_sys_s* sys, uint8_t level);
TAVREL_STORAGE_API void tavrel_storage_register_open(tavrel_storage_sys_s* sys, uint8_t type,
                                                     tavrel_storage_open_function fn);
TAVREL_STORAGE_API void tavrel_storage_register_create(tavrel_storage_sys_s* sys, uint8_t type,
                                                       tavrel_storage_create_function fn);
TAVREL_STORAGE_API void tavrel_storage_register_destroy(tavrel_storage_sys_s* sys, tavrel_storage_destroy_function fn);
TAVREL_STORAGE_API tavrel_storage::Logger* tavrel_storage_get_logger(tavrel_storage_sys_s* sys, const char* name);
TAVREL_STORAGE_API void tavrel_storage_log_event(tavrel_storage_sys_s* sys, const char* loggerName, const char* text,
                                                 uint8_t level);
// Asks (stop != 0) the long steps of the system's masters that take no progress callback to stop,
// or withdraws the request (stop == 0): completing an unfinished save of an older master that a
// master is created over. A stopped step leaves what it did not do for the next open or save, and
// its call fails. Safe to call from a signal handler.
TAVREL_STORAGE_API void tavrel_storage_sys_stop(tavrel_storage_sys_s* sys, uint8_t stop);
// Whether a stop is asked (1) or not (0).
TAVREL_STORAGE_API uint8_t tavrel_storage_sys_stopping(const tavrel_storage_sys_s* sys);

// Master type of a path from the text after its last '.'.
TAVREL_STORAGE_API uint8_t tavrel_storage_master_type_from_path(const char* path);

// Masters.
TAVREL_STORAGE_API uint8_t tavrel_storage_master_open(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                                      tavrel_storage_progress_callback progress, void* user,
                                                      tavrel_storage_master_i** outMaster,
                                                      const tavrel_storage_master_desc** outDesc);
TAVREL_STORAGE_API uint8_t tavrel_storage_master_create(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                                        const tavrel_storage_master_desc* desc,
                                                        tavrel_storage_master_i** outMaster);
TAVREL_STORAGE_API uint8_t tavrel_storage_master_flush(tavrel_storage_master_i* master,
                                                       tavrel_storage_progress_callback progress, void* user);
TAVREL_STORAGE_API uint8_t tavrel_storage_master_close(tavrel_storage_master_i* master);
// Closes and frees a master without saving anything: nothing is flushed, committed or renamed into
// place. The working files of a created master are removed; an older master of the same name stays
// as it was. A master opened for update keeps its last save (and any audio punched in in place).
// 0, or TAVREL_STORAGE_RES_UNSUPPORTED for a null master.
TAVREL_STORAGE_API uint8_t tavrel_storage_master_abandon(tavrel_storage_master_i* master);
TAVREL_STORAGE_API void tavrel_storage_delete_master(tavrel_storage_master_i* master);

// Call wrappers: each forwards to one operation of the master interface.
TAVREL_STORAGE_API uint8_t tavrel_storage_pre_buffer_metadata(tavrel_storage_master_i* m,
                                                              tavrel_storage_progress_callback progress, void* user);
TAVREL_STORAGE_API unsigned tavrel_storage_get_channel_desc_text_capacity(tavrel_storage_master_i* m);
TAVREL_STORAGE_API void tavrel_storage_set_channel_desc_text(tavrel_storage_master_i* m, uint16_t channel,
                                                            const char* text);
TAVREL_STORAGE_API const char* tavrel_storage_get_channel_desc_text(tavrel_storage_master_i* m, uint16_t channel);
TAVREL_STORAGE_API unsigned tavrel_storage_get_channel_group_text_capacity(tavrel_storage_master_i* m);
TAVREL_STORAGE_API void tavrel_storage_set_channel_group_text(tavrel_storage_master_i* m, uint16_t channel,
                                                             const char* text);
TAVREL_STORAGE_API const char* tavrel_storage_get_channel_group_text(tavrel_storage_master_i* m, uint16_t channel);
TAVREL_STORAGE_API uint64_t tavrel_storage_get_sample_count(tavrel_storage_master_i* m);
TAVREL_STORAGE_API void tavrel_storage_set_content_info(tavrel_storage_master_i* m,
                                                       const tavrel_storage_content_info* info);
TAVREL_STORAGE_API const tavrel_storage_content_info* tavrel_storage_get_content_info(tavrel_storage_master_i* m);
TAVREL_STORAGE_API const tavrel_storage_sp_config* tavrel_storage_get_int_mezz_sp_config(tavrel_storage_master_i* m);
TAVREL_STORAGE_API const tavrel_storage_sp_config* tavrel_storage_get_emission_sp_config(tavrel_storage_master_i* m);
TAVREL_STORAGE_API const tavrel_storage_sp_config* tavrel_storage_get_ldr_sp_config(tavrel_storage_master_i* m);
TAVREL_STORAGE_API void tavrel_storage_set_ovp_metadata(tavrel_storage_master_i* m,
                                                       const tavrel_storage_ovp_metadata* ovp);
TAVREL_STORAGE_API const tavrel_storage_ovp_metadata* tavrel_storage_get_ovp_metadata(tavrel_storage_master_i* m);
TAVREL_STORAGE_API const tavrel_storage_trim_mode_record* tavrel_storage_get_trim_mode_record(
    tavrel_storage_master_i* m, uint8_t config);
TAVREL_STORAGE_API void tavrel_storage_set_trim_mode_record(tavrel_storage_master_i* m, uint8_t config,
                                                           const tavrel_storage_trim_mode_record* trim);
TAVREL_STORAGE_API uint8_t tavrel_storage_seek(tavrel_storage_master_i* m, uint64_t position);
TAVREL_STORAGE_API uint8_t tavrel_storage_get_event_count(tavrel_storage_master_i* m, uint64_t sampleCount,
                                                          uint64_t* count);
TAVREL_STORAGE_API uint8_t tavrel_storage_get_event_count_ex(tavrel_storage_master_i* m, uint64_t sampleCount,
                                                             uint64_t* count, uint64_t* bedCount);
TAVREL_STORAGE_API uint8_t tavrel_storage_get_sample_count_until_next_update_ex(tavrel_storage_master_i* m,
                                                                                uint64_t* samples, bool objectsOnly);
TAVREL_STORAGE_API uint8_t tavrel_storage_read_float(tavrel_storage_master_i* m, float** planes,
                                                     tavrel_storage_metadata* records, uint64_t sampleCount,
                                                     uint64_t planeOffset, uint64_t* samplesRead);
TAVREL_STORAGE_API uint8_t tavrel_storage_write_float(tavrel_storage_master_i* m, float** planes,
                                                      uint64_t planeOffset, uint64_t sampleCount,
                                                      const tavrel_storage_metadata* records, uint64_t recordCount);
TAVREL_STORAGE_API uint8_t tavrel_storage_read_int(tavrel_storage_master_i* m, int32_t** planes,
                                                   tavrel_storage_metadata* records, uint64_t sampleCount,
                                                   uint64_t planeOffset, uint64_t* samplesRead);
TAVREL_STORAGE_API uint8_t tavrel_storage_write_int(tavrel_storage_master_i* m, int32_t** planes,
                                                    uint64_t planeOffset, uint64_t sampleCount,
                                                    const tavrel_storage_metadata* records, uint64_t recordCount);
TAVREL_STORAGE_API uint8_t tavrel_storage_get_master_file_list_count(tavrel_storage_master_i* m, uint64_t* count);
TAVREL_STORAGE_API const char* tavrel_storage_get_master_file_list_item(tavrel_storage_master_i* m, uint64_t index);
TAVREL_STORAGE_API uint8_t tavrel_storage_get_program_head_track_mode(tavrel_storage_master_i* m, uint16_t channel,
                                                                      uint8_t* valid, uint8_t* value);
TAVREL_STORAGE_API void tavrel_storage_set_program_head_track_mode(tavrel_storage_master_i* m, uint16_t channel,
                                                                  uint8_t value);
TAVREL_STORAGE_API uint8_t tavrel_storage_get_program_binaural_render_mode(tavrel_storage_master_i* m,
                                                                           uint16_t channel, uint8_t* valid,
                                                                           uint8_t* value);
TAVREL_STORAGE_API void tavrel_storage_set_program_binaural_render_mode(tavrel_storage_master_i* m,
                                                                       uint16_t channel, uint8_t value);
TAVREL_STORAGE_API uint8_t tavrel_storage_get_program_trim_bypass(tavrel_storage_master_i* m, uint16_t channel,
                                                                  uint8_t* valid, uint8_t* value);
TAVREL_STORAGE_API void tavrel_storage_set_program_trim_bypass(tavrel_storage_master_i* m, uint16_t channel,
                                                              uint8_t value);
TAVREL_STORAGE_API uint8_t tavrel_storage_set_video_frame_rate(tavrel_storage_master_i* m, uint8_t code);
TAVREL_STORAGE_API uint8_t tavrel_storage_get_open_mode(tavrel_storage_master_i* m);
// 0 when the frame rate the master's content information reports was not read from its files:
// none (a print master not given one) or its format's default (a master file without "fps" reads
// as 23.976); 1 otherwise.
TAVREL_STORAGE_API uint8_t tavrel_storage_holds_video_frame_rate(tavrel_storage_master_i* m);
TAVREL_STORAGE_API uint8_t tavrel_storage_get_channel_file_id(tavrel_storage_master_i* m, uint16_t channel,
                                                              uint32_t* id);

// Stand-in for the outside ADM BWF plug-in: registers nothing.
TAVREL_STORAGE_API uint8_t tavrel_storage_adm_bwf_sys_reg(tavrel_storage_sys_s* sys);

}  // extern "C"

// The core's master over a plug-in's storage factory (built with the storage framework).
TAVREL_STORAGE_API tavrel_storage_master_i* tavrel_storage_make_master(
    tavrel_storage_sys_s* sys, std::shared_ptr<tavrel_storage::PrintmasterStorageFactory> factory, uint8_t type);
