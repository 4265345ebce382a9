/*
 * Merges, copies and compares the attribute blocks of input control events. A mask of ICE_ bits
 * picks the fields a merge takes. ObjectControlStream builds states from such merges and lets the
 * comparisons decide whether an event repeats the one before it.
 */
#include "print_master/InputControlEvent.h"

#include <cmath>

namespace tavrel_storage {

namespace {
// An absolute tolerance, not scaled to the operands: just above 0.5 floats lie about 6e-8 apart,
// so immediate neighbours still match.
constexpr float kEpsilon = 1.1920929e-7f;

// NaN is near nothing, itself included, so a block with a NaN coordinate differs from its own
// copy.
bool near(float a, float b)
{
    return std::fabs(a - b) < kEpsilon;
}
}  // namespace

void mergeInputControlEvent(InputControlAttributes& d, const InputControlAttributes& s, uint16_t mask)
{
    if (mask & ICE_X)
        d.x = s.x;
    if (mask & ICE_Y)
        d.y = s.y;
    if (mask & ICE_Z)
        d.z = s.z;
    if (mask & ICE_ELEVATION)
        d.elevation = s.elevation;
    if (mask & ICE_INTERPOLATE)
        d.interpolate = s.interpolate;
    if (mask & ICE_HEAD_TRACK_MODE)
        d.headTrackMode = s.headTrackMode;
    if (mask & ICE_BINAURAL_RENDER_MODE)
        d.binauralRenderMode = s.binauralRenderMode;
    if (mask & ICE_ZONES)
        d.zones = s.zones;
    if (mask & ICE_SIZE)
        d.size = s.size;
    if (mask & ICE_DECORRELATION)
        d.decorrelation = s.decorrelation;
    if (mask & ICE_RAMP_LENGTH)
        d.rampLength = s.rampLength;
    if (mask & ICE_TRIM_BYPASS)
        d.trimBypass = s.trimBypass;
    if (mask & ICE_GAIN)
        d.gain = s.gain;
    // Activity travels with the position, not with x alone.
    if (mask & (ICE_Y | ICE_Z | ICE_ELEVATION))
        d.active = s.active;
}

void copyInputControlEventAttributes(InputControlAttributes& destination, const InputControlAttributes& source)
{
    destination = source;
}

// rampLength is left out, so callers that care compare it themselves. Gain is compared exactly:
// two blocks at minus infinity match, where near() would subtract them to NaN and report a
// difference.
bool sameInputControlEventAttributes(const InputControlAttributes& a, const InputControlAttributes& b)
{
    return a.active == b.active && near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z) && near(a.size, b.size) &&
           a.zones == b.zones && a.elevation == b.elevation && a.decorrelation == b.decorrelation &&
           a.interpolate == b.interpolate && a.binauralRenderMode == b.binauralRenderMode &&
           a.headTrackMode == b.headTrackMode && a.trimBypass == b.trimBypass && a.gain == b.gain;
}

// Unlike the comparison above, this one counts rampLength too.
bool isDefaultInputControlState(const InputControlAttributes& a)
{
    return a.active == 1 && near(a.x, 0.5f) && near(a.y, 0.5f) && near(a.z, 0.0f) && near(a.size, 0.0f) &&
           a.zones == 0 && a.elevation == 1 && a.decorrelation == 0 && a.interpolate == 1 &&
           a.headTrackMode == -1 && a.binauralRenderMode == -1 && a.trimBypass == 0 && a.gain == 0.0f &&
           a.rampLength == 0;
}

}  // namespace tavrel_storage
