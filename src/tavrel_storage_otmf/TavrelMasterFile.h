#pragma once

// The ".tavrel" master file of an OTMF master: the format version and the list of presentations
// (at most one cinema and one home). Opens presentations on first request, creates new ones and
// writes the file back. Used only by the master-file storage and descriptor.

#include <filesystem>
#include <map>
#include <memory>

#include "Presentation.h"
#include "TmfVersion.h"
#include "print_master/StorageException.h"

struct tavrel_storage_sys_s;

namespace YAML {
class Node;
}

namespace tavrel_storage {

class Logger;

class TavrelMasterFile {
public:
    struct Exception : StorageException {};
    struct FileException : Exception {};
    struct InvalidMasterFileException : Exception {};

    TavrelMasterFile(tavrel_storage_sys_s* sys, std::filesystem::path path);
    ~TavrelMasterFile();
    TavrelMasterFile(const TavrelMasterFile&) = delete;
    TavrelMasterFile& operator=(const TavrelMasterFile&) = delete;

    // Reads and checks the master file; forgets the presentations opened so far.
    void load();
    bool hasPresentation(Presentation::PresentationType type) const;
    // The presentation of that type, opened on first request; empty when the file has none.
    std::shared_ptr<Presentation> getPresentation(Presentation::PresentationType type, bool readWrite);
    // A created presentation's files are named after the master file, or after the base set here.
    std::shared_ptr<Presentation> createPresentation(Presentation::PresentationType type,
                                                     PresentationSettings settings, bool readWrite);
    void setPresentationBase(std::filesystem::path base) { presentationBase_ = std::move(base); }
    // Writes the file in the current version with the presentations opened or created so far.
    // The file is replaced whole: a reader never sees it half written.
    void saveAs(std::filesystem::path path);
    // The text saveAs writes.
    std::string toText();
    void save() { saveAs(path_); }

    const std::filesystem::path& getPath() const { return path_; }
    const tavrel_storage_tmf::Version& getVersion() const { return version_; }
    bool isLoaded() const { return loaded_; }

private:
    // The first entry of that type in the loaded document, or null.
    std::unique_ptr<YAML::Node> findEntry(Presentation::PresentationType type) const;
    void log(const std::string& text, uint8_t level) const;

    tavrel_storage_sys_s* sys_;
    Logger* logger_;
    std::filesystem::path path_;
    std::filesystem::path presentationBase_;
    std::shared_ptr<YAML::Node> root_;
    std::map<Presentation::PresentationType, std::shared_ptr<Presentation>> presentations_;
    bool loaded_ = false;
    tavrel_storage_tmf::Version version_ = tavrel_storage_tmf::currentVersion;
};

}  // namespace tavrel_storage
