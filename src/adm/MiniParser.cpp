/*
 * Routes SAX events down a chain of small parsers and logs parse errors. RootParser strips
 * namespace prefixes and forwards the events to its root parser; a DefaultMiniParser hands those
 * of a nested element to child_ until that element closes. IDRefMiniParser sits at the end of such
 * a chain, gathers text and passes it to a callback on the closing tag. The parsers find their
 * place by depth_, a count of open elements, so starts and ends must balance.
 */
#include "adm/MiniParser.h"

#include <sstream>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include "adm/AdmHelpers.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage_adm {

void admLog(tavrel_storage::Logger* logger, std::uint8_t level, const std::string& text)
{
    if (logger && logger->getSys())
        tavrel_storage_log_event(logger->getSys(), logger->getName(), text.c_str(), level);
}

MiniParser::~MiniParser() = default;

// Leaves depth_ alone although endElement lowers it, so a derived class has to raise depth_ in its
// own startElement, as IDRefMiniParser does.
void DefaultMiniParser::startElement(const XMLCh*, xercesc::AttributeList&) {}

void DefaultMiniParser::endElement(const XMLCh* name)
{
    if (child_) {
        child_->endElement(name);
        // Depth 1 is the parser's own element and 2 a direct child. The child gets its end event
        // before the reset because that event delivers its text; at depth 3 a deeper element is
        // closing and child_ must stay.
        if (depth_ == 2)
            child_.reset();
    }
    --depth_;
}

void DefaultMiniParser::characters(const XMLCh* chars, XMLSize_t length)
{
    if (child_)
        child_->characters(chars, length);
}

void DefaultMiniParser::startReference(std::function<void(const std::string&)> onText, const XMLCh* name,
                                       xercesc::AttributeList& attributes)
{
    child_ = std::make_shared<IDRefMiniParser>(std::move(onText));
    child_->startElement(name, attributes);
}

void DefaultMiniParser::passStart(const XMLCh* name, xercesc::AttributeList& attributes)
{
    if (child_)
        child_->startElement(name, attributes);
}

IDRefMiniParser::IDRefMiniParser(std::function<void(const std::string&)> onText)
    : DefaultMiniParser(nullptr), onText_(std::move(onText))
{
}

void IDRefMiniParser::startElement(const XMLCh*, xercesc::AttributeList&)
{
    ++depth_;
}

void IDRefMiniParser::characters(const XMLCh* chars, XMLSize_t length)
{
    if (!onText_ || length == 0)
        return;
    // SAX may split one text over several calls, so the limit applies to the sum. The subtraction
    // cannot wrap because text_ is never let past kMaxAdmValueLength, whereas adding length could.
    if (length > kMaxAdmValueLength - text_.size())
        throw InvalidDocumentFormat("XML element text too long");
    text_.append(chars, length);
}

void IDRefMiniParser::endElement(const XMLCh* name)
{
    // References and labels are tokens: blanks around them (a line break in a pretty-printed
    // document) are layout, as a schema-checking reader collapses them.
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    std::size_t first = 0, last = text_.size();
    while (first < last && blank(text_[first]))
        ++first;
    while (last > first && blank(text_[last - 1]))
        --last;
    // Text of nested elements is gathered too, but delivered only when the outermost one closes.
    // Blank text makes no call, and an empty onText_ is not invoked because characters then stores
    // nothing.
    if (depth_ == 1 && first < last) {
        const std::string text = utf16ToUtf8(text_.data() + first, last - first);
        text_.clear();
        onText_(text);
    }
    DefaultMiniParser::endElement(name);
}

RootParser::RootParser(tavrel_storage_sys_s* sys, MiniParser* root)
    : root_(root), sys_(sys), logger_(sys ? tavrel_storage_get_logger(sys, "RootParser") : nullptr)
{
}

namespace {

// A namespace prefix ("adm:audioObject") names the same element as the plain form.
const XMLCh* localName(const XMLCh* name)
{
    const XMLCh* local = name;
    for (const XMLCh* c = name; c && *c != 0; ++c) {
        if (*c == u':')
            local = c + 1;
    }
    return local;
}

}  // namespace

void RootParser::startElement(const XMLCh* name, xercesc::AttributeList& attributes)
{
    root_->startElement(localName(name), attributes);
}

void RootParser::endElement(const XMLCh* name)
{
    root_->endElement(localName(name));
}

void RootParser::characters(const XMLCh* chars, XMLSize_t length)
{
    root_->characters(chars, length);
}

void RootParser::warning(const xercesc::SAXParseException&) {}

void RootParser::error(const xercesc::SAXParseException& exception)
{
    logError("error while parsing ", exception);
}

void RootParser::fatalError(const xercesc::SAXParseException& exception)
{
    fatalError_ = true;
    logError("fatal error while parsing ", exception);
}

void RootParser::logError(const char* prefix, const xercesc::SAXParseException& exception)
{
    try {
        std::ostringstream text;
        text.exceptions(std::ios::failbit | std::ios::badbit);
        const XMLCh* systemId = exception.getSystemId();
        text << prefix << (systemId && systemId[0] != 0 ? ScopedXMLString(systemId).str() : std::string("XML"))
             << " at line=" << exception.getLineNumber() << " pos=" << exception.getColumnNumber() << " : "
             << ScopedXMLString(exception.getMessage()).str();
        admLog(logger_, TAVREL_STORAGE_LOG_ERROR, text.str());
    } catch (const std::ios_base::failure& failure) {
        admLog(logger_, TAVREL_STORAGE_LOG_ERROR, failure.what());
    } catch (...) {
        // Reporting must never throw through the XML library.
    }
}

xercesc::InputSource* RootParser::resolveEntity(const XMLCh*, const XMLCh*)
{
    static const XMLByte kNothing[1] = {0};
    // A null return would make the XML library open the external entity itself; an empty source
    // makes it read as nothing. The library deletes the returned object but not the buffer, hence
    // the static array.
    return new xercesc::MemBufInputSource(kNothing, 0, "");
}

}  // namespace tavrel_storage_adm
