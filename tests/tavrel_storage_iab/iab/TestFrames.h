/*
 * Makes repeatable inputs for the codec tests and turns written elements into bytes to compare.
 * make_source() builds a whole SourceFrame: one running element number picks the signal of each
 * bed channel and object through make_signal(), and make_event() fills the objects' sub-blocks.
 * Values depend only on the arguments, so a test can rebuild the same frame later. SystemWithLog
 * stands apart: it owns a storage system and gathers its log lines, so it has to outlive whatever
 * uses that system.
 */
#pragma once

// Helpers shared by the codec tests: byte building and source frames made in code.

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "iab/SourceFrame.h"
#include "iab/TavrelBuffer.h"
#include "iab/TavrelElement.h"

namespace iab_test {

using namespace tavrel_storage;
using namespace tavrel_storage::iab;

// size() sets the buffer that write() fills, so the two have to agree exactly.
inline std::vector<uint8_t> bytes_of(TavrelElement& element) {
    std::vector<uint8_t> out(element.size());
    EXPECT_EQ(element.write(out.data()), out.size());
    return out;
}

inline std::vector<uint8_t> bits_of(const BitWriter& writer) { return writer.bytes; }

enum class Signal { Silence, Square, Noise, Sine, Ramp };

// Left-justified 24-bit samples of one channel for frame f.
inline std::vector<int32_t> make_signal(Signal kind, uint32_t n, uint32_t frame, uint32_t channel) {
    std::vector<int32_t> s(n, 0);
    std::mt19937 rng(1234u + frame * 977u + channel * 31u);
    for (uint32_t i = 0; i < n; ++i) {
        // The position runs on from frame to frame, which keeps square, sine and ramp continuous;
        // noise is instead seeded by frame and channel.
        const uint64_t t = uint64_t(frame) * n + i;
        int32_t v = 0;
        switch (kind) {
        case Signal::Silence: v = 0; break;
        case Signal::Square: v = ((t / (37 + channel)) % 2) ? 8388607 : -8388608; break;
        case Signal::Noise: v = int32_t(rng() % 16777216u) - 8388608; break;
        case Signal::Sine:
            v = int32_t(std::lround(6000000.0 * std::sin(double(t) * 0.013 * (channel + 1))));
            break;
        case Signal::Ramp: v = int32_t(t % 4096) * 64 - 131072; break;
        }
        // Shifting as unsigned avoids a left shift of a negative int, undefined before C++20.
        s[i] = static_cast<int32_t>(static_cast<uint32_t>(v) << 8);
    }
    return s;
}

}  // namespace iab_test

#include <string>
#include <utility>

#include "tavrel_storage/tavrel_storage.h"

namespace iab_test {

// A storage system whose log lines are kept for the test to inspect.
class SystemWithLog {
public:
    SystemWithLog() {
        tavrel_storage_sys_init(&sys);
        tavrel_storage_log_set_callback(sys, &SystemWithLog::collect, this);
        tavrel_storage_log_set_level(sys, 5);
    }
    ~SystemWithLog() { tavrel_storage_sys_destroy(sys); }
    // The callback keeps this object's address and the destructor destroys sys, so a copy would
    // not receive the log lines and would destroy the system a second time.
    SystemWithLog(const SystemWithLog&) = delete;
    SystemWithLog& operator=(const SystemWithLog&) = delete;

    struct Line {
        std::string logger, text;
        int level;
    };
    // Lines at or below a level (errors are 2).
    std::vector<Line> linesUpTo(int level) const {
        std::vector<Line> out;
        for (const Line& l : lines) {
            if (l.level <= level) out.push_back(l);
        }
        return out;
    }

    tavrel_storage_sys_s* sys = nullptr;
    std::vector<Line> lines;

private:
    static void collect(const char* logger, const char* text, uint8_t level, void* user) {
        static_cast<SystemWithLog*>(user)->lines.push_back({logger, text, level});
    }
};

// Events that move through the room; attributes vary with the sub-block.
inline InputControlEvent make_event(uint32_t frame, uint32_t object, uint32_t subBlock) {
    InputControlEvent e;
    // A frame advances t by 8, the largest number of sub-blocks used here. Frame 1, object 0,
    // sub-block 0 gives t = 8: x 0.94, y 0.20, z 0.88, size 0.1, zones 12. At t = 0 the event is
    // inactive.
    const uint32_t t = frame * 8 + subBlock + object * 3;
    e.x = float((t * 37) % 101) / 100.0f;
    e.y = float((t * 53) % 101) / 100.0f;
    e.z = float((t * 11) % 101) / 100.0f;
    e.size = float((t * 7) % 11) / 10.0f;
    static const uint32_t zones[] = {0, 3, 12, 48, 51, 60};
    e.zones = zones[t % 6];
    e.elevation = (t % 5) != 0;
    e.interpolate = (t % 4) == 0 ? 0 : 1;
    e.decorrelation = (t % 3) == 0;
    e.active = (t % 7) != 0;
    return e;
}

// A frame of beds (channel ids 1, 2, ...) and objects, numbered consecutively, every object with
// an event on each sub-block.
inline std::shared_ptr<SourceFrame> make_source(const SharedInfo& info, uint32_t frameIndex,
                                                const std::vector<uint32_t>& bedSizes, uint32_t objects,
                                                Signal signal) {
    auto source = std::make_shared<SourceFrame>();
    source->sharedInfo = info;
    source->frameIndex = frameIndex;
    const uint32_t spf = info.samplesPerFrame();
    uint32_t element = 0;
    for (uint32_t size : bedSizes) {
        std::vector<std::shared_ptr<BedChannelSourceFrame>> bed;
        for (uint32_t c = 0; c < size; ++c) {
            auto ch = std::make_shared<BedChannelSourceFrame>();
            ch->channelId = c + 1;
            ch->elementNumber = element;
            // The counter moves on only after the number has been stored. With beds of 2 and 3
            // channels the first object is element 5, while channelId restarts at 1 in each bed.
            ch->samples = make_signal(signal, spf, frameIndex, element++);
            bed.push_back(ch);
        }
        source->beds.push_back(bed);
    }
    for (uint32_t o = 0; o < objects; ++o) {
        auto obj = std::make_shared<ObjectSourceFrame>();
        obj->elementNumber = static_cast<int32_t>(element);
        obj->samples = make_signal(signal, spf, frameIndex, element++);
        for (uint32_t sb = 0; sb < info.subBlockCount(); ++sb) obj->events[sb] = make_event(frameIndex, o, sb);
        source->objects.push_back(obj);
    }
    return source;
}

}  // namespace iab_test
