/*
 * Translates between bed channel ids and their text labels through two parallel tables, in which
 * the id is the index. Ids beyond the tables give an empty string instead of null, so callers can
 * use the result directly.
 */
#include "BedChannelLabels.h"

namespace tavrel_storage::rpl {

namespace {

const char* const kLabels[kBedChannelTableSize] = {
    "L",   "R",   "C",   "LFE", "Lss", "Rss", "Lrs", "Rrs",  "Lts",  "Rts",  "LsD",  "RsD",  "Lnf",
    "Rnf", "Cb",  "Ls",  "Rs",  "Lw",  "Rw",  "Le",  "Re",   "HRC",  "Cts",  "Lh",   "Rh",   "Ch",
    "Ltsf", "Rtsf", "Ltsr", "Rtsr", "Ltm", "Rtm", "Lfh", "Rfh", "Lrh", "Rrh", "LFE2", "",     "",
};

// Entries must stay at the index they have in kLabels: index 6 is "Lrs" there and "Lb" here.
const char* const kAliases[kBedChannelTableSize] = {
    "L",   "R",   "C",   "LFE", "Lss", "Rss", "Lb",  "Rb",   "Lc",   "Rc",   "LsD",  "RsD",  "Lnf",
    "Rnf", "Cb",  "Ls",  "Rs",  "Lw",  "Rw",  "Le",  "Re",   "HRC",  "Cc",   "Lh",   "Rh",   "Ch",
    "Ltsf", "Rtsf", "Ltsr", "Rtsr", "Ltm", "Rtm", "Lvh", "Rvh", "Lrh", "Rrh", "LFE2", "",     "",
};

}  // namespace

const char* bedChannelLabel(uint32_t id) { return id < kBedChannelTableSize ? kLabels[id] : ""; }

const char* bedChannelLabelAlias(uint32_t id) { return id < kBedChannelTableSize ? kAliases[id] : ""; }

// The lowest matching id wins; without a match id keeps its value.
bool bedChannelIdFromLabel(const std::string& label, uint32_t& id)
{
    for (uint32_t i = 0; i < kBedChannelIdCount; ++i) {
        if (label == kLabels[i] || label == kAliases[i]) {
            id = i;
            return true;
        }
    }
    return false;
}

}  // namespace tavrel_storage::rpl
