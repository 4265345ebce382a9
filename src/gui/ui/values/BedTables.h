#pragma once

// The interface's numbering of bed channels and the eight bed configurations it names.

#include <cstdint>
#include <set>

namespace Orvane {
namespace Vantor {
namespace Ui {

enum ChannelId : int32_t {
    ChannelL = 0,
    ChannelR,
    ChannelC,
    ChannelLFE,
    ChannelLs,
    ChannelRs,
    ChannelLss,
    ChannelRss,
    ChannelLrs,
    ChannelRrs,
    ChannelLts,
    ChannelRts,
};

struct ChannelEntry {
    int32_t id;
    const char* label;
};

struct BedEntry {
    int32_t id;
    const char* name;
    int32_t channelCount;
    const int32_t* channels;
};

extern const ChannelEntry kChannelTable[12];
extern const BedEntry kBedTable[8];

bool isValidChannelId(int32_t id);
bool isValidBedId(int32_t id);
// The caller checks the id with isValidBedId first.
const char* bedName(int32_t id);
// The first configuration whose channels are exactly the set, or -1.
int32_t findBedConfiguration(const std::set<int32_t>& channels);

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
