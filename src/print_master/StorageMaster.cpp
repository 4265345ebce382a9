/*
 * Implements the master interface on top of a storage made by a factory. Either open or create
 * obtains the storage, after which buildLayout derives the channel tables from its descriptor and
 * loadSettings fills the cached settings that the getters hand out. Setters for program-level
 * settings change the cache first and, on a usable writable master, the descriptor too. They mark
 * the master unsaved, and flush or close then writes it. Guarded storage calls turn exceptions
 * into status codes, and setters without a result log them.
 */
#include "StorageMaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>

#include "ovmd/OvmdSettings.h"
#include "print_master/ExceptionStatus.h"
#include "print_master/FrameRate.h"
#include "print_master/GenericPrintmasterStorageDesc.h"
#include "print_master/MetadataRecordConversion.h"
#include "rules/BedChannelLabels.h"

namespace tavrel_storage {

namespace {

constexpr const char* kLoggerName = "StorageMaster";
// The highest valid configuration, not the count: 0 to 8 are nine records, so loops and checks
// compare with <=.
constexpr uint8_t kMaxTrimConfig = 8;
constexpr uint16_t kObjectBedNumberLimit = 0xffff;

// Relays the framework's bool callback to the caller's u8 callback (non-zero stops) and
// remembers a stop, so a stopped operation never counts as success.
struct ProgressRelay {
    tavrel_storage_progress_callback callback;
    void* user;
    bool stopped = false;

    static bool call(float fraction, void* context)
    {
        auto* relay = static_cast<ProgressRelay*>(context);
        // Once stopped, the caller is not called again, even if the storage goes on reporting
        // before it gives up.
        if (relay->stopped)
            return false;
        if (relay->callback(fraction, relay->user) != 0)
            relay->stopped = true;
        return !relay->stopped;
    }
    // Without a caller's callback the storage gets none either, because call() would otherwise
    // invoke a null pointer.
    ProgressCallback function() const { return callback ? &ProgressRelay::call : nullptr; }
};

uint8_t public_sample_format(uint32_t internal)
{
    // Descriptor codes 1 to 4 become public codes 0 to 3. Anything else gives 0xff, which
    // buildLayout rejects; create applies the opposite shift.
    return internal >= 1 && internal <= 4 ? static_cast<uint8_t>(internal - 1) : 0xff;
}

uint8_t clamp_u8(uint32_t v)
{
    // Saturates instead of wrapping: a version part of 300 is published as 255, where a plain cast
    // would give 44.
    return v > 255 ? 255 : static_cast<uint8_t>(v);
}

}  // namespace

// The getters return pointers to these members without asking whether a master is open, so the
// defaults must be in place from the start.
StorageMaster::StorageMaster(tavrel_storage_sys_s* sys, std::shared_ptr<PrintmasterStorageFactory> factory,
                             uint8_t masterType)
    : sys_(sys), factory_(std::move(factory)), masterType_(masterType)
{
    tavrel_storage_set_content_info_defaults(&contentInfo_);
    tavrel_storage_set_sp_config_defaults(&intMezzSp_);
    tavrel_storage_set_sp_config_defaults(&emissionSp_);
    tavrel_storage_set_sp_config_defaults(&ldrSp_);
    tavrel_storage_set_ovp_metadata_defaults(&ovp_);
    for (auto& trim : trims_)
        tavrel_storage_set_trim_mode_record_defaults(&trim);
}

// Destruction writes nothing: a writable master is saved by flush or close only.
StorageMaster::~StorageMaster() = default;

void StorageMaster::log(uint8_t level, const std::string& text) const
{
    tavrel_storage_log_event(sys_, kLoggerName, text.c_str(), level);
}

uint8_t StorageMaster::statusOfException(tavrel_storage_sys_s* sys, const char* where) noexcept
{
    return status_of_current_exception(sys, kLoggerName, where);
}

// The table is sorted by element id, then channel. Searching for the id paired with channel 0, the
// smallest key possible for that id, lands on its entry if there is one. An unknown id gives -1.
int32_t StorageMaster::channelOfElement(uint32_t elementId) const
{
    const auto it = std::lower_bound(elementToChannel_.begin(), elementToChannel_.end(),
                                     std::make_pair(elementId, uint16_t(0)));
    if (it == elementToChannel_.end() || it->first != elementId)
        return -1;
    return it->second;
}

// Derives the lookup tables and the public description from desc_, which must be set first. The
// count covers objects and bed channels together, and place accepts an index below the count only
// once, so success means that the indexes run from 0 to count - 1 without a gap. With 3 channels,
// indexes 0, 1, 1 fail as a duplicate and 0, 1, 3 fail as out of range. A failure can leave the
// tables half filled, so the caller must not use them then.
uint8_t StorageMaster::buildLayout()
{
    const uint32_t count = desc_->getChannelCount();
    // Channel numbers and the public count are 16-bit, and the casts further down rely on this
    // limit.
    if (count > 0xffff) {
        log(TAVREL_STORAGE_LOG_ERROR, "Too many channels: " + std::to_string(count));
        return TAVREL_STORAGE_RES_INVALID_FORMAT;
    }
    table_.assign(count, tavrel_storage_channel_desc{});
    channels_.assign(count, Channel{});
    std::vector<uint8_t> used(count, 0);
    bedChannelCount_ = 0;

    auto place = [&](uint32_t index, uint32_t elementId, uint8_t type, uint32_t number) -> uint8_t {
        // The index is tested before it reaches the vectors, which do not check it themselves.
        // Element id and number must fit the 16-bit fields of the public table.
        if (index >= count || elementId > 0xffff || number > kObjectBedNumberLimit) {
            log(TAVREL_STORAGE_LOG_ERROR, "Channel index " + std::to_string(index) + " or element id " +
                                              std::to_string(elementId) + " out of range");
            return TAVREL_STORAGE_RES_INVALID_FORMAT;
        }
        if (used[index]) {
            log(TAVREL_STORAGE_LOG_ERROR, "Two channels share the channel index " + std::to_string(index));
            return TAVREL_STORAGE_RES_DUPLICATE_CHANNEL;
        }
        used[index] = 1;
        table_[index].channel_id = static_cast<uint16_t>(elementId);
        table_[index].channel_type = type;
        table_[index].number = static_cast<uint16_t>(number);
        channels_[index].elementId = elementId;
        return TAVREL_STORAGE_RES_SUCCESS;
    };

    const uint32_t objects = desc_->getObjectCount();
    for (uint32_t i = 0; i < objects; ++i) {
        PrintmasterStorageDesc::Object* object = desc_->getObject(static_cast<int>(i));
        if (const uint8_t status = place(object->index, object->id, TAVREL_STORAGE_CHAN_TYPE_OBJECT, i))
            return status;
        // Safe to index only after place has accepted the index. The pointers lead into the
        // descriptor's own strings, so text set through a channel changes the descriptor directly,
        // and the tables must be rebuilt when the descriptor is replaced.
        channels_[object->index].description = &object->description;
        channels_[object->index].groupName = &object->groupName;
    }
    const uint32_t beds = desc_->getBedCount();
    for (uint32_t j = 0; j < beds; ++j) {
        PrintmasterStorageDesc::Bed* bed = desc_->getBed(static_cast<int>(j));
        // The marks start afresh for each bed: a label may occur in two beds, but not twice in
        // one.
        std::vector<uint8_t> labels(64, 0);
        for (const auto& channel : bed->channels) {
            const int32_t type = bed_channel_id_to_chan_type(channel->channel);
            if (type < 0) {
                log(TAVREL_STORAGE_LOG_ERROR, "Unrecognised bed channel label \"" +
                                                  std::string(bed_channel_label(channel->channel)) +
                                                  "\": no bed channel of a master carries it.");
                return TAVREL_STORAGE_RES_UNRECOGNIZED_BED_CHANNEL;
            }
            if (labels[channel->channel]) {
                log(TAVREL_STORAGE_LOG_ERROR, "Bed channels have duplicate channel label.");
                return TAVREL_STORAGE_RES_DUPLICATE_CHANNEL;
            }
            labels[channel->channel] = 1;
            if (const uint8_t status = place(channel->index, channel->id, static_cast<uint8_t>(type), j))
                return status;
            channels_[channel->index].isBed = true;
            // All channels of a bed point to the same two strings, so changing the text through
            // one of them changes it for the whole bed.
            channels_[channel->index].description = &bed->description;
            channels_[channel->index].groupName = &bed->groupName;
            ++bedChannelCount_;
        }
    }

    elementToChannel_.clear();
    elementToChannel_.reserve(count);
    for (uint32_t k = 0; k < count; ++k)
        elementToChannel_.emplace_back(channels_[k].elementId, static_cast<uint16_t>(k));
    // Sorting serves two purposes: equal ids end up side by side, so comparing neighbours finds
    // duplicates, and channelOfElement needs this order for its binary search.
    std::sort(elementToChannel_.begin(), elementToChannel_.end());
    for (std::size_t k = 1; k < elementToChannel_.size(); ++k) {
        if (elementToChannel_[k].first == elementToChannel_[k - 1].first) {
            log(TAVREL_STORAGE_LOG_ERROR, "Two channels share the element id " +
                                              std::to_string(elementToChannel_[k].first));
            return TAVREL_STORAGE_RES_DUPLICATE_CHANNEL;
        }
    }

    const uint8_t format = public_sample_format(desc_->getSampleFormat());
    if (format == 0xff) {
        log(TAVREL_STORAGE_LOG_ERROR, "Unknown sample format " + std::to_string(desc_->getSampleFormat()));
        return TAVREL_STORAGE_RES_INVALID_SAMPLE_FORMAT;
    }
    const double rate = desc_->getSampleRate();
    // Written as a negated range test so that NaN fails as well. The upper bound is the largest
    // uint32_t, which keeps the later cast defined; that cast drops the fraction, so 47952.05 is
    // published as 47952.
    if (!(rate >= 1.0 && rate <= 4294967295.0)) {
        log(TAVREL_STORAGE_LOG_ERROR, "Unsupported sample rate");
        return TAVREL_STORAGE_RES_UNSUPPORTED_SAMPLE_RATE;
    }
    const FormatVersion version = desc_->getVersion();
    publicDesc_.master_type = masterType_;
    publicDesc_.format_version[0] = clamp_u8(version.major);
    publicDesc_.format_version[1] = clamp_u8(version.minor);
    publicDesc_.format_version[2] = clamp_u8(version.micro);
    publicDesc_.audio_sample_rate_hz = static_cast<uint32_t>(rate);
    publicDesc_.sample_format = format;
    publicDesc_.channel_count = static_cast<uint16_t>(count);
    // Points into table_, so resizing that vector later would leave callers with a dangling
    // pointer unless this field is renewed.
    publicDesc_.channels = table_.empty() ? nullptr : table_.data();

    // Events are matched by element id, so even an empty state needs its id.
    state_.assign(count, InputControlEvent{});
    for (uint32_t k = 0; k < count; ++k)
        state_[k].id = channels_[k].elementId;
    eventAtStart_.assign(count, 0);
    return TAVREL_STORAGE_RES_SUCCESS;
}

std::function<void(const std::string&)> StorageMaster::settingsLog()
{
    // The function captures this and must not be kept beyond the life of the master.
    return [this](const std::string& message) { log(TAVREL_STORAGE_LOG_WARNING, message); };
}

void StorageMaster::loadSettings()
{
    // The descriptor's metadata block carries the program-level settings; frame rate, start and
    // FFOA are the descriptor's own fields and win over the block's copies.
    if (const OvmdMetadata* metadata = desc_->getMetadata()) {
        tavrel_storage_adm::ovmd_to_content_info(metadata->tavrel_ovmd, contentInfo_, settingsLog());
        tavrel_storage_adm::ovmd_to_int_mezz_sp_config(*metadata, intMezzSp_, settingsLog());
        tavrel_storage_adm::ovmd_to_emission_sp_config(*metadata, emissionSp_, settingsLog());
        tavrel_storage_adm::ovmd_to_ldr_sp_config(*metadata, ldrSp_, settingsLog());
        tavrel_storage_adm::ovmd_to_ovp_metadata(*metadata, ovp_, settingsLog());
    }
    contentInfo_.video_frame_rate = video_frame_rate_from_frame_rate(desc_->getFrameRate());
    contentInfo_.start_time_seconds = desc_->getOffset();
    const double ffoa = desc_->getFfoa();
    // NaN needs its own test because NaN < 0.0 is false. Both cases become -1.0, so readers have
    // one marker to check.
    contentInfo_.ffoa_seconds = ffoa < 0.0 || std::isnan(ffoa) ? -1.0 : ffoa;
    for (uint8_t c = 0; c <= kMaxTrimConfig; ++c)
        trims_[c] = desc_->getTrimModeRecord(c);
    refreshMasterFiles();
}

void StorageMaster::refreshMasterFiles()
{
    // Rebuilding the list ends the life of strings handed out by get_master_file_list_item. Both
    // flush and get_master_file_list_count come through here.
    masterFiles_.clear();
    const uint64_t count = desc_->getMasterFileCount();
    for (uint64_t i = 0; i < count; ++i)
        masterFiles_.push_back(desc_->getMasterFile(i).string());
}

void StorageMaster::applySeekEvent(const InputControlEvent& e, uint64_t position)
{
    const int32_t k = channelOfElement(e.id);
    // Events for elements outside the layout are ignored.
    if (k < 0)
        return;
    // A seek hands out whole states.
    InputControlEvent& s = state_[static_cast<std::size_t>(k)];
    s = e;
    s.presenceMask = ICE_ALL;
    eventAtStart_[static_cast<std::size_t>(k)] = state_record_update_flag(e, position) == 0 ? 1 : 0;
}

// Brings the per-channel state in line with the storage's current position. The states are cleared
// first because the seek may report nothing for some channel, which would otherwise keep values
// from an earlier position. The seek goes to the position already held and is made for its
// callbacks, which applySeekEvent stores. It needs storage_ and the tables from buildLayout.
void StorageMaster::resetState()
{
    for (std::size_t k = 0; k < state_.size(); ++k) {
        state_[k] = InputControlEvent{};
        state_[k].id = channels_[k].elementId;
        eventAtStart_[k] = 0;
    }
    const uint64_t position = storage_->getPosition();
    storage_->seek(position, [this, position](const InputControlEvent& e) { applySeekEvent(e, position); });
}

uint8_t StorageMaster::open(const char* path, uint8_t mode, tavrel_storage_progress_callback progress, void* user,
                            const tavrel_storage_master_desc** outDesc)
{
    if (!path || !outDesc)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    if (mode > TAVREL_STORAGE_OPEN_MODE_CREATE_OVERWRITE || !factory_)
        return TAVREL_STORAGE_RES_UNSUPPORTED;
    // The storage receives the address of this local, so it must not report progress after the
    // call has returned.
    ProgressRelay relay{progress, user};
    const uint8_t status = guarded_status(sys_, kLoggerName, "open", [&]() -> uint8_t {
        OpenOptions options;
        options.keepObjectIds = false;
        options.addUserSyncOffset = true;
        options.progress = relay.function();
        options.progressContext = &relay;
        // The mode check above also lets the two create modes through; like any mode other than
        // read-only, they open read-write here.
        options.accessMode = mode == TAVREL_STORAGE_OPEN_MODE_READ_ONLY ? PrintmasterStorage::ReadOnly
                                                                        : PrintmasterStorage::ReadWrite;
        std::shared_ptr<PrintmasterStorage> storage = factory_->openStorageAtPath(std::filesystem::path(path), options);
        // Tested before the result, so a stopped open counts as cancelled even if the storage was
        // delivered; the local pointer then releases it.
        if (relay.stopped)
            return TAVREL_STORAGE_RES_CANCELLED;
        if (!storage || !storage->getDesc()) {
            log(TAVREL_STORAGE_LOG_ERROR, "The plug-in made no storage for " + std::string(path));
            return TAVREL_STORAGE_RES_NOT_MADE;
        }
        storage_ = std::move(storage);
        desc_ = storage_->getDesc();
        // The layout is built from the member desc_, so both members are assigned before it is
        // known to be valid. On failure they are reset, and the master does not keep a storage
        // whose channels it cannot address.
        if (const uint8_t status = buildLayout()) {
            storage_.reset();
            desc_.reset();
            return status;
        }
        openMode_ = mode;
        writable_ = mode != TAVREL_STORAGE_OPEN_MODE_READ_ONLY;
        armed_ = false;
        // Both calls depend on the finished layout. The caller's pointer is written after them, so
        // it stays untouched if either throws. It refers to a member and is valid no longer than
        // the master.
        loadSettings();
        resetState();
        *outDesc = &publicDesc_;
        return TAVREL_STORAGE_RES_SUCCESS;
    });
    // A storage may also end a stopped open by throwing; it is a stop all the same.
    return relay.stopped ? static_cast<uint8_t>(TAVREL_STORAGE_RES_CANCELLED) : status;
}

// Builds a descriptor from the caller's channel table, has buildLayout check it, and then asks the
// factory for a storage with that layout. Samples and settings are not written here; the master is
// left marked unsaved for a later flush or close.
uint8_t StorageMaster::create(const char* path, uint8_t mode, const tavrel_storage_master_desc* desc)
{
    // A null channel table is accepted when the channel count is 0.
    if (!path || !desc || (desc->channel_count > 0 && !desc->channels))
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    if ((mode != TAVREL_STORAGE_OPEN_MODE_CREATE && mode != TAVREL_STORAGE_OPEN_MODE_CREATE_OVERWRITE) || !factory_)
        return TAVREL_STORAGE_RES_UNSUPPORTED;
    if (desc->sample_format > TAVREL_STORAGE_SAMPLE_FORMAT_INT32)
        return TAVREL_STORAGE_RES_INVALID_SAMPLE_FORMAT;
    if (desc->audio_sample_rate_hz == 0)
        return TAVREL_STORAGE_RES_UNSUPPORTED_SAMPLE_RATE;
    return guarded_status(sys_, kLoggerName, "create", [&]() -> uint8_t {
        // The added 1 undoes the shift of public_sample_format: public format 0 is stored as 1 and
        // read back as 0.
        auto layout = std::make_shared<GenericPrintmasterStorageDesc>(
            FrameRateCode(), -1.0, 0.0, static_cast<double>(desc->audio_sample_rate_hz), desc->sample_format + 1u);
        // Beds by bed number, channels in table order; objects by object number.
        std::map<uint16_t, PrintmasterStorageDesc::Bed> beds;
        std::vector<std::pair<uint16_t, PrintmasterStorageDesc::Object>> objects;
        for (uint16_t k = 0; k < desc->channel_count; ++k) {
            const tavrel_storage_channel_desc& c = desc->channels[k];
            if (c.channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT) {
                // The place in the caller's table becomes the channel index, so regrouping does
                // not reorder the channels. For a table of bed 1, an object and bed 0, the beds
                // are added as 0 then 1, yet their channels keep indexes 2 and 0.
                objects.emplace_back(c.number, PrintmasterStorageDesc::Object(c.channel_id, k, "", ""));
                continue;
            }
            const int32_t label = chan_type_to_bed_channel_id(c.channel_type);
            if (label == kNoBedChannelId) {
                log(TAVREL_STORAGE_LOG_ERROR, "Unrecognised channel type " + std::to_string(c.channel_type));
                return TAVREL_STORAGE_RES_UNRECOGNIZED_BED_CHANNEL;
            }
            // The map makes an empty bed at the first channel with a given number, and later
            // channels with that number join it.
            beds[c.number].addChannel(
                PrintmasterStorageDesc::BedChannel(c.channel_id, static_cast<uint32_t>(label), k));
        }
        // Objects with equal numbers keep their table order. The numbers serve for sorting only:
        // buildLayout numbers objects by their position in the descriptor, so if objects 5 and 9
        // are the only ones and stay in this order, they are published as 0 and 1.
        std::stable_sort(objects.begin(), objects.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& bed : beds)
            layout->addBed(bed.second);
        for (const auto& object : objects)
            layout->addObject(object.second);

        // The layout is checked before any file is made.
        desc_ = layout;
        if (const uint8_t status = buildLayout()) {
            desc_.reset();
            return status;
        }

        OpenOptions options;
        options.keepObjectIds = true;
        options.accessMode = PrintmasterStorage::ReadWrite;
        std::shared_ptr<PrintmasterStorage> storage =
            factory_->createStorage(std::filesystem::path(path), layout, options);
        if (!storage) {
            desc_.reset();
            log(TAVREL_STORAGE_LOG_ERROR, "The plug-in made no storage for " + std::string(path));
            return TAVREL_STORAGE_RES_NOT_MADE;
        }
        storage_ = std::move(storage);
        // The storage may use a descriptor of its own instead of the one passed in. The text
        // pointers in channels_ still lead into the first descriptor, so the tables have to be
        // rebuilt from the new one.
        if (std::shared_ptr<PrintmasterStorageDesc> own = storage_->getDesc(); own && own != desc_) {
            desc_ = own;
            if (const uint8_t status = buildLayout())
                return status;
        }
        openMode_ = mode;
        writable_ = true;
        armed_ = false;
        unsaved_ = true;  // a new master is saved at least once
        contentInfo_.video_frame_rate = TAVREL_STORAGE_VIDEO_FRAME_RATE_NOT_INDICATED;
        loadSettings();
        return TAVREL_STORAGE_RES_SUCCESS;
    });
}

// Arming waits for the first write, so merely opening a master for writing does not arm it. Later
// calls return at once until close clears the flag. The caller must have checked that a storage
// exists.
uint8_t StorageMaster::arm()
{
    if (armed_)
        return TAVREL_STORAGE_RES_SUCCESS;
    if (!storage_->setArmed(true)) {
        log(TAVREL_STORAGE_LOG_ERROR, "The storage could not be armed for writing");
        return TAVREL_STORAGE_RES_FILE_ERROR;
    }
    armed_ = true;
    return TAVREL_STORAGE_RES_SUCCESS;
}

// Writes the master while leaving it open, so it can be called repeatedly. Read-only masters are
// refused before the storage is armed.
uint8_t StorageMaster::flush(tavrel_storage_progress_callback progress, void* user)
{
    if (!usable())
        return TAVREL_STORAGE_RES_FILE_ERROR;
    if (!writable_) {
        log(TAVREL_STORAGE_LOG_ERROR, "A master opened read-only is not written");
        return TAVREL_STORAGE_RES_UNSUPPORTED;
    }
    ProgressRelay relay{progress, user};
    const uint8_t status = guarded_status(sys_, kLoggerName, "flush", [&]() -> uint8_t {
        if (const uint8_t armStatus = arm())
            return armStatus;
        // The write is synchronous, which lets the relay live on the stack of this call.
        storage_->writeSync(relay.function(), &relay);
        refreshMasterFiles();
        return TAVREL_STORAGE_RES_SUCCESS;
    });
    // A stop outranks whatever status the write ended with. It also leaves unsaved_ as it was, so
    // changes that were pending are still written by a later flush or by close.
    if (relay.stopped)
        return TAVREL_STORAGE_RES_CANCELLED;
    if (status == TAVREL_STORAGE_RES_SUCCESS)
        unsaved_ = false;
    return status;
}

// Closing twice, or closing a master that has no storage, succeeds without doing anything. The
// first error is the one returned: a failed flush is not replaced by a failure to disarm.
uint8_t StorageMaster::close()
{
    if (closed_ || !storage_)
        return TAVREL_STORAGE_RES_SUCCESS;
    uint8_t status = TAVREL_STORAGE_RES_SUCCESS;
    if (writable_) {
        // Saved with nothing changed since: nothing to write.
        if (unsaved_)
            status = flush(nullptr, nullptr);
        // Disarming is attempted even after a failed flush, and its exception is caught here so
        // that the steps below still run.
        try {
            storage_->setArmed(false);
        } catch (...) {
            const uint8_t disarm = statusOfException(sys_, "close");
            if (status == TAVREL_STORAGE_RES_SUCCESS)
                status = disarm;
        }
        armed_ = false;
    }
    // Set even when saving failed, so a second close does not try again. A caller who wants to
    // retry has to call flush before closing.
    closed_ = true;
    return status;
}

uint8_t StorageMaster::pre_buffer_metadata(tavrel_storage_progress_callback progress, void* user)
{
    if (!usable())
        return TAVREL_STORAGE_RES_FILE_ERROR;
    // The caller's callback is used directly here, without a relay, so a non-zero result means
    // stop.
    if (progress && progress(0.0f, user) != 0)
        return TAVREL_STORAGE_RES_CANCELLED;
    // Storages hold every event once open; pre-buffering refreshes the state at the position.
    if (const uint8_t status = guarded_status(sys_, kLoggerName, "pre_buffer_metadata", [&]() -> uint8_t {
            resetState();
            return TAVREL_STORAGE_RES_SUCCESS;
        }))
        return status;
    // A stop at this point is reported as cancelled although the state has already been refreshed.
    if (progress && progress(1.0f, user) != 0)
        return TAVREL_STORAGE_RES_CANCELLED;
    return TAVREL_STORAGE_RES_SUCCESS;
}

unsigned StorageMaster::get_channel_desc_text_capacity()
{
    return kTextCapacity;
}

unsigned StorageMaster::get_channel_group_text_capacity()
{
    return kTextCapacity;
}

// Edits the descriptor's string in place. For a bed channel this renames the whole bed, as its
// channels share one description. Unknown channels and null text are ignored.
void StorageMaster::set_channel_desc_text(uint16_t channel, const char* text)
{
    if (!usable() || !text || channel >= channels_.size() || !channels_[channel].description)
        return;
    // Harmless on a read-only master, because close looks at writable_ before this flag.
    unsaved_ = true;
    try {
        // Longer text is cut to the capacity, and strnlen reads no further than that, so a full
        // buffer needs no terminating zero.
        channels_[channel].description->assign(text, strnlen(text, kTextCapacity));
    } catch (...) {
        statusOfException(sys_, "set_channel_desc_text");
    }
}

const char* StorageMaster::get_channel_desc_text(uint16_t channel)
{
    if (!usable() || channel >= channels_.size() || !channels_[channel].description)
        return "";
    // Points into the descriptor's string, so a later change of this text, also through another
    // channel of the same bed, can invalidate it.
    return channels_[channel].description->c_str();
}

void StorageMaster::set_channel_group_text(uint16_t channel, const char* text)
{
    if (!usable() || !text || channel >= channels_.size() || !channels_[channel].groupName)
        return;
    // As with the description, the group name of a bed is shared by its channels.
    unsaved_ = true;
    try {
        channels_[channel].groupName->assign(text, strnlen(text, kTextCapacity));
    } catch (...) {
        statusOfException(sys_, "set_channel_group_text");
    }
}

const char* StorageMaster::get_channel_group_text(uint16_t channel)
{
    if (!usable() || channel >= channels_.size() || !channels_[channel].groupName)
        return "";
    return channels_[channel].groupName->c_str();
}

// Returns 0 both for an empty master and after a failure; the log tells a thrown error apart.
uint64_t StorageMaster::get_sample_count()
{
    if (!usable())
        return 0;
    try {
        return storage_->getEndPosition();
    } catch (...) {
        statusOfException(sys_, "get_sample_count");
        return 0;
    }
}

void StorageMaster::set_content_info(const tavrel_storage_content_info* info)
{
    if (!info)
        return;
    // The cache is updated even when the master is closed or read-only. The getter then shows the
    // new values while the descriptor keeps the old ones.
    contentInfo_ = *info;
    if (!usable() || !writable_)
        return;
    unsaved_ = true;
    try {
        // The rate goes first because changing it can move the descriptor's start, as
        // set_video_frame_rate allows for. Setting the offset afterwards makes the given start the
        // final one.
        desc_->setFrameRate(frame_rate_from_video_frame_rate(info->video_frame_rate));
        desc_->setFfoa(info->ffoa_seconds < 0.0 || std::isnan(info->ffoa_seconds) ? -1.0 : info->ffoa_seconds);
        desc_->setOffset(info->start_time_seconds);
        // A descriptor may have no metadata block; then just its own fields are updated.
        if (OvmdMetadata* metadata = desc_->getMetadata())
            tavrel_storage_adm::content_info_to_ovmd(metadata->tavrel_ovmd, *info, settingsLog());
    } catch (...) {
        statusOfException(sys_, "set_content_info");
    }
}

const tavrel_storage_content_info* StorageMaster::get_content_info()
{
    return &contentInfo_;
}

// The three configurations of this type have no setter. They hold defaults until loadSettings
// fills them from the metadata block.
const tavrel_storage_sp_config* StorageMaster::get_int_mezz_sp_config()
{
    return &intMezzSp_;
}

const tavrel_storage_sp_config* StorageMaster::get_emission_sp_config()
{
    return &emissionSp_;
}

const tavrel_storage_sp_config* StorageMaster::get_ldr_sp_config()
{
    return &ldrSp_;
}

// Works in the same order as set_content_info: cache first, descriptor only on a usable writable
// master.
void StorageMaster::set_ovp_metadata(const tavrel_storage_ovp_metadata* ovp)
{
    if (!ovp)
        return;
    ovp_ = *ovp;
    if (!usable() || !writable_)
        return;
    unsaved_ = true;
    try {
        if (OvmdMetadata* metadata = desc_->getMetadata())
            tavrel_storage_adm::ovp_metadata_to_ovmd(*metadata, *ovp, settingsLog());
    } catch (...) {
        statusOfException(sys_, "set_ovp_metadata");
    }
}

const tavrel_storage_ovp_metadata* StorageMaster::get_ovp_metadata()
{
    return &ovp_;
}

const tavrel_storage_trim_mode_record* StorageMaster::get_trim_mode_record(uint8_t config)
{
    // A configuration above 8 gives null rather than a default record, so callers must test the
    // result.
    return config <= kMaxTrimConfig ? &trims_[config] : nullptr;
}

void StorageMaster::set_trim_mode_record(uint8_t config, const tavrel_storage_trim_mode_record* trim)
{
    if (!trim || config > kMaxTrimConfig)
        return;
    trims_[config] = *trim;
    if (!usable() || !writable_)
        return;
    unsaved_ = true;
    try {
        desc_->setTrimModeRecord(config, *trim);
        if (OvmdMetadata* metadata = desc_->getMetadata()) {
            // The conversion takes the full set of records, not just the changed one. trims_
            // already contains the new record at this point, so the other eight are passed on with
            // their current values.
            std::map<uint8_t, tavrel_storage_trim_mode_record> trims;
            for (uint8_t c = 0; c <= kMaxTrimConfig; ++c)
                trims[c] = trims_[c];
            tavrel_storage_adm::trim_mode_records_to_ovmd(*metadata, trims, settingsLog());
        }
    } catch (...) {
        statusOfException(sys_, "set_trim_mode_record");
    }
}

uint8_t StorageMaster::get_master_file_list_count(uint64_t* count)
{
    if (!count)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    *count = 0;
    if (!usable())
        return TAVREL_STORAGE_RES_FILE_ERROR;
    return guarded_status(sys_, kLoggerName, "get_master_file_list_count", [&]() -> uint8_t {
        // The list is read afresh on each count, so callers should ask for the count before
        // fetching items.
        refreshMasterFiles();
        *count = masterFiles_.size();
        return TAVREL_STORAGE_RES_SUCCESS;
    });
}

const char* StorageMaster::get_master_file_list_item(uint64_t index)
{
    // Reads the cached list without touching the storage, so items remain available after close.
    // An index past the end gives an empty string.
    if (index >= masterFiles_.size())
        return "";
    return masterFiles_[index].c_str();
}

// Shared by the three program getters, where the bit selects the setting. The query event carries
// the element id and that bit, and the storage fills in the matching field.
uint8_t StorageMaster::getProgramSetting(uint16_t channel, uint16_t bit, uint8_t* valid, uint8_t* value)
{
    if (!valid || !value)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    if (!usable())
        return TAVREL_STORAGE_RES_FILE_ERROR;
    if (channel >= channels_.size())
        return TAVREL_STORAGE_RES_INDEX_OUT_OF_RANGE;
    return guarded_status(sys_, kLoggerName, "get_program_setting", [&]() -> uint8_t {
        InputControlEvent e;
        e.id = channels_[channel].elementId;
        e.presenceMask = bit;
        *valid = storage_->getEventAttributeStatic(e) ? 1 : 0;
        // The value is written even when valid is 0, so callers must look at valid first. The last
        // branch takes every bit not named above it; a further setting needs a branch of its own.
        if (bit == ICE_HEAD_TRACK_MODE)
            *value = head_track_mode_from_event(e.headTrackMode);
        else if (bit == ICE_BINAURAL_RENDER_MODE)
            *value = binaural_render_mode_from_event(e.binauralRenderMode);
        else
            *value = e.trimBypass != 0 ? 1 : 0;
        return TAVREL_STORAGE_RES_SUCCESS;
    });
}

// Counterpart of getProgramSetting for the three program setters. The change is passed to the
// storage on a read-only master too, but does not mark it unsaved. Failures are only logged, as
// there is no result to return.
void StorageMaster::setProgramSetting(uint16_t channel, uint16_t bit, uint8_t value)
{
    if (!usable() || channel >= channels_.size())
        return;
    unsaved_ = unsaved_ || writable_;
    try {
        InputControlEvent e;
        e.id = channels_[channel].elementId;
        e.presenceMask = bit;
        if (bit == ICE_HEAD_TRACK_MODE)
            e.headTrackMode = head_track_mode_to_event(value);
        else if (bit == ICE_BINAURAL_RENDER_MODE)
            e.binauralRenderMode = binaural_render_mode_to_event(value);
        else
            e.trimBypass = value != 0 ? 1 : 0;
        storage_->setEventAttributeStatic(e);
    } catch (...) {
        statusOfException(sys_, "set_program_setting");
    }
}

uint8_t StorageMaster::get_program_head_track_mode(uint16_t channel, uint8_t* valid, uint8_t* value)
{
    return getProgramSetting(channel, ICE_HEAD_TRACK_MODE, valid, value);
}

void StorageMaster::set_program_head_track_mode(uint16_t channel, uint8_t value)
{
    setProgramSetting(channel, ICE_HEAD_TRACK_MODE, value);
}

uint8_t StorageMaster::get_program_binaural_render_mode(uint16_t channel, uint8_t* valid, uint8_t* value)
{
    return getProgramSetting(channel, ICE_BINAURAL_RENDER_MODE, valid, value);
}

void StorageMaster::set_program_binaural_render_mode(uint16_t channel, uint8_t value)
{
    setProgramSetting(channel, ICE_BINAURAL_RENDER_MODE, value);
}

uint8_t StorageMaster::get_program_trim_bypass(uint16_t channel, uint8_t* valid, uint8_t* value)
{
    return getProgramSetting(channel, ICE_TRIM_BYPASS, valid, value);
}

void StorageMaster::set_program_trim_bypass(uint16_t channel, uint8_t value)
{
    setProgramSetting(channel, ICE_TRIM_BYPASS, value);
}

uint8_t StorageMaster::set_video_frame_rate(uint8_t code)
{
    if (code > TAVREL_STORAGE_VIDEO_FRAME_RATE_30)
        return TAVREL_STORAGE_RES_UNSUPPORTED_FRAME_RATE;
    if (!usable())
        return TAVREL_STORAGE_RES_FILE_ERROR;
    return guarded_status(sys_, kLoggerName, "set_video_frame_rate", [&]() -> uint8_t {
        // Also on a read-only master: a print master stores no rate and gets it from its user.
        // A print master's start is timecode: its real start follows the rate.
        const double start = desc_->getOffset();
        // Marked before the rate is changed, so an exception halfway still leaves the change to be
        // saved.
        unsaved_ = unsaved_ || writable_;
        desc_->setFrameRate(frame_rate_from_video_frame_rate(code));
        // The exact comparison is intended: any shift caused by the new rate must reach the cached
        // start, while an unmoved start leaves the cached value alone.
        if (desc_->getOffset() != start)
            contentInfo_.start_time_seconds = desc_->getOffset();
        contentInfo_.video_frame_rate = code;
        return TAVREL_STORAGE_RES_SUCCESS;
    });
}

uint8_t StorageMaster::get_open_mode()
{
    return openMode_;
}

// The descriptor looks up file ids by element id, so the channel number is translated first.
uint8_t StorageMaster::get_channel_file_id(uint16_t channel, uint32_t* id)
{
    if (!usable() || !desc_ || channel >= channels_.size())
        return TAVREL_STORAGE_RES_INDEX_OUT_OF_RANGE;
    *id = desc_->getFileId(channels_[channel].elementId);
    return TAVREL_STORAGE_RES_SUCCESS;
}

}  // namespace tavrel_storage

// The caller owns the returned object, which holds no storage until open or create succeeds. A
// missing factory or a failed construction gives null, and no exception reaches the caller.
tavrel_storage_master_i* tavrel_storage_make_master(tavrel_storage_sys_s* sys,
                                                    std::shared_ptr<tavrel_storage::PrintmasterStorageFactory> factory,
                                                    uint8_t type)
{
    if (!factory)
        return nullptr;
    try {
        return new tavrel_storage::StorageMaster(sys, std::move(factory), type);
    } catch (...) {
        return nullptr;
    }
}

uint8_t tavrel_storage_holds_video_frame_rate(tavrel_storage_master_i* m)
{
    // A master of this class answers for itself; other implementations are judged by their content
    // info. The cast of a null pointer gives null, and the test of m below then leads to 0.
    if (const auto* master = dynamic_cast<const tavrel_storage::StorageMaster*>(m))
        return master->holdsFrameRate() ? 1 : 0;
    const tavrel_storage_content_info* info = m ? m->get_content_info() : nullptr;
    return info && info->video_frame_rate != TAVREL_STORAGE_VIDEO_FRAME_RATE_NOT_INDICATED ? 1 : 0;
}
