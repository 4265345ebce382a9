/*
 * Presents clips on a timeline as one continuous master. init_composition validates the
 * composition, builds sources_ in timeline order with silent sources in the gaps, and lets
 * compose_layout pick either the shared channel table or a flattened one of bed channels followed
 * by objects. From then on current_ and position_ describe the reading point: position_ counts
 * timeline samples and is translated to each source through its target start and source start.
 * Counting events moves the positions of the sources, so read seeks a source again before using
 * it. After close, reads succeed but deliver nothing.
 */
#include "CompositeMaster.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <type_traits>

#include "BlankMasterSource.h"
#include "CompositionValidation.h"
#include "MasterSourceImpl.h"
#include "PrintmasterFlattener.h"
#include "print_master/PrintmasterStorageDesc.h"

using tavrel_storage::BlankMasterSource;
using tavrel_storage::MasterSource;
using tavrel_storage::MasterSourceImpl;

namespace {

// Channel types of the flattened bed, in composed-id order.
constexpr uint8_t kFlattenedBed[tavrel_storage::FLATTENED_BED_CHANNELS] = {0, 1, 2, 3, 6, 7, 8, 9, 12, 13};
// Configurations are indexed from 0 to 8.
constexpr uint8_t kTrimConfigurations = 9;

// Makes a missing text equal to an empty one, both when texts are compared and when they are
// returned.
const char* text_or_empty(const char* text)
{
    return text ? text : "";
}

}  // namespace

// The logger belongs to the system and is not freed here. It is null when sys is null, and
// init_composition then refuses to go on.
tavrel_storage_composite_master::tavrel_storage_composite_master(tavrel_storage_sys_s* sys)
    : sys_(sys), logger_(tavrel_storage_get_logger(sys, "tavrel_storage_composite_master"))
{
    tavrel_storage_set_content_info_defaults(&contentInfo_);
    // Keeps the tool text empty until the content info of the primary clip replaces it.
    contentInfo_.content_creation_tool[0] = '\0';
    tavrel_storage_set_sp_config_defaults(&intMezzSpConfig_);
    tavrel_storage_set_sp_config_defaults(&emissionSpConfig_);
    tavrel_storage_set_sp_config_defaults(&ldrSpConfig_);
    tavrel_storage_set_ovp_metadata_defaults(&ovp_);
    // Gives each configuration a record with trim mode 1, which stands unless the primary clip
    // supplies its own.
    for (uint8_t config = 0; config < kTrimConfigurations; ++config) {
        tavrel_storage_trim_mode_record trim;
        tavrel_storage_set_trim_mode_record_defaults(&trim);
        trim.trim_mode = 1;
        trims_[config] = trim;
    }
}

tavrel_storage_composite_master::~tavrel_storage_composite_master() = default;

void tavrel_storage_composite_master::log(const std::string& text, uint8_t level) const
{
    if (logger_)
        tavrel_storage_log_event(logger_->getSys(), logger_->getName(), text.c_str(), level);
}

uint8_t tavrel_storage_composite_master::init_composition(const tavrel_storage_composite_composition* composition,
                                                          tavrel_storage_progress_callback progress, void* user,
                                                          const tavrel_storage_master_desc** outDesc)
{
    if (!composition || !logger_)
        return TAVREL_STORAGE_RES_INVALID_COMPOSITION;
    // Has to come before building, as the steps below take the first source and the last clip
    // without asking whether there is one.
    if (!tavrel_storage::validate_composition(*logger_, *composition))
        return TAVREL_STORAGE_RES_INVALID_COMPOSITION;
    // A format a source cannot work with is reported as an invalid composition. Other exceptions
    // travel on to the exported open function, which turns them into status codes.
    try {
        build_sources(*composition);
        // Modes 0 and 1 are kept and anything higher becomes 0. In mode 1, seek is refused.
        if (mode_ >= 2)
            mode_ = 0;
        // Seeking and reading walk the sources by index and rely on ascending target starts; the
        // stable sort keeps the build order for equal starts.
        std::stable_sort(sources_.begin(), sources_.end(),
                         [](const std::shared_ptr<MasterSource>& a, const std::shared_ptr<MasterSource>& b) {
                             return a->getTargetStart() < b->getTargetStart();
                         });
        current_ = 0;
        // build_sources covers the timeline from sample 0, with silence if the first clip starts
        // later, so start_ comes out as 0. end_ is the first sample past the composition.
        start_ = sources_.front()->getTargetStart();
        position_ = start_;
        end_ = start_ + composition->target_sample_count;
    } catch (const tavrel_storage::PrintmasterStorageDesc::InvalidFormatException&) {
        return TAVREL_STORAGE_RES_INVALID_COMPOSITION;
    }
    return compose_layout(progress, user, composition->target_start_time_seconds, composition->ffoa_seconds, outDesc);
}

// Clips have to arrive in timeline order, because the cursor only moves forward. Clips of 50
// samples at 100 and 200 in a target of 300 give silence 0 to 100, a clip, silence 150 to 200, a
// clip, and silence 250 to 300.
void tavrel_storage_composite_master::build_sources(const tavrel_storage_composite_composition& composition)
{
    uint64_t cursor = 0;
    for (uint32_t i = 0; i < composition.clip_count; ++i) {
        const tavrel_storage_composite_clip& clip = composition.clips[i];
        // Exactly the clip at the primary index is marked primary; compose_layout takes the
        // programme-wide metadata from it.
        auto source = std::make_shared<MasterSourceImpl>(clip.source_master, clip.source_master_desc,
                                                         i == composition.primary_clip_index);
        source->setTargetStart(clip.target_sample_start);
        source->setSourceStart(clip.source_sample_start);
        source->setSampleCount(clip.source_sample_count);
        if (clip.target_sample_start > cursor) {
            // A gap borrows the metadata of the first sample of the clip that follows it.
            auto silence =
                std::make_shared<BlankMasterSource>(clip.source_master, clip.source_master_desc, clip.source_sample_start);
            silence->setTargetStart(cursor);
            silence->setSampleCount(clip.target_sample_start - cursor);
            sources_.push_back(silence);
            cursor += silence->getSampleCount();
        }
        sources_.push_back(source);
        cursor += source->getSampleCount();
    }
    if (cursor < composition.target_sample_count) {
        // The tail borrows the metadata of the last sample of the last clip.
        const tavrel_storage_composite_clip& last = composition.clips[composition.clip_count - 1];
        // A clip that plays 500 samples from source sample 1000 gives reference sample 1499. The
        // subtraction needs a last clip of at least one sample.
        auto silence = std::make_shared<BlankMasterSource>(last.source_master, last.source_master_desc,
                                                           last.source_sample_start + last.source_sample_count - 1);
        silence->setTargetStart(cursor);
        silence->setSampleCount(composition.target_sample_count - cursor);
        sources_.push_back(silence);
    }
}

uint8_t tavrel_storage_composite_master::compose_layout(tavrel_storage_progress_callback progress, void* user,
                                                        double startSeconds, double ffoaSeconds,
                                                        const tavrel_storage_master_desc** outDesc)
{
    const std::shared_ptr<MasterSource>& first = sources_.front();
    // Silent sources are never primary, so the values copied here come from a real clip. The loop
    // ends with the first primary source.
    for (const auto& source : sources_) {
        if (!source->isPrimary())
            continue;
        source->getContentInfo(&contentInfo_);
        source->getOvpMetadata(&ovp_);
        source->getIntMezzSpConfig(&intMezzSpConfig_);
        source->getEmissionSpConfig(&emissionSpConfig_);
        source->getLdrSpConfig(&ldrSpConfig_);
        for (uint8_t config = 0; config < kTrimConfigurations; ++config) {
            // A configuration the primary clip has no record for keeps the default from the
            // constructor.
            if (const tavrel_storage_trim_mode_record* trim = source->getTrimModeRecord(config))
                trims_[config] = *trim;
        }
        break;
    }
    // Has to follow the loop, because copying the primary clip's content info would overwrite
    // these three fields. The frame rate is that of the first source, not of the primary one.
    contentInfo_.ffoa_seconds = ffoaSeconds;
    contentInfo_.video_frame_rate = first->getVideoFrameRate();
    contentInfo_.start_time_seconds = startSeconds;

    desc_.master_type = TAVREL_STORAGE_MASTER_TYPE_COMPOSITION;
    desc_.format_version[0] = desc_.format_version[1] = desc_.format_version[2] = 0;
    desc_.audio_sample_rate_hz = first->getAudioSampleRate();
    desc_.sample_format = first->getSampleFormat();

    if (progress && progress(0.99f, user) == 1)
        return TAVREL_STORAGE_RES_CANCELLED;

    const uint32_t firstCount = first->getChannelCount();
    // Decides whether one channel table fits all sources. A different channel count, or a
    // different type, number or id at any index, forces the flattened layout, and the search stops
    // at the first such difference.
    for (const auto& source : sources_) {
        if (flattened_)
            break;
        if (source->getChannelCount() != firstCount) {
            flattened_ = true;
            break;
        }
        for (uint32_t c = 0; c < firstCount && !flattened_; ++c) {
            const tavrel_storage_channel_desc a = source->getChannel(c);
            const tavrel_storage_channel_desc b = first->getChannel(c);
            flattened_ = a.channel_type != b.channel_type || a.number != b.number || a.channel_id != b.channel_id;
        }
        // Differing texts do not force flattening; they only make the text getters answer with
        // empty strings.
        for (uint32_t c = 0; c < firstCount && !textsDiffer_ && !flattened_; ++c) {
            const auto channel = static_cast<uint16_t>(c);
            textsDiffer_ = std::strcmp(text_or_empty(source->getChannelDescText(channel)),
                                       text_or_empty(first->getChannelDescText(channel))) != 0 ||
                           std::strcmp(text_or_empty(source->getChannelGroupText(channel)),
                                       text_or_empty(first->getChannelGroupText(channel))) != 0;
        }
    }

    try {
        if (!flattened_) {
            channels_.resize(firstCount);
            for (uint32_t c = 0; c < firstCount; ++c)
                channels_[c] = first->getChannel(c);
        } else {
            for (const auto& source : sources_) {
                // From here on the sources number their elements by composed ids. One source that
                // cannot do so makes the whole composition fail.
                if (!source->setFlattening(true))
                    return TAVREL_STORAGE_RES_INVALID_FORMAT;
            }
            // The largest object count is enough, not the sum, because one source plays at a time.
            // Sources with 3 and 5 objects give 10 + 5 = 15 channels.
            uint32_t objects = 0;
            for (const auto& source : sources_)
                objects = std::max(objects, source->getObjectCount());
            channels_.resize(tavrel_storage::FLATTENED_BED_CHANNELS + objects);
            // Ids follow the table index, and object numbers restart at 0 after the bed, so
            // channel 12 is object number 2. This matches the order in which BlankMasterSource
            // numbers its objects.
            for (uint32_t c = 0; c < channels_.size(); ++c) {
                const bool bed = c < tavrel_storage::FLATTENED_BED_CHANNELS;
                channels_[c].channel_id = static_cast<uint16_t>(c);
                channels_[c].channel_type = bed ? kFlattenedBed[c] : uint8_t{TAVREL_STORAGE_CHAN_TYPE_OBJECT};
                channels_[c].number = bed ? 0 : static_cast<uint16_t>(c - tavrel_storage::FLATTENED_BED_CHANNELS);
            }
        }
    } catch (const std::bad_alloc&) {
        return TAVREL_STORAGE_RES_NOT_MADE;
    }
    // The descriptor points into channels_, so this has to follow the last resize, and channels_
    // must not be resized while the descriptor is in use.
    desc_.channel_count = static_cast<uint16_t>(channels_.size());
    desc_.channels = channels_.data();

    if (progress && progress(1.0f, user) == 1)
        return TAVREL_STORAGE_RES_CANCELLED;
    if (outDesc)
        *outDesc = &desc_;
    return TAVREL_STORAGE_RES_SUCCESS;
}

// Meaningful only for a flattened layout. A shared table may have fewer than ten channels, and the
// unsigned subtraction would then wrap.
uint32_t tavrel_storage_composite_master::composedObjectCount() const
{
    return static_cast<uint32_t>(channels_.size()) - tavrel_storage::FLATTENED_BED_CHANNELS;
}

// There is no file to open: the content comes from init_composition, so path and mode are ignored.
uint8_t tavrel_storage_composite_master::open(const char*, uint8_t, tavrel_storage_progress_callback, void*,
                                              const tavrel_storage_master_desc**)
{
    return TAVREL_STORAGE_RES_SUCCESS;
}

uint8_t tavrel_storage_composite_master::create(const char*, uint8_t, const tavrel_storage_master_desc*)
{
    return TAVREL_STORAGE_RES_SUCCESS;
}

// A composition holds nothing to save, so the progress callback is not called either.
uint8_t tavrel_storage_composite_master::flush(tavrel_storage_progress_callback, void*)
{
    return TAVREL_STORAGE_RES_SUCCESS;
}

// The descriptor itself outlives this call as a member, so it is emptied too and does not point at
// the freed channel table.
uint8_t tavrel_storage_composite_master::close()
{
    sources_.clear();
    current_ = 0;
    channels_.clear();
    channels_.shrink_to_fit();
    desc_.channels = nullptr;
    desc_.channel_count = 0;
    return TAVREL_STORAGE_RES_SUCCESS;
}

uint8_t tavrel_storage_composite_master::pre_buffer_metadata(tavrel_storage_progress_callback progress, void* user)
{
    if (sources_.empty())
        return TAVREL_STORAGE_RES_SUCCESS;
    // Each source reports its own progress from 0 to 1, and scale and index let the shared
    // callback turn that into a share of the total. Four sources give a scale of 0.25. The first
    // source that fails or is cancelled ends the loop.
    tavrel_storage::ProgressScaler scaler;
    scaler.scale = 1.0f / static_cast<float>(sources_.size());
    scaler.callback = progress;
    scaler.user = user;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        scaler.index = static_cast<uint32_t>(i);
        if (uint8_t r = sources_[i]->preBufferMetadata(tavrel_storage::progress_scaler_callback, &scaler))
            return r;
    }
    return TAVREL_STORAGE_RES_SUCCESS;
}

const char* tavrel_storage_composite_master::get_channel_desc_text(uint16_t channel)
{
    // The first source may speak for the others only if no text differs in any channel; a single
    // difference blanks all texts.
    if (flattened_ || textsDiffer_ || sources_.empty() || channel >= channels_.size())
        return "";
    return text_or_empty(sources_.front()->getChannelDescText(channel));
}

const char* tavrel_storage_composite_master::get_channel_group_text(uint16_t channel)
{
    if (flattened_ || textsDiffer_ || sources_.empty() || channel >= channels_.size())
        return "";
    return text_or_empty(sources_.front()->getChannelGroupText(channel));
}

const tavrel_storage_trim_mode_record* tavrel_storage_composite_master::get_trim_mode_record(uint8_t config)
{
    auto it = trims_.find(config);
    return it == trims_.end() ? nullptr : &it->second;
}

uint8_t tavrel_storage_composite_master::seek(uint64_t sample)
{
    // Refused before anything changes, so the reading point stays where it was.
    if (mode_ == 1 || mode_ == 2)
        return TAVREL_STORAGE_RES_FILE_ERROR;
    // The sample is counted from the start of the composition, and its full length is a valid
    // target.
    if (sample > end_ - start_)
        return TAVREL_STORAGE_RES_FILE_ERROR;
    const uint64_t p = start_ + sample;
    if (p == position_)
        return TAVREL_STORAGE_RES_SUCCESS;
    if (sources_.empty())
        return TAVREL_STORAGE_RES_FILE_ERROR;
    // The end lies inside no source, so the range check further down would refuse it.
    if (p == end_) {
        // At the end nothing is left to read: the last source, at its end.
        current_ = sources_.size() - 1;
        position_ = p;
        return TAVREL_STORAGE_RES_SUCCESS;
    }
    // Walks back to the last source that starts at or before the target. With starts 0, 100 and
    // 150 and a target of 120, it stops at the source that starts at 100. The first source is kept
    // as a last resort, and the check below judges it.
    std::size_t i = sources_.size();
    while (i > 1 && sources_[i - 1]->getTargetStart() > p)
        --i;
    MasterSource& source = *sources_[i - 1];
    if (p < source.getTargetStart() || p - source.getTargetStart() >= source.getSampleCount())
        return TAVREL_STORAGE_RES_FILE_ERROR;
    current_ = i - 1;
    position_ = p;
    // Timeline sample 120 in a clip placed at 100 that plays from source sample 1000 becomes
    // source sample 1020.
    return source.seek(p - source.getTargetStart() + source.getSourceStart());
}

uint8_t tavrel_storage_composite_master::get_event_count_ex(uint64_t sampleCount, uint64_t* count,
                                                            uint64_t* bedCount)
{
    if (!count)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    *count = 0;
    if (bedCount)
        *bedCount = 0;
    if (sampleCount == 0)
        return TAVREL_STORAGE_RES_SUCCESS;
    // The walk uses copies of the reading point, so counting does not move the composition. It
    // does move the sources, which read makes good by seeking again.
    std::size_t walk = current_;
    uint64_t q = position_;
    uint64_t counted = 0;
    while (counted < sampleCount && walk < sources_.size()) {
        MasterSource& source = *sources_[walk];
        const uint64_t t = source.getTargetStart();
        const uint64_t c = source.getSampleCount();
        // This source ends at or before the counting point, so the next one takes over.
        if (t + c <= q) {
            ++walk;
            continue;
        }
        // A source counts from its own position, so it has to be placed first.
        if (uint8_t r = source.seek(q - t + source.getSourceStart()))
            return r;
        // A stretch ends with the source or with the request. With a source ending at 150, a
        // position of 120 and 100 samples asked for, 30 come from this source and 70 from what
        // follows.
        const uint64_t k = std::min(t + c - q, sampleCount - counted);
        uint64_t events = 0, beds = 0;
        if (uint8_t r = source.getEventCount(k, &events, &beds))
            return r;
        // Mirrors what read writes for a stretch: ten bed records in place of the source's own,
        // its object records, and one for each object it lacks. With 14 events, 4 of them bed
        // events, and 3 objects of 5, this gives 14 - 4 + 10 + 2 = 22.
        if (flattened_)
            *count += events - beds + tavrel_storage::FLATTENED_BED_CHANNELS +
                      (composedObjectCount() - source.getObjectCount());
        else
            *count += events;
        if (bedCount)
            *bedCount += beds;
        counted += k;
        q += k;
    }
    return TAVREL_STORAGE_RES_SUCCESS;
}

// May move current_ on to the next source when the present one is used up, but leaves position_
// alone. A result of 0 with success means an update right here or the end of the composition.
uint8_t tavrel_storage_composite_master::get_sample_count_until_next_update_ex(uint64_t* samples, bool objectsOnly)
{
    if (!samples)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    *samples = 0;
    const uint64_t q = position_;
    while (*samples == 0) {
        if (current_ >= sources_.size())
            break;
        MasterSource* source = sources_[current_].get();
        if (source->getTargetStart() + source->getSampleCount() <= q) {
            if (current_ + 1 >= sources_.size())
                break;
            ++current_;
            source = sources_[current_].get();
            // The next source has not been read yet: place it where the timeline stands.
            if (source->getTargetStart() <= q) {
                if (uint8_t r = source->seek(q - source->getTargetStart() + source->getSourceStart()))
                    return r;
            }
        }
        if (source->getTargetStart() > q) {
            *samples = source->getTargetStart() - q;
            break;
        }
        // In a flattened layout the bed records are mere defaults, so only object updates count.
        if (uint8_t r = source->getSampleCountUntilNextUpdate(samples, objectsOnly || flattened_))
            return r;
        if (*samples == 0 && source->getTargetStart() + source->getSampleCount() > q)
            break;  // an update right here: nothing to skip
    }
    return TAVREL_STORAGE_RES_SUCCESS;
}

// Works in stretches, each from a single source: got counts the samples delivered and written the
// records. The caller's record array needs room for what get_event_count_ex reports for the same
// range. When an error ends the read, samplesRead still tells how many samples were delivered
// before it.
template <typename T>
uint8_t tavrel_storage_composite_master::read(T** planes, tavrel_storage_metadata* records, uint64_t sampleCount,
                                              uint64_t planeOffset, uint64_t* samplesRead)
{
    uint64_t got = 0;
    uint64_t written = 0;
    if (samplesRead)
        *samplesRead = 0;
    if (sampleCount == 0)
        return TAVREL_STORAGE_RES_SUCCESS;
    while (got < sampleCount) {
        // Running out of sources is not an error; a smaller samplesRead shows the end.
        if (current_ >= sources_.size())
            return TAVREL_STORAGE_RES_SUCCESS;
        MasterSource* source = sources_[current_].get();
        if (source->getTargetStart() + source->getSampleCount() <= position_) {
            if (current_ + 1 >= sources_.size())
                return TAVREL_STORAGE_RES_SUCCESS;
            source = sources_[++current_].get();
        }
        const uint64_t t = source->getTargetStart();
        const uint64_t s = source->getSourceStart();
        // The source is placed anew for each stretch, since event counting, or a silent source
        // that captures metadata from the same master, may have moved it.
        const uint64_t local = position_ - t + s;
        if (uint8_t r = source->seek(local))
            return r;
        const uint64_t k = std::min(t + source->getSampleCount() - position_, sampleCount - got);
        uint64_t capacity = 0;
        if (uint8_t r = source->getEventCount(k, &capacity, nullptr))
            return r;
        // A flattening source writes only the planes of its own objects; the rest stay silent.
        if (planes && flattened_) {
            // The plane array needs a valid pointer for each composed channel, as no entry is
            // tested for null.
            for (std::size_t c = 0; c < channels_.size(); ++c)
                std::memset(static_cast<void*>(planes[c] + planeOffset + got), 0, k * sizeof(T));
        }
        tavrel_storage_metadata* slot = records ? records + written : nullptr;
        uint64_t stretchRecords = capacity;
        uint64_t part = 0;
        // The sample type picks the reader at compile time. The number of samples delivered comes
        // back through part.
        auto readSource = [&](tavrel_storage_metadata* into) -> uint8_t {
            if constexpr (std::is_same_v<T, float>)
                return source->readFloat(planes, k, into, capacity, planeOffset + got, &part);
            else
                return source->readInt(planes, k, into, capacity, planeOffset + got, &part);
        };
        if (!flattened_) {
            if (uint8_t r = readSource(slot)) {
                if (samplesRead)
                    *samplesRead = got;
                return r;
            }
            // A source that delivers nothing without an error would keep this loop running
            // forever, so it counts as a file error.
            if (k != 0 && part == 0)
                return TAVREL_STORAGE_RES_FILE_ERROR;
        } else {
            // The records go to a scratch buffer first, because the source's bed records are
            // dropped and its objects move behind the ten composed bed records.
            std::vector<tavrel_storage_metadata> scratch;
            try {
                scratch.resize(capacity);
            } catch (const std::bad_alloc&) {
                return TAVREL_STORAGE_RES_NOT_MADE;
            }
            if (uint8_t r = readSource(scratch.empty() ? nullptr : scratch.data())) {
                if (samplesRead)
                    *samplesRead = got;
                return r;
            }
            if (k != 0 && part == 0)
                return TAVREL_STORAGE_RES_FILE_ERROR;
            if (slot) {
                uint64_t n = 0;
                // These records carry the source position, like the ones the source delivers, so
                // the conversion below treats them all alike.
                for (uint16_t id = 0; id < tavrel_storage::FLATTENED_BED_CHANNELS; ++id, ++n) {
                    tavrel_storage_set_metadata_defaults(&slot[n], 1);
                    slot[n].elementIndex = id;
                    slot[n].samplePosition = local;
                    slot[n].updateFlag = 1;
                }
                // Keeps only records whose id is an object of the composed table; a bed record has
                // no object id and falls out here. The bounds test has to come first, as the id
                // indexes the table.
                for (const tavrel_storage_metadata& record : scratch) {
                    if (record.elementIndex < channels_.size() &&
                        channels_[record.elementIndex].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
                        slot[n++] = record;
                }
                // Objects the source lacks get default records, so each stretch covers the whole
                // composed layout. A source with 3 of 5 objects gets records for ids 13 and 14.
                const uint32_t own = source->getObjectCount();
                for (uint32_t m = own; m < composedObjectCount(); ++m, ++n) {
                    tavrel_storage_set_metadata_defaults(&slot[n], 1);
                    slot[n].elementIndex = static_cast<uint16_t>(tavrel_storage::FLATTENED_BED_CHANNELS + m);
                    slot[n].samplePosition = local;
                    slot[n].updateFlag = 1;
                }
                // Replaces the source's own count, because beds were exchanged and missing objects
                // added.
                stretchRecords = n;
            }
        }
        // An unflattened source writes every plane over what it delivers; only a short delivery
        // leaves samples to clear.
        if (planes && part < k) {
            // With 512 samples asked for and 500 delivered, the last 12 are cleared. The next pass
            // starts at that point and writes there again if the source has more.
            for (std::size_t c = 0; c < channels_.size(); ++c)
                std::memset(static_cast<void*>(planes[c] + planeOffset + got + part), 0, (k - part) * sizeof(T));
        }
        if (slot) {
            for (uint64_t i = 0; i < stretchRecords; ++i) {
                tavrel_storage_metadata& record = slot[i];
                // Turns a source position into a timeline position: with the clip at 100, source
                // start 1000 and start_ at 0, source sample 1020 becomes 120.
                record.samplePosition = t + (record.samplePosition - start_ - s);
                // With start_ at 0, this clears the update flag of records that fall on the very
                // first sample of a source.
                if (record.samplePosition == t - start_ && record.updateFlag)
                    record.updateFlag = 0;
            }
        }
        // Advances by what was delivered, not by what was asked, so a short delivery is continued
        // from the same source. current_ moves on only once position_ reaches that source's end.
        got += part;
        position_ += part;
        written += stretchRecords;
        if (samplesRead)
            *samplesRead = got;
    }
    return TAVREL_STORAGE_RES_SUCCESS;
}

uint8_t tavrel_storage_composite_master::read_float(float** planes, tavrel_storage_metadata* records,
                                                    uint64_t sampleCount, uint64_t planeOffset, uint64_t* samplesRead)
{
    return read(planes, records, sampleCount, planeOffset, samplesRead);
}

uint8_t tavrel_storage_composite_master::read_int(int32_t** planes, tavrel_storage_metadata* records,
                                                  uint64_t sampleCount, uint64_t planeOffset, uint64_t* samplesRead)
{
    return read(planes, records, sampleCount, planeOffset, samplesRead);
}

uint8_t tavrel_storage_composite_master::get_master_file_list_count(uint64_t* count)
{
    if (!count)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    *count = fileList_.size();
    return TAVREL_STORAGE_RES_SUCCESS;
}

const char* tavrel_storage_composite_master::get_master_file_list_item(uint64_t index)
{
    // The text belongs to the list and is valid as long as its entry is; an index past the end
    // gives null.
    return index < fileList_.size() ? fileList_[index].c_str() : nullptr;
}

// Every source must agree. A source reporting the neutral value (no setting) has no say, so the
// answer does not depend on the order of the clips.
uint8_t tavrel_storage_composite_master::program(ProgramGetter getter, uint8_t neutral, uint16_t channel,
                                                 uint8_t* valid, uint8_t* value)
{
    // The channel is an id of the composed table; flattening sources translate it back to their
    // own element.
    if (channel >= channels_.size())
        return TAVREL_STORAGE_RES_INDEX_OUT_OF_RANGE;
    uint8_t running = neutral;
    bool agree = true;
    // With 255 as neutral, the values 255, 2, 255, 2 give a valid 2, while 2 and 3 give an invalid
    // 0. If all sources are neutral, the answer is valid and neutral.
    for (const auto& source : sources_) {
        uint8_t sourceValid = 1, sourceValue = 0;
        // A failing source ends the query at once and leaves both outputs untouched.
        if (uint8_t r = (source.get()->*getter)(channel, &sourceValid, &sourceValue))
            return r;
        // One source without a valid answer settles the matter for the whole composition.
        if (!sourceValid) {
            agree = false;
            break;
        }
        if (sourceValue == neutral)
            continue;
        if (running == neutral)
            running = sourceValue;
        else if (sourceValue != running) {
            agree = false;
            break;
        }
    }
    if (valid)
        *valid = agree ? 1 : 0;
    if (value)
        *value = agree ? running : 0;
    return TAVREL_STORAGE_RES_SUCCESS;
}

uint8_t tavrel_storage_composite_master::get_program_head_track_mode(uint16_t channel, uint8_t* valid, uint8_t* value)
{
    // Here 255 stands for "no setting", so 0 is a real value that has to agree with the others.
    return program(&MasterSource::getProgramHeadTrackMode, 255, channel, valid, value);
}

uint8_t tavrel_storage_composite_master::get_program_binaural_render_mode(uint16_t channel, uint8_t* valid,
                                                                         uint8_t* value)
{
    return program(&MasterSource::getProgramBinauralRenderMode, 255, channel, valid, value);
}

uint8_t tavrel_storage_composite_master::get_program_trim_bypass(uint16_t channel, uint8_t* valid, uint8_t* value)
{
    // With 0 as neutral, a clip without bypass has no say: values 0, 1, 0 give a valid 1.
    return program(&MasterSource::getProgramTrimBypass, 0, channel, valid, value);
}

// The frame rate is taken from the first source in compose_layout, so a request to change it is
// logged and refused.
uint8_t tavrel_storage_composite_master::set_video_frame_rate(uint8_t)
{
    log("set_video_frame_rate operation is not supported", TAVREL_STORAGE_LOG_ERROR);
    return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
}
