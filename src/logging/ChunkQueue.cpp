#include "logging/ChunkQueue.h"

#include "logging/Logger.h"
#include "logging/Manager.h"

#include <cstring>
#include <locale>
#include <ostream>

namespace Orvane::Logging {

namespace {

// A value of up to eight bytes, filled four payload bytes at a time.
template <class T>
class UnchunkerT : public Unchunker {
public:
    void* reset() override {
        std::memset(bytes_, 0, sizeof bytes_);
        position_ = 0;
        last_ = -1;
        return bytes_;
    }
    void take(std::uint32_t payload) override {
        last_ = static_cast<std::int32_t>(payload);
        if (position_ >= sizeof bytes_) return;   // further payloads of an oversized value are dropped
        for (int i = 0; i < 4; ++i) bytes_[position_++] = static_cast<unsigned char>(payload >> (8 * i));
    }
    void print(std::ostream& out) override { out << value(); }

    T value() const {
        if constexpr (std::is_same_v<T, bool>) {
            return bytes_[0] | bytes_[1] | bytes_[2] | bytes_[3];   // any bit set is true
        } else {
            T v;
            std::memcpy(&v, bytes_, sizeof v);
            return v;
        }
    }

private:
    unsigned char bytes_[8] = {};
    std::size_t position_ = 0;
    std::int32_t last_ = -1;
};

template <>
void UnchunkerT<bool>::print(std::ostream& out) { out << (value() ? "true" : "false"); }
template <>
void UnchunkerT<Level>::print(std::ostream& out) { out << static_cast<std::int32_t>(value()); }

class UnchunkerString : public Unchunker {
public:
    void* reset() override {
        position_ = 0;
        buffer_[0] = '\0';
        return buffer_;
    }
    void take(std::uint32_t payload) override {
        // Room is always kept for the closing NUL.
        if (position_ + 4 > sizeof buffer_ - 1) return;
        for (int i = 0; i < 4; ++i) buffer_[position_++] = static_cast<char>(payload >> (8 * i));
    }
    void print(std::ostream& out) override {
        buffer_[position_] = '\0';
        out << buffer_;
    }
    std::string text() const { return std::string(buffer_, strnlen(buffer_, position_)); }

private:
    char buffer_[1024] = {};
    std::size_t position_ = 0;
};

// Decoders in a fixed order; decoderFor maps a type code to its index.
constexpr std::uint16_t kValueTypes[] = {'I', 'U', 'b', 'c', 'd', 'f', 'i', 'l', 's', 'u'};

std::uint16_t typeOf(std::uint64_t chunk) { return static_cast<std::uint16_t>(chunk >> 16); }
std::int16_t streamOf(std::uint64_t chunk) { return static_cast<std::int16_t>(chunk & 0xffff); }
std::uint32_t payloadOf(std::uint64_t chunk) { return static_cast<std::uint32_t>(chunk >> 32); }

}  // namespace

ChunkQueue::ChunkQueue()
    : slots_(new std::uint64_t[capacity]()), streams_(streamCount) {
    decoders_.push_back(std::make_unique<UnchunkerT<long long>>());
    decoders_.push_back(std::make_unique<UnchunkerT<unsigned long long>>());
    decoders_.push_back(std::make_unique<UnchunkerT<bool>>());
    decoders_.push_back(std::make_unique<UnchunkerT<char>>());
    decoders_.push_back(std::make_unique<UnchunkerT<double>>());
    decoders_.push_back(std::make_unique<UnchunkerT<float>>());
    decoders_.push_back(std::make_unique<UnchunkerT<int>>());
    decoders_.push_back(std::make_unique<UnchunkerT<Level>>());
    decoders_.push_back(std::make_unique<UnchunkerString>());
    decoders_.push_back(std::make_unique<UnchunkerT<unsigned int>>());
    text_.imbue(std::locale::classic());
}

ChunkQueue::~ChunkQueue() = default;

std::uint64_t ChunkQueue::makeChunk(std::int16_t stream, std::uint16_t type, std::uint32_t payload) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(stream)) |
           static_cast<std::uint64_t>(type) << 16 | static_cast<std::uint64_t>(payload) << 32;
}

void ChunkQueue::put(std::uint64_t chunk) {
    slots_[writePosition_ & mask_] = chunk;
    ++writePosition_;
}

Unchunker* ChunkQueue::decoderFor(std::uint16_t type) {
    for (std::size_t i = 0; i < std::size(kValueTypes); ++i)
        if (kValueTypes[i] == type) return decoders_[i].get();
    return nullptr;
}

void ChunkQueue::drain(Manager& manager) {
    while (static_cast<std::int32_t>(writePosition_ - readPosition_) > 0) {
        std::uint64_t& slot = slots_[readPosition_ & mask_];
        const std::uint64_t chunk = slot;
        if (typeOf(chunk) == 0) break;   // not yet written
        slot = 0;
        ++readPosition_;
        const std::int16_t stream = streamOf(chunk);
        if (stream < 0 || stream >= streamCount) continue;   // no such stream: dropped
        std::vector<std::uint64_t>& list = streams_[static_cast<std::size_t>(stream)];
        if (typeOf(chunk) == EndOfMessage) {
            decodeMessage(manager, list);
            list.clear();
        } else if (list.size() < maxMessageChunks) {
            list.push_back(chunk);
        }
    }
}

void ChunkQueue::decodeMessage(Manager& manager, const std::vector<std::uint64_t>& chunks) {
    std::string name;
    Level level = static_cast<Level>(0);
    text_.str(std::string());
    text_.clear();
    int completed = 0;
    Unchunker* current = nullptr;
    std::uint16_t currentType = 0;

    auto complete = [&] {
        if (!current) return;
        if (completed == 0 && currentType == String)
            name = static_cast<UnchunkerString*>(current)->text();
        else if (completed == 1 && currentType == LevelValue)
            level = static_cast<UnchunkerT<Level>*>(current)->value();
        else
            current->print(text_);
        ++completed;
    };

    for (std::uint64_t chunk : chunks) {
        const std::uint16_t type = typeOf(chunk);
        if (Unchunker* starting = decoderFor(type)) {
            complete();
            current = starting;
            currentType = type;
            current->reset();
        }
        if (current) current->take(payloadOf(chunk));
    }
    complete();

    LoggerEntry& entry = manager.findOrCreateEntry(name);
    Message message(entry, level);
    message << text_.str() << End();
}

ChunkMessage::ChunkMessage(std::int16_t stream, const std::string& loggerName, Level lvl) : stream_(stream) {
    text(loggerName);
    level(lvl);
}

ChunkMessage& ChunkMessage::text(const std::string& value) {
    // Four characters per payload, the last payload padded with NULs; a text that fills its
    // last payload gets one more so the NUL travels with it.
    const std::size_t payloads = value.size() / 4 + 1;
    for (std::size_t p = 0; p < payloads; ++p) {
        std::uint32_t payload = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t at = p * 4 + i;
            if (at < value.size()) payload |= static_cast<std::uint32_t>(static_cast<unsigned char>(value[at])) << (8 * i);
        }
        chunks_.push_back(ChunkQueue::makeChunk(stream_, p == 0 ? ChunkQueue::String : ChunkQueue::Continue, payload));
    }
    return *this;
}

ChunkMessage& ChunkMessage::level(Level value) {
    chunks_.push_back(ChunkQueue::makeChunk(stream_, ChunkQueue::LevelValue, static_cast<std::uint32_t>(value)));
    return *this;
}

ChunkMessage& ChunkMessage::value(int v) {
    chunks_.push_back(ChunkQueue::makeChunk(stream_, ChunkQueue::Int, static_cast<std::uint32_t>(v)));
    return *this;
}

ChunkMessage& ChunkMessage::value(unsigned int v) {
    chunks_.push_back(ChunkQueue::makeChunk(stream_, ChunkQueue::UnsignedInt, v));
    return *this;
}

ChunkMessage& ChunkMessage::value(bool v) {
    chunks_.push_back(ChunkQueue::makeChunk(stream_, ChunkQueue::Bool, v ? 1u : 0u));
    return *this;
}

ChunkMessage& ChunkMessage::value(char v) {
    chunks_.push_back(ChunkQueue::makeChunk(stream_, ChunkQueue::Char, static_cast<unsigned char>(v)));
    return *this;
}

ChunkMessage& ChunkMessage::value(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    chunks_.push_back(ChunkQueue::makeChunk(stream_, ChunkQueue::Float, bits));
    return *this;
}

ChunkMessage& ChunkMessage::value(long long v) {
    add64(ChunkQueue::LongLong, static_cast<std::uint64_t>(v));
    return *this;
}

ChunkMessage& ChunkMessage::value(unsigned long long v) {
    add64(ChunkQueue::UnsignedLongLong, v);
    return *this;
}

ChunkMessage& ChunkMessage::value(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    add64(ChunkQueue::Double, bits);
    return *this;
}

void ChunkMessage::add64(std::uint16_t type, std::uint64_t bits) {
    chunks_.push_back(ChunkQueue::makeChunk(stream_, type, static_cast<std::uint32_t>(bits)));
    chunks_.push_back(ChunkQueue::makeChunk(stream_, ChunkQueue::Continue, static_cast<std::uint32_t>(bits >> 32)));
}

std::vector<std::uint64_t> ChunkMessage::finish() {
    chunks_.push_back(ChunkQueue::makeChunk(stream_, ChunkQueue::EndOfMessage, 0));
    return std::move(chunks_);
}

}  // namespace Orvane::Logging
