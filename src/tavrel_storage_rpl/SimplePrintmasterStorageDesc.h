#pragma once

// The descriptor of an RPL print master: layout (beds of bed channels, objects), the file of
// every channel, audio properties, offsets and the maker's metadata block. Reads and writes the
// descriptor XML (".rpl") and the metadata sidecar (".ovmd"); a load also checks every WAV file.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/sax/InputSource.hpp>

#include "adm/XmlStrings.h"
#include "print_master/GenericPrintmasterStorageDesc.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

namespace rpl {
class CommittedState;
}

class SimplePrintmasterStorageDesc : public GenericPrintmasterStorageDesc {
public:
    struct InvalidInputAssignments : PrintmasterStorageDesc::Exception {};

    class Bed : public PrintmasterStorageDesc::Bed {
    public:
        class Channel : public PrintmasterStorageDesc::BedChannel {
        public:
            Channel(uint32_t channelId, std::filesystem::path audioPath_, uint32_t inputIndex, uint32_t channelIndex);
            std::unique_ptr<PrintmasterStorageDesc::BedChannel> clone() const override;

            uint32_t getChannelId() const { return channel; }
            uint32_t getInputIndex() const { return id; }
            uint32_t getChannelIndex() const { return index; }

            std::filesystem::path audioPath;  // "_none_": no audio file
        };

        Bed(std::string description_, std::string groupName_);
        Bed(const Bed& other);
        std::unique_ptr<PrintmasterStorageDesc::Bed> clone() const override;

        void addChannel(uint32_t channelId, const std::filesystem::path& audioPath, uint32_t inputIndex,
                        uint32_t channelIndex);
        // The channel at i as this class's channel (every channel of a print-master bed is one).
        const Channel& channelAt(size_t i) const;
    };

    class Object : public PrintmasterStorageDesc::Object {
    public:
        Object(uint32_t objectNumber_, uint32_t objectId, uint32_t channelIndex, std::filesystem::path audioPath_,
               std::filesystem::path metadataPath_, std::string description_, std::string groupName_);
        std::unique_ptr<PrintmasterStorageDesc::Object> clone() const override;

        uint32_t objectNumber;
        std::filesystem::path audioPath;
        std::filesystem::path metadataPath;
    };

    explicit SimplePrintmasterStorageDesc(tavrel_storage_sys_s* sys);
    ~SimplePrintmasterStorageDesc() override;

    static std::shared_ptr<SimplePrintmasterStorageDesc> create(tavrel_storage_sys_s* sys, double sampleRate,
                                                                double offset, int64_t userOffset);
    // Sample rate 0: the first WAV file of a load gives it.
    static std::shared_ptr<SimplePrintmasterStorageDesc> createEmpty(tavrel_storage_sys_s* sys);

    void load(const std::filesystem::path& path, ProgressCallback progress, void* context) override;
    // The descriptor alone: beds, objects and their files, without opening the files. Quiet: a
    // failure only throws, and logs nothing.
    void loadLayout(const std::filesystem::path& path, bool quiet = false);
    // The same, quiet, of the bytes `in` holds for the descriptor at path.
    void loadLayout(const std::filesystem::path& path, std::istream& in);
    // The wave files and the event files the descriptor names, resolved.
    std::vector<std::filesystem::path> audioFiles() const;
    std::vector<std::filesystem::path> eventFiles() const;
    // The file that holds path's bytes: a pending save's working name (see SaveCommit.h) or path.
    std::filesystem::path sourceOf(const std::filesystem::path& path) const;
    void save(const std::filesystem::path& path, ProgressCallback progress, void* context) override;
    void loadMetadata(const std::filesystem::path& path) override;
    void saveMetadata(const std::filesystem::path& path) override;
    // Writes the descriptor and its sidecar under their working names (see workingPath) and
    // leaves them there for the caller to rename. False when the progress callback stopped it;
    // a failure leaves neither.
    bool saveWorking(const std::filesystem::path& path, ProgressCallback progress, void* context);

    // A set offset is in real seconds; a set rate converts a loaded timecode offset anew.
    void setOffset(double seconds) override;
    void setFrameRate(FrameRateCode code) override;
    // The descriptor's offset, in timecode seconds: its real start depends on a rate that the
    // descriptor does not hold, so it is converted again whenever the rate is set.
    void setTimecodeOffset(double timecodeSeconds);
    // Moves a loaded timecode offset by samples (the user offset), keeping it in timecode.
    void setOffsetShift(int64_t samples);
    bool hasTimecodeOffset() const { return timecodeOffsetHeld; }
    // The offset's text as the descriptor holds it.
    std::string offsetText();
    // Why the descriptor as written would not open (its offset, or its user offset with it, before
    // the start or at or past 24 hours, read as the reader reads them); empty when it opens.
    std::string writtenOffsetRefusal();

    void addBed(const Bed& bed);
    void addObject(const Object& object);
    void renumberObjects();

    std::filesystem::path resolvePath(const std::filesystem::path& path) const;
    std::filesystem::path relativeFilePath(const std::filesystem::path& path) const;

    bool isSimplePlaylist() const;
    bool checkInputAssignments() const;
    void writePlaylist(xercesc::DOMDocument* document, xercesc::DOMElement* root, bool simple);
    void writePlaylistEx(xercesc::DOMDocument* document, xercesc::DOMElement* root);

    const Bed& bedAt(size_t i) const;
    const Object& objectAt(size_t i) const;
    Object& objectAt(size_t i);
    const Logger* getLogger() const { return logger; }

    // The current descriptor format version (1.0.0).
    static const FormatVersion& currentVersion();

    std::filesystem::path directory;
    std::filesystem::path descriptorPath;
    int64_t userOffset = 0;
    // Set for a read-only open of a master with a pending save: its files are read as the save
    // makes them, and nothing is written.
    std::shared_ptr<const rpl::CommittedState> committed;

private:
    // The first part of load; false when the progress callback stopped it.
    bool readLayout(const std::filesystem::path& path, ProgressCallback progress, void* context);
    // Its parse of the descriptor's bytes, from source.
    bool parseLayout(const std::filesystem::path& path, const xercesc::InputSource& source, ProgressCallback progress,
                     void* context);
    // The second: every wave file checked against the others.
    void checkAudio(ProgressCallback progress, void* context);
    // Set while saveWorking runs: the files go to their working names.
    bool working = false;
    bool workingWritten = false;
    void convertTimecodeOffset();

    bool timecodeOffsetHeld = false;
    double timecodeOffset = 0.0;
    int64_t offsetShift = 0;
    tavrel_storage_adm::XmlPlatformReference xml_;
    Logger* logger;
    tavrel_storage_sys_s* sys;
};

// The sidecar of a descriptor path: its extension replaced by ".ovmd".
std::filesystem::path sidecarPath(const std::filesystem::path& descriptorPath);
// The name a file of the master is written under until a save puts it in place: ".partial" added.
std::filesystem::path workingPath(const std::filesystem::path& path);

}  // namespace tavrel_storage
