/*
 * Declares a master that presents several masters as one through the ordinary
 * tavrel_storage_master_i interface, for reading only. A composition has to be set up with
 * init_composition before there is anything to read, since the sample range and the list of
 * sources start out empty. The content info, sp configs and ovp metadata are members of this
 * object, and their getters return the members' addresses, so those pointers last no longer than
 * the object. The void setters drop their argument silently, while the write methods report an
 * error.
 */
#pragma once

// A read-only master over a composition: a timeline of sources (clips of opened masters, and
// silences in the gaps) that together cover the samples from 0 to the composition's length.
// When the sources differ in layout, the master shows one flattened layout of ten bed channels
// plus the largest object count of any source, and every source mixes itself into it.
//
// The master keeps pointers to the clips' masters and descriptions: they stay the caller's and
// must stay open until this master is closed.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MasterSource.h"
#include "tavrel_storage/master.h"
#include "tavrel_storage/tavrel_storage.h"
#include "tavrel_storage_composite/records.h"

class tavrel_storage_composite_master : public tavrel_storage_master_i {
public:
    explicit tavrel_storage_composite_master(tavrel_storage_sys_s* sys);
    ~tavrel_storage_composite_master() override;

    // Validates the composition, builds the timeline and composes the layout. 18: the composition
    // is invalid; 6: a clip's layout cannot be flattened; 2: out of memory; 1: cancelled.
    uint8_t init_composition(const tavrel_storage_composite_composition* composition,
                             tavrel_storage_progress_callback progress, void* user,
                             const tavrel_storage_master_desc** outDesc);
    // Runs the same steps with no progress callback and no user pointer, so the result codes are
    // those of init_composition.
    uint8_t open_composition(const tavrel_storage_composite_composition* composition,
                             const tavrel_storage_master_desc** outDesc)
    {
        return init_composition(composition, nullptr, nullptr, outDesc);
    }

    uint8_t open(const char* path, uint8_t mode, tavrel_storage_progress_callback progress, void* user,
                 const tavrel_storage_master_desc** outDesc) override;
    uint8_t create(const char* path, uint8_t mode, const tavrel_storage_master_desc* desc) override;
    uint8_t flush(tavrel_storage_progress_callback progress, void* user) override;
    uint8_t close() override;
    uint8_t pre_buffer_metadata(tavrel_storage_progress_callback progress, void* user) override;
    // The capacity is reported even though the setter below ignores its text; callers may size
    // buffers by it, but nothing they set will be kept.
    unsigned get_channel_desc_text_capacity() override { return 1024; }
    void set_channel_desc_text(uint16_t, const char*) override {}
    const char* get_channel_desc_text(uint16_t channel) override;
    unsigned get_channel_group_text_capacity() override { return 1024; }
    void set_channel_group_text(uint16_t, const char*) override {}
    const char* get_channel_group_text(uint16_t channel) override;
    // An unsigned difference, so end_ must never drop below start_ or the count wraps to a huge
    // number. Both begin at 0, which gives a length of 0 until a composition is in place.
    uint64_t get_sample_count() override { return end_ - start_; }
    void set_content_info(const tavrel_storage_content_info*) override {}
    // Never null, unlike what callers of other masters have to expect; before the member is filled
    // they see its zeroed fields.
    const tavrel_storage_content_info* get_content_info() override { return &contentInfo_; }
    const tavrel_storage_sp_config* get_int_mezz_sp_config() override { return &intMezzSpConfig_; }
    const tavrel_storage_sp_config* get_emission_sp_config() override { return &emissionSpConfig_; }
    const tavrel_storage_sp_config* get_ldr_sp_config() override { return &ldrSpConfig_; }
    void set_ovp_metadata(const tavrel_storage_ovp_metadata*) override {}
    const tavrel_storage_ovp_metadata* get_ovp_metadata() override { return &ovp_; }
    const tavrel_storage_trim_mode_record* get_trim_mode_record(uint8_t config) override;
    void set_trim_mode_record(uint8_t, const tavrel_storage_trim_mode_record*) override {}
    uint8_t seek(uint64_t position) override;
    uint8_t get_event_count_ex(uint64_t sampleCount, uint64_t* count, uint64_t* bedCount) override;
    uint8_t get_sample_count_until_next_update_ex(uint64_t* samples, bool objectsOnly) override;
    uint8_t read_float(float** planes, tavrel_storage_metadata* records, uint64_t sampleCount, uint64_t planeOffset,
                       uint64_t* samplesRead) override;
    // Refuses at once: the parameters are unnamed because no plane or record is looked at, and no
    // position moves.
    uint8_t write_float(float**, uint64_t, uint64_t, const tavrel_storage_metadata*, uint64_t) override
    {
        return TAVREL_STORAGE_RES_FILE_ERROR;
    }
    uint8_t read_int(int32_t** planes, tavrel_storage_metadata* records, uint64_t sampleCount, uint64_t planeOffset,
                     uint64_t* samplesRead) override;
    uint8_t write_int(int32_t**, uint64_t, uint64_t, const tavrel_storage_metadata*, uint64_t) override
    {
        return TAVREL_STORAGE_RES_FILE_ERROR;
    }
    uint8_t get_master_file_list_count(uint64_t* count) override;
    const char* get_master_file_list_item(uint64_t index) override;
    uint8_t get_program_head_track_mode(uint16_t channel, uint8_t* valid, uint8_t* value) override;
    void set_program_head_track_mode(uint16_t, uint8_t) override {}
    uint8_t get_program_binaural_render_mode(uint16_t channel, uint8_t* valid, uint8_t* value) override;
    void set_program_binaural_render_mode(uint16_t, uint8_t) override {}
    uint8_t get_program_trim_bypass(uint16_t channel, uint8_t* valid, uint8_t* value) override;
    void set_program_trim_bypass(uint16_t, uint8_t) override {}
    // The one set_ override that returns a result; the others are void and cannot tell the caller
    // that the value was dropped.
    uint8_t set_video_frame_rate(uint8_t code) override;
    // validate_clip compares this value with TAVREL_STORAGE_OPEN_MODE_READ_ONLY, so it decides
    // whether this master can itself serve as a clip's source in another composition.
    uint8_t get_open_mode() override { return mode_; }

    bool isFlattened() const { return flattened_; }
    bool textsDiffer() const { return textsDiffer_; }
    std::size_t sourceCount() const { return sources_.size(); }
    // The index is not checked and must be below sourceCount(). The result refers to the element
    // inside sources_, so copy the shared_ptr if the source has to outlive a change to that
    // vector.
    const std::shared_ptr<tavrel_storage::MasterSource>& source(std::size_t index) const { return sources_[index]; }

protected:
    // Has no default value, so the constructor must set it before anything reads it; the same
    // holds for logger_ below.
    tavrel_storage_sys_s* sys_;
    uint8_t mode_ = 0;  // a derived master stores its open mode here before building
    std::vector<std::string> fileList_;

private:
    // Pointer to a MasterSource method with the same parameters as the get_program_ overrides, so
    // that program() can take the getter to call as an argument.
    typedef uint8_t (tavrel_storage::MasterSource::*ProgramGetter)(uint16_t, uint8_t*, uint8_t*);
    void build_sources(const tavrel_storage_composite_composition& composition);
    uint8_t compose_layout(tavrel_storage_progress_callback progress, void* user, double startSeconds,
                           double ffoaSeconds, const tavrel_storage_master_desc** outDesc);
    uint8_t program(ProgramGetter getter, uint8_t neutral, uint16_t channel, uint8_t* valid, uint8_t* value);
    // T is the sample type of the planes, which lets one body serve both float and int32_t reads.
    template <typename T>
    uint8_t read(T** planes, tavrel_storage_metadata* records, uint64_t sampleCount, uint64_t planeOffset,
                 uint64_t* samplesRead);
    uint32_t composedObjectCount() const;
    void log(const std::string& text, uint8_t level) const;

    tavrel_storage::Logger* logger_;
    tavrel_storage_master_desc desc_{};
    // A master desc reaches its channels through a plain pointer, so a desc aimed at this vector
    // goes stale if the vector reallocates.
    std::vector<tavrel_storage_channel_desc> channels_;
    uint64_t start_ = 0;
    uint64_t end_ = 0;
    uint64_t position_ = 0;
    std::size_t current_ = 0;
    std::vector<std::shared_ptr<tavrel_storage::MasterSource>> sources_;
    bool flattened_ = false;
    bool textsDiffer_ = false;
    // Starts zeroed. Left that way, video_frame_rate is 0, which validate_master_rates refuses as
    // not indicated.
    tavrel_storage_content_info contentInfo_{};
    tavrel_storage_sp_config intMezzSpConfig_{};
    tavrel_storage_sp_config emissionSpConfig_{};
    tavrel_storage_sp_config ldrSpConfig_{};
    tavrel_storage_ovp_metadata ovp_{};
    // Keyed by trim config. A std::map keeps a record's address while others are inserted, which
    // matters because get_trim_mode_record hands out plain pointers.
    std::map<uint8_t, tavrel_storage_trim_mode_record> trims_;
};
