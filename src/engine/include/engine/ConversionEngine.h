#pragma once

// The engine of both programs: loaded with an input master the caller opened, asked about it,
// and told to convert it into one output master, block by block, resampling when the frame rate
// or the sample rate changes. It reports through its client and never throws for a refused
// input or a failed conversion.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/FpsRatioTables.h"
#include "engine/FrameRate.h"
#include "engine/IabPreprocessor.h"
#include "engine/ImfFrameWriter.h"
#include "engine/Timecode.h"
#include "engine/SampleBlock.h"
#include "engine/VantorClient.h"
#include "tavrel_storage/tavrel_storage.h"

struct tavrel_storage_iab_raw_i;

namespace Orvane {
namespace Vantor {

enum class OutputFormat : uint32_t { MasterFile = 0, Rpl = 1, AdmBwf = 2, ImfIab = 3, Invalid = 4 };

// Default file name of an output format ("output.tavrel", "dub_out.rpl", "output.wav",
// "output_IMF.mxf"); std::invalid_argument for any other value.
std::string defaultOutputFileName(OutputFormat format);

// The extension of an output format's files, that of its default name (".tavrel", ".rpl", ".wav",
// ".mxf"); std::invalid_argument for any other value.
std::string outputFileExtension(OutputFormat format);

// The output format whose extension ends the path's file name, in any letter case; Invalid when
// it ends in none.
OutputFormat outputFormatOfName(const std::string& path);

// The file an output master is written to: the path itself, or the format's default name inside
// it when the path is an existing folder (whatever its name) or has no extension of an output
// format (".tavrel", ".rpl", ".wav", ".mxf").
std::string outputMasterPath(const std::string& path, OutputFormat format);

// The output file as the system reaches it: its folder made absolute, with "." and ".." taken
// away and the links of its existing part followed ("new/../E/x.tavrel" is E/x.tavrel, and
// writing it makes no folder "new"); the file's own name is kept, a link or not.
std::string resolvedOutputPath(const std::string& file);

// The name says the format: empty when the output file `path` (as outputMasterPath gives it, or
// as the window's save dialog names it) ends in the extension of `format`. Otherwise the reason
// to refuse it, naming the format its extension stands for and the chosen one; refused too is a
// name whose metadata file is that of a master of another format beside it. A format that is
// none throws std::invalid_argument.
std::string outputNameRefusal(const std::string& path, OutputFormat format);

// Frame rate of an input by its master type and public video frame-rate code. A missing rate
// reads as 24 for RPL and 23.976 for OTMF masters; none for the others.
FrameRateCode engine_input_frame_rate(uint8_t masterType, uint8_t publicRate);

// The two lines shown for an input whose frame rate the engine cannot convert.
std::string unsupportedFrameRateMessage(const std::string& rateText);

// Thrown when a frame-rate change would move the output's start before zero.
class NegativeNewOffsetException : public std::exception {
public:
    const char* what() const noexcept override { return "negative output start"; }
};

class ConversionEngine {
public:
    ConversionEngine(tavrel_storage_sys_s* sys, uint32_t quality, bool multithreading, VantorClient* client);
    ~ConversionEngine();
    ConversionEngine(const ConversionEngine&) = delete;
    ConversionEngine& operator=(const ConversionEngine&) = delete;

    // 0 loaded; 1 refused (an error was reported).
    int loadInputDescriptor(tavrel_storage_master_i* master, const tavrel_storage_master_desc* desc,
                            std::string fileName);
    // The console program's loading: opens the master read-only and loads it (a stored FFOA off a
    // frame is kept, for the conversion to place as a typed one). 0 loaded, 1 failed (reported; nothing stays open), 2 the open was stopped.
    int loadInputMaster(const std::string& path);
    // The master loadInputMaster opened; the caller closes it when done.
    tavrel_storage_master_i* getInputMaster() const { return inputMaster; }
    // 0 done, 1 failed (reported), 2 interrupted. Rates may be none; ffoaSeconds are timecode
    // seconds from timecode zero, negative for none: then no output keeps one, whatever was loaded.
    int convert(const std::string& outputPath, OutputFormat format, FrameRateCode source, FrameRateCode target,
                double ffoaSeconds);
    // False, with an error reported, when the output master written at `path` (a file path, as
    // outputMasterPath gives) could create or replace any file of the loaded input master.
    // Nothing on disk changes.
    bool checkOutputAgainstInput(const std::string& path, OutputFormat format);
    // Files of the input that its master does not list (the sources of a composition made in
    // memory), for that check; loading an input forgets them.
    void addInputFiles(const std::vector<std::string>& files);
    // Stops the running conversion before it saves, or the next one when none runs (the input
    // still opening); a conversion that ends has taken it. The storage hears of it too, for the
    // steps it takes without a progress callback. Safe in a signal handler.
    void interrupt()
    {
        interrupted.store(true);
        tavrel_storage_sys_stop(sys, 1);
    }
    bool isInterrupted() const { return interrupted.load(); }
    // Something outside the engine (a storage's ERROR line) failed the running conversion: its
    // output is abandoned instead of saved. Cleared when a conversion starts.
    void reportFault() { faultReported.store(true); }

    // Facts of the loaded input.
    FrameRateCode getInputFrameRate() const { return sourceRate; }
    // The input stores no frame rate (a print master, a master file without one): the rate it
    // loaded with is assumed unless the conversion is given one.
    bool inputHoldsNoFrameRate() const { return inputContentInfo && inputRateAssumed; }
    uint64_t getStartSamples() const;
    int64_t getFfoaSamples() const;
    double getFfoaSeconds() const { return ffoaSeconds; }
    double getStartSeconds() const { return startSeconds; }
    uint32_t getSampleRate() const { return inputSampleRate; }
    uint64_t getBlockSize() const { return blockSize; }
    std::string getPrimaryLanguage() const { return primaryLanguage; }
    std::string getPrimaryLanguageName() const;
    bool hasKnownPrimaryLanguage() const;
    bool setPrimaryLanguage(std::string code);
    uint64_t samplesTrimmedForFrameBoundaryStart() const;

    // The files of the last output a conversion completed; empty after a failed or interrupted
    // one, whose output is abandoned (nothing of it saved, an older output left as it was).
    const std::vector<std::string>& getOutputFiles() const { return outputFiles; }
    // What a failed or interrupted conversion left at its output, for its last message: the older
    // output kept as it was, nothing of it, or the master of an earlier unfinished save of it that
    // the conversion put in place before it failed.
    std::string unsavedOutputText() const;
    // The last message of a save that took the output's name and failed after it.
    std::string savedByNameText() const;
    // The identity of the output's files (see files_mark): what a conversion that saves nothing
    // may still change is an earlier unfinished save of the output it completes.
    std::string outputMarkNow() const;
    // The save of the output took its name, then failed (a folder the disk could not sync).
    // The save put the new master at its name but failed to make that last: the file there is the
    // one the save made, not one that came to the name meanwhile.
    bool savedByNameOnly() const;

    // Free space the output folder must keep (1 GiB unless changed).
    void setRequiredFreeSpace(uint64_t bytes) { requiredFreeSpace = bytes; }

    void reportProgress(float fraction);
    void computeBlockSize();

private:
    void reportError(BackEndError error);
    void error(uint32_t code, const std::string& message);
    int checkedFinish(int result);
    bool checkFirstFrameOfAction(double requestedSeconds);
    // False, having said why, when an IMF output would hold no audio: none in the input, or none
    // left by its trim to a whole frame.
    bool checkTrimLeavesAudio();
    // False, with the value and the input named, when the output cannot hold a program value of
    // the input (the IMF metadata chunk's fixed fields) or an object's height in these records.
    bool outputHoldsProgramValues();
    bool outputHoldsHeights(const std::vector<tavrel_storage_metadata>& records);
    // Values of the input that the output does not carry are said once per kind, naming the value
    // and the output: the program's before the audio, ramp lengths as the records come.
    void reportUncarriedProgramValues();
    void reportDroppedRamps(const std::vector<tavrel_storage_metadata>& records);
    // The input's stored start and FFOA are real seconds at the rate the conversion takes it at.
    bool storedTimesHoldAtSourceRate() const;
    // Real seconds from timecode zero; throws NegativeNewOffsetException.
    double computeOutputStart() const;
    bool outputCrossesDay(uint64_t outputSamples) const;
    int seekInputStart();
    int prepareConversion();
    int flushOutput();
    int createOutput(const std::string& path);
    int createOutputMaster(const std::string& path);
    int createImfIabOutput(const std::string& path);
    // Remembers the outermost folder of path that does not exist yet (the output makes it).
    void noteMissingFolders(const std::string& path);
    tavrel_storage_content_info buildOutputContentInfo() const;
    int writeBlock(SampleBlock& block, uint64_t sampleCount, const tavrel_storage_metadata* records,
                   uint64_t recordCount);
    // writeBlock without the gain note: touches only the block and the output, so it may run on
    // a second thread while this one reads.
    int writeSamples(SampleBlock& block, uint64_t sampleCount, const tavrel_storage_metadata* records,
                     uint64_t recordCount);
    // RPL event files have no gain field: the first object gain other than unity says so, once.
    void reportDroppedGains(const tavrel_storage_metadata* records, uint64_t recordCount);
    bool checkDiskSpace();
    void collectOutputFiles();
    // False when the output did not finish (reported).
    bool closeOutput();
    // Closes the output without saving it and removes the folders it made while they are empty.
    void abandonOutput();
    void removeCreatedFolders();
    // Syncs the folders the output's creation made, and the one it made the first in; false,
    // reported, when one cannot be synced.
    bool syncCreatedFolders();
    int convertFrames();
    int convertFramesResampled();
    int convertFramesResampledImfIab();
    int runLoop(int (ConversionEngine::*loop)());

    uint64_t blockSize = 0;
    bool noResampling = false;
    uint32_t quality;
    bool multithreading;
    FrameRateCode sourceRate;
    // The input's rate is its format's default, or none (see inputHoldsNoFrameRate).
    bool inputRateAssumed = false;
    FrameRateCode targetRate;
    double ffoaSeconds = -1.0;
    // The FFOA as loaded: while a conversion keeps it and the rate, the stored seconds pass unchanged.
    double loadedFfoaSeconds = -1.0;
    // The output FFOA's frame on the target grid, -1 without an FFOA or a target rate, and the
    // input frames from the input's start to the frame the FFOA marks (fractional when the start
    // lies between frames).
    FfoaPlacement ffoaPlacement;
    double startSeconds = 0.0;
    uint32_t inputSampleRate = 48000;
    uint64_t trimmedSamples = 0;
    bool gainDropReported = false;
    bool rampDropReported = false;
    SampleBlock inputBlock;
    SampleBlock outputBlock;
    std::string outputPath;
    std::string inputFileName;
    std::vector<std::string> extraInputFiles;
    OutputFormat outputFormat = OutputFormat::MasterFile;
    std::vector<std::string> outputFiles;
    std::filesystem::path createdFolder;
    bool outputExisted = false;  // something stood at the output's name when the conversion began
    std::string outputMark;      // outputMarkNow() when the conversion began
    std::string saveMark;        // outputMarkNow() when the save began; empty before
    bool errorReported = false;  // since the running conversion started
    VantorClient* client;
    std::unique_ptr<IabPreprocessor> preprocessor;
    // What the progress reports of the moment measure: an open (its own scale), or a conversion,
    // whose scale is the audio written; reading ahead adds nothing, the final flush the last 1 %.
    enum class ProgressStage { Loading, PreBuffering, Writing, Flushing };
    ProgressStage progressStage = ProgressStage::Loading;
    float lastProgress = 0.0f;
    std::string progressName;
    std::atomic<bool> interrupted{false};
    std::atomic<bool> faultReported{false};
    tavrel_storage_sys_s* sys;
    tavrel_storage_master_i* inputMaster = nullptr;
    const tavrel_storage_master_desc* inputDesc = nullptr;
    const tavrel_storage_content_info* inputContentInfo = nullptr;
    tavrel_storage_master_i* outputMaster = nullptr;
    tavrel_storage_iab_raw_i* rawOutput = nullptr;
    // The frames of rawOutput, encoded on workers; ended before rawOutput is closed or abandoned.
    std::unique_ptr<ImfFrameWriter> imfFrames;
    tavrel_storage_master_desc outputDesc{};
    std::vector<tavrel_storage_channel_desc> outputChannels;
    std::string primaryLanguage;
    FpsRatioTables ratioTables;
    uint64_t requiredFreeSpace = 1073741824ull;
};

// The engine's progress callback for the core: reports the fraction and asks to stop (1) once
// the engine was interrupted.
uint8_t engineProgressCallback(float fraction, void* engine);

}  // namespace Vantor
}  // namespace Orvane
