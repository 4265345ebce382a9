/*
 * Prepares metadata records on their way from an input master to an output: it drops those that
 * say nothing new, builds the object states each IMF frame starts with, and sets the carried
 * values an output format needs. Dropping rests on sameMetadataValues(), used against the defaults
 * or against an element's last record. RepeatedStateFilter, ImfFrameStates and IabPreprocessor
 * keep state between calls, so records must be handed over in stream order.
 */
#include "engine/IabPreprocessor.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "PreprocessorExports.h"

namespace Orvane {
namespace Vantor {

namespace {

// Ramp length given to moving records of an ADM BWF output, in samples.
constexpr uint32_t kAdmRampLength = 250;

}  // namespace

bool isDefaultMetadataRecord(const tavrel_storage_metadata& r)
{
    tavrel_storage_metadata d;
    tavrel_storage_set_metadata_defaults(&d, 1);
    return sameMetadataValues(r, d);
}

// Compacts the vector in place. Only a record exactly at readStart can be dropped, when it repeats
// the element's last known values: with readStart 4800, a repeat at 4800 goes and one at 4801
// stays. Elements beyond last_ pass unfiltered.
void RepeatedStateFilter::apply(std::vector<tavrel_storage_metadata>& records, uint64_t readStart)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const tavrel_storage_metadata& r = records[i];
        const std::size_t e = r.elementIndex;
        if (e < last_.size()) {
            if (r.samplePosition == readStart && known_[e] && sameMetadataValues(r, last_[e]))
                continue;
            last_[e] = r;
            known_[e] = true;
        }
        records[kept++] = r;
    }
    records.resize(kept);
}

ImfFrameStates::ImfFrameStates(const tavrel_storage_channel_desc* channels, uint64_t count) : state_(count)
{
    if (count > 0)
        tavrel_storage_set_metadata_defaults(state_.data(), count);
    for (uint64_t i = 0; i < count; ++i) {
        state_[i].elementIndex = static_cast<uint16_t>(i);
        state_[i].samplePosition = UINT64_MAX;  // said nothing yet
        // Indices are added in ascending order, which the binary_search in build() depends on.
        if (channels[i].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
            objects_.push_back(static_cast<uint16_t>(i));
    }
}

// Writes one record per object at frameStart, then the remaining records in order of position.
// With frameStart 1000, object records at 990 and 1000 become a single one at 1000 holding the
// later values; one at 1500 follows unchanged and is the state the next frame starts from. The
// caller's records are left sorted.
void ImfFrameStates::build(uint64_t frameStart, std::vector<tavrel_storage_metadata>& records,
                           std::vector<tavrel_storage_metadata>& out)
{
    out.clear();
    // The sort must be stable: of several records for one object at the same position, the last
    // one given has to win.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.samplePosition < b.samplePosition; });
    auto isObject = [this](uint16_t e) { return std::binary_search(objects_.begin(), objects_.end(), e); };
    auto at = records.begin();
    for (; at != records.end() && at->samplePosition <= frameStart; ++at) {
        if (isObject(at->elementIndex))
            state_[at->elementIndex] = *at;
    }
    for (uint16_t e : objects_) {
        // Works on a copy, so the position and flag changed for this frame do not get into state_,
        // which keeps the record as received.
        tavrel_storage_metadata r = state_[e];
        // A state carried over from an earlier sample is no event of this frame.
        if (r.samplePosition != frameStart)
            r.updateFlag = 1;
        r.samplePosition = frameStart;
        out.push_back(r);
    }
    for (auto r = records.begin(); r != records.end(); ++r) {
        const bool object = isObject(r->elementIndex);
        // Object records up to frameStart are already merged into the states above; other
        // elements' records still pass with their own positions.
        if (r < at && object)
            continue;
        out.push_back(*r);
        if (object)
            state_[r->elementIndex] = *r;
    }
}

// Leaves out elementIndex, samplePosition and updateFlag, so records of different elements or
// times can match. A value field missing here would let a change in it be dropped as a repeat.
bool sameMetadataValues(const tavrel_storage_metadata& r, const tavrel_storage_metadata& d)
{
    // Compared as numbers: 0.0 equals -0.0 and NaN equals nothing.
    return r.positionActive == d.positionActive && r.gain == d.gain && r.aux1 == d.aux1 &&
           r.carriedValue == d.carriedValue && r.x == d.x && r.y == d.y && r.z == d.z && r.snap == d.snap &&
           r.elevation == d.elevation && r.zoneCode == d.zoneCode && r.size == d.size && r.size2 == d.size2 &&
           r.size3 == d.size3 && r.decorrelation == d.decorrelation && r.aux2 == d.aux2 && r.aux3 == d.aux3 &&
           r.aux4 == d.aux4 && r.aux5 == d.aux5 && r.headTrackMode == d.headTrackMode &&
           r.binauralRenderMode == d.binauralRenderMode && r.aux6 == d.aux6 && r.trimBypass == d.trimBypass;
}

IabPreprocessor::IabPreprocessor(const tavrel_storage_channel_desc* channels, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) {
        // Relies on the order of the channel type constants: those below OBJECT are handled as
        // beds.
        if (channels[i].channel_type < TAVREL_STORAGE_CHAN_TYPE_OBJECT)
            bedChannels_.insert(static_cast<uint32_t>(i));
    }
    const uint8_t r = tavrel_storage_iab_dyn_metadata_preprocessor_init(channels, count, &handle_);
    if (r == TAVREL_STORAGE_RES_NOT_MADE)
        throw std::bad_alloc();
    if (r != TAVREL_STORAGE_RES_SUCCESS)
        throw std::runtime_error("Error initializing the IAB preprocessor");
}

IabPreprocessor::~IabPreprocessor()
{
    if (handle_)
        tavrel_storage_iab_dyn_metadata_preprocessor_destroy(handle_);
}

// Drops a bed channel's default records until its first other one. Defaults, then gain 0.5, then
// defaults again: the last two pass, since the second default is a real change back. The set of
// silent beds lasts across calls.
void IabPreprocessor::filterRecords(const tavrel_storage_metadata* records, uint64_t count,
                                    std::vector<tavrel_storage_metadata>& out)
{
    out.clear();
    for (uint64_t i = 0; i < count; ++i) {
        const tavrel_storage_metadata& record = records[i];
        auto bed = bedChannels_.find(record.elementIndex);
        if (bed != bedChannels_.end()) {
            if (isDefaultMetadataRecord(record))
                continue;
            // Once a bed channel says something, all of it passes.
            bedChannels_.erase(bed);
        }
        out.push_back(record);
    }
}

// Changes the records in place and keeps their number. The order of the branches matters: ADM BWF
// input is tested first, so its values reach an ADM BWF output untouched, and a composition going
// to ADM BWF gets ramps instead of zeros.
void IabPreprocessor::process(const tavrel_storage_master_desc& input, const tavrel_storage_master_desc& output,
                              std::vector<tavrel_storage_metadata>& records)
{
    if ((output.master_type == TAVREL_STORAGE_MASTER_TYPE_DCP_IAB ||
         output.master_type == TAVREL_STORAGE_MASTER_TYPE_IMF_IAB) &&
        !records.empty())
        (void)tavrel_storage_iab_dyn_metadata_preprocessor_process(handle_, records.data(), records.size(),
                                                                   records.data());
    const bool toAdm = output.master_type == TAVREL_STORAGE_MASTER_TYPE_ADM_BWF;
    if (input.master_type == TAVREL_STORAGE_MASTER_TYPE_ADM_BWF) {
        if (output.master_type == TAVREL_STORAGE_MASTER_TYPE_OTMF)
            for (auto& r : records)
                r.carriedValue = 0;
    } else if (toAdm) {
        for (auto& r : records)
            r.carriedValue = r.samplePosition != 0 ? kAdmRampLength : 0;
    } else if (input.master_type == TAVREL_STORAGE_MASTER_TYPE_COMPOSITION) {
        for (auto& r : records)
            r.carriedValue = 0;
    }
}

}  // namespace Vantor
}  // namespace Orvane
