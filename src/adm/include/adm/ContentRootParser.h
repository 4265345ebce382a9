#pragma once

// The root mini-parser of the ADM reader: hands each child of the document's audioFormatExtended
// (ebuCoreMain/coreMetadata/format/audioFormatExtended/..., the same under ituADM) to the reader of
// its kind, chosen by the hash of its name; and the resolution of the filled model into beds and
// objects.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "adm/AdmModel.h"
#include "adm/MiniParser.h"

struct tavrel_storage_sys_s;

namespace tavrel_storage_adm {

// Deepest element nesting a document may have. ADM documents need about eight levels; deeper
// documents are refused before they cost anything.
constexpr std::int32_t kMaxAdmNesting = 64;

class ContentRootParser : public DefaultMiniParser {
public:
    explicit ContentRootParser(AdmModel* model);
    void startElement(const XMLCh* name, xercesc::AttributeList& attributes) override;
    void endElement(const XMLCh* name) override;

    static std::uint64_t elementHash(const XMLCh* name);

private:
    std::map<std::uint64_t, std::shared_ptr<MiniParser>> readers_;
    ScopedXMLCh formatExtended_{"audioFormatExtended"};
    // Depth of the audioFormatExtended being read; 0 before it, -1 after it.
    std::int32_t formatDepth_ = 0;
};

// Throws InvalidDocumentFormat. The system handle is not used.
void resolveAdmModel(AdmDescription& out, tavrel_storage_sys_s* sys, AdmModel& model);

// A bed channel's label from its speakerLabel: our writer's "RC_" prefix is dropped, any other
// text is kept as it is.
std::string stripLabelPrefix(const std::string& label);

}  // namespace tavrel_storage_adm
