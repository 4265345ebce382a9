#pragma once

// The DOM parser for documents from outside (RPL descriptors, composition files): no
// validation, no namespaces, no DTD or external entity loaded, internal entity expansion bounded,
// and no declaration that could multiply what is read or change it.

#include <stdexcept>

#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/util/SecurityManager.hpp>

namespace tavrel_storage_adm {

// Leaves a parse at a declaration that none of our documents needs; what() says which kind.
class DeclarationRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Neither format needs a DTD. An entity used many times, or an attribute default copied into
// every element that lacks the attribute, costs far more than its declaration (a count of
// expansions does not bound their size), and both change what the document says: such
// declarations are refused where they are declared. Element declarations, comments and document
// types without an internal subset stay readable.
class LocalDomParser : public xercesc::XercesDOMParser {
public:
    using xercesc::XercesDOMParser::XercesDOMParser;

    void entityDecl(const xercesc::DTDEntityDecl& declaration, const bool isPEDecl, const bool isIgnored) override;
    void startAttList(const xercesc::DTDElementDecl& element) override;
};

// The security manager must outlive every parse of the parser.
void configureLocalDomParser(xercesc::XercesDOMParser& parser, xercesc::SecurityManager& security,
                             xercesc::ErrorHandler* handler);

}  // namespace tavrel_storage_adm
