#pragma once

// Front end of the ADM reader: one streaming SAX pass fills the model, then the model is
// resolved into beds and objects. Every failure leaves as InvalidDocumentFormat; a cancelled
// pass is no failure and yields an empty description.
//
// The XML library loads no external DTD and resolves no external entity; a document that
// declares entities (internal or external, general or parameter) or attribute lists is refused.

#include <memory>
#include <string>

#include "adm/AdmModel.h"
#include "adm/CancellableInput.h"
#include "adm/XmlStrings.h"

struct tavrel_storage_sys_s;
namespace tavrel_storage {
class Logger;
}

namespace tavrel_storage_adm {

// Entity expansions a document may make (an ADM document needs none beyond the predefined ones).
constexpr unsigned kMaxEntityExpansions = 1000;

// Text of the InvalidDocumentFormat for a document with entity declarations.
constexpr const char* kEntityDeclarationRefused = "XML entity declarations are not allowed in ADM content";
// Text of the InvalidDocumentFormat for a document with attribute-list declarations.
constexpr const char* kAttributeListDeclarationRefused = "XML attribute-list declarations are not allowed in ADM content";

class Parser {
public:
    explicit Parser(tavrel_storage_sys_s* sys);
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    void setInputSourceFactory(std::shared_ptr<CancellableInputSourceFactory> factory);
    // The file the document comes from: a refusal logged names it.
    void setDocumentName(std::string name) { documentName_ = std::move(name); }
    AdmDescription& parse(AdmDescription& out, tavrel_storage::ProgressCallback callback, void* context,
                          bool validate);

    const AdmModel& model() const { return model_; }

private:
    XmlPlatformReference xml_;
    tavrel_storage_sys_s* sys_;
    tavrel_storage::Logger* logger_;
    AdmModel model_;
    std::shared_ptr<CancellableInputSourceFactory> factory_;
    std::string documentName_;
};

}  // namespace tavrel_storage_adm
