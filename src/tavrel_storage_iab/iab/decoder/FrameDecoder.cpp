/*
 * Fills the output in passes over the frame's elements: audio is indexed by id, then bed
 * definitions and after them object definitions look up their audio and have it converted. One
 * element counter runs through beds and objects in that order. Channels start as zeros, so missing
 * or undecodable audio leaves silence, while rates that the DLC decoder cannot be set up for stop
 * the frame with an exception. makeEvent and zoneCode turn coded pan fields into floats and flags
 * without decoder state; the cached DLC decoder carries over from one call to the next.
 */
#include "iab/decoder/FrameDecoder.h"

#include <map>
#include <sstream>

#include "iab/AudioData.h"
#include "iab/BedDefinition.h"
#include "iab/CodecLog.h"
#include "print_master/StorageException.h"
#include "rules/IabRules.h"

namespace tavrel_storage::iab {

namespace {

// MetaIDs 0x1000..0x107F carry the element number of their first channel or object.
bool carries_element_number(uint64_t metaId) { return metaId >= 0x1000 && metaId <= 0x107F; }

// Folds prefix and gain into one code, so that makeEvent finds silence with one comparison: prefix
// 1 and an explicit 1023 both give 1023. For an object 1023 is the silent end, the reverse of the
// zone gains below.
uint16_t gain_code(uint8_t prefix, uint16_t gain) { return prefix == 0 ? 0 : prefix == 1 ? 1023 : gain; }

// An explicit zone gain code is linear (0 off, 1023 unity): only a zero gain excludes the zone.
bool zone_on(const ZoneGain& g) { return g.gainPrefix == 1 || (g.gainPrefix > 1 && g.gain != 0); }

}  // namespace

FrameDecoder::FrameDecoder(tavrel_storage_sys_s* sys) : logger_(tavrel_storage_get_logger(sys, "FrameDecoder")) {}

// The frame must not be null and must stay unchanged during the call, as the audio maps hold raw
// pointers to its elements.
std::shared_ptr<SourceFrame> FrameDecoder::decode(uint32_t frameIndex, const std::shared_ptr<TavrelFrame>& frame) {
    auto source = std::make_shared<SourceFrame>();
    source->frameIndex = frameIndex;
    source->sharedInfo = frame->sharedInfo;
    const SharedInfo& info = frame->sharedInfo;

    if (auto flags = std::dynamic_pointer_cast<PlaybackFlags>(frame->getSubElement(kElementPlaybackFlags, 0))) {
        source->playbackFlagB = flags->flagB;
    }

    // Audio by AudioDataID; a repeated id: the later element wins.
    std::map<uint64_t, AudioDataPCM*> pcm;
    // Kept apart from the PCM map because one id may exist as both kinds, and beds and objects
    // then choose differently. Both maps are complete before any definition is read, so audio may
    // stand before or after the element that uses it.
    std::map<uint64_t, AudioDataDLC*> dlc;
    for (const auto& element : frame->subElements) {
        if (element->elementId == kElementAudioDataPcm) {
            if (auto* p = dynamic_cast<AudioDataPCM*>(element.get())) pcm[p->audioDataId] = p;
        } else if (element->elementId == kElementAudioDataDlc) {
            if (auto* d = dynamic_cast<AudioDataDLC*>(element.get())) dlc[d->audioDataId] = d;
        }
    }
    // Borrows the element's sample bytes, so the result must not outlive the frame; dlc_info below
    // shares ownership of its payload instead.
    auto pcm_info = [](const AudioDataPCM* p) {
        auto audio = std::make_shared<BitstreamAudioInfo>();
        audio->pcmData = p->samples.data();
        audio->pcmSize = p->samples.size();
        return audio;
    };
    auto dlc_info = [](const AudioDataDLC* d) {
        auto audio = std::make_shared<BitstreamAudioInfo>();
        audio->dlcData = d->dlcData;
        audio->dlcSize = d->dlcSize;
        return audio;
    };

    const uint32_t spf = info.samplesPerFrame();
    // Not reset between beds and objects. A bed with metaId 0x1000 and six channels takes 0 to 5;
    // a following object whose metaId lies outside the numbered range then takes 6.
    uint32_t counter = 0;
    for (const auto& element : frame->subElements) {
        if (element->elementId != kElementBedDefinition) continue;
        auto* bed = dynamic_cast<BedDefinition*>(element.get());
        if (bed == nullptr) continue;
        if (carries_element_number(bed->metaId)) counter = static_cast<uint32_t>(bed->metaId - 0x1000);
        std::vector<std::shared_ptr<BedChannelSourceFrame>> channels;
        channels.reserve(bed->channels.size());
        for (const BedChannel& channel : bed->channels) {
            auto out = std::make_shared<BedChannelSourceFrame>();
            out->channelId = channel.channelId;
            out->samples.assign(spf, 0);
            out->elementNumber = counter++;
            std::shared_ptr<BitstreamAudioInfo> audio;
            if (auto it = dlc.find(channel.audioDataId); it != dlc.end()) {
                audio = dlc_info(it->second);
                source->usesDlc = true;
            }
            // A bed channel prefers PCM when both kinds carry its id.
            if (auto it = pcm.find(channel.audioDataId); it != pcm.end()) audio = pcm_info(it->second);
            decodeAudio(out->samples, audio, info, frameIndex, channel.audioDataId);
            channels.push_back(std::move(out));
        }
        source->beds.push_back(std::move(channels));
    }

    // A second pass, so that objects are numbered after every bed even where the frame mixes the
    // two kinds.
    for (const auto& element : frame->subElements) {
        if (element->elementId != kElementObjectDefinition) continue;
        auto* object = dynamic_cast<ObjectDefinition*>(element.get());
        if (object == nullptr) continue;
        if (carries_element_number(object->metaId)) counter = static_cast<uint32_t>(object->metaId - 0x1000);
        auto out = std::make_shared<ObjectSourceFrame>();
        out->samples.assign(spf, 0);
        out->elementNumber = static_cast<int32_t>(counter++);
        std::shared_ptr<BitstreamAudioInfo> audio;
        // Unlike a bed channel, an object takes DLC when both kinds carry its id.
        if (auto it = dlc.find(object->audioDataId); it != dlc.end()) {
            audio = dlc_info(it->second);
            source->usesDlc = true;
        } else if (auto pit = pcm.find(object->audioDataId); pit != pcm.end()) {
            audio = pcm_info(pit->second);
        }
        for (const PanSubBlock& block : object->panSubBlocks) {
            if (!block.panInfoExists) continue;
            InputControlEvent event;
            // Counted in samples from the start of frame 0. The product is widened first: with
            // 2000 samples per frame, 32 bits would wrap from frame 2147484 on.
            const uint64_t position = uint64_t(frameIndex) * spf + info.subBlockOffset(static_cast<uint8_t>(block.sbIndex));
            makeEvent(event, block, position, frame->version);
            out->events[block.sbIndex] = event;
        }
        decodeAudio(out->samples, audio, info, frameIndex, object->audioDataId);
        source->objects.push_back(std::move(out));
    }
    return source;
}

void FrameDecoder::decodeAudio(std::vector<int32_t>& samples, const std::shared_ptr<BitstreamAudioInfo>& audio,
                               const SharedInfo& info, uint32_t frameIndex, uint64_t audioDataId) {
    // No audio element carries the id, which is how a silent channel is stored, so nothing is
    // logged and the zeros stay.
    if (!audio) return;
    if (!convertAudio(samples, audio, info) && audio->dlcData) {
        std::ostringstream text;
        text << "Failed to decode DLC audio data " << audioDataId << " of frame " << frameIndex
             << "; it is read as silence";
        log_line(logger_, text.str(), kLogWarning);
    }
}

std::shared_ptr<DLCObjectDecoder> FrameDecoder::updateDlcDecoder(const SharedInfo& info) {
    const FrameRateCode rate = info.getFrameRate();
    const uint32_t hz = info.sampleRateHz();
    if (!dlcDecoder_ || dlcDecoder_->frameRate().code() != rate.code() || dlcDecoder_->sampleRate() != hz) {
        dlcDecoder_ = std::make_shared<DLCObjectDecoder>(rate, hz);
    }
    // Tested on every call and not just after construction, because a decoder whose set-up failed
    // stays cached and has to be refused again for the next channel.
    if (dlcDecoder_->status != 0) {
        std::ostringstream text;
        text << "Invalid SharedInfo: " << " fps: " << frame_rate_to_string(rate) << " sample rate: " << hz
             << " bit depth: 0x" << std::hex << info.bitDepth;
        log_line(logger_, text.str(), kLogError);
        TAVREL_THROW(FrameDecoderInvalidSharedInfoException());
    }
    return dlcDecoder_;
}

// The caller sizes samples to the frame, and that size is the count asked of the DLC decoder.
// False means that no sample was written, so the caller's zeros remain.
bool FrameDecoder::convertAudio(std::vector<int32_t>& samples, const std::shared_ptr<BitstreamAudioInfo>& audio,
                                const SharedInfo& info) {
    if (!audio) return false;
    if (audio->dlcData) {
        auto decoder = updateDlcDecoder(info);
        // Must come before the narrowing below, which would otherwise pass on a truncated size.
        if (audio->dlcSize > UINT32_MAX) return false;
        const auto n = static_cast<uint32_t>(samples.size());
        const auto bytes = static_cast<uint32_t>(audio->dlcSize);
        return decoder->decode(n, samples.data(), bytes, audio->dlcData.get()) == 0;
    }
    if (audio->pcmData) {
        const uint8_t bps = info.bytesPerSample();
        const uint64_t spf = info.samplesPerFrame();
        const uint64_t count = std::min<uint64_t>(spf, samples.size());
        // Too few bytes refuse the whole channel instead of filling part of it: 2000 samples of 3
        // bytes need 6000. A sample width of 0 is refused by itself, since it would make the
        // needed size 0 and pass the test.
        if (bps == 0 || audio->pcmSize < count * bps) return false;
        pcm_bytes_to_samples(samples.data(), audio->pcmData, count, bps);
        return true;
    }
    return false;
}

// Adds one distinct power of two for each excluded zone, so every set of zones has its own sum.
// The last two gains are left out, as makeEvent reads them as elevation.
int32_t FrameDecoder::zoneCode(const std::vector<ZoneGain>& zoneGains) {
    if (zoneGains.size() != 9) return 0;
    static constexpr int32_t kWeights[7] = {1, 256, 2, 4, 8, 16, 32};
    int32_t sum = 0;
    for (int z = 0; z < 7; ++z) {
        if (!zone_on(zoneGains[z])) sum += kWeights[z];
    }
    // Zones 0, 2, 3 and 4 off give 1 + 2 + 4 + 8 = 15, code 3; zones 0, 1 and 2 off give 1 + 256 +
    // 2 = 259, code 51. A set not listed reads as no exclusion. These cases mirror the rows of
    // FrameEncoder::zonePrefixes and must change with them.
    switch (sum) {
    case 12: return 12;
    case 15: return 3;
    case 48: return 48;
    case 60: return 60;
    case 259: return 51;
    default: return 0;
    }
}

int32_t FrameDecoder::makeEvent(InputControlEvent& event, const PanSubBlock& block, uint64_t samplePosition,
                                uint8_t frameVersion) {
    event.samplePosition = samplePosition;
    event.active = gain_code(block.gainPrefix, block.gain) != 1023 ? 1 : 0;
    // A silent block reads as inactive at unity, as an inactive object was written.
    event.gain = event.active ? iab_gain_to_db({block.gainPrefix, block.gain}) : 0.0f;
    constexpr float kStep = 1.0f / 32768.0f;
    // Code 32767 is 0, 49151 is 0.5 and 65535 is 1; lower codes come out negative. The height
    // below uses the full code range for 0 to 1 instead.
    event.x = static_cast<float>(block.position.posX) * kStep - (1.0f - kStep);
    event.y = static_cast<float>(block.position.posY) * kStep - (1.0f - kStep);
    event.z = static_cast<float>(block.position.posZ) / 65535.0f;
    event.interpolate = block.snap ? 0 : 1;
    const bool nineZones = block.zoneGains.size() == 9;
    // Elevation is lost only when nine gains are present and both of the last two are off; a block
    // without zone gains keeps it.
    event.elevation = !nineZones || zone_on(block.zoneGains[7]) || zone_on(block.zoneGains[8]) ? 1 : 0;
    event.size = 0.0f;
    event.decorrelation = 0;
    if (const ObjectSpread* spread = block.spread.get()) {
        // Modes 0 and 2 hold a single size, scaled to 255 and to 4095. Other modes leave the size
        // at 0, but their decorrelation is still read below.
        if (spread->getMode() == 0 || spread->getMode() == 2) {
            const auto* oneD = dynamic_cast<const ObjectSpread1D*>(spread);
            const float value = oneD ? static_cast<float>(oneD->spreadValue) : 0.0f;
            event.size = spread->getMode() == 0 ? value / 255.0f : value / 4095.0f;
        }
        const bool decor = spread->decorCoefPrefix == 1 || (spread->decorCoefPrefix > 1 && spread->decorCoef != 0);
        // A frame of version 0 reads as not decorrelated whatever its coefficient says.
        event.decorrelation = frameVersion != 0 && decor ? 1 : 0;
    }
    const int32_t zones = zoneCode(block.zoneGains);
    event.zones = static_cast<uint32_t>(zones);
    return zones;
}

}  // namespace tavrel_storage::iab
