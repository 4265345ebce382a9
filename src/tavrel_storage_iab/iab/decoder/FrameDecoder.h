#pragma once

// Turns the element tree of one IA frame into a SourceFrame: decoded samples per bed channel and
// object, and one metadata event per pan sub-block. Frames decode on their own, in any order; the
// decoder keeps its DLC decoder only for the work buffers.

#include <exception>
#include <memory>
#include <vector>

#include <boost/exception/exception.hpp>

#include "iab/ObjectDefinition.h"
#include "iab/SourceFrame.h"
#include "iab/TavrelFrame.h"
#include "iab/decoder/DLCObjectDecoder.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage::iab {

struct FrameDecoderException : virtual std::exception, virtual boost::exception {
    const char* what() const noexcept override { return "IA frame decoder error"; }
};
struct FrameDecoderInvalidSharedInfoException : FrameDecoderException {};

struct BitstreamAudioInfo {
    const uint8_t* pcmData = nullptr;
    uint64_t pcmSize = 0;
    std::shared_ptr<uint8_t[]> dlcData;
    uint64_t dlcSize = 0;
};

class FrameDecoder {
public:
    explicit FrameDecoder(tavrel_storage_sys_s* sys);

    std::shared_ptr<SourceFrame> decode(uint32_t frameIndex, const std::shared_ptr<TavrelFrame>& frame);
    std::shared_ptr<DLCObjectDecoder> updateDlcDecoder(const SharedInfo& info);
    bool convertAudio(std::vector<int32_t>& samples, const std::shared_ptr<BitstreamAudioInfo>& audio,
                      const SharedInfo& info);
    // Fills the event from a pan sub-block; returns its zone code.
    static int32_t makeEvent(InputControlEvent& event, const PanSubBlock& block, uint64_t samplePosition,
                             uint8_t frameVersion);
    // Zone exclusion code of nine zone gains (0 when there are not nine).
    static int32_t zoneCode(const std::vector<ZoneGain>& zoneGains);

private:
    void decodeAudio(std::vector<int32_t>& samples, const std::shared_ptr<BitstreamAudioInfo>& audio,
                     const SharedInfo& info, uint32_t frameIndex, uint64_t audioDataId);

    Logger* logger_;
    std::shared_ptr<DLCObjectDecoder> dlcDecoder_;
};

}  // namespace tavrel_storage::iab
