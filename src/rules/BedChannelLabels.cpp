/*
 * Translates between bed channel ids and their text names through one constant table in which the
 * row index is the id. Both directions read the same rows, so the label or alias given out for an
 * id reads back as that id.
 */
#include "rules/BedChannelLabels.h"

namespace tavrel_storage {

namespace {

struct LabelRow {
    const char* label;
    const char* alias;  // the label itself where there is no older name
};

// Row order matters: moving or inserting a row renumbers the channels after it. No name stands in
// two rows, so the first match is the only one: "Lb" gives 6, as "Lrs" does.
constexpr LabelRow kLabels[kBedChannelLabelCount] = {
    {"L", "L"},       {"R", "R"},       {"C", "C"},       {"LFE", "LFE"},   {"Lss", "Lss"},   {"Rss", "Rss"},
    {"Lrs", "Lb"},    {"Rrs", "Rb"},    {"Lts", "Lc"},    {"Rts", "Rc"},    {"LsD", "LsD"},   {"RsD", "RsD"},
    {"Lnf", "Lnf"},   {"Rnf", "Rnf"},   {"Cb", "Cb"},     {"Ls", "Ls"},     {"Rs", "Rs"},     {"Lw", "Lw"},
    {"Rw", "Rw"},     {"Le", "Le"},     {"Re", "Re"},     {"HRC", "HRC"},   {"Cts", "Cc"},    {"Lh", "Lh"},
    {"Rh", "Rh"},     {"Ch", "Ch"},     {"Ltsf", "Ltsf"}, {"Rtsf", "Rtsf"}, {"Ltsr", "Ltsr"}, {"Rtsr", "Rtsr"},
    {"Ltm", "Ltm"},   {"Rtm", "Rtm"},   {"Lfh", "Lvh"},   {"Rfh", "Rvh"},   {"Lrh", "Lrh"},   {"Rrh", "Rrh"},
    {"LFE2", "LFE2"},
};

}  // namespace

const char* bed_channel_label(uint32_t id)
{
    return id < kBedChannelLabelCount ? kLabels[id].label : "";
}

const char* bed_channel_label_alias(uint32_t id)
{
    return id < kBedChannelLabelCount ? kLabels[id].alias : "";
}

bool bed_channel_id_from_label(std::string_view name, uint32_t& id)
{
    if (name.empty())
        return false;
    for (uint32_t i = 0; i < kBedChannelLabelCount; ++i) {
        if (name == kLabels[i].label || name == kLabels[i].alias) {
            id = i;
            return true;
        }
    }
    // The caller's id is left as it was.
    return false;
}

}  // namespace tavrel_storage
