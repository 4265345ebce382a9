#pragma once

// The root mini-parser of the ADM reader: hands each element at the fifth nesting level
// (ebuCoreMain/coreMetadata/format/audioFormatExtended/...) to the reader of its kind, chosen
// by the hash of its name; and the resolution of the filled model into beds and objects.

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
};

// Throws InvalidDocumentFormat. The system handle is not used.
void resolveAdmModel(AdmDescription& out, tavrel_storage_sys_s* sys, AdmModel& model);

// A bed channel's label from its speakerLabel: texts of four bytes or more lose their first three.
std::string stripLabelPrefix(const std::string& label);

}  // namespace tavrel_storage_adm
