#pragma once

// Turns one SourceFrame into the bytes of one packed frame: a mono preview segment, then the IA
// frame with bed and object definitions and their audio (PCM, or DLC for DCP track files). Every
// frame is coded on its own: its bytes depend only on its source frame.

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include <boost/exception/exception.hpp>

#include "iab/ObjectDefinition.h"
#include "iab/SourceFrame.h"
#include "iab/TavrelElement.h"
#include "iab/encoder/DLCObjectEncoder.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage::iab {

struct FrameEncoderException : virtual std::exception, virtual boost::exception {
    const char* what() const noexcept override { return "IA frame encoder error"; }
};
struct FrameEncoderInvalidFrameException : FrameEncoderException {};
struct FrameEncoderInvalidSharedInfoException : FrameEncoderException {};

// The bytes of one packed frame.
struct EncodedFrame {
    EncodedFrame(uint64_t size, uint32_t frameIndex) : bytes(size, 0), byteCount(size), frameIndex(frameIndex) {}

    std::vector<uint8_t> bytes;
    uint64_t byteCount;
    uint32_t frameIndex;
};

class FrameEncoder {
public:
    FrameEncoder(tavrel_storage_sys_s* sys, bool useDlc);
    virtual ~FrameEncoder() = default;

    std::shared_ptr<EncodedFrame> encode(const std::shared_ptr<SourceFrame>& frame);
    std::shared_ptr<TavrelElement> createAudioElement(uint16_t audioDataId, std::vector<int32_t>& samples,
                                                      const SharedInfo& info);
    std::shared_ptr<ObjectDefinition> buildObjectDefinition(uint32_t audioDataId,
                                                            const std::shared_ptr<ObjectSourceFrame>& object,
                                                            const SharedInfo& info);

    // A channel is silent when every sample lies within +-2147 (and none is the most negative).
    static bool isSilent(const std::vector<int32_t>& samples, uint32_t samplesPerFrame);
    // Nine zone gain prefixes (1 on, 0 off) of a zone exclusion code and the elevation flag.
    static void zonePrefixes(uint32_t zoneExclusion, bool elevation, uint8_t prefixes[9]);

private:
    [[noreturn]] void fail(const std::string& text, bool sharedInfo);
    // A channel must carry a whole frame of samples; a short one is refused, not dropped.
    void checkLength(const std::vector<int32_t>& samples, uint32_t samplesPerFrame);

    Logger* logger_;
    bool useDlc_;
    // Made at the first DLC element and kept while the rates stay; it holds only work buffers.
    std::shared_ptr<DLCObjectEncoder> dlcEncoder_;
    // Frames made last, taken again once no caller holds them: a frame's bytes are written
    // over in place instead of being allocated and zeroed each time. Two, so the bytes of the
    // frame a caller still holds stay as they are while the next one is made.
    std::shared_ptr<EncodedFrame> recycled_[2];
    std::shared_ptr<EncodedFrame> frameOfSize(uint64_t size, uint32_t frameIndex);
};

}  // namespace tavrel_storage::iab
