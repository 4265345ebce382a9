/*
 * Restricts what an XML DOM parser accepts: configureLocalDomParser turns off validation, schema
 * handling and external DTD loading and caps entity expansion, while the LocalDomParser overrides
 * abort a parse with DeclarationRefused as soon as a DTD declares an entity or an attribute list.
 */
#include "adm/LocalDomParser.h"

namespace tavrel_storage_adm {

namespace {
// Far above what a descriptor or a composition uses; expansion attacks need many more.
constexpr XMLSize_t kEntityExpansionLimit = 10000;
}  // namespace

void LocalDomParser::entityDecl(const xercesc::DTDEntityDecl&, const bool, const bool)
{
    throw DeclarationRefused("entity declarations are not allowed");
}

void LocalDomParser::startAttList(const xercesc::DTDElementDecl&)
{
    throw DeclarationRefused("attribute-list declarations are not allowed");
}

void configureLocalDomParser(xercesc::XercesDOMParser& parser, xercesc::SecurityManager& security,
                             xercesc::ErrorHandler* handler)
{
    security.setEntityExpansionLimit(kEntityExpansionLimit);
    parser.setErrorHandler(handler);
    parser.setValidationScheme(xercesc::XercesDOMParser::Val_Never);
    parser.setDoNamespaces(false);
    parser.setDoSchema(false);
    parser.setLoadExternalDTD(false);
    parser.setSkipDTDValidation(true);
    parser.setDisableDefaultEntityResolution(true);
    parser.setCreateEntityReferenceNodes(false);
    // The parser keeps only a pointer, so security has to outlive the last parse made with it.
    parser.setSecurityManager(&security);
}

}  // namespace tavrel_storage_adm
