// Reading a composition file into a composition record over opened masters, and writing one back.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CompositionLoad.h"
#include "CompositionNesting.h"
#include "CompositionValidation.h"
#include "CompoundPrintmasterStorageDesc.h"
#include "MasterSource.h"
#include "TimecodeStringFormat.h"
#include "rules/FolderRules.h"
#include "tavrel_storage_composite_xml/composite_xml.h"

using tavrel_storage::CompoundPrintmasterStorageDesc;
using tavrel_storage::FrameRateCode;
using tavrel_storage::TimecodeStringFormat;

namespace {

// Far beyond any real composition, and small enough that a hostile count cannot exhaust memory.
// Bounds the clips of one file and, counting each clip of a composition as the clips it expands
// to, the clips a composition plays in the end.
constexpr uint64_t kMaxClips = 10000;

// Carries a status out of the nested reading steps; tavrel_storage_composite_read_xml turns it
// back into a return value.
struct Failure {
    uint8_t status;
};

// Sends text to the system's log under one component name, as an error unless a level is given.
class Log {
public:
    explicit Log(tavrel_storage_sys_s* sys) : sys_(sys) {}
    void operator()(const std::string& text, uint8_t level = TAVREL_STORAGE_LOG_ERROR) const
    {
        tavrel_storage_log_event(sys_, "tavrel_storage_composite_master", text.c_str(), level);
    }
    // Logs an error and ends the reading as an invalid-format failure.
    [[noreturn]] void invalid(const std::string& text) const
    {
        (*this)(text);
        throw Failure{TAVREL_STORAGE_RES_INVALID_FORMAT};
    }

private:
    tavrel_storage_sys_s* sys_;
};

// One entry for each path named in the file, shared by all clips that play it. The map of these
// entries is what the caller walks to close the masters after a failure, so a master must be in it
// once it is open.
struct OpenedMaster {
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    tavrel_storage::Expansion expansion;  // what one clip of it plays, and how deep it nests
};

// The master's start time as a sample position, rounded to the nearest sample: 3600.0 seconds at
// 48000 Hz gives 172800000. Without content information the master starts at 0.
int64_t master_start_samples(tavrel_storage_master_i* master, double rate)
{
    const tavrel_storage_content_info* info = tavrel_storage_get_content_info(master);
    const double start = info ? info->start_time_seconds : 0.0;
    return static_cast<int64_t>(rate * start + 0.5);
}

// Tells whether two masters would give a composition different program-level metadata. The records
// are compared one kind at a time, and the first difference ends the comparison.
bool program_data_differs(tavrel_storage_master_i* a, tavrel_storage_master_i* b)
{
    using namespace tavrel_storage;
    if (content_info_program_differs(*tavrel_storage_get_content_info(a), *tavrel_storage_get_content_info(b)))
        return true;
    if (!sp_config_equal(*tavrel_storage_get_int_mezz_sp_config(a), *tavrel_storage_get_int_mezz_sp_config(b)) ||
        !sp_config_equal(*tavrel_storage_get_emission_sp_config(a), *tavrel_storage_get_emission_sp_config(b)) ||
        !sp_config_equal(*tavrel_storage_get_ldr_sp_config(a), *tavrel_storage_get_ldr_sp_config(b)))
        return true;
    if (!ovp_metadata_equal(*tavrel_storage_get_ovp_metadata(a), *tavrel_storage_get_ovp_metadata(b)))
        return true;
    for (uint8_t config = 0; config < 9; ++config) {
        const tavrel_storage_trim_mode_record* ta = tavrel_storage_get_trim_mode_record(a, config);
        const tavrel_storage_trim_mode_record* tb = tavrel_storage_get_trim_mode_record(b, config);
        // Two missing records count as equal; a record on one side only is a difference.
        if (ta && tb ? !trim_mode_record_equal(*ta, *tb) : ta != tb)
            return true;
    }
    return false;
}

// Parses the file, opens each named source once and lays its repetitions on the timeline one after
// another. Positions are worked out as absolute samples from the timecodes and stored relative to
// the first source's start. Masters go into opened and the results into the two unique pointers,
// all owned by the caller, so an exception from any step loses nothing. Checks that need the whole
// list, such as conflicting metadata, order and mixed tagging, come after the loop.
uint8_t read_composition(tavrel_storage_sys_s* sys, const char* path, tavrel_storage_progress_callback progress,
                         void* user, std::map<std::string, OpenedMaster>& opened,
                         std::unique_ptr<tavrel_storage_composite_composition>& composition,
                         std::unique_ptr<tavrel_storage_composite_clip[]>& clipArray, uint8_t* isMusic)
{
    const Log log(sys);
    // Sources named again, here or by the compositions named here, open once.
    tavrel_storage::CompositionLoad load;
    // Held while the sources open: a source that leads back here, or too deep, is refused there.
    const tavrel_storage::CompositionNesting nesting(path);
    if (!nesting.refusal().empty()) {
        log(nesting.refusal());
        throw Failure{TAVREL_STORAGE_RES_INVALID_COMPOSITION};
    }
    CompoundPrintmasterStorageDesc descriptor(sys, 0);
    descriptor.load(std::filesystem::u8path(path), nullptr, nullptr);
    const FrameRateCode frameRate = descriptor.getFrameRate();
    const uint8_t publicRate = tavrel_storage::video_frame_rate_from_frame_rate(frameRate);
    composition = std::make_unique<tavrel_storage_composite_composition>(
        tavrel_storage_composite_composition{nullptr, 0, 0, 0, 0.0, -1.0});

    const auto& sources = descriptor.sources();
    // repetitions counts the clips written in this file, expanded what they amount to once nested
    // compositions are played out. height starts at 1 for this composition itself.
    uint64_t repetitions = 0, expanded = 0;
    unsigned height = 1;
    for (const auto& source : sources)
        repetitions += source.count;
    if (repetitions > kMaxClips)
        log.invalid("Too many clips in composition: " + std::to_string(repetitions) + " (at most " +
                    std::to_string(kMaxClips) + ")");

    std::vector<tavrel_storage_composite_clip> clips;
    std::vector<bool> timed, untimed;
    uint32_t rate = 0;
    int64_t origin = 0, running = 0, lastStart = 0, previousEnd = 0;
    bool haveLastStart = false, primarySeen = false;
    tavrel_storage::ProgressScaler scaler;
    // Each source gets an equal share of the progress range: with four sources, the third one half
    // open reports (2 + 0.5) x 0.25 = 0.625. Without sources the division is avoided.
    scaler.scale = sources.empty() ? 1.0f : 1.0f / static_cast<float>(sources.size());
    scaler.callback = progress;
    scaler.user = user;

    for (std::size_t j = 0; j < sources.size(); ++j) {
        const CompoundPrintmasterStorageDesc::Source& source = sources[j];
        scaler.index = static_cast<uint32_t>(j);
        for (uint64_t m = 0; m < source.count; ++m) {
            auto found = opened.find(source.path);
            if (found == opened.end()) {
                OpenedMaster entry;
                const uint8_t r = load.open(sys, source.path, tavrel_storage::progress_scaler_callback, &scaler,
                                            &entry.master, &entry.desc, &entry.expansion);
                if (r != TAVREL_STORAGE_RES_SUCCESS)
                    throw Failure{r};
                // Until the entry is in the map nobody else knows this master, so a failed
                // insertion has to close it here.
                try {
                    found = opened.emplace(source.path, entry).first;
                } catch (...) {
                    tavrel_storage_master_close(entry.master);
                    throw;
                }
            }
            tavrel_storage_master_i* master = found->second.master;
            const tavrel_storage_master_desc* desc = found->second.desc;
            const tavrel_storage::Expansion& sub = found->second.expansion;
            // A composition opened before, at a lesser depth, nests as deep here as it would have
            // if it were read again.
            if (nesting.depth() + sub.height > tavrel_storage::kMaxCompositionNesting) {
                log("Compositions nested more than " + std::to_string(tavrel_storage::kMaxCompositionNesting) +
                    " deep: " + source.path);
                throw Failure{TAVREL_STORAGE_RES_INVALID_COMPOSITION};
            }
            // One more than the deepest source, because this composition adds a level of its own.
            height = std::max(height, sub.height + 1);
            // Counted before this clip is made: a graph of compositions naming each other many
            // times over is refused before it costs anything.
            expanded += sub.clips;
            if (expanded > kMaxClips) {
                log("Composition " + std::string(path) + " expands to more than " + std::to_string(kMaxClips) +
                    " clips through the compositions it names");
                throw Failure{TAVREL_STORAGE_RES_INVALID_COMPOSITION};
            }

            // The first master sets the sample rate for the composition; all positions are counted
            // in it, so the others must have the same one.
            if (rate == 0)
                rate = desc->audio_sample_rate_hz;
            else if (desc->audio_sample_rate_hz != rate)
                log.invalid("Sample rate for " + source.path + " does not match other masters");
            // A master of this type is given the composition's frame rate, if that is one of the
            // three accepted; other masters must already have it.
            if (desc->master_type == TAVREL_STORAGE_MASTER_TYPE_RPL) {
                if (publicRate != 2 && publicRate != 3 && publicRate != 6)
                    log.invalid("Invalid compound descriptor frame rate for RPL " + source.path + " in composition");
                master->set_video_frame_rate(publicRate);
            } else {
                const tavrel_storage_content_info* info = tavrel_storage_get_content_info(master);
                if (!info || info->video_frame_rate != publicRate) {
                    const std::string clipRate =
                        info ? tavrel_storage::frame_rate_to_string(
                                   tavrel_storage::frame_rate_from_video_frame_rate(info->video_frame_rate))
                             : std::string();
                    const std::string ownRate = tavrel_storage::frame_rate_to_string(frameRate);
                    // Both rates named, and what would make them one.
                    const std::string clip = tavrel_storage::quoted_path(source.path);
                    log.invalid(clipRate.empty()
                                    ? clip + " holds no frame rate; the composition is at " + ownRate + " fps (in " +
                                          path + ")"
                                    : "The frame rate of " + clip + " is " + clipRate + " fps where the composition is at " +
                                          ownRate + " fps (in " + path + "): give the composition <framerate>" +
                                          clipRate + "</framerate>, or clips at " + ownRate + " fps");
                }
            }

            const double r = static_cast<double>(rate);
            const TimecodeStringFormat format(r, frameRate);
            // From here on J is the master's start, K the wanted start and Lm the master's length,
            // all in samples. J and K lie on the master's own timecode timeline, not on the
            // composition's.
            const int64_t J = master_start_samples(master, r);
            const int64_t K = source.has(source.SourceStart) ? static_cast<int64_t>(format.parse(source.sourceStart)) : J;
            const int64_t Lm = static_cast<int64_t>(tavrel_storage_get_sample_count(master));
            if (K > J + Lm)
                log.invalid("Invalid sourceStart value is greater than the end of the master.");
            // Samples from the wanted start to the master's end. With J at 172800000 and Lm
            // 480000, a K 48000 later gives 432000. A K 48000 earlier gives 528000, which includes
            // the gap before the master begins.
            const int64_t L = Lm + J - K;
            // What the master can really deliver: in the earlier case 480000, although L is
            // 528000.
            const int64_t S = K > J ? L : Lm;

            // Without an outputStart a source follows on from the end of the previous one.
            const int64_t M =
                source.has(source.OutputStart) ? static_cast<int64_t>(format.parse(source.outputStart)) : previousEnd;
            const int64_t N = m == 0 ? M : running;
            if (m == 0) {
                running = M;
                if (j == 0) {
                    // The first source's outputStart becomes position 0 of the composition. At one
                    // hour and 48000 Hz, origin is 172800000 and the start time 3600.0.
                    origin = M;
                    composition->target_start_time_seconds = static_cast<double>(M) / r;
                }
            }
            // Starts must rise strictly, repetitions included. This also refuses a repetition that
            // follows one of no length, since both would start at the same sample.
            if (haveLastStart && !(N > lastStart)) {
                log("Invalid start sample position " + std::to_string(N) + " expecting sample after " +
                        std::to_string(lastStart),
                    TAVREL_STORAGE_LOG_INFO);
                log.invalid("Start sample position must be greater than the previous master start.");
            }
            lastStart = N;
            haveLastStart = true;

            // Distance from this repetition to the next source's outputStart, or -1 when that
            // source has none or there is no next source.
            int64_t t = -1;
            if (j + 1 < sources.size() && sources[j + 1].has(source.OutputStart)) {
                const int64_t T = static_cast<int64_t>(format.parse(sources[j + 1].outputStart));
                if (T < N) {
                    log("Invalid start sample position: " + std::to_string(T) + " expecting sample after: " +
                            std::to_string(N),
                        TAVREL_STORAGE_LOG_INFO);
                    log.invalid("Start sample position must be greater than the previous master start.");
                }
                t = T - N;
            }

            // D is the span this repetition takes on the timeline, which can be longer than its
            // audio. An outputEnd is measured from M, the source's first start, so each repetition
            // gets the same span: with M at 0 and an end at 96000, the second one covers 96000 to
            // 192000.
            int64_t D;
            bool limited = true;
            if (source.has(source.OutputEnd)) {
                D = static_cast<int64_t>(format.parseEnd(source.outputEnd)) - M;
                if (D < 0)
                    log.invalid("Source end is before start.");
            } else {
                D = L;
                // Only the last repetition stretches to the next source's start. If that lies
                // 600000 samples on and the master gives 480000, the span is 600000 and its last
                // 120000 samples have no clip.
                if (m + 1 == source.count) {
                    if (t > 0)
                        D = t;
                    else
                        limited = false;  // the last repetition takes the master to its end
                }
            }
            // An earlier start of the next source cuts the span short: D 96000 with t 48000
            // becomes 48000.
            if (limited && t > 0)
                D = std::min(D, t);
            // The clip can fill neither more than the source offers nor more than the span holds.
            int64_t Q = std::min(L, D);
            const int64_t before = running;
            // A sourceStart before the master's start leaves a lead-in without audio. With K 48000
            // before J, a master of 480000 samples, no outputEnd and no later source, D is 528000:
            // the clip starts 48000 into the span and plays 480000 samples.
            if (K < J) {
                const int64_t R = J - K;
                if (R >= D)
                    log.invalid("No master content is included in output timeline due to sourceStart value.");
                running += R;
                Q -= R;
            }
            tavrel_storage_composite_clip clip;
            clip.source_master = master;
            clip.source_master_desc = desc;
            // Stored relative to the master's first sample. With a lead-in the master is played
            // from 0, since the gap has already moved the clip on the timeline.
            clip.source_sample_start = static_cast<uint64_t>(K > J ? K - J : 0);
            clip.source_sample_count = static_cast<uint64_t>(std::max<int64_t>(0, std::min(S, Q)));
            clip.target_sample_start = static_cast<uint64_t>(running - origin);
            // Each repetition overwrites the index, so the last one stays; they all play the same
            // master and give the same metadata.
            if (source.primary) {
                primarySeen = true;
                composition->primary_clip_index = static_cast<uint32_t>(clips.size());
            }
            clips.push_back(clip);
            timed.push_back(source.timed());
            untimed.push_back(source.untimed());
            // Advances from the start saved before the lead-in was added. Adding D to the shifted
            // position would count the lead-in twice.
            running = before + D;
        }
        previousEnd = running;
    }

    // Without a primary, clip 0 supplies the metadata. That is accepted only if the choice makes
    // no difference, so the first master in the map is compared with each of the others.
    if (!primarySeen && opened.size() > 1) {
        auto first = opened.begin();
        for (auto it = std::next(first); it != opened.end(); ++it) {
            if (program_data_differs(first->second.master, it->second.master))
                log.invalid("Primary master must be specified to resolve conflict between multiple sources of "
                            "program-level data.");
        }
    }
    // The last span counts in full, so an outputEnd beyond the audio makes the composition longer
    // than its last clip.
    composition->target_sample_count = static_cast<uint64_t>(running - origin);
    // Checked again on the final positions, because a lead-in can push a clip past the start of
    // the next one. The strict order also keeps the unsigned subtraction below from wrapping.
    for (std::size_t i = 0; i + 1 < clips.size(); ++i) {
        if (!(clips[i].target_sample_start < clips[i + 1].target_sample_start))
            log.invalid("Masters in stitch XML files must be sorted by the outputStart tag");
        // Timecodes snapped to frames can make a clip reach past the next one's start: the
        // earlier clip gives way, so clips never overlap.
        const uint64_t room = clips[i + 1].target_sample_start - clips[i].target_sample_start;
        // With starts at 0 and 96000, a first clip of 96002 samples is cut to 96000.
        clips[i].source_sample_count = std::min(clips[i].source_sample_count, room);
    }
    // The record holds only a raw pointer; clipArray keeps ownership, so a failure further down
    // still frees the array.
    clipArray = std::make_unique<tavrel_storage_composite_clip[]>(clips.size());
    std::copy(clips.begin(), clips.end(), clipArray.get());
    composition->clips = clipArray.get();
    composition->clip_count = static_cast<uint32_t>(clips.size());

    // Clips have to be all timed or all untimed; a mixture is refused. The untimed case is what
    // isMusic reports, and a caller that doesn't need it may pass null.
    const bool allTimed = std::all_of(timed.begin(), timed.end(), [](bool b) { return b; });
    const bool noneTimed = std::all_of(untimed.begin(), untimed.end(), [](bool b) { return b; });
    if (!allTimed && !noneTimed)
        log.invalid("Incomplete timecode tags are not allowed in stitch XML files");
    if (isMusic)
        *isMusic = noneTimed ? 1 : 0;
    // Recorded under this path so that a composition naming this one can count its clips and
    // depth.
    load.setExpansion(path, tavrel_storage::Expansion{expanded, height});
    return TAVREL_STORAGE_RES_SUCCESS;
}

// The text of a sample position, which must lie on a frame boundary to survive the round trip;
// an end may be the day's end.
std::string frame_text(const TimecodeStringFormat& format, uint64_t position, const Log& log, bool end = false)
{
    // Writes the position and reads it back. At 25 fps and 48000 Hz a frame is 1920 samples, so
    // 3840 comes back unchanged, while 3841 does not and ends the writing.
    const std::string text = end ? format.generateEnd(position) : format.generate(position);
    if ((end ? format.parseEnd(text) : format.parse(text)) != position) {
        log("Refered time in seconds is not a frame boundary");
        TAVREL_THROW(tavrel_storage::PrintmasterStorageDesc::FileException());
    }
    return text;
}

}  // namespace

// Wraps read_composition so that no exception leaves the library and every failure becomes a
// status. On success the caller receives the record, its clip array and the open masters the clips
// point to. On failure the output is null and the masters opened so far are closed.
uint8_t tavrel_storage_composite_read_xml(tavrel_storage_sys_s* sys, const char* path,
                                          tavrel_storage_progress_callback progress, void* user,
                                          tavrel_storage_composite_composition** outComposition, uint8_t* isMusic)
{
    if (!outComposition)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    *outComposition = nullptr;
    if (!sys || !path)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    // Declared outside the try block so that the masters can still be reached once the reading has
    // thrown.
    std::map<std::string, OpenedMaster> opened;
    std::unique_ptr<tavrel_storage_composite_composition> composition;
    std::unique_ptr<tavrel_storage_composite_clip[]> clips;
    uint8_t status;
    try {
        status = read_composition(sys, path, progress, user, opened, composition, clips, isMusic);
    } catch (const Failure& failure) {
        status = failure.status;
    } catch (const TimecodeStringFormat::Exception& e) {
        const Log log(sys);
        log(std::string("Failed to parse XML content: invalid timecode value : ") + e.what() + " (in " + path + ")");
        status = TAVREL_STORAGE_RES_INVALID_FORMAT;
    } catch (const tavrel_storage::PrintmasterStorageDesc::FileException&) {
        // Has its own handler ahead of the general one for descriptors, because handlers are tried
        // in order and a file error has its own status.
        status = TAVREL_STORAGE_RES_FILE_ERROR;
    } catch (const tavrel_storage::PrintmasterStorageDesc::Exception&) {
        status = TAVREL_STORAGE_RES_INVALID_FORMAT;
    } catch (const std::bad_alloc&) {
        status = TAVREL_STORAGE_RES_NOT_MADE;
    } catch (...) {
        status = TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION;
    }
    if (status != TAVREL_STORAGE_RES_SUCCESS) {
        // The map holds one entry per path, so a master used by several clips is closed once.
        for (auto& [name, entry] : opened)
            tavrel_storage_master_close(entry.master);
        return status;
    }
    // The record already points to the array, so releasing both passes them on together;
    // tavrel_storage_composition_destroy frees them.
    clips.release();
    *outComposition = composition.release();
    return TAVREL_STORAGE_RES_SUCCESS;
}

// Writes one source element per clip, each with explicit output start, output end and source
// start. A source that was read with a repetition count therefore comes out as separate sources.
uint8_t tavrel_storage_composite_write_xml(tavrel_storage_sys_s* sys, const char* path,
                                           const tavrel_storage_composite_composition* composition)
{
    if (!sys || !path || !composition)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    const Log log(sys);
    try {
        CompoundPrintmasterStorageDesc descriptor(sys, 0);
        tavrel_storage::Logger* logger = tavrel_storage_get_logger(sys, "tavrel_storage_composite_master");
        // Comes before anything is read from the clips, since the code below uses the first clip
        // and its master without further checks.
        if (!logger || !tavrel_storage::validate_composition(*logger, *composition)) {
            log("Invalid composition: " +
                std::string(tavrel_storage::PrintmasterStorageDesc::InvalidFormatException().what()));
            return TAVREL_STORAGE_RES_INVALID_FORMAT;
        }
        // The first clip's master supplies the frame rate and sample rate for all timecodes in the
        // file.
        const tavrel_storage_composite_clip& first = composition->clips[0];
        const FrameRateCode frameRate = tavrel_storage::frame_rate_from_video_frame_rate(
            tavrel_storage_get_content_info(first.source_master)->video_frame_rate);
        descriptor.setFrameRate(frameRate);
        const double rate = first.source_master_desc->audio_sample_rate_hz;
        const TimecodeStringFormat format(rate, frameRate);
        // Positions are written on the timecode timelines the reader parses them on: the output
        // from the composition's start, each source from its master's start.
        const auto origin = static_cast<uint64_t>(std::llround(std::max(0.0, composition->target_start_time_seconds) * rate));
        // Errors from the descriptor while sources are added or the file is saved end here as a
        // file error; an invalid timecode goes to the outer handler as an invalid format.
        try {
            for (uint32_t i = 0; i < composition->clip_count; ++i) {
                const tavrel_storage_composite_clip& clip = composition->clips[i];
                const char* file = tavrel_storage_get_master_file_list_item(clip.source_master, 0);
                CompoundPrintmasterStorageDesc::Source source(file ? file : "");
                // Undoes the reader's shift to a zero start: with a start time of 3600.0 seconds
                // at 48000 Hz, a clip at 96000 is written as position 172896000.
                const uint64_t start = origin + clip.target_sample_start;
                // The reader subtracts the master's start from sourceStart, so it is added here. A
                // start before zero has no timecode and is taken as 0.
                const auto masterStart = static_cast<uint64_t>(std::max<int64_t>(0, master_start_samples(clip.source_master, rate)));
                source.setOutputStart(frame_text(format, start, log));
                // Written with the end form, which can express the day's end. The end has to fall
                // on a frame as well, so the clip's length is checked along with its start.
                source.setOutputEnd(frame_text(format, start + clip.source_sample_count, log, true));
                source.setSourceStart(frame_text(format, masterStart + clip.source_sample_start, log));
                source.primary = i == composition->primary_clip_index;
                descriptor.addSource(source);
            }
            descriptor.save(std::filesystem::u8path(path), nullptr, nullptr);
        } catch (const tavrel_storage::PrintmasterStorageDesc::Exception& e) {
            log(std::string("Failed saving compound master file: ") + e.what());
            return TAVREL_STORAGE_RES_FILE_ERROR;
        }
    } catch (const TimecodeStringFormat::Exception& e) {
        log(std::string("Invalid timecode value : ") + e.what());
        return TAVREL_STORAGE_RES_INVALID_FORMAT;
    } catch (const std::bad_alloc&) {
        return TAVREL_STORAGE_RES_NOT_MADE;
    } catch (...) {
        return TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION;
    }
    return TAVREL_STORAGE_RES_SUCCESS;
}

// Frees a record made by tavrel_storage_composite_read_xml, whose array and record come from new.
// The masters stay open: the clips only point to them, and closing them is up to the caller. Null
// is accepted.
void tavrel_storage_composition_destroy(tavrel_storage_composite_composition* composition)
{
    if (!composition)
        return;
    delete[] composition->clips;
    delete composition;
}

// There is no separate version record for this library; it answers with the core's.
const tavrel_storage_version_record* tavrel_storage_composite_xml_get_version(void)
{
    return tavrel_storage_get_version();
}
