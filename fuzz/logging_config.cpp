// Fuzzes the logger configuration reader; settings go to a sink that only checks them.
#include "logging/Configuration.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Runs the configuration reader over each input as an in-memory stream. The sink's overrides are
// all empty, so a parsed level, output or chain goes no further than the call that reports it.
class NullSink : public Orvane::Logging::ConfigurationSink {
public:
    void setDefaultLevel(Orvane::Logging::Level) override {}
    void setDefaultOutput(const std::string&) override {}
    void setLevel(const std::string&, Orvane::Logging::Level) override {}
    void setOutput(const std::string&, const std::string&) override {}
    void followDefaultLevel(const std::string&) override {}
    void followDefaultOutput(const std::string&) override {}
    void chain(const std::string&, const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The explicit size keeps NUL bytes in the text and spares the data a terminator.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream errors;
    NullSink sink;
    // A std::runtime_error counts as a refusal; an exception of another type escapes and ends the
    // run.
    try {
        Orvane::Logging::readConfiguration(sink, in, errors);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
