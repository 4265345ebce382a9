#include "rules/IabRules.h"

#include <cmath>
#include <limits>

#include "tavrel_storage/records.h"

namespace tavrel_storage {

namespace {

// Bed channel ids (BedChannelLabels.h) of the labels masters carry.
constexpr uint32_t kL = 0, kR = 1, kC = 2, kLfe = 3, kLss = 4, kRss = 5, kLrs = 6, kRrs = 7, kLts = 8, kRts = 9,
                   kLs = 15, kRs = 16, kLw = 17, kRw = 18, kLfh = 32, kRfh = 33, kLrh = 34, kRrh = 35, kLfe2 = 36;

// ChannelIDs 0x00 to 0x17. An id without a label of its own takes the label nearest to it on its
// own layer (floor or height), measured as the angle between the two directions at BS.2051's
// nominal positions (azimuth, elevation; left positive): our labels stand where the ITU ids read
// as them put them (L M+030, Ls M+110, Lss M+090, Lrs M+135, Lw M+060, Lfh U+045, Lts U+090,
// Lrh U+135, the right ones mirrored), an id where its name puts it. SharedRulesTest measures it.
//
//   id    position      nearest labels
//   0x01  Lc   M+015    L 15.0, C 15.0 (tie: the screen's side channel)
//   0x0E  Lh   U+030    Lfh 13.0, Lts 51.3
//   0x10  Ch   U+000    Lfh 38.7, Rfh 38.7 (tie: left, may stand for Rfh)
//   0x11  Lsh  U+110    Lts 17.3, Lrh 21.6
//   0x13  Lssh U+090    Lts 0.0, Lfh 38.7
//   0x15  Lrsh U+135    Lrh 0.0, Lts 38.7
//   0x17  Ts   T+000    every height 60.0 (tie: the top surround, left, may stand for Rts)
//
// 0x0B/0x0C (Lts, Rts) may also stand for Lfh/Rfh, and 0x0D (LFE) for LFE2, as earlier writers used
// them; 0x11/0x12 for Lrh/Rrh, which they read as before, and for the wides our older files wrote.
constexpr uint32_t kCinema[0x18] = {
    kL,   kL,   kC,   kR,   kR,    // L Lc C Rc R
    kLss, kLs,  kLrs, kRrs, kRss,  // Lss Ls Lrs Rrs Rss
    kRs,  kLts, kRts, kLfe,        // Rs Lts Rts LFE
    kLfh, kRfh, kLfh,              // Lh Rh Ch
    kLts, kRts,                    // left and right surround heights
    kLts, kRts,                    // left and right side surround heights
    kLrh, kRrh,                    // left and right rear surround heights
    kLts,                          // top surround
};

// ChannelIDs 0x80 to 0x89: top front, top back and top side pairs, LFE1, LFE2, front wides.
constexpr uint32_t kItu[10] = {kLfh, kRfh, kLrh, kRrh, kLts, kRts, kLfe, kLfe2, kLw, kRw};

// Written ChannelID per core channel type where it is unique in its bed:
// L R C LFE Ls Rs Lss Rss Lrs Rrs Lfh Rfh Lts Rts Lrh Rrh Lw Rw LFE2.
constexpr uint32_t kWritten[19] = {0x00, 0x04, 0x02, 0x0D, 0x06, 0x0A, 0x05, 0x09, 0x07, 0x08,
                                   0x0B, 0x0C, 0x0B, 0x0C, 0x15, 0x16, 0x88, 0x89, 0x0D};

constexpr uint32_t bit(uint8_t type) { return 1u << type; }

}  // namespace

uint32_t iab_channel_id_to_bed_channel_id(uint32_t channelId)
{
    if (channelId < 0x18)
        return kCinema[channelId];
    if (channelId >= 0x80 && channelId < 0x8A)
        return kItu[channelId - 0x80];
    return kIabNoBedChannel;
}

bool iab_channel_id_reads_as(uint32_t channelId, uint32_t bedChannelId)
{
    const uint32_t own = iab_channel_id_to_bed_channel_id(channelId);
    if (own == kIabNoBedChannel)
        return false;
    if (own == bedChannelId)
        return true;
    switch (channelId) {
    case 0x0B: return bedChannelId == kLfh;
    case 0x0C: return bedChannelId == kRfh;
    case 0x0D: return bedChannelId == kLfe2;
    case 0x10: return bedChannelId == kRfh;
    case 0x11: return bedChannelId == kLrh || bedChannelId == kLw;
    case 0x12: return bedChannelId == kRrh || bedChannelId == kRw;
    case 0x17: return bedChannelId == kRts;
    default: return false;
    }
}

uint32_t chan_type_to_iab_channel_id(uint8_t channelType, uint32_t bedTypes)
{
    if (channelType >= sizeof kWritten / sizeof kWritten[0])
        return kNoIabChannelId;
    const uint32_t topSurrounds = bit(TAVREL_STORAGE_CHAN_TYPE_LTS) | bit(TAVREL_STORAGE_CHAN_TYPE_RTS);
    switch (channelType) {
    case TAVREL_STORAGE_CHAN_TYPE_LFH: return bedTypes & topSurrounds ? 0x0E : 0x0B;
    case TAVREL_STORAGE_CHAN_TYPE_RFH: return bedTypes & topSurrounds ? 0x0F : 0x0C;
    case TAVREL_STORAGE_CHAN_TYPE_LFE2: return bedTypes & bit(TAVREL_STORAGE_CHAN_TYPE_LFE) ? 0x87 : 0x0D;
    default: return kWritten[channelType];
    }
}

uint8_t iab_sample_rate_code(double hz)
{
    return hz == 48000.0 ? 0 : hz == 96000.0 ? 1 : kNoIabSampleRateCode;
}

uint32_t iab_sample_rate_hz(uint32_t code)
{
    return code == 0 ? 48000 : code == 1 ? 96000 : 0;
}

IabGain iab_gain_from_db(float db)
{
    if (std::isnan(db) || db >= 0.0f)
        return {0, 0};
    if (std::isinf(db))
        return {1, 0};
    // log2 of the linear gain is db / 20 * log2(10).
    const double code = std::round(-64.0 * double(db) / 20.0 * std::log2(10.0));
    if (code <= 0.0)
        return {0, 0};
    if (code > kMaxIabGainCode)
        return {1, 0};
    return {2, uint16_t(code)};
}

float iab_gain_to_db(IabGain gain)
{
    switch (gain.prefix) {
    case 0: return 0.0f;
    case 1: return -std::numeric_limits<float>::infinity();
    default:
        if (gain.code > kMaxIabGainCode)
            return -std::numeric_limits<float>::infinity();
        // 20 log10(2^(-code/64))
        return float(-20.0 * double(gain.code) / 64.0 * std::log10(2.0));
    }
}

}  // namespace tavrel_storage
