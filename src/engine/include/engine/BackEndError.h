#pragma once

// The error value the engine hands to its client. Argument 0 is the message; errors raised while
// loading an input carry the input file name as argument 1.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace Orvane {
namespace Vantor {

class BackEndError : public virtual std::exception {
public:
    enum Code : uint32_t {
        PreprocessorAllocation = 0,
        InvalidFile = 1,
        UnsupportedMasterType = 2,
        UnsupportedSampleRate = 3,
        InitializationFailed = 4,
        TooManyObjects = 5,
        TooManyChannels = 6,
        FloatingPointAudio = 7,
        SimplifiedMaster = 8,
        UndefinedFrameRate = 9,
        Crosses24Hours = 10,
        ConversionFailed = 11,
        UnsupportedComposition = 12,
        StorageLogError = 13,
    };

    // One argument value; 's' marks text, 0 an argument that holds none.
    class Argument {
    public:
        Argument() = default;
        Argument(std::string text);  // NOLINT: texts convert freely
        Argument(const char* text);  // NOLINT

        char tag() const { return tag_; }
        bool isText() const { return tag_ == 's'; }
        const std::string& text() const { return text_; }

    private:
        char tag_ = 0;
        std::string text_;
    };

    BackEndError(uint32_t code, std::vector<Argument>&& arguments);

    // Throws std::out_of_range past the last argument and std::logic_error for one without text.
    std::string argument(std::size_t index) const;
    // Empty past the last argument or for one without text.
    std::optional<std::string> findArgument(std::size_t index) const;

    uint32_t code;
    std::vector<Argument> arguments;
};

}  // namespace Vantor
}  // namespace Orvane
