#pragma once

// One load of a composition file, with every composition and master it names, directly or through
// other compositions. Compositions may share sub-compositions: each file is opened once per load and
// every clip naming it gets a handle on that one master, so a graph of a few small files costs a
// few masters, not one per path through the graph. The load also keeps how many clips each
// composition expands to, so a composition can refuse its expansion before anything of it is made.
//
// A load lives on one thread: the outermost composition read begins it, the reads of the
// compositions it names (nested calls on the same thread) join it, and it ends with the outermost
// read. The masters it opened live on in their handles.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "tavrel_storage/master.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

struct SharedMaster;

// What a file opened in a load plays and how deep it nests: one clip and no nesting for a master.
struct Expansion {
    uint64_t clips = 1;
    unsigned height = 0;  // the compositions along its deepest chain of sources, itself included
};

class CompositionLoad {
public:
    // Joins the load running on this thread, or begins one.
    CompositionLoad();
    ~CompositionLoad();
    CompositionLoad(const CompositionLoad&) = delete;
    CompositionLoad& operator=(const CompositionLoad&) = delete;

    // Opens `path` read-only, or hands out the master this load already opened for the same file.
    // The handle is the caller's to close and reads as if it were the only one: closing it, or
    // moving it, leaves the other handles as they were.
    uint8_t open(tavrel_storage_sys_s* sys, const std::string& path, tavrel_storage_progress_callback progress,
                 void* user, tavrel_storage_master_i** outMaster, const tavrel_storage_master_desc** outDesc,
                 Expansion* expansion);
    // Records the expansion of the composition file `path`, for the compositions naming it.
    void setExpansion(const std::string& path, const Expansion& expansion);

private:
    struct Opened {
        std::shared_ptr<SharedMaster> shared;
        const tavrel_storage_master_desc* desc = nullptr;
    };
    struct State {
        std::map<std::pair<uint64_t, uint64_t>, Opened> opened;  // by device and inode
        std::map<std::pair<uint64_t, uint64_t>, Expansion> expansions;
    };
    static State*& current();

    State own_;
    bool owner_ = false;
};

}  // namespace tavrel_storage
