// The writer of the ".metadata" event file: each item carries what changed since the channel's
// last item.

#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "PresentationMetadataFile.h"
#include "PresentationMetadataText.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

using namespace metadata_text;

namespace {

// One differing coordinate is enough, because "pos" is written as a single triple.
bool positionDiffers(const ChannelState& a, const ChannelState& b)
{
    return differs(a.x, b.x) || differs(a.y, b.y) || differs(a.z, b.z);
}

bool size3DDiffers(const ChannelState& a, const ChannelState& b)
{
    return differs(a.size3D[0], b.size3D[0]) || differs(a.size3D[1], b.size3D[1]) ||
           differs(a.size3D[2], b.size3D[2]);
}


}  // namespace

std::string formatEventFloat(float value)
{
    // The longest text at 7 digits, such as -1.234567e-38, takes 13 characters, so 32 always
    // suffice. std::to_chars adds no terminating zero; the length comes from result.ptr.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 7);
    return std::string(text, result.ptr);
}

void PresentationMetadataFile::writeHeader(std::ostream& stream)
{
    // The rate is written as a whole number, its fraction cut off.
    const double rate = sampleRate;
    // A rate below 1, negative or NaN fails the comparison and is written as 0. From 1.8e19 the
    // value is clamped, since converting a double of 2^64 or more to uint64_t is undefined.
    // 47952.9 gives 47952.
    uint64_t whole = 0;
    if (rate >= 1.0)
        whole = rate >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : uint64_t(rate);
    // No line end follows "events:", because each item, like the empty list, begins with its own.
    stream << "sampleRate: " << integerText(whole) << "\nevents:";
}

namespace {

// The keys of an item after "ID" and "samplePos", in the order the writer writes them.
enum ItemKey {
    // The values index ItemMarks::marked, and itemKeyCount must stay last to size it. The order in
    // the file comes from the sequence of tests in putMarkedKeys, so the two have to be changed
    // together.
    kActive, kPos, kSnap, kElevation, kZones, kSize, kSize3D, kDecorr, kImportance, kGain, kRampLength,
    kTrimBypass, kDialog, kMusic, kScreenFactor, kDepthFactor, kHeadTrackMode, kBinauralRenderMode, itemKeyCount
};

// The marks choose the keys of an item, while changes decides whether there is an item at all. The
// two needn't agree: a forced write counts as a change even when nothing differs.
struct ItemMarks {
    std::array<bool, itemKeyCount> marked{};
    int changes = 0;
};

// The first item of a channel carries every key of its kind.
ItemMarks markFirstItem(bool object, bool forceWrite, bool sizes3DDiffer)
{
    ItemMarks m;
    // Keeps writeEvent from dropping the item, even if the event equals the defaults.
    m.changes = 1;
    m.marked[kActive] = true;
    // A bed channel gets a position only when the write is forced.
    m.marked[kPos] = object || forceWrite;
    for (ItemKey k : {kSnap, kElevation, kZones, kDecorr, kDialog, kMusic, kScreenFactor, kDepthFactor})
        m.marked[k] = object;
    // A first item carries one of the two sizes. With size3D {0.2, 0, 0} against a new channel's
    // zeros, "size3D" is written and "size" left out; with all zeros an object gets "size"
    // instead.
    m.marked[kSize] = object && !sizes3DDiffer;
    m.marked[kSize3D] = sizes3DDiffer;
    for (ItemKey k : {kImportance, kGain, kRampLength, kTrimBypass, kHeadTrackMode, kBinauralRenderMode})
        m.marked[k] = true;
    return m;
}

// Marks what differs from the last written state and stores it there. A change is written, and
// stored as written, only while the channel is active; a change made while it is inactive stays
// pending and is written once it is active again.
ItemMarks markChanges(ChannelState& state, const ChannelState& event, bool object, bool forceWrite,
                      bool sizes3DDiffer)
{
    ItemMarks m;
    const bool active = event.active != 0;
    m.changes = forceWrite ? 1 : 0;
    m.marked[kPos] = forceWrite;
    // Storing and marking happen together, so the state never takes a value that its item leaves
    // out. Example: snap goes from 0 to 1 in an event with active 0, and only "active: false" is
    // written. The state keeps snap 0, so the next event with active 1 and snap 1 writes both
    // "active: true" and "snap: true".
    auto change = [&](ItemKey key, bool changed, auto&& store) {
        if (changed && active) {
            store();
            m.marked[key] = true;
            ++m.changes;
        }
    };
    // For a bed channel, differences in these keys are neither written nor stored.
    if (object) {
        // A forced position is written even while inactive, so it is then stored as well.
        if (positionDiffers(event, state) && (active || forceWrite)) {
            state.x = event.x;
            state.y = event.y;
            state.z = event.z;
            m.marked[kPos] = true;
            // While inactive, this point is reached only by a forced write, which is already
            // counted.
            m.changes += active ? 1 : 0;
        }
        change(kSnap, event.snap != state.snap, [&] { state.snap = event.snap; });
        change(kElevation, event.elevation != state.elevation, [&] { state.elevation = event.elevation; });
        change(kZones, event.zones != state.zones, [&] { state.zones = event.zones; });
        change(kSize, differs(event.size, state.size), [&] { state.size = event.size; });
        change(kDecorr, differs(event.decorr, state.decorr), [&] { state.decorr = event.decorr; });
        change(kScreenFactor, differs(event.screenFactor, state.screenFactor),
               [&] { state.screenFactor = event.screenFactor; });
        change(kDepthFactor, differs(event.depthFactor, state.depthFactor),
               [&] { state.depthFactor = event.depthFactor; });
        change(kDialog, differs(event.dialog, state.dialog), [&] { state.dialog = event.dialog; });
        change(kMusic, differs(event.music, state.music), [&] { state.music = event.music; });
    }
    change(kSize3D, sizes3DDiffer, [&] { std::copy(event.size3D, event.size3D + 3, state.size3D); });
    // Doesn't go through change, which would drop the switch to inactive, as the event's own flag
    // is then 0.
    if (event.active != state.active) {
        state.active = event.active;
        m.marked[kActive] = true;
        ++m.changes;
    }
    change(kImportance, differs(event.importance, state.importance), [&] { state.importance = event.importance; });
    change(kGain, differs(event.gain, state.gain), [&] { state.gain = event.gain; });
    change(kRampLength, event.rampLength != state.rampLength, [&] { state.rampLength = event.rampLength; });
    change(kTrimBypass, event.trimBypass != state.trimBypass, [&] { state.trimBypass = event.trimBypass; });
    change(kHeadTrackMode, event.headTrackMode != state.headTrackMode,
           [&] { state.headTrackMode = event.headTrackMode; });
    change(kBinauralRenderMode, event.binauralRenderMode != state.binauralRenderMode,
           [&] { state.binauralRenderMode = event.binauralRenderMode; });
    return m;
}

// Builds one item as text. The first key put, whichever it is, carries the list dash and later
// keys are indented to line up with it: "\n  - ID: 3\n    samplePos: 480". Use a new object for
// each item.
class ItemText {
public:
    void put(const char* key, const std::string& value)
    {
        text_ += first_ ? "\n  - " : "\n    ";
        first_ = false;
        text_ += key;
        text_ += ": ";
        text_ += value;
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
    bool first_ = true;
};

std::string tripleText(float a, float b, float c)
{
    return "[" + formatEventFloat(a) + ", " + formatEventFloat(b) + ", " + formatEventFloat(c) + "]";
}

std::string flagText(uint8_t v) { return v ? "true" : "false"; }

// The marked keys of an event, in the writer's order. Names come from the tables; a value without
// a name throws std::out_of_range.
void putMarkedKeys(ItemText& item, const ChannelState& e, const ItemMarks& m)
{
    if (m.marked[kActive])
        item.put("active", flagText(e.active));
    // Maps x and y from 0..1 to -1..1 with y reversed; z is written as it is. x 0.75, y 0.25, z 1
    // gives "[0.5, 0.5, 1]". The default y of 0.5 gives "-0", as zero is multiplied by a negative
    // number.
    if (m.marked[kPos])
        item.put("pos", tripleText((e.x - 0.5f) * 2.0f, (e.y - 0.5f) * -2.0f, e.z));
    if (m.marked[kSnap])
        item.put("snap", flagText(e.snap));
    if (m.marked[kElevation])
        item.put("elevation", flagText(e.elevation));
    if (m.marked[kZones])
        item.put("zones", nameOf(zonesNames, int32_t(e.zones)));
    if (m.marked[kSize])
        item.put("size", formatEventFloat(e.size));
    if (m.marked[kSize3D])
        item.put("size3D", tripleText(e.size3D[0], e.size3D[1], e.size3D[2]));
    if (m.marked[kDecorr])
        item.put("decorr", formatEventFloat(e.decorr));
    if (m.marked[kImportance])
        item.put("importance", formatEventFloat(e.importance));
    // formatEventFloat would give "-inf", whereas readGain takes "-.inf" for minus infinity.
    if (m.marked[kGain])
        item.put("gain", std::isinf(e.gain) && e.gain < 0 ? std::string("-.inf") : formatEventFloat(e.gain));
    if (m.marked[kRampLength])
        item.put("rampLength", integerText(e.rampLength));
    if (m.marked[kTrimBypass])
        item.put("trimBypass", flagText(e.trimBypass));
    if (m.marked[kDialog])
        item.put("dialog", formatEventFloat(e.dialog));
    if (m.marked[kMusic])
        item.put("music", formatEventFloat(e.music));
    if (m.marked[kScreenFactor])
        item.put("screenFactor", formatEventFloat(e.screenFactor));
    if (m.marked[kDepthFactor])
        item.put("depthFactor", formatEventFloat(e.depthFactor));
    if (m.marked[kHeadTrackMode])
        item.put("headTrackMode", nameOf(headTrackModeNames, e.headTrackMode));
    if (m.marked[kBinauralRenderMode])
        item.put("binauralRenderMode", nameOf(binauralRenderModeNames, e.binauralRenderMode));
}

}  // namespace

bool PresentationMetadataFile::writeEvent(std::ostream& stream, const ChannelState& event, bool isBedChannel,
                                          bool forceWrite)
{
    // Events at an equal position pass, so several channels can change at the same sample.
    if (event.samplePos < lastSamplePos) {
        log("bad metadata write event sequence, sample position " + integerText(event.samplePos) +
                ", lastEventSamplePosition " + integerText(lastSamplePos),
            2);
        return false;
    }
    if (!stream.good())
        return false;

    ChannelState& state = channelState(event.id);
    state.id = event.id;
    state.samplePos = event.samplePos;
    const bool first = !state.written;
    const bool object = !isBedChannel;
    // Has to be taken before the first-item branch copies the event over the state, after which
    // nothing would differ.
    const bool sizes3DDiffer = size3DDiffers(event, state);
    ItemMarks marks;
    if (first) {
        marks = markFirstItem(object, forceWrite, sizes3DDiffer);
        state = event;
        // The copy brought in the caller's own flag. It stays 0 until the item has been handed to
        // the stream.
        state.written = 0;
    } else {
        marks = markChanges(state, event, object, forceWrite, sizes3DDiffer);
    }
    // Success without output. currentId and lastSamplePos stay those of the last item written,
    // which the next item's omissions depend on.
    if (marks.changes < 1)
        return true;

    ItemText item;
    // ID and position are left out when they repeat the previous item's. If channels 1 and 2 are
    // both known and change at sample 480, the second item has its ID but no "samplePos". A
    // channel's first item has both.
    if (first || event.id != currentId)
        item.put("ID", integerText(event.id));
    if (first || event.samplePos != lastSamplePos)
        item.put("samplePos", integerText(int64_t(event.samplePos)));
    putMarkedKeys(item, event, marks);
    // The item goes out in one piece, so a value without a name throws before any part of it
    // reaches the stream.
    stream << item.text();
    currentId = event.id;
    lastSamplePos = event.samplePos;
    state.written = 1;
    return true;
}

void PresentationMetadataFile::writeEventsEnd(std::ostream& stream)
{
    // One written item on any channel means the list has content. Otherwise "[]" makes "events" an
    // explicit empty list, so call this only after the last writeEvent.
    for (const auto& entry : channelStates)
        if (entry.second.written)
            return;
    stream << "\n  []";
}

}  // namespace tavrel_storage

