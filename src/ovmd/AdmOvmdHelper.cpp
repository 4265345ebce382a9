/*
 * Turns YAML text into the three OVMD metadata records and back, with a codec built anew for each
 * call. The restricted flag picks that codec's key sets. Problem values found while parsing go to
 * two callbacks, one for invalid entries and one for entries the user may not modify. The codec's
 * invalid-YAML and invalid-value exceptions leave as Exception.
 */
#include "ovmd/AdmOvmdHelper.h"

#include <memory>

namespace tavrel_storage {

namespace {

std::unique_ptr<OvmdYamlCodec> makeCodec(bool restricted)
{
    if (!restricted)
        return std::make_unique<OvmdYamlCodec>();
    return std::make_unique<OvmdYamlCodec>(OvmdYamlCodec::userModifiableOvplusKeys(),
                                           OvmdYamlCodec::userModifiableTavrelKeys(),
                                           OvmdYamlCodec::userModifiableSupplementalKeys());
}

std::string reportLine(const OvmdYamlCodec::ReportEntry& entry)
{
    // Empty parts are left out, so a value of 5 with no name or error gives " value: 5", leading
    // space included.
    std::string line;
    if (!entry.name.empty())
        line += "name: " + entry.name;
    if (!entry.value.empty())
        line += " value: " + entry.value;
    if (!entry.error.empty())
        line += "  error: " + entry.error;
    return line;
}

}  // namespace

const char* AdmOvmdHelper::Exception::what() const noexcept { return "OVMD metadata could not be converted"; }

void AdmOvmdHelper::decode(const std::string& yaml, OvmdMetadata& metadata, bool restricted, Callback errorCallback,
                           Callback notModifiableCallback, bool throwOnInvalid)
{
    const std::unique_ptr<OvmdYamlCodec> codec = makeCodec(restricted);
    try {
        // The records are handed to the parser directly and no copy is kept, so a failed parse is
        // not rolled back here.
        if (codec->parse(yaml, metadata.ovp_metadata, metadata.tavrel_ovmd, metadata.tavrel_sup_ovmd))
            return;
        reportValues(codec->getReport(), errorCallback, notModifiableCallback);
    } catch (const OvmdYamlCodec::InvalidYamlException& e) {
        if (errorCallback)
            errorCallback("Invalid Yaml: " + OvmdYamlCodec::describeException(e));
        // Malformed text throws whatever throwOnInvalid says; that flag governs a parse that
        // returned false.
        throw Exception();
    }
    if (throwOnInvalid)
        throw Exception();
}

std::string AdmOvmdHelper::encode(const OvmdMetadata& metadata, bool restricted, Callback errorCallback)
{
    const std::unique_ptr<OvmdYamlCodec> codec = makeCodec(restricted);
    try {
        return codec->encode(&metadata.ovp_metadata, &metadata.tavrel_ovmd, &metadata.tavrel_sup_ovmd);
    } catch (const OvmdYamlCodec::InvalidValueException&) {
        if (errorCallback)
            errorCallback("Encountered invalid value while converting OVMD to Yaml");
        throw Exception();
    }
}

void AdmOvmdHelper::encode(std::string& out, const OvmdMetadata& metadata, bool restricted, Callback errorCallback)
{
    // The assignment runs only after the conversion has returned, so out keeps its old text when
    // it throws.
    out = encode(metadata, restricted, std::move(errorCallback));
}

void AdmOvmdHelper::reportValues(const OvmdYamlCodec::Report& report, Callback invalidCallback,
                                 Callback notModifiableCallback)
{
    // Entries are written in report order, so lines of the two kinds may alternate; each flag lets
    // its header through once, just before the first line of its kind.
    bool invalidHeaderSent = false;
    bool notModifiableHeaderSent = false;
    for (const OvmdYamlCodec::ReportEntry& entry : report) {
        if (entry.notUserModifiable) {
            if (!notModifiableCallback)
                continue;
            if (!notModifiableHeaderSent) {
                notModifiableCallback("Not user-modifiable OVMD values detected:");
                notModifiableHeaderSent = true;
            }
            notModifiableCallback(reportLine(entry));
        } else {
            if (!invalidCallback)
                continue;
            if (!invalidHeaderSent) {
                invalidCallback("Invalid OVMD values detected:");
                invalidHeaderSent = true;
            }
            invalidCallback(reportLine(entry));
        }
    }
}

}  // namespace tavrel_storage
