#include "SaveCommit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "OrvWavFile.h"
#include "FileUtil.h"
#include "RplLog.h"
#include "SimplePrintmasterStorageDesc.h"
#include "print_master/AtomicFile.h"
#include "print_master/FolderScan.h"
#include "print_master/OutputClaim.h"
#include "print_master/PrintmasterStorage.h"
#include "rules/DecimalText.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage::rpl {

namespace {

const char kFirstLine[] = "vantor rpl save 1";
// A list names a few lines per file of the master: far below this.
constexpr std::streamoff kMaxListSize = 16 * 1024 * 1024;

[[noreturn]] void fail(const Logger* logger, const std::string& message)
{
    log(logger, LogError, message);
    TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(), message);
}

// Every folder on the way from the master's folder to a listed name is a folder, not a link.
bool linkFree(const std::filesystem::path& folder, const std::string& name)
{
    return reached_without_links(folder, name);
}

std::filesystem::path folderOf(const std::filesystem::path& descriptor)
{
    const std::filesystem::path folder = descriptor.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// The files of the master the descriptor in place lists (itself and its sidecar always), by listed
// name: what a list may replace. None when no descriptor can be read at its name.
struct CommittedFiles {
    std::set<std::string> files, waves;
};

CommittedFiles committedFilesOf(tavrel_storage_sys_s* sys, const std::filesystem::path& descriptor)
{
    const std::filesystem::path folder = folderOf(descriptor);
    CommittedFiles committed;
    if (regularFileAt(descriptor) == 1) {
        // Without a descriptor in place, a file at its sidecar's name is no file of a master.
        committed.files.insert(listedNameOf(folder, descriptor));
        committed.files.insert(listedNameOf(folder, sidecarPath(descriptor)));
        std::shared_ptr<SimplePrintmasterStorageDesc> saved = SimplePrintmasterStorageDesc::createEmpty(sys);
        try {
            saved->loadLayout(descriptor, true);
            for (const std::filesystem::path& wave : saved->audioFiles())
                committed.waves.insert(listedNameOf(folder, wave));
            for (const std::filesystem::path& events : saved->eventFiles())
                committed.files.insert(listedNameOf(folder, events));
        } catch (const PrintmasterStorageDesc::Exception&) {
            committed.waves.clear();
        }
    }
    committed.files.insert(committed.waves.begin(), committed.waves.end());
    committed.files.erase("");
    committed.waves.erase("");
    return committed;
}

// What a name beside the descriptor is to a save of it: a file a save of this master writes
// (its wave and event files, by the names a new master of it gives them), a working file of such
// a save, or neither.
enum class OwnName { Other, Final, Working };

OwnName ownName(const std::string& name, const std::filesystem::path& descriptor)
{
    const std::string own = descriptor.filename().string();
    if (name == own + ".partial" || name == own + ".commit.partial" ||
        name == sidecarPath(descriptor).filename().string() + ".partial")
        return OwnName::Working;
    const std::string stem = descriptor.stem().string();
    auto digitsThen = [&](size_t at, char end) {
        const size_t stop = name.find_first_not_of("0123456789", at);
        return stop != at && stop != std::string::npos && (end == 0 || name[stop] == end) ? stop : std::string::npos;
    };
    size_t rest = std::string::npos;
    if (name.compare(0, stem.size() + 5, stem + "_Obj_") == 0) {
        rest = digitsThen(stem.size() + 5, 0);
    } else if (name.compare(0, stem.size() + 5, stem + "_Bed.") == 0) {
        const size_t dot = digitsThen(stem.size() + 5, '.');
        if (dot != std::string::npos) {
            rest = name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", dot + 1);
            if (rest == dot + 1)
                rest = std::string::npos;
        }
    }
    if (rest == std::string::npos)
        return OwnName::Other;
    const std::string tail = name.substr(rest);
    if (tail == ".wav" || tail == ".prm")
        return OwnName::Final;
    if (tail == ".wav.writing" || tail == ".prm.partial")
        return OwnName::Working;
    return OwnName::Other;
}

// How the folder scan reads a descriptor (see FolderScan.h).
MasterFileReader descriptorReader(tavrel_storage_sys_s* sys)
{
    return {[sys](const std::filesystem::path& file, std::istream& in, std::vector<std::filesystem::path>& named) {
                std::shared_ptr<SimplePrintmasterStorageDesc> other = SimplePrintmasterStorageDesc::createEmpty(sys);
                try {
                    other->loadLayout(file, in);
                } catch (const PrintmasterStorageDesc::Exception&) {
                    return false;
                }
                for (const std::filesystem::path& audio : other->audioFiles())
                    named.push_back(absoluteNormal(audio));
                for (const std::filesystem::path& events : other->eventFiles())
                    named.push_back(absoluteNormal(events));
                return true;
            }};
}

// The master files beside the descriptor, apart from it and the names of its saves' files.
FolderScan scanBeside(tavrel_storage_sys_s* sys, const std::filesystem::path& descriptor)
{
    const std::string own = descriptor.filename().string();
    return FolderScan(absoluteNormal(folderOf(descriptor)), {descriptorReader(sys)},
                      [own, descriptor](const std::string& name) {
                          return name == own || name == own + ".partial" || name == own + ".commit" ||
                                 ownName(name, descriptor) != OwnName::Other;
                      });
}

// The files that the other masters in the folder name (by listed name, with the descriptor naming
// each). A master kept by copying or renaming its descriptor keeps these files.
std::map<std::string, std::filesystem::path> filesOfOtherMasters(tavrel_storage_sys_s* sys,
                                                                  const std::filesystem::path& descriptor)
{
    std::map<std::string, std::filesystem::path> named;
    const std::filesystem::path folder = folderOf(descriptor);
    const FolderScan scan = scanBeside(sys, descriptor);
    for (const auto& [master, files] : scan.masters())
        for (const std::filesystem::path& file : files)
            named.emplace(listedNameOf(folder, file), master);
    named.erase("");
    return named;
}

// The refusal of a file at a name of the new master that is no file of the master in place. A
// descriptor renamed away leaves its sidecar here: it goes with that master, under its name.
std::string strayRefusal(tavrel_storage_sys_s* sys, const std::filesystem::path& descriptor, const std::string& name)
{
    const std::string refusal = "Cannot save the master " + descriptor.string() + ": it replaces " + name +
                                ", which is no file of the master it saves over; ";
    const std::filesystem::path folder = folderOf(descriptor);
    if (name == listedNameOf(folder, sidecarPath(descriptor)) && regularFileAt(descriptor) == 0) {
        std::set<std::filesystem::path> owners;
        for (const auto& [file, master] : filesOfOtherMasters(sys, descriptor))
            if (ownName(file, descriptor) == OwnName::Final)
                owners.insert(master);
        if (owners.size() == 1 && regularFileAt(sidecarPath(*owners.begin())) == 0)
            return refusal + "it is the sidecar of the master " + owners.begin()->filename().string() +
                   ": move it to " + sidecarPath(*owners.begin()).filename().string() +
                   ", or save the master under another name";
    }
    return refusal + "remove that file, or save the master under another name";
}

// Why the list may not be carried out over what the folder holds, or empty: it may replace only
// files of the saved master or make files that do not exist, set the length of the saved master's
// wave files only, and rename only working files that are regular files of a single link (never
// one that is also a file elsewhere). Renames already made are passed over.
std::string refusalOver(const std::filesystem::path& folder, const SaveCommit& commit, const CommittedFiles& committed)
{
    for (const auto& entry : commit.renames) {
        struct stat st;
        if (::lstat((folder / entry.first).c_str(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
            return "its working file " + entry.first + " is not a regular file of a single link";
        if (regularFileAt(folder / entry.second) != 0 && !committed.files.count(entry.second))
            return "it replaces " + entry.second + ", which is no file of the master it saves over";
    }
    for (const auto& entry : commit.lengths) {
        if (!committed.waves.count(entry.first))
            return "it sets the length of " + entry.first + ", which is no wave file of the master it saves over";
    }
    return {};
}

void writeCommitList(tavrel_storage_sys_s* sys, const Logger* logger, const std::filesystem::path& descriptor,
                     const SaveCommit& commit)
{
    // Only names the next open takes: a list it would refuse is never written.
    const std::filesystem::path folder = folderOf(descriptor);
    auto listable = [&](const std::string& name) { return listedName(name) && linkFree(folder, name); };
    std::ostringstream text;
    text << kFirstLine << '\n';
    for (const auto& entry : commit.renames) {
        if (!listable(entry.first) || !listable(entry.second))
            fail(logger, "Cannot save a file of this name in the master: " + entry.second);
        text << "rename\t" << entry.first << '\t' << entry.second << '\n';
    }
    for (const auto& entry : commit.lengths) {
        if (!listable(entry.first))
            fail(logger, "Cannot save a file of this name in the master: " + entry.first);
        text << "length\t" << entry.first << '\t' << entry.second << '\n';
    }
    text << "end\n";
    // The list the next open would refuse is never written.
    if (const std::string refusal = refusalOver(folder, commit, committedFilesOf(sys, descriptor)); !refusal.empty())
        fail(logger, "Cannot save the master " + descriptor.string() + ": " + refusal +
                         "; remove that file, or save the master under another name");
    // What came beside it since the master was made (a copy of the descriptor) keeps its files.
    std::vector<std::filesystem::path> targets;
    for (const auto& entry : commit.renames)
        targets.push_back(folder / entry.second);
    // Said once, by the layer that reports the failed save.
    if (const std::string refusal = strayFileRefusal(sys, descriptor, targets); !refusal.empty())
        TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(), refusal);
    const std::string bytes = text.str();
    std::string error;
    // Its folder is synced once the save is made (commitSave): a failure there is no failure of the save.
    if (!write_file_atomically(commitListPath(descriptor), bytes.data(), bytes.size(), error, false, false))
        fail(logger, "Failed to save the master " + descriptor.string() + ": " + error);
}

std::vector<std::filesystem::path> targetsOf(const std::filesystem::path& folder,
                                             const std::vector<std::pair<std::string, std::string>>& renames)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : renames)
        files.push_back(folder / entry.second);
    return files;
}

// Syncs the folders of the list and of the files it renames, so that what is done lasts through a
// power cut: before anything it names moves, and before it goes.
bool syncFoldersOf(const std::filesystem::path& descriptor, const SaveCommit& commit, std::string& error)
{
    const std::filesystem::path folder = folderOf(descriptor);
    std::vector<std::filesystem::path> files{commitListPath(descriptor)};
    for (const auto& entry : commit.renames)
        files.push_back(folder / entry.second);
    return sync_folders_of(files, error);
}

void syncFolders(const Logger* logger, const std::filesystem::path& descriptor, const SaveCommit& commit)
{
    std::string error;
    if (!syncFoldersOf(descriptor, commit, error))
        fail(logger, "Failed to complete the save of " + descriptor.string() + ": " + error);
}

// Renames what the list names into place (again, where a stopped run already did). A name of the
// master in place (`replaced`) is renamed over; any other is taken without replacing, so a file
// that came there meanwhile stays and the list stays pending. `before` is called before each
// rename.
void applyRenames(const Logger* logger, const std::filesystem::path& descriptor, const SaveCommit& commit,
                  const CommittedFiles& replaced, const std::function<void()>& before = {})
{
    const std::filesystem::path folder = folderOf(descriptor);
    for (const auto& entry : commit.renames) {
        if (before)
            before();
        const std::filesystem::path from = folder / entry.first;
        const std::filesystem::path to = folder / entry.second;
        const int found = regularFileAt(from);
        if (found == 0)
            continue;  // renamed by an earlier run
        if (found < 0)
            fail(logger, "Failed to complete the save of " + descriptor.string() + ": " + from.string() +
                             " is not a regular file");
        const bool renamed = replaced.files.count(entry.second) ? std::rename(from.c_str(), to.c_str()) == 0
                                                                 : rename_no_replace(from, to);
        if (!renamed)
            fail(logger, "Failed to complete the save of " + descriptor.string() + ": " + to.string() + ": " +
                             (errno == EEXIST ? std::string("a file came to this name meanwhile; it stays")
                                              : std::string(std::strerror(errno))));
    }
}

void removeCommitList(const Logger* logger, const std::filesystem::path& descriptor)
{
    const std::filesystem::path list = commitListPath(descriptor);
    if (std::remove(list.c_str()) != 0 && errno != ENOENT)
        fail(logger, "Failed to complete the save of " + descriptor.string() + ": " + list.string() + ": " +
                         std::strerror(errno));
}

// A list made by hand may say one thing many times: each rename is kept once, and each wave file's
// length once, the last it is given (what carrying out every line in turn leaves).
void keepDistinct(SaveCommit& commit)
{
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<std::pair<std::string, std::string>> renames;
    for (const auto& entry : commit.renames) {
        if (seen.insert(entry).second)
            renames.push_back(entry);
    }
    std::map<std::string, size_t> at;
    std::vector<std::pair<std::string, uint64_t>> lengths;
    for (const auto& entry : commit.lengths) {
        const auto [found, fresh] = at.emplace(entry.first, lengths.size());
        if (fresh)
            lengths.push_back(entry);
        else
            lengths[found->second].second = entry.second;
    }
    commit.renames = std::move(renames);
    commit.lengths = std::move(lengths);
}

// Why a list may not change the files it names over the masters beside its own, or empty: a file
// another master file names (compared by identity), or any where the scan cannot tell; a wave file
// whose length it sets that has other hard links.
std::string neighbourRefusal(tavrel_storage_sys_s* sys, const std::filesystem::path& descriptor,
                             const SaveCommit& commit)
{
    const std::filesystem::path folder = folderOf(descriptor);
    std::vector<std::pair<std::string, bool>> changed;  // (listed name, length set in place)
    for (const auto& entry : commit.renames)
        changed.emplace_back(entry.second, false);
    for (const auto& entry : commit.lengths)
        changed.emplace_back(entry.first, true);
    std::unique_ptr<FolderScan> scan;
    for (const auto& [name, inPlace] : changed) {
        const std::filesystem::path file = folder / name;
        struct stat st;
        // A name the list makes anew changes no file; no master names a descriptor or a sidecar.
        if (::stat(file.c_str(), &st) != 0 || same_file(file, descriptor) || same_file(file, sidecarPath(descriptor)))
            continue;
        if (!scan)
            scan = std::make_unique<FolderScan>(scanBeside(sys, descriptor));
        if (const std::filesystem::path other = scan->masterNaming(file); !other.empty())
            return "it would change " + name + ", a file of the master " + other.filename().string() +
                   " beside it too, so nothing was changed";
        if (!scan->untold().empty())
            return "it would change " + name + ", and " + scan->untoldReason("it") + ", so nothing was changed";
        if (inPlace && st.st_nlink > 1)
            return "it would set the length of " + name + ", which has " + std::to_string(st.st_nlink - 1) +
                   " other hard link" + (st.st_nlink > 2 ? "s" : "") + ", so nothing was changed";
    }
    return {};
}

// Reads and checks a pending list (see readPendingSave); commit receives its lines, each once.
// With toCarryOut, a list that would change a file of another master is refused. False without a
// list.
bool loadPendingSave(tavrel_storage_sys_s* sys, const std::filesystem::path& descriptor, SaveCommit& commit,
                     const std::shared_ptr<CommittedState>& state, bool toCarryOut)
{
    const std::filesystem::path list = commitListPath(descriptor);
    const int found = regularFileAt(list);
    if (found == 0)
        return false;
    // Said once, by the layer that reports the failed open or save.
    auto refuse = [&](const std::string& reason) {
        TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(),
                         "Refusing the list of an unfinished save, " + list.string() + ": " + reason +
                             ". To keep the master as it was before that save, remove " + list.string());
    };
    if (found < 0)
        refuse("it is not a regular file");
    std::string text;
    {
        std::ifstream in(list, std::ios::binary);
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.seekg(0);
        if (!in || size > kMaxListSize)
            refuse("it cannot be read");
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string error;
    if (!parseCommitList(text, commit, error))
        refuse(error);
    keepDistinct(commit);

    const std::filesystem::path folder = folderOf(descriptor);
    auto key = [&](const std::string& name) { return absoluteNormal(folder / name); };
    for (const auto& entry : commit.renames) {
        for (const std::string* name : {&entry.first, &entry.second}) {
            if (!linkFree(folder, *name))
                refuse("it names " + *name + " through a link or a missing folder");
            if (regularFileAt(folder / *name) < 0)
                refuse("it names " + *name + ", which is not a regular file");
        }
        if (regularFileAt(folder / entry.first) == 1)
            state->sources[key(entry.second)] = folder / entry.first;
    }
    for (const auto& entry : commit.lengths) {
        if (!linkFree(folder, entry.first))
            refuse("it names " + entry.first + " through a link or a missing folder");
        if (regularFileAt(folder / entry.first) != 1)
            refuse("it names " + entry.first + ", which is not a regular file");
        state->lengths[key(entry.first)] = entry.second;
        // A length its wave file cannot take (more frames than it holds) is refused before
        // anything is renamed: carried out, the list would stop half way.
        const auto source = state->sources.find(key(entry.first));
        try {
            OrvWavFile wave(nullptr, source != state->sources.end() ? source->second : folder / entry.first, "rb");
            wave.takeFrameCount(entry.second);
        } catch (const StorageException&) {
            refuse("it gives " + entry.first + " a length of " + std::to_string(entry.second) +
                   " frames, which that file cannot take");
        }
    }

    // Only files of the master the list makes: the new descriptor says which.
    std::shared_ptr<SimplePrintmasterStorageDesc> next = SimplePrintmasterStorageDesc::createEmpty(sys);
    next->committed = state;
    try {
        next->loadLayout(descriptor);
    } catch (const PrintmasterStorageDesc::Exception&) {
        refuse("the descriptor it saves cannot be read");
    }
    next->committed.reset();
    std::set<std::string> files, waves;
    files.insert(listedNameOf(folder, descriptor));
    files.insert(listedNameOf(folder, sidecarPath(descriptor)));
    for (const std::filesystem::path& wave : next->audioFiles())
        waves.insert(listedNameOf(folder, wave));
    for (const std::filesystem::path& events : next->eventFiles())
        files.insert(listedNameOf(folder, events));
    files.insert(waves.begin(), waves.end());
    files.erase("");
    waves.erase("");
    for (const auto& entry : commit.renames) {
        if (!files.count(entry.second))
            refuse("it renames " + entry.first + " to " + entry.second + ", which is no file of this master");
    }
    for (const auto& entry : commit.lengths) {
        if (!waves.count(entry.first))
            refuse("it sets the length of " + entry.first + ", which is no wave file of this master");
    }
    // A list brings its own descriptor: only the one in place says which files it may replace.
    if (const std::string refusal = refusalOver(folder, commit, committedFilesOf(sys, descriptor)); !refusal.empty())
        refuse(refusal);
    // Carried out only once no other master is changed by it: a copy of the descriptor made while
    // the list waited names the files it would replace.
    if (toCarryOut) {
        if (const std::string refusal = neighbourRefusal(sys, descriptor, commit); !refusal.empty())
            refuse(refusal);
    }
    return true;
}

}  // namespace

std::string strayFileRefusal(tavrel_storage_sys_s* sys, const std::filesystem::path& descriptor,
                             const std::vector<std::filesystem::path>& files)
{
    const std::filesystem::path folder = folderOf(descriptor);
    const CommittedFiles committed = committedFilesOf(sys, descriptor);
    std::unique_ptr<FolderScan> scan;
    for (const std::filesystem::path& file : files) {
        const std::string name = listedNameOf(folder, file);
        if (regularFileAt(file) == 0)
            continue;
        if (!committed.files.count(name))
            return strayRefusal(sys, descriptor, name);
        // A file of the master in place that another master names too (one kept by copying its
        // descriptor) stays that master's; so does one where a file beside it cannot be told. No
        // master names a descriptor or a sidecar.
        if (absoluteNormal(file) == absoluteNormal(descriptor) ||
            absoluteNormal(file) == absoluteNormal(sidecarPath(descriptor)))
            continue;
        if (!scan)
            scan = std::make_unique<FolderScan>(scanBeside(sys, descriptor));
        if (const std::filesystem::path other = scan->masterNaming(absoluteNormal(file)); !other.empty())
            return "Cannot save the master " + descriptor.string() + ": it replaces " + name +
                   ", a file of the master " + other.filename().string() +
                   " beside it too; save the master under another name";
        if (!scan->untold().empty())
            return "Cannot save the master " + descriptor.string() + ": it replaces " + name + ", and " +
                   scan->untoldReason("it") +
                   (scan->untold().size() > 1 ? "; make them readable, or move them out of the folder"
                                              : "; make it readable, or move it out of the folder") +
                   ", or save the master under another name";
    }
    return {};
}

void clearLeftovers(tavrel_storage_sys_s* sys, const Logger* logger, const std::filesystem::path& descriptor,
                    OutputClaim& claim)
{
    // What the record of a killed save of this master lists, where no master file names it. A
    // pending list owns the working files it names: it is carried out first.
    const std::vector<std::filesystem::path>& left = claim.leftovers();
    if (left.empty() || regularFileAt(commitListPath(descriptor)) != 0)
        return;
    const std::filesystem::path folder = folderOf(descriptor);
    const FolderScan scan = scanBeside(sys, descriptor);
    if (!scan.untold().empty()) {
        std::string list;
        for (const auto& file : left)
            if (regularFileAt(file) == 1)
                list += (list.empty() ? "" : ", ") + file.filename().string();
        if (!list.empty())
            log(logger, LogWarning,
                "Kept what an earlier save of " + descriptor.string() + " left (" + list +
                    "): " + scan.untoldReason("them"));
        return;
    }
    const CommittedFiles committed = committedFilesOf(sys, descriptor);
    claim.clearLeftovers(
        [&](const std::filesystem::path& file) {
            return !scan.masterNaming(absoluteNormal(file)).empty() ||
                   committed.files.count(listedNameOf(folder, file));
        },
        [logger](const std::string& line) { log(logger, LogWarning, line); });
}

void requireReplaceableNames(tavrel_storage_sys_s* sys, const Logger* logger, const std::filesystem::path& descriptor,
                             const std::vector<std::filesystem::path>& files)
{
    // The save renames over regular files only: a folder, a link or a FIFO that carries one of the
    // new master's names is refused before anything is written, and stays as it is.
    for (const std::filesystem::path& file : files) {
        const std::string refusal = replacement_refusal(file);
        if (!refusal.empty())
            TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(), refusal);
    }
    // The save may replace only files of the master in place: a stray file at a new name is
    // refused now, not after the whole conversion.
    if (const std::string refusal = strayFileRefusal(sys, descriptor, files); !refusal.empty())
        fail(logger, refusal);
}

void requireInsideFolder(const Logger* logger, const std::filesystem::path& folder, const std::filesystem::path& file)
{
    if (!isUnderFolder(file, folder))
        refuseOutsideFile(logger, file);
}

void refuseOutsideFile(const Logger* logger, const std::filesystem::path& file)
{
    fail(logger, "Refusing to change a file outside the master's folder: " + file.string());
}

std::filesystem::path commitListPath(const std::filesystem::path& descriptor)
{
    std::filesystem::path list = descriptor;
    list += ".commit";
    return list;
}

std::filesystem::path saveLockPath(const std::filesystem::path& descriptor)
{
    std::filesystem::path lock = descriptor;
    lock += ".lock";
    return lock;
}

bool listedName(const std::string& name)
{
    if (name.empty() || name.front() == '/')
        return false;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    size_t start = 0;
    while (true) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

std::string listedNameOf(const std::filesystem::path& folder, const std::filesystem::path& file)
{
    const std::filesystem::path relative = absoluteNormal(file).lexically_relative(absoluteNormal(folder));
    const std::string name = relative.generic_string();
    return listedName(name) ? name : std::string();
}

bool parseCommitList(const std::string& text, SaveCommit& commit, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    bool first = true;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (first) {
            if (line != kFirstLine) {
                error = "it is no list of a save";
                return false;
            }
            first = false;
            continue;
        }
        if (line == "end")
            return true;
        const std::string where = "line " + std::to_string(number);
        std::istringstream fields(line);
        std::string kind, a, b;
        if (!std::getline(fields, kind, '\t') || !std::getline(fields, a, '\t') || !std::getline(fields, b)) {
            error = where + " is neither a rename nor a length";
            return false;
        }
        if (!listedName(a)) {
            error = where + " names a file outside the master's folder";
            return false;
        }
        if (kind == "rename") {
            // Only a working name is renamed, and only to the file it is the working name of.
            if (!listedName(b) || !(a == b + ".partial" || a == b + ".writing")) {
                error = where + " renames something other than a working name to its file";
                return false;
            }
            commit.renames.emplace_back(a, b);
        } else if (kind == "length") {
            // Digits only, as a save writes them: no sign and no blank.
            uint64_t frames = 0;
            if (b.empty() || b[0] < '0' || b[0] > '9' ||
                read_whole_unsigned(b.data(), b.data() + b.size(), UINT64_MAX, frames) != IntegerFault::None) {
                error = where + " is no length of a wave file";
                return false;
            }
            commit.lengths.emplace_back(a, frames);
        } else {
            error = where + " is neither a rename nor a length";
            return false;
        }
    }
    error = "it is incomplete";
    return false;
}

// --- the lock ------------------------------------------------------------------------------------

SaveLock::SaveLock(const Logger* logger_, const std::filesystem::path& descriptor_, Mode mode)
    : logger(logger_), descriptor(descriptor_), path(saveLockPath(descriptor_))
{
    take(mode);
}

SaveLock::~SaveLock()
{
    if (fd >= 0)
        ::close(fd);  // releases the lock
}

void SaveLock::makeExclusive()
{
    take(Exclusive);
}

void SaveLock::take(Mode mode)
{
    // Some network file systems lock exclusively only through a file opened for writing: a shared
    // lock taken read-only is given up and the file opened again.
    if (fd >= 0 && mode == Exclusive && !openForWriting) {
        ::close(fd);
        fd = -1;
        isLocked = false;
    }
    if (fd < 0) {
        // Never through a link, and a pipe planted at the name never blocks the open. Before a
        // master exists there is nothing to keep apart: its first save makes no lock file.
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        const bool create = mode == Exclusive && regularFileAt(descriptor) == 1;
        do {
            fd = ::open(path.c_str(), (mode == Exclusive ? O_RDWR : O_RDONLY) | (create ? O_CREAT : 0) | flags, 0644);
        } while (fd < 0 && errno == EINTR);
        openForWriting = fd >= 0 && mode == Exclusive;
        // A saver without write access to an existing lock file still locks it.
        if (fd < 0 && mode == Exclusive && (errno == EACCES || errno == EROFS)) {
            do {
                fd = ::open(path.c_str(), O_RDONLY | flags);
            } while (fd < 0 && errno == EINTR);
        }
        // A reader finds no lock file where no save of this kind was ever made; one that is no
        // regular file (a link planted there) is never followed, and the reader reads unlocked.
        if (fd < 0 && mode == Exclusive && !create && errno == ENOENT)
            return;
        if (fd < 0 && mode == Shared) {
            if (errno != ENOENT)
                log(logger, LogWarning, "Reading without the lock: " + path.string() + ": " + std::strerror(errno));
            return;
        }
        if (fd < 0)
            fail(logger, "Cannot lock the master: " + path.string() + ": " + std::strerror(errno));
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            fd = -1;
            if (mode == Shared) {
                log(logger, LogWarning, "Reading without the lock: " + path.string() + " is not a regular file");
                return;
            }
            fail(logger, "Cannot lock the master: " + path.string() + " is not a regular file; remove it");
        }
    }
    const int operation = mode == Exclusive ? LOCK_EX : LOCK_SH;
    int result;
    do {
        result = ::flock(fd, operation | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno == EWOULDBLOCK)
        result = waitForLock(mode);
    // A file system without locks keeps saves and opens apart no more than before.
    if (result != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS)
        fail(logger, "Cannot lock the master: " + path.string() + ": " + std::strerror(errno));
    isLocked = result == 0;
}

int SaveLock::waitForLock(Mode mode)
{
    // Another program holds the lock (a reader of the master, or a save of it); it may hold it for
    // long (a reader stopped with Ctrl-Z): said, and the wait asks between tries whether to stop.
    // An interrupt ends the wait as before the save, keeping the master as it is.
    tavrel_storage_sys_s* sys = logger ? logger->getSys() : nullptr;
    log(logger, LogInfo,
        mode == Exclusive ? "Waiting to save " + quotedPath(descriptor.string()) +
                                ": another program is reading it (it holds " + quotedPath(path.string()) +
                                "). The save goes on once it is free; an interrupt ends the wait and keeps the "
                                "master as it is."
                          : "Waiting to read " + quotedPath(descriptor.string()) +
                                ": another program is saving it (it holds " + quotedPath(path.string()) + ").");
    const int operation = mode == Exclusive ? LOCK_EX : LOCK_SH;
    while (true) {
        if (sys && tavrel_storage_sys_stopping(sys)) {
            log(logger, LogDebug, "Stopped waiting for " + path.string());
            ::close(fd);
            fd = -1;
            TAVREL_THROW(PrintmasterStorage::FileIoException());
        }
        const struct timespec pause {0, 20 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        int result;
        do {
            result = ::flock(fd, operation | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result == 0 || errno != EWOULDBLOCK)
            return result;
    }
}

std::string saveMark(const std::filesystem::path& descriptor)
{
    return files_mark({descriptor, commitListPath(descriptor)});
}

// --- a pending list ------------------------------------------------------------------------------

std::shared_ptr<const CommittedState> readPendingSave(tavrel_storage_sys_s* sys,
                                                      const std::filesystem::path& descriptor)
{
    auto state = std::make_shared<CommittedState>();
    SaveCommit commit;
    if (!loadPendingSave(sys, descriptor, commit, state, false))
        return nullptr;
    return state;
}

void finishPendingSave(tavrel_storage_sys_s* sys, const Logger* logger, const std::filesystem::path& descriptor,
                       const std::function<bool()>& stop)
{
    SaveCommit commit;
    if (!loadPendingSave(sys, descriptor, commit, std::make_shared<CommittedState>(), true))
        return;
    log(logger, LogWarning, "Completing the interrupted save of " + descriptor.generic_string());
    // An interrupt is honoured between two steps: the list stays, and whatever opens or saves the
    // master next carries out the rest.
    const auto stopHere = [&] {
        if (!tavrel_storage_sys_stopping(sys) && !(stop && stop()))
            return;
        log(logger, LogWarning,
            "Stopped completing the interrupted save of " + descriptor.generic_string() +
                ": the next open or save of it completes it");
        TAVREL_THROW(PrintmasterStorage::FileIoException());
    };
    applyRenames(logger, descriptor, commit, committedFilesOf(sys, descriptor), stopHere);
    const std::filesystem::path folder = folderOf(descriptor);
    for (const auto& entry : commit.lengths) {
        stopHere();
        const std::filesystem::path path = folder / entry.first;
        try {
            OrvWavFile::commitFrameCount(sys, path, entry.second);
        } catch (const AudioStorage::FileException&) {
            fail(logger, "Failed to complete the interrupted save of " + descriptor.string() +
                             ": cannot set the length of " + path.string());
        }
    }
    syncFolders(logger, descriptor, commit);
    removeCommitList(logger, descriptor);
}

void completeInterruptedSave(tavrel_storage_sys_s* sys, const Logger* logger, const std::filesystem::path& descriptor)
{
    if (regularFileAt(commitListPath(descriptor)) == 0)
        return;
    SaveLock lock(logger, descriptor, SaveLock::Exclusive);
    finishPendingSave(sys, logger, descriptor);
}

void commitSave(tavrel_storage_sys_s* sys, const Logger* logger, const std::filesystem::path& descriptor,
                const SaveCommit& commit, const std::function<void()>& made, const std::function<void()>& lengthen,
                const std::function<void(const std::vector<std::filesystem::path>&)>& willTake)
{
    SaveLock lock(logger, descriptor, SaveLock::Exclusive);
    // The names the master in place has: only those are renamed over, by the list.
    const CommittedFiles replaced = committedFilesOf(sys, descriptor);
    const std::filesystem::path folder = folderOf(descriptor);
    const std::string descriptorName = listedNameOf(folder, descriptor);
    // Every other name is new to this folder's master: it is taken before the list, without
    // replacing, so that a file that came to it meanwhile stays and the save fails. A new
    // descriptor's name is the commit point itself, taken last; no list is needed then.
    SaveCommit listed;
    listed.lengths = commit.lengths;
    std::vector<std::pair<std::string, std::string>> fresh;
    for (const auto& entry : commit.renames)
        (replaced.files.count(entry.second) ? listed.renames : fresh).push_back(entry);
    if (!fresh.empty()) {
        // The checks the list would make, before anything takes a name.
        if (const std::string refusal = refusalOver(folder, commit, replaced); !refusal.empty())
            fail(logger, "Cannot save the master " + descriptor.string() + ": " + refusal +
                             "; remove that file, or save the master under another name");
        std::vector<std::filesystem::path> targets;
        for (const auto& entry : fresh)
            targets.push_back(folder / entry.second);
        if (const std::string refusal = strayFileRefusal(sys, descriptor, targets); !refusal.empty())
            TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(), refusal);
        if (willTake)
            willTake(targets);
    }
    std::vector<std::pair<std::string, std::string>> taken;
    auto takeName = [&](const std::pair<std::string, std::string>& entry) {
        if (rename_no_replace(folder / entry.first, folder / entry.second)) {
            taken.push_back(entry);
            return;
        }
        const int reason = errno;
        // Not saved: what took its name goes back to its working name, the older master stays.
        for (auto it = taken.rbegin(); it != taken.rend(); ++it)
            rename_no_replace(folder / it->second, folder / it->first);
        // Said once, by the layer that reports the failed save.
        TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(),
                         "Cannot save the master " + descriptor.string() + ": " +
                             (reason == EEXIST ? "it replaces " + entry.second +
                                                     ", which is no file of the master it saves over; remove that "
                                                     "file, or save the master under another name"
                                               : entry.second + ": " + std::strerror(reason)));
    };
    for (const auto& entry : fresh)
        if (entry.second != descriptorName)
            takeName(entry);
    if (listed.renames.empty()) {
        // A new master: its files in place for good, then its descriptor takes its name.
        std::string error;
        if (!sync_folders_of(targetsOf(folder, taken), error)) {
            for (auto it = taken.rbegin(); it != taken.rend(); ++it)
                rename_no_replace(folder / it->second, folder / it->first);
            fail(logger, "Failed to save the master " + descriptor.string() + ": " + error);
        }
        for (const auto& entry : fresh)
            if (entry.second == descriptorName)
                takeName(entry);
        made();
        // A folder the disk fails to sync fails the save, with the new master in place by name.
        if (!sync_folders_of({descriptor}, error)) {
            note_in_place_unsynced(descriptor);
            TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(),
                             "The new master " + descriptor.string() + " is in place, but may not outlast a power cut (" +
                                 error + ")");
        }
        return;
    }
    try {
        writeCommitList(sys, logger, descriptor, listed);
    } catch (...) {
        for (auto it = taken.rbegin(); it != taken.rend(); ++it)
            rename_no_replace(folder / it->second, folder / it->first);
        throw;
    }
    // The save is made: from here on a failure leaves the list, and nothing it names goes. The
    // new master is what every open finds, so the save succeeded; what is left is said.
    made();
    // Until the folder holds the list's name for good, nothing it names moves: the older master's
    // files keep their names, so whichever master a power cut leaves opens. A folder the disk
    // fails to sync fails the save, with the list in place: the new master is what opens now.
    // Said once, by the layer that reports the failed save.
    if (std::string error; !syncFoldersOf(descriptor, commit, error)) {
        note_in_place_unsynced(descriptor);
        note_in_place_unsynced(commitListPath(descriptor));
        TAVREL_THROW_MSG(PrintmasterStorage::FileIoException(),
                         "The new master " + descriptor.string() + " is in place (the list " +
                             commitListPath(descriptor).filename().string() +
                             " beside it names its files), but may not outlast a power cut (" + error + ")" +
                             (regularFileAt(descriptor) == 1 ? "; the older master's files were kept" : ""));
    }
    try {
        // Without a logger: a failure here is no error of the save, and is told once below.
        applyRenames(nullptr, descriptor, listed, replaced);
        lengthen();
        syncFolders(nullptr, descriptor, commit);
        removeCommitList(nullptr, descriptor);
    } catch (const std::exception& e) {
        log(logger, LogWarning,
            "The master " + descriptor.string() + " is saved; putting its files in place failed (" + e.what() +
                "): the next open of it completes that");
    }
}

FolderScan scanOtherMasters(tavrel_storage_sys_s* sys, const std::filesystem::path& descriptor)
{
    return scanBeside(sys, descriptor);
}

}  // namespace tavrel_storage::rpl
