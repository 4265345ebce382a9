#pragma once

// The frame encoder handed out by the plug-in: turns one frame of sample planes and metadata
// records of a track into the bytes of one packed frame. The exports at the end are the C entry
// points; the classes above them stay inside the plug-in.

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "RawTrackDescriptor.h"
#include "iab/SharedInfo.h"
#include "iab/SourceFrame.h"
#include "print_master/FrameRate.h"
#include "tavrel_storage/export.h"
#include "tavrel_storage/records.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage::iab {
class FrameEncoder;
struct EncodedFrame;
}  // namespace tavrel_storage::iab

// Slots in this order: destructor, init, encode_int, encode_float.
struct tavrel_storage_iab_frame_encoder_i {
    virtual ~tavrel_storage_iab_frame_encoder_i() = default;
    virtual uint8_t init(tavrel_storage_sys_s* sys, const tavrel_storage_iab_frame_shared_info* info) = 0;
    virtual uint8_t encode_int(const int32_t* const* planes, const tavrel_storage_metadata* records,
                               uint64_t recordCount, const uint8_t** data, uint64_t* size) = 0;
    virtual uint8_t encode_float(const float* const* planes, const tavrel_storage_metadata* records,
                                 uint64_t recordCount, const uint8_t** data, uint64_t* size) = 0;
};

namespace tavrel_storage::iab {

constexpr uint8_t kUnsupportedCode = 255;

// Frame-rate code of the framework -> IAB frame-rate code; 255 for rates IAB does not carry.
uint8_t frame_rate_to_iab_code(FrameRateCode code);
// Core channel type of a bed channel in a bed of the types `bedTypes` (bit n for type n) -> IAB
// ChannelID; throws SingleTavrelFrameProvider::InvalidFrameException for a type past LFE2.
uint32_t chan_type_to_iab_channel_id(uint8_t channelType, uint32_t bedTypes);

// Assembles one SourceFrame from a track's sample planes and metadata records.
class SingleTavrelFrameProvider {
public:
    struct Exception : std::exception {};
    struct InvalidFrameException : Exception {};

    SingleTavrelFrameProvider(tavrel_storage_sys_s* sys, const tavrel_storage_iab_frame_shared_info& info);

    // planes[j] holds one frame of samples of channel j of the channel table.
    std::shared_ptr<SourceFrame> buildFrame(const int32_t* const* planes, const tavrel_storage_metadata* records,
                                            uint64_t recordCount);
    std::shared_ptr<SourceFrame> buildFrame(const float* const* planes, const tavrel_storage_metadata* records,
                                            uint64_t recordCount);

    const SharedInfo& sharedInfo() const { return sharedInfo_; }
    const std::vector<tavrel_storage_channel_desc>& channelTable() const { return channelTable_; }

private:
    // fill(channel, samples) copies or converts one frame of channel j's plane.
    template <typename Fill>
    std::shared_ptr<SourceFrame> build(const tavrel_storage_metadata* records, uint64_t recordCount, Fill fill);

    SharedInfo sharedInfo_;
    std::vector<tavrel_storage_channel_desc> channelTable_;
    Logger* logger_;
};

class tavrel_storage_iab_frame_encoder_s : public tavrel_storage_iab_frame_encoder_i {
public:
    tavrel_storage_iab_frame_encoder_s() = default;
    ~tavrel_storage_iab_frame_encoder_s() override;

    // 0; 2 not made; 7 unknown track type; 9 bit depth; 10 sample rate; 13 a channel id repeated
    // in the table; 14 frame rate; 16 a null system, info, or channel table with channels. A failed init leaves the object unusable until
    // an init succeeds.
    uint8_t init(tavrel_storage_sys_s* sys, const tavrel_storage_iab_frame_shared_info* info) override;
    // 0; 2 out of memory; 15 invalid frame or encoder failure; 16 missing arguments or no
    // successful init. The bytes stay valid until the next successful encode or destruction; a
    // failure leaves *data, *size and the last bytes as they were.
    uint8_t encode_int(const int32_t* const* planes, const tavrel_storage_metadata* records, uint64_t recordCount,
                       const uint8_t** data, uint64_t* size) override;
    uint8_t encode_float(const float* const* planes, const tavrel_storage_metadata* records, uint64_t recordCount,
                         const uint8_t** data, uint64_t* size) override;

private:
    template <typename Sample>
    uint8_t encode(const Sample* const* planes, const tavrel_storage_metadata* records, uint64_t recordCount,
                   const uint8_t** data, uint64_t* size);

    std::shared_ptr<FrameEncoder> frameEncoder;
    std::shared_ptr<EncodedFrame> lastFrame;
    std::shared_ptr<SingleTavrelFrameProvider> frameProvider;
    Logger* logger_ = nullptr;
};

}  // namespace tavrel_storage::iab

// Makes an encoder, stores it in *out (also when init fails: free it with destroy) and returns the
// status of its init; 2 when none could be made (*out null).
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_frame_encoder_init(tavrel_storage_sys_s* sys,
                                                                   const tavrel_storage_iab_frame_shared_info* info,
                                                                   tavrel_storage_iab_frame_encoder_i** out);
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_frame_encode_int(tavrel_storage_iab_frame_encoder_i* encoder,
                                                                 const int32_t* const* planes,
                                                                 const tavrel_storage_metadata* records,
                                                                 uint64_t recordCount, const uint8_t** data,
                                                                 uint64_t* size);
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_frame_encode_float(tavrel_storage_iab_frame_encoder_i* encoder,
                                                                   const float* const* planes,
                                                                   const tavrel_storage_metadata* records,
                                                                   uint64_t recordCount, const uint8_t** data,
                                                                   uint64_t* size);
// Null is ignored.
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_frame_encoder_destroy(tavrel_storage_iab_frame_encoder_i* encoder);
