/*
 * Keeps storage masters in memory, keyed by path, so that code using the tavrel_storage interface
 * can run against them without real files. The open callback looks a path up in the table and
 * wraps the found data in a FakeMaster, while the create callback builds new data and adds it to
 * the table. Masters hold that data by shared pointer, so samples and metadata written through one
 * are seen by the test and by later opens of the path. The read position and open mode belong to
 * each FakeMaster. The mutex covers the table alone, not the data its entries point to.
 */
#include "vantor_test/FakeMaster.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace vantor_test {

namespace {

// Guards the map returned by table(). Fields of a FakeMasterData are read and written without it.
std::mutex g_mutex;
// Callers must hold g_mutex while they use the returned reference. The map is built on first use,
// so it does not depend on the order in which static objects are initialised.
std::map<std::string, std::shared_ptr<FakeMasterData>>& table()
{
    static std::map<std::string, std::shared_ptr<FakeMasterData>> masters;
    return masters;
}

// Adapter from the storage interface to one FakeMasterData. Pointers it hands out, such as
// descriptors, texts and configs, point into that shared data, so a later change to the data shows
// through them.
class FakeMaster final : public tavrel_storage_master_i {
public:
    FakeMaster(std::shared_ptr<FakeMasterData> data, std::string path, uint8_t mode)
        : data_(std::move(data)), path_(std::move(path)), mode_(mode)
    {
    }

    // Looks up the result code a test has planted for the named operation. The entry is not used
    // up, so the operation keeps failing until the test removes it; an entry of 0 acts like no
    // entry.
    uint8_t fail(const char* op) const
    {
        auto it = data_->failures.find(op);
        return it == data_->failures.end() ? 0 : it->second;
    }

    // Plays the scripted progress steps to the callback in order. The first nonzero return from
    // the callback stops the sequence and becomes a cancelled result; without a callback no step
    // is played.
    uint8_t report(tavrel_storage_progress_callback progress, void* user) const
    {
        if (!progress)
            return 0;
        for (float f : data_->progressSteps) {
            if (progress(f, user) != 0)
                return TAVREL_STORAGE_RES_CANCELLED;
        }
        return 0;
    }

    uint8_t open(const char*, uint8_t, tavrel_storage_progress_callback progress, void* user,
                 const tavrel_storage_master_desc** outDesc) override
    {
        if (uint8_t r = fail("open"))
            return r;
        if (uint8_t r = report(progress, user))
            return r;
        // The channel vector may have been resized since the pointer was last stored, which can
        // move its storage, so the pointer is taken again before the descriptor is handed out.
        data_->desc.channels = data_->channels.data();
        *outDesc = &data_->desc;
        return 0;
    }

    uint8_t create(const char*, uint8_t, const tavrel_storage_master_desc* desc) override
    {
        if (uint8_t r = fail("create"))
            return r;
        data_->desc = *desc;
        // The descriptor copied above still points at the caller's channel array. Copying the
        // entries and redirecting the pointer lets the caller free its array after this call.
        data_->channels.assign(desc->channels, desc->channels + desc->channel_count);
        data_->desc.channels = data_->channels.data();
        data_->planes.assign(desc->channel_count, {});
        data_->descTexts.assign(desc->channel_count, "");
        data_->groupTexts.assign(desc->channel_count, "");
        for (auto& v : data_->programValid)
            v.assign(desc->channel_count, 0);
        for (auto& v : data_->programValue)
            v.assign(desc->channel_count, 0);
        return 0;
    }

    uint8_t flush(tavrel_storage_progress_callback progress, void* user) override
    {
        if (uint8_t r = fail("flush"))
            return r;
        return report(progress, user);
    }

    // Reports the planted result only. The data stays in the table, so the path can be opened
    // again after closing.
    uint8_t close() override { return fail("close"); }

    uint8_t pre_buffer_metadata(tavrel_storage_progress_callback progress, void* user) override
    {
        if (uint8_t r = fail("pre_buffer_metadata"))
            return r;
        return report(progress, user);
    }

    unsigned get_channel_desc_text_capacity() override { return 1024; }
    void set_channel_desc_text(uint16_t c, const char* t) override
    {
        if (c < data_->descTexts.size())
            data_->descTexts[c] = t ? t : "";
    }
    // A bad index gives null, while a valid channel gives a pointer into the stored string, which
    // the next set for that channel can invalidate.
    const char* get_channel_desc_text(uint16_t c) override
    {
        return c < data_->descTexts.size() ? data_->descTexts[c].c_str() : nullptr;
    }
    unsigned get_channel_group_text_capacity() override { return 1024; }
    void set_channel_group_text(uint16_t c, const char* t) override
    {
        if (c < data_->groupTexts.size())
            data_->groupTexts[c] = t ? t : "";
    }
    const char* get_channel_group_text(uint16_t c) override
    {
        return c < data_->groupTexts.size() ? data_->groupTexts[c].c_str() : nullptr;
    }
    uint64_t get_sample_count() override { return data_->sampleCount(); }
    void set_content_info(const tavrel_storage_content_info* info) override { data_->contentInfo = *info; }
    const tavrel_storage_content_info* get_content_info() override { return &data_->contentInfo; }
    // The position in spConfigs decides the role: 0 for int mezz, 1 for emission, 2 for ldr. Tests
    // that fill the array must keep this order.
    const tavrel_storage_sp_config* get_int_mezz_sp_config() override { return &data_->spConfigs[0]; }
    const tavrel_storage_sp_config* get_emission_sp_config() override { return &data_->spConfigs[1]; }
    const tavrel_storage_sp_config* get_ldr_sp_config() override { return &data_->spConfigs[2]; }
    void set_ovp_metadata(const tavrel_storage_ovp_metadata* ovp) override { data_->ovp = *ovp; }
    const tavrel_storage_ovp_metadata* get_ovp_metadata() override { return &data_->ovp; }
    // Valid configs are 0 to 8. Others read as null here and are ignored by the setter.
    const tavrel_storage_trim_mode_record* get_trim_mode_record(uint8_t config) override
    {
        return config < 9 ? &data_->trims[config] : nullptr;
    }
    void set_trim_mode_record(uint8_t config, const tavrel_storage_trim_mode_record* trim) override
    {
        if (config < 9)
            data_->trims[config] = *trim;
    }

    uint8_t seek(uint64_t position) override
    {
        if (uint8_t r = fail("seek"))
            return r;
        // Seeking exactly to the end is allowed, and a read there delivers 0 samples. Keeping
        // position_ at or below the sample count matters because span() and read() subtract it
        // from that count in unsigned arithmetic.
        if (position > data_->sampleCount())
            return TAVREL_STORAGE_RES_FILE_ERROR;
        position_ = position;
        return 0;
    }

    // Records delivered by a read of `count` samples from the current position.
    std::pair<std::size_t, std::size_t> span(uint64_t count) const
    {
        // Clamping to the remaining samples before adding avoids overflow for a huge count. With
        // 1000 samples, position 900 and count 200, end is 1000: a record at 900 is included and
        // one at 1000 is not.
        const uint64_t end = position_ + std::min<uint64_t>(count, data_->sampleCount() - position_);
        auto byPos = [](const tavrel_storage_metadata& r, uint64_t p) { return r.samplePosition < p; };
        // Binary search needs records sorted by samplePosition. write() restores that order, and
        // tests that fill records directly must do the same.
        auto first = std::lower_bound(data_->records.begin(), data_->records.end(), position_, byPos);
        auto last = std::lower_bound(data_->records.begin(), data_->records.end(), end, byPos);
        return {static_cast<std::size_t>(first - data_->records.begin()),
                static_cast<std::size_t>(last - data_->records.begin())};
    }

    // Counts the records a read of sampleCount samples would deliver from here, without moving the
    // position, so a caller can size its record buffer first. bedCount is optional.
    uint8_t get_event_count_ex(uint64_t sampleCount, uint64_t* count, uint64_t* bedCount) override
    {
        if (uint8_t r = fail("get_event_count_ex"))
            return r;
        if (!count)
            return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
        auto [first, last] = span(sampleCount);
        *count = last - first;
        if (bedCount) {
            uint64_t beds = 0;
            for (std::size_t i = first; i < last; ++i) {
                const uint16_t e = data_->records[i].elementIndex;
                // A record whose elementIndex matches no channel still counts in the total but not
                // as a bed.
                if (e < data_->channels.size() && data_->channels[e].channel_type != TAVREL_STORAGE_CHAN_TYPE_OBJECT)
                    ++beds;
            }
            *bedCount = beds;
        }
        return 0;
    }

    uint8_t get_sample_count_until_next_update_ex(uint64_t* samples, bool objectsOnly) override
    {
        if (!samples)
            return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
        for (const auto& r : data_->records) {
            // Records at the current position do not count as the next update. At position 100
            // with records at 100 and 480, the answer is 380.
            if (r.samplePosition <= position_)
                continue;
            const bool isObject = r.elementIndex < data_->channels.size() &&
                                  data_->channels[r.elementIndex].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT;
            // A record with an unknown elementIndex is not treated as an object, so it is skipped
            // here too.
            if (objectsOnly && !isObject)
                continue;
            *samples = r.samplePosition - position_;
            return 0;
        }
        *samples = data_->sampleCount() - position_;
        return 0;
    }

    // Shared body of read_float and read_int. The offset applies to the caller's buffers, while
    // the source index starts at position_. Null planes skip the audio, but the position still
    // advances. The records buffer must have room for everything span(count) selects, and
    // positions in the copied records stay absolute.
    template <typename T>
    uint8_t read(T** planes, tavrel_storage_metadata* records, uint64_t count, uint64_t offset, uint64_t* read,
                 const char* op)
    {
        if (uint8_t r = fail(op))
            return r;
        const uint64_t n = std::min<uint64_t>(count, data_->sampleCount() - position_);
        for (std::size_t c = 0; planes && c < data_->planes.size(); ++c) {
            for (uint64_t i = 0; i < n; ++i) {
                const float v = data_->planes[c][position_ + i];
                if constexpr (std::is_same_v<T, float>)
                    planes[c][offset + i] = v;
                else
                    planes[c][offset + i] = static_cast<int32_t>(v * 8388608.0f) * 256;
            }
        }
        // Must run before position_ advances, since span() starts from the current position.
        auto [first, last] = span(count);
        if (records)
            std::copy(data_->records.begin() + first, data_->records.begin() + last, records);
        position_ += n;
        if (read)
            *read = n;
        return 0;
    }

    // Shared body of write_float and write_int. Samples are appended to the end of each plane
    // whatever position_ is, and offset selects where to start in the caller's buffers.
    template <typename T>
    uint8_t write(T** planes, uint64_t offset, uint64_t count, const tavrel_storage_metadata* records,
                  uint64_t recordCount, const char* op)
    {
        if (uint8_t r = fail(op))
            return r;
        if (mode_ == TAVREL_STORAGE_OPEN_MODE_READ_ONLY)
            return TAVREL_STORAGE_RES_FILE_ERROR;
        for (std::size_t c = 0; c < data_->planes.size(); ++c) {
            for (uint64_t i = 0; i < count; ++i) {
                if constexpr (std::is_same_v<T, float>)
                    data_->planes[c].push_back(planes[c][offset + i]);
                else
                    data_->planes[c].push_back(static_cast<float>(planes[c][offset + i] / 256) / 8388608.0f);
            }
        }
        data_->records.insert(data_->records.end(), records, records + recordCount);
        // The sort keeps the order span() relies on. Being stable, it leaves records with equal
        // positions in the order they were written.
        std::stable_sort(data_->records.begin(), data_->records.end(),
                         [](const auto& a, const auto& b) { return a.samplePosition < b.samplePosition; });
        return 0;
    }

    uint8_t read_float(float** p, tavrel_storage_metadata* r, uint64_t n, uint64_t o, uint64_t* read) override
    {
        // The parameter named read hides the member template, so the call has to go through this.
        return this->read(p, r, n, o, read, "read_float");
    }
    uint8_t write_float(float** p, uint64_t o, uint64_t n, const tavrel_storage_metadata* r, uint64_t rc) override
    {
        return write(p, o, n, r, rc, "write_float");
    }
    uint8_t read_int(int32_t** p, tavrel_storage_metadata* r, uint64_t n, uint64_t o, uint64_t* read) override
    {
        return this->read(p, r, n, o, read, "read_int");
    }
    uint8_t write_int(int32_t** p, uint64_t o, uint64_t n, const tavrel_storage_metadata* r, uint64_t rc) override
    {
        return write(p, o, n, r, rc, "write_int");
    }

    uint8_t get_master_file_list_count(uint64_t* count) override
    {
        if (!count)
            return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
        *count = data_->fileList.size();
        return 0;
    }
    const char* get_master_file_list_item(uint64_t index) override
    {
        return index < data_->fileList.size() ? data_->fileList[index].c_str() : nullptr;
    }

    // The which argument picks the setting: 0 head track mode, 1 binaural render mode, 2 trim
    // bypass. The value is returned even when valid is 0, so callers must check valid; either
    // output may be null.
    uint8_t getProgram(int which, uint16_t channel, uint8_t* valid, uint8_t* value)
    {
        if (channel >= data_->programValid[which].size())
            return TAVREL_STORAGE_RES_INDEX_OUT_OF_RANGE;
        if (valid)
            *valid = data_->programValid[which][channel];
        if (value)
            *value = data_->programValue[which][channel];
        return 0;
    }
    void setProgram(int which, uint16_t channel, uint8_t value)
    {
        if (channel < data_->programValid[which].size()) {
            data_->programValid[which][channel] = 1;
            data_->programValue[which][channel] = value;
        }
    }
    uint8_t get_program_head_track_mode(uint16_t c, uint8_t* valid, uint8_t* value) override
    {
        return getProgram(0, c, valid, value);
    }
    void set_program_head_track_mode(uint16_t c, uint8_t value) override { setProgram(0, c, value); }
    uint8_t get_program_binaural_render_mode(uint16_t c, uint8_t* valid, uint8_t* value) override
    {
        return getProgram(1, c, valid, value);
    }
    void set_program_binaural_render_mode(uint16_t c, uint8_t value) override { setProgram(1, c, value); }
    uint8_t get_program_trim_bypass(uint16_t c, uint8_t* valid, uint8_t* value) override
    {
        return getProgram(2, c, valid, value);
    }
    void set_program_trim_bypass(uint16_t c, uint8_t value) override { setProgram(2, c, value); }

    uint8_t set_video_frame_rate(uint8_t code) override
    {
        if (!data_->supportsVideoFrameRate)
            return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
        // Stored in the same content info that set_content_info replaces as a whole, so a later
        // call to that overwrites this code.
        data_->contentInfo.video_frame_rate = code;
        return 0;
    }
    uint8_t get_open_mode() override { return mode_; }

private:
    std::shared_ptr<FakeMasterData> data_;
    std::string path_;
    uint8_t mode_;
    uint64_t position_ = 0;
};

// Open callback. On failure the new FakeMaster is deleted and outMaster is left untouched; on
// success the raw pointer passes to the caller.
uint8_t fake_open(tavrel_storage_sys_s*, const char* path, uint8_t mode, tavrel_storage_progress_callback progress,
                  void* user, tavrel_storage_master_i** outMaster, const tavrel_storage_master_desc** outDesc)
{
    std::shared_ptr<FakeMasterData> data = get_fake_master(path);
    if (!data)
        return TAVREL_STORAGE_RES_FILE_ERROR;
    auto* master = new FakeMaster(data, path, mode);
    const uint8_t r = master->open(path, mode, progress, user, outDesc);
    if (r != 0) {
        delete master;
        return r;
    }
    *outMaster = master;
    return 0;
}

// Create callback. Planted failures are looked up in the new data, not in an entry already stored
// under the path.
uint8_t fake_create(tavrel_storage_sys_s*, const char* path, uint8_t mode, const tavrel_storage_master_desc* desc,
                    tavrel_storage_master_i** outMaster)
{
    auto data = std::make_shared<FakeMasterData>();
    tavrel_storage_set_content_info_defaults(&data->contentInfo);
    tavrel_storage_set_ovp_metadata_defaults(&data->ovp);
    for (auto& sp : data->spConfigs)
        tavrel_storage_set_sp_config_defaults(&sp);
    auto* master = new FakeMaster(data, path, mode);
    const uint8_t r = master->create(path, mode, desc);
    if (r != 0) {
        delete master;
        return r;
    }
    // Stored only after create() succeeds, so a failed create leaves an existing entry for the
    // path in place.
    put_fake_master(path, data);
    *outMaster = master;
    return 0;
}

}  // namespace

// Builds silent audio with beds first and objects after them. beds + objects must fit in 16 bits.
std::shared_ptr<FakeMasterData> FakeMasterData::make(uint16_t beds, uint16_t objects, uint64_t samples,
                                                     uint32_t sampleRate)
{
    auto data = std::make_shared<FakeMasterData>();
    const uint16_t count = static_cast<uint16_t>(beds + objects);
    data->channels.resize(count);
    for (uint16_t c = 0; c < count; ++c) {
        tavrel_storage_channel_desc& ch = data->channels[c];
        if (c < beds) {
            ch.channel_id = c;
            // Bed types cycle through 0 to 18, so bed 19 gets type 0 again.
            ch.channel_type = static_cast<uint8_t>(c % 19);
            ch.number = 0;
        } else {
            // Object numbering restarts at 1. With 2 beds and 2 objects the ids are 0, 1, 1, 2, so
            // an id alone does not identify a channel; the type is needed as well.
            ch.channel_id = static_cast<uint16_t>(c - beds + 1);
            ch.channel_type = TAVREL_STORAGE_CHAN_TYPE_OBJECT;
            ch.number = static_cast<uint16_t>(c - beds + 1);
        }
    }
    data->desc.master_type = TAVREL_STORAGE_MASTER_TYPE_TEST;
    data->desc.audio_sample_rate_hz = sampleRate;
    data->desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    data->desc.channel_count = count;
    data->desc.channels = data->channels.data();
    data->planes.assign(count, std::vector<float>(samples, 0.0f));
    data->descTexts.assign(count, "");
    data->groupTexts.assign(count, "");
    for (auto& v : data->programValid)
        v.assign(count, 0);
    for (auto& v : data->programValue)
        v.assign(count, 0);
    tavrel_storage_set_content_info_defaults(&data->contentInfo);
    tavrel_storage_set_ovp_metadata_defaults(&data->ovp);
    for (auto& sp : data->spConfigs)
        tavrel_storage_set_sp_config_defaults(&sp);
    for (auto& t : data->trims)
        tavrel_storage_set_trim_mode_record_defaults(&t);
    return data;
}

// Fills each plane with a repeating ramp, shifted by 4099 steps per channel so that swapped
// channels can be noticed. Channel 0 starts at -1.0 and channel 1 at -28669/32768. The peak is
// 32767/32768, and since values are whole multiples of 1/32768 they survive the 24-bit conversion
// in read() and write() exactly.
void FakeMasterData::fillRamp()
{
    for (std::size_t c = 0; c < planes.size(); ++c) {
        for (std::size_t i = 0; i < planes[c].size(); ++i)
            planes[c][i] = static_cast<float>(static_cast<int32_t>((c * 4099 + i) % 65536) - 32768) / 32768.0f;
    }
}

// Replaces any entry already under the path. Masters opened on the old data keep it alive and go
// on using it.
void put_fake_master(const std::string& path, std::shared_ptr<FakeMasterData> data)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    table()[path] = std::move(data);
}

// Returns a shared pointer copied under the lock, so the data stays valid even if the entry is
// replaced or cleared afterwards.
std::shared_ptr<FakeMasterData> get_fake_master(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = table().find(path);
    return it == table().end() ? nullptr : it->second;
}

// Empties the table so later opens fail with a file error. Masters still open keep their data.
void clear_fake_masters()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    table().clear();
}

// Call this on a system before opening or creating masters of the test type through it. The
// callbacks are local to this source file, so registration is how other code reaches them.
void register_fake_masters(tavrel_storage_sys_s* sys)
{
    tavrel_storage_register_open(sys, TAVREL_STORAGE_MASTER_TYPE_TEST, fake_open);
    tavrel_storage_register_create(sys, TAVREL_STORAGE_MASTER_TYPE_TEST, fake_create);
}

}  // namespace vantor_test
