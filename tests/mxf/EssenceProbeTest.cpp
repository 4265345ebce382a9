#include "mxf/EssenceProbe.h"
#include "mxf/HeaderMetadata.h"
#include "mxf/Partition.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace tavrel_storage::mxf;

namespace {

// A header partition whose metadata holds one set with the given property.
std::vector<std::uint8_t> headerOnlyFile(const Label& property, const Ul& value) {
    // A data essence descriptor key (ST 377-1 generic data essence descriptor).
    static constexpr Label kDataDescriptor{"DataDescriptor",
                                           detail::smpte(0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x43, 0x00), 0};
    HeaderWriter hw;
    hw.add(SetBuilder(kDataDescriptor, Uuid::random()).ul(property, value));
    const auto meta = hw.serialize();
    PartitionPack pack;
    pack.headerByteCount = meta.size();
    pack.operationalPattern = labels::OP1a.ul();
    auto bytes = pack.serialize();
    bytes.insert(bytes.end(), meta.begin(), meta.end());
    return bytes;
}

}  // namespace

TEST(MxfEssenceProbe, TellsTheKindFromTheHeaderAlone) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        EssenceKind kind;
    };
    const Case cases[] = {
        {"immersive audio data coding", headerOnlyFile(labels::SoundEssenceCoding, labels::ImmersiveAudioCoding.ul()),
         EssenceKind::DcpImmersiveAudio},
        {"other data coding", headerOnlyFile(labels::SoundEssenceCoding, labels::OP1a.ul()), EssenceKind::Other},
        {"not MXF", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, EssenceKind::Other},
        {"empty file", {}, EssenceKind::Other},
    };
    const std::string path = mxf_test::scratchPath("probe.mxf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mxf_test::writeAll(path, c.bytes);
        EXPECT_EQ(probeEssenceKind(path), c.kind);
    }
    std::remove(path.c_str());
    EXPECT_EQ(probeEssenceKind(path), EssenceKind::Other);  // missing file
}
