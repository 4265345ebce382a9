// The reader of the ".metadata" event file and its strict value parsers.

#include "PresentationMetadataFile.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "PresentationMetadataText.h"
#include "TmfVersion.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

using namespace metadata_text;

namespace {

constexpr uint32_t noChannel = 0xFFFFFFFFu;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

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

bool firstTokenIsDash(const std::string& line)
{
    for (char c : line) {
        if (isBlank(c))
            continue;
        return c == '-';
    }
    return false;
}

// Reads one line; a carriage return in front of the line feed belongs to the line end.
bool readLine(std::istream& stream, std::string& line)
{
    std::getline(stream, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return !stream.fail();
}

// A leniently read integer: white space and a sign may lead; no digits read 0; saturates.
bool lenientInteger(const char* text, int64_t& value)
{
    while (isSpace(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    if (*text < '0' || *text > '9')
        return false;
    uint64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        magnitude = std::min<uint64_t>(magnitude * 10 + uint64_t(*text - '0'), uint64_t(1) << 40);
    value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    return true;
}

// Base-10 integer after optional white space and sign; trailing text is ignored.
enum class IntegerParse { ok, none, range };

IntegerParse parseInteger(const char* text, int64_t minimum, int64_t maximum, int64_t& value)
{
    while (isSpace(*text))
        ++text;
    if (*text == '+' && text[1] != '-')
        ++text;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    if (result.ec == std::errc::invalid_argument)
        return IntegerParse::none;
    if (result.ec == std::errc::result_out_of_range || value < minimum || value > maximum)
        return IntegerParse::range;
    return IntegerParse::ok;
}

}  // namespace

PresentationMetadataFile::PresentationMetadataFile(tavrel_storage_sys_s* sys, double sampleRate_)
    : logger(tavrel_storage_get_logger(sys, "PresentationMetadataFile")), sampleRate(sampleRate_)
{
}

void PresentationMetadataFile::log(const std::string& text, uint8_t level) const
{
    tavrel_storage_log_event(logger->getSys(), logger->getName(), text.c_str(), level);
}

void PresentationMetadataFile::invalid(const std::string& text) const
{
    log(text, 2);
    TAVREL_THROW(InvalidMetadataException());
}

ChannelState& PresentationMetadataFile::channelState(uint32_t id)
{
    // Every item looks up its channel: small ids go through a direct index of the map's nodes.
    if (id < kIndexedIds) {
        if (id < stateIndex.size() && stateIndex[id])
            return *stateIndex[id];
    }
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

// ---- reading ----

bool PresentationMetadataFile::startReadingEvents(std::istream& stream, ProgressCallback progress, void* user)
{
    readState = std::make_shared<ReadEventsState>(&stream, progress, user);
    if (!readLine(stream, readState->line) || (stream.eof() && readState->line.empty()))
        return false;
    // A file of one line without a line end has no room for "events".
    if (stream.eof())
        return false;
    return findMetadataEvents();
}

bool PresentationMetadataFile::getMetadataKeyValuePair(std::string& key, std::string& value)
{
    std::string& line = readState->line;
    const std::vector<Token> tokens = tokenize(line);
    size_t t = 0;
    if (t < tokens.size() && tokens[t].text == "-")
        ++t;
    if (t >= tokens.size() || t + 1 >= tokens.size() || tokens[t + 1].text != ":")
        invalid("Expecting <key>: <value> pair");
    key = tokens[t].text;
    value = t + 2 < tokens.size() ? line.substr(tokens[t + 2].start) : std::string();

    std::istream& stream = *readState->stream;
    if (stream.eof())
        return false;
    readLine(stream, line);
    if (line.empty() && (stream.eof() || stream.fail()))
        return false;
    return !firstTokenIsDash(line);
}

bool PresentationMetadataFile::findMetadataEvents()
{
    bool more = true;
    bool eventsFound = false;
    while (more) {
        std::string key, value;
        more = getMetadataKeyValuePair(key, value);
        if (key == "version") {
            if (!tavrel_storage_tmf::isSupportedMetadataVersion(tavrel_storage_tmf::Version(value))) {
                log("Unsupported metadata version: " + value, 2);
                TAVREL_THROW(UnsupportedMetadataVersionException());
            }
        } else if (key == "sampleRate") {
            sampleRate = strtof(value.c_str());
        } else if (key == "events") {
            if (readState->line.find("[]") != std::string::npos) {
                // An empty list: nothing follows.
                readState->stream->seekg(0, std::ios::end);
                readState->stream->peek();
                readState->line.clear();
            }
            eventsFound = true;
            break;
        }
    }
    if (sampleRate == 0.0) {
        log("Required sampleRate key is not found", 2);
        TAVREL_THROW(Exception());
    }
    return eventsFound;
}

bool PresentationMetadataFile::readNextEvent(ChannelState& out)
{
    std::istream& stream = *readState->stream;
    // The last line of the file may still wait in `line` after the stream has ended.
    if (stream.bad() || (readState->line.empty() && (stream.eof() || stream.fail())))
        return false;
    ChannelState* target = nullptr;
    if (currentId != noChannel) {
        target = &channelState(currentId);
        target->samplePos = lastSamplePos;
    }
    while (readNextEventLine(target)) {
    }
    if (!target)
        return false;
    const uint8_t written = out.written;
    out = *target;
    out.written = written;
    return true;
}

void PresentationMetadataFile::readTriple(std::string_view value, float out[3], const char* error)
{
    // "[" then three numbers, the first two each followed directly by ","; blanks may follow "["
    // and each comma; the closing bracket may be missing.
    const char* p = value.data();
    if (*p != '[')
        invalid(error + std::string(value));
    ++p;
    for (int i = 0; i < 3; ++i) {
        while (isSpace(*p))
            ++p;
        const char* end = p + std::strlen(p);
        if (*p == '+' && p[1] != '-')
            ++p;
        double number;
        const auto result = std::from_chars(p, end, number);
        if (result.ec == std::errc::invalid_argument)
            invalid(error + std::string(value));
        if (result.ec == std::errc::result_out_of_range) {
            log("Double value out of range: " + std::string(value), 2);
            TAVREL_THROW(InvalidMetadataException());
        }
        if (std::isnan(number)) {
            log("Double value is not a number: " + std::string(value), 2);
            TAVREL_THROW(InvalidMetadataException());
        }
        out[i] = std::fabs(number) > std::numeric_limits<float>::max()
                     ? (number < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity())
                     : float(number);
        p = result.ptr;
        if (i < 2) {
            if (*p != ',')
                invalid(error + std::string(value));
            ++p;
        }
    }
}

bool PresentationMetadataFile::readNextEventLine(ChannelState*& state)
{
    std::string& line = readState->line;
    enum Key { objectID, ID, samplePos, pos, zones, size, size3D, snap, decorr, elevation, active, importance, gain,
               rampLength, trimBypass, dialog, music, screenFactor, depthFactor, headTrackMode, binauralRenderMode,
               none };
    static constexpr std::string_view keys[] = {
        "objectID", "ID",         "samplePos", "pos",   "zones",      "size",         "size3D",
        "snap",     "decorr",     "elevation", "active", "importance", "gain",        "rampLength",
        "trimBypass", "dialog",   "music",     "screenFactor", "depthFactor", "headTrackMode", "binauralRenderMode"};
    if (line.size() >= 4) {
        // The key starts after the item's indent ("  - " or four blanks) and ends at a colon.
        const char* text = line.c_str() + 4;
        const size_t textSize = line.size() - 4;
        Key key = none;
        size_t n = 0;
        for (size_t k = 0; k < none; ++k) {
            n = keys[k].size();
            if (textSize > n && text[n] == ':' && std::memcmp(text, keys[k].data(), n) == 0) {
                key = Key(k);
                break;
            }
        }
        if (key != none) {
            // One blank after the colon is assumed; a line that ends there has an empty value.
            const char* v = textSize > n + 2 ? text + n + 2 : "";
            const std::string_view value(v);
            if (key == ID || key == objectID) {
                int64_t id = 0;
                if (!lenientInteger(v, id))
                    invalid("Invalid integer value: " + std::string(value));
                if (key == objectID)
                    id += 10;
                id = std::max<int64_t>(std::min<int64_t>(id, 0xFFFFFFFFll), std::numeric_limits<int32_t>::min());
                currentId = uint32_t(id);
                state = &channelState(currentId);
                state->id = currentId;
                state->samplePos = lastSamplePos;
            } else if (!state) {
                // The writer always starts an item with its channel; without one the value would
                // be lost.
                invalid("Event value before any channel ID: " + line);
            } else {
                switch (key) {
                case samplePos:
                    lastSamplePos = parseSamplePosition(v);
                    state->samplePos = lastSamplePos;
                    break;
                case pos: {
                    float p[3];
                    readTriple(value, p, "Invalid pos value format: ");
                    state->x = p[0] * 0.5f + 0.5f;
                    state->y = 0.5f - p[1] * 0.5f;
                    state->z = p[2];
                    break;
                }
                case size:
                    state->size = strtof(v);
                    state->size3D[0] = state->size3D[1] = state->size3D[2] = 0.0f;
                    break;
                case size3D: {
                    float s[3];
                    readTriple(value, s, "Invalid size3D value: ");
                    if (std::fabs(s[1] - s[0]) < floatTolerance && std::fabs(s[2] - s[0]) < floatTolerance) {
                        std::copy(s, s + 3, state->size3D);
                        state->size = s[0];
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
                case gain:
                    state->gain = value.find("-.inf") != std::string_view::npos
                                      ? -std::numeric_limits<float>::infinity()
                                      : strtof(v);
                    break;
                case rampLength: state->rampLength = uint32_t(strtoi(v)); break;
                case zones: state->zones = parseZones(v); break;
                case headTrackMode: state->headTrackMode = parseHeadTrackMode(v); break;
                case binauralRenderMode: state->binauralRenderMode = parseBinauralRenderMode(v); break;
                default: break;
                }
            }
        }
    }

    line.clear();
    std::istream& stream = *readState->stream;
    if (stream.eof())
        return false;
    readLine(stream, line);
    if (!line.empty())
        return line.find('-') != 2;
    return !stream.eof() && !stream.fail();
}

bool PresentationMetadataFile::updateReadProgress()
{
    if (!readState)
        return true;
    std::istream& stream = *readState->stream;
    // tellg would fail on a stream that has reached its end.
    if (stream.eof() || stream.fail())
        return readState->progress.update(readState->progress.total);
    const std::streamoff position = stream.tellg();
    return readState->progress.update(position < 0 ? readState->progress.total : uint64_t(position));
}

bool PresentationMetadataFile::finishReadingEvents()
{
    readState.reset();
    return true;
}

PresentationMetadataFile::ReadPosition PresentationMetadataFile::saveReadPosition() const
{
    ReadPosition saved;
    std::istream& stream = *readState->stream;
    saved.offset = stream.eof() || stream.fail() ? -1 : std::streamoff(stream.tellg());
    saved.line = readState->line;
    saved.states = channelStates;
    saved.currentId = currentId;
    saved.lastSamplePos = lastSamplePos;
    return saved;
}

void PresentationMetadataFile::restoreReadPosition(const ReadPosition& saved)
{
    std::istream& stream = *readState->stream;
    stream.clear();
    if (saved.offset < 0) {
        stream.seekg(0, std::ios::end);
        stream.peek();
    } else {
        stream.seekg(saved.offset);
    }
    readState->line = saved.line;
    channelStates = saved.states;
    stateIndex.clear();
    currentId = saved.currentId;
    lastSamplePos = saved.lastSamplePos;
}

// ---- value parsers ----

float PresentationMetadataFile::strtof(const char* text)
{
    const char* p = text;
    while (isSpace(*p))
        ++p;
    if (*p == '+' && p[1] != '-')
        ++p;
    double value;
    const auto result = std::from_chars(p, p + std::strlen(p), value);
    if (result.ec == std::errc::invalid_argument) {
        log(std::string("Invalid double value: ") + text, 2);
        TAVREL_THROW(InvalidMetadataException());
    }
    if (result.ec == std::errc::result_out_of_range) {
        log(std::string("Double value out of range: ") + text, 2);
        TAVREL_THROW(InvalidMetadataException());
    }
    if (std::isnan(value)) {
        log(std::string("Double value is not a number: ") + text, 2);
        TAVREL_THROW(InvalidMetadataException());
    }
    if (std::fabs(value) > std::numeric_limits<float>::max())
        return value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return float(value);
}

int32_t PresentationMetadataFile::strtoi(const char* text)
{
    int64_t value = 0;
    switch (parseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), value)) {
    case IntegerParse::none:
        log(std::string("Invalid integer value: ") + text, 2);
        TAVREL_THROW(InvalidMetadataException());
    case IntegerParse::range:
        log("Integer value out of range", 2);
        TAVREL_THROW(InvalidMetadataException());
    case IntegerParse::ok:
        break;
    }
    return int32_t(value);
}

// Sample positions are 64-bit: a master longer than 2^31 samples must read back.
uint64_t PresentationMetadataFile::parseSamplePosition(const char* text)
{
    int64_t value = 0;
    switch (parseInteger(text, 0, std::numeric_limits<int64_t>::max(), value)) {
    case IntegerParse::none:
        log(std::string("Invalid integer value: ") + text, 2);
        TAVREL_THROW(InvalidMetadataException());
    case IntegerParse::range:
        log("Integer value out of range", 2);
        TAVREL_THROW(InvalidMetadataException());
    case IntegerParse::ok:
        break;
    }
    return uint64_t(value);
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
