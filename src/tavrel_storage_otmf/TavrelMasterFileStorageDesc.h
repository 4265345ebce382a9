#pragma once

// The descriptor of an OTMF master: loads the layout and properties of one presentation of a
// ".tavrel" master file, writes them back as a master file with one presentation, and keeps the
// maker's metadata block in the ".ovmd" sidecar next to it.

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "print_master/GenericPrintmasterStorageDesc.h"

struct tavrel_storage_sys_s;

namespace tavrel_storage {

class Logger;
class Presentation;
class TavrelMasterFile;

class TavrelMasterFileStorageDesc : public GenericPrintmasterStorageDesc {
public:
    explicit TavrelMasterFileStorageDesc(tavrel_storage_sys_s* sys);
    ~TavrelMasterFileStorageDesc() override;

    // A new descriptor for a master being created.
    static std::shared_ptr<TavrelMasterFileStorageDesc> create(tavrel_storage_sys_s* sys, double sampleRate,
                                                               double offsetSeconds);

    const char* getFileExtension() override;
    void load(const std::filesystem::path& path, ProgressCallback progress, void* context) override;
    void save(const std::filesystem::path& path, ProgressCallback progress, void* context) override;
    void loadMetadata(const std::filesystem::path& path) override;
    void saveMetadata(const std::filesystem::path& path) override;
    // An opened master file without "fps" holds no rate: it is read at the default, 23.976.
    bool holdsFrameRate() override { return !frameRateDefaulted; }

    // Object i (descriptor order) gets the id i + 10; a bed channel whose id that range now takes
    // gets the lowest id no other channel uses. The ids of the master file stay in `fileIds`.
    void renumberObjects();
    // The id an element carries in the master file and its event file.
    uint32_t fileIdOf(uint32_t elementId) const;
    uint32_t getFileId(uint32_t elementId) override { return fileIdOf(elementId); }

    // What the master file and sidecar hold of this descriptor, as loaded or last saved: an opened
    // master is saved by writing only what changed since into its own master file.
    struct Snapshot {
        tavrel_ovmd ovmd{};
        std::string sidecarText;
        double offset = 0.0;
        double ffoa = -1.0;
        FrameRateCode frameRate;
        std::map<int32_t, tavrel_storage_trim_mode_record> trims;
        std::vector<std::pair<std::string, std::string>> names;  // description, group; beds then objects
    };
    Snapshot snapshot();
    // A file of the master took another name (an opened master's saved events).
    void renameMasterFile(const std::filesystem::path& from, const std::filesystem::path& to)
    {
        std::replace(masterFiles.begin(), masterFiles.end(), from, to);
    }
    // Writes into an opened master's presentation the values that differ from `since`; false when
    // none does. Channel ids, file names and values the descriptor does not carry are left alone.
    bool applyChanges(Presentation& presentation, const Snapshot& since);
    // A new master file at `file` with one presentation made from this descriptor (what save writes).
    std::unique_ptr<TavrelMasterFile> buildMasterFile(const std::filesystem::path& file);
    std::string sidecarText();

    static std::filesystem::path sidecarPath(const std::filesystem::path& masterFile);

    std::filesystem::path directory;
    std::filesystem::path path;
    // Base name of a created master's presentation files; empty: the master file's name.
    std::filesystem::path presentationBase;
    // The sidecar loadMetadata reads when not the one beside the master file.
    std::filesystem::path sidecarSource;
    bool objectIdsRenumbered = false;
    bool simplified = false;
    bool frameRateFromFile = false;
    bool frameRateDefaulted = false;
    // Element id -> id in the master file, for the ids renumberObjects changed.
    std::map<uint32_t, uint32_t> fileIds;

private:
    void log(const std::string& text, uint8_t level) const;
    // The presentation values kept in the metadata block and the trim records; with `since`, only
    // those that differ from it. True when anything was written.
    bool applyMetadata(Presentation& presentation, const Snapshot* since);

    tavrel_storage_sys_s* sys_;
    Logger* logger_;
};

// Room size in metres <-> whole metres and centimetres, rounded to the nearest centimetre.
void room_dimension_from_metres(float metres, int32_t& m, int32_t& cm);
float room_dimension_to_metres(int32_t m, int32_t cm);

}  // namespace tavrel_storage
