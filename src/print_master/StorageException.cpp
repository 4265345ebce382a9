/*
 * Supplies the message lookup of the storage exceptions and anchors several interfaces of the
 * library. The text travels as Boost error info attached to the exception, and what() fetches it
 * through error_message_of. The buffer template is instantiated here for int32_t and float.
 */
#include "print_master/StorageException.h"

#include <boost/exception/get_error_info.hpp>

#include "print_master/AudioStorage.h"
#include "print_master/MultiChannelBuffer.h"
#include "print_master/PrintmasterStorage.h"
#include "print_master/PrintmasterStorageDesc.h"
#include "print_master/PrintmasterStorageFactory.h"

namespace tavrel_storage {

StorageException::~StorageException() noexcept = default;

const char* StorageException::what() const noexcept
{
    // The text belongs to the exception, so the returned pointer must not outlive it; an exception
    // without a message gets the fixed text.
    const std::string* text = error_message_of(*this);
    return text ? text->c_str() : "Unknown exception";
}

const std::string* error_message_of(const boost::exception& e)
{
    return boost::get_error_info<ErrorMessage>(e);
}

// Out-of-line destructors anchor each vtable and type_info in this library.
PrintmasterStorage::Exception::~Exception() noexcept = default;
PrintmasterStorageDesc::Exception::~Exception() noexcept = default;
AudioStorage::FileException::~FileException() noexcept = default;
AudioStorage::FormatException::~FormatException() noexcept = default;
PrintmasterStorage::~PrintmasterStorage() = default;
AudioStorage::~AudioStorage() = default;
PrintmasterStorageFactory::~PrintmasterStorageFactory() = default;

std::shared_ptr<PrintmasterStorageDesc> PrintmasterStorageFactory::callOpenDesc(const std::filesystem::path& path,
                                                                                const OpenOptions& options)
{
    // The copy ends with this call, so openDesc must not keep a reference to it.
    const OpenOptions copy = options;
    return openDesc(path, copy);
}

template class MultiChannelBuffer<int32_t>;
template class MultiChannelBuffer<float>;

}  // namespace tavrel_storage
