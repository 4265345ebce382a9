/*
 * Checks that probeEssenceKind can classify a file from its header partition and metadata, with no
 * essence behind them. A HeaderShape says which parts of the header to write or alter,
 * headerOnlyFile turns it into bytes, and the test writes those bytes to one scratch path and
 * probes it. The default shape must be recognised as DCP immersive audio, so a case only needs to
 * state how it departs from that.
 */
#include "mxf/EssenceProbe.h"
#include "mxf/HeaderMetadata.h"
#include "mxf/Partition.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace tavrel_storage::mxf;

namespace {

struct HeaderShape {
    Ul pattern = labels::OPAtom.ul();
    bool descriptor = true;
    bool subDescriptor = true;
    bool linkSub = true;                 // the descriptor's SubDescriptors names the sub-descriptor
    std::uint8_t setKeyVersion = 0x05;   // byte 7 of both set keys
    Ul coding{};                         // DataEssenceCoding (zero: as some writers leave it)
};

// Works on a copy, so the shared label stays as it is; only byte 7 differs in the result.
Ul withVersion(const Label& l, std::uint8_t version) {
    Ul u = l.ul();
    u.bytes[7] = version;
    return u;
}

// A header partition with the sets the shape asks for.
std::vector<std::uint8_t> headerOnlyFile(const HeaderShape& shape) {
    const Label descKey{"d", withVersion(labels::IaDataEssenceDescriptor, shape.setKeyVersion).bytes, 0};
    const Label subKey{"s", withVersion(labels::IaDataEssenceSubDescriptor, shape.setKeyVersion).bytes, 0};
    HeaderWriter hw;
    // The sub-descriptor is built first because the descriptor needs its instance UID, although it
    // is added to the header second. With subDescriptor false and linkSub true, the descriptor
    // still names a UID that no set in the file carries.
    SetBuilder sub(subKey, Uuid::random());
    sub.u32(labels::FirstFrame, 0).u8(labels::ImmersiveAudioVersion, 1);
    if (shape.descriptor) {
        SetBuilder d(descKey, Uuid::random());
        d.ul(labels::DataEssenceCoding, shape.coding);
        if (shape.linkSub) d.uuidBatch(labels::SubDescriptors, {sub.instanceUid()});
        hw.add(std::move(d));
    }
    if (shape.subDescriptor) hw.add(std::move(sub));
    // The metadata is serialized before the pack because the pack records its size in
    // headerByteCount.
    const auto meta = hw.serialize();
    PartitionPack pack;
    pack.headerByteCount = meta.size();
    pack.operationalPattern = shape.pattern;
    auto bytes = pack.serialize();
    bytes.insert(bytes.end(), meta.begin(), meta.end());
    return bytes;
}

// Takes a plain function pointer, so only lambdas without captures fit. The OP-Atom qualifiers
// case captures interopAtom and therefore builds its shape in a lambda called on the spot.
HeaderShape shape(void (*change)(HeaderShape&)) {
    HeaderShape s;
    change(s);
    return s;
}

}  // namespace

TEST(MxfEssenceProbe, TellsTheKindFromTheHeaderAlone) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        EssenceKind kind;
    };
    Ul interopAtom = labels::OPAtom.ul();
    interopAtom.bytes[7] = 0x01;
    interopAtom.bytes[14] = 0x03;  // qualifiers of OP-Atom
    const Case cases[] = {
        {"descriptor and sub-descriptor, zero coding", headerOnlyFile(HeaderShape{}), EssenceKind::DcpImmersiveAudio},
        {"with the coding label", headerOnlyFile(shape([](HeaderShape& s) { s.coding = labels::ImmersiveAudioCoding.ul(); })),
         EssenceKind::DcpImmersiveAudio},
        {"other version bytes", headerOnlyFile(shape([](HeaderShape& s) { s.setKeyVersion = 0x0d; })),
         EssenceKind::DcpImmersiveAudio},
        {"OP-Atom qualifiers", headerOnlyFile([&] { HeaderShape s; s.pattern = interopAtom; return s; }()),
         EssenceKind::DcpImmersiveAudio},
        {"OP1a", headerOnlyFile(shape([](HeaderShape& s) { s.pattern = labels::OP1a.ul(); })), EssenceKind::Other},
        {"no sub-descriptor", headerOnlyFile(shape([](HeaderShape& s) { s.subDescriptor = false; })),
         EssenceKind::Other},
        {"sub-descriptor not linked", headerOnlyFile(shape([](HeaderShape& s) { s.linkSub = false; })),
         EssenceKind::Other},
        {"coding label but no descriptor",
         headerOnlyFile(shape([](HeaderShape& s) { s.descriptor = false; s.coding = labels::ImmersiveAudioCoding.ul(); })),
         EssenceKind::Other},
        {"not MXF", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, EssenceKind::Other},
        {"empty file", {}, EssenceKind::Other},
    };
    const std::string path = mxf_test::scratchPath("probe.mxf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mxf_test::writeAll(path, c.bytes);
        EXPECT_EQ(probeEssenceKind(path), c.kind);
    }
    // The same path now names no file, and the probe must still answer Other instead of throwing.
    std::remove(path.c_str());
    EXPECT_EQ(probeEssenceKind(path), EssenceKind::Other);  // missing file
}
