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

protected:
    double sampleRate;
    const Logger* logger;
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

}  // namespace tavrel_storage
