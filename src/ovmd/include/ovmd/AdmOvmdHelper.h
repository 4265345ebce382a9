#pragma once

// Entry point through which the rest of the system converts a whole OVMD block to and from YAML
// text. Each call builds its own codec (restricted: only the keys a user may edit in a sidecar),
// turns the codec's value report and exceptions into lines for the caller's callbacks, and
// releases the codec before it returns.

#include <functional>
#include <string>

#include <boost/exception/exception.hpp>

#include "ovmd/OvmdMetadata.h"
#include "ovmd/OvmdYamlCodec.h"
#include "tavrel_storage/export.h"

namespace tavrel_storage {

class TAVREL_STORAGE_API AdmOvmdHelper {
public:
    // Thrown after the details went to a callback; carries no text of its own.
    struct TAVREL_STORAGE_API Exception : virtual boost::exception, virtual std::exception {
        const char* what() const noexcept override;
    };

    // Receives one line; an empty callback is skipped.
    using Callback = std::function<void(const std::string&)>;

    AdmOvmdHelper() = delete;

    // Reads the text into the block. Rejected values go to the callbacks and throw only when
    // throwOnInvalid is set; text that is not YAML always throws.
    static void decode(const std::string& yaml, OvmdMetadata& metadata, bool restricted, Callback errorCallback,
                       Callback notModifiableCallback, bool throwOnInvalid);

    // The block as YAML text; a value without a name reports and throws.
    static std::string encode(const OvmdMetadata& metadata, bool restricted, Callback errorCallback);
    static void encode(std::string& out, const OvmdMetadata& metadata, bool restricted, Callback errorCallback);

    // Lists a value report: invalid values to the first callback, ignored keys to the second,
    // each list after its own header.
    static void reportValues(const OvmdYamlCodec::Report& report, Callback invalidCallback,
                             Callback notModifiableCallback);
};

}  // namespace tavrel_storage
