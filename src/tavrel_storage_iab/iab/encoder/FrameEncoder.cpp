/*
 * Builds a frame's element tree from source samples and events, then writes it behind a mono
 * preview as two length-prefixed segments. encode adds beds before objects, puts each audible
 * channel's audio element ahead of the definition that refers to it, and validates after each step
 * so that an error names the bed or object. Every refusal is logged and thrown through fail. The
 * DLC encoder and up to two output frames are kept between calls for reuse. With DLC on, encoding
 * overwrites the source samples, so a source cannot be encoded again from the same buffers.
 */
#include "iab/encoder/FrameEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "iab/AudioData.h"
#include "iab/BedDefinition.h"
#include "iab/CodecLog.h"
#include "iab/FrameRates.h"
#include "iab/TavrelFrame.h"
#include "iab/encoder/MonoSumDecimator.h"
#include "rules/FieldLimits.h"
#include "rules/IabRules.h"
#include "rules/NumericRules.h"
#include "print_master/StorageException.h"

namespace tavrel_storage::iab {

namespace {

constexpr float kUnset = kUnsetCoordinate;
// The id ranges stay apart for up to 200 bed channels, 100 to 299. They must not meet, because the
// decoder finds audio by id alone. Id 0 is outside both and marks a silent object.
constexpr uint16_t kFirstBedAudioId = 100;
constexpr uint16_t kFirstObjectAudioId = 300;

std::string shared_info_text(const SharedInfo& info, uint32_t sampleRate) {
    std::ostringstream text;
    // std::hex stays in force on the stream, so the bit depth has to come last to keep the sample
    // rate decimal.
    text << " fps: " << frame_rate_to_string(info.getFrameRate()) << " sample rate: " << sampleRate
         << " bit depth: 0x" << std::hex << info.bitDepth;
    return text.str();
}

// Clamped to [0, 1] unless the value is the unset marker.
float clamp_unit(float v) { return clampKeepingUnset(v, 0.0f, 1.0f); }

// Saturating conversion of an already rounded value to a 16-bit field. An unset coordinate
// (-1000) and NaN land on 0 here; the caller maps unset to the centre before.
uint16_t to_u16(float v) {
    // Negated on purpose: NaN fails every comparison, so a test for v <= 0 would let it through to
    // the cast, whose result is undefined for NaN.
    if (!(v > 0.0f)) return 0;
    if (v >= 65535.0f) return 65535;
    return static_cast<uint16_t>(v);
}

}  // namespace

FrameEncoder::FrameEncoder(tavrel_storage_sys_s* sys, bool useDlc)
    : logger_(tavrel_storage_get_logger(sys, "FrameEncoder")), useDlc_(useDlc) {}

// Both paths throw, and callers rely on it: they go on to use the values they have just tested.
// sharedInfo selects the exception that blames the stream's format rather than this frame's
// content.
void FrameEncoder::fail(const std::string& text, bool sharedInfo) {
    log_line(logger_, text, kLogError);
    if (sharedInfo) TAVREL_THROW(FrameEncoderInvalidSharedInfoException());
    TAVREL_THROW(FrameEncoderInvalidFrameException());
}

// Has to run before the samples go to the preview or the DLC encoder, which receive a bare
// pointer. Samples beyond the frame length are accepted and ignored.
void FrameEncoder::checkLength(const std::vector<int32_t>& samples, uint32_t samplesPerFrame) {
    if (samples.size() < samplesPerFrame) {
        fail("Channel holds " + std::to_string(samples.size()) + " samples; the frame needs " +
                 std::to_string(samplesPerFrame),
             false);
    }
}

// Treats anything within 2147 of zero, about a millionth of INT32_MAX, as silence. Such a channel
// gets no audio element, so its small non-zero samples read back as exact zeros. An empty buffer
// counts as silent.
bool FrameEncoder::isSilent(const std::vector<int32_t>& samples, uint32_t samplesPerFrame) {
    const size_t n = std::min<size_t>(samplesPerFrame, samples.size());
    for (size_t i = 0; i < n; ++i) {
        const int32_t s = samples[i];
        if (s == INT32_MIN || s > 2147 || s < -2147) return false;
    }
    return true;
}

// The inverse of FrameDecoder::zoneCode: prefix 1 leaves a zone on, 0 excludes it. Code 3 turns
// off zones 0, 2, 3 and 4, whose weights there add up to 15, which reads back as 3. Codes without
// a row, 0 among them, exclude nothing.
void FrameEncoder::zonePrefixes(uint32_t zoneExclusion, bool elevation, uint8_t prefixes[9]) {
    static constexpr uint8_t kZones[][7] = {
        {0, 1, 0, 0, 0, 1, 1},  // 3
        {1, 1, 1, 0, 0, 1, 1},  // 12
        {1, 1, 1, 1, 1, 0, 0},  // 48
        {0, 0, 0, 1, 1, 1, 1},  // 51
        {1, 1, 1, 0, 0, 0, 0},  // 60
        {1, 1, 1, 1, 1, 1, 1},  // any other
    };
    const uint8_t* row = zoneExclusion == 3    ? kZones[0]
                         : zoneExclusion == 12 ? kZones[1]
                         : zoneExclusion == 48 ? kZones[2]
                         : zoneExclusion == 51 ? kZones[3]
                         : zoneExclusion == 60 ? kZones[4]
                                               : kZones[5];
    std::copy(row, row + 7, prefixes);
    // Both gains get the same value; the decoder takes elevation as on when either of them is.
    prefixes[7] = prefixes[8] = elevation ? 1 : 0;
}

std::shared_ptr<EncodedFrame> FrameEncoder::encode(const std::shared_ptr<SourceFrame>& source) {
    const SharedInfo& info = source->sharedInfo;
    const uint32_t spf = info.samplesPerFrame();
    {
        // Tested apart from the frame, so that an unusable format raises the SharedInfo exception
        // and not the invalid frame one.
        std::ostringstream validation;
        if (!info.validate(validation)) {
            fail("Invalid SharedInfo: " + validation.str() + " - " + shared_info_text(info, info.sampleRateHz()), true);
        }
    }

    TavrelFrame frame;
    frame.version = 1;
    frame.sharedInfo = info;
    uint64_t channelCount = source->objects.size();
    for (const auto& bed : source->beds) channelCount += bed.size();
    frame.maxRendered = channelCount;
    MonoSumDecimator preview(spf);
    // Number of sub-elements that have already passed. Each check starts there, so adding an
    // object does not validate all the earlier ones again.
    size_t validated = 0;
    // The message comes as a callable so that its text is built only on failure.
    auto check = [&](auto&& message) {
        std::ostringstream validation;
        if (!frame.validateFrom(validation, validated)) fail(message() + validation.str(), false);
        validated = frame.subElements.size();
    };
    check([] { return std::string("Invalid base frame: "); });

    if (source->playbackFlagB) {
        auto flags = std::make_shared<PlaybackFlags>();
        flags->flagB = true;
        frame.subElements.push_back(flags);
    }

    uint16_t bedAudioId = kFirstBedAudioId;
    for (size_t b = 0; b < source->beds.size(); ++b) {
        auto bed = std::make_shared<BedDefinition>(info);
        const auto& channels = source->beds[b];
        // Only the first channel's number is stored; the decoder counts on from it, so a bed's
        // channels need consecutive numbers. A first number of 6 gives 0x1006, and the next
        // channel reads as 7. Numbers above 0x7F leave the range in which the decoder looks for
        // one.
        bed->metaId = 0x1000 | (channels.empty() ? 0 : channels.front()->elementNumber);
        bed->conditionalBed = false;
        bed->bedUseCase = 255;
        bed->reservedFlag = false;
        bed->optionFlag = true;
        bed->optionValue = 0x80;
        bed->audioDescription = 1;
        for (const auto& channel : channels) {
            // The id advances for silent channels too, so it depends on position alone: if the
            // first channel is silent, the second still gets 101.
            const uint16_t id = bedAudioId++;
            BedChannel out;
            out.channelId = channel->channelId;
            out.gainPrefix = 0;
            out.decorInfoExists = channel->decorrelation != 0;
            checkLength(channel->samples, spf);
            if (!isSilent(channel->samples, spf)) {
                // Must precede createAudioElement, which with DLC shifts the samples in place; the
                // preview would otherwise sum altered values.
                preview.add(channel->samples.data());
                frame.subElements.push_back(createAudioElement(id, channel->samples, info));
                out.audioDataId = id;
            }
            bed->channels.push_back(out);
        }
        frame.subElements.push_back(bed);
        check([b] { return "Invalid frame after adding a bed! #" + std::to_string(b) + ": "; });
    }

    uint16_t objectAudioId = kFirstObjectAudioId;
    for (size_t j = 0; j < source->objects.size(); ++j) {
        const auto& object = source->objects[j];
        const uint16_t id = objectAudioId++;
        uint32_t audioId = 0;
        checkLength(object->samples, spf);
        if (!isSilent(object->samples, spf)) {
            preview.add(object->samples.data());
            frame.subElements.push_back(createAudioElement(id, object->samples, info));
            audioId = id;
        }
        // Added even when silent, so that the object keeps its number and its events.
        frame.subElements.push_back(buildObjectDefinition(audioId, object, info));
        check([j] { return "Invalid frame after adding object! #" + std::to_string(j) + ": "; });
    }

    std::vector<int16_t> previewSamples(preview.previewCount());
    preview.take(previewSamples.data());
    const double nominal = frame_rate_to_nominal_fps(info.getFrameRate());
    // Bytes of preview per frame: a nominal rate of 24 gives 1600, which is 800 samples. Without a
    // nominal rate the preview is empty.
    const uint64_t L = nominal > 0.0 ? 38400 / static_cast<uint64_t>(nominal) : 0;
    const uint64_t F = frame.size();

    log_line(logger_, "creating encoded frame " + std::to_string(source->frameIndex), kLogDebug);
    // The 13 bytes are two 5-byte segment headers and the 3 bytes ahead of the preview samples.
    // With L = 1600 the second header starts at byte 1608 and the IA frame at 1613.
    auto encoded = frameOfSize(L + F + 13, source->frameIndex);
    uint8_t* p = encoded->bytes.data();
    // The length counts the 3 bytes before the samples as well, since a reader skips the whole
    // segment by it. Segment lengths are big-endian, unlike the samples.
    const uint64_t segment1 = L + 3;
    p[0] = 1;
    p[1] = uint8_t(segment1 >> 24);
    p[2] = uint8_t(segment1 >> 16);
    p[3] = uint8_t(segment1 >> 8);
    p[4] = uint8_t(segment1);
    p[5] = 0x11;
    p[6] = 0x01;
    p[7] = 0x0E;
    // Preview samples, 16-bit little-endian; at 96 kHz only the first L / 2 of them fit.
    uint64_t i = 0;
    for (; i < L / 2 && i < previewSamples.size(); ++i) {
        const auto v = static_cast<uint16_t>(previewSamples[i]);
        p[8 + 2 * i] = uint8_t(v);
        p[9 + 2 * i] = uint8_t(v >> 8);
    }
    // The rest of the preview segment is zero (the bytes may hold an earlier frame).
    std::memset(p + 8 + 2 * i, 0, size_t(L - 2 * i));
    uint8_t* s2 = p + 8 + L;
    s2[0] = 2;
    s2[1] = uint8_t(F >> 24);
    s2[2] = uint8_t(F >> 16);
    s2[3] = uint8_t(F >> 8);
    s2[4] = uint8_t(F);
    const uint64_t written = frame.write(p + 13 + L);
    // F already stands in the header and in the buffer size, so a shorter write is filled up to
    // it; a recycled buffer would otherwise show old bytes there.
    if (written < F)
        std::memset(p + 13 + L + written, 0, size_t(F - written));
    return encoded;
}

// A use count of 1 means that just the slot here still holds the frame, so its buffer can be
// overwritten. A caller must therefore keep the shared pointer, not a bare pointer to the bytes,
// for as long as it reads them.
std::shared_ptr<EncodedFrame> FrameEncoder::frameOfSize(uint64_t size, uint32_t frameIndex) {
    for (auto& frame : recycled_) {
        if (frame && frame.use_count() == 1) {
            // Only the bytes past the earlier size are zero-filled; encode writes every byte.
            frame->bytes.resize(size);
            frame->byteCount = size;
            frame->frameIndex = frameIndex;
            return frame;
        }
    }
    auto made = std::make_shared<EncodedFrame>(size, frameIndex);
    // Kept in a free slot, or in place of the older frame that callers still hold.
    if (!recycled_[0]) {
        recycled_[0] = made;
    } else if (!recycled_[1]) {
        recycled_[1] = made;
    } else {
        // Dropping the slot's reference does not disturb the holders: the older frame is freed
        // when the last of them lets go. The newer frame moves to slot 0 so that it is the next to
        // be replaced.
        recycled_[0] = std::move(recycled_[1]);
        recycled_[1] = made;
    }
    return made;
}

std::shared_ptr<TavrelElement> FrameEncoder::createAudioElement(uint16_t audioDataId, std::vector<int32_t>& samples,
                                                                const SharedInfo& info) {
    const uint32_t spf = info.samplesPerFrame();
    if (!useDlc_) {
        auto pcm = std::make_shared<AudioDataPCM>(info, samples.data(), std::min<uint64_t>(spf, samples.size()));
        pcm->audioDataId = audioDataId;
        return pcm;
    }
    const uint32_t rate = info.sampleRateHz();
    if (!dlcEncoder_ || dlcEncoder_->frameRate().code() != info.getFrameRate().code() ||
        dlcEncoder_->sampleRate() != rate) {
        dlcEncoder_ = std::make_shared<DLCObjectEncoder>(info.getFrameRate(), rate);
        // Tested only after construction. Later a payload that did not fit also sets the status,
        // yet the encoder stays usable for the next channel.
        if (dlcEncoder_->status != 0) fail("Invalid SharedInfo for AudioDataDLC: " + shared_info_text(info, rate), true);
    }
    // Room for twice the PCM size: 2000 samples of 3 bytes allow 12000 bytes. A payload that needs
    // more fails the frame.
    const uint64_t capacity = uint64_t(spf) * info.bytesPerSample() * 2;
    std::shared_ptr<uint8_t[]> payload(new uint8_t[capacity > 0 ? capacity : 1]);
    const int result = samples.size() < spf ? -1
                                            : dlcEncoder_->encode(spf, samples.data(),
                                                                  static_cast<uint32_t>(capacity), payload.get());
    if (result < 0) fail("Failed to create DLC element: encoding failed.", false);
    auto dlc = std::make_shared<AudioDataDLC>(info);
    dlc->audioDataId = audioDataId;
    dlc->dlcData = payload;
    // Includes the two DLCSize bytes at the front. The allocation is usually larger, so this value
    // and not the buffer bounds the payload.
    dlc->dlcSize = static_cast<uint64_t>(result);
    return dlc;
}

std::shared_ptr<ObjectDefinition> FrameEncoder::buildObjectDefinition(uint32_t audioDataId,
                                                                      const std::shared_ptr<ObjectSourceFrame>& object,
                                                                      const SharedInfo& info) {
    auto definition = std::make_shared<ObjectDefinition>(info);
    // The mask keeps a negative number within 16 bits: 5 becomes 0x1005, while -1 becomes 0xFFFF,
    // outside the numbered range, so the decoder continues its own count.
    definition->metaId = (0x1000u | static_cast<uint32_t>(object->elementNumber)) & 0xFFFFu;
    definition->audioDataId = audioDataId;
    definition->conditionalObject = true;
    definition->reservedBit = true;
    definition->objectUseCase = 255;
    definition->audioDescription = 1;
    const uint8_t subBlocks = info.subBlockCount();
    definition->panSubBlocks.reserve(subBlocks);
    for (uint8_t i = 0; i < subBlocks; ++i) {
        definition->panSubBlocks.emplace_back(i, 0);
        PanSubBlock& block = definition->panSubBlocks.back();
        const auto it = object->events.find(i);
        // The block still goes into the frame, so that every sub-block has its entry, but it
        // carries no pan values.
        if (it == object->events.end()) continue;
        const InputControlEvent& e = it->second;
        // A position starts at the floor: a height below it is refused, never written as the floor.
        if (below_floor(e.z))
            fail("The height (z) of object " + std::to_string(object->elementNumber) + " is " + height_text(e.z) +
                     "; an IAB frame holds none below the floor (0).",
                 false);
        block.panInfoExists = true;
        // An object without a position plays silent; otherwise its gain travels as the IAB code.
        const IabGain gain = e.active && (e.x != kUnset || e.y != kUnset) ? iab_gain_from_db(e.gain) : IabGain{1, 0};
        block.gainPrefix = gain.prefix;
        // A code goes with prefix 2 alone; prefixes 0 and 1 are complete without one. Prefix 1 is
        // what the decoder reads back as inactive.
        block.gain = gain.prefix == 2 ? gain.code : block.gain;
        block.renderAlgorithm = 0;
        block.extraFlag = true;
        // An unset coordinate is written as the centre (x, y 0.5, z 0) so that it reads back as a
        // defined position.
        const float x = e.x == kUnset ? 0.5f : clamp_unit(e.x);
        const float y = e.y == kUnset ? 0.5f : clamp_unit(e.y);
        const float z = e.z == kUnset ? 0.0f : clamp_unit(e.z);
        // The added 0.5 makes the truncation round to nearest. An x of 0 gives 32767, 0.5 gives
        // 49151 and 1 gives 65535, the codes that makeEvent maps back to the same values.
        block.position.posX = to_u16(std::trunc(x * 32768.0f + 32767.0f + 0.5f));
        block.position.posY = to_u16(std::trunc(y * 32768.0f + 32767.0f + 0.5f));
        block.position.posZ = to_u16(std::trunc(z * 65535.0f + 0.5f));
        block.snap = static_cast<uint32_t>(e.interpolate) == 0;
        // Without zone gains the decoder reads no exclusion and elevation on, so they are written
        // only when one of the two differs.
        if (e.zones != 0 || !e.elevation) {
            uint8_t prefixes[9];
            zonePrefixes(e.zones, e.elevation != 0, prefixes);
            for (uint8_t prefix : prefixes) block.zoneGains.emplace_back(prefix, 0);
        }
        auto spread = std::make_shared<ObjectSpread1D>();
        // Mode 2 selects the scale of 4095 used below; the two must agree, as the decoder picks
        // its divisor by mode. A size of 0.5 is stored as 2048 and reads back as about 0.5001.
        spread->setMode(2);
        // An unset size is written as 0.
        const double size = e.size == kUnset || std::isnan(e.size) ? 0.0 : std::clamp(double(e.size), 0.0, 1.0);
        spread->spreadValue = static_cast<uint16_t>(std::trunc(4095.0 * size + 0.5));
        spread->decorReserved = 0;
        // The decoder honours this only in frames whose version is not 0, which encode ensures by
        // writing version 1.
        spread->decorCoefPrefix = e.decorrelation ? 1 : 0;
        spread->decorCoef = 0;
        block.spread = spread;
    }
    return definition;
}

}  // namespace tavrel_storage::iab
