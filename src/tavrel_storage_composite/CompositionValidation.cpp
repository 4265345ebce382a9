/*
 * Decides whether a composition record can be played from the masters it names. Control runs from
 * the record's own fields to the clip list, and for each clip from its pointers and ranges to its
 * rates, stopping at the first failure. That order matters: later steps dereference pointers and
 * add sample numbers that earlier steps have already checked. The first clip's sample rate and
 * frame rate are the reference for the whole list.
 */
#include "CompositionValidation.h"

#include <exception>
#include <limits>
#include <string>

namespace tavrel_storage {

namespace {

// Upper limit for the overflow checks on clip ranges.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Logs one error; the message is built by the caller's function so a failure while composing it
// is logged in its place. Always false: the check failed either way.
template <class Compose>
bool fail(const Logger& logger, Compose&& compose)
{
    std::string text;
    // Building the text can itself throw, for instance when memory runs out; catching it here
    // keeps the check's answer a plain false.
    try {
        text = compose();
    } catch (const std::exception& e) {
        text = e.what();
    }
    tavrel_storage_log_event(logger.getSys(), logger.getName(), text.c_str(), TAVREL_STORAGE_LOG_ERROR);
    return false;
}

// A master without content info gives 0, the same value as a frame rate that is not indicated, so
// validate_master_rates rejects both cases alike.
uint8_t frame_rate_of(tavrel_storage_master_i* master)
{
    const tavrel_storage_content_info* info = tavrel_storage_get_content_info(master);
    return info ? info->video_frame_rate : 0;
}

}  // namespace

bool validate_composition(const Logger& logger, const tavrel_storage_composite_composition& composition)
{
    if (!composition.clips)
        return fail(logger, [] { return std::string("Composition clips is NULL"); });
    if (composition.clip_count == 0)
        return fail(logger, [] { return std::string("Composition clip_count is 0"); });
    if (composition.primary_clip_index >= composition.clip_count)
        return fail(logger, [] { return std::string("Composition primary_clip_index is out of range"); });
    // The last array entry is taken as the latest clip, which holds only because
    // validate_clip_order later insists on sorted starts. A last clip starting at 96000 with 48000
    // samples needs a target_sample_count of at least 144000; a larger one is accepted.
    const tavrel_storage_composite_clip& last = composition.clips[composition.clip_count - 1];
    // Unsigned sum as the record defines it; a wrapped end is caught by the per-clip checks.
    if (composition.target_sample_count < last.target_sample_start + last.source_sample_count)
        return fail(logger, [] {
            return std::string("Composition target_sample_count is smaller than last clip's end sample");
        });
    if (composition.target_start_time_seconds < 0.0)
        return fail(logger, [] { return std::string("Composition target_start_time_seconds is negative"); });
    return validate_clip_order(logger, composition.clips, composition.clip_count);
}

// Reads clips[0] unconditionally, so count must be at least 1 and clips not null;
// validate_composition makes sure of both before calling.
bool validate_clip_order(const Logger& logger, const tavrel_storage_composite_clip* clips, uint32_t count)
{
    if (!validate_clip(logger, clips[0], 0))
        return false;
    const uint32_t rate = clips[0].source_master_desc->audio_sample_rate_hz;
    const uint8_t frameRate = frame_rate_of(clips[0].source_master);
    // The first clip is compared with its own rates, so the only rule it can break here is having
    // no frame rate.
    if (!validate_master_rates(logger, rate, frameRate, clips[0], 0))
        return false;
    // Each pass checks clip j and then its distance from clip i, which an earlier step has already
    // accepted. With a single clip the loop does not run.
    for (uint32_t i = 0; i + 1 < count; ++i) {
        const uint32_t j = i + 1;
        if (!validate_clip(logger, clips[j], j) || !validate_master_rates(logger, rate, frameRate, clips[j], j))
            return false;
        // Equal starts get past this test but fail the next one, because a clip is never empty.
        if (clips[i].target_sample_start > clips[j].target_sample_start)
            return fail(logger, [&] {
                return "Clips " + std::to_string(i) + " and " + std::to_string(j) +
                       " are not sorted by target_sample_start";
            });
        // The sum cannot wrap, since validate_clip has bounded it. With clip i at 0 and 48000
        // samples long, a next start of 48000 passes and 47999 is an overlap.
        if (clips[i].target_sample_start + clips[i].source_sample_count > clips[j].target_sample_start)
            return fail(logger, [&] {
                return "Clips " + std::to_string(i) + " and " + std::to_string(j) + " overlap on the target timeline";
            });
    }
    return true;
}

bool validate_clip(const Logger& logger, const tavrel_storage_composite_clip& clip, uint32_t index)
{
    auto clipFail = [&](const char* what) {
        return fail(logger, [&] { return "Clip at index " + std::to_string(index) + what; });
    };
    if (!clip.source_master)
        return clipFail(": source_master is NULL");
    if (!clip.source_master_desc)
        return clipFail(": source_master_desc is NULL");
    // Calls through the pointer, so the null checks have to come first.
    if (clip.source_master->get_open_mode() != TAVREL_STORAGE_OPEN_MODE_READ_ONLY)
        return clipFail(": Master has not been opened with TAVREL_STORAGE_OPEN_MODE_READ_ONLY");
    const uint64_t samples = tavrel_storage_get_sample_count(clip.source_master);
    if (clip.source_sample_count == 0)
        return clipFail(": source_sample_count is zero");
    // A start of 0 in an empty master is let through here, but the end check below still refuses
    // it because the clip has at least one sample.
    if (clip.source_sample_start >= samples && !(clip.source_sample_start == 0 && samples == 0))
        return clipFail(": clip start is beyond end of master");
    // Written as a subtraction so that the test itself cannot wrap; it makes the addition in the
    // next check valid. A sum of exactly kMax is refused too.
    if (clip.source_sample_start >= kMax - clip.source_sample_count)
        return clipFail(": clip end overflows uint64_t");
    if (clip.source_sample_start + clip.source_sample_count > samples)
        return clipFail(": clip end is beyond end of master");
    if (clip.target_sample_start >= kMax - clip.source_sample_count)
        return clipFail(": clip end in target overflows uint64_t");
    return true;
}

// Dereferences the clip's desc, so validate_clip must have accepted the clip first.
bool validate_master_rates(const Logger& logger, uint32_t expectedRate, uint8_t expectedFrameRate,
                           const tavrel_storage_composite_clip& clip, uint32_t index)
{
    const uint8_t frameRate = frame_rate_of(clip.source_master);
    if (clip.source_master_desc->audio_sample_rate_hz != expectedRate)
        return fail(logger, [&] {
            return "audio_sample_rate_hz of master at index " + std::to_string(index) +
                   " does not match expected: " + std::to_string(expectedRate);
        });
    if (frameRate == 0)
        return fail(logger, [&] {
            return "video_frame_rate of master at index " + std::to_string(index) +
                   " is TAVREL_STORAGE_VIDEO_FRAME_RATE_NOT_INDICATED";
        });
    if (frameRate != expectedFrameRate)
        return fail(logger, [&] {
            // The name may be null, and building a std::string from a null pointer is undefined,
            // hence the empty fallback.
            const char* name = tavrel_storage_video_frame_rate_get_name(expectedFrameRate);
            return "Frame rate of master at index " + std::to_string(index) + " does not match " +
                   std::string(name ? name : "");
        });
    return true;
}

}  // namespace tavrel_storage
