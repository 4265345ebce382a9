#include "ui/values/BedTables.h"

#include <algorithm>

namespace Orvane {
namespace Vantor {
namespace Ui {

namespace {

const int32_t kBed20[] = {ChannelL, ChannelR};
const int32_t kBed30[] = {ChannelL, ChannelR, ChannelC};
const int32_t kBed50[] = {ChannelL, ChannelR, ChannelC, ChannelLs, ChannelRs};
const int32_t kBed51[] = {ChannelL, ChannelR, ChannelC, ChannelLFE, ChannelLs, ChannelRs};
const int32_t kBed70[] = {ChannelL, ChannelR, ChannelC, ChannelLss, ChannelRss, ChannelLrs, ChannelRrs};
const int32_t kBed71[] = {ChannelL, ChannelR, ChannelC, ChannelLFE, ChannelLss, ChannelRss, ChannelLrs, ChannelRrs};
const int32_t kBed702[] = {ChannelL,   ChannelR,   ChannelC,   ChannelLss, ChannelRss,
                           ChannelLrs, ChannelRrs, ChannelLts, ChannelRts};
const int32_t kBed712[] = {ChannelL,   ChannelR,   ChannelC,   ChannelLFE, ChannelLss,
                           ChannelRss, ChannelLrs, ChannelRrs, ChannelLts, ChannelRts};

template <std::size_t N>
constexpr int32_t count(const int32_t (&)[N])
{
    return static_cast<int32_t>(N);
}

}  // namespace

const ChannelEntry kChannelTable[12] = {
    {ChannelL, "L"},     {ChannelR, "R"},     {ChannelC, "C"},     {ChannelLFE, "LFE"},
    {ChannelLs, "Ls"},   {ChannelRs, "Rs"},   {ChannelLss, "Lss"}, {ChannelRss, "Rss"},
    {ChannelLrs, "Lrs"}, {ChannelRrs, "Rrs"}, {ChannelLts, "Lts"}, {ChannelRts, "Rts"},
};

const BedEntry kBedTable[8] = {
    {0, "2.0", count(kBed20), kBed20},     {1, "3.0", count(kBed30), kBed30},
    {2, "5.0", count(kBed50), kBed50},     {3, "5.1", count(kBed51), kBed51},
    {4, "7.0", count(kBed70), kBed70},     {5, "7.1", count(kBed71), kBed71},
    {6, "7.0.2", count(kBed702), kBed702}, {7, "7.1.2", count(kBed712), kBed712},
};

bool isValidChannelId(int32_t id)
{
    return id >= 0 && id <= 11 && kChannelTable[id].id == id;
}

bool isValidBedId(int32_t id)
{
    return id >= 0 && id <= 7 && kBedTable[id].id == id;
}

const char* bedName(int32_t id)
{
    return kBedTable[id].name;
}

int32_t findBedConfiguration(const std::set<int32_t>& channels)
{
    for (const BedEntry& bed : kBedTable) {
        if (static_cast<int32_t>(channels.size()) == bed.channelCount &&
            std::equal(channels.begin(), channels.end(), bed.channels))
            return bed.id;
    }
    return -1;
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
