// Exceptions of the MXF layer. Every failure of a reader or writer throws one of these;
// the message says what was wrong and where, and was also sent to the log sink.
#pragma once

#include <stdexcept>
#include <string>

namespace tavrel_storage::mxf {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file is not a well-formed MXF file of the kind asked for.
class FormatError : public Error {
public:
    using Error::Error;
};

// The operating system refused a read, write or open.
class IoError : public Error {
public:
    using Error::Error;
};

// Well-formed, but something this layer does not handle (encrypted essence, an unsupported edit rate).
class UnsupportedError : public Error {
public:
    using Error::Error;
};

// A call out of order or with arguments that cannot be used (write after finalize, frame index past the end).
class UsageError : public Error {
public:
    using Error::Error;
};

}  // namespace tavrel_storage::mxf
