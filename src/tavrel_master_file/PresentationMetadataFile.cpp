// The reader of the ".metadata" event file and its strict value parsers.

#include "PresentationMetadataFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "PresentationMetadataText.h"
#include "TmfVersion.h"
#include "rules/DecimalText.h"
#include "rules/FieldLimits.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

using namespace metadata_text;

namespace {

constexpr uint32_t noChannel = 0xFFFFFFFFu;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// A blank, or one of '\t' '\n' '\v' '\f' '\r' (9 to 13).
bool isSpace(char c) { return c == ' ' || unsigned(c - '\t') < 5u; }

// One token of a header line: its text and where it starts. Blanks separate tokens; '-' and ':'
// are tokens of their own.
struct Token {
    std::string text;
    size_t start;
};

std::vector<Token> tokenize(const std::string& line)
{
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        if (isBlank(line[i])) {
            ++i;
        } else if (line[i] == '-' || line[i] == ':') {
            tokens.push_back({std::string(1, line[i]), i});
            ++i;
        } else {
            const size_t start = i;
            while (i < line.size() && !isBlank(line[i]) && line[i] != '-' && line[i] != ':')
                ++i;
            tokens.push_back({line.substr(start, i - start), start});
        }
    }
    return tokens;
}

bool firstTokenIsDash(std::string_view line)
{
    for (char c : line) {
        if (isBlank(c))
            continue;
        return c == '-';
    }
    return false;
}

// The keys of an item's lines, and the same keys by their length.
enum Key { objectID, ID, samplePos, pos, zones, size, size3D, snap, decorr, elevation, active, importance, gain,
           rampLength, trimBypass, dialog, music, screenFactor, depthFactor, headTrackMode, binauralRenderMode, none };
constexpr std::string_view itemKeys[] = {
    "objectID",   "ID",     "samplePos", "pos",          "zones",       "size",          "size3D",
    "snap",       "decorr", "elevation", "active",       "importance",  "gain",          "rampLength",
    "trimBypass", "dialog", "music",     "screenFactor", "depthFactor", "headTrackMode", "binauralRenderMode"};
constexpr size_t kLongestKey = 18;

struct KeysByLength {
    uint8_t count[kLongestKey + 1] = {};
    uint8_t keys[kLongestKey + 1][4] = {};
};

constexpr KeysByLength makeKeysByLength()
{
    KeysByLength table;
    for (size_t k = 0; k < none; ++k) {
        const size_t n = itemKeys[k].size();
        table.keys[n][table.count[n]++] = uint8_t(k);
    }
    return table;
}
constexpr KeysByLength keysByLength = makeKeysByLength();

// Blocks of the event file read at once.
constexpr size_t kReadBlock = size_t(1) << 20;

// Numbers: plain decimals by the one exact reader (rules/DecimalText.h) inline, the three an event
// has; every other text is read whole by read_whole_decimal, which gives the same correctly
// rounded values.

}  // namespace

PresentationMetadataFile::PresentationMetadataFile(tavrel_storage_sys_s* sys, double sampleRate_)
    : logger(tavrel_storage_get_logger(sys, "PresentationMetadataFile")), sampleRate(sampleRate_)
{
}

void PresentationMetadataFile::log(const std::string& text, uint8_t level) const
{
    const std::string line = level <= 2 && !fileName.empty() ? text + " (in " + fileName + ")" : text;
    tavrel_storage_log_event(logger->getSys(), logger->getName(), line.c_str(), level);
}

void PresentationMetadataFile::invalid(const std::string& text) const
{
    log(text, 2);
    TAVREL_THROW(InvalidMetadataException());
}

ChannelState& PresentationMetadataFile::addChannelState(uint32_t id)
{
    auto it = channelStates.find(id);
    if (it == channelStates.end()) {
        ChannelState start;
        start.id = id;
        it = channelStates.emplace(id, start).first;
    }
    if (id < kIndexedIds) {
        if (id >= stateIndex.size())
            stateIndex.resize(size_t(id) + 1, nullptr);
        stateIndex[id] = &it->second;
    }
    return it->second;
}

// ---- lines ----

bool ReadEventsState::fill()
{
    if (streamEnded)
        return false;
    // What is left of the current block moves to the front; a line longer than the buffer grows it.
    if (begin > 0) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        bufferOffset += std::streamoff(begin);
        end -= begin;
        begin = 0;
    }
    // One byte stays free behind the data for the zero after a last line without a line end.
    if (buffer.empty())
        buffer.resize(kReadBlock + 1);
    else if (end >= buffer.size() / 2)
        buffer.resize(buffer.size() * 2);
    const size_t room = buffer.size() - 1 - end;
    stream->read(buffer.data() + end, std::streamsize(room));
    const size_t got = size_t(stream->gcount());
    end += got;
    if (got < room)
        streamEnded = true;
    return got > 0;
}

namespace {

// The first line feed in [from, to), or null. Event lines are short: sixteen bytes at a time
// cost less than a library call per line.
const char* findLineFeed(const char* from, const char* to)
{
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    for (; to - from >= 16; from += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)));
        if (mask)
            return from + __builtin_ctz(mask);
    }
#endif
    return static_cast<const char*>(std::memchr(from, '\n', size_t(to - from)));
}

}  // namespace

bool ReadEventsState::readLine()
{
    size_t scanned = begin;
    for (;;) {
        if (end > scanned) {
            const void* feed = findLineFeed(buffer.data() + scanned, buffer.data() + end);
            if (feed) {
                const size_t at = size_t(static_cast<const char*>(feed) - buffer.data());
                char* start = buffer.data() + begin;
                size_t length = at - begin;
                // A carriage return in front of the line feed belongs to the line end.
                if (length > 0 && start[length - 1] == '\r')
                    --length;
                start[length] = '\0';
                line = std::string_view(start, length);
                begin = at + 1;
                return true;
            }
        }
        const size_t unread = end - begin;
        if (!fill())
            break;
        scanned = begin + unread;
    }
    if (begin == end) {
        clearLine();
        eof = fail = true;
        return false;
    }
    // The last line has no line end.
    char* start = buffer.data() + begin;
    size_t length = end - begin;
    if (start[length - 1] == '\r')
        --length;
    start[length] = '\0';
    line = std::string_view(start, length);
    begin = end;
    eof = true;
    return true;
}

void ReadEventsState::seek(std::streamoff offset)
{
    stream->clear();
    begin = end = 0;
    eof = fail = false;
    streamEnded = false;
    if (offset < 0) {
        stream->seekg(0, std::ios::end);
        stream->peek();
        const std::streamoff at = stream->tellg();
        bufferOffset = at < 0 ? 0 : at;
        streamEnded = true;
        eof = true;
    } else {
        stream->seekg(offset);
        bufferOffset = offset;
    }
}

void ReadEventsState::setLine(const std::string& text)
{
    held = text;
    line = std::string_view(held.c_str(), held.size());
}

// ---- reading ----

bool PresentationMetadataFile::startReadingEvents(std::istream& stream, ProgressCallback progress, void* user)
{
    readState = std::make_shared<ReadEventsState>(&stream, progress, user);
    if (!readState->readLine() || (readState->eof && readState->line.empty()))
        return false;
    // A file of one line without a line end has no room for "events".
    if (readState->eof)
        return false;
    return findMetadataEvents();
}

bool PresentationMetadataFile::getMetadataKeyValuePair(std::string& key, std::string& value)
{
    const std::string line = readState->lineText();
    const std::vector<Token> tokens = tokenize(line);
    size_t t = 0;
    if (t < tokens.size() && tokens[t].text == "-")
        ++t;
    if (t >= tokens.size() || t + 1 >= tokens.size() || tokens[t + 1].text != ":")
        invalid("Expecting <key>: <value> pair");
    key = tokens[t].text;
    value = t + 2 < tokens.size() ? line.substr(tokens[t + 2].start) : std::string();

    ReadEventsState& reader = *readState;
    if (reader.eof)
        return false;
    reader.readLine();
    if (reader.line.empty() && (reader.eof || reader.fail))
        return false;
    return !firstTokenIsDash(reader.line);
}

bool PresentationMetadataFile::findMetadataEvents()
{
    bool more = true;
    bool eventsFound = false;
    std::string rateText;  // the sampleRate value as written, when the key is there
    while (more) {
        std::string key, value;
        more = getMetadataKeyValuePair(key, value);
        if (key == "version") {
            // Read whole: "0.5.1x" is no 0.5.1.
            tavrel_storage_tmf::Version version;
            if (!tavrel_storage_tmf::Version::read(value, version) ||
                !tavrel_storage_tmf::isSupportedMetadataVersion(version)) {
                log("Unsupported metadata version: " + value, 2);
                TAVREL_THROW(UnsupportedMetadataVersionException());
            }
        } else if (key == "sampleRate") {
            // Written as a whole number of hertz.
            sampleRate = double(integer(value.c_str(), 0, std::numeric_limits<uint32_t>::max()));
            rateText = value;
        } else if (key == "events") {
            if (readState->line.find("[]") != std::string_view::npos) {
                // An empty list: nothing follows.
                readState->seek(-1);
                readState->clearLine();
            }
            eventsFound = true;
            break;
        }
    }
    if (sampleRate == 0.0) {
        log(rateText.empty() ? "Required sampleRate key is not found" : "Invalid sampleRate value: " + rateText, 2);
        TAVREL_THROW(Exception());
    }
    return eventsFound;
}

bool PresentationMetadataFile::readNextEvent(ChannelState& out)
{
    const ChannelState* state = readNextEventState();
    if (!state)
        return false;
    out.takeRead(*state);
    return true;
}

const ChannelState* PresentationMetadataFile::readNextEventState()
{
    const ReadEventsState& reader = *readState;
    // The last line of the file may still wait in `line` after the stream has ended.
    if (reader.stream->bad() || (reader.line.empty() && (reader.eof || reader.fail)))
        return nullptr;
    ChannelState* target = nullptr;
    if (currentId != noChannel) {
        target = &channelState(currentId);
        target->samplePos = lastSamplePos;
    }
    while (readNextEventLine(target)) {
    }
    return target;
}

void PresentationMetadataFile::readTriple(const char* value, const char* end, float out[3], const char* error)
{
    // "[" then three numbers, the first two each followed directly by ","; blanks may follow "["
    // and each comma; the closing bracket may be missing.
    const char* p = value;
    if (*p != '[')
        invalid(error + std::string(value));
    ++p;
    for (int i = 0; i < 3; ++i) {
        while (isSpace(*p))
            ++p;
        if (*p == '+' && p[1] != '-')
            ++p;
        double number;
        const char* after;
        // A plain decimal has at most 15 digits: never out of a float's range.
        if (read_plain_decimal(p, number, after, end)) {
            out[i] = float(number);
            p = after;
            if (i < 2) {
                if (*p != ',')
                    invalid(error + std::string(value));
                ++p;
            }
            continue;
        }
        // Anything else is one number up to the comma (the bracket or the line's end for the last).
        const char* stop = p;
        while (*stop && *stop != ',' && (i < 2 || (*stop != ']' && !isSpace(*stop))))
            ++stop;
        const char* numberEnd = stop;
        while (numberEnd > p && isSpace(numberEnd[-1]))
            --numberEnd;
        if (!read_whole_decimal(p, numberEnd, out[i]))
            refuseNumber(p, numberEnd, error + std::string(value), value);
        p = stop;
        if (i < 2) {
            if (*p != ',')
                invalid(error + std::string(value));
            ++p;
        }
    }
    while (isSpace(*p))
        ++p;
    if (*p == ']')
        ++p;
    while (isSpace(*p))
        ++p;
    if (*p)
        invalid(error + std::string(value));
}

void PresentationMetadataFile::noteLimited(LimitedKind kind, float value, float low, float high)
{
    // The room is the box from -1 to 1 (sizes from 0 to 1): the storage reads a value outside it
    // at its edge. A NaN is no number the reader takes.
    if (!(value < low || value > high) || (*limitNotes & (1u << kind)))
        return;
    *limitNotes |= 1u << kind;
    static const char* const names[] = {"pos x", "pos y", "pos z", "size"};
    const std::string name = names[kind];
    log("The " + name + " of ID " + std::to_string(currentId) + " at sample " + std::to_string(lastSamplePos) +
            " is " + formatEventFloat(value) + ", outside " + formatEventFloat(low) + " to " +
            formatEventFloat(high) + ": it is read as " + formatEventFloat(value < low ? low : high) +
            ", as is every " + name + " outside that range (in " + fileName + ")",
        3);
}

bool PresentationMetadataFile::readNextEventLine(ChannelState*& state)
{
    ReadEventsState& reader = *readState;
    const std::string_view line = reader.line;
    if (line.size() >= 4) {
        // The key starts after the item's indent ("  - " or four blanks) and ends at a colon.
        const char* text = line.data() + 4;
        const size_t textSize = line.size() - 4;
        // No key holds a colon, so a key matches only where the first colon follows it. The two
        // keys of almost every item, the only ones of their lengths, are told at once; a line
        // shorter than them ends in its zero, which is no colon.
        const size_t limit = std::min(textSize, kLongestKey + 1);
        size_t n = 0;
        Key key = none;
        if (text[0] == 'I' && text[1] == 'D' && text[2] == ':') {
            n = 2;
            key = ID;
        } else if (text[0] == 'p' && text[1] == 'o' && text[2] == 's' && text[3] == ':') {
            n = 3;
            key = pos;
        } else {
            while (n < limit && text[n] != ':')
                ++n;
        }
        if (key == none && n < limit) {
            for (uint8_t i = 0; i < keysByLength.count[n]; ++i) {
                const uint8_t k = keysByLength.keys[n][i];
                size_t same = 0;
                while (same < n && text[same] == itemKeys[k][same])
                    ++same;
                if (same == n) {
                    key = Key(k);
                    break;
                }
            }
        }
        if (key != none) {
            // One blank after the colon is assumed; a line that ends there has an empty value.
            // The value ends at the zero after the line.
            const char* v = textSize > n + 2 ? text + n + 2 : "";
            const char* const value = v;
            // The bytes up to the line's end may be read ahead.
            const char* const valueEnd = textSize > n + 2 ? line.data() + line.size() : nullptr;
            if (key == ID || key == objectID) {
                // An object's number is its channel ID less the ten bed channels.
                const int64_t first = key == objectID ? 10 : 0;
                currentId = uint32_t(first + integer(v, 0, std::numeric_limits<uint32_t>::max() - first));
                state = &channelState(currentId);
                state->id = currentId;
                state->samplePos = lastSamplePos;
            } else if (!state) {
                // The writer always starts an item with its channel; without one the value would
                // be lost.
                invalid("Event value before any channel ID: " + std::string(line));
            } else {
                switch (key) {
                case samplePos:
                    lastSamplePos = parseSamplePosition(v);
                    state->samplePos = lastSamplePos;
                    break;
                case pos: {
                    float p[3];
                    readTriple(value, valueEnd, p, "Invalid pos value format: ");
                    noteLimited(posX, p[0], -1.0f, 1.0f);
                    noteLimited(posY, p[1], -1.0f, 1.0f);
                    noteLimited(posZ, p[2], kLowestHeight, 1.0f);
                    state->x = p[0] * 0.5f + 0.5f;
                    state->y = 0.5f - p[1] * 0.5f;
                    state->z = p[2];
                    break;
                }
                case size:
                    state->size = strtof(v);
                    noteLimited(sizeValue, state->size, 0.0f, 1.0f);
                    state->size3D[0] = state->size3D[1] = state->size3D[2] = 0.0f;
                    break;
                case size3D: {
                    float s[3];
                    readTriple(value, valueEnd, s, "Invalid size3D value: ");
                    if (std::fabs(s[1] - s[0]) < floatTolerance && std::fabs(s[2] - s[0]) < floatTolerance) {
                        std::copy(s, s + 3, state->size3D);
                        state->size = s[0];
                        noteLimited(sizeValue, state->size, 0.0f, 1.0f);
                    } else {
                        invalid("Unsupported size3D value: " + std::string(value));
                    }
                    break;
                }
                case snap: state->snap = TrueOrFalseToBool(v); break;
                case elevation: state->elevation = TrueOrFalseToBool(v); break;
                case active: state->active = TrueOrFalseToBool(v); break;
                case trimBypass: state->trimBypass = TrueOrFalseToBool(v); break;
                case decorr: state->decorr = strtof(v); break;
                case importance: state->importance = strtof(v); break;
                case dialog: state->dialog = strtof(v); break;
                case music: state->music = strtof(v); break;
                case screenFactor: state->screenFactor = strtof(v); break;
                case depthFactor: state->depthFactor = strtof(v); break;
                case gain: state->gain = readGain(v); break;
                case rampLength:
                    // What the writer writes: any 32-bit count.
                    state->rampLength = uint32_t(integer(v, 0, std::numeric_limits<uint32_t>::max()));
                    break;
                case zones: state->zones = parseZones(v); break;
                case headTrackMode: state->headTrackMode = parseHeadTrackMode(v); break;
                case binauralRenderMode: state->binauralRenderMode = parseBinauralRenderMode(v); break;
                default: break;
                }
            }
        }
    }

    reader.clearLine();
    if (reader.eof)
        return false;
    reader.readLine();
    const std::string_view next = reader.line;
    // An item starts where the line's first '-' is its third character.
    if (!next.empty())
        return !(next.size() > 2 && next[0] != '-' && next[1] != '-' && next[2] == '-');
    return !reader.eof && !reader.fail;
}

bool PresentationMetadataFile::updateReadProgress()
{
    if (!readState)
        return true;
    ReadEventsState& reader = *readState;
    if (reader.eof || reader.fail)
        return reader.progress.update(reader.progress.total);
    return reader.progress.update(uint64_t(reader.offset()));
}

bool PresentationMetadataFile::finishReadingEvents()
{
    readState.reset();
    return true;
}

PresentationMetadataFile::ReadPosition PresentationMetadataFile::saveReadPosition() const
{
    ReadPosition saved;
    const ReadEventsState& reader = *readState;
    saved.offset = reader.eof || reader.fail ? -1 : reader.offset();
    saved.line = reader.lineText();
    saved.states = channelStates;
    saved.currentId = currentId;
    saved.lastSamplePos = lastSamplePos;
    return saved;
}

void PresentationMetadataFile::restoreReadPosition(const ReadPosition& saved)
{
    readState->seek(saved.offset);
    readState->setLine(saved.line);
    channelStates = saved.states;
    stateIndex.clear();
    currentId = saved.currentId;
    lastSamplePos = saved.lastSamplePos;
}

// ---- value parsers ----

void PresentationMetadataFile::refuseNumber(const char* number, const char* end, const std::string& invalidText,
                                            const char* text) const
{
    // Said as the reader always said it: a number out of a float's range, not a number, or no
    // number at all.
    switch (decimal_fault(number, end)) {
    case DecimalFault::None:
    case DecimalFault::OutOfRange: invalid(std::string("Double value out of range: ") + text);
    case DecimalFault::NotANumber: invalid(std::string("Double value is not a number: ") + text);
    case DecimalFault::Invalid: break;
    }
    invalid(invalidText);
}

float PresentationMetadataFile::strtof(const char* text)
{
    // The value is the rest of the line, blanks around it aside: "1,5" is no number.
    const char* p = text;
    const char* end = nullptr;
    trim_blanks(p, end);
    double plain;
    const char* after;
    if (read_plain_decimal(p, plain, after) && after == end)
        return float(plain);
    float value;
    if (!read_whole_decimal(p, end, value))
        refuseNumber(p, end, std::string("Invalid double value: ") + text, text);
    return value;
}

float PresentationMetadataFile::readGain(const char* text)
{
    // Minus infinity has its own text, the writer's, and only when that is the whole value.
    const char* begin = text;
    const char* end = nullptr;
    trim_blanks(begin, end);
    constexpr char kMinusInfinity[] = "-.inf";
    if (std::size_t(end - begin) == sizeof kMinusInfinity - 1 &&
        std::memcmp(begin, kMinusInfinity, sizeof kMinusInfinity - 1) == 0)
        return -std::numeric_limits<float>::infinity();
    return strtof(text);
}

int64_t PresentationMetadataFile::integer(const char* text, int64_t minimum, int64_t maximum)
{
    // The whole value, blanks around it aside.
    const char* begin = text;
    const char* end = nullptr;
    trim_blanks(begin, end);
    int64_t value = 0;
    switch (read_whole_integer(begin, end, minimum, maximum, value)) {
    case IntegerFault::Invalid: invalid(std::string("Invalid integer value: ") + text);
    case IntegerFault::OutOfRange: invalid(std::string("Integer value out of range: ") + text);
    case IntegerFault::None: break;
    }
    return value;
}

int32_t PresentationMetadataFile::strtoi(const char* text)
{
    return int32_t(integer(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Sample positions are 64-bit: a master longer than 2^31 samples must read back.
uint64_t PresentationMetadataFile::parseSamplePosition(const char* text)
{
    return uint64_t(integer(text, 0, std::numeric_limits<int64_t>::max()));
}

bool PresentationMetadataFile::TrueOrFalseToBool(const char* text)
{
    if (std::strstr(text, "true"))
        return true;
    if (std::strstr(text, "false"))
        return false;
    log(std::string("Unexpected boolean value: ") + text, 2);
    TAVREL_THROW(InvalidMetadataException());
}

namespace {

std::string trimmedName(const char* text)
{
    std::string name(text);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\n' || name.back() == '\r' || name.back() == '\t'))
        name.pop_back();
    return name;
}

}  // namespace

uint32_t PresentationMetadataFile::parseZones(const char* text)
{
    int32_t value;
    if (!valueOf(zonesNames, trimmedName(text), value)) {
        log(std::string("Unsupported zones: ") + text, 2);
        throw InvalidMetadataException();
    }
    return uint32_t(value);
}

int32_t PresentationMetadataFile::parseHeadTrackMode(const char* text)
{
    int32_t value;
    if (!valueOf(headTrackModeNames, trimmedName(text), value)) {
        log(std::string("Unsupported headTrackMode: ") + text, 2);
        throw InvalidMetadataException();
    }
    return value;
}

int32_t PresentationMetadataFile::parseBinauralRenderMode(const char* text)
{
    int32_t value;
    if (!valueOf(binauralRenderModeNames, trimmedName(text), value)) {
        log(std::string("Unsupported binauralRenderMode: ") + text, 2);
        throw InvalidMetadataException();
    }
    return value;
}

// ---- writing ----
}  // namespace tavrel_storage
