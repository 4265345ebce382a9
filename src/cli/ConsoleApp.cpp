#include "ConsoleApp.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <system_error>

#include "engine/SpokenLanguages.h"
#include "engine/StorageSystem.h"
#include "engine/TestStop.h"
#include "options/Options.h"
#include "rules/DecimalText.h"
#include "rules/FolderRules.h"

namespace Orvane {
namespace Vantor {

namespace fs = std::filesystem;
using options_parser::Options;
using options_parser::OptionsParameter;

namespace {

constexpr double kDaySeconds = 86400.0;

// The engine that a signal interrupts; null outside a conversion.
std::atomic<ConversionEngine*> runningEngine{nullptr};
// A signal came: an engine made later takes it too.
std::atomic<bool> interruptRequested{false};

extern "C" void interruptConversion(int)
{
    interruptRequested.store(true);
    if (ConversionEngine* engine = runningEngine.load())
        engine->interrupt();
}

// Every way a job is told to end (Ctrl-C, the terminal closed or the connection dropped, a kill,
// the reader of its output gone, as `| tee` goes with a dropped connection) stops the conversion
// as Ctrl-C does, so its working and claim files go. A signal the caller set to be ignored stays
// ignored: a shell starts `cmd &` with SIGINT ignored.
void interruptOn(int signal)
{
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
        return;
    struct sigaction action {};
    action.sa_handler = interruptConversion;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// The step a progress report belongs to, for stop_at_test_step.
std::atomic<const char*> progressStep{"opening"};

// ERROR lines the storage system printed: a job that printed one has failed.
std::atomic<unsigned> storageErrorsPrinted{0};

void errorLine(const std::string& text)
{
    // Lines keep their order where both streams go to one place: what was printed before goes first.
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: %s\n", text.c_str());
}

void infoLine(const std::string& text)
{
    std::printf("%s\n", text.c_str());
}

std::string fixed5(double value)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(5) << value;
    return text.str();
}

// A whole number from 0 to 4, nothing else: "2.5" is no quality.
bool parseQuality(const std::string& text, int& out)
{
    if (text.size() != 1 || text[0] < '0' || text[0] > '4')
        return false;
    out = text[0] - '0';
    return true;
}

// A number is the whole value, read by the one exact reader: "10.5" and "2.4e1" are numbers,
// " 10.5", "10.5x", "0x1p3" and "nan" are not.
bool parseNumber(const std::string& text, double& out)
{
    return tavrel_storage::read_whole_decimal(text.data(), text.data() + text.size(), out);
}

std::vector<OptionsParameter> declaredOptions()
{
    const std::string rates = supportedFrameRatesText();
    return {
        OptionsParameter({"help", "h"}, "Displays help (full list of Vantor command-line options)."),
        OptionsParameter({"version", "v"}, "Displays the application version and exits the application."),
        OptionsParameter({"verbose", "V"}, "Enables verbose information for debugging."),
        OptionsParameter({"pm_in", "i"}, "Specifies the path to the input Tavrel master file.", std::string()),
        OptionsParameter({"output_path", "o"},
                         "Specifies the output path for the audio and metadata files. The default is the current "
                         "working directory.",
                         std::string(".")),
        OptionsParameter({"output_format", "f"},
                         "Specifies the output file format option: tavrel (or otmf), rpl, or mxf.",
                         std::string("tavrel")),
        OptionsParameter({"source_fps", ""},
                         "Specifies the frame rate of the source master file in frames per second (FPS). This "
                         "option will set the frame rate of the source master file that does not specify one. "
                         "Valid values are dependent on the frame rate supported by the source master. They can "
                         "include: " + rates + ".",
                         std::string()),
        OptionsParameter({"target_fps", ""},
                         "Specifies the frame rate of the target master file. Valid values are dependent on the "
                         "frame rate supported by the target master. They can include: " + rates +
                             ". Frame rates of 29.97 and 29.97df are not supported for mxf output format. Numbers "
                             "near 23.976 and 29.97 will be rounded to 24*1000/1001 and 30*1000/1001. If this value "
                             "is equal to frame rate in the source file, frame rate conversion is bypassed and the "
                             "tool does a format conversion only.",
                         std::string()),
        OptionsParameter({"no_ffoa", ""}, "Don't include FFOA when creating the new master."),
        OptionsParameter({"ffoa", ""},
                         "Specifies first frame of action (FFOA) in timecode seconds (01:00:00:00 is 3600 at "
                         "every frame rate). If none is specified, the source master FFOA will be used.",
                         std::string()),
        OptionsParameter({"primary_lang", "l"},
                         "Specifies IMF IAB soundfield primary spoken language as RFC 5646 code value. Applicable "
                         "only for mxf output format. If none is specified for an input mxf master, the primary "
                         "language of the master is passed through to the output. If none is specified for all "
                         "other input master types, \"en\" will be used.",
                         std::string()),
        OptionsParameter({"list_languages", ""}, "Displays full list of supported RFC 5646 primary spoken language codes."),
        OptionsParameter({"quality", ""},
                         "Specifies the libsamplerate converter used when the audio is resampled: 0=best sinc "
                         "(highest quality, slowest), 1=medium sinc, 2=fastest sinc, 3=zero-order hold (lowest "
                         "quality), 4=linear.",
                         std::string("0")),
        OptionsParameter({"disable_multithreading", ""},
                         "Disables multithreading and uses a single thread for the resampling."),
    };
}

const char* const kCaption = "Vantor. A Tavrel media file format and frames-per-second conversion tool.\n\nOption list";

bool given(const Options& options, const char* name)
{
    return options.get(name).hasValue();
}

std::string text(const Options& options, const char* name)
{
    return options.get(name).cast<std::string>();
}

// What the options ask for, read and checked before the input is loaded: a value no conversion
// could take is refused at once, not after a long load.
struct Request {
    OutputFormat format = OutputFormat::Invalid;
    FrameRateCode target, source;
    std::string targetText, sourceText;
    double ffoa = -1.0;  // typed, in timecode seconds; negative when none is typed
};

bool readRequest(const Options& options, Request& request)
{
    const std::string formatText = text(options, "output_format");
    request.format = parseOutputFormat(formatText);
    if (request.format == OutputFormat::Invalid) {
        errorLine("Invalid output format: " + formatText);
        return false;
    }
    if (request.format == OutputFormat::AdmBwf) {
        errorLine("ADM BWF output (wav) is not supported.");
        return false;
    }
    // A rate option's whole text names a rate, or is refused naming it.
    const auto readRate = [&](const char* name, const char* label, std::string& rateText, FrameRateCode& rate) {
        rateText = text(options, name);
        if (rateText.empty())
            return true;
        rate = engine_frame_rate_from_whole_text(rateText);
        if (!rate.isIndicated())
            errorLine(std::string("Invalid ") + label + " FPS: " + rateText);
        return rate.isIndicated();
    };
    if (!readRate("target_fps", "target", request.targetText, request.target) ||
        !readRate("source_fps", "source", request.sourceText, request.source))
        return false;
    if (request.target.isIndicated()) {
        if (request.format == OutputFormat::Rpl && !rpl_output_frame_rate_supported(request.target)) {
            errorLine("Invalid target FPS for RPL format: " + request.targetText);
            return false;
        }
        if (request.format == OutputFormat::ImfIab && !imf_output_frame_rate_supported(request.target)) {
            errorLine(imf_output_frame_rate_refusal(request.targetText));
            return false;
        }
    }
    const std::string ffoaText = text(options, "ffoa");
    if (!given(options, "no_ffoa") && !ffoaText.empty()) {
        // Checked before anything on disk changes: a refused value leaves an existing output alone.
        if (!parseNumber(ffoaText, request.ffoa) || request.ffoa < 0.0) {
            errorLine("Invalid ffoa: " + ffoaText);
            return false;
        }
        // 24:00:00:00 and later are no timecode: they would show as the next day's. A value just
        // below goes to its frame, which the engine checks once the rates are known.
        if (request.ffoa >= kDaySeconds) {
            errorLine("Invalid ffoa: " + ffoaText + " (beyond 24 hours)");
            return false;
        }
    }
    const std::string language = text(options, "primary_lang");
    if (request.format == OutputFormat::ImfIab && !language.empty() && canonicalLanguageCode(language).empty()) {
        errorLine("Invalid primary language code: " + language);
        return false;
    }
    return true;
}

int convertFromOptions(const Options& options, const std::string& input, int quality, StorageSystem& storage)
{
    Request request;
    if (!readRequest(options, request))
        return -1;
    // The name says the format: a misnamed output is refused before a long load.
    const std::string output = outputMasterPath(text(options, "output_path"), request.format);
    const std::string misnamed = outputNameRefusal(output, request.format);
    if (!misnamed.empty()) {
        errorLine(misnamed);
        return -1;
    }
    VantorClientApp client;
    ConversionEngine engine(storage.handle(), static_cast<uint32_t>(quality), !given(options, "disable_multithreading"),
                            &client);
    struct Closer {
        ConversionEngine& engine;
        ~Closer()
        {
            runningEngine.store(nullptr);
            if (tavrel_storage_master_i* m = engine.getInputMaster())
                tavrel_storage_master_close(m);
        }
    } closer{engine};
    runningEngine.store(&engine);
    if (interruptRequested.load())
        engine.interrupt();

    stop_at_test_step("open");
    const int loaded = engine.loadInputMaster(input);
    if (loaded == 2) {
        errorLine("Loading was interrupted.");
        return -1;
    }
    if (loaded != 0 || storageErrorsPrinted.load() != 0) {
        errorLine("Error found loading input file.");
        return -3;
    }
    const OutputFormat format = request.format;
    const std::string language = text(options, "primary_lang");
    if (format == OutputFormat::ImfIab) {
        if (!language.empty()) {
            if (!engine.setPrimaryLanguage(language)) {
                errorLine("Invalid primary language code: " + language);
                return -1;
            }
        } else if (!engine.getPrimaryLanguage().empty() && !engine.hasKnownPrimaryLanguage()) {
            errorLine("Input master contains an unrecognized primary language code. Specify supported "
                      "-primary_lang option for the output master.");
            return -1;
        }
    }
    if (engine.getSampleRate() != 48000 && format == OutputFormat::Rpl) {
        errorLine("Sample rate conversion to RPL output format is not supported.");
        return -1;
    }
    FrameRateCode target = request.target;
    const FrameRateCode source = request.source.isIndicated() ? request.source : engine.getInputFrameRate();
    // The default rate stays, but is never taken in silence.
    if (!request.source.isIndicated() && engine.inputHoldsNoFrameRate())
        client.onWarning("The input master holds no frame rate: it is taken to be " +
                         engine_frame_rate_to_string(source) +
                         " fps. If it was made at another rate, give that rate with --source_fps.");
    const std::string resampled =
        "the audio is resampled from " + std::to_string(engine.getSampleRate()) + " Hz to 48000 Hz.";
    if (!target.isIndicated()) {
        if (engine.getSampleRate() != 48000)
            infoLine("Target FPS not defined. The frame rate is kept; " + resampled);
        else
            infoLine("Target FPS not defined. Bypassing conversion.");
        target = source;
    } else if (engine.getSampleRate() != 48000) {
        infoLine("The " + resampled.substr(4));
    }
    std::error_code ec;
    if (fs::exists(fs::u8path(output), ec) && fs::equivalent(fs::u8path(output), fs::u8path(input), ec)) {
        errorLine("Output master is the same as source master: " + tavrel_storage::quoted_path(output));
        return -1;
    }

    double ffoa = request.ffoa;
    if (!given(options, "no_ffoa") && ffoa < 0.0) {
        ffoa = engine.getFfoaSeconds();
        if (ffoa >= 0.0) {
            infoLine("Found ffoa in input file: " + fixed5(ffoa));
        } else {
            infoLine("Keeping ffoa undefined as in input file");
            ffoa = -1.0;
        }
    }
    // The engine checks the output against every file of the input; an existing output is
    // replaced only by a complete one, and a failed or stopped conversion saves nothing (an ERROR
    // line printed while it runs fails it before anything is saved).
    stop_at_test_step("opened");
    progressStep.store("converting");
    const int result = engine.convert(output, format, request.source, target, ffoa);
    if (result == 2)
        errorLine("Conversion was interrupted; the output master was not saved, and " + engine.unsavedOutputText() +
                  ".");
    // Every interrupt before the save stops the conversion: one that did not came after it, and
    // changes nothing: the new output is in place.
    if (result == 0 && interruptRequested.load())
        std::printf("WARN: The conversion was interrupted after its output was saved: %s is the new output.\n",
                    output.c_str());
    return result == 0 ? 0 : -1;
}

}  // namespace

void VantorClientApp::onError(BackEndError error)
{
    const std::optional<std::string> message = error.findArgument(0);
    errorLine(message ? *message : std::string());
}

void VantorClientApp::onWarning(const std::string& text)
{
    std::printf("WARN: %s\n", text.c_str());
}

void VantorClientApp::onInfo(const std::string& text)
{
    infoLine(text);
}

void VantorClientApp::onProgress(float percent, std::string)
{
    // Every block is written: what follows puts the output in place.
    if (percent >= 99.0f && std::strcmp(progressStep.load(), "converting") == 0)
        progressStep.store("saving");
    stop_at_test_step(progressStep.load());
    // Audio written: the output's working and claim files are there.
    if (percent > 0.0f && std::strcmp(progressStep.load(), "converting") == 0)
        stop_at_test_step("writing");
    // 100 ends an operation: the next one (opening, then converting) starts counting from 0, or
    // a conversion after an open that ended on a step of ten would print no progress at all.
    if (percent == 100.0f) {
        infoLine("Progress - 100 %");
        lastPercent = 0.0f;
    } else if (percent - lastPercent >= 10.0f) {
        infoLine("Progress - " + std::to_string(static_cast<int>(percent)) + " %");
        lastPercent = percent;
    }
    std::fflush(stdout);
}

void printStorageLogMessage(const char* loggerName, const char* text, uint8_t level, void*)
{
    const std::string line = std::string(loggerName ? loggerName : "") + " - " + (text ? text : "");
    switch (level) {
    case 1:
    case 2:
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR: %s\n", line.c_str());
        storageErrorsPrinted.fetch_add(1);
        if (ConversionEngine* engine = runningEngine.load())
            engine->reportFault();
        break;
    // Seen when said, also through a pipe: a line may tell that the program waits.
    case 3:
        std::printf("WARN: %s\n", line.c_str());
        std::fflush(stdout);
        break;
    case 4:
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        break;
    case 5: std::printf("DEBUG: %s\n", line.c_str()); break;
    default: break;
    }
}

std::string consoleVersionString()
{
    return "2.0.0_5410870";
}

OutputFormat parseOutputFormat(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (text == "rpl")
        return OutputFormat::Rpl;
    if (text == "wav")
        return OutputFormat::AdmBwf;
    if (text == "tavrel" || text == "otmf")
        return OutputFormat::MasterFile;
    if (text == "mxf")
        return OutputFormat::ImfIab;
    return OutputFormat::Invalid;
}

std::string supportedFrameRatesText()
{
    std::string out;
    for (const FrameRateCode& code : supported_frame_rates()) {
        if (!out.empty())
            out += ", ";
        out += engine_frame_rate_to_string(code);
    }
    return out;
}

std::vector<std::string> languageListLines()
{
    std::vector<std::string> lines;
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%-15s%-28s", "RFC 5646 Code", "Language");
    lines.emplace_back(buffer);
    lines.emplace_back(42, '-');
    const std::vector<std::string> names = languageNames();
    const std::vector<std::string> codes = languageCodes();
    for (std::size_t i = 0; i < names.size() && i < codes.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%-15s%-28s", codes[i].c_str(), names[i].c_str());
        lines.emplace_back(buffer);
    }
    return lines;
}

int runConsole(int argc, const char* const* argv)
{
    // From the first instant: an interrupt that comes while the program starts or the input opens
    // stops the conversion before it saves anything.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        interruptOn(signal);
    stop_at_test_step("start");

    Options options(true);
    options.addOptions(declaredOptions());
    options.refuseRepeatsAndEmptyValues();
    try {
        options.parse(argc, argv);
    } catch (const std::exception& e) {
        errorLine(std::string("Error parsing command line: ") + e.what() + "\nRun with --help for the list of options.\n");
        return -1;
    }
    if (given(options, "help")) {
        options.printUsage(kCaption);
        std::printf("\n");
        return 0;
    }
    if (given(options, "version")) {
        std::printf("%s v%s\n", argc > 0 && argv[0] ? argv[0] : "vantor_cli", consoleVersionString().c_str());
        return 0;
    }
    if (given(options, "list_languages")) {
        for (const std::string& line : languageListLines())
            infoLine(line);
        return 0;
    }
    const std::string input = text(options, "pm_in");
    if (input.empty()) {
        errorLine("No input master: give its path with --pm_in (-i).\nRun with --help for the list of options.\n");
        return -1;
    }
    int quality = 0;
    if (!parseQuality(text(options, "quality"), quality)) {
        errorLine("Invalid quality: " + text(options, "quality"));
        return -1;
    }
    std::error_code ec;
    if (!fs::is_regular_file(fs::u8path(input), ec)) {
        // An RPL print master is opened through its playlist; every other input is a master file.
        const bool playlist = outputFormatOfName(input) == OutputFormat::Rpl;
        errorLine(std::string("Cannot open input ") + (playlist ? "playlist" : "master") + " file: " + input);
        return -2;
    }
    if (given(options, "no_ffoa") && !text(options, "ffoa").empty()) {
        errorLine("Conflicting FFOA parameters (no_ffoa and ffoa).");
        return -1;
    }

    StorageSystem storage;
    if (uint8_t r = storage.init()) {
        errorLine(std::string("Failed to initialize OTSIDK system: ") + tavrel_storage_res_get_name(r));
        storage.destroy();
        return -10;
    }
    if (uint8_t r = storage.setLogCallback(printStorageLogMessage, nullptr, given(options, "verbose") ? 5 : 4)) {
        errorLine(std::string("Failed to initialize OTSIDK logging: ") + tavrel_storage_res_get_name(r));
        storage.destroy();
        return -10;
    }
    int code;
    try {
        code = convertFromOptions(options, input, quality, storage);
    } catch (...) {
        errorLine("Unhandled exception during conversion process");
        code = -1;
    }
    storage.destroy();
    return code;
}

}  // namespace Vantor
}  // namespace Orvane
