#pragma once

// Between the descriptor code and the XML library: value getters and number parsers that log a
// uniform message and throw the descriptor's invalid-format exception, the parser's error
// handler, and the readers of the descriptor document.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

class SimplePrintmasterStorageDesc;

namespace rpl {

// Why the reader refuses a descriptor offset of this many timecode seconds: negative, or at or
// past 24 hours. Empty when it reads it.
std::string offsetRefusal(double timecodeSeconds);
// Why the reader refuses a user offset of `userOffset` samples on an offset of `offsetSamples`:
// the start it gives is before timecode zero or at or past 24 hours. Empty when it reads it.
std::string userOffsetRefusal(uint64_t offsetSamples, int64_t userOffset, double sampleRate);

}  // namespace rpl

class XmlHelper {
public:
    // A refusal names `file_` when it is given.
    explicit XmlHelper(const Logger* logger_, std::string file_ = {}) : logger(logger_), file(std::move(file_)) {}

    std::string getElementValue(const xercesc::DOMNode* node) const;
    std::filesystem::path getElementPathValue(const xercesc::DOMNode* node) const;
    std::string getChildElementValue(const xercesc::DOMElement* element, const char* name, bool optional) const;
    std::filesystem::path getChildElementPathValue(const xercesc::DOMElement* element, const char* name,
                                                   bool optional) const;

    double strtof(const char* text) const;
    // Integers read whole (blanks around them aside) in the range of their field.
    int64_t strtoi64(const char* text) const;
    int strtoi(const char* text) const;
    // An index or id of 0 or more, named by `what` when it is refused.
    uint32_t countFrom0(const std::string& text, const char* what) const;

    // Reading the descriptor document.
    void parsePlaylist(SimplePrintmasterStorageDesc& desc, const xercesc::DOMElement* root) const;
    void parseBed(SimplePrintmasterStorageDesc& desc, const xercesc::DOMElement* bed, unsigned& defaultInput,
                  unsigned& channelCounter) const;
    void parseObjectStream(SimplePrintmasterStorageDesc& desc, const xercesc::DOMElement* objectStream,
                           unsigned& channelCounter) const;

    // Logs the message with the descriptor's name and ends the reading as an invalid format.
    [[noreturn]] void fail(const std::string& message) const;

private:
    const xercesc::DOMNode* valueNode(const xercesc::DOMNode* node) const;
    const xercesc::DOMNode* findChild(const xercesc::DOMElement* element, const char* name, bool optional) const;

    const Logger* logger;
    std::string file;
};

// Receives the parser's reports; the descriptor reads the error flag after a parse.
class RplDOMErrorHandler : public xercesc::ErrorHandler {
public:
    explicit RplDOMErrorHandler(const Logger* logger_) : logger(logger_) {}
    ~RplDOMErrorHandler() override = default;

    void warning(const xercesc::SAXParseException& exception) override;
    void error(const xercesc::SAXParseException& exception) override;
    void fatalError(const xercesc::SAXParseException& exception) override;
    void resetErrors() override { errorFlag = false; }

    bool hasErrors() const { return errorFlag; }

private:
    const Logger* logger;
    bool errorFlag = false;
};

}  // namespace tavrel_storage
