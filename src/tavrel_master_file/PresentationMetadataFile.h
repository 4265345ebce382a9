#pragma once

// The ".metadata" event file of a presentation: a line-oriented YAML subset. A header of
// key-value lines ends with "events"; each item then names a channel ("ID"), a sample position,
// and only the attributes that changed for that channel since its previous item. The writer keeps
// the last written state per channel to find the changes; the reader keeps the running state per
// channel and hands out full states. The owner opens the streams; this class never opens files.

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "print_master/Progress.h"
#include "print_master/StorageException.h"

struct tavrel_storage_sys_s;

namespace tavrel_storage {

class Logger;

// One channel's state in the event file, with the values a channel new to the file starts from.
struct ChannelState {
    uint32_t id = 0;
    uint64_t samplePos = 0;
    float x = 0.5f;
    float y = 0.5f;
    float z = 0.0f;
    uint8_t elevation = 1;
    uint32_t zones = 5;  // "all"
    float decorr = 0.0f;
    float size = 0.0f;
    float size3D[3] = {0.0f, 0.0f, 0.0f};
    float importance = 1.0f;
    uint8_t snap = 0;
    uint32_t rampLength = 0;
    float dialog = -1.0f;
    float music = -1.0f;
    float screenFactor = 0.0f;
    float depthFactor = 0.25f;
    uint8_t active = 1;
    float gain = 0.0f;  // dB; minus infinity allowed
    int32_t headTrackMode = -1;
    int32_t binauralRenderMode = -1;
    uint8_t trimBypass = 0;
    uint8_t written = 0;  // the writer has written an item for this channel

    // Takes a read event's state; the writer's flag is the caller's own and stays.
    void takeRead(const ChannelState& read)
    {
        const uint8_t keep = written;
        *this = read;
        written = keep;
    }
};

// The reader's position in its stream: always the next unprocessed line. Lines are read from the
// stream in large blocks and handed out in place, each ended by a zero where its line end was; the
// flags say what std::getline's would have left on the stream.
struct ReadEventsState {
    ReadEventsState(std::istream* stream_, ProgressCallback callback, void* user)
        : stream(stream_), progress(stream_, callback, user, 100)
    {
    }
    // Reads the next line into `line`, without its line end ("\n" or "\r\n"); false when no
    // line was left (eof and fail set). A last line without a line end sets eof.
    bool readLine();
    // Where the stream stands just after `line`.
    std::streamoff offset() const { return bufferOffset + std::streamoff(begin); }
    // Puts the reader just after the line that ended at `offset`; -1 puts it at the end.
    void seek(std::streamoff offset);
    // Makes `text` the current line (a saved position's).
    void setLine(const std::string& text);
    void clearLine() { line = std::string_view("", 0); }
    std::string lineText() const { return std::string(line); }

    std::istream* stream;
    std::string_view line{"", 0};  // a zero follows it
    bool eof = false;
    bool fail = false;
    StreamProgress progress;

private:
    // Reads more of the stream after what is buffered; false when nothing more came.
    bool fill();

    std::vector<char> buffer;
    size_t begin = 0;  // the next unread byte
    size_t end = 0;    // the end of the buffered bytes
    std::streamoff bufferOffset = 0;  // of buffer[0] in the stream
    bool streamEnded = false;
    std::string held;  // a line set from outside
};

class PresentationMetadataFile {
public:
    struct Exception : StorageException {};
    struct InvalidMetadataException : Exception {};
    struct UnsupportedMetadataVersionException : Exception {};

    // sampleRate: the presentation's rate when writing; 0 when reading (the file gives it).
    PresentationMetadataFile(tavrel_storage_sys_s* sys, double sampleRate);
    // The index points into this object's own state map.
    PresentationMetadataFile(const PresentationMetadataFile&) = delete;
    PresentationMetadataFile& operator=(const PresentationMetadataFile&) = delete;

    // Reading. Call startReadingEvents; while it and readNextEvent return true, take the event and
    // call updateReadProgress (false: stop); then finishReadingEvents.
    bool startReadingEvents(std::istream& stream, ProgressCallback progress, void* user);
    bool findMetadataEvents();
    bool getMetadataKeyValuePair(std::string& key, std::string& value);
    bool readNextEvent(ChannelState& out);
    // readNextEvent without the copy: the reader's own state of the event's channel, valid until
    // the next read; null where readNextEvent gives false.
    const ChannelState* readNextEventState();
    bool readNextEventLine(ChannelState*& state);
    bool updateReadProgress();
    bool finishReadingEvents();

    // Where the reader stands between two events, to come back to it later (a seek in a long
    // file goes back to the nearest saved position and reads on from there).
    struct ReadPosition {
        std::streamoff offset = -1;  // of the stream, just after `line`; -1 at its end
        std::string line;
        std::map<uint32_t, ChannelState> states;
        uint32_t currentId = 0xFFFFFFFFu;
        uint64_t lastSamplePos = 0;
    };
    ReadPosition saveReadPosition() const;
    void restoreReadPosition(const ReadPosition& saved);

    // Writing: header, events in time order, end of the list.
    void writeHeader(std::ostream& stream);
    // Appends an item with what changed; false (and nothing written) when the event comes before
    // the last one written or the stream is not good.
    bool writeEvent(std::ostream& stream, const ChannelState& event, bool isBedChannel, bool forceWrite);
    void writeEventsEnd(std::ostream& stream);

    // Strict value parsers; InvalidMetadataException after logging the text.
    float strtof(const char* text);
    // A gain: a number, or "-.inf" as the whole value for minus infinity.
    float readGain(const char* text);
    // Logs why [number, end) of a value's text is no number (invalidText when it is no number's
    // text at all) and throws InvalidMetadataException.
    [[noreturn]] void refuseNumber(const char* number, const char* end, const std::string& invalidText,
                                   const char* text) const;
    // An integer that is the whole value, within [minimum, maximum].
    int64_t integer(const char* text, int64_t minimum, int64_t maximum);
    int32_t strtoi(const char* text);
    uint64_t parseSamplePosition(const char* text);
    bool TrueOrFalseToBool(const char* text);
    uint32_t parseZones(const char* text);
    int32_t parseHeadTrackMode(const char* text);
    int32_t parseBinauralRenderMode(const char* text);

    double getSampleRate() const { return sampleRate; }
    // The file read, named in every refusal of its content.
    void setFileName(std::string name) { fileName = std::move(name); }
    // The kinds of value already said to be read at a limit, shared by every reader of one file:
    // each kind is said once however often the file is read again.
    void shareLimitNotes(std::shared_ptr<unsigned> notes) { limitNotes = std::move(notes); }

private:
    // Every item looks up its channel: small ids through a direct index of the map's nodes.
    ChannelState& channelState(uint32_t id)
    {
        if (id < stateIndex.size() && stateIndex[id])
            return *stateIndex[id];
        return addChannelState(id);
    }
    // The map's state of the channel, made if new, and its place in the index.
    ChannelState& addChannelState(uint32_t id);
    [[noreturn]] void invalid(const std::string& text) const;
    void log(const std::string& text, uint8_t level) const;
    // value ends the line's text at its terminating zero; the bytes before end (null: none past
    // the zero) may be read ahead.
    void readTriple(const char* value, const char* end, float out[3], const char* error);
    // A value the storage reads at the nearest of [low, high] is said to be, once per kind.
    enum LimitedKind : unsigned { posX, posY, posZ, sizeValue };
    void noteLimited(LimitedKind kind, float value, float low, float high);

    std::shared_ptr<ReadEventsState> readState;
    std::map<uint32_t, ChannelState> channelStates;
    // Nodes of channelStates by id, for ids below kIndexedIds; rebuilt as the lookups come.
    static constexpr uint32_t kIndexedIds = 4096;
    std::vector<ChannelState*> stateIndex;
    uint32_t currentId = 0xFFFFFFFFu;
    uint64_t lastSamplePos = 0;
    Logger* logger;
    double sampleRate;
    std::string fileName;
    std::shared_ptr<unsigned> limitNotes = std::make_shared<unsigned>(0u);
};

// Number texts of the event file, independent of the locale: floats in general notation with at
// most 7 significant digits (1, 0.25, -0, 1e-08).
std::string formatEventFloat(float value);

}  // namespace tavrel_storage
