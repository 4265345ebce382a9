#include "XmlHelper.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <xercesc/dom/DOMNodeList.hpp>

#include "BedChannelLabels.h"
#include "NumberText.h"
#include "RplLog.h"
#include "SimplePrintmasterStorageDesc.h"
#include "adm/XmlStrings.h"
#include "print_master/FrameRate.h"
#include "rules/DecimalText.h"
#include "rules/NumericRules.h"
#include "rules/ObjectIds.h"

using tavrel_storage_adm::ScopedXMLCh;
using tavrel_storage_adm::ScopedXMLString;
using namespace xercesc;

namespace tavrel_storage {

namespace {

std::string nodeName(const DOMNode* node) { return ScopedXMLString(node->getNodeName()).str(); }

bool hasTag(const DOMElement* element, const char* tag)
{
    return ScopedXMLString(element->getTagName()).str() == tag;
}

template <class Fn>
void forEachChildElement(const DOMElement* parent, Fn&& fn)
{
    for (const DOMNode* node = parent->getFirstChild(); node; node = node->getNextSibling()) {
        if (node->getNodeType() == DOMNode::ELEMENT_NODE)
            fn(static_cast<const DOMElement*>(node));
    }
}

}  // namespace

void XmlHelper::fail(const std::string& message) const
{
    rpl::log(logger, rpl::LogError, message);
    TAVREL_THROW_MSG(PrintmasterStorageDesc::InvalidFormatException(), message);
}

const DOMNode* XmlHelper::valueNode(const DOMNode* node) const
{
    if (node->getNodeType() != DOMNode::ELEMENT_NODE)
        fail("XML item " + nodeName(node) + " is not an element");
    const DOMNode* child = node->getFirstChild();
    // A child without a value (a nested element) counts as no value.
    if (!child || !child->getNodeValue())
        fail("XML element " + nodeName(node) + " should have a value");
    return child;
}

std::string XmlHelper::getElementValue(const DOMNode* node) const
{
    return ScopedXMLString(valueNode(node)->getNodeValue()).str();
}

std::filesystem::path XmlHelper::getElementPathValue(const DOMNode* node) const
{
    return std::filesystem::path(getElementValue(node));
}

const DOMNode* XmlHelper::findChild(const DOMElement* element, const char* name, bool optional) const
{
    const ScopedXMLCh tag(name);
    const DOMNodeList* list = element->getElementsByTagName(tag.get());
    const DOMNode* found = list && list->getLength() > 0 ? list->item(0) : nullptr;
    if (!found) {
        if (optional)
            return nullptr;
        fail("Element " + nodeName(element) + " should have a sub-element " + name);
    }
    if (found->getNodeType() != DOMNode::ELEMENT_NODE && found->getNodeType() != DOMNode::TEXT_NODE)
        fail(std::string("Element ") + name + " type is invalid.");
    return found;
}

std::string XmlHelper::getChildElementValue(const DOMElement* element, const char* name, bool optional) const
{
    const DOMNode* found = findChild(element, name, optional);
    if (!found)
        return std::string();
    if (found->getNodeType() == DOMNode::TEXT_NODE)
        return ScopedXMLString(found->getNodeValue()).str();
    return getElementValue(found);
}

std::filesystem::path XmlHelper::getChildElementPathValue(const DOMElement* element, const char* name,
                                                          bool optional) const
{
    return std::filesystem::path(getChildElementValue(element, name, optional));
}

namespace {

// An element's number is its whole text, blanks around it aside.
DecimalFault readWholeElementNumber(const char* text, double& value)
{
    const char* begin = text;
    const char* end = nullptr;
    trim_blanks(begin, end);
    if (read_whole_decimal(begin, end, value))
        return DecimalFault::None;
    return decimal_fault(begin, end);
}

}  // namespace

double XmlHelper::strtof(const char* text) const
{
    double value = 0.0;
    switch (readWholeElementNumber(text, value)) {
    case DecimalFault::None: break;
    case DecimalFault::OutOfRange: fail(std::string("Floating point value out of range: ") + text);
    case DecimalFault::NotANumber: fail(std::string("Floating point value is not a number: ") + text);
    case DecimalFault::Invalid: fail(std::string("Invalid floating point value: ") + text);
    }
    return value;
}

uint64_t XmlHelper::strtoi64(const char* text) const
{
    double value = 0.0;
    switch (readWholeElementNumber(text, value)) {
    case DecimalFault::None: break;
    case DecimalFault::OutOfRange: fail(std::string("64-bit integer value out of range: ") + text);
    case DecimalFault::NotANumber:
    case DecimalFault::Invalid: fail(std::string("Invalid 64-bit integer value: ") + text);
    }
    // Saturate what no 64-bit integer holds (2^64 and more); negative values keep their two's
    // complement form.
    if (!(value < 0.0))
        return saturatingUint64(value);
    return static_cast<uint64_t>(saturatingInt64(value));
}

int XmlHelper::strtoi(const char* text) const
{
    char* end = nullptr;
    errno = 0;
    const long long value = rpl::strtollClassic(text, &end);
    while (end != text && (*end == ' ' || unsigned(*end - '\t') < 5u))
        ++end;
    if (end == text || *end != '\0')
        fail(std::string("Invalid integer value: ") + text);
    if (errno == ERANGE || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        fail(std::string("Integer value out of range: ") + text);
    return static_cast<int>(value);
}

void XmlHelper::parsePlaylist(SimplePrintmasterStorageDesc& desc, const DOMElement* root) const
{
    unsigned defaultInput = 0;
    unsigned channelCounter = 0;
    forEachChildElement(root, [&](const DOMElement* element) {
        if (hasTag(element, "offset")) {
            const std::string text = getElementValue(element);
            const double timecodeSeconds = strtof(text.c_str());
            // A master cannot start before timecode zero.
            if (timecodeSeconds < 0.0)
                fail("Negative offset in RPL descriptor: " + text);
            desc.setTimecodeOffset(timecodeSeconds);
        } else if (hasTag(element, "userOffset")) {
            desc.userOffset = static_cast<int64_t>(strtoi64(getElementValue(element).c_str()));
        } else if (hasTag(element, "bed")) {
            parseBed(desc, element, defaultInput, channelCounter);
        } else if (hasTag(element, "objectStream")) {
            parseObjectStream(desc, element, channelCounter);
        }
        // "key" and unknown elements carry nothing for us.
    });
}

void XmlHelper::parseBed(SimplePrintmasterStorageDesc& desc, const DOMElement* bedElement, unsigned& defaultInput,
                         unsigned& channelCounter) const
{
    SimplePrintmasterStorageDesc::Bed bed("", "");
    forEachChildElement(bedElement, [&](const DOMElement* element) {
        if (hasTag(element, "description")) {
            bed.description = getElementValue(element);
        } else if (hasTag(element, "groupName")) {
            bed.groupName = getElementValue(element);
        } else if (hasTag(element, "channel")) {
            const std::string label = getChildElementValue(element, "id", false);
            const std::filesystem::path audioPath = getChildElementPathValue(element, "audioPath", false);
            const std::string inputText = getChildElementValue(element, "inputIndex", true);
            uint32_t channelId = 0;
            if (!rpl::bedChannelIdFromLabel(label, channelId))
                fail("Found unsupported bed ID: " + label);
            uint32_t inputIndex = 0;
            if (inputText.empty())
                inputIndex = defaultInput++;
            else
                inputIndex = static_cast<uint32_t>(strtoi(inputText.c_str()));
            bed.addChannel(channelId, audioPath, inputIndex, channelCounter++);
        }
    });
    if (!bed.channels.empty())
        desc.addBed(bed);
}

void XmlHelper::parseObjectStream(SimplePrintmasterStorageDesc& desc, const DOMElement* element,
                                  unsigned& channelCounter) const
{
    const std::string numberText = getChildElementValue(element, "id", true);
    const uint32_t objectNumber =
        numberText.empty() ? desc.getObjectCount() : static_cast<uint32_t>(strtoi(numberText.c_str()));
    const std::string groupName = getChildElementValue(element, "groupName", true);
    const std::string description = getChildElementValue(element, "description", true);
    const std::filesystem::path audioPath = getChildElementPathValue(element, "audioPath", false);
    const std::filesystem::path metadataPath = getChildElementPathValue(element, "metadataPath", false);
    desc.addObject(SimplePrintmasterStorageDesc::Object(objectNumber, object_id_from_number(objectNumber), channelCounter++, audioPath,
                                                        metadataPath, description, groupName));
}

void RplDOMErrorHandler::warning(const SAXParseException& exception)
{
    rpl::log(logger, rpl::LogWarning, ScopedXMLString(exception.getMessage()).str());
}

void RplDOMErrorHandler::error(const SAXParseException& exception)
{
    errorFlag = true;
    rpl::log(logger, rpl::LogError, ScopedXMLString(exception.getMessage()).str());
}

void RplDOMErrorHandler::fatalError(const SAXParseException& exception)
{
    errorFlag = true;
    rpl::log(logger, rpl::LogError, ScopedXMLString(exception.getMessage()).str());
}

}  // namespace tavrel_storage
