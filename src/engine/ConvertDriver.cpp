// Convert: settles rates and first frame of action, creates the output, runs one conversion loop,
// flushes, and always closes the output before it returns.

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <new>
#include <sstream>

#include "engine/ConversionEngine.h"
#include "rules/FolderRules.h"
#include "rules/FrameSamples.h"
#include "engine/Timecode.h"
#include "print_master/AtomicFile.h"

namespace Orvane {
namespace Vantor {

int ConversionEngine::checkedFinish(int result)
{
    // An interrupt is the conversion's it reached, also one that came before it started (while
    // the input opened): the next conversion starts without it.
    struct Taken {
        std::atomic<bool>& interrupt;
        tavrel_storage_sys_s* sys;
        ~Taken()
        {
            interrupt.store(false);
            tavrel_storage_sys_stop(sys, 0);
        }
    } taken{interrupted, sys};
    // A failed or interrupted conversion saves nothing: its output is abandoned, never flushed.
    if (result != 0) {
        const bool made = outputMaster || rawOutput;
        const bool inPlace = savedByNameOnly();
        abandonOutput();
        // Which master opens now is what the user needs to know, interrupted or not.
        if (inPlace) {
            error(BackEndError::ConversionFailed, savedByNameText());
            return 1;
        }
        // A write the storage refused has said why in its log; the conversion says what it means.
        // The last line says what is left at the output once anything of it was made.
        if (result == 1 && !errorReported)
            error(BackEndError::ConversionFailed,
                  "Failed to write the output master; it was not saved, and " + unsavedOutputText() + ".");
        else if (result == 1 && made)
            error(BackEndError::ConversionFailed,
                  "The output master was not saved, and " + unsavedOutputText() + ".");
        return result;
    }
    collectOutputFiles();
    // An output that did not finish is no finished conversion; its storage kept nothing of it.
    if (!closeOutput()) {
        outputFiles.clear();
        removeCreatedFolders();
        return 1;
    }
    return 0;
}

std::string ConversionEngine::outputMarkNow() const
{
    // A print master's descriptor and the list of an unfinished save of it: making the output
    // completes such a save, which puts its files in place and removes the list.
    std::vector<std::filesystem::path> files{std::filesystem::u8path(outputPath)};
    if (outputFormat == OutputFormat::Rpl)
        files.push_back(std::filesystem::u8path(outputPath + ".commit"));
    return tavrel_storage::files_mark(files);
}

bool ConversionEngine::savedByNameOnly() const
{
    return !saveMark.empty() && outputMarkNow() != saveMark &&
           tavrel_storage::is_in_place_unsynced(std::filesystem::u8path(outputPath));
}

std::string ConversionEngine::savedByNameText() const
{
    std::string text = "The new output master " + outputPath +
                       " is in place, but may not outlast a power cut (its folder could not be synced).";
    if (!outputExisted)
        return text;
    // One file replaced by name: after a power cut the name holds either.
    if (outputFormat == OutputFormat::ImfIab)
        return text + " After a power cut " + outputPath + " may hold the older master again.";
    return text + " The older master's files were kept: after a power cut either master opens.";
}

std::string ConversionEngine::unsavedOutputText() const
{
    if (!outputExisted)
        return "nothing of it was kept";
    if (outputMarkNow() == outputMark)
        return outputPath + " is kept as it was";
    // What the disk holds: the conversion carried out an earlier save of the output that a
    // stopped job had left, before it failed itself.
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::u8path(outputPath + ".commit"), ec)))
        return outputPath + " holds the master an earlier unfinished save of it made, put in place in part (the "
                            "next open or save of it completes that)";
    return outputPath + " holds the master an earlier unfinished save of it made, now put in place";
}

int ConversionEngine::convert(const std::string& path, OutputFormat format, FrameRateCode source,
                              FrameRateCode target, double ffoa)
{
    progressName = path;
    faultReported.store(false);
    // The storage hears of this engine's interrupt only: a stop asked of it before (for an engine
    // since replaced) is withdrawn, one that came while the input opened stays.
    tavrel_storage_sys_stop(sys, 0);
    if (interrupted.load())
        tavrel_storage_sys_stop(sys, 1);
    outputFiles.clear();
    createdFolder.clear();
    outputExisted = false;
    saveMark.clear();
    errorReported = false;
    lastProgress = 0.0f;
    progressStage = ProgressStage::PreBuffering;
    if (!inputMaster || !inputDesc || !sourceRate.isIndicated()) {
        error(BackEndError::ConversionFailed, "No input master is loaded.");
        return checkedFinish(1);
    }
    // Before anything on disk changes: an output never writes over its own input.
    const std::string output = outputMasterPath(path, format);
    if (!checkOutputAgainstInput(output, format))
        return checkedFinish(1);
    const std::string misnamed = outputNameRefusal(output, format);
    if (!misnamed.empty()) {
        error(BackEndError::ConversionFailed, misnamed);
        return checkedFinish(1);
    }

    if (source.isIndicated()) {
        const bool mayChange = inputDesc && inputContentInfo &&
                               (inputDesc->master_type == TAVREL_STORAGE_MASTER_TYPE_RPL || inputHoldsNoFrameRate());
        if (source != sourceRate && !mayChange) {
            error(BackEndError::ConversionFailed, "Cannot overwrite input master frame rate.");
            return checkedFinish(1);
        }
        if (inputDesc->master_type == TAVREL_STORAGE_MASTER_TYPE_RPL && source != FrameRateCode::Fps24 &&
            source != FrameRateCode::Fps25 && source != FrameRateCode::Fps30) {
            error(BackEndError::ConversionFailed, "Invalid input master frame rate");
            return checkedFinish(1);
        }
        sourceRate = source;
    }
    targetRate = target.isIndicated() ? target : sourceRate;
    // A print master of another rate would read back at one of these, its start moved.
    if (format == OutputFormat::Rpl && !rpl_output_frame_rate_supported(targetRate)) {
        std::string text = "Invalid target FPS for RPL format: " + engine_frame_rate_to_string(targetRate);
        if (targetRate == sourceRate)
            text += ", the frame rate of " + tavrel_storage::quoted_path(inputFileName);
        error(BackEndError::ConversionFailed, text + ". An RPL master is 24, 25 or 30 fps.");
        return checkedFinish(1);
    }
    // Refused before anything is made, naming the input's rate beside the one asked for.
    if (format == OutputFormat::ImfIab && !imf_output_frame_rate_supported(targetRate)) {
        const std::string input = tavrel_storage::quoted_path(inputFileName);
        error(BackEndError::ConversionFailed,
              imf_output_frame_rate_refusal(engine_frame_rate_to_string(targetRate),
                                            targetRate == sourceRate
                                                ? ", the frame rate of " + input
                                                : " (" + input + " is at " + engine_frame_rate_to_string(sourceRate) +
                                                      " fps)"));
        return checkedFinish(1);
    }
    const double pcmRatio = ratioTables.pcmAudioRatio(sourceRate, targetRate);
    const double ntscRatio = ratioTables.ntscTimeRatio(sourceRate, targetRate);
    noResampling = !conversion_resamples(static_cast<double>(inputDesc->audio_sample_rate_hz), pcmRatio);

    ffoaSeconds = ffoa;
    ffoaPlacement = FfoaPlacement{};
    if (ffoa >= 0.0 && target.isIndicated()) {
        ffoaPlacement = place_ffoa(sourceRate, targetRate, ffoa, startSeconds, inputSampleRate);
        if (ffoaPlacement.targetFrame >= 0)
            ffoaSeconds = frame_timecode_seconds(targetRate, ffoaPlacement.targetFrame);
    }
    // Folders are made, and removed after a failure, on the path as the system reaches it.
    outputPath = resolvedOutputPath(output);
    outputFormat = format;
    {
        std::error_code ec;
        outputExisted = std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::u8path(output), ec));
        outputMark = outputMarkNow();
    }
    if (!checkFirstFrameOfAction(ffoa) || !outputHoldsProgramValues())
        return checkedFinish(1);
    if (!checkTrimLeavesAudio())
        return checkedFinish(1);

    if (client) {
        std::ostringstream line;
        line.imbue(std::locale::classic());
        // A rate the input does not store is never shown as read.
        line << "Input FPS: \"" << engine_frame_rate_to_string(sourceRate) << "\" ("
             << engine_frame_rate_to_fps(sourceRate) << ")"
             << (!source.isIndicated() && inputHoldsNoFrameRate() ? ", assumed: the input holds none." : ".")
             << " Output FPS: \"" << engine_frame_rate_to_string(targetRate) << "\" ("
             << engine_frame_rate_to_fps(targetRate) << ")."
             << " FPS conversion ratio for PCM audio (input/output): " << pcmRatio
             << " FPS conversion ratio for NTSC time (input/output): " << ntscRatio
             << ".";
        if (ffoaSeconds >= 0.0)
            line << " First frame of action (sec): " << std::fixed << std::setprecision(5) << ffoaSeconds;
        else
            line << " First frame of action: none.";
        client->onInfo(line.str());
        if (ffoaSeconds >= 0.0 && format == OutputFormat::Rpl) {
            client->onInfo(" The RPL output keeps no FFOA: none is written.");
        } else if (ffoaSeconds >= 0.0 && format == OutputFormat::ImfIab) {
            // An IMF track starts at zero and keeps an FFOA only on its first frame.
            client->onInfo(" The IMF output keeps its FFOA at its start: " +
                           timecodeText(FrameRate(engine_frame_rate_to_string(targetRate)), inputSampleRate, 0) +
                           ".");
        } else if (target.isIndicated() && ffoaSeconds >= 0.0) {
            const auto samples = tavrel_storage::timecode_seconds_to_samples(target, ffoaSeconds, inputSampleRate);
            client->onInfo(" resulting ffoa in target FPS: " +
                           timecodeText(FrameRate(engine_frame_rate_to_string(target)), inputSampleRate,
                                        static_cast<int64_t>(samples)));
        }
    }
    reportUncarriedProgramValues();
    if (interrupted.load())
        return checkedFinish(2);
    if (int r = seekInputStart())
        return checkedFinish(r);

    try {
        // A create the interrupt stopped (completing an older output's unfinished save) fails.
        if (int r = createOutput(outputPath))
            return checkedFinish(interrupted.load() ? 2 : r);
    } catch (const NegativeNewOffsetException&) {
        error(BackEndError::ConversionFailed,
              "The difference between the master offset and FFOA is too large for this conversion. Specifically, "
              "when converting from a higher to lower FPS, the conversion cannot complete because the new offset "
              "is lower than zero. To avoid this, trim the audio from the beginning of the input file with the "
              "Joinery file before doing the conversion.");
        return checkedFinish(1);
    } catch (const boost::exception& e) {
        error(BackEndError::ConversionFailed,
              "Exception thrown while creating storage: " + boost::diagnostic_information(e, true));
        return checkedFinish(1);
    } catch (const std::exception& e) {
        error(BackEndError::ConversionFailed,
              "Exception thrown while creating storage: " + boost::diagnostic_information(e, true));
        return checkedFinish(1);
    }
    if (interrupted.load())
        return checkedFinish(2);
    if (int r = prepareConversion())
        return checkedFinish(r);
    progressStage = ProgressStage::Writing;
    if (interrupted.load())
        return checkedFinish(2);
    int r;
    if (noResampling)
        r = runLoop(&ConversionEngine::convertFrames);
    else if (format == OutputFormat::ImfIab)
        r = runLoop(&ConversionEngine::convertFramesResampledImfIab);
    else
        r = runLoop(&ConversionEngine::convertFramesResampled);
    if (r)
        return checkedFinish(r);
    progressStage = ProgressStage::Flushing;
    if (interrupted.load())
        return checkedFinish(2);
    if (faultReported.load()) {
        error(BackEndError::ConversionFailed, "Errors were found during the conversion: its output is not saved.");
        return checkedFinish(1);
    }
    // The flush makes the save: an interruption after it comes too late to undo a complete output.
    saveMark = outputMarkNow();
    if (int f = flushOutput())
        return checkedFinish(f);
    reportProgress(1.0f);
    return checkedFinish(0);
}

bool ConversionEngine::checkFirstFrameOfAction(double requestedSeconds)
{
    // A time at or past 24:00:00:00 is no timecode, whatever the output keeps of it. One before the
    // start is refused for every output; one after the audio where the output keeps it, an IMF
    // track's at its start included, and where it was typed (an RPL output keeps none: the input's
    // own only places the start).
    if (requestedSeconds < 0.0)
        return true;
    const uint64_t samples = tavrel_storage_get_sample_count(inputMaster);
    const FfoaFault fault = ffoa_fault(sourceRate, targetRate, requestedSeconds, startSeconds, samples,
                                       static_cast<double>(inputSampleRate));
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << kInvalidFfoaText << ": " << std::fixed << std::setprecision(5) << requestedSeconds << " seconds ";
    const auto end = [&] {
        return tavrel_storage::samples_to_timecode_seconds(sourceRate, getStartSamples() + samples,
                                                           static_cast<double>(inputSampleRate));
    };
    // Compared on frames, as the rule compares a placed one; without a target rate the FFOA is
    // taken as given, not placed on a frame.
    const double halfSample = 0.5 * engine_frame_rate_to_fps(targetRate) / static_cast<double>(inputSampleRate);
    const double startFrame = frame_position(targetRate, startSeconds);
    const bool beforeStart = fault == FfoaFault::BeforeStart ||
                             (ffoaSeconds >= 0.0 && frame_position(targetRate, ffoaSeconds) < startFrame - halfSample);
    switch (beforeStart ? FfoaFault::BeforeStart : fault) {
    case FfoaFault::None:
        return true;
    case FfoaFault::PastDay:
        text << "falls on a frame at or past 24:00:00:00.";
        break;
    case FfoaFault::AfterEnd:
    case FfoaFault::FrameAfterEnd:
        if (outputFormat == OutputFormat::Rpl && requestedSeconds == loadedFfoaSeconds)
            return true;
        text << (fault == FfoaFault::AfterEnd ? "lies" : "falls on a frame") << " at or after the end of the audio of "
             << tavrel_storage::quoted_path(inputFileName) << " (" << end() << " seconds).";
        break;
    case FfoaFault::BeforeStart:
        text.str("");
        text << "Time entered for the first frame of action must be the same as \n"
             << "or later than the \"offset\" (start time) of the input file.\n\n"
             << "Enter a new time that is greater than or equal to " << std::fixed << std::setprecision(5)
             << std::ceil(startSeconds * 100000.0) / 100000.0 << " seconds";
        break;
    }
    error(BackEndError::ConversionFailed, text.str());
    return false;
}

bool ConversionEngine::checkTrimLeavesAudio()
{
    // An IMF track starts on a whole frame: a master of no audio, or one that ends before its first
    // whole frame, has nothing to write, and a track without a frame does not open.
    if (outputFormat != OutputFormat::ImfIab)
        return true;
    const uint64_t samples = tavrel_storage_get_sample_count(inputMaster);
    if (samples == 0) {
        error(BackEndError::ConversionFailed,
              "Input master holds no audio to write: an IMF output needs at least one frame of it: " +
                  tavrel_storage::quoted_path(inputFileName));
        return false;
    }
    const uint64_t trimmed = samplesTrimmedForFrameBoundaryStart();
    if (trimmed == 0 || trimmed < samples)
        return true;
    error(BackEndError::ConversionFailed,
          "Input master starts on a non-whole frame boundary: trimming off the " + std::to_string(trimmed) +
              " samples before its first whole frame leaves no audio (it holds " + std::to_string(samples) +
              " samples): " + tavrel_storage::quoted_path(inputFileName));
    return false;
}

double ConversionEngine::computeOutputStart() const
{
    // Without an FFOA, or at the same rate, the start keeps its timecode.
    if (ffoaPlacement.targetFrame < 0 || sourceRate == targetRate) {
        if (sourceRate == targetRate && storedTimesHoldAtSourceRate())
            return inputContentInfo->start_time_seconds;
        return timecode_seconds_to_frame_real_seconds(targetRate, startSeconds);
    }
    const int64_t start =
        output_start_frame(sourceRate, targetRate, ffoaPlacement, ratioTables.pcmAudioRatio(sourceRate, targetRate));
    if (start < 0)
        throw NegativeNewOffsetException();
    return frame_real_seconds(targetRate, start);
}

bool ConversionEngine::storedTimesHoldAtSourceRate() const
{
    // A print master's are timecode seconds; a master file without a rate stores them at 23.976,
    // which --source_fps may have replaced.
    return inputDesc && inputContentInfo && inputContentInfo->video_frame_rate != 0 &&
           sourceRate == engine_input_frame_rate(inputDesc->master_type, inputContentInfo->video_frame_rate);
}

bool ConversionEngine::outputCrossesDay(uint64_t outputSamples) const
{
    // Counted from the output's own start (an IMF track file starts at zero), at the output's rate;
    // ending on 24:00:00:00 is fine.
    const double start = outputFormat == OutputFormat::ImfIab ? 0.0 : computeOutputStart();
    const double end = start + static_cast<double>(outputSamples) / 48000.0;
    const double day = frame_real_seconds(targetRate, static_cast<int64_t>(frame_position(targetRate, 86400.0)));
    return (end - day) * 48000.0 > 0.5;
}

int ConversionEngine::seekInputStart()
{
    if (!inputMaster)
        return 1;
    const uint8_t r = tavrel_storage_pre_buffer_metadata(inputMaster, engineProgressCallback, this);
    if (r == TAVREL_STORAGE_RES_CANCELLED)
        return 2;
    if (r != 0)
        return 1;
    return tavrel_storage_seek(inputMaster, 0) == 0 ? 0 : 1;
}

int ConversionEngine::prepareConversion()
{
    try {
        const uint64_t n = ratioTables.maxInputSamplesPerOutputFrame(
            sourceRate, targetRate, static_cast<double>(inputDesc->audio_sample_rate_hz), 48000.0);
        inputBlock.resize(std::max(n, blockSize), inputDesc->channel_count);
        const auto frame = tavrel_storage::frame_samples(48000.0, engine_frame_rate_to_fps(targetRate));
        outputBlock.resize(2 * frame, inputDesc->channel_count);
    } catch (const std::bad_alloc&) {
        error(BackEndError::ConversionFailed, "Failed to initialize audio buffers");
        return 1;
    }
    return 0;
}

int ConversionEngine::flushOutput()
{
    if (!outputMaster)
        return 0;
    try {
        const uint8_t r = tavrel_storage_master_flush(outputMaster, engineProgressCallback, this);
        if (r == 0)
            return 0;
        // A stop asked of the storage ends a wait of the save (for the output's lock) as a failure.
        return r == TAVREL_STORAGE_RES_CANCELLED || interrupted.load() ? 2 : 1;
    } catch (...) {
        return 1;
    }
}

}  // namespace Vantor
}  // namespace Orvane
