// A ring of 64-bit chunks in which a message travels as typed values (logger name, level,
// then numbers, characters, booleans and texts) to be written by the manager's thread.
// Chunk layout, little-endian: bits 0-15 stream number (0 to 1023), bits 16-31 type code
// (0 empty slot, 10 end of message, the ten value codes start a value, any other code
// continues it), bits 32-63 payload. Created, filled and drained under the manager lock.
#pragma once

#include "logging/Level.h"

#include <array>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Orvane::Logging {

class Manager;

class Unchunker {
public:
    virtual void* reset() = 0;
    virtual void take(std::uint32_t payload) = 0;
    virtual void print(std::ostream& out) = 0;
    virtual ~Unchunker() = default;
};

class ChunkQueue {
public:
    static constexpr std::uint32_t capacity = 32768;
    static constexpr int streamCount = 1024;
    // Chunks kept for one unfinished message; later ones are dropped.
    static constexpr std::size_t maxMessageChunks = 4096;

    enum TypeCode : std::uint16_t {
        Continue = 1,
        EndOfMessage = 10,
        LongLong = 'I',
        UnsignedLongLong = 'U',
        Bool = 'b',
        Char = 'c',
        Double = 'd',
        Float = 'f',
        Int = 'i',
        LevelValue = 'l',
        String = 's',
        UnsignedInt = 'u',
    };

    ChunkQueue();
    ~ChunkQueue();

    static std::uint64_t makeChunk(std::int16_t stream, std::uint16_t type, std::uint32_t payload);

    std::uint32_t freeSlots() const { return capacity - (writePosition_ - readPosition_); }
    // Producer side; the caller checks freeSlots first.
    void put(std::uint64_t chunk);
    bool empty() const { return readPosition_ == writePosition_; }

    void drain(Manager& manager);

private:
    void decodeMessage(Manager& manager, const std::vector<std::uint64_t>& chunks);
    Unchunker* decoderFor(std::uint16_t type);

    // Positions only grow; their difference is the number of chunks in the ring.
    std::uint32_t readPosition_ = 0;
    std::uint32_t writePosition_ = 0;
    const std::uint32_t mask_ = capacity - 1;
    std::unique_ptr<std::uint64_t[]> slots_;
    std::vector<std::vector<std::uint64_t>> streams_;
    std::vector<std::unique_ptr<Unchunker>> decoders_;   // by value type, see decoderFor
    std::ostringstream text_;
};

// Builds the chunks of one message: its logger name, its level, then its values.
class ChunkMessage {
public:
    ChunkMessage(std::int16_t stream, const std::string& loggerName, Level level);
    explicit ChunkMessage(std::int16_t stream) : stream_(stream) {}

    ChunkMessage& text(const std::string& value);
    ChunkMessage& level(Level value);
    ChunkMessage& value(int v);
    ChunkMessage& value(unsigned int v);
    ChunkMessage& value(long long v);
    ChunkMessage& value(unsigned long long v);
    ChunkMessage& value(bool v);
    ChunkMessage& value(char v);
    ChunkMessage& value(float v);
    ChunkMessage& value(double v);
    // Appends the end-of-message chunk and returns every chunk.
    std::vector<std::uint64_t> finish();

private:
    void add64(std::uint16_t type, std::uint64_t bits);

    std::int16_t stream_;
    std::vector<std::uint64_t> chunks_;
};

}  // namespace Orvane::Logging
