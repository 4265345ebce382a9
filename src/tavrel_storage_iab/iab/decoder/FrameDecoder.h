#pragma once

// Turns the element tree of one IA frame into a SourceFrame: decoded samples per bed channel and
// object, and one metadata event per pan sub-block. One decoder serves one stream of frames (it
// keeps the DLC decoder, whose filter history runs across frames).

#include <exception>
#include <map>
#include <set>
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
                      const SharedInfo& info, uint32_t element = 0);
    // Fills the event from a pan sub-block; returns its zone code.
    static int32_t makeEvent(InputControlEvent& event, const PanSubBlock& block, uint64_t samplePosition,
                             uint8_t frameVersion);
    // Zone exclusion code of nine zone gains (0 when there are not nine).
    static int32_t zoneCode(const std::vector<ZoneGain>& zoneGains);

private:
    void decodeAudio(std::vector<int32_t>& samples, const std::shared_ptr<BitstreamAudioInfo>& audio,
                     const SharedInfo& info, uint32_t frameIndex, uint64_t audioDataId, uint32_t element);

    Logger* logger_;
    std::shared_ptr<DLCObjectDecoder> dlcDecoder_;
    // At 96 kHz the DLC interpolator carries history within one channel from frame to frame, so
    // every channel (by element number) keeps its own state; a channel that gets no DLC audio in a
    // frame starts afresh, as its encoder does.
    std::map<uint32_t, dlc::DlcInterpolator> interpolators_;
    std::set<uint32_t> dlcUsed_;
};

}  // namespace tavrel_storage::iab
