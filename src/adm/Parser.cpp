#include "adm/Parser.h"

#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>

#include "adm/ContentRootParser.h"
#include "adm/MiniParser.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage_adm {

namespace {

// ADM needs no DTD: a document that declares entities is refused at the first declaration, before
// anything could be expanded (a count of expansions does not bound their size). Attribute
// defaults are refused the same way: one declared default is copied into every element that
// lacks the attribute, and it would change the names and values read.
class AdmSaxParser : public xercesc::SAXParser {
public:
    using xercesc::SAXParser::SAXParser;
    void entityDecl(const xercesc::DTDEntityDecl&, const bool, const bool) override
    {
        throw InvalidDocumentFormat(kEntityDeclarationRefused);
    }
    void startAttList(const xercesc::DTDElementDecl&) override
    {
        throw InvalidDocumentFormat(kAttributeListDeclarationRefused);
    }
};

[[noreturn]] void fail(tavrel_storage::Logger* logger, const std::string& logged, const std::string& thrown,
                       const std::string& file)
{
    admLog(logger, TAVREL_STORAGE_LOG_ERROR, file.empty() ? logged : logged + " (in " + file + ")");
    throw InvalidDocumentFormat(thrown);
}

}  // namespace

Parser::Parser(tavrel_storage_sys_s* sys)
    : sys_(sys), logger_(sys ? tavrel_storage_get_logger(sys, "AdmParser") : nullptr)
{
}

Parser::~Parser() = default;

void Parser::setInputSourceFactory(std::shared_ptr<CancellableInputSourceFactory> factory)
{
    factory_ = std::move(factory);
}

AdmDescription& Parser::parse(AdmDescription& out, tavrel_storage::ProgressCallback callback, void* context,
                              bool validate)
{
    if (!factory_)
        fail(logger_, "Unexpected error parsing ADM XML content.", "parsing exception", documentName_);

    AdmSaxParser sax(nullptr, xercesc::XMLPlatformUtils::fgMemoryManager, nullptr);
    ContentRootParser content(&model_);
    RootParser root(sys_, &content);
    xercesc::SecurityManager security;
    security.setEntityExpansionLimit(kMaxEntityExpansions);

    sax.setDocumentHandler(&root);
    sax.setErrorHandler(&root);
    sax.setEntityResolver(&root);
    // Declarations reach the parser's own hook only while a DTD handler is installed.
    sax.setDTDHandler(&root);
    sax.setLoadExternalDTD(false);
    sax.setDisableDefaultEntityResolution(true);
    sax.setSecurityManager(&security);
    if (validate) {
        sax.setDoSchema(true);
        sax.setDoNamespaces(true);
        sax.setValidationScheme(xercesc::SAXParser::Val_Always);
        // Schemas named by the document would be fetched from outside: never.
        sax.setLoadSchema(false);
    }

    bool cancelled = false;
    try {
        admLog(logger_, TAVREL_STORAGE_LOG_DEBUG, "Started parsing ADM content");
        std::shared_ptr<CancellableInputSource> source = factory_->createInputSource(callback, context);
        sax.parse(source->getInputSource());
        cancelled = source->cancelled();
        admLog(logger_, TAVREL_STORAGE_LOG_DEBUG, "Finished parsing ADM content");
    } catch (const xercesc::XMLException& e) {
        fail(logger_, "Error parsing ADM XML content: " + ScopedXMLString(e.getMessage()).str(),
             "XML parsing exception", documentName_);
    } catch (const xercesc::SAXParseException& e) {
        fail(logger_, "Error parsing ADM XML content: " + ScopedXMLString(e.getMessage()).str(),
             "SAX parsing exception", documentName_);
    } catch (const InvalidDocumentFormat& e) {
        fail(logger_, std::string("Error parsing ADM XML content : ") + e.what(), e.what(), documentName_);
    } catch (const InvalidTimecodeFormat& e) {
        fail(logger_, std::string("Invalid ADM XML timecode value: ") + e.what(), "Parsing exception", documentName_);
    } catch (...) {
        fail(logger_, "Unexpected error parsing ADM XML content.", "parsing exception", documentName_);
    }

    if (cancelled) {
        out.reset(48000.0, 24);
        return out;
    }
    if (root.hadFatalError())
        fail(logger_, "Fatal errors encountered while parsing ADM XML content.", "fatal parsing errors", documentName_);

    try {
        resolveAdmModel(out, sys_, model_);
    } catch (const InvalidDocumentFormat& e) {
        fail(logger_, std::string("Error parsing ADM XML content : ") + e.what(), e.what(), documentName_);
    }
    return out;
}

}  // namespace tavrel_storage_adm
