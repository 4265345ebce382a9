#pragma once

// How a save of an RPL master becomes all-or-nothing. Every new file is first complete under a
// working name; then one small list of what is left to do (working names to rename into place,
// wave files whose headers take their new length) is written whole under its own name. Writing
// that list is the moment the save happens: before it a reader finds the old master, after it the
// next open carries out what the list says, if the saving process did not get to it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct tavrel_storage_sys_s;

namespace tavrel_storage {
class Logger;
}

namespace tavrel_storage::rpl {

struct SaveCommit {
    // Working name -> final name, both plain file names in the master's folder.
    std::vector<std::pair<std::string, std::string>> renames;
    // Wave files of the folder and the frame count their headers take.
    std::vector<std::pair<std::string, uint64_t>> lengths;
};

// The list's name beside the descriptor: ".commit" added.
std::filesystem::path commitListPath(const std::filesystem::path& descriptor);

// Writes the list whole under its name; from then on the save is made. Throws the storage's
// FileIoException when it cannot be written (the old master then stays).
void writeCommitList(const Logger* logger, const std::filesystem::path& descriptor, const SaveCommit& commit);

// Renames what the list names into place (again, where a stopped run already did).
void applyRenames(const Logger* logger, const std::filesystem::path& descriptor, const SaveCommit& commit);

// Removes the list once everything it names is done.
void removeCommitList(const Logger* logger, const std::filesystem::path& descriptor);

// Reads a list's text; false with a reason when it is not a whole, valid list.
bool parseCommitList(const std::string& text, SaveCommit& commit, std::string& error);

// Completes a save that a stopped process had made but not carried out, before the master is
// read or written. Nothing happens without a list. Throws when the list cannot be read or done.
void completeInterruptedSave(tavrel_storage_sys_s* sys, const Logger* logger,
                             const std::filesystem::path& descriptor);

}  // namespace tavrel_storage::rpl
