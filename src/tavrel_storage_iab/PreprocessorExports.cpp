/*
 * Wraps the preprocessor class in C functions and turns exceptions from its construction into
 * status codes. The caller holds an opaque pointer from init to destroy.
 */
#include "PreprocessorExports.h"

#include <new>

#include "Preprocessor.h"

struct tavrel_storage_iab_dyn_metadata_preprocessor_s : tavrel_storage::iab::DynMetadataPreprocessor {
    using DynMetadataPreprocessor::DynMetadataPreprocessor;
};

namespace {

constexpr uint8_t kNotMade = 2;
constexpr uint8_t kUnexpectedException = 16;

}  // namespace

uint8_t tavrel_storage_iab_dyn_metadata_preprocessor_init(const tavrel_storage_channel_desc* channels, uint64_t n,
                                                          tavrel_storage_iab_dyn_metadata_preprocessor_s** out)
{
    if (!out)
        return kUnexpectedException;
    *out = nullptr;
    if (!channels && n > 0)
        return kUnexpectedException;
    // The state vectors can throw as well as the new itself: a count beyond a vector's maximum
    // size raises std::length_error and ends in the catch-all as 16, while exhausted memory gives
    // 2.
    try {
        *out = new tavrel_storage_iab_dyn_metadata_preprocessor_s(channels, n);
        return 0;
    } catch (const std::bad_alloc&) {
        return kNotMade;
    } catch (...) {
        return kUnexpectedException;
    }
}

uint8_t tavrel_storage_iab_dyn_metadata_preprocessor_process(
    tavrel_storage_iab_dyn_metadata_preprocessor_s* preprocessor, const tavrel_storage_metadata* input,
    uint64_t count, tavrel_storage_metadata* output)
{
    return preprocessor->process(input, count, output);
}

void tavrel_storage_iab_dyn_metadata_preprocessor_destroy(tavrel_storage_iab_dyn_metadata_preprocessor_s* preprocessor)
{
    delete preprocessor;
}
