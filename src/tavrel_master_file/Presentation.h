#pragma once

// One rendition (cinema or home) of an OTMF master: its channel layout, its settings, its ".audio"
// CAF file and its ".metadata" event file. Opened from the presentation's map in the master file,
// or created new for a master being written. The master file and the storage share it.
//
// Files: a created presentation names its files after the base name in the master's folder; an
// opened one takes them from its map. Files that resolve outside the master's folder are read but
// never written or removed.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PresentationMetadataFile.h"
#include "PresentationNames.h"
#include "TmfVersion.h"
#include "print_master/AudioStorage.h"
#include "print_master/PrintmasterStorage.h"
#include "print_master/StorageException.h"
#include "tavrel_storage/records.h"

struct tavrel_storage_sys_s;

namespace YAML {
class Node;
class Emitter;
}  // namespace YAML

namespace tavrel_storage {

class Logger;

// What a new presentation takes from its creator.
struct PresentationSettings {
    bool simplified = false;
    std::string fps;
    double ffoa = -1.0;  // seconds; -1 for none
    double sampleRate = 48000.0;
    uint64_t scNumberOfElements = 0;
    std::set<uint64_t> scBedConfiguration;
};

class Presentation {
public:
    enum PresentationType : uint32_t { cinema = 0, home = 1 };

    struct ChannelRecord {
        std::string description;  // a bed channel carries its bed instance's
        std::string groupName;
        uint32_t kind = 0;  // 1 bed channel, 0 object
        uint32_t label = BedChannelLabel_None;
        uint32_t id = 0;        // element id of the channel's events
        uint32_t bedIndex = 0;  // bed instance, from 0; 0 for objects
    };

    struct Exception : StorageException {};
    struct FileIoException : Exception {};
    struct InvalidFormatException : Exception {};
    struct ChannelIdAlreadyExistsException : Exception {};
    struct UnoficialOtmfVersion05Exception : Exception {};

    // Opens the presentation of a map of the master file read in `version`, with its audio file.
    // `file`, the master file, is named in the refusal of a value it holds.
    Presentation(tavrel_storage_sys_s* sys, PresentationType type, std::filesystem::path directory,
                 const YAML::Node& node, bool readWrite, const tavrel_storage_tmf::Version& version,
                 std::filesystem::path file = {});
    // A new presentation; no file exists until recording is armed. An empty base name becomes a
    // random UUID text.
    Presentation(tavrel_storage_sys_s* sys, PresentationType type, std::filesystem::path directory,
                 PresentationSettings settings, bool readWrite, std::filesystem::path baseName);
    ~Presentation();

    Presentation(const Presentation&) = delete;
    Presentation& operator=(const Presentation&) = delete;

    // ---- channels ----
    void addBedInstance(std::string description, std::string groupName);
    void addBedChannel(uint32_t label, uint32_t id);
    void addObjectChannel(uint32_t id, std::string description, std::string groupName);
    void rebuildChannelIdList();
    size_t getChannelCount() const { return channels.size(); }
    const ChannelRecord& getChannel(size_t index) const { return channels.at(index); }
    const std::vector<uint32_t>& getChannelIds() const { return channelIds; }
    void setChannelText(size_t index, std::string description, std::string groupName)
    {
        channels.at(index).description = std::move(description);
        channels.at(index).groupName = std::move(groupName);
    }

    // ---- the presentation's map in the master file ----
    void read(const YAML::Node& node);
    void write(YAML::Emitter& emitter, const tavrel_storage_tmf::Version& writeVersion);
    void readChannels_versionAtLeast05(const YAML::Node& node);
    void readChannels_versionUpTo04(const YAML::Node& node);
    void readTrimModeRecord(const YAML::Node& trims, tavrel_storage_trim_mode_record& record);
    void writeChannels_versionAtLeast05(YAML::Emitter& emitter);
    void writeChannels_versionUpTo04(YAML::Emitter& emitter);

    // ---- settings ----
    PresentationType getType() const { return type; }
    uint32_t getGeneration() const { return generation; }
    bool getSimplified() const { return simplified; }
    std::filesystem::path getDirectory() const { return directory; }
    std::filesystem::path getMetadataPath() const { return metadataPath; }
    std::filesystem::path getAudioPath() const { return audioPath; }
    double getOffset() const { return offset; }
    // Sets the offset; a set FFOA left of it is cleared with a warning.
    void setOffset(double seconds);
    double getFfoa() const { return ffoa; }
    void setFfoa(double seconds) { ffoa = seconds; }
    double getSampleRate() const { return sampleRate; }
    double getSurroundTrim71() const { return surroundTrim71; }
    double getSurroundTrim51() const { return surroundTrim51; }
    std::string getFps() const { return fps; }
    void setFps(const std::string& text) { fps = text; }
    uint64_t getScNumberOfElements() const { return scNumberOfElements; }
    void setScNumberOfElements(uint64_t n) { scNumberOfElements = n; }
    std::set<uint64_t> getScBedConfiguration() const { return scBedConfiguration; }
    void setScBedConfiguration(const std::set<uint64_t>& values) { scBedConfiguration = values; }
    bool hasDialNorm() const { return dialNorm.has_value(); }
    int32_t getDialNorm() const { return dialNormValue; }
    void setDialNorm(int32_t value) { dialNorm = dialNormValue = value; }
    std::string getCreationTool() const { return creationTool; }
    void setCreationTool(std::string& text) { creationTool = std::move(text), text.clear(); }
    std::string getCreationToolVersion() const { return creationToolVersion; }
    void setCreationToolVersion(std::string& text) { creationToolVersion = std::move(text), text.clear(); }
    float getRoomHeight() const { return roomHeight; }
    float getRoomLength() const { return roomLength; }
    float getRoomWidth() const { return roomWidth; }
    void setRoomHeight(float v) { roomHeight = v; }
    void setRoomLength(float v) { roomLength = v; }
    void setRoomWidth(float v) { roomWidth = v; }
    float getScreenSizeRatio() const { return screenSizeRatio; }
    void setScreenSizeRatio(float v) { screenSizeRatio = v; }
    int32_t getDownmixType7to5() const { return downmixType7to5; }
    void setDownmixType7to5(int32_t v) { downmixType7to5 = v; }
    int32_t getDownmixType5to2() const { return downmixType5to2; }
    void setDownmixType5to2(int32_t v) { downmixType5to2 = v; }
    int32_t getWarpMode() const { return warpMode; }
    void setWarpMode(int32_t v) { warpMode = v; }
    int32_t getPhaseShift90deg5to2() const { return phaseShift90deg5to2; }
    void setPhaseShift90deg5to2(int32_t v) { phaseShift90deg5to2 = v; }
    bool hasBedDistribution() const { return bedDistribution.has_value(); }
    bool getBedDistribution() const { return bedDistribution.value_or(false); }
    void setBedDistribution(bool v) { bedDistribution = v; }
    bool hasPositionSmoothed() const { return positionSmoothed.has_value(); }
    bool getPositionSmoothed() const { return positionSmoothed.value_or(false); }
    void setPositionSmoothed(bool v) { positionSmoothed = v; }
    void setTrimModeRecord(uint32_t configuration, const tavrel_storage_trim_mode_record& record);
    // The record stored for a configuration, or null.
    const tavrel_storage_trim_mode_record* getTrimModeRecord(uint32_t configuration) const;

    // ---- audio and recording ----
    // Reads frames from the audio file's position into the caller's buffers at `offset`; channel i
    // goes to buffer channelMap[i], or to its id when the map is empty. 0 on any failure.
    uint64_t readAudio(int32_t** buffers, uint64_t offset, uint64_t frames, uint64_t bufferCount,
                       const std::vector<uint32_t>& channelMap);
    uint64_t readAudio(float** buffers, uint64_t offset, uint64_t frames, uint64_t bufferCount,
                       const std::vector<uint32_t>& channelMap);
    // Writes frames at the audio file's position; true when the file took them all.
    bool writeAudio(int32_t** buffers, uint64_t frames, uint64_t bufferCount, const std::vector<uint32_t>& channelMap,
                    uint64_t offset, bool useChannelIds);
    bool writeAudio(float** buffers, uint64_t frames, uint64_t bufferCount, const std::vector<uint32_t>& channelMap,
                    uint64_t offset, bool useChannelIds);
    // Arms (creating the audio file when needed and starting a new event file) or ends recording;
    // ending puts the new event file in place of the old one (finishRecording, then commitFiles).
    // A created presentation writes its audio under a temporary name until its first commit, so
    // an older master of the same name stays whole until then.
    bool recordArm(bool arm);
    // Completes the new event file under its temporary name and syncs the audio; nothing is renamed.
    void finishRecording();
    // Syncs what was written to the audio file since its last sync; the file's FileException when
    // the disk fails it.
    void syncAudio();
    // Moves the files completed so far (a created presentation's audio, a finished event file)
    // to their own names; without replace, a name taken meanwhile stays as it is and the move
    // throws.
    void commitFiles(bool replace = true);
    // Ends recording without keeping the new event file, finished or not: the previous one stays.
    void cancelRecording() noexcept;
    // The new event file is written under the event file's name with this suffix (".writing"
    // by default); an opened master being edited keeps its working file under another.
    void setPendingEventFileSuffix(std::string suffix) { pendingMetadataSuffix = std::move(suffix); }
    // The job's record of its working files: made is told of each file recording makes, right
    // after making it; a working file to be removed goes only where ours says it is the job's.
    // willMake is told, before, of each name the presentation makes a file at or moves one to,
    // and throws when it cannot write that down.
    struct WorkingFiles {
        std::function<void(const std::filesystem::path&)> made;
        std::function<bool(const std::filesystem::path&)> ours;
        std::function<void(const std::vector<std::filesystem::path>&)> willMake;
    };
    void setWorkingFiles(WorkingFiles files) { workingFiles = std::move(files); }
    // The working files commitFiles would move: the new audio and a finished event file.
    std::vector<std::filesystem::path> filesToCommit() const;
    // Moves a finished new event file to `to` instead of over the event file.
    void takeFinishedEventFile(const std::filesystem::path& to);
    // An opened presentation's edited events may take another name: the map names it from now
    // on and commitFiles moves a finished event file there; adoptNextEventFile makes it the event
    // file once the master file naming it is in place. Empty: the event file's own name.
    void setNextEventFile(std::filesystem::path path) { nextMetadataPath = std::move(path); }
    const std::filesystem::path& getNextEventFile() const { return nextMetadataPath; }
    void adoptNextEventFile();
    // Recording, and nothing has failed to reach the new event file.
    bool isRecordingHealthy() const { return recording && metadataStream.good(); }
    // A created presentation whose audio has not yet been moved to its own name.
    bool hasUncommittedAudio() const { return audioPending; }
    bool isRecording() const { return recording; }
    // Hands one event to the event file; false when not recording or the writer refused it.
    bool writeEvent(const ChannelState& event, bool forceWrite);
    uint64_t seekAudio(uint64_t frame);
    uint64_t getSampleCount() const;
    uint32_t getSampleFormat() const;
    uint64_t getSamplesWritten() const { return samplesWritten; }
    bool hasAudioFile() const { return audioFile != nullptr; }

    // Reads every event of the ".metadata" file into `sink`, reporting progress; false when the
    // file has no event list. A stop asked by the progress keeps what was read.
    bool readEvents(ProgressCallback progress, void* context, const std::function<void(const ChannelState&)>& sink);

    // Reads the ".metadata" file one event at a time, as far as its user needs.
    class EventReader {
    public:
        EventReader(const Presentation& presentation, const std::filesystem::path& path);
        // The file has an event list.
        bool hasEvents() const { return hasEvents_; }
        // The next event in file (time) order; false at the end.
        bool next(ChannelState& out);
        // next without the copy: the state, valid until the next call; null at the end.
        const ChannelState* next();
        PresentationMetadataFile::ReadPosition save() const { return file_.saveReadPosition(); }
        void restore(const PresentationMetadataFile::ReadPosition& saved);

    private:
        const Presentation& presentation_;
        std::ifstream in_;
        PresentationMetadataFile file_;
        bool hasEvents_ = false;
        bool ended_ = false;
        bool failed_ = false;
    };
    // Throws FileIoException when the file cannot be opened, InvalidFormatException when its header
    // is malformed or its rate is not the presentation's.
    std::unique_ptr<EventReader> openEventReader() const;
    // Reads what the recording has written so far to its new event file.
    std::unique_ptr<EventReader> openRecordedEventReader();

private:
    template <class T>
    std::vector<T*>& channelPointers();
    template <class T>
    uint64_t readAudioT(T** buffers, uint64_t offset, uint64_t frames, uint64_t bufferCount,
                        const std::vector<uint32_t>& channelMap);
    template <class T>
    bool writeAudioT(T** buffers, uint64_t frames, uint64_t bufferCount, const std::vector<uint32_t>& channelMap,
                     uint64_t offset, bool useChannelIds, const char* failure);
    void openAudioFile();
    void readSettings(const YAML::Node& node);
    std::filesystem::path resolvePath(const std::string& text, const char* failure) const;
    bool isInsideDirectory(const std::filesystem::path& path) const;
    std::filesystem::path pendingMetadataPath() const;
    std::filesystem::path pendingAudioPath() const;
    void log(const std::string& text, uint8_t level) const;
    template <class E>
    [[noreturn]] void fail(const std::string& text) const;

    PresentationType type;
    uint32_t generation = 5;
    bool simplified = false;
    std::filesystem::path directory;
    std::filesystem::path file;  // the master file a presentation was read from
    std::filesystem::path metadataPath;
    std::filesystem::path nextMetadataPath;
    std::filesystem::path audioPath;
    double offset = 0.0;
    double ffoa = -1.0;
    double sampleRate = 48000.0;
    std::vector<ChannelRecord> channels;
    double surroundTrim71 = -1.5;
    double surroundTrim51 = -3.0;
    int32_t downmixType7to5 = 0;
    int32_t downmixType5to2 = 0;
    int32_t warpMode = 0;
    int32_t phaseShift90deg5to2 = 0;  // 0 not set, 1 true, 2 false
    std::optional<bool> bedDistribution;
    std::optional<bool> positionSmoothed;
    std::string fps;
    uint64_t scNumberOfElements = 0;
    std::set<uint64_t> scBedConfiguration;
    std::shared_ptr<AudioStorage> audioFile;
    bool audioWritable = false;
    std::ofstream metadataStream;
    int metadataFd = -1;  // the new event file, kept open to sync it once it is complete
    void closeMetadataFd() noexcept;
    std::shared_ptr<PresentationMetadataFile> metadataFile;
    // What every reader of the event file said of values read at a limit (each kind once).
    std::shared_ptr<unsigned> limitNotes = std::make_shared<unsigned>(0u);
    std::vector<int32_t*> intPointers;  // the caller's buffers per channel, for the audio file
    std::vector<float*> floatPointers;
    uint64_t samplesWritten = 0;
    bool recording = false;
    bool metadataPending = false;  // a finished event file waits under its temporary name
    std::string pendingMetadataSuffix = ".writing";
    WorkingFiles workingFiles;
    void removeWorkingFile(const std::filesystem::path& path) const noexcept;
    bool audioPending = false;     // a created audio file waits under its temporary name
    tavrel_storage_sys_s* sys;
    Logger* logger;
    bool created;
    bool readWrite;
    std::vector<uint32_t> channelIds;
    std::optional<int32_t> dialNorm;
    int32_t dialNormValue = 0;
    std::string creationTool;
    std::string creationToolVersion;
    float roomHeight = 0.0f;
    float roomLength = 0.0f;
    float roomWidth = 0.0f;
    float screenSizeRatio = 0.0f;
    int32_t currentBedInstance = -1;
    std::string currentBedDescription;
    std::string currentBedGroupName;
    std::map<uint32_t, tavrel_storage_trim_mode_record> trimModes;
};

// UTF-8 text and paths: the identity on this platform, with a check that the text is UTF-8.
bool isValidUtf8(const std::string& text);

}  // namespace tavrel_storage
