#pragma once

// The ".prm" event file of one object: one event per line ("time x y z zone size [hrc decorr]"),
// closed by "--END--". Times are seconds; the storage always uses 48000 samples per second.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "print_master/InputControlEvent.h"
#include "print_master/PrintmasterStorage.h"
#include "print_master/StorageException.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

class PrintmasterParamLineFormat {
public:
    // A field of a line cannot be read; the message went to the log.
    struct Exception : StorageException {};
    // An event lacks an attribute that every line carries.
    struct InvalidAttributesException : Exception {};

    PrintmasterParamLineFormat(tavrel_storage_sys_s* sys, double sampleRate);

    InputControlEvent parse(const char* line) const;
    // One line, its line feed included.
    std::string format(const InputControlEvent& event) const;
    uint64_t secondsToSamples(double seconds) const;

    // A value outside its range is read at the nearest limit (x, y and size from 0 to 1, z from
    // the floor): the first of each kind that parse met, for its reader to say so.
    enum LimitedKind : unsigned { limitedX, limitedY, limitedZ, limitedSize, limitedKinds };
    struct Limited {
        bool met = false;
        double value = 0.0;    // as the line has it
        float readAs = 0.0f;   // the limit it is read at
        double seconds = 0.0;  // the event's time
    };
    const Limited& limited(LimitedKind kind) const { return limited_[kind]; }
    static const char* limitedName(LimitedKind kind);

protected:
    double sampleRate;
    const Logger* logger;

private:
    mutable Limited limited_[limitedKinds];
};

class PrintmasterParamFile : public PrintmasterParamLineFormat {
public:
    using Sink = std::function<void(const InputControlEvent&)>;

    // Streams are not owned; the caller keeps them open while the object is used.
    PrintmasterParamFile(tavrel_storage_sys_s* sys, std::istream* in, double sampleRate);
    PrintmasterParamFile(tavrel_storage_sys_s* sys, std::ostream* out, double sampleRate);

    // Reads the whole stream from its start. False when the progress callback asked to stop.
    bool readEvents(uint32_t objectId, Sink sink, ProgressCallback progress, void* context);
    void writeEvent(const InputControlEvent& event);
    void writeEnd();

private:
    std::istream* in_ = nullptr;
    std::ostream* out_ = nullptr;
};

// Reads the events of a ".prm" stream one at a time from its start, splitting lines exactly as
// PrintmasterParamFile::readEvents does; for readers that keep only what lies ahead of them.
class PrintmasterParamReader : public PrintmasterParamLineFormat {
public:
    // The stream is not owned.
    PrintmasterParamReader(tavrel_storage_sys_s* sys, std::istream* in, double sampleRate, uint32_t objectId);

    // The next event; false at the end of the stream. Throws as parse does.
    bool next(InputControlEvent& out);

private:
    // The next ended line into line_; false at the end of the stream.
    bool nextLine();

    std::istream* in_;
    uint32_t objectId_;
    std::string block_;
    size_t blockUsed_ = 0;
    size_t blockFill_ = 0;
    std::string line_;
    char carried_ = 0;
    bool carrying_ = false;
    bool ended_ = false;
};

}  // namespace tavrel_storage
