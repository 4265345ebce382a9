/*
 * Checks a track's description once, then turns its frames, one call at a time, into packed bytes.
 * Init builds a provider, which holds the translated settings and the channel table, and an
 * encoder; both are kept only if every check passes, and encoding is refused until then. An encode
 * call has the provider sort the records by channel and gather objects and beds into a
 * SourceFrame, which the encoder packs. The packed frame is held by the object, because the caller
 * gets a pointer into it. Failures inside become status numbers before they reach the C functions
 * at the end.
 */
#include "FrameEncoderExports.h"

#include <new>
#include <string>

#include "iab/AudioData.h"
#include "iab/CodecLog.h"
#include "iab/encoder/FrameEncoder.h"
#include "print_master/MetadataRecordConversion.h"
#include "rules/IabRules.h"

namespace tavrel_storage::iab {

namespace {

// Callers receive these numbers through the C functions, so changing or reusing one changes the
// interface.
constexpr uint8_t kSuccess = 0;
constexpr uint8_t kNotMade = 2;
constexpr uint8_t kUnsupported = 7;
constexpr uint8_t kInvalidSampleFormat = 9;
constexpr uint8_t kUnsupportedSampleRate = 10;
constexpr uint8_t kDuplicateChannel = 13;
constexpr uint8_t kUnsupportedFrameRate = 14;
constexpr uint8_t kInvalidFrame = 15;
constexpr uint8_t kUnexpected = 16;

// Between the two sizes lies a band where either state is accepted: an object of size 0.03 may
// have decorrelation or not. Above 0.04 it must not be zero, below 0.02 it must not be positive.
constexpr float kDecorrelationOnSize = 0.04f;
constexpr float kDecorrelationOffSize = 0.02f;

const char* const kInvalidFrameText = "Invalid dynamic metadata in frame. Must have at least one event on frame start.";

}  // namespace

// The codes rise with the rate from 24 (0) to 120 (8), but 23.976 comes last as 9, so codes cannot
// be compared as if they were rates. An unlisted rate is not an error here; init later turns the
// 255 into its own status.
uint8_t frame_rate_to_iab_code(FrameRateCode code)
{
    switch (code.code()) {
    case FrameRateCode::Fps23_976: return 9;
    case FrameRateCode::Fps24: return 0;
    case FrameRateCode::Fps25: return 1;
    case FrameRateCode::Fps30: return 2;
    case FrameRateCode::Fps48: return 3;
    case FrameRateCode::Fps50: return 4;
    case FrameRateCode::Fps60: return 5;
    case FrameRateCode::Fps96: return 6;
    case FrameRateCode::Fps100: return 7;
    case FrameRateCode::Fps120: return 8;
    default: return kUnsupportedCode;
    }
}

uint32_t chan_type_to_iab_channel_id(uint8_t channelType, uint32_t bedTypes)
{
    // The namespace must be spelled out: without it the call would find this function again and
    // recurse without end.
    const uint32_t id = tavrel_storage::chan_type_to_iab_channel_id(channelType, bedTypes);
    if (id == kNoIabChannelId)
        throw SingleTavrelFrameProvider::InvalidFrameException();
    return id;
}

// Does not throw for unsupported settings. They are stored as kUnsupportedCode, so that init can
// tell which one failed and return a separate status for each.
SingleTavrelFrameProvider::SingleTavrelFrameProvider(tavrel_storage_sys_s* sys,
                                                     const tavrel_storage_iab_frame_shared_info& info)
    : logger_(tavrel_storage_get_logger(sys, "SingleTavrelFrameProvider"))
{
    sharedInfo_.bitDepth = info.bit_depth == 16 ? 0 : info.bit_depth == 24 ? 1 : kUnsupportedCode;
    sharedInfo_.sampleRate = iab_sample_rate_code(info.audio_sample_rate);
    sharedInfo_.frameRate = frame_rate_to_iab_code(frame_rate_from_fps(info.frame_rate, false));
    // The entries are copied, so later frames do not depend on the caller's array. With a count of
    // zero the pointer is not touched.
    if (info.channel_count > 0)
        channelTable_.assign(info.channels, info.channels + info.channel_count);
}

std::shared_ptr<SourceFrame> SingleTavrelFrameProvider::buildFrame(const int32_t* const* planes,
                                                                   const tavrel_storage_metadata* records,
                                                                   uint64_t recordCount)
{
    return build(records, recordCount, [planes](size_t j, std::vector<int32_t>& samples) {
        // Integer samples are taken unchanged. The vector already has one frame's length when this
        // runs, and that length decides how much of the plane is read.
        samples.assign(planes[j], planes[j] + samples.size());
    });
}

std::shared_ptr<SourceFrame> SingleTavrelFrameProvider::buildFrame(const float* const* planes,
                                                                   const tavrel_storage_metadata* records,
                                                                   uint64_t recordCount)
{
    return build(records, recordCount, [planes](size_t j, std::vector<int32_t>& samples) {
        // Converting here leaves the rest of build with one sample type, whichever overload was
        // called.
        float_to_pcm24(samples.data(), planes[j], samples.size());
    });
}

// Works in three passes: file the records by channel, check that the objects have their starting
// state, then walk the channel table to make objects and beds. Channel j of the table, plane j and
// filed[j] belong together throughout.
template <typename Fill>
std::shared_ptr<SourceFrame> SingleTavrelFrameProvider::build(const tavrel_storage_metadata* records,
                                                              uint64_t recordCount, Fill fill)
{
    // Zero is refused first because the sample positions below are divided by this number.
    const uint32_t spf = sharedInfo_.samplesPerFrame();
    if (spf == 0)
        throw InvalidFrameException();

    // Records by channel, in input order. A record for an element outside the table belongs to no
    // channel of this track and is left out.
    std::vector<std::vector<const tavrel_storage_metadata*>> filed(channelTable_.size());
    // The first record decides which frame is being written. With 2000 samples a frame, a first
    // record at 48000 gives frame 24; a later one at 50000 gives frame 25 and is skipped.
    const uint64_t frame = recordCount > 0 ? records[0].samplePosition / spf : 0;
    for (uint64_t i = 0; i < recordCount; ++i) {
        const tavrel_storage_metadata& r = records[i];
        const float size = object_size(r);
        const float decorrelation = r.decorrelation;
        // This test comes before the frame and element tests, so a mismatched record refuses the
        // whole frame even if it would have been skipped.
        if ((size > kDecorrelationOnSize && decorrelation == 0.0f) ||
            (size < kDecorrelationOffSize && decorrelation > 0.0f)) {
            log_line(logger_,
                     "Decorrelation and size mismatch. Did you forget to call "
                     "tavrel_storage_iab_dyn_metadata_preprocessor_process?",
                     kLogError);
            throw InvalidFrameException();
        }
        if (r.samplePosition / spf != frame) {
            log_line(logger_, "Skipping event outside of current writing frame: " + std::to_string(r.samplePosition),
                     kLogWarning);
            continue;
        }
        // The index is a position in the channel table, not a channel id. Only pointers are filed,
        // so the caller's records must stay in place until build returns.
        if (r.elementIndex < filed.size())
            filed[r.elementIndex].push_back(&r);
    }

    // Every object needs its state at the frame start.
    for (size_t j = 0; j < channelTable_.size(); ++j) {
        // Bed channels need no records, and any filed under them are not read later.
        if (channelTable_[j].channel_type != TAVREL_STORAGE_CHAN_TYPE_OBJECT)
            continue;
        // Only the first record in input order counts, so one at the frame start that arrives
        // after another does not help. With 2000 samples a frame, 48000 leaves 0 and passes, while
        // 48100 leaves 100 and throws. A call without records therefore works only for a track
        // without objects.
        if (filed[j].empty() || filed[j].front()->samplePosition % spf != 0)
            throw InvalidFrameException();
    }

    auto source = std::make_shared<SourceFrame>();
    source->sharedInfo = sharedInfo_;
    std::vector<std::shared_ptr<BedChannelSourceFrame>> bed;
    std::vector<uint8_t> bedTypes;
    // A bed's ChannelIDs depend on all the labels it holds: they are given when it is complete.
    auto closeBed = [&]() {
        // The first change of bed number, or a track of objects only, arrives here with nothing
        // gathered; no empty bed may be added.
        if (bed.empty())
            return;
        uint32_t mask = 0;
        // Types 0, 1 and 2 give the mask 7. Types of 32 and up are kept out because shifting a
        // 32-bit value that far is undefined.
        for (const uint8_t type : bedTypes)
            mask |= type < 32 ? 1u << type : 0u;
        for (std::size_t k = 0; k < bed.size(); ++k)
            bed[k]->channelId = chan_type_to_iab_channel_id(bedTypes[k], mask);
        source->beds.push_back(std::move(bed));
        // The two lists run in parallel, so they must be emptied together before the next bed
        // starts.
        bed.clear();
        bedTypes.clear();
    };
    uint32_t bedNumber = 0;
    for (size_t j = 0; j < channelTable_.size(); ++j) {
        const tavrel_storage_channel_desc& e = channelTable_[j];
        if (e.channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT) {
            auto object = std::make_shared<ObjectSourceFrame>();
            object->elementNumber = e.channel_id;
            // The size has to be set before fill, which takes the number of samples from the
            // vector.
            object->samples.resize(spf);
            fill(j, object->samples);
            for (const tavrel_storage_metadata* r : filed[j]) {
                InputControlEvent event;
                metadata_record_to_event(*r, event);
                // Each sub-block has one slot, so of two records in the same sub-block the later
                // in input order stays.
                object->events[sharedInfo_.subBlockOfSample(event.samplePosition)] = event;
            }
            source->objects.push_back(std::move(object));
            continue;
        }
        // Consecutive bed channels of one bed number form a bed; objects between them do not split it.
        if (e.number != bedNumber) {
            // A number that returns after another starts a new bed: 1, 1, 2 gives two beds, but 1,
            // 2, 1 gives three.
            closeBed();
            bedNumber = e.number;
        }
        auto channel = std::make_shared<BedChannelSourceFrame>();
        channel->elementNumber = e.channel_id;
        channel->samples.resize(spf);
        fill(j, channel->samples);
        bed.push_back(std::move(channel));
        bedTypes.push_back(e.channel_type);
    }
    // The loop closes a bed only when the number changes, so the last one is still open here.
    closeBed();
    return source;
}

tavrel_storage_iab_frame_encoder_s::~tavrel_storage_iab_frame_encoder_s() = default;

// The checks run in a fixed order and the first failure decides the status, so a track with both a
// bad bit depth and a bad sample rate reports the bit depth.
uint8_t tavrel_storage_iab_frame_encoder_s::init(tavrel_storage_sys_s* sys, const tavrel_storage_iab_frame_shared_info* info)
{
    // A failed init must not leave an earlier provider or encoder to encode with.
    frameProvider.reset();
    frameEncoder.reset();
    if (!sys || !info || (info->channel_count > 0 && !info->channels))
        return kUnexpected;
    try {
        logger_ = tavrel_storage_get_logger(sys, "tavrel_storage_iab_frame_encoder");
        auto provider = std::make_shared<SingleTavrelFrameProvider>(sys, *info);
        const SharedInfo& shared = provider->sharedInfo();
        if (shared.bitDepth == kUnsupportedCode) {
            log_line(logger_, "Unsupported audio bit depth.", kLogError);
            return kInvalidSampleFormat;
        }
        if (shared.sampleRate == kUnsupportedCode) {
            log_line(logger_, "Unsupported sample rate.", kLogError);
            return kUnsupportedSampleRate;
        }
        if (shared.frameRate == kUnsupportedCode) {
            log_line(logger_, "Unsupported frame rate.", kLogError);
            return kUnsupportedFrameRate;
        }
        // 16-bit audio has passed the general check above and is refused here only for type 1.
        if (info->type == 1 && info->bit_depth != 24) {
            log_line(logger_, "IMF IAB track files must have 24-bit audio.", kLogError);
            return kInvalidSampleFormat;
        }
        if (info->type > 1)
            return kUnsupported;
        // Channel ids become the elements' ids in the stream, and a reader refuses a frame that
        // repeats one: refuse the track here rather than write frames nobody can read back.
        std::vector<uint8_t> seen(65536, 0);
        for (const tavrel_storage_channel_desc& e : provider->channelTable()) {
            if (seen[e.channel_id]++) {
                log_line(logger_, "Duplicate channel id " + std::to_string(e.channel_id) + " in the channel table.",
                         kLogError);
                return kDuplicateChannel;
            }
        }
        // DCP track files carry lossless-coded audio, IMF ones plain PCM.
        auto encoder = std::make_shared<FrameEncoder>(sys, info->type == 0);
        // Stored only after everything that can fail, so two non-null members mean a successful
        // init, which is what encode tests.
        frameProvider = std::move(provider);
        frameEncoder = std::move(encoder);
        return kSuccess;
    } catch (const std::bad_alloc&) {
        return kNotMade;
    } catch (...) {
        return kUnexpected;
    }
}

// Differs from encode_float only in the sample type, which makes the shared template pick the
// matching buildFrame.
uint8_t tavrel_storage_iab_frame_encoder_s::encode_int(const int32_t* const* planes,
                                                      const tavrel_storage_metadata* records, uint64_t recordCount,
                                                      const uint8_t** data, uint64_t* size)
{
    return encode(planes, records, recordCount, data, size);
}

uint8_t tavrel_storage_iab_frame_encoder_s::encode_float(const float* const* planes,
                                                        const tavrel_storage_metadata* records, uint64_t recordCount,
                                                        const uint8_t** data, uint64_t* size)
{
    return encode(planes, records, recordCount, data, size);
}

template <typename Sample>
uint8_t tavrel_storage_iab_frame_encoder_s::encode(const Sample* const* planes, const tavrel_storage_metadata* records,
                                                   uint64_t recordCount, const uint8_t** data, uint64_t* size)
{
    if (!frameProvider || !frameEncoder) {
        log_line(logger_, "The frame encoder is not initialised.", kLogError);
        return kUnexpected;
    }
    if (!data || !size)
        return kUnexpected;
    try {
        const size_t channels = frameProvider->channelTable().size();
        // Every plane is checked before building, since build reads them without a test. With an
        // empty channel table even a null planes pointer passes.
        for (size_t j = 0; j < channels; ++j) {
            if (!planes || !planes[j]) {
                log_line(logger_, "No samples for channel " + std::to_string(j) + ".", kLogError);
                return kInvalidFrame;
            }
        }
        if (!records && recordCount > 0) {
            log_line(logger_, "No metadata records.", kLogError);
            return kInvalidFrame;
        }
        auto frame = frameProvider->buildFrame(planes, records, recordCount);
        auto encoded = frameEncoder->encode(frame);
        // Replaced only once encoding has succeeded, so an exception above leaves the previous
        // frame in place. The pointer given out next points into this object, which is why it is
        // kept as a member.
        lastFrame = std::move(encoded);
        *data = lastFrame->bytes.data();
        *size = lastFrame->byteCount;
        return kSuccess;
    } catch (const SingleTavrelFrameProvider::InvalidFrameException&) {
        log_line(logger_, kInvalidFrameText, kLogError);
        return kInvalidFrame;
    } catch (const FrameEncoderException&) {
        return kInvalidFrame;  // the encoder has logged why
    } catch (const std::bad_alloc&) {
        return kNotMade;
    } catch (...) {
        return kUnexpected;
    }
}

}  // namespace tavrel_storage::iab

// The object is stored before init runs, so the caller owns it whatever status comes back. The
// non-throwing new turns a lack of memory into a status instead of an exception crossing the C
// boundary.
uint8_t tavrel_storage_iab_frame_encoder_init(tavrel_storage_sys_s* sys, const tavrel_storage_iab_frame_shared_info* info,
                                              tavrel_storage_iab_frame_encoder_i** out)
{
    if (!out)
        return tavrel_storage::iab::kUnexpected;
    *out = new (std::nothrow) tavrel_storage::iab::tavrel_storage_iab_frame_encoder_s;
    if (!*out)
        return tavrel_storage::iab::kNotMade;
    return (*out)->init(sys, info);
}

uint8_t tavrel_storage_iab_frame_encode_int(tavrel_storage_iab_frame_encoder_i* encoder, const int32_t* const* planes,
                                            const tavrel_storage_metadata* records, uint64_t recordCount,
                                            const uint8_t** data, uint64_t* size)
{
    return encoder->encode_int(planes, records, recordCount, data, size);
}

uint8_t tavrel_storage_iab_frame_encode_float(tavrel_storage_iab_frame_encoder_i* encoder, const float* const* planes,
                                              const tavrel_storage_metadata* records, uint64_t recordCount,
                                              const uint8_t** data, uint64_t* size)
{
    return encoder->encode_float(planes, records, recordCount, data, size);
}

void tavrel_storage_iab_frame_encoder_destroy(tavrel_storage_iab_frame_encoder_i* encoder)
{
    // The interface's virtual destructor makes this release the whole object, including the last
    // frame's bytes.
    delete encoder;
}
