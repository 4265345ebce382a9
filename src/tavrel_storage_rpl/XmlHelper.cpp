/*
 * Turns a parsed descriptor document into a SimplePrintmasterStorageDesc and refuses whatever it
 * cannot read. parsePlaylist walks the root's children in document order and hands beds and object
 * streams to their own readers, which share running counters passed by reference. Text travels
 * from an element through the value getters to the number parsers, and a refusal in this chain
 * ends in XmlHelper::fail, which logs and throws. The descriptor is filled along the way, so an
 * exception leaves in it what was read earlier. The error handler at the end is separate: it logs
 * the XML parser's reports and remembers whether an error was among them.
 */
#include "XmlHelper.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <xercesc/dom/DOMNodeList.hpp>

#include "BedChannelLabels.h"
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

// Compares the qualified tag name with case, so a prefixed element such as "x:bed" does not match
// "bed".
bool hasTag(const DOMElement* element, const char* tag)
{
    return ScopedXMLString(element->getTagName()).str() == tag;
}

// Visits direct children only and skips text and comments between them. The next sibling is read
// after fn returns, so fn must leave the node in its place.
template <class Fn>
void forEachChildElement(const DOMElement* parent, Fn&& fn)
{
    for (const DOMNode* node = parent->getFirstChild(); node; node = node->getNextSibling()) {
        if (node->getNodeType() == DOMNode::ELEMENT_NODE)
            fn(static_cast<const DOMElement*>(node));
    }
}

}  // namespace

namespace rpl {

// The upper limit is exclusive: 86399.5 is accepted and 86400.0 is refused.
std::string offsetRefusal(double timecodeSeconds)
{
    // A master cannot start before timecode zero, nor on the next day.
    if (timecodeSeconds < 0.0)
        return "before timecode zero";
    if (timecodeSeconds >= 86400.0)
        return "at or past 24 hours";
    return std::string();
}

// At 48000 samples per second the day ends at 4147200000 samples, and a start on that very sample
// is refused. With an offset of 48000, a user offset of -48000 gives 0 and is accepted, while
// -48001 gives -1 and is refused.
std::string userOffsetRefusal(uint64_t offsetSamples, int64_t userOffset, double sampleRate)
{
    // Summed wide: no sum of the two wraps, so the largest user offset is past the day, not before it.
    const __int128 total = static_cast<__int128>(offsetSamples) + userOffset;
    if (total < 0)
        return "before timecode zero";
    if (total >= static_cast<__int128>(saturatingUint64(sampleRate * 86400.0)))
        return "at or past 24 hours";
    return std::string();
}

}  // namespace rpl

// Callers rely on this not returning: valueNode would otherwise hand back a null child, and the
// switch cases that call it have no break.
void XmlHelper::fail(const std::string& message) const
{
    const std::string named = file.empty() ? message : message + " (in " + file + ")";
    // Logged here once: the exception carries no text for a second line.
    rpl::log(logger, rpl::LogError, named);
    TAVREL_THROW(PrintmasterStorageDesc::InvalidFormatException());
}

// Looks at the first child only and returns a node that still belongs to the document. An empty
// element has no child and is refused here, so the getters need no null check of their own.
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

// Searches the whole subtree, not just direct children, and takes the first match in document
// order. A nested element of the same name that comes earlier is therefore the one found.
const DOMNode* XmlHelper::findChild(const DOMElement* element, const char* name, bool optional) const
{
    const ScopedXMLCh tag(name);
    const DOMNodeList* list = element->getElementsByTagName(tag.get());
    const DOMNode* found = list && list->getLength() > 0 ? list->item(0) : nullptr;
    if (!found) {
        // Optional excuses only a missing element. One that is present but empty is still refused
        // when its value is read.
        if (optional)
            return nullptr;
        fail("Element " + nodeName(element) + " should have a sub-element " + name);
    }
    if (found->getNodeType() != DOMNode::ELEMENT_NODE && found->getNodeType() != DOMNode::TEXT_NODE)
        fail(std::string("Element ") + name + " type is invalid.");
    return found;
}

// A missing optional element gives an empty string, which the bed and object readers take as the
// sign to fill in a default.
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
    // The kind of fault is worked out only after the read has failed, over the same trimmed range,
    // to choose the message.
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

namespace {

// An element's integer is its whole text, blanks around it aside.
IntegerFault readWholeElementInteger(const char* text, int64_t minimum, int64_t maximum, int64_t& value)
{
    const char* begin = text;
    const char* end = nullptr;
    trim_blanks(begin, end);
    return read_whole_integer(begin, end, minimum, maximum, value);
}

}  // namespace

int64_t XmlHelper::strtoi64(const char* text) const
{
    int64_t value = 0;
    switch (readWholeElementInteger(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                                    value)) {
    case IntegerFault::None: break;
    case IntegerFault::OutOfRange: fail(std::string("64-bit integer value out of range: ") + text);
    case IntegerFault::Invalid: fail(std::string("Invalid 64-bit integer value: ") + text);
    }
    return value;
}

int XmlHelper::strtoi(const char* text) const
{
    int64_t value = 0;
    switch (readWholeElementInteger(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value)) {
    case IntegerFault::None: break;
    case IntegerFault::OutOfRange: fail(std::string("Integer value out of range: ") + text);
    case IntegerFault::Invalid: fail(std::string("Invalid integer value: ") + text);
    }
    // The int limits given to the reader are what let this narrowing keep the value.
    return static_cast<int>(value);
}

// Going through strtoi caps the result at 2147483647, although the return type could hold more.
uint32_t XmlHelper::countFrom0(const std::string& text, const char* what) const
{
    // Refused as written: a negative index must not wrap to a huge one, nor to another object.
    const int value = strtoi(text.c_str());
    if (value < 0)
        fail(std::string("Invalid ") + what + " in RPL descriptor: " + text + " (below 0)");
    return static_cast<uint32_t>(value);
}

// Both counters start at zero here and run on across the entire document. With a bed of six
// channels followed by one object stream, the bed takes channels 0 to 5 and the object takes 6, so
// reordering elements renumbers channels.
void XmlHelper::parsePlaylist(SimplePrintmasterStorageDesc& desc, const DOMElement* root) const
{
    unsigned defaultInput = 0;
    unsigned channelCounter = 0;
    forEachChildElement(root, [&](const DOMElement* element) {
        if (hasTag(element, "offset")) {
            const std::string text = getElementValue(element);
            const double timecodeSeconds = strtof(text.c_str());
            if (const std::string why = rpl::offsetRefusal(timecodeSeconds); !why.empty())
                fail("Invalid offset in RPL descriptor: " + text + " (" + why + ")");
            desc.setTimecodeOffset(timecodeSeconds);
        } else if (hasTag(element, "userOffset")) {
            // Stored without weighing it against the offset, whose element may come later;
            // userOffsetRefusal needs both values and a sample rate.
            desc.userOffset = strtoi64(getElementValue(element).c_str());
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
            // This zero is never used as a channel: an unknown label ends the reading before
            // addChannel.
            uint32_t channelId = 0;
            if (!rpl::bedChannelIdFromLabel(label, channelId))
                fail("Found unsupported bed ID: " + label);
            uint32_t inputIndex = 0;
            if (inputText.empty())
                inputIndex = defaultInput++;
            else
                inputIndex = countFrom0(inputText, "inputIndex");
            bed.addChannel(channelId, audioPath, inputIndex, channelCounter++);
        }
    });
    // A bed without channels is dropped along with its description and group name, and it has used
    // up no channel numbers.
    if (!bed.channels.empty())
        desc.addBed(bed);
}

void XmlHelper::parseObjectStream(SimplePrintmasterStorageDesc& desc, const DOMElement* element,
                                  unsigned& channelCounter) const
{
    const std::string numberText = getChildElementValue(element, "id", true);
    // The default is the object count before this one is added, not one past the last id. If the
    // first stream has id 5 and the second has none, a count of 1 makes the second number 1.
    const uint32_t objectNumber = numberText.empty() ? desc.getObjectCount() : countFrom0(numberText, "objectStream id");
    const std::string groupName = getChildElementValue(element, "groupName", true);
    const std::string description = getChildElementValue(element, "description", true);
    const std::filesystem::path audioPath = getChildElementPathValue(element, "audioPath", false);
    const std::filesystem::path metadataPath = getChildElementPathValue(element, "metadataPath", false);
    // An object stream takes exactly one channel from the counter shared with the beds. The values
    // that can be refused are read above, before the counter moves.
    desc.addObject(SimplePrintmasterStorageDesc::Object(objectNumber, object_id_from_number(objectNumber), channelCounter++, audioPath,
                                                        metadataPath, description, groupName));
}

// Leaves the flag alone, so a parse with nothing but warnings still reports no errors.
void RplDOMErrorHandler::warning(const SAXParseException& exception)
{
    rpl::log(logger, rpl::LogWarning, ScopedXMLString(exception.getMessage()).str());
}

// Records the error and returns instead of throwing, so the outcome has to be asked for through
// hasErrors. The flag stays set until resetErrors clears it.
void RplDOMErrorHandler::error(const SAXParseException& exception)
{
    errorFlag = true;
    rpl::log(logger, rpl::LogError, ScopedXMLString(exception.getMessage()).str());
}

// Sets the same flag as error, so hasErrors does not tell the two apart.
void RplDOMErrorHandler::fatalError(const SAXParseException& exception)
{
    errorFlag = true;
    rpl::log(logger, rpl::LogError, ScopedXMLString(exception.getMessage()).str());
}

}  // namespace tavrel_storage
