// libFuzzer target: the ADM XML reader (SAX pass, element readers, resolution) over any bytes,
// and the IMF helper's mapping of a document onto a channel table. Every input must end in a
// description or InvalidDocumentFormat (the helper: true/false, or InvalidTimecodeFormat for a
// bad programme start); nothing else may escape. The same bytes, taken as a channel description
// and group text, must be written into a document that reads back with those texts exactly as
// xmlSafeText gives them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "adm/AdmXmlWriter.h"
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
        // Bed channels weigh their labels against a ChannelID, as the raw track's frames give it.
        const auto channelIdOfTrack = [](std::uint32_t position) {
            return position % 3 == 2 ? std::nullopt : std::optional<std::uint32_t>(position % 0x8A);
        };
        if (helper.admToChannels(in.str(), start, channels, descriptions, groups, channelIdOfTrack) &&
            (descriptions.size() != channels.size() || groups.size() != channels.size()))
            __builtin_trap();
    } catch (const tavrel_storage_adm::InvalidTimecodeFormat&) {
    }

    // Prefixed so that no text looks like a writer's default name.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> texts = {"d" + text, "o" + text};
    const std::vector<std::string> groupTexts = {"g" + text, "h" + text};
    const std::vector<tavrel_storage_channel_desc> table = {{4, TAVREL_STORAGE_CHAN_TYPE_L, 2},
                                                            {9, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0}};
    std::string xml;
    if (helper.channelsToAdm({0, 1, 2000}, 0.0, table, texts, groupTexts, 24, xml)) {
        if (!helper.admToChannels(xml, start, channels, descriptions, groups) || descriptions.size() != 2 ||
            groups.size() != 2)
            __builtin_trap();
        for (std::size_t i = 0; i < 2; ++i) {
            if (descriptions[i] != tavrel_storage_adm::xmlSafeText(texts[i]) ||
                groups[i] != tavrel_storage_adm::xmlSafeText(groupTexts[i]))
                __builtin_trap();
        }
    }
    return 0;
}
