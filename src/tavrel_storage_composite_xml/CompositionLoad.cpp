/*
 * Lets one load open a file once and use it through several independent handles. The outermost
 * CompositionLoad on a thread supplies the state, and nested ones find it through current().
 * open() identifies a file by device and inode, opens it on first request and wraps the shared
 * master in a new handle each time. Handles seek the master back to their own position before
 * reading, so their reads can interleave. Both the state and the handles hold the master by shared
 * pointer, so a handle may outlive the load.
 */
#include "CompositionLoad.h"

#include <sys/stat.h>

namespace tavrel_storage {

// The one master opened for a file in a load. Each handle remembers its own position; the master
// is placed there again whenever another handle moved it last.
struct SharedMaster {
    // Becomes null once a handle's close() has closed it, which tells the destructor to leave it
    // alone.
    tavrel_storage_master_i* master = nullptr;
    uint64_t handles = 0;  // handed out so far; each handle's number tells them apart
    uint64_t placedBy = 0;  // the handle that moved the master last, 0 for none

    explicit SharedMaster(tavrel_storage_master_i* opened) : master(opened) {}
    // Closes the master when the last reference goes without a handle's close() having done it,
    // for instance when the load's state is the last holder. The result is lost here.
    ~SharedMaster()
    {
        if (master)
            tavrel_storage_master_close(master);
    }
    // A copy would close the same master a second time.
    SharedMaster(const SharedMaster&) = delete;
    SharedMaster& operator=(const SharedMaster&) = delete;
};

namespace {

// Presents the shared master as if it were the caller's own. Calls that don't depend on position
// are forwarded directly, so a setting made through one handle reaches the master that the others
// use too. After close() the handle has no master, and the forwarding calls must not be used.
class SharedMasterHandle : public tavrel_storage_master_i {
public:
    // Numbers start at 1, which leaves 0 free to mean that no handle has placed the master.
    explicit SharedMasterHandle(std::shared_ptr<SharedMaster> shared)
        : shared_(std::move(shared)), number_(++shared_->handles)
    {
    }

    // A handle exists only over a master that is already open, so opening or creating through it
    // is refused.
    uint8_t open(const char*, uint8_t, tavrel_storage_progress_callback, void*, const tavrel_storage_master_desc**) override
    {
        return TAVREL_STORAGE_RES_FILE_ERROR;
    }
    uint8_t create(const char*, uint8_t, const tavrel_storage_master_desc*) override
    {
        return TAVREL_STORAGE_RES_FILE_ERROR;
    }
    uint8_t flush(tavrel_storage_progress_callback progress, void* user) override { return m()->flush(progress, user); }
    uint8_t close() override
    {
        // The last handle closes the master and reports how that went.
        uint8_t status = TAVREL_STORAGE_RES_SUCCESS;
        // While the load's state still holds the file the count is at least 2, so closing a handle
        // during the load merely drops its reference. Setting the pointer to null before the reset
        // keeps the destructor from closing again. A repeated close() finds no reference and
        // reports success.
        if (shared_ && shared_.use_count() == 1) {
            status = tavrel_storage_master_close(shared_->master);
            shared_->master = nullptr;
        }
        shared_.reset();
        return status;
    }
    uint8_t pre_buffer_metadata(tavrel_storage_progress_callback progress, void* user) override
    {
        const uint8_t r = m()->pre_buffer_metadata(progress, user);
        // Clearing the mark makes the next positioned call seek again, even when it comes from
        // this same handle; position_ itself is untouched.
        shared_->placedBy = 0;  // may have moved it
        return r;
    }
    unsigned get_channel_desc_text_capacity() override { return m()->get_channel_desc_text_capacity(); }
    void set_channel_desc_text(uint16_t channel, const char* text) override { m()->set_channel_desc_text(channel, text); }
    const char* get_channel_desc_text(uint16_t channel) override { return m()->get_channel_desc_text(channel); }
    unsigned get_channel_group_text_capacity() override { return m()->get_channel_group_text_capacity(); }
    void set_channel_group_text(uint16_t channel, const char* text) override
    {
        m()->set_channel_group_text(channel, text);
    }
    const char* get_channel_group_text(uint16_t channel) override { return m()->get_channel_group_text(channel); }
    uint64_t get_sample_count() override { return m()->get_sample_count(); }
    void set_content_info(const tavrel_storage_content_info* info) override { m()->set_content_info(info); }
    const tavrel_storage_content_info* get_content_info() override { return m()->get_content_info(); }
    const tavrel_storage_sp_config* get_int_mezz_sp_config() override { return m()->get_int_mezz_sp_config(); }
    const tavrel_storage_sp_config* get_emission_sp_config() override { return m()->get_emission_sp_config(); }
    const tavrel_storage_sp_config* get_ldr_sp_config() override { return m()->get_ldr_sp_config(); }
    void set_ovp_metadata(const tavrel_storage_ovp_metadata* ovp) override { m()->set_ovp_metadata(ovp); }
    const tavrel_storage_ovp_metadata* get_ovp_metadata() override { return m()->get_ovp_metadata(); }
    const tavrel_storage_trim_mode_record* get_trim_mode_record(uint8_t config) override
    {
        return m()->get_trim_mode_record(config);
    }
    void set_trim_mode_record(uint8_t config, const tavrel_storage_trim_mode_record* trim) override
    {
        m()->set_trim_mode_record(config, trim);
    }
    // Needs no place() first, since it sets the position itself. A failed seek leaves the
    // remembered position as it was.
    uint8_t seek(uint64_t position) override
    {
        const uint8_t r = m()->seek(position);
        if (r == TAVREL_STORAGE_RES_SUCCESS) {
            position_ = position;
            shared_->placedBy = number_;
        }
        return r;
    }
    uint8_t get_event_count_ex(uint64_t sampleCount, uint64_t* count, uint64_t* bedCount) override
    {
        if (uint8_t r = place())
            return r;
        return m()->get_event_count_ex(sampleCount, count, bedCount);
    }
    uint8_t get_sample_count_until_next_update_ex(uint64_t* samples, bool objectsOnly) override
    {
        if (uint8_t r = place())
            return r;
        return m()->get_sample_count_until_next_update_ex(samples, objectsOnly);
    }
    uint8_t read_float(float** planes, tavrel_storage_metadata* records, uint64_t sampleCount, uint64_t planeOffset,
                       uint64_t* samplesRead) override
    {
        // Say handle 1 reads 480 samples from 0 and handle 2 then reads from its own 0. The mark
        // is now 2, so the next read by handle 1 first seeks to 480. Had handle 2 not intervened,
        // the mark would still be 1 and no seek would be made.
        if (uint8_t r = place())
            return r;
        // Counted in a local so that the position advances even if the caller passes no
        // samplesRead.
        uint64_t got = 0;
        const uint8_t r = m()->read_float(planes, records, sampleCount, planeOffset, &got);
        return advanced(r, got, samplesRead);
    }
    uint8_t write_float(float** planes, uint64_t planeOffset, uint64_t sampleCount,
                        const tavrel_storage_metadata* records, uint64_t recordCount) override
    {
        return m()->write_float(planes, planeOffset, sampleCount, records, recordCount);
    }
    uint8_t read_int(int32_t** planes, tavrel_storage_metadata* records, uint64_t sampleCount, uint64_t planeOffset,
                     uint64_t* samplesRead) override
    {
        if (uint8_t r = place())
            return r;
        uint64_t got = 0;
        const uint8_t r = m()->read_int(planes, records, sampleCount, planeOffset, &got);
        return advanced(r, got, samplesRead);
    }
    uint8_t write_int(int32_t** planes, uint64_t planeOffset, uint64_t sampleCount,
                      const tavrel_storage_metadata* records, uint64_t recordCount) override
    {
        return m()->write_int(planes, planeOffset, sampleCount, records, recordCount);
    }
    uint8_t get_master_file_list_count(uint64_t* count) override { return m()->get_master_file_list_count(count); }
    const char* get_master_file_list_item(uint64_t index) override { return m()->get_master_file_list_item(index); }
    uint8_t get_program_head_track_mode(uint16_t channel, uint8_t* valid, uint8_t* value) override
    {
        return m()->get_program_head_track_mode(channel, valid, value);
    }
    void set_program_head_track_mode(uint16_t channel, uint8_t value) override
    {
        m()->set_program_head_track_mode(channel, value);
    }
    uint8_t get_program_binaural_render_mode(uint16_t channel, uint8_t* valid, uint8_t* value) override
    {
        return m()->get_program_binaural_render_mode(channel, valid, value);
    }
    void set_program_binaural_render_mode(uint16_t channel, uint8_t value) override
    {
        m()->set_program_binaural_render_mode(channel, value);
    }
    uint8_t get_program_trim_bypass(uint16_t channel, uint8_t* valid, uint8_t* value) override
    {
        return m()->get_program_trim_bypass(channel, valid, value);
    }
    void set_program_trim_bypass(uint16_t channel, uint8_t value) override { m()->set_program_trim_bypass(channel, value); }
    uint8_t set_video_frame_rate(uint8_t code) override { return m()->set_video_frame_rate(code); }
    uint8_t get_open_mode() override { return m()->get_open_mode(); }
    uint8_t get_channel_file_id(uint16_t channel, uint32_t* id) override
    {
        return m()->get_channel_file_id(channel, id);
    }

private:
    tavrel_storage_master_i* m() const { return shared_->master; }

    // Puts the master where this handle left it, if another handle moved it since.
    uint8_t place()
    {
        // Consecutive calls from one handle skip the seek, because the master is still where that
        // handle's last read ended.
        if (shared_->placedBy == number_)
            return TAVREL_STORAGE_RES_SUCCESS;
        const uint8_t r = m()->seek(position_);
        // Marked only after success, so a failed seek is tried again on the next call.
        if (r == TAVREL_STORAGE_RES_SUCCESS)
            shared_->placedBy = number_;
        return r;
    }
    uint8_t advanced(uint8_t status, uint64_t got, uint64_t* samplesRead)
    {
        // Whatever was delivered counts, even when the status is an error, which keeps position_
        // in step with the number reported to the caller.
        position_ += got;
        if (samplesRead)
            *samplesRead = got;
        return status;
    }

    // Must stay declared ahead of number_: members are initialised in declaration order, and
    // number_ is taken from the counter inside shared_.
    std::shared_ptr<SharedMaster> shared_;
    uint64_t number_;
    // A handle that was never moved starts at 0, whatever the others have read by then.
    uint64_t position_ = 0;
};

}  // namespace

// Returns a reference so that the constructor and destructor can assign the pointer. It is
// thread-local, so loads on different threads share no masters.
CompositionLoad::State*& CompositionLoad::current()
{
    thread_local State* state = nullptr;
    return state;
}

CompositionLoad::CompositionLoad()
{
    // A nested load leaves the pointer alone and its own_ unused, so compositions within
    // compositions share the outermost state.
    if (!current()) {
        current() = &own_;
        owner_ = true;
    }
}

CompositionLoad::~CompositionLoad()
{
    // Only the owner clears the pointer, and it does so before own_ is destroyed. Nested loads
    // must therefore end before the owner does, on the same thread.
    if (owner_)
        current() = nullptr;
}

// Gives the caller a new handle on the file, plus the expansion recorded for it, if there is one.
// The three output pointers are written without a check and must be valid. The progress callback
// is used only when the file is actually opened, not when an already open master is reused.
uint8_t CompositionLoad::open(tavrel_storage_sys_s* sys, const std::string& path,
                              tavrel_storage_progress_callback progress, void* user,
                              tavrel_storage_master_i** outMaster, const tavrel_storage_master_desc** outDesc,
                              Expansion* expansion)
{
    State& state = *current();
    *outMaster = nullptr;
    *outDesc = nullptr;
    *expansion = Expansion();
    // The file itself, not its spelling. A file that cannot be found fails to open below.
    struct stat info{};
    const bool identified = ::stat(path.c_str(), &info) == 0;
    // Links and different spellings of a path lead to the same key. If stat fails the key is just
    // zeros, so identified is tested before any entry found by it is used.
    const std::pair<uint64_t, uint64_t> key{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    auto found = identified ? state.opened.find(key) : state.opened.end();
    if (found == state.opened.end()) {
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        // Read-only regardless of how the composition itself was opened.
        const uint8_t r = tavrel_storage_master_open(sys, path.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_ONLY, progress,
                                                     user, &master, &desc);
        if (r != TAVREL_STORAGE_RES_SUCCESS)
            return r;
        Opened opened;
        // Until the SharedMaster exists nothing owns the raw master, so a failed allocation has to
        // close it here.
        try {
            opened.shared = std::make_shared<SharedMaster>(master);
        } catch (...) {
            tavrel_storage_master_close(master);
            throw;
        }
        opened.desc = desc;
        // Without an identity the master cannot be kept for reuse. The handle becomes its only
        // holder once opened goes out of scope, so closing that handle closes the master.
        if (!identified) {
            *outMaster = new SharedMasterHandle(opened.shared);
            *outDesc = desc;
            return TAVREL_STORAGE_RES_SUCCESS;
        }
        // The state keeps its own reference, so the master stays open for later requests even if
        // every handle is closed in the meantime.
        found = state.opened.emplace(key, std::move(opened)).first;
    }
    *outMaster = new SharedMasterHandle(found->second.shared);
    *outDesc = found->second.desc;
    auto known = state.expansions.find(key);
    // An entry exists only if setExpansion() was called for this file earlier in the load;
    // otherwise the caller gets the empty Expansion set above.
    if (identified && known != state.expansions.end())
        *expansion = known->second;
    return TAVREL_STORAGE_RES_SUCCESS;
}

// Uses the same device and inode key as open(), so the expansion is found under any spelling of
// the path. A later call for the same file replaces the earlier value, and a path that stat cannot
// find is ignored. A CompositionLoad must be alive on this thread.
void CompositionLoad::setExpansion(const std::string& path, const Expansion& expansion)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0)
        current()->expansions[{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)}] = expansion;
}

}  // namespace tavrel_storage
