/*
 * Classifies an MXF file from its header alone. An exception while opening or inspecting it gives
 * EssenceKind::Other, so a caller cannot tell an unreadable file from an unrelated one.
 */
#include "mxf/EssenceProbe.h"

#include "mxf/DcpIabReader.h"
#include "mxf/Labels.h"
#include "mxf/LogSink.h"
#include "mxf/MxfFileReader.h"

namespace tavrel_storage::mxf {

EssenceKind probeEssenceKind(const std::string& path) noexcept {
    try {
        MxfFileReader reader;
        reader.openHeader(path);
        const HeaderMetadata& hm = reader.header();
        // The IAB descriptor is tested first, so a header that passes both tests counts as ImfIab.
        if (hm.firstOfKind(labels::IabEssenceDescriptor)) return EssenceKind::ImfIab;
        if (isDcpIaHeader(reader.headerPartition(), hm)) return EssenceKind::DcpImmersiveAudio;
    } catch (const std::exception& e) {
        logEntry(LogType::Debug, "Essence probe of \"" + path + "\" failed: " + e.what());
    } catch (...) {
    }
    return EssenceKind::Other;
}

}  // namespace tavrel_storage::mxf
