#pragma once

// The DOM parser settings for documents from outside (RPL descriptors, composition files): no
// validation, no namespaces, no DTD or external entity loaded, internal entity expansion bounded.

#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/util/SecurityManager.hpp>

namespace tavrel_storage_adm {

// The security manager must outlive every parse of the parser.
void configureLocalDomParser(xercesc::XercesDOMParser& parser, xercesc::SecurityManager& security,
                             xercesc::ErrorHandler* handler);

}  // namespace tavrel_storage_adm
