// libFuzzer target: the ADM XML reader (SAX pass, element readers, resolution) over any bytes,
// and the IMF helper's mapping of a document onto a channel table. Every input must end in a
// description or InvalidDocumentFormat (the helper: true/false, or InvalidTimecodeFormat for a
// bad programme start); nothing else may escape.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adm/ImfMxfAdmHelper.h"
#include "adm/Parser.h"
#include "tavrel_storage/tavrel_storage.h"

namespace {

struct Fixture {
    Fixture() { tavrel_storage_sys_init(&sys); }
    tavrel_storage_sys_s* sys = nullptr;
    // Keeps the XML library initialised across inputs.
    tavrel_storage_adm::XmlPlatformReference xml;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    tavrel_storage_adm::Parser parser(fixture.sys);
    parser.setInputSourceFactory(std::make_shared<tavrel_storage_adm::StreamInputSourceFactory>(&in));
    tavrel_storage_adm::AdmDescription out;
    try {
        parser.parse(out, nullptr, nullptr, false);
    } catch (const tavrel_storage_adm::InvalidDocumentFormat&) {
    }

    tavrel_storage_adm::ImfMxfAdmHelper helper(fixture.sys);
    std::vector<tavrel_storage_channel_desc> channels;
    std::vector<std::string> descriptions, groups;
    double start = 0.0;
    try {
        if (helper.admToChannels(in.str(), start, channels, descriptions, groups) &&
            (descriptions.size() != channels.size() || groups.size() != channels.size()))
            __builtin_trap();
    } catch (const tavrel_storage_adm::InvalidTimecodeFormat&) {
    }
    return 0;
}
