#pragma once

// The storage of an OTMF master: audio between the caller's planar buffers and one presentation's
// ".audio" file, events between the framework's streams and its ".metadata" file. Audio is read on
// demand and written at once. An opened master reads its events as the reads reach them (seeks
// go back to saved reader positions). Its first change starts an edit pass: a working event file
// receives the events before the position, then the writes merged with the events read on, so a
// save copies only the rest. A seek back behind what the pass wrote completes it and reads on
// from the result. A created master appends its events to the new event file as the writes make
// them final. Event memory does not grow with the master's length. Events follow their
// channel by the ids of the master's files, whatever ids the descriptor gives the channels.
// Saves go through temporary names: a stopped or failed save, or a new master not yet saved,
// leaves the files of the master it replaces as they were.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <set>
#include <vector>

#include "OtmfSaveCommit.h"
#include "Presentation.h"
#include "TavrelMasterFile.h"
#include "TavrelMasterFileStorageDesc.h"
#include "print_master/GenericPrintmasterStorage.h"
#include "print_master/OutputClaim.h"
#include "print_master/PrintmasterStorageFactory.h"

namespace tavrel_storage {

class TavrelMasterFileStorage : public GenericPrintmasterStorage {
public:
    class Factory : public PrintmasterStorageFactory {
    public:
        explicit Factory(tavrel_storage_sys_s* sys) : sys_(sys) {}
        std::shared_ptr<PrintmasterStorageDesc> openDesc(const std::filesystem::path& path,
                                                         const OpenOptions& options) override;
        std::shared_ptr<PrintmasterStorage> openStorage(std::shared_ptr<PrintmasterStorageDesc> desc,
                                                        const OpenOptions& options) override;
        std::shared_ptr<PrintmasterStorage> openStorageAtPath(const std::filesystem::path& path,
                                                              const OpenOptions& options) override;
        std::shared_ptr<PrintmasterStorage> createStorage(const std::filesystem::path& path,
                                                          std::shared_ptr<PrintmasterStorageDesc> desc,
                                                          const OpenOptions& options) override;

    private:
        // One read of the master, without the check that no save came meanwhile.
        std::shared_ptr<PrintmasterStorage> openStorageOnce(const std::filesystem::path& path,
                                                            const OpenOptions& options);
        tavrel_storage_sys_s* sys_;
    };

    // Opens the master the descriptor was loaded from.
    TavrelMasterFileStorage(tavrel_storage_sys_s* sys, std::shared_ptr<TavrelMasterFileStorageDesc> desc,
                            bool writable, bool sizeDrivenDecorrelation, ProgressCallback progress,
                            void* progressContext);
    // Creates a master of the given layout at the ".tavrel" path.
    TavrelMasterFileStorage(tavrel_storage_sys_s* sys, std::shared_ptr<PrintmasterStorageDesc> desc,
                            const std::filesystem::path& path, bool sizeDrivenDecorrelation);
    ~TavrelMasterFileStorage() override;

    std::shared_ptr<PrintmasterStorageDesc> getDesc() override;
    uint64_t seek(uint64_t samplePosition, EventSink sink) override;
    uint64_t readAudioAndEvents(uint64_t bufferOffset, uint64_t count, MultiChannelBuffer<int32_t>& buffer,
                                EventSink sink) override;
    uint64_t readAudioAndEvents(uint64_t bufferOffset, uint64_t count, MultiChannelBuffer<float>& buffer,
                                EventSink sink) override;
    uint64_t writeAudioAndClearEvents(uint64_t bufferOffset, uint64_t count, const MultiChannelBuffer<int32_t>& buffer,
                                      const std::vector<InputControlEvent>& events) override;
    uint64_t writeAudioAndClearEvents(uint64_t bufferOffset, uint64_t count, const MultiChannelBuffer<float>& buffer,
                                      const std::vector<InputControlEvent>& events) override;
    void writeSync(ProgressCallback progress, void* context) override;
    bool setArmed(bool armed) override;
    uint64_t getPendingEventCount(uint64_t samples) override;
    uint64_t getPendingBedEventCount(uint64_t samples) override;
    uint64_t getSamplesUntilNextUpdate(bool objectsOnly) override;
    bool getEventAttributeStatic(InputControlEvent& event) override;
    void setEventAttributeStatic(InputControlEvent event) override;

    const std::vector<uint32_t>& getChannelMap() const { return channelMap_; }

    // Conversions between the event file's channel states and the framework's events.
    static InputControlEvent eventFromChannelState(const ChannelState& state);
    static ChannelState channelStateFromEvent(const InputControlEvent& event);
    // eventFromChannelState into an event of the caller's, every field set.
    static void fillEventFromChannelState(InputControlEvent& event, const ChannelState& state);

private:
    template <class T>
    uint64_t readT(uint64_t bufferOffset, uint64_t count, MultiChannelBuffer<T>& buffer, const EventSink& sink);
    template <class T>
    uint64_t writeT(uint64_t bufferOffset, uint64_t count, const MultiChannelBuffer<T>& buffer,
                    const std::vector<InputControlEvent>& events);
    // Writes every stored event not written yet to the presentation's event file in time order;
    // false when the progress asked to stop.
    bool flushControlStream(ProgressCallback progress, void* context);
    // Writes the event file, master file and sidecar under temporary names, then moves them in
    // place (OtmfSaveCommit.h); a stop before the move leaves every previous file as it was.
    void syncFiles(ProgressCallback progress, void* context);
    void discardPendingFiles() noexcept;
    // Rethrows the exception being handled as the framework's exception carrying one clear text.
    [[noreturn]] void rethrowAsStorageError(const std::string& what, int error) const;

    // ---- events of a created master, appended to the new event file as the writes go ----
    // Appends the events before limit not written yet, in time order (ids ascending at one
    // position), and tells the writer's progress; false when it asked to stop.
    bool appendEvents(uint64_t limit, ProgressCallback progress, void* context);
    // After a write: what lies before the position is final; append it and forget it.
    void spillEvents();
    // Brings the appended events back into the streams (a seek back, a setting for a whole
    // element, a new recording) and starts the new event file again.
    void reloadWrittenEvents();
    // Ends a recording that is not to be kept, keeping every event in memory.
    void abandonRecording();
    void buildOpenChannelMap();
    // Element ids of the descriptor <-> ids of the master's files; refuses two channels sharing a
    // file id, whose events could not be told apart.
    void buildIdMap();
    uint32_t fileIdOf(uint32_t elementId) const { return descriptor_->fileIdOf(elementId); }
    void addChannelState(const ChannelState& state);
    void log(const std::string& text, uint8_t level) const;

    // ---- events of a read-only master, read from the event file as far as needed ----
    // Every event before `limit` is in the streams, and no stream waits for a repeated state it
    // may still have to keep (ObjectControlStream's pending tail) before it.
    void parseThrough(uint64_t limit);
    // Reads the next file event of a channel into `lookahead_`; false at the end of the file.
    bool readLookahead();
    // Drops what lies before the position, keeping each stream's state there.
    void dropConsumedEvents();
    // Puts the event reader and the streams where a read at `target` can start.
    void repositionEvents(uint64_t target);
    void addCheckpoint();
    // Opens the event reader on `path` and reads on to the position.
    void rebase(const std::filesystem::path& path);
    std::filesystem::path basePath() const;

    // ---- edits of an opened master ----
    // Starts the working event file and brings the events before the position into it.
    void beginEditing();
    // Reads the events before `target`, appending them to the working file and forgetting them;
    // reports the share of the master done. False when the progress asked to stop.
    bool carryThrough(uint64_t target, ProgressCallback progress, void* context);
    // Completes the working file and reads on from it: what lies before its end is in it.
    void rollOver();
    // carryThrough for an operation: a failure ends the edit pass and reports a file error.
    void carryEdits(uint64_t target);
    // Drops the working file after a failure; written events in it are lost.
    void abandonEditing() noexcept;
    // Before an operation at the position: the events there must be readable.
    void ensureEventsAtPosition();
    void scanStaticAttributes();
    // Settings for a whole element made on this read-only master, put on every event read.
    void applyStaticOverride(InputControlEvent& event) const;

    struct Checkpoint {
        uint64_t position = 0;  // every event before it has been read, none at or after it
        PresentationMetadataFile::ReadPosition reader;
        std::map<uint32_t, InputControlEvent> last;  // each stream's last event before position
        std::optional<InputControlEvent> lookahead;
    };
    // Puts the event reader and the streams back where a saved position left them.
    void resumeFrom(const Checkpoint& from);

    std::unique_ptr<Presentation::EventReader> eventReader_;
    bool editing_ = false;            // the working event file holds every event before appendedThrough_
    bool editHoldsWrites_ = false;    // written events live only in the working file or memory
    uint64_t appendedThrough_ = 0;
    std::filesystem::path editedBase_;  // a completed edit pass the reader reads, when not empty
    std::optional<InputControlEvent> lookahead_;
    bool streaming_ = false;
    bool eventsFailed_ = false;  // the event reader stopped at a damaged event
    uint64_t parsedThrough_ = 0;
    uint64_t lastAdded_ = 0;
    uint64_t checkpointSpacing_ = 0;
    uint64_t windowStart_ = 0;  // the streams hold every event from here on
    std::set<uint32_t> reportedStrays_;
    bool sizeDrivenOnOpen_ = false;
    std::vector<Checkpoint> checkpoints_;
    // parseThrough's streams by element id (ids below kSmallFileIds); valid during one call.
    std::vector<ObjectControlStream*> streamOfElement_;
    // By element id (as streamOfElement_): the element whose event followed its last one.
    std::vector<uint32_t> nextElementOf_;
    std::map<uint32_t, std::vector<ObjectControlStream::StaticAttributeEntry>> staticAttributes_;
    bool staticAttributesScanned_ = false;
    std::map<uint32_t, InputControlEvent> staticOverrides_;

    bool spilling_ = false;  // a created master appends its events as the writes go
    bool spilled_ = false;   // some events live only in the new event file
    bool eventsLost_ = false;
    bool armed_ = false;
    uint64_t spillLimit_ = 0;  // events before it may live only in the new event file
    std::map<uint32_t, uint64_t> writtenThrough_;  // per stream: last position written

    template <class E>
    [[noreturn]] void fail(const std::string& text) const;
    // Takes the claim of the master file's name for this session (see OutputClaim.h) and has the
    // presentation note each working file it makes.
    void claimOutput(const std::filesystem::path& path);
    void noteWorkingFiles();
    // An opened master's audio is edited in place: refuses, naming the file, an edit of one that
    // another master file in the folder names or that has other hard links.
    void refuseSharedFiles() const;

    // Held while a writable master is open; released last, after its working files went.
    std::shared_ptr<OutputClaim> claim_;
    Logger* logger_;
    TavrelMasterFile masterFile_;
    std::shared_ptr<Presentation> presentation_;
    std::shared_ptr<TavrelMasterFileStorageDesc> descriptor_;
    std::vector<uint32_t> channelMap_;
    std::map<uint32_t, uint32_t> elementOfFileId_;
    // elementOfFileId_ for file ids below kSmallFileIds; kNoElement sends the look-up to the map.
    static constexpr uint32_t kSmallFileIds = 4096;
    static constexpr uint32_t kNoElement = 0xFFFFFFFFu;
    std::vector<uint32_t> elementOfSmallFileId_;
    bool writable_;
    bool created_ = false;           // this storage makes a new master
    bool incomplete_ = false;        // a write of the new master failed: it is never put in place
    bool syncFailed_ = false;        // the sync of a file of a save failed: no save follows
    otmf::SaveCommit save_;
    std::optional<TavrelMasterFileStorageDesc::Snapshot> saved_;  // what an opened master's files hold
};

}  // namespace tavrel_storage
