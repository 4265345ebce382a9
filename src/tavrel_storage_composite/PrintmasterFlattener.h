#pragma once

// Mixes a master's own layout into the composed layout of a composition whose clips differ in
// layout: ten bed channels (L R C LFE Lss Rss Lrs Rrs Lts Rts) followed by every object,
// renumbered from 10.

#include <cstdint>
#include <map>
#include <memory>

#include "print_master/PrintmasterStorageDesc.h"

namespace tavrel_storage {

constexpr int32_t LAYOUT_SLOT_NONE = 37;
constexpr uint32_t FLATTENED_BED_CHANNELS = 10;

// Bed-channel id of the framework for a core channel type; LAYOUT_SLOT_NONE when it has none.
int32_t layout_slot_of_channel(uint8_t channelType);

class LayoutGainTables {
public:
    // Gain from a source bed-channel id to a target one; the flattener uses mode 2.
    static float gain(uint32_t source, uint32_t target, uint32_t mode);
};

class PrintmasterFlattener {
public:
    explicit PrintmasterFlattener(std::shared_ptr<PrintmasterStorageDesc> source);
    ~PrintmasterFlattener();

    const std::shared_ptr<PrintmasterStorageDesc>& composedLayout() const { return composed_; }
    const std::shared_ptr<PrintmasterStorageDesc>& sourceLayout() const { return source_; }

    // The caller has cleared the target planes over [offset, offset + count).
    void mixInt(int32_t* const* source, int32_t* const* target, uint64_t offset, uint64_t count) const;
    void mixFloat(float* const* source, float* const* target, uint64_t offset, uint64_t count) const;

    bool mapElementId(uint32_t sourceId, uint16_t* composedId) const;
    bool sourceElementId(int32_t composedId, uint32_t* sourceId) const;

private:
    std::shared_ptr<PrintmasterStorageDesc> composed_;
    std::shared_ptr<PrintmasterStorageDesc> source_;
    std::map<uint32_t, uint32_t> elementMap_;
};

}  // namespace tavrel_storage
