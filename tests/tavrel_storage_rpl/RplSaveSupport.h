#pragma once

// A small print master written and read through the core's C API, shared by the save tests and
// the program they stop at every write and rename.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tavrel_storage/master.h"
#include "tavrel_storage/tavrel_storage.h"

extern "C" {
uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions);
}

namespace rpl_save {

using Channels = std::vector<tavrel_storage_channel_desc>;

inline Channels layout()
{
    return {{0, 0, 1}, {1, 1, 1}, {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0}, {11, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 1}};
}

inline tavrel_storage_master_desc describe(Channels& channels)
{
    tavrel_storage_master_desc desc{};
    desc.master_type = TAVREL_STORAGE_MASTER_TYPE_RPL;
    desc.audio_sample_rate_hz = 48000;
    desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    desc.channel_count = static_cast<uint16_t>(channels.size());
    desc.channels = channels.data();
    return desc;
}

// Audio of a channel in a take, so every take and channel is told apart.
inline int32_t sampleOf(size_t channel, int take, uint64_t i)
{
    return static_cast<int32_t>((static_cast<int64_t>(i * 31 + channel * 7919 + take * 104729) % 50000 - 25000) * 256);
}

inline tavrel_storage_metadata eventOf(uint16_t element, uint64_t position, int take)
{
    tavrel_storage_metadata r;
    tavrel_storage_set_metadata_defaults(&r, 1);
    r.elementIndex = element;
    r.samplePosition = position;
    r.updateFlag = 1;
    r.x = 0.03125f * float((element * 3 + take + position / 100) % 32);
    r.y = 1.0f - 0.0625f * float(take % 16);
    r.size = 0.0625f * float(element % 8);
    return r;
}

// Writes [from, from + count) of a take at the master's position: blocks of 400, an event per
// object every `step` samples.
inline uint8_t writeTake(tavrel_storage_master_i* master, int take, uint64_t from, uint64_t count,
                         uint64_t step = 300)
{
    const Channels channels = layout();
    const size_t n = channels.size();
    for (uint64_t start = from; start < from + count; start += 400) {
        const uint64_t length = std::min<uint64_t>(400, from + count - start);
        std::vector<std::vector<int32_t>> audio(n, std::vector<int32_t>(length));
        std::vector<int32_t*> planes(n);
        std::vector<tavrel_storage_metadata> events;
        for (size_t c = 0; c < n; ++c) {
            for (uint64_t i = 0; i < length; ++i)
                audio[c][i] = sampleOf(c, take, start + i);
            planes[c] = audio[c].data();
            if (channels[c].channel_type != TAVREL_STORAGE_CHAN_TYPE_OBJECT)
                continue;
            for (uint64_t p = start; p < start + length; ++p)
                if (p % step == (c * 7) % step)
                    events.push_back(eventOf(uint16_t(c), p, take));
        }
        if (const uint8_t status =
                tavrel_storage_write_int(master, planes.data(), 0, length, events.data(), events.size()))
            return status;
    }
    return 0;
}

// Creates (or, with overwrite, creates over) a master of one take.
inline uint8_t makeTake(tavrel_storage_sys_s* sys, const std::string& file, int take, uint64_t length,
                        uint8_t mode = TAVREL_STORAGE_OPEN_MODE_CREATE_OVERWRITE, uint64_t step = 300)
{
    Channels channels = layout();
    tavrel_storage_master_desc desc = describe(channels);
    tavrel_storage_master_i* master = nullptr;
    if (const uint8_t status = tavrel_storage_master_create(sys, file.c_str(), mode, &desc, &master))
        return status;
    uint8_t status = writeTake(master, take, 0, length, step);
    if (status == 0)
        status = tavrel_storage_master_flush(master, nullptr, nullptr);
    const uint8_t closed = tavrel_storage_master_close(master);
    return status ? status : closed;
}

// Opens a master read-write and appends `count` samples of a take at its end.
inline uint8_t appendTake(tavrel_storage_sys_s* sys, const std::string& file, int take, uint64_t count)
{
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    if (const uint8_t status = tavrel_storage_master_open(sys, file.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_WRITE,
                                                          nullptr, nullptr, &master, &desc))
        return status;
    const uint64_t end = tavrel_storage_get_sample_count(master);
    uint8_t status = tavrel_storage_seek(master, end);
    if (status == 0)
        status = writeTake(master, take, end, count);
    if (status == 0)
        status = tavrel_storage_master_flush(master, nullptr, nullptr);
    const uint8_t closed = tavrel_storage_master_close(master);
    return status ? status : closed;
}

struct Read {
    uint8_t status = 0;
    uint64_t length = 0;
    std::vector<std::vector<int32_t>> audio;
    std::vector<tavrel_storage_metadata> records;
};

// Everything a read-only open finds.
inline Read readAll(tavrel_storage_sys_s* sys, const std::string& path)
{
    Read r;
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    r.status = tavrel_storage_master_open(sys, path.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_ONLY, nullptr, nullptr,
                                          &master, &desc);
    if (r.status)
        return r;
    r.length = tavrel_storage_get_sample_count(master);
    uint64_t count = 0, bedCount = 0;
    r.status = tavrel_storage_get_event_count_ex(master, r.length, &count, &bedCount);
    if (r.status == 0) {
        r.records.resize(count + 1);
        r.audio.assign(desc->channel_count, std::vector<int32_t>(r.length, 1));
        std::vector<int32_t*> planes(r.audio.size());
        for (size_t c = 0; c < planes.size(); ++c)
            planes[c] = r.audio[c].data();
        uint64_t read = 0;
        r.status = tavrel_storage_read_int(master, planes.data(), r.records.data(), r.length, 0, &read);
        r.records.resize(count);
    }
    tavrel_storage_master_close(master);
    return r;
}

inline bool same(const Read& a, const Read& b)
{
    if (a.status != b.status || a.length != b.length || a.audio != b.audio || a.records.size() != b.records.size())
        return false;
    for (size_t i = 0; i < a.records.size(); ++i) {
        const auto& x = a.records[i];
        const auto& y = b.records[i];
        if (x.elementIndex != y.elementIndex || x.samplePosition != y.samplePosition || x.x != y.x || x.y != y.y ||
            x.z != y.z || x.size != y.size)
            return false;
    }
    return true;
}

}  // namespace rpl_save
