#include "SaveCommit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

#include "OrvWavFile.h"
#include "RplLog.h"
#include "print_master/AtomicFile.h"
#include "print_master/PrintmasterStorage.h"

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

// Only plain names of files in the master's folder: a list can never reach outside it.
bool plainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\t\n\r") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What lies at path: 1 a regular file, 0 nothing, -1 anything else or an error.
int regularFileAt(const std::filesystem::path& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    return S_ISREG(st.st_mode) ? 1 : -1;
}

}  // namespace

std::filesystem::path commitListPath(const std::filesystem::path& descriptor)
{
    std::filesystem::path list = descriptor;
    list += ".commit";
    return list;
}

void writeCommitList(const Logger* logger, const std::filesystem::path& descriptor, const SaveCommit& commit)
{
    std::ostringstream text;
    text << kFirstLine << '\n';
    for (const auto& entry : commit.renames) {
        if (!plainName(entry.first) || !plainName(entry.second))
            fail(logger, "Cannot save a file of this name in the master: " + entry.second);
        text << "rename\t" << entry.first << '\t' << entry.second << '\n';
    }
    for (const auto& entry : commit.lengths) {
        if (!plainName(entry.first))
            fail(logger, "Cannot save a file of this name in the master: " + entry.first);
        text << "length\t" << entry.first << '\t' << entry.second << '\n';
    }
    text << "end\n";
    const std::string bytes = text.str();
    const std::filesystem::path list = commitListPath(descriptor);
    std::string error;
    if (!write_file_atomically(list, bytes.data(), bytes.size(), error))
        fail(logger, "Failed to save the master " + descriptor.string() + ": " + error);
}

void applyRenames(const Logger* logger, const std::filesystem::path& descriptor, const SaveCommit& commit)
{
    const std::filesystem::path folder = descriptor.parent_path();
    for (const auto& entry : commit.renames) {
        const std::filesystem::path from = folder / entry.first;
        const std::filesystem::path to = folder / entry.second;
        const int found = regularFileAt(from);
        if (found == 0)
            continue;  // renamed by an earlier run
        if (found < 0)
            fail(logger, "Failed to complete the save of " + descriptor.string() + ": " + from.string() +
                             " is not a regular file");
        if (std::rename(from.c_str(), to.c_str()) != 0)
            fail(logger, "Failed to complete the save of " + descriptor.string() + ": " + to.string() + ": " +
                             std::strerror(errno));
    }
}

void removeCommitList(const Logger* logger, const std::filesystem::path& descriptor)
{
    const std::filesystem::path list = commitListPath(descriptor);
    if (std::remove(list.c_str()) != 0 && errno != ENOENT)
        fail(logger, "Failed to complete the save of " + descriptor.string() + ": " + list.string() + ": " +
                         std::strerror(errno));
}

bool parseCommitList(const std::string& text, SaveCommit& commit, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first) {
            if (line != kFirstLine) {
                error = "unknown list";
                return false;
            }
            first = false;
            continue;
        }
        if (line == "end")
            return true;
        std::istringstream fields(line);
        std::string kind, a, b;
        if (!std::getline(fields, kind, '\t') || !std::getline(fields, a, '\t') || !std::getline(fields, b) ||
            !plainName(a)) {
            error = "invalid line";
            return false;
        }
        if (kind == "rename") {
            // Only working names are renamed, only over names of the master.
            if (!plainName(b) || !(endsWith(a, ".partial") || endsWith(a, ".writing"))) {
                error = "invalid line";
                return false;
            }
            commit.renames.emplace_back(a, b);
        } else if (kind == "length") {
            char* end = nullptr;
            errno = 0;
            const unsigned long long frames = std::strtoull(b.c_str(), &end, 10);
            if (b.empty() || b[0] < '0' || b[0] > '9' || *end != '\0' || errno == ERANGE) {
                error = "invalid line";
                return false;
            }
            commit.lengths.emplace_back(a, frames);
        } else {
            error = "invalid line";
            return false;
        }
    }
    error = "incomplete list";
    return false;
}

void completeInterruptedSave(tavrel_storage_sys_s* sys, const Logger* logger, const std::filesystem::path& descriptor)
{
    const std::filesystem::path list = commitListPath(descriptor);
    const int found = regularFileAt(list);
    if (found == 0)
        return;
    const std::string broken = "Failed to complete the interrupted save of " + descriptor.string() + ": ";
    if (found < 0)
        fail(logger, broken + list.string() + " is not a regular file");
    std::ifstream in(list, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0);
    if (!in || size > kMaxListSize)
        fail(logger, broken + "cannot read " + list.string());

    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    SaveCommit commit;
    std::string error;
    if (!parseCommitList(text, commit, error))
        fail(logger, broken + error + " in " + list.string());

    log(logger, LogWarning, "Completing the interrupted save of " + descriptor.generic_string());
    applyRenames(logger, descriptor, commit);
    const std::filesystem::path folder = descriptor.parent_path();
    for (const auto& entry : commit.lengths) {
        const std::filesystem::path path = folder / entry.first;
        if (regularFileAt(path) != 1)
            fail(logger, broken + path.string() + " is not a regular file");
        try {
            OrvWavFile::commitFrameCount(sys, path, entry.second);
        } catch (const AudioStorage::FileException&) {
            fail(logger, broken + "cannot set the length of " + path.string());
        }
    }
    removeCommitList(logger, descriptor);
}

}  // namespace tavrel_storage::rpl
