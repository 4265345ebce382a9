/*
 * Lists channels for a test master and writes that master through the storage interface. The
 * channel list goes into the create call, then content information is set, and audio follows block
 * by block, each write carrying one metadata record per object channel. Once the master exists it
 * is closed even when a write fails, and the first non-zero status among the writes and the close
 * is returned.
 */
#include "vantor_test/WrittenMaster.h"

#include <algorithm>

namespace vantor_test {

std::vector<tavrel_storage_channel_desc> bedAndObjects(uint8_t masterType, const std::vector<uint8_t>& bedTypes,
                                                       uint16_t objects, uint16_t firstObjectId)
{
    std::vector<tavrel_storage_channel_desc> channels;
    const auto file = uint16_t(masterType == TAVREL_STORAGE_MASTER_TYPE_RPL ? 1 : 0);
    for (uint16_t c = 0; c < bedTypes.size(); ++c)
        channels.push_back({c, bedTypes[c], file});
    for (uint16_t o = 0; o < objects; ++o)
        channels.push_back({uint16_t(firstObjectId + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT, o});
    return channels;
}

uint8_t writeMaster(tavrel_storage_sys_s* sys, const std::string& path, const WrittenMaster& master)
{
    // The descriptor points into this copy, so it has to outlive the create call.
    std::vector<tavrel_storage_channel_desc> channels = master.channels;
    tavrel_storage_master_desc desc{};
    desc.master_type = master.type;
    desc.audio_sample_rate_hz = master.sampleRate;
    desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    desc.channel_count = uint16_t(channels.size());
    desc.channels = channels.data();
    tavrel_storage_master_i* m = nullptr;
    uint8_t status = tavrel_storage_master_create(sys, path.c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE, &desc, &m);
    // A zero status without a master still becomes an error, so 0 never stands for a master that
    // was not made.
    if (status != 0 || !m)
        return status != 0 ? status : uint8_t(TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION);
    if (master.prepare)
        master.prepare(m);
    // Starting from the master's own information keeps its start and ffoa when the test gives
    // none.
    tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
    info.video_frame_rate = master.videoFrameRate;
    if (master.start)
        info.start_time_seconds = *master.start;
    if (master.ffoa)
        info.ffoa_seconds = *master.ffoa;
    if (master.contentInfo)
        master.contentInfo(info);
    tavrel_storage_set_content_info(m, &info);

    std::vector<uint16_t> objects;  // the objects' channel indexes
    for (uint16_t c = 0; c < channels.size(); ++c)
        if (channels[c].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
            objects.push_back(c);
    std::vector<std::vector<int32_t>> audio(channels.size(), std::vector<int32_t>(master.block));
    std::vector<int32_t*> planes;
    for (auto& plane : audio)
        planes.push_back(plane.data());
    // The block must be above zero for the loop to advance. 5000 samples in blocks of 2000 go out
    // as 2000, 2000 and 1000.
    for (uint64_t at = 0; at < master.samples; at += master.block) {
        const uint64_t n = std::min(master.block, master.samples - at);
        for (uint16_t c = 0; c < channels.size(); ++c)
            for (uint64_t i = 0; i < n; ++i)
                audio[c][i] = master.sample(c, at + i);
        std::vector<tavrel_storage_metadata> records(objects.size());
        tavrel_storage_set_metadata_defaults(records.data(), uint32_t(records.size()));
        // The record takes the channel index, while move gets the object's ordinal: after 8 bed
        // channels, object 0 has elementIndex 8.
        for (uint16_t o = 0; o < objects.size(); ++o) {
            records[o].elementIndex = objects[o];
            records[o].samplePosition = at;
            records[o].updateFlag = 1;
            if (master.move)
                master.move(records[o], o, at);
        }
        const uint8_t written =
            tavrel_storage_write_int(m, planes.data(), 0, n, records.data(), records.size());
        status = status != 0 ? status : written;
    }
    const uint8_t closed = tavrel_storage_master_close(m);
    return status != 0 ? status : closed;
}

}  // namespace vantor_test
