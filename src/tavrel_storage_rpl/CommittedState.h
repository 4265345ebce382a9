#pragma once

// What a reader of an RPL master needs of a save left pending (see SaveCommit.h): the files that
// hold the committed bytes and the lengths the save gives its wave files. Kept apart from the save
// itself, which reads descriptors: the descriptor needs only this.

#include <cstdint>
#include <filesystem>
#include <map>

namespace tavrel_storage::rpl {

// The master as a pending list makes it, for a reader that must not carry the list out.
class CommittedState {
public:
    // The file that holds path's committed bytes: its working name while the list still has to
    // rename it, else path itself.
    std::filesystem::path source(const std::filesystem::path& path) const;
    // The length the list gives the wave file at path; false when it gives none.
    bool length(const std::filesystem::path& path, uint64_t& frames) const;

    // Filled by the reader of the list: absolute final names -> working names, and lengths.
    std::map<std::filesystem::path, std::filesystem::path> sources;
    std::map<std::filesystem::path, uint64_t> lengths;
};

}  // namespace tavrel_storage::rpl
