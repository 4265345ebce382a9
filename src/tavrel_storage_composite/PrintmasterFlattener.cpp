/*
 * Computes the gains between bed layouts and applies one set of them to bring a master's channels
 * into the composed layout. The constructor derives that layout and the object id map from the
 * source layout, and the object does not change afterwards. Both mix functions walk every bed
 * channel of the source, add it to the targets with a gain, then copy the objects into the planes
 * behind the bed. The id lookups use the same object order, so a record's id names the plane its
 * object was copied to.
 */
#include "PrintmasterFlattener.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "print_master/FrameRate.h"
#include "print_master/GenericPrintmasterStorageDesc.h"

namespace tavrel_storage {

namespace {

// Framework bed-channel ids.
enum : uint32_t {
    L = 0, R = 1, C = 2, LFE = 3, Lss = 4, Rss = 5, Lrs = 6, Rrs = 7, Lts = 8, Rts = 9,
    Ls = 15, Rs = 16, Ch = 25, Ltsf = 26, Rtsf = 27, Ltsr = 28, Rtsr = 29,
};
// One more than the highest id, 36. LAYOUT_SLOT_NONE is 37 and therefore falls outside the tables.
constexpr uint32_t kIds = 37;

// Four gain tables indexed by table, source id and target id. A pair that is not set stays 0, so
// that source is not heard in that target.
struct Tables {
    float gain[4][kIds][kIds] = {};

    Tables()
    {
        const float s = std::sqrt(0.5f);
        const float k = std::pow(10.0f, -0.15f);
        // a and b split one channel over two targets in a 70 to 30 power ratio after the k
        // attenuation: about 0.592 and 0.388, whose squares add up to k squared, about 0.501.
        const float a = std::sqrt(0.7f) * k;
        const float b = std::sqrt(0.3f) * k;
        auto set = [this](int t, uint32_t from, uint32_t to, float g) { gain[t][from][to] = g; };

        for (uint32_t id : {L, R, C, LFE, Ls, Rs})
            set(0, id, id, 1.0f);
        set(0, Lss, L, s); set(0, Lss, Ls, s); set(0, Rss, R, s); set(0, Rss, Rs, s);
        set(0, Lrs, Ls, 1.0f); set(0, Rrs, Rs, 1.0f); set(0, Lts, Ls, k); set(0, Rts, Rs, k);

        // Tables 1 and 3 share the eight unity channels and the split of Ls and Rs. They differ in
        // Lts and Rts: table 1 folds them into the side and rear pairs, table 3 spreads them over
        // Ltsf, Ltsr, Rtsf and Rtsr.
        for (int t : {1, 3}) {
            for (uint32_t id : {L, R, C, LFE, Lss, Rss, Lrs, Rrs})
                set(t, id, id, 1.0f);
            set(t, Ls, Lss, s); set(t, Ls, Lrs, s); set(t, Rs, Rss, s); set(t, Rs, Rrs, s);
        }
        set(1, Lts, Lss, a); set(1, Lts, Lrs, b); set(1, Rts, Rss, a); set(1, Rts, Rrs, b);
        set(3, Lts, Ltsf, s); set(3, Lts, Ltsr, s); set(3, Rts, Rtsf, s); set(3, Rts, Rtsr, s);
        for (uint32_t id : {Ch, Ltsf, Rtsf, Ltsr, Rtsr})
            set(3, id, id, 1.0f);

        // The table the flattener uses: its ten targets pass at unity, and Ls and Rs are each
        // split over two of them at about 0.707.
        for (uint32_t id = 0; id < FLATTENED_BED_CHANNELS; ++id)
            set(2, id, id, 1.0f);
        set(2, Ls, Lss, s); set(2, Ls, Lrs, s); set(2, Rs, Rss, s); set(2, Rs, Rrs, s);
    }
};

const Tables& tables()
{
    // Built on first use; the language makes this initialisation run once even when several
    // threads arrive together.
    static const Tables instance;
    return instance;
}

constexpr uint32_t kFlatteningMode = 2;

}  // namespace

// The position in the table is the channel type: type 4 gives 15 and type 6 gives 4. Types from 19
// up have no slot.
int32_t layout_slot_of_channel(uint8_t channelType)
{
    static const int32_t slots[19] = {0, 1, 2, 3, 15, 16, 4, 5, 6, 7, 32, 33, 8, 9, 34, 35, 17, 18, 36};
    return channelType < 19 ? slots[channelType] : LAYOUT_SLOT_NONE;
}

float LayoutGainTables::gain(uint32_t source, uint32_t target, uint32_t mode)
{
    if (source >= kIds || target >= kIds)
        return 0.0f;
    // Modes 1 and 3 share a table, and any mode other than 1, 3, 4 and 5 falls back to table 2.
    const int table = mode == 4 ? 0 : (mode == 1 || mode == 3) ? 1 : mode == 5 ? 3 : 2;
    return tables().gain[table][source][target];
}

PrintmasterFlattener::PrintmasterFlattener(std::shared_ptr<PrintmasterStorageDesc> source)
    : source_(std::move(source))
{
    auto composed = std::make_shared<GenericPrintmasterStorageDesc>(frame_rate_from_text("24"), 0.0, 0.0, 48000.0, 3);
    PrintmasterStorageDesc::Bed bed;
    for (uint32_t k = 0; k < FLATTENED_BED_CHANNELS; ++k)
        bed.addChannel(PrintmasterStorageDesc::BedChannel(k, k, k));
    composed->addBed(bed);
    const uint32_t objects = source_->getObjectCount();
    for (uint32_t j = 0; j < objects; ++j) {
        const PrintmasterStorageDesc::Object* object = source_->getObject(static_cast<int>(j));
        const uint32_t id = FLATTENED_BED_CHANNELS + j;
        composed->addObject(PrintmasterStorageDesc::Object(id, id, object->description, object->groupName));
        // Keyed by the object's plane index in the master. If the first object sits at index 6, it
        // becomes 10 and the next object 11.
        elementMap_[object->index] = id;
    }
    composed_ = std::move(composed);
}

PrintmasterFlattener::~PrintmasterFlattener() = default;

// Adds the bed channels in fixed point. The clamp and the cleared low byte apply after every
// contribution, not once at the end, so the order of the channels can affect a loud sum.
void PrintmasterFlattener::mixInt(int32_t* const* source, int32_t* const* target, uint64_t offset,
                                  uint64_t count) const
{
    const uint32_t beds = source_->getBedCount();
    for (uint32_t b = 0; b < beds; ++b) {
        for (const auto& channel : source_->getBed(static_cast<int>(b))->channels) {
            for (uint32_t t = 0; t < FLATTENED_BED_CHANNELS; ++t) {
                const float g = LayoutGainTables::gain(channel->channel, t, kFlatteningMode);
                if (g < 1e-5f)
                    continue;
                // The gain as a multiple of 2^24, undone by the shift below. For 0.7071 it is
                // 11863283, so a sample of 0x40000000 adds 0x2D413CC0, stored as 0x2D413C00 in a
                // cleared plane.
                const int64_t q = static_cast<int64_t>(g * 16777216.0f);
                const int32_t* in = source[channel->index];
                int32_t* out = target[t];
                for (uint64_t n = offset; n < offset + count; ++n) {
                    int64_t v = ((static_cast<int64_t>(in[n]) * q) >> 24) + static_cast<int64_t>(out[n]);
                    v = std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max());
                    // Keep 24-bit resolution: the low byte carries nothing.
                    out[n] = static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFFFFFF00u);
                }
            }
        }
    }
    const uint32_t objects = source_->getObjectCount();
    for (uint32_t j = 0; j < objects && count > 0; ++j) {
        const uint32_t index = source_->getObject(static_cast<int>(j))->index;
        std::memmove(target[FLATTENED_BED_CHANNELS + j] + offset, source[index] + offset, count * sizeof(int32_t));
    }
}

// Unlike mixInt, sums without limits and clamps only when all beds are in, so an intermediate peak
// that a later channel cancels does no harm.
void PrintmasterFlattener::mixFloat(float* const* source, float* const* target, uint64_t offset,
                                    uint64_t count) const
{
    const uint32_t beds = source_->getBedCount();
    for (uint32_t b = 0; b < beds; ++b) {
        for (const auto& channel : source_->getBed(static_cast<int>(b))->channels) {
            for (uint32_t t = 0; t < FLATTENED_BED_CHANNELS; ++t) {
                const float g = LayoutGainTables::gain(channel->channel, t, kFlatteningMode);
                if (g < 1e-5f)
                    continue;
                const float* in = source[channel->index];
                float* out = target[t];
                for (uint64_t n = offset; n < offset + count; ++n)
                    out[n] += g * in[n];
            }
        }
    }
    // Only the bed planes are limited; objects are copied as they are.
    for (uint32_t t = 0; t < FLATTENED_BED_CHANNELS; ++t) {
        float* out = target[t];
        for (uint64_t n = offset; n < offset + count; ++n) {
            if (out[n] < -1.0f)
                out[n] = -1.0f;
            else if (out[n] >= 1.0f)
                out[n] = 1.0f;
        }
    }
    const uint32_t objects = source_->getObjectCount();
    for (uint32_t j = 0; j < objects && count > 0; ++j) {
        const uint32_t index = source_->getObject(static_cast<int>(j))->index;
        std::memmove(target[FLATTENED_BED_CHANNELS + j] + offset, source[index] + offset, count * sizeof(float));
    }
}

// Knows objects only. An unknown id gives false and writes 0, which is also a valid composed bed
// id, so the return value is what tells them apart.
bool PrintmasterFlattener::mapElementId(uint32_t sourceId, uint16_t* composedId) const
{
    auto it = elementMap_.find(sourceId);
    const bool found = it != elementMap_.end();
    if (composedId)
        *composedId = found ? static_cast<uint16_t>(it->second) : 0;
    return found;
}

// Searches the map by value, as it is keyed the other way round. Composed ids are handed out once
// each, so at most one entry can match.
bool PrintmasterFlattener::sourceElementId(int32_t composedId, uint32_t* sourceId) const
{
    for (const auto& [source, composed] : elementMap_) {
        if (static_cast<int64_t>(composed) == composedId) {
            if (sourceId)
                *sourceId = source;
            return true;
        }
    }
    if (sourceId)
        *sourceId = 0;
    return false;
}

}  // namespace tavrel_storage
