// Creating the output of a conversion, writing its blocks, listing, closing and removing it.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

#include "RawTrackExports.h"
#include "engine/ConversionEngine.h"
#include "engine/Timecode.h"
#include "print_master/AtomicFile.h"
#include "rules/FolderRules.h"
#include "rules/FrameSamples.h"
#include "rules/ObjectIds.h"

namespace Orvane {
namespace Vantor {

namespace fs = std::filesystem;

// Opens a conversion's output, takes its sample blocks and ends it by closing or abandoning. The
// output is either a master behind outputMaster, or a raw track behind rawOutput whose frames go
// through imfFrames; later steps tell what is open by which of these is set. The folder walk
// before creation records the topmost missing folder, which the sync after creation and the
// removal after a failure both rely on. File names have to be collected while the output is open,
// since closing and abandoning clear the handles.
int ConversionEngine::createOutput(const std::string& path)
{
    if (!inputMaster)
        return 1;
    // The loops resample by 48000 / input rate times this same ratio, so the length is judged as
    // it will be written: 441000 samples at 44.1 kHz with a ratio of 1 become 480000. The count is
    // taken before any trim.
    const uint64_t outputSamples =
        converted_sample_count(tavrel_storage_get_sample_count(inputMaster), static_cast<double>(inputSampleRate),
                               ratioTables.pcmAudioRatio(sourceRate, targetRate));
    // The output's samples are 48 kHz samples at the output's rate.
    if (outputCrossesDay(outputSamples)) {
        error(BackEndError::ConversionFailed, "Output master file duration crosses 24 hour boundary.");
        return 1;
    }
    // Reset for each conversion, because the loops subtract the trim from every position and the
    // two flags silence warnings already given. Only the IAB path sets a trim afterwards.
    trimmedSamples = 0;
    gainDropReported = false;
    rampDropReported = false;
    // Has to come before creation: once the folders exist, nothing tells new ones from old. The
    // sync below runs only when creation returned 0, and its failure turns that into 1.
    noteMissingFolders(path);
    const int created = outputFormat == OutputFormat::ImfIab ? createImfIabOutput(path) : createOutputMaster(path);
    return created != 0 || syncCreatedFolders() ? created : 1;
}

bool ConversionEngine::syncCreatedFolders()
{
    // Empty means every folder was there before, so there is no new name to sync.
    if (createdFolder.empty())
        return true;
    // The folders the output's storage made last through a power cut as its files do: each one,
    // and the folder the first was made in, holds the name of the next.
    std::error_code ec;
    fs::path folder = fs::absolute(fs::u8path(outputPath), ec).parent_path();
    if (ec)
        return true;
    std::vector<fs::path> named{fs::absolute(fs::u8path(outputPath), ec)};
    // Climbs from the output's folder to the topmost new one. With createdFolder /a/b and output
    // /a/b/c/x, the list becomes /a/b/c/x, /a/b/c, /a/b. A root is its own parent, so the second
    // test below keeps the climb from looping for ever.
    while (!folder.empty()) {
        named.push_back(folder);
        if (folder == createdFolder || folder.parent_path() == folder)
            break;
        folder = folder.parent_path();
    }
    std::string reason;
    if (tavrel_storage::sync_folders_of(named, reason))
        return true;
    error(BackEndError::ConversionFailed, "Failed to create the output master's folder: " + reason + ".");
    return false;
}

// Leaves createdFolder at the highest folder that does not exist yet, or empty when none is
// missing.
void ConversionEngine::noteMissingFolders(const std::string& path)
{
    createdFolder.clear();
    std::error_code ec;
    fs::path folder = fs::absolute(fs::u8path(path), ec).parent_path();
    if (ec)
        return;
    // Each missing level overwrites the last: for /a/b/c/x with only /a present, createdFolder is
    // /a/b/c, then /a/b, and the climb stops at /a. symlink_status does not follow links, so a
    // link whose target is gone counts as present.
    while (!folder.empty() && !fs::exists(fs::symlink_status(folder, ec))) {
        createdFolder = folder;
        if (folder.parent_path() == folder)
            break;
        folder = folder.parent_path();
    }
}

int ConversionEngine::createOutputMaster(const std::string& pathText)
{
    const fs::path path = fs::u8path(pathText);
    const tavrel_storage_content_info info = buildOutputContentInfo();
    uint8_t type;
    // An IAB output takes the other creation path, so it falls to the throwing default here along
    // with any unknown value.
    switch (outputFormat) {
    case OutputFormat::MasterFile: type = TAVREL_STORAGE_MASTER_TYPE_OTMF; break;
    case OutputFormat::Rpl: type = TAVREL_STORAGE_MASTER_TYPE_RPL; break;
    case OutputFormat::AdmBwf: type = TAVREL_STORAGE_MASTER_TYPE_ADM_BWF; break;
    default: throw std::runtime_error("Unknown output format.");
    }
    // A copy of our own, so ids can change without touching the input's description.
    // outputDesc.channels points into this vector, which must therefore not be resized while
    // outputDesc is in use.
    outputChannels.assign(inputDesc->channels, inputDesc->channels + inputDesc->channel_count);
    // A print master keeps input channels 0 to 9 for beds; IAB element ids may be lower, so such
    // objects take the ids a print master gives them on reading (object number + 10).
    if (type == TAVREL_STORAGE_MASTER_TYPE_RPL &&
        std::any_of(outputChannels.begin(), outputChannels.end(), [](const tavrel_storage_channel_desc& c) {
            return c.channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT && c.channel_id < tavrel_storage::kFirstObjectId;
        })) {
        // One low id renumbers every object, not just that one. Mixing kept and new ids could
        // clash: object number 1 moves to 11, which another object might already hold.
        for (auto& c : outputChannels)
            if (c.channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
                c.channel_id = uint16_t(tavrel_storage::object_id_from_number(c.number));
    }
    outputDesc = tavrel_storage_master_desc{};
    outputDesc.master_type = type;
    outputDesc.audio_sample_rate_hz = 48000;
    outputDesc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    outputDesc.channel_count = inputDesc->channel_count;
    outputDesc.channels = outputChannels.data();
    // An older output of the same name stays whole until the new one is saved over it.
    if (tavrel_storage_master_create(sys, path.u8string().c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE, &outputDesc,
                                     &outputMaster) != 0) {
        // Null tells closeOutput and abandonOutput that there is no master to end.
        outputMaster = nullptr;
        return 1;
    }
    tavrel_storage_set_content_info(outputMaster, &info);
    for (uint16_t c = 0; c < inputDesc->channel_count; ++c) {
        const char* text = tavrel_storage_get_channel_desc_text(inputMaster, c);
        if (text && *text)
            tavrel_storage_set_channel_desc_text(outputMaster, c, text);
        const char* group = tavrel_storage_get_channel_group_text(inputMaster, c);
        if (group && *group)
            tavrel_storage_set_channel_group_text(outputMaster, c, group);
    }
    if (const tavrel_storage_ovp_metadata* ovp = tavrel_storage_get_ovp_metadata(inputMaster))
        tavrel_storage_set_ovp_metadata(outputMaster, ovp);
    // Only records whose trim_mode is 0 are copied; for an index with no record, or another mode,
    // nothing is set on the output.
    for (uint8_t k = 0; k < 9; ++k) {
        const tavrel_storage_trim_mode_record* trim = tavrel_storage_get_trim_mode_record(inputMaster, k);
        if (trim && trim->trim_mode == 0)
            tavrel_storage_set_trim_mode_record(outputMaster, k, trim);
    }
    return 0;
}

// The rate is checked before anything is created, so a refusal leaves no output behind. A later
// failure returns with rawOutput still set, for abandonOutput to discard.
int ConversionEngine::createImfIabOutput(const std::string& path)
{
    if (!imf_output_frame_rate_supported(targetRate)) {
        error(BackEndError::ConversionFailed, imf_output_frame_rate_refusal(engine_frame_rate_to_string(targetRate)));
        return 1;
    }
    // The conversion loops seek past these samples and subtract them from event positions, so the
    // first output frame starts on a whole frame.
    trimmedSamples = samplesTrimmedForFrameBoundaryStart();
    if (trimmedSamples != 0 && client)
        client->onWarning("Input master starts on a non-whole frame boundary. Trimming off " +
                          std::to_string(trimmedSamples) + " samples.");
    const tavrel_storage_content_info info = buildOutputContentInfo();

    tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
    if (!desc)
        throw std::bad_alloc();
    tavrel_storage_iab_raw_desc_set_audio_sample_rate(desc, 48000);
    tavrel_storage_iab_raw_desc_set_channel_count(desc, inputDesc->channel_count);
    for (uint16_t c = 0; c < inputDesc->channel_count; ++c)
        tavrel_storage_iab_raw_desc_set_channel_desc(desc, c, &inputDesc->channels[c]);
    tavrel_storage_iab_raw_desc_set_content_info(desc, &info);
    tavrel_storage_iab_raw_desc_set_type(desc, 1);
    // Only the type is filled in: the channels of this output were given to the raw description,
    // so outputDesc has a channel count of 0 and no channel list.
    outputDesc = tavrel_storage_master_desc{};
    outputDesc.master_type = TAVREL_STORAGE_MASTER_TYPE_IMF_IAB;
    if (!primaryLanguage.empty())
        tavrel_storage_iab_raw_desc_set_spoken_language(desc, primaryLanguage.c_str());
    // Written under a working name: an older output of the same name stays until this one is complete.
    const uint8_t created = tavrel_storage_iab_raw_create(sys, path.c_str(), desc, &rawOutput);
    tavrel_storage_iab_raw_desc_destroy(desc);
    if (created != 0)
        return 1;

    for (uint8_t k = 0; k < 9; ++k) {
        const tavrel_storage_trim_mode_record* trim = tavrel_storage_get_trim_mode_record(inputMaster, k);
        if (trim && trim->trim_mode == 0)
            tavrel_storage_iab_raw_set_trim_mode_record(rawOutput, k, trim);
    }
    // Unlike createOutputMaster, which skips missing texts, this sets an empty string for them.
    for (uint16_t c = 0; c < inputDesc->channel_count; ++c) {
        const char* text = tavrel_storage_get_channel_desc_text(inputMaster, c);
        tavrel_storage_iab_raw_set_channel_desc_text(rawOutput, c, text ? text : "");
        const char* group = tavrel_storage_get_channel_group_text(inputMaster, c);
        tavrel_storage_iab_raw_set_channel_group_text(rawOutput, c, group ? group : "");
    }
    // Both variables are zeroed again before each query, so one mode's value cannot carry over
    // into the next. The value is written whatever the valid flag says.
    for (uint16_t c = 0; c < inputDesc->channel_count; ++c) {
        uint8_t valid = 0;
        uint8_t value = 0;
        if (tavrel_storage_get_program_binaural_render_mode(inputMaster, c, &valid, &value) != 0)
            return 1;
        tavrel_storage_iab_raw_set_binaural_render_mode(rawOutput, c, value);
        valid = value = 0;
        if (tavrel_storage_get_program_head_track_mode(inputMaster, c, &valid, &value) != 0)
            return 1;
        tavrel_storage_iab_raw_set_head_track_mode(rawOutput, c, value);
        valid = value = 0;
        if (tavrel_storage_get_program_trim_bypass(inputMaster, c, &valid, &value) != 0)
            return 1;
        tavrel_storage_iab_raw_set_trim_bypass(rawOutput, c, value);
    }
    if (const tavrel_storage_ovp_metadata* ovp = tavrel_storage_get_ovp_metadata(inputMaster))
        tavrel_storage_iab_raw_set_ovp_metadata(rawOutput, ovp);
    // Frames are encoded on workers and written in order; without multithreading the writer
    // thread encodes each frame itself.
    const auto frame = tavrel_storage::frame_samples(48000.0, engine_frame_rate_to_fps(targetRate));
    imfFrames = std::make_unique<ImfFrameWriter>(
        sys, rawOutput, frame, inputDesc->channel_count,
        multithreading ? ImfFrameWriter::defaultWorkers(std::thread::hardware_concurrency()) : 0);
    return imfFrames->open() == 0 ? 0 : 1;
}

// Starts from a copy of the input's information, so whatever is not overwritten below passes
// through unchanged.
tavrel_storage_content_info ConversionEngine::buildOutputContentInfo() const
{
    tavrel_storage_content_info info = *inputContentInfo;
    info.video_frame_rate = internal_to_public_frame_rate(targetRate);
    if (outputFormat != OutputFormat::ImfIab) {
        // Counted from timecode zero, like the start. What the conversion leaves where it was keeps the
        // stored seconds: a round trip through timecode seconds could move them by a few bits.
        const bool sameRate = sourceRate == targetRate && storedTimesHoldAtSourceRate();
        info.start_time_seconds = computeOutputStart();
        // An FFOA on the frame the loaded one is on keeps the loaded one's seconds.
        bool keepsLoaded = sameRate && loadedFfoaSeconds >= 0.0;
        // With a target frame set, the loaded seconds are kept only if they fall exactly on that
        // frame; a position that had to be rounded to reach it is written anew. Without one, the
        // two times must be equal.
        if (keepsLoaded && ffoaPlacement.targetFrame >= 0) {
            bool rounded = true;
            keepsLoaded = ffoa_frame(sourceRate, loadedFfoaSeconds, startSeconds, inputSampleRate, &rounded) ==
                              ffoaPlacement.targetFrame &&
                          !rounded;
        } else if (keepsLoaded) {
            keepsLoaded = ffoaSeconds == loadedFfoaSeconds;
        }
        // The order matters: a negative time means no first frame of action and wins over
        // everything, then the loaded seconds, then an explicit target frame, and last the time
        // converted at the target rate.
        if (ffoaSeconds < 0.0)
            info.ffoa_seconds = -1.0;
        else if (keepsLoaded)
            info.ffoa_seconds = inputContentInfo->ffoa_seconds;
        else if (ffoaPlacement.targetFrame >= 0)
            info.ffoa_seconds = frame_real_seconds(targetRate, ffoaPlacement.targetFrame);
        else
            info.ffoa_seconds = timecode_seconds_to_frame_real_seconds(targetRate, ffoaSeconds);
    } else {
        // The track starts at zero and a first frame of action stands at its start; a conversion
        // given none (none loaded, or the caller keeps it out) writes none.
        info.start_time_seconds = 0.0;
        info.ffoa_seconds = ffoaSeconds < 0.0 ? -1.0 : 0.0;
    }
    info.is_tavrel = 1;
    // Cleared first, so no tail of a longer name copied from the input remains after the
    // terminator.
    std::fill(std::begin(info.content_creation_tool), std::end(info.content_creation_tool), '\0');
    std::snprintf(info.content_creation_tool, sizeof info.content_creation_tool, "%s", "Vantor");
    info.content_creation_tool_version[0] = 2;
    info.content_creation_tool_version[1] = 0;
    info.content_creation_tool_version[2] = 0;
    if (inputDesc->master_type == TAVREL_STORAGE_MASTER_TYPE_RPL)
        info.content_type = 1;
    // For these two input types the source type and version already copied from the input's own
    // information stay.
    if (inputDesc->master_type != TAVREL_STORAGE_MASTER_TYPE_ADM_BWF &&
        inputDesc->master_type != TAVREL_STORAGE_MASTER_TYPE_IMF_IAB) {
        info.source_master_file_type = inputDesc->master_type;
        for (int i = 0; i < 3; ++i)
            info.source_master_file_version[i] = inputDesc->format_version[i];
    }
    return info;
}

// The distance from the start up to the next whole frame. At 24 frames per second and 48 kHz, a
// start of 1.01 s rounds up to frame 25, sample 50000; less 48480 that is 1520. A start already on
// a frame gives 0. The subtraction is unsigned and relies on rounding up.
uint64_t ConversionEngine::samplesTrimmedForFrameBoundaryStart() const
{
    const double up = round_seconds_to_frame(sourceRate, startSeconds, inputSampleRate, RoundUp);
    return tavrel_storage::timecode_seconds_to_samples(sourceRate, up, inputSampleRate) -
           tavrel_storage::timecode_seconds_to_samples(sourceRate, startSeconds, inputSampleRate);
}

int ConversionEngine::writeBlock(SampleBlock& block, uint64_t sampleCount, const tavrel_storage_metadata* records,
                                 uint64_t recordCount)
{
    if (outputFormat == OutputFormat::Rpl && !gainDropReported)
        reportDroppedGains(records, recordCount);
    return writeSamples(block, sampleCount, records, recordCount);
}

// convertFrames runs this on its writer thread, so the gain warning and its flag are kept out of
// here: they are handled on the loop's thread, by writeBlock or by the loop itself.
int ConversionEngine::writeSamples(SampleBlock& block, uint64_t sampleCount, const tavrel_storage_metadata* records,
                                   uint64_t recordCount)
{
    if (!outputMaster)
        return 1;
    return tavrel_storage_write_float(outputMaster, block.rows.data(), 0, sampleCount, records, recordCount) == 0 ? 0
                                                                                                                   : 1;
}

void ConversionEngine::reportDroppedGains(const tavrel_storage_metadata* records, uint64_t recordCount)
{
    for (uint64_t i = 0; records && i < recordCount; ++i) {
        const tavrel_storage_metadata& r = records[i];
        if (r.elementIndex < outputChannels.size() &&
            outputChannels[r.elementIndex].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT && r.gain != 1.0f) {
            // Set even without a client, so that callers skip the scan for all later blocks. One
            // record is enough; the records themselves are not changed.
            gainDropReported = true;
            if (client)
                client->onWarning("Object gains other than unity are dropped: RPL event files carry no gain.");
            return;
        }
    }
}

bool ConversionEngine::checkDiskSpace()
{
    fs::path at = fs::u8path(outputPath);
    std::error_code ec;
    // The output and its folders may not exist yet, so the nearest existing folder stands in for
    // them. A relative name such as new/x climbs to new, then to an empty path, which becomes the
    // current folder.
    while (!at.empty() && !fs::is_directory(at, ec)) {
        const fs::path parent = at.parent_path();
        if (parent == at)
            break;
        at = parent;
    }
    if (at.empty())
        at = fs::current_path();
    // This overload throws on failure; inside a conversion loop, runLoop turns that into a
    // reported error.
    const fs::space_info space = fs::space(at);
    if (space.available >= requiredFreeSpace)
        return true;
    // The text names the limit, so it has to change together with requiredFreeSpace.
    error(BackEndError::ConversionFailed,
          "Insufficient disk space (less than 1GB) available to proceed with conversion.");
    return false;
}

// The list is cleared first, so a call after the output was closed leaves it empty.
void ConversionEngine::collectOutputFiles()
{
    outputFiles.clear();
    if (rawOutput) {
        if (const char* file = tavrel_storage_iab_raw_get_file_name(rawOutput))
            outputFiles.emplace_back(file);
        return;
    }
    if (!outputMaster)
        return;
    uint64_t count = 0;
    if (tavrel_storage_get_master_file_list_count(outputMaster, &count) != 0)
        return;
    for (uint64_t i = 0; i < count; ++i) {
        if (const char* file = tavrel_storage_get_master_file_list_item(outputMaster, i))
            outputFiles.emplace_back(file);
    }
}

bool ConversionEngine::closeOutput()
{
    bool closed = true;
    // One failed close keeps the result false, whatever is closed after it.
    auto report = [&](uint8_t r) {
        closed = closed && r == 0;
        if (r != 0)
            error(BackEndError::InvalidFile, std::string("Output master file did not finish creation successfully. ") +
                                                  tavrel_storage_res_get_name(r));
    };
    if (outputMaster) {
        uint8_t r;
        // An exception is turned into an error code so that the rest of the output is still
        // closed.
        try {
            r = tavrel_storage_master_close(outputMaster);
        } catch (...) {
            r = TAVREL_STORAGE_RES_FILE_ERROR;
        }
        outputMaster = nullptr;
        report(r);
    }
    // The frame writer works on rawOutput, so it has to end before the track is closed.
    imfFrames.reset();
    if (rawOutput) {
        const uint8_t r = tavrel_storage_iab_raw_close(rawOutput);
        rawOutput = nullptr;
        report(r);
        // The track file takes its name at its close: a failed close saved nothing.
        if (r != 0)
            error(BackEndError::ConversionFailed, savedByNameOnly() ? savedByNameText()
                                                                    : "The output master was not saved, and " +
                                                                          unsavedOutputText() + ".");
    }
    return closed;
}

void ConversionEngine::abandonOutput()
{
    // Nothing of a failed output is saved: its working files go, an older output stays as it was.
    if (outputMaster) {
        tavrel_storage_master_abandon(outputMaster);
        outputMaster = nullptr;
    }
    // The threads end before the file they write goes.
    imfFrames.reset();
    if (rawOutput) {
        tavrel_storage_iab_raw_abandon(rawOutput);
        rawOutput = nullptr;
    }
    outputFiles.clear();
    // Comes last, since a folder can go only once the working files in it are gone.
    removeCreatedFolders();
}

void ConversionEngine::removeCreatedFolders()
{
    if (createdFolder.empty())
        return;
    // Only folders this conversion made, and only while empty.
    std::error_code ec;
    fs::path folder = fs::absolute(fs::u8path(outputPath), ec).parent_path();
    while (!ec && !folder.empty()) {
        // The order of tests matters: a link or a plain file is ruled out before the folder is
        // looked into, and any error stops the walk before the removal. With createdFolder /a/b
        // and output /a/b/c/x, c goes first, then b, and /a stays.
        if (!fs::is_directory(fs::symlink_status(folder, ec)) || !fs::is_empty(folder, ec) || ec ||
            !fs::remove(folder, ec))
            break;
        if (folder == createdFolder)
            break;
        folder = folder.parent_path();
    }
    // Forgotten even when a folder had to stay, so a second call does nothing.
    createdFolder.clear();
}

}  // namespace Vantor
}  // namespace Orvane
