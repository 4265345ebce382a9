#pragma once

// Base of every exception family of the storage framework. An exception is a kind (its type) plus
// Boost error information: an optional message text and the throwing function, file and line.
// The families derive virtually from both std::exception and boost::exception, so a plug-in may
// catch either, and the core maps each type to one status.

#include <exception>
#include <string>

#include <boost/current_function.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>

#include "tavrel_storage/export.h"

namespace tavrel_storage {

using ErrorMessage = boost::error_info<struct ErrorMessageTag, std::string>;

class TAVREL_STORAGE_API StorageException : public virtual std::exception, public virtual boost::exception {
public:
    ~StorageException() noexcept override;
    // The message text, or "Unknown exception" when the thrower gave none.
    const char* what() const noexcept override;
};

// Text of an exception's error-message tag, or null.
TAVREL_STORAGE_API const std::string* error_message_of(const boost::exception& e);

}  // namespace tavrel_storage

// Throws an exception object with the message text and the throw location attached.
#define TAVREL_THROW_MSG(exception, text)                                                        \
    throw(exception) << ::tavrel_storage::ErrorMessage(text)                                     \
                     << ::boost::throw_function(BOOST_CURRENT_FUNCTION)                          \
                     << ::boost::throw_file(__FILE__) << ::boost::throw_line(static_cast<int>(__LINE__))

// Throws an exception object with only the throw location attached.
#define TAVREL_THROW(exception)                                                                  \
    throw(exception) << ::boost::throw_function(BOOST_CURRENT_FUNCTION)                          \
                     << ::boost::throw_file(__FILE__) << ::boost::throw_line(static_cast<int>(__LINE__))
