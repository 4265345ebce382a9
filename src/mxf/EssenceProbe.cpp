#include "mxf/EssenceProbe.h"

#include "mxf/Labels.h"
#include "mxf/LogSink.h"
#include "mxf/MxfFileReader.h"

namespace tavrel_storage::mxf {

EssenceKind probeEssenceKind(const std::string& path) noexcept {
    try {
        MxfFileReader reader;
        reader.openHeader(path);
        const HeaderMetadata& hm = reader.header();
        if (hm.firstOfKind(labels::IabEssenceDescriptor)) return EssenceKind::ImfIab;
        // A D-Cinema immersive audio track names the immersive audio coding label as its data
        // essence coding; looking for the label as any property value keeps the test independent
        // of which descriptor set carries it.
        const Ul coding = labels::ImmersiveAudioCoding.ul();
        for (const MetadataSet& s : hm.sets()) {
            for (const Property& p : s.properties) {
                if (p.value.size() == 16 && ByteReader(p.value).ul().matches(coding))
                    return EssenceKind::DcpImmersiveAudio;
            }
        }
    } catch (const std::exception& e) {
        logEntry(LogType::Debug, "Essence probe of \"" + path + "\" failed: " + e.what());
    } catch (...) {
    }
    return EssenceKind::Other;
}

}  // namespace tavrel_storage::mxf
