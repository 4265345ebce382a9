// The logger configuration file ("logger.yaml"): a brace-and-colon text, despite its name,
//     loggers { DEFAULT { level: INFO output: vantor.log } BackEndProxy { level: DEBUG } }
//     chains { vantor.log : STDERR }
// with // and single-line /* */ comments.
#pragma once

#include "logging/Level.h"

#include <cstddef>
#include <iosfwd>
#include <string>

namespace Orvane::Logging {

class Manager;

// What a configuration file can set; the Manager is the real one.
class ConfigurationSink {
public:
    virtual ~ConfigurationSink() = default;
    virtual void setDefaultLevel(Level level) = 0;
    virtual void setDefaultOutput(const std::string& output) = 0;
    virtual void setLevel(const std::string& logger, Level level) = 0;
    virtual void setOutput(const std::string& logger, const std::string& output) = 0;
    virtual void followDefaultLevel(const std::string& logger) = 0;
    virtual void followDefaultOutput(const std::string& logger) = 0;
    virtual void chain(const std::string& from, const std::string& to) = 0;
};

// The file's text applied to a sink, with the same errors as below.
void readConfiguration(ConfigurationSink& sink, std::istream& in, std::ostream& errors);

// Applies the file to the manager. Errors that stop or skip part of the file are printed to
// `errors`; an unterminated comment, an unclosed group, an invalid level name and a chain
// that would loop raise std::runtime_error. Settings made before an error stay.
void readConfiguration(Manager& manager, const std::string& path, std::ostream& errors);

// The next token of the line from pos, or an empty token at its end.
std::string nextConfigToken(const std::string& line, std::size_t& pos);

// "FATAL" .. "TRACE"; anything else raises std::runtime_error "invalid level".
Level parseLevel(const std::string& text);

}  // namespace Orvane::Logging
