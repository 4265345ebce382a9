#pragma once

// A composition file opened as a master: the file is read into a composition over source
// masters that this master opens, holds and closes again.

#include <set>

#include "CompositeMaster.h"

class tavrel_storage_composite_xml_master : public tavrel_storage_composite_master {
public:
    explicit tavrel_storage_composite_xml_master(tavrel_storage_sys_s* sys) : tavrel_storage_composite_master(sys) {}
    // Leaves the source masters to close: a master that was never opened holds none.
    ~tavrel_storage_composite_xml_master() override;

    uint8_t open(const char* path, uint8_t mode, tavrel_storage_progress_callback progress, void* user,
                 const tavrel_storage_master_desc** outDesc) override;
    uint8_t close() override;

private:
    void addFile(const std::string& file);
    void closeSources();

    std::set<tavrel_storage_master_i*> sourceMasters_;
};
