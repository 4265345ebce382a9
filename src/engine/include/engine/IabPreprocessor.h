#pragma once

// The metadata path of every conversion block: bed-channel records that carry only defaults are
// dropped until the channel first says something, IAB outputs get the plug-in's dynamic-metadata
// preprocessing, and conversions to and from ADM BWF get their ramp lengths.

#include <cstdint>
#include <set>
#include <vector>

#include "tavrel_storage/records.h"

struct tavrel_storage_iab_dyn_metadata_preprocessor_s;

namespace Orvane {
namespace Vantor {

// Equal to the core's default record in every field but the element, position and update flag;
// a NaN is never default.
bool isDefaultMetadataRecord(const tavrel_storage_metadata& record);
// Equal in every field but the element, position and update flag; a NaN is never equal.
bool sameMetadataValues(const tavrel_storage_metadata& a, const tavrel_storage_metadata& b);

// Every read of the core starts with the state of each element at the read position. Read block
// by block, those states would reach the output as repeated events; this drops the ones that
// repeat what the element last said, and keeps every real event.
class RepeatedStateFilter {
public:
    explicit RepeatedStateFilter(uint64_t channels) : last_(channels), known_(channels, false) {}
    // Removes, in place, the records at readStart that repeat their element's last state.
    void apply(std::vector<tavrel_storage_metadata>& records, uint64_t readStart);

private:
    std::vector<tavrel_storage_metadata> last_;
    std::vector<bool> known_;
};

// An IAB frame carries the state of each of its objects at its first sample, then the events inside
// it. Given a frame's records (output positions inside the frame), this puts a state record of every
// object at the frame start (its latest known state, or what the records say at that sample) first,
// then the other records in time order, and remembers each object's state for the next frame.
class ImfFrameStates {
public:
    ImfFrameStates(const tavrel_storage_channel_desc* channels, uint64_t count);
    void build(uint64_t frameStart, std::vector<tavrel_storage_metadata>& records,
               std::vector<tavrel_storage_metadata>& out);

private:
    std::vector<uint16_t> objects_;
    std::vector<tavrel_storage_metadata> state_;
};

class IabPreprocessor {
public:
    // std::bad_alloc when memory runs out, std::runtime_error when the plug-in refuses.
    IabPreprocessor(const tavrel_storage_channel_desc* channels, uint64_t count);
    ~IabPreprocessor();
    IabPreprocessor(const IabPreprocessor&) = delete;
    IabPreprocessor& operator=(const IabPreprocessor&) = delete;

    void filterRecords(const tavrel_storage_metadata* records, uint64_t count,
                       std::vector<tavrel_storage_metadata>& out);
    void process(const tavrel_storage_master_desc& input, const tavrel_storage_master_desc& output,
                 std::vector<tavrel_storage_metadata>& records);

private:
    std::set<uint32_t> bedChannels_;
    tavrel_storage_iab_dyn_metadata_preprocessor_s* handle_ = nullptr;
};

}  // namespace Vantor
}  // namespace Orvane
