#pragma once

// The raw track behind the raw-track exports: an IAB track file read or written frame by frame.
// Writing keeps the program-level metadata given through the setters and stores it at close as
// the file's two text metadata tracks (ADM XML, the metadata chunk in its XML wrapper).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RawTrackDescriptor.h"
#include "RawTrackExports.h"
#include "print_master/OutputClaim.h"
#include "tavrel_storage/records.h"
#include "tavrel_storage/tavrel_storage.h"

// Slots in this order; every operation takes the raw track first.
struct tavrel_storage_iab_raw_i {
    virtual ~tavrel_storage_iab_raw_i() = default;
    virtual uint8_t open(tavrel_storage_sys_s* sys, const char* path, tavrel_storage_progress_callback progress,
                         void* user, const tavrel_storage_iab_raw_desc_s** outDesc) = 0;
    virtual uint8_t create(tavrel_storage_sys_s* sys, const char* path, const tavrel_storage_iab_raw_desc_s* desc) = 0;
    virtual uint32_t get_frame_count() = 0;
    virtual uint8_t seek(uint32_t frame) = 0;
    virtual uint8_t read(const uint8_t** data, uint64_t* size) = 0;
    virtual uint8_t write(const uint8_t* data, uint64_t size) = 0;
    virtual uint8_t close() = 0;
    virtual const tavrel_storage_iab_frame_shared_info* get_frame_shared_info() = 0;
    virtual const char* get_file_name() = 0;
    virtual const tavrel_storage_sp_config* get_int_mezz_sp_config() = 0;
    virtual const tavrel_storage_sp_config* get_emission_sp_config() = 0;
    virtual const tavrel_storage_sp_config* get_ldr_sp_config() = 0;
    virtual void set_ovp_metadata(const tavrel_storage_ovp_metadata* ovp) = 0;
    virtual const tavrel_storage_ovp_metadata* get_ovp_metadata() = 0;
    virtual void set_trim_mode_record(uint8_t config, const tavrel_storage_trim_mode_record* trim) = 0;
    virtual const tavrel_storage_trim_mode_record* get_trim_mode_record(uint8_t config) = 0;
    virtual void set_channel_group_text(uint16_t channel, const char* text) = 0;
    virtual const char* get_channel_group_text(uint16_t channel) = 0;
    virtual void set_channel_desc_text(uint16_t channel, const char* text) = 0;
    virtual const char* get_channel_desc_text(uint16_t channel) = 0;
    virtual uint8_t get_head_track_mode(uint16_t program) = 0;
    virtual void set_head_track_mode(uint16_t program, uint8_t mode) = 0;
    virtual uint8_t get_binaural_render_mode(uint16_t program) = 0;
    virtual void set_binaural_render_mode(uint16_t program, uint8_t mode) = 0;
    virtual uint8_t get_trim_bypass(uint16_t program) = 0;
    virtual void set_trim_bypass(uint16_t program, uint8_t flag) = 0;
    virtual uint8_t abandon() = 0;
};

namespace tavrel_storage::iab {

class MxfFrameWriter;
class MxfPackedFrameProvider;
class MxfReader;

// Head-track mode, binaural render mode, trim bypass of one program.
using RawProgramModes = std::array<uint8_t, 3>;

class tavrel_storage_iab_raw_s : public tavrel_storage_iab_raw_i {
public:
    tavrel_storage_iab_raw_s();
    ~tavrel_storage_iab_raw_s() override;

    uint8_t open(tavrel_storage_sys_s* sys, const char* path, tavrel_storage_progress_callback progress, void* user,
                 const tavrel_storage_iab_raw_desc_s** outDesc) override;
    uint8_t create(tavrel_storage_sys_s* sys, const char* path, const tavrel_storage_iab_raw_desc_s* desc) override;
    uint32_t get_frame_count() override { return frameCount_; }
    uint8_t seek(uint32_t frame) override;
    uint8_t read(const uint8_t** data, uint64_t* size) override;
    uint8_t write(const uint8_t* data, uint64_t size) override;
    uint8_t close() override;
    const tavrel_storage_iab_frame_shared_info* get_frame_shared_info() override { return &sharedInfo_; }
    const char* get_file_name() override { return fileName_.c_str(); }
    const tavrel_storage_sp_config* get_int_mezz_sp_config() override { return &spConfigs_[0]; }
    const tavrel_storage_sp_config* get_emission_sp_config() override { return &spConfigs_[1]; }
    const tavrel_storage_sp_config* get_ldr_sp_config() override { return &spConfigs_[2]; }
    void set_ovp_metadata(const tavrel_storage_ovp_metadata* ovp) override;
    const tavrel_storage_ovp_metadata* get_ovp_metadata() override { return &ovp_; }
    void set_trim_mode_record(uint8_t config, const tavrel_storage_trim_mode_record* trim) override;
    const tavrel_storage_trim_mode_record* get_trim_mode_record(uint8_t config) override;
    void set_channel_group_text(uint16_t channel, const char* text) override;
    const char* get_channel_group_text(uint16_t channel) override;
    void set_channel_desc_text(uint16_t channel, const char* text) override;
    const char* get_channel_desc_text(uint16_t channel) override;
    uint8_t get_head_track_mode(uint16_t program) override { return mode(program, 0); }
    void set_head_track_mode(uint16_t program, uint8_t value) override { setMode(program, 0, value); }
    uint8_t get_binaural_render_mode(uint16_t program) override { return mode(program, 1); }
    void set_binaural_render_mode(uint16_t program, uint8_t value) override { setMode(program, 1, value); }
    uint8_t get_trim_bypass(uint16_t program) override { return mode(program, 2); }
    void set_trim_bypass(uint16_t program, uint8_t flag) override { setMode(program, 2, flag); }
    uint8_t abandon() override;

private:
    uint8_t mode(uint16_t program, std::size_t which) const;
    void setMode(uint16_t program, std::size_t which, uint8_t value);
    uint8_t checkChannels(bool sourceIndexes);
    // False when the file has no metadata chunk of ours.
    bool loadMetadataChunk();
    void loadAdm();
    bool writeAdmTrack();
    bool writeMetadataChunkTrack();
    // Closes a created file and removes it from its working name; the final name is untouched.
    void discardFile(bool incomplete);

    std::shared_ptr<MxfFrameWriter> writer_;
    std::shared_ptr<MxfPackedFrameProvider> provider_;
    std::shared_ptr<MxfReader> reader_;
    uint32_t nextFrame_ = 0;
    uint32_t frameCount_ = 0;
    bool frameWriteFailed_ = false;
    tavrel_storage_iab_raw_desc_s desc_;
    tavrel_storage_iab_frame_shared_info sharedInfo_;
    std::vector<std::string> descTexts_;
    std::vector<std::string> groupTexts_;
    std::vector<RawProgramModes> programModes_;
    std::array<tavrel_storage_sp_config, 3> spConfigs_;
    tavrel_storage_ovp_metadata ovp_;
    std::map<uint8_t, tavrel_storage_trim_mode_record> trims_;
    Logger* logger_ = nullptr;
    tavrel_storage_sys_s* sys_ = nullptr;
    std::string fileName_;
    std::string openedAs_;  // the path as the opener gave it, for refusals
    // A created file is written here and renamed to fileName_ only once it is complete.
    std::string workingName_;
    // Something was at the output's name when the job began: the save replaces it.
    bool outputExisted_ = false;
    // Held from the creation until the file is in place or abandoned (see OutputClaim.h).
    std::unique_ptr<tavrel_storage::OutputClaim> claim_;
};

}  // namespace tavrel_storage::iab
