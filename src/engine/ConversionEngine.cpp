// The engine object, loading an input with its checks and limits, and the queries about it.

#include "engine/ConversionEngine.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <sstream>

#include "RawTrackExports.h"
#include "engine/SpokenLanguages.h"
#include "engine/Timecode.h"

namespace Orvane {
namespace Vantor {

namespace {

// Both limits are inclusive: 118 objects or 128 channels pass, 119 or 129 are refused.
constexpr uint32_t kMaxObjects = 118;
constexpr uint32_t kMaxChannels = 128;
constexpr double kDaySeconds = 86400.0;

}  // namespace

std::string defaultOutputFileName(OutputFormat format)
{
    switch (format) {
    case OutputFormat::MasterFile: return "output.tavrel";
    case OutputFormat::Rpl: return "dub_out.rpl";
    case OutputFormat::AdmBwf: return "output.wav";
    case OutputFormat::ImfIab: return "output_IMF.mxf";
    default: throw std::invalid_argument("invalid format");
    }
}

// Rate code 0 falls back on the master type: 24 fps for RPL, 23.976 for OTMF. Other types, and
// codes above 6, give None, which loadInputDescriptor refuses as an undefined frame rate.
FrameRateCode engine_input_frame_rate(uint8_t masterType, uint8_t publicRate)
{
    switch (publicRate) {
    case 0:
        if (masterType == TAVREL_STORAGE_MASTER_TYPE_RPL)
            return FrameRateCode::Fps24;
        if (masterType == TAVREL_STORAGE_MASTER_TYPE_OTMF)
            return FrameRateCode::Fps23_976;
        return FrameRateCode::None;
    case 1: return FrameRateCode::Fps23_976;
    case 2: return FrameRateCode::Fps24;
    case 3: return FrameRateCode::Fps25;
    case 4: return FrameRateCode::Fps29_97DropFrame;
    case 5: return FrameRateCode::Fps29_97;
    case 6: return FrameRateCode::Fps30;
    default: return FrameRateCode::None;
    }
}

std::string unsupportedFrameRateMessage(const std::string& rateText)
{
    std::string names;
    const auto& rates = supported_frame_rates();
    for (std::size_t i = 0; i < rates.size(); ++i) {
        // The last name is joined with "and", the others with commas: three rates read "a, b and
        // c".
        if (i > 0)
            names += i + 1 == rates.size() ? " and " : ", ";
        names += engine_frame_rate_to_string(rates[i]);
    }
    return "This print master was recorded at " + (rateText.empty() ? std::string("unspecified") : rateText) +
           " fps.\nVantor converts to and from " + names + " fps only.";
}

ConversionEngine::ConversionEngine(tavrel_storage_sys_s* sys_, uint32_t quality_, bool multithreading_,
                                   VantorClient* client_)
    : quality(quality_), multithreading(multithreading_), client(client_), sys(sys_)
{
}

ConversionEngine::~ConversionEngine() = default;

// The flag is set even without a client, so the failure is still recorded when nobody listens.
void ConversionEngine::reportError(BackEndError e)
{
    errorReported = true;
    if (client)
        client->onError(std::move(e));
}

void ConversionEngine::error(uint32_t code, const std::string& message)
{
    reportError(BackEndError(code, {BackEndError::Argument(message)}));
}

// Returns 0 when the input is accepted and 1 after reporting why it is not. State from an earlier
// input is reset before the first check, so a refused input does not leave the previous one's
// rate, start or FFOA behind. The checks on the descriptor come first, then those that need the
// content information.
int ConversionEngine::loadInputDescriptor(tavrel_storage_master_i* master, const tavrel_storage_master_desc* desc,
                                          std::string fileName)
{
    inputMaster = master;
    inputFileName = fileName;
    extraInputFiles.clear();
    inputDesc = desc;
    inputContentInfo = nullptr;
    // The client gets the message as argument 0 and the file name as argument 1.
    auto refuse = [&](uint32_t code, const std::string& message) {
        reportError(BackEndError(code, {BackEndError::Argument(message), BackEndError::Argument(fileName)}));
        return 1;
    };
    if (client)
        client->onInfo("Loading input descriptor");
    progressStage = ProgressStage::Loading;
    lastProgress = 0.0f;
    sourceRate = FrameRateCode::None;
    inputRateAssumed = false;
    ffoaSeconds = -1.0;
    loadedFfoaSeconds = -1.0;
    startSeconds = 0.0;
    inputSampleRate = 48000;
    blockSize = 0;
    if (!master || !desc)
        return refuse(BackEndError::InvalidFile, "Invalid input master.");

    try {
        // The old preprocessor is freed before the new one is built, so the two never take memory
        // together and a failed construction leaves the pointer null.
        preprocessor.reset();
        preprocessor = std::make_unique<IabPreprocessor>(desc->channels, desc->channel_count);
    } catch (const std::bad_alloc&) {
        return refuse(BackEndError::PreprocessorAllocation, "Error allocating memory for the IAB preprocessor.");
    } catch (...) {
        return refuse(BackEndError::InitializationFailed, "Error initializing the IAB preprocessor.");
    }
    primaryLanguage.clear();

    // Objects are checked before channels, so a master over both limits, such as 119 objects and
    // 10 beds, is reported for its objects.
    uint32_t objects = 0;
    for (uint16_t c = 0; c < desc->channel_count; ++c)
        if (desc->channels[c].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
            ++objects;
    if (objects > kMaxObjects)
        return refuse(BackEndError::TooManyObjects,
                      "Only masters with up to " + std::to_string(kMaxObjects) + " objects are supported.");
    if (desc->channel_count > kMaxChannels)
        return refuse(BackEndError::TooManyChannels,
                      "Only masters with up to " + std::to_string(kMaxChannels) + " channels are supported.");
    if (desc->sample_format == TAVREL_STORAGE_SAMPLE_FORMAT_FLOAT32)
        return refuse(BackEndError::FloatingPointAudio, "Master files with floating point audio are not supported.");
    if (desc->audio_sample_rate_hz == 96000 && desc->master_type != TAVREL_STORAGE_MASTER_TYPE_OTMF)
        return refuse(BackEndError::UnsupportedSampleRate,
                      std::string(tavrel_storage_master_type_get_name(desc->master_type)) +
                          " masters with 96k sample rate are not supported.");
    // The spoken language of an IMF input lives in its track file's descriptor. A track the raw
    // reader cannot open (one from another writer, without our metadata track) still converts: the
    // core has opened it; only its language is unknown.
    if (desc->master_type == TAVREL_STORAGE_MASTER_TYPE_IMF_IAB) {
        // Stays null unless the open supplies a reader, which is what the close below tests.
        tavrel_storage_iab_raw_i* raw = nullptr;
        const tavrel_storage_iab_raw_desc_s* rawDesc = nullptr;
        const char* language = nullptr;
        if (tavrel_storage_iab_raw_open(sys, fileName.c_str(), nullptr, nullptr, &raw, &rawDesc) == 0 && rawDesc)
            language = tavrel_storage_iab_raw_desc_get_spoken_language(rawDesc);
        if (!language) {
            if (client)
                client->onWarning("Primary language is not specified in the input master. Setting to English.");
            language = "en";
        }
        // The text comes from the raw reader's descriptor, so it is copied into the string before
        // that reader is closed.
        primaryLanguage = language;
        if (raw)
            tavrel_storage_iab_raw_close(raw);
    }
    inputContentInfo = tavrel_storage_get_content_info(master);
    if (!inputContentInfo)
        return refuse(BackEndError::InvalidFile, "Invalid input master.");
    if (inputContentInfo->is_spatially_processed)
        return refuse(BackEndError::SimplifiedMaster, "Simplified TAVREL files are not supported.");
    sourceRate = engine_input_frame_rate(desc->master_type, inputContentInfo->video_frame_rate);
    // Also set when the information names a rate but the storage says the master holds none, so a
    // usable sourceRate can still be an assumed one.
    inputRateAssumed = inputContentInfo->video_frame_rate == 0 || tavrel_storage_holds_video_frame_rate(master) == 0;
    if (!sourceRate.isIndicated())
        return refuse(BackEndError::UndefinedFrameRate, unsupportedFrameRateMessage(""));

    double start = inputContentInfo->start_time_seconds;
    // Real and timecode seconds differ at fractional rates: at 23.976 fps, 86400 frames last
    // 3603.6 real seconds but count as 3600 of timecode. Without a rate code the value is taken as
    // it stands.
    if (inputContentInfo->video_frame_rate != 0)
        start = tavrel_storage::real_seconds_to_timecode_seconds(sourceRate, start);
    startSeconds = start;
    // Counted in samples, as the storage places the audio: a start kept as a rounded decimal text
    // (86398.041667) still ends on 24:00:00:00 when its audio does. Negated so that a NaN start is
    // refused too.
    const double rate = static_cast<double>(desc->audio_sample_rate_hz);
    const double end = static_cast<double>(tavrel_storage::timecode_seconds_to_samples(sourceRate, start, rate)) +
                       static_cast<double>(tavrel_storage_get_sample_count(master));
    // The day's length in samples depends on the rate. At 23.976 fps it is 2073600 frames of 2002
    // samples at 48 kHz, so 4151347200 samples and not 86400 * 48000.
    const double day =
        frame_real_seconds(sourceRate, static_cast<int64_t>(frame_position(sourceRate, kDaySeconds))) * rate;
    // The half sample absorbs rounding: a 29.97 drop-frame day at 48 kHz is 4147195852.8 samples,
    // so audio ending on sample 4147195853 still fits.
    if (!(start <= kDaySeconds) || !(end - day <= 0.5))
        return refuse(BackEndError::Crosses24Hours, "Input master file duration crosses 24 hour boundary.");

    // The content information counts the FFOA from timecode zero, as the engine does.
    if (inputContentInfo->ffoa_seconds >= 0.0) {
        double ffoa = inputContentInfo->ffoa_seconds;
        if (inputContentInfo->video_frame_rate != 0)
            ffoa = tavrel_storage::real_seconds_to_timecode_seconds(sourceRate, ffoa);
        ffoaSeconds = ffoa;
    }
    loadedFfoaSeconds = ffoaSeconds;
    // Has to precede computeBlockSize, which would otherwise work with the 48000 set at the start
    // of the load.
    inputSampleRate = desc->audio_sample_rate_hz;
    computeBlockSize();
    return 0;
}

// Sets the block to one video frame in whole samples, dropping the fraction. At 48 kHz, 23.976 fps
// gives exactly 2002, while 29.97 gives 1601.6 and so 1601.
void ConversionEngine::computeBlockSize()
{
    const double r = static_cast<double>(inputSampleRate);
    double size;
    switch (sourceRate.code()) {
    case FrameRateCode::Fps23_976: size = r / 24000.0 * 1001.0; break;
    case FrameRateCode::Fps24: size = r / 24.0; break;
    case FrameRateCode::Fps25: size = r / 25.0; break;
    case FrameRateCode::Fps29_97:
    case FrameRateCode::Fps29_97DropFrame: size = r / 30000.0 * 1001.0; break;
    case FrameRateCode::Fps30: size = r / 30.0; break;
    // Reached only for a rate outside the list; loadInputDescriptor refuses an unindicated rate
    // before it gets here.
    default: throw std::runtime_error("Unknown frame rate");
    }
    blockSize = static_cast<uint64_t>(size);
}

uint64_t ConversionEngine::getStartSamples() const
{
    return tavrel_storage::timecode_seconds_to_samples(sourceRate, startSeconds, inputSampleRate);
}

// The result is signed so that -1 can stand for no FFOA; 0 is a real position.
int64_t ConversionEngine::getFfoaSamples() const
{
    if (ffoaSeconds < 0.0)
        return -1;
    return static_cast<int64_t>(tavrel_storage::timecode_seconds_to_samples(sourceRate, ffoaSeconds, inputSampleRate));
}

std::string ConversionEngine::getPrimaryLanguageName() const
{
    return languageNameForCode(primaryLanguage);
}

// A language read from an IMF input is stored as found, so it can be set and still have no
// canonical code.
bool ConversionEngine::hasKnownPrimaryLanguage() const
{
    return !canonicalLanguageCode(primaryLanguage).empty();
}

// Stores the canonical form of the code. An unrecognised code returns false and leaves the current
// language as it was.
bool ConversionEngine::setPrimaryLanguage(std::string code)
{
    const std::string canonical = canonicalLanguageCode(code);
    if (canonical.empty())
        return false;
    primaryLanguage = canonical;
    return true;
}

// Maps a stage's own fraction onto the overall percentage: half way through Writing is 49.5, half
// way through Flushing 99.5. PreBuffering stays at 0.
void ConversionEngine::reportProgress(float fraction)
{
    // The audio written is nearly all of a conversion's work; the flush only closes the files.
    constexpr float writingShare = 99.0f;
    // The argument order matters for NaN: std::max returns its first argument when the comparison
    // fails, so NaN becomes 0.
    const float f = std::min(1.0f, std::max(0.0f, fraction));
    float percent = 0.0f;
    switch (progressStage) {
    case ProgressStage::Loading:
        percent = f * 100.0f;
        break;
    case ProgressStage::PreBuffering:
        percent = 0.0f;
        break;
    case ProgressStage::Writing:
        percent = f * writingShare;
        break;
    case ProgressStage::Flushing:
        percent = writingShare + f * (100.0f - writingShare);
        break;
    }
    // After a 100 the next value is recorded but not sent, so a repeated 100 reaches the client
    // once. If that value is lower, reporting resumes with the call after it. The cast truncates,
    // so 99.9 does not count as 100.
    if (static_cast<int>(lastProgress) == 100) {
        lastProgress = percent;
        return;
    }
    if (client)
        client->onProgress(percent, progressName);
    lastProgress = percent;
}

// Takes the engine as an untyped pointer and passes the fraction on before looking at the
// interruption, so the last step is still reported. The result is 1 once the engine is
// interrupted, and 0 otherwise or for a null engine.
uint8_t engineProgressCallback(float fraction, void* engine)
{
    auto* e = static_cast<ConversionEngine*>(engine);
    if (!e)
        return 0;
    e->reportProgress(fraction);
    return e->isInterrupted() ? 1 : 0;
}

}  // namespace Vantor
}  // namespace Orvane
