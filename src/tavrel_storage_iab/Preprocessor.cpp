#include "Preprocessor.h"

#include "print_master/MetadataRecordConversion.h"

namespace tavrel_storage {
namespace iab {

namespace {

constexpr uint8_t kObjectChannelType = 255;
// Single precision, as the frame encoder checks the same thresholds in single precision.
constexpr float kSwitchOnSize = 0.04f;
constexpr float kSwitchOffSize = 0.02f;

}  // namespace

DynMetadataPreprocessor::DynMetadataPreprocessor(const tavrel_storage_channel_desc* channels, uint64_t channelCount)
    : isObject_(channelCount, 0), decorrelated_(channelCount, 0)
{
    for (uint64_t i = 0; i < channelCount; ++i)
        isObject_[i] = channels[i].channel_type == kObjectChannelType ? 1 : 0;
}

uint8_t DynMetadataPreprocessor::process(const tavrel_storage_metadata* input, uint64_t count,
                                         tavrel_storage_metadata* output)
{
    for (uint64_t i = 0; i < count; ++i) {
        const uint16_t element = input[i].elementIndex;
        if (element >= isObject_.size())
            return kIndexOutOfRange;
        if (input != output)
            output[i] = input[i];
        if (!isObject_[element])
            continue;

        const bool on = decorrelated_[element] != 0;
        float decorrelation = on ? 1.0f : 0.0f;
        // The size is read from the input: with separate arrays the output copy is the same.
        const float size = object_size(input[i]);
        if (!on && size >= kSwitchOnSize)
            decorrelation = 1.0f;
        else if (on && size <= kSwitchOffSize)
            decorrelation = 0.0f;
        output[i].decorrelation = decorrelation;
        decorrelated_[element] = decorrelation > 0.0f ? 1 : 0;
    }
    return kSuccess;
}

}  // namespace iab
}  // namespace tavrel_storage
