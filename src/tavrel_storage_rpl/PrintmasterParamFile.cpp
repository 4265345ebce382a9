/*
 * Converts events to text lines and back. For reading, readEvents pushes a whole stream through a
 * sink while PrintmasterParamReader hands out one event per call; both cut the stream into lines,
 * skip the end marker, let parse build the event and then set its object id. For writing,
 * writeEvent sends what format returns to the stream, and writeEnd closes the file after the last
 * event. parse also remembers the first out-of-range value of each kind for the caller to report.
 */
#include "PrintmasterParamFile.h"

#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

#include "NumberText.h"
#include "RplLog.h"
#include "ZoneCodes.h"
#include "rules/DecimalText.h"
#include "rules/FieldLimits.h"
#include "rules/NumericRules.h"

namespace tavrel_storage {

namespace {

// Contains every bit of kRequiredMask, so an event from parse passes the attribute check in
// format.
constexpr uint16_t kLineMask = 0x459f;   // what a line gives an event
constexpr uint16_t kRequiredMask = 0x19f;  // what every written line carries
constexpr char kTerminator[] = "--END--";
constexpr size_t kLineCapacity = 1024;
constexpr size_t kBlockSize = 2048;

// Values are positions and sizes in 0..1; -1000 is the "no position" marker and stays as it is.
float clampUnit(double value)
{
    return clampKeepingUnset(value, 0.0f, 1.0f);  // NaN stays NaN
}

}  // namespace

PrintmasterParamLineFormat::PrintmasterParamLineFormat(tavrel_storage_sys_s* sys, double sampleRate_)
    : sampleRate(sampleRate_), logger(tavrel_storage_get_logger(sys, "PrintmasterParamLineFormat"))
{
}

uint64_t PrintmasterParamLineFormat::secondsToSamples(double seconds) const
{
    // Also keeps negative times away from the unsigned result. The half sample added below rounds
    // to the nearest sample: at 48000, sample 1 is written as 0.000020833, which multiplies back
    // to 0.999984 and would otherwise drop to 0.
    if (seconds < 0.0)
        return 0;
    // Saturate instead of converting a value no 64-bit count holds.
    return saturatingUint64(seconds * sampleRate + 0.5);
}

InputControlEvent PrintmasterParamLineFormat::parse(const char* line) const
{
    const char* p = line;
    // Each field is a number up to the next blank, read whole: "0.5abc", "nan" and "0x1p-1" fail.
    auto isBlank = [](char c) { return c == ' ' || unsigned(c - '\t') < 5u; };
    auto fieldEnd = [&](const char* from) {
        while (*from && !isBlank(*from))
            ++from;
        return from;
    };
    // A refusal names the line from the refused field on.
    auto fail = [&](const char* message, const char* field) {
        rpl::log(logger, rpl::LogError, std::string(message) + field);
        TAVREL_THROW(Exception());
    };
    auto readDouble = [&](const char* message) {
        const char* const field = p;
        while (isBlank(*p))
            ++p;
        double value = 0.0;
        const char* after = nullptr;
        // The plain reader's result counts only if it stopped at a blank or the line's end.
        // Otherwise the whole field is read again by the second reader, and only its refusal makes
        // the line fail.
        if (read_plain_decimal(p, value, after) && (*after == '\0' || isBlank(*after))) {
            p = after;
            return value;
        }
        const char* end = fieldEnd(p);
        if (!read_whole_decimal(p, end, value))
            fail(message, field);
        p = end;
        return value;
    };
    // Returns false when the line has ended; any other text than a 32-bit integer fails.
    auto readInt = [&](const char* message, int32_t& out) {
        const char* const field = p;
        while (isBlank(*p))
            ++p;
        // out keeps its value when the line has ended, so the caller's default stands for an
        // absent field.
        if (!*p)
            return false;
        const char* end = fieldEnd(p);
        int64_t value = 0;
        if (read_whole_integer(p, end, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                               value) != IntegerFault::None)
            fail(message, field);
        p = end;
        out = static_cast<int32_t>(value);
        return true;
    };

    // The line's first blanks (the line end before it, too) are no part of what a refusal names.
    while (isBlank(*p))
        ++p;
    const char* const timeField = p;
    const double time = readDouble("Invalid event sample position: ");
    // A time before the master's start has no sample.
    if (time < 0.0)
        fail("Invalid event sample position: ", timeField);
    const double x = readDouble("Invalid event x value: ");
    const double y = readDouble("Invalid event y value: ");
    const double z = readDouble("Invalid event z value: ");
    int32_t zone = 0;
    const char* zoneField = p;
    if (!readInt("Invalid event zone value: ", zone))
        fail("Invalid event zone value: ", zoneField);
    const double size = readDouble("Invalid event size value: ");
    int32_t hrc = 0;
    int32_t decorr = 0;
    // Both fields are optional, and decorr can only follow hrc. hrc must be a valid integer, but
    // its value does not reach the event.
    if (readInt("Invalid event hrc value: ", hrc))
        readInt("Invalid event decorr value: ", decorr);
    // The line is its fields and nothing more.
    while (isBlank(*p))
        ++p;
    if (*p)
        fail("Unexpected text after the event's fields: ", p);

    InputControlEvent event;
    event.samplePosition = secondsToSamples(time);
    // A line carries no object id; the readers set it after parse returns.
    event.id = 0;
    event.updateFlag = 0;
    event.presenceMask = kLineMask;
    event.x = clampUnit(x);
    event.y = clampUnit(y);
    event.z = clampKeepingUnset(z, kFloorHeight, 1.0f);  // from the floor up, as the writer keeps them
    event.size = clampUnit(size);
    const double read[limitedKinds] = {x, y, z, size};
    const float kept[limitedKinds] = {event.x, event.y, event.z, event.size};
    const double lowest[limitedKinds] = {0.0, 0.0, kFloorHeight, 0.0};
    // Limits are checked on the doubles as read, since the event already holds the clamped values.
    // Only the first case of each kind is kept: x 1.2 followed by x 1.5 on a later line leaves
    // value 1.2, readAs 1. Although parse is const it writes limited_, so calls on one object must
    // not overlap.
    for (unsigned k = 0; k < limitedKinds; ++k) {
        // The unset marker and NaN pass as they are.
        const bool atLimit = read[k] != static_cast<double>(kUnsetCoordinate) && read[k] == read[k] &&
                             (read[k] < lowest[k] || read[k] > 1.0);
        if (atLimit && !limited_[k].met)
            limited_[k] = {true, read[k], kept[k], time};
    }
    bool snap = false;
    bool elevation = false;
    uint32_t zones = 0;
    rpl::unpackZoneCode(zone, snap, elevation, zones);
    event.elevation = elevation ? 1 : 0;
    event.zones = zones;
    // The zone code stores snap, the opposite of interpolate; format inverts it again when
    // packing.
    event.interpolate = snap ? 0 : 1;
    // Only 1 switches decorrelation on; any other integer counts as off.
    event.decorrelation = decorr == 1 ? 1 : 0;
    // One marker in x or y is enough to make the event inactive. format then writes -1000 for
    // both, so the other coordinate does not survive a rewrite.
    event.active = (x == -1000.0 || y == -1000.0) ? 0 : 1;
    event.headTrackMode = -1;
    event.binauralRenderMode = -1;
    event.rampLength = 0;
    event.trimBypass = 0;
    event.gain = 0.0f;
    return event;
}

// limitedKinds is the count, not a kind, and gets the empty name like anything above it.
const char* PrintmasterParamLineFormat::limitedName(LimitedKind kind)
{
    static const char* const names[limitedKinds] = {"x", "y", "z", "size"};
    return kind < limitedKinds ? names[kind] : "";
}

std::string PrintmasterParamLineFormat::format(const InputControlEvent& event) const
{
    // All required bits must be set, not just some of them.
    if ((event.presenceMask & kRequiredMask) != kRequiredMask)
        TAVREL_THROW(InvalidAttributesException());
    // Nine decimals are fine enough for the sample to be found again: one sample at 48000 lasts
    // about 20833 nanoseconds.
    std::string line = rpl::fixedText(static_cast<double>(event.samplePosition) / sampleRate, 9);
    line += ' ';
    const bool present = event.active != 0;
    // An inactive event loses its x and y here even if it holds a position, because the marker is
    // the line's only sign of inactivity. z and size are written either way.
    line += rpl::fixedText(present ? event.x : -1000.0, 6);
    line += ' ';
    line += rpl::fixedText(present ? event.y : -1000.0, 6);
    line += ' ';
    line += rpl::fixedText(event.z, 6);
    line += ' ';
    line += std::to_string(rpl::packZoneCode(event.interpolate == 0, event.elevation != 0, event.zones));
    line += ' ';
    line += rpl::fixedText(event.size, 6);
    // The 0 fills the place of hrc, without which parse would take the decorrelation digit for
    // hrc. Events without this attribute get a line of six fields.
    if (event.presenceMask & ICE_DECORRELATION) {
        line += " 0 ";
        line += event.decorrelation ? '1' : '0';
    }
    line += '\n';
    return line;
}

PrintmasterParamFile::PrintmasterParamFile(tavrel_storage_sys_s* sys, std::istream* in, double sampleRate_)
    : PrintmasterParamLineFormat(sys, sampleRate_), in_(in)
{
}

PrintmasterParamFile::PrintmasterParamFile(tavrel_storage_sys_s* sys, std::ostream* out, double sampleRate_)
    : PrintmasterParamLineFormat(sys, sampleRate_), out_(out)
{
}

bool PrintmasterParamFile::readEvents(uint32_t objectId, Sink sink, ProgressCallback progress, void* context)
{
    // Without an input stream there are no events, and reading counts as finished.
    if (!in_)
        return progress ? progress(1.0f, context) : true;
    std::istream& in = *in_;
    // A stream left at its end or in a failed state would refuse to seek, so its state is cleared
    // before each seek.
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    const uint64_t length = end > 0 ? static_cast<uint64_t>(end) : 0;
    in.clear();
    in.seekg(0, std::ios::beg);
    // Progress is due about every tenth of the stream. The step is at least 1, since a step of 0
    // would never move mark past consumed.
    const uint64_t step = length >= 10 ? length / 10 : 1;

    char block[kBlockSize];
    char line[kLineCapacity];
    size_t lineLength = 0;
    uint64_t consumed = 0;
    uint64_t mark = 0;

    // Handles one ended line; false when the progress callback asked to stop.
    auto handleLine = [&]() {
        line[lineLength] = '\0';
        consumed += lineLength;
        const char* text = line;
        while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f')
            ++text;
        // Only the marker's seven characters are compared, so text after them on the line is
        // ignored. Reading goes on behind the marker, and event lines found there are still
        // delivered.
        if (std::strncmp(text, kTerminator, sizeof kTerminator - 1) != 0) {
            InputControlEvent event = parse(line);
            event.id = objectId;
            if (sink)
                sink(event);
        }
        // One long line may pass several marks. With length 1000 the step is 100: if mark is 100
        // and consumed reaches 250, 0.1 and 0.2 are reported and mark becomes 300.
        while (progress && mark < consumed) {
            const bool goOn = progress(static_cast<float>(static_cast<double>(mark) / static_cast<double>(length)),
                                       context);
            mark += step;
            if (!goOn)
                return false;
        }
        return true;
    };

    while (true) {
        in.read(block, sizeof block);
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        for (std::streamsize i = 0; i < got; ++i) {
            const char c = block[i];
            // At most 1023 bytes form a line, which leaves room for the closing zero. The byte
            // that ended the line, a line feed included, is stored as the first of the next; parse
            // skips it as a blank, and consumed counts it there.
            if (c == '\n' || lineLength == kLineCapacity - 1) {
                if (!handleLine())
                    return false;
                lineLength = 0;
            }
            line[lineLength++] = c;
        }
        // A short last block sets eof together with its data, so this is tested only after its
        // bytes are handled.
        if (in.eof())
            break;
    }
    // Bytes after the last line feed never form a line.
    return progress ? progress(1.0f, context) : true;
}

PrintmasterParamReader::PrintmasterParamReader(tavrel_storage_sys_s* sys, std::istream* in, double sampleRate_,
                                               uint32_t objectId)
    : PrintmasterParamLineFormat(sys, sampleRate_), in_(in), objectId_(objectId), block_(kBlockSize, '\0')
{
    line_.reserve(kLineCapacity);
    if (in_) {
        in_->clear();
        in_->seekg(0, std::ios::beg);
    }
}

bool PrintmasterParamReader::nextLine()
{
    // A line ends before a line feed or at kLineCapacity - 1 bytes; the byte that ended it
    // starts the next one, and bytes after the last line feed never form a line.
    if (carrying_) {
        // The old line is cleared only now because next still parses it after nextLine has
        // returned.
        line_.clear();
        line_.push_back(carried_);
        carrying_ = false;
    }
    while (true) {
        if (blockUsed_ == blockFill_) {
            if (ended_ || !in_)
                return false;
            in_->read(&block_[0], static_cast<std::streamsize>(block_.size()));
            const std::streamsize got = in_->gcount();
            // The bytes that came with the end of the stream are still served; ended_ only
            // prevents another read.
            if (got <= 0 || in_->eof())
                ended_ = true;
            blockUsed_ = 0;
            blockFill_ = got > 0 ? static_cast<size_t>(got) : 0;
            if (blockFill_ == 0)
                return false;
        }
        const char c = block_[blockUsed_++];
        if (c == '\n' || line_.size() == kLineCapacity - 1) {
            carried_ = c;
            carrying_ = true;
            return true;
        }
        line_.push_back(c);
    }
}

// If parse throws, out is unchanged and the refused line is already consumed, so a further call
// continues with the line after it.
bool PrintmasterParamReader::next(InputControlEvent& out)
{
    while (nextLine()) {
        const char* text = line_.c_str();
        while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f')
            ++text;
        if (std::strncmp(text, kTerminator, sizeof kTerminator - 1) == 0)
            continue;
        out = parse(line_.c_str());
        out.id = objectId_;
        return true;
    }
    return false;
}

void PrintmasterParamFile::writeEvent(const InputControlEvent& event)
{
    // Formatting comes first, so an event lacking attributes throws before any byte of it is
    // written, and does so even without a stream.
    const std::string text = format(event);
    if (out_)
        out_->write(text.data(), static_cast<std::streamsize>(text.size()));
}

void PrintmasterParamFile::writeEnd()
{
    if (!out_)
        return;
    // Eight bytes are the marker's seven characters and its line feed.
    out_->write("--END--\n", 8);
    out_->flush();
}

}  // namespace tavrel_storage
