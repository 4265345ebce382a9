/*
 * Reads an OTMF master description from YAML, hands out the presentations it names and turns the
 * whole back into YAML text. load parses and checks the document into root_ and version_;
 * getPresentation calls it on first need, then builds a Presentation from the matching entry.
 * Opened and created presentations share one map keyed by type, and what that map holds takes
 * precedence over the parsed entries when toText writes. saveAs puts that text on disk. Refusals
 * are logged here and leave as the class's own exceptions.
 */
#include "TavrelMasterFile.h"

#include <fstream>
#include <set>
#include <sstream>

#include <yaml-cpp/yaml.h>

#include "print_master/AtomicFile.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

namespace {

// The spelling findEntry compares with an entry's "type" key; whatever is not cinema reads as
// "home".
const char* type_text(Presentation::PresentationType type)
{
    return type == Presentation::cinema ? "cinema" : "home";
}

}  // namespace

TavrelMasterFile::TavrelMasterFile(tavrel_storage_sys_s* sys, std::filesystem::path path)
    : sys_(sys), logger_(tavrel_storage_get_logger(sys, "TavrelMasterFile")), path_(std::move(path))
{
}

TavrelMasterFile::~TavrelMasterFile() = default;

void TavrelMasterFile::log(const std::string& text, uint8_t level) const
{
    if (logger_)
        tavrel_storage_log_event(logger_->getSys(), logger_->getName(), text.c_str(), level);
}

// Sets loaded_ only after every check has passed, so a first load that throws leaves it unset and
// the next getPresentation reads the file again.
void TavrelMasterFile::load()
{
    // Callers may still hold these presentations through their shared pointers, but toText no
    // longer writes them.
    presentations_.clear();
    // Said in the operator's words: a refused file is simply not a master description.
    const std::string notOtmf = "The file " + path_.string() + " is not an OTMF master description";
    // Never returns: the checks below rely on its throw and carry on without a return of their
    // own.
    auto refuse = [&](const std::string& why) {
        log(notOtmf + ": " + why, 2);
        TAVREL_THROW(InvalidMasterFileException());
    };
    try {
        std::ifstream in(path_);
        // An unreadable file parses as an empty document, which the checks below refuse.
        root_ = std::make_shared<YAML::Node>(in ? YAML::Load(in) : YAML::Node());
    } catch (const YAML::Exception& e) {
        refuse("line " + std::to_string(e.mark.line + 1) + " cannot be read (" + e.msg + ")");
    }
    // The map test comes first so that a scalar or empty document is refused before a key is
    // looked up in it.
    if (!root_->IsMap() || !(*root_)["presentations"])
        refuse("it has no list of presentations");
    if (!(*root_)["version"] || !(*root_)["version"].IsScalar())
        refuse("it states no version");
    std::string versionText;
    try {
        versionText = (*root_)["version"].as<std::string>();
    } catch (const YAML::Exception& e) {
        refuse("its version cannot be read (" + e.msg + ")");
    }
    if (!tavrel_storage_tmf::Version::read(versionText, version_))
        refuse("its version \"" + versionText + "\" is no version (major.minor.micro)");
    // A newer revision is only warned of and loads like an accepted version; version_ then also
    // decides how the presentations are read and written back.
    switch (tavrel_storage_tmf::checkMasterFileVersion(version_)) {
    case tavrel_storage_tmf::MasterFileVersionCheck::refused:
        log(tavrel_storage_tmf::masterFileVersionRefusal(version_), 2);
        TAVREL_THROW(InvalidMasterFileException());
    case tavrel_storage_tmf::MasterFileVersionCheck::acceptedNewerRevision:
        log(tavrel_storage_tmf::newerRevisionWarning, 3);
        break;
    case tavrel_storage_tmf::MasterFileVersionCheck::accepted:
        break;
    }
    loaded_ = true;
}

// The returned node is a handle onto the same data as root_, not a deep copy. The first entry of
// the type wins; null means nothing is parsed, the list is no sequence, or no entry matches.
std::unique_ptr<YAML::Node> TavrelMasterFile::findEntry(Presentation::PresentationType type) const
{
    if (!root_)
        return nullptr;
    const YAML::Node list = (*root_)["presentations"];
    if (!list.IsSequence())
        return nullptr;
    for (const YAML::Node& entry : list) {
        if (entry["type"].as<std::string>() == type_text(type))
            return std::make_unique<YAML::Node>(entry);
    }
    return nullptr;
}

// Does not load the file itself: before a load only created presentations are found.
bool TavrelMasterFile::hasPresentation(Presentation::PresentationType type) const
{
    return presentations_.count(type) != 0 || findEntry(type) != nullptr;
}

// Gives null when the file has no entry of this type. A presentation already in the map is
// returned as it is, so readWrite counts only for the call that first opens it.
std::shared_ptr<Presentation> TavrelMasterFile::getPresentation(Presentation::PresentationType type, bool readWrite)
{
    if (!loaded_)
        load();
    auto found = presentations_.find(type);
    if (found != presentations_.end())
        return found->second;
    std::unique_ptr<YAML::Node> entry = findEntry(type);
    if (!entry)
        return nullptr;
    std::shared_ptr<Presentation> presentation;
    // Callers see only this class's exceptions. The map is filled after construction succeeds, so
    // a failed open leaves no entry and can be tried again.
    try {
        presentation =
            std::make_shared<Presentation>(sys_, type, path_.parent_path(), *entry, readWrite, version_, path_);
    } catch (const AudioStorage::FileException&) {
        TAVREL_THROW(FileException());
    } catch (const AudioStorage::FormatException&) {
        TAVREL_THROW(InvalidMasterFileException());
    } catch (const Presentation::Exception&) {
        TAVREL_THROW(InvalidMasterFileException());
    }
    presentations_[type] = presentation;
    return presentation;
}

// Takes the place of any presentation of the same type in the map and leaves root_ alone; the new
// one reaches the file through toText. Without a presentationBase_ the files are based on the full
// file name, extension included.
std::shared_ptr<Presentation> TavrelMasterFile::createPresentation(Presentation::PresentationType type,
                                                                   PresentationSettings settings, bool readWrite)
{
    auto presentation =
        std::make_shared<Presentation>(sys_, type, path_.parent_path(), std::move(settings), readWrite,
                                       presentationBase_.empty() ? path_.filename() : presentationBase_);
    presentations_[type] = presentation;
    return presentation;
}

std::string TavrelMasterFile::toText()
{
    YAML::Emitter out;
    out << YAML::BeginMap;
    if (!loaded_ || !root_ || !root_->IsMap()) {
        out << YAML::Key << "version" << YAML::Value << tavrel_storage_tmf::currentVersion.toString();
        out << YAML::Key << "presentations" << YAML::Value << YAML::BeginSeq;
        for (auto& entry : presentations_)
            entry.second->write(out, tavrel_storage_tmf::currentVersion);
        out << YAML::EndSeq;
    } else {
        // A loaded file keeps its version, its other keys and the presentations nobody opened, in
        // their places; the opened ones are written from what they hold now.
        std::set<Presentation::PresentationType> written;
        // Returns false when the type is not in the map or was already written, which tells the
        // caller to copy the parsed entry unchanged. A second entry of the same type is therefore
        // kept as it was read.
        auto writeOpened = [&](Presentation::PresentationType type) {
            const auto it = presentations_.find(type);
            if (it == presentations_.end() || written.count(type))
                return false;
            it->second->write(out, version_);
            written.insert(type);
            return true;
        };
        for (const auto& item : *root_) {
            const std::string key = item.first.as<std::string>();
            out << YAML::Key << key << YAML::Value;
            if (key == "version") {
                out << version_.toString();
            } else if (key == "presentations" && item.second.IsSequence()) {
                out << YAML::BeginSeq;
                for (const YAML::Node& entry : item.second) {
                    // An entry that is no map, or whose type is missing or not a scalar, gets an
                    // empty name and is copied through.
                    const YAML::Node type = entry.IsMap() ? entry["type"] : YAML::Node();
                    const std::string name = type && type.IsScalar() ? type.Scalar() : std::string();
                    if (!(name == "cinema" && writeOpened(Presentation::cinema)) &&
                        !(name == "home" && writeOpened(Presentation::home)))
                        out << entry;
                }
                // Presentations created since the load have no entry to replace, so they follow
                // the listed ones: with only "home" in the file and a cinema one created, home is
                // written first, then cinema.
                for (auto& entry : presentations_) {
                    if (!written.count(entry.first))
                        entry.second->write(out, version_);
                }
                out << YAML::EndSeq;
            } else {
                out << item.second;
            }
        }
    }
    out << YAML::EndMap;
    // The emitter records an error instead of throwing, so it must be asked before the text is
    // used. The exception type is the one saveAs catches.
    if (!out.good())
        throw std::ios_base::failure(out.GetLastError());
    return std::string(out.c_str()) + "\n";
}

// The text is complete before the target is touched, so a failure to build it leaves the file
// there as it was. Failures of the emitter and of the write both end as one logged Exception.
void TavrelMasterFile::saveAs(std::filesystem::path path)
{
    try {
        const std::string text = toText();
        std::string error;
        if (!write_file_atomically(path, text.data(), text.size(), error))
            throw std::ios_base::failure(path.string() + ": " + error);
    } catch (const std::ios_base::failure& e) {
        log(std::string("Failed to write presentations: ") + e.what(), 2);
        TAVREL_THROW(Exception());
    }
}

}  // namespace tavrel_storage
