#pragma once

// The SAX side of the ADM reader: a chain of mini-parsers, each reading one element and what
// lies inside it, driven by depth counters; and the root handler that the XML library calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/HandlerBase.hpp>

#include "adm/AdmModel.h"
#include "adm/XmlStrings.h"

struct tavrel_storage_sys_s;
namespace tavrel_storage {
class Logger;
}

namespace tavrel_storage_adm {

class MiniParser {
public:
    explicit MiniParser(AdmModel* model) : model_(model) {}
    virtual ~MiniParser();
    MiniParser(const MiniParser&) = delete;
    MiniParser& operator=(const MiniParser&) = delete;

    virtual void startElement(const XMLCh* name, xercesc::AttributeList& attributes) = 0;
    virtual void endElement(const XMLCh* name) = 0;
    virtual void characters(const XMLCh* chars, XMLSize_t length) = 0;

    std::int32_t depth() const { return depth_; }
    bool hasChild() const { return child_ != nullptr; }

protected:
    XmlPlatformReference xml_;
    AdmModel* model_;
    std::shared_ptr<MiniParser> child_;
    std::int32_t depth_ = 0;
};

// Default event handling: starts do nothing (readers count depth themselves), ends go to the
// child and drop it at the end of the direct child element, text goes to the child.
class DefaultMiniParser : public MiniParser {
public:
    using MiniParser::MiniParser;
    void startElement(const XMLCh* name, xercesc::AttributeList& attributes) override;
    void endElement(const XMLCh* name) override;
    void characters(const XMLCh* chars, XMLSize_t length) override;

protected:
    // Makes a reference reader the current child and hands it the start of its element.
    void startReference(std::function<void(const std::string&)> onText, const XMLCh* name,
                        xercesc::AttributeList& attributes);
    void passStart(const XMLCh* name, xercesc::AttributeList& attributes);
};

// Reads one leaf element's text. The text of the whole element (all deliveries, nested
// elements included) is joined and handed to the callback once, at the element's end; an
// element without text gives no call.
class IDRefMiniParser : public DefaultMiniParser {
public:
    explicit IDRefMiniParser(std::function<void(const std::string&)> onText);
    void startElement(const XMLCh* name, xercesc::AttributeList& attributes) override;
    void endElement(const XMLCh* name) override;
    void characters(const XMLCh* chars, XMLSize_t length) override;

private:
    std::function<void(const std::string&)> onText_;
    std::u16string text_;
};

// Swallows a whole subtree.
class NullMiniParser : public MiniParser {
public:
    NullMiniParser() : MiniParser(nullptr) {}
    void startElement(const XMLCh*, xercesc::AttributeList&) override {}
    void endElement(const XMLCh*) override {}
    void characters(const XMLCh*, XMLSize_t) override {}
};

// The XML library's handler: element events go to the root mini-parser, errors to the log.
// Never throws itself; exceptions of the mini-parsers pass through.
class RootParser : public xercesc::HandlerBase {
public:
    RootParser(tavrel_storage_sys_s* sys, MiniParser* root);

    void startElement(const XMLCh* name, xercesc::AttributeList& attributes) override;
    void endElement(const XMLCh* name) override;
    void characters(const XMLCh* chars, XMLSize_t length) override;

    void warning(const xercesc::SAXParseException& exception) override;
    void error(const xercesc::SAXParseException& exception) override;
    void fatalError(const xercesc::SAXParseException& exception) override;

    // Nothing outside the document is ever read: every external entity or DTD resolves to an
    // empty source.
    xercesc::InputSource* resolveEntity(const XMLCh* publicId, const XMLCh* systemId) override;

    bool hadFatalError() const { return fatalError_; }

private:
    void logError(const char* prefix, const xercesc::SAXParseException& exception);

    MiniParser* root_;
    tavrel_storage_sys_s* sys_;
    tavrel_storage::Logger* logger_;
    bool fatalError_ = false;
};

// Logs one line with a logger of the core (nothing when the logger or system is missing).
void admLog(tavrel_storage::Logger* logger, std::uint8_t level, const std::string& text);

}  // namespace tavrel_storage_adm
