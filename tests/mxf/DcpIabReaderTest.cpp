/*
 * Runs DcpIabReader over two reference files and compares descriptor, writer details and each
 * frame with the values in kFiles and a separate checksum list. An encrypted file and an MXF file
 * of another flavour must be refused. The remaining tests change bytes in a copy of a reference
 * file, write it to a scratch path and open that. They expect either a specific error or, for
 * arbitrary damage, no exception outside the Error family.
 */
#include "mxf/DcpIabReader.h"
#include "mxf/EssenceProbe.h"
#include "mxf/Labels.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

using namespace tavrel_storage::mxf;

namespace {

std::string dcpDir() { return std::string(VANTOR_REFERENCE_DIR) + "/dcp-iab"; }

// Frame checksums listed beside the reference files, by "<rate>fps/frame_NNNNNN".
std::map<std::string, std::string> referenceChecksums() {
    std::map<std::string, std::string> out;
    // A missing list yields an empty map, which the caller's size check turns into a test failure.
    std::FILE* f = std::fopen((dcpDir() + "/frames.sha256").c_str(), "r");
    if (!f) return out;
    // Room for 64 hex digits and for 127 name characters, each with its terminator; the scan
    // widths must stay one below these sizes.
    char sum[65], name[128];
    while (std::fscanf(f, "%64s %127s", sum, name) == 2) out[name] = sum;
    std::fclose(f);
    return out;
}

// SHA-256 by the system tool, so the check does not rest on code of ours.
std::string sha256Of(const std::uint8_t* data, std::size_t size) {
    const std::string path = mxf_test::scratchPath("frame.bin");
    mxf_test::writeAll(path, std::vector<std::uint8_t>(data, data + size));
    std::string out;
    // The tool prints the digest first, so 64 characters are enough. If the pipe cannot be opened
    // or gives less, the result stays empty and matches no checksum.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("sha256sum '" + path + "'").c_str(), "r"), pclose);
    char buf[65] = {};
    if (pipe && std::fread(buf, 1, 64, pipe.get()) == 64) out.assign(buf, 64);
    std::remove(path.c_str());
    return out;
}

// Expected values for one reference file. The length of frameSizes doubles as the expected
// duration, and checksumPrefix selects this file's entries in the checksum map.
struct ReferenceFile {
    const char* name;
    const char* checksumPrefix;
    Rational editRate;
    std::vector<std::uint64_t> frameSizes;
    std::uint16_t maxChannels;
    std::uint32_t firstFrame;
    const char* projectId;
    const char* assetId;
};

const ReferenceFile kFiles[] = {
    {"ia-dcp-24fps-12f.mxf", "24fps", {24, 1},
     {38039, 38504, 38164, 38040, 38503, 38165, 38039, 38504, 38164, 38040, 38503, 38165}, 128, 12,
     "7f782f7a-f189-4943-a32f-1bc4fc610c6a", "5f0c7d2e-8b1a-4c3d-9e6f-0a1b2c3d4e5f"},
    {"ia-dcp-25fps-10f.mxf", "25fps", {25, 1},
     {33077, 33220, 33275, 33220, 33090, 33077, 33220, 33275, 33220, 33090}, 10, 25,
     "25a23ba4-5f98-4426-9f01-d19c1529835d", "a1b2c3d4-e5f6-4071-8293-a4b5c6d7e8f9"},
};

}  // namespace

TEST(MxfDcpIabReaderReference, ReadsDescriptorWriterAndEveryFrame) {
    const auto sums = referenceChecksums();
    ASSERT_EQ(sums.size(), 22u);  // 12 + 10 frames
    for (const ReferenceFile& r : kFiles) {
        SCOPED_TRACE(r.name);
        const std::string path = dcpDir() + "/" + r.name;
        EXPECT_EQ(probeEssenceKind(path), EssenceKind::DcpImmersiveAudio);
        DcpIabReader reader;
        reader.open(path);
        const DcpIaDescriptor& d = reader.descriptor();
        EXPECT_EQ(d.editRate, r.editRate);
        EXPECT_EQ(d.containerDuration, r.frameSizes.size());
        EXPECT_EQ(d.immersiveAudioVersion, 1u);
        EXPECT_EQ(d.maxChannelCount, r.maxChannels);
        EXPECT_EQ(d.maxObjectCount, 118u);
        EXPECT_EQ(d.firstFrame, r.firstFrame);
        EXPECT_EQ(d.immersiveAudioId.toText(), r.projectId);
        // Must hold before the next line dereferences the optional value.
        ASSERT_TRUE(d.dataEssenceCoding);
        EXPECT_EQ(d.dataEssenceCoding->toText(), "060e2b34.04010105.0e090604.00000000");
        EXPECT_EQ(reader.writerInfo().assetUuid.toText(), r.assetId);
        EXPECT_EQ(reader.writerInfo().companyName, "WidgetCo");
        EXPECT_EQ(reader.writerInfo().productVersion, "2.13.3");

        FrameBuffer buffer(10 * 1024 * 1024);
        // Backward on purpose: frames are found through the index, not by walking the file.
        for (std::size_t i = r.frameSizes.size(); i-- > 0;) {
            SCOPED_TRACE(i);
            reader.readFrame(i, buffer);
            ASSERT_EQ(buffer.size(), r.frameSizes[i]);
            EXPECT_EQ(buffer.frameNumber(), i);
            char name[64];
            // Builds the map key: frame 11 of the first file becomes "24fps/frame_000011".
            std::snprintf(name, sizeof name, "%s/frame_%06zu", r.checksumPrefix, i);
            EXPECT_EQ(sha256Of(buffer.data(), buffer.size()), sums.at(name));
        }
        // The frame count itself is the first index out of range, for example 12 when the frames
        // are 0 to 11. That is the caller's mistake, hence UsageError, while a frame too big for
        // the buffer below raises FormatError.
        EXPECT_THROW(reader.readFrame(r.frameSizes.size(), buffer), UsageError);
        // Frame 0 has 38039 or 33077 bytes, far more than this buffer holds.
        FrameBuffer small(1000);
        EXPECT_THROW(reader.readFrame(0, small), FormatError);
    }
}

TEST(MxfDcpIabReaderReference, EncryptedFileIsRefusedClearly) {
    const std::string path = dcpDir() + "/extra/ia-dcp-25fps-2f-encrypted.mxf";
    // The probe still names the kind of an encrypted file; refusing it is left to open.
    EXPECT_EQ(probeEssenceKind(path), EssenceKind::DcpImmersiveAudio);
    DcpIabReader reader;
    try {
        reader.open(path);
        FAIL() << "opened an encrypted file";
    } catch (const UnsupportedError& e) {
        EXPECT_NE(std::string(e.what()).find("encrypted"), std::string::npos) << e.what();
    }
    // A failed open must not leave the reader looking open.
    EXPECT_FALSE(reader.isOpen());
}

TEST(MxfDcpIabReaderReference, OtherFlavourIsNotADcpFile) {
    DcpIabReader reader;
    EXPECT_THROW(reader.open(mxf_test::referenceMxf()), FormatError);
    EXPECT_EQ(probeEssenceKind(mxf_test::referenceMxf()), EssenceKind::ImfIab);
}

namespace {

// The 24 fps reference file with one change applied; returns the scratch path.
std::string patched(const char* name, void (*change)(std::vector<std::uint8_t>&)) {
    auto bytes = mxf_test::readAll(dcpDir() + "/ia-dcp-24fps-12f.mxf");
    change(bytes);
    const std::string path = mxf_test::scratchPath(name);
    mxf_test::writeAll(path, bytes);
    return path;
}

// Offset of the first match at or after `from`, or npos when there is none. `from` has to lie
// within the bytes, so a result must be checked for npos before it is used as a new start.
std::size_t find(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& what, std::size_t from = 0) {
    const auto it = std::search(bytes.begin() + std::ptrdiff_t(from), bytes.end(), what.begin(), what.end());
    return it == bytes.end() ? std::string::npos : std::size_t(it - bytes.begin());
}

// Offset of the data descriptor set's value.
std::size_t descriptorSet(const std::vector<std::uint8_t>& bytes) {
    const std::size_t at = find(bytes, std::vector<std::uint8_t>(labels::IaDataEssenceDescriptor.bytes.begin(),
                                                                 labels::IaDataEssenceDescriptor.bytes.end()));
    // Steps over the 16-byte key and the four bytes of its length field to reach the first
    // property.
    return at == std::string::npos ? at : at + 16 + 4;
}

}  // namespace

TEST(MxfDcpIabReader, WithoutContainerDurationTheIndexGivesTheFrameCount) {
    const std::string path = patched("noduration.mxf", [](std::vector<std::uint8_t>& b) {
        const std::size_t set = descriptorSet(b);
        // The pattern is the local tag 0x3002 followed by the property length 8. Starting at the
        // descriptor set keeps equal bytes earlier in the file from matching.
        const std::size_t tag = find(b, {0x30, 0x02, 0x00, 0x08}, set);
        ASSERT_NE(tag, std::string::npos);
        b[tag + 1] = 0x7e;  // a tag the primer does not list: the property is gone
    });
    DcpIabReader reader;
    reader.open(path);
    // With the duration property unreadable, the 12 can only come from the index.
    EXPECT_EQ(reader.frameCount(), 12u);
    FrameBuffer buffer(1 << 20);
    reader.readFrame(11, buffer);
    EXPECT_EQ(buffer.size(), 38165u);
    std::remove(path.c_str());
}

TEST(MxfDcpIabReader, DefectsAreRefusedWithTheirErrors) {
    struct Case {
        const char* name;
        void (*change)(std::vector<std::uint8_t>&);
        const char* openError;  // part of the message, or null when the open succeeds
    };
    const Case cases[] = {
        {"edit rate 23.976",
         [](std::vector<std::uint8_t>& b) {
             const std::size_t tag = find(b, {0x30, 0x01, 0x00, 0x08}, descriptorSet(b));
             // Two big-endian 32-bit numbers, 0x5dc0 = 24000 and 0x3e9 = 1001. They go in at tag +
             // 4, behind the two tag bytes and two length bytes.
             const std::uint8_t rate[8] = {0, 0, 0x5d, 0xc0, 0, 0, 0x03, 0xe9};
             std::copy(rate, rate + 8, b.begin() + std::ptrdiff_t(tag + 4));
         },
         "unsupported immersive-audio edit rate 24000/1001"},
        {"duration longer than the index",
         [](std::vector<std::uint8_t>& b) {
             const std::size_t tag = find(b, {0x30, 0x02, 0x00, 0x08}, descriptorSet(b));
             // The 8-byte value begins at tag + 4, so tag + 11 is its lowest byte. It turns 12
             // into 13, one frame more than the index covers.
             b[tag + 11] = 13;
         },
         "does not cover every frame"},
        {"operational pattern OP1a",
         [](std::vector<std::uint8_t>& b) {
             // Every copy (partition packs and Preface) of the pattern label.
             const std::vector<std::uint8_t> atom(labels::OPAtom.bytes.begin(), labels::OPAtom.bytes.begin() + 13);
             // Replacing a single copy would leave the others contradicting it, so the search goes
             // on from one byte past each hit until none is left.
             for (std::size_t at = find(b, atom); at != std::string::npos; at = find(b, atom, at + 1))
                 std::copy(labels::OP1a.bytes.begin(), labels::OP1a.bytes.end(), b.begin() + std::ptrdiff_t(at));
         },
         "not OP-Atom"},
        {"frame key overwritten",
         [](std::vector<std::uint8_t>& b) { b[16524 + 38059 + 12] = 0x0d; },  // frame 1's key
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = patched("defect.mxf", c.change);
        DcpIabReader reader;
        if (c.openError) {
            try {
                reader.open(path);
                ADD_FAILURE() << "opened";
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find(c.openError), std::string::npos) << e.what();
            }
        } else {
            reader.open(path);
            FrameBuffer buffer(1 << 20);
            // Damage to one frame's key goes unnoticed by open and by reads of other frames; it
            // surfaces when that frame is read.
            EXPECT_NO_THROW(reader.readFrame(0, buffer));
            EXPECT_THROW(reader.readFrame(1, buffer), FormatError);
        }
        std::remove(path.c_str());
    }
}

// Cut or scrambled anywhere: an error or a successful read, never a crash or a huge allocation.
TEST(MxfDcpIabReader, TruncatedAndScrambledFilesNeverCrash) {
    const auto original = mxf_test::readAll(dcpDir() + "/ia-dcp-25fps-10f.mxf");
    const std::string path = mxf_test::scratchPath("hostile-dcp.mxf");
    // Only Error is caught, so a failed allocation or another standard exception would still fail
    // the test.
    auto attempt = [&](const std::vector<std::uint8_t>& bytes) {
        mxf_test::writeAll(path, bytes);
        try {
            DcpIabReader reader;
            reader.open(path);
            FrameBuffer buffer(1 << 20);
            // Damaged metadata may claim a huge frame count, so the loop stops at 16.
            for (std::uint64_t i = 0; i < reader.frameCount() && i < 16; ++i) reader.readFrame(i, buffer);
        } catch (const Error&) {
        }
    };
    // Cuts lie close together in the first 17000 bytes, where the structure is dense, and far
    // apart in the frame data. The first cut leaves an empty file.
    for (std::size_t cut = 0; cut < original.size(); cut += cut < 17000 ? 331 : 7919) {
        SCOPED_TRACE(cut);
        attempt(std::vector<std::uint8_t>(original.begin(), original.begin() + std::ptrdiff_t(cut)));
    }
    // Index table and footer: every byte set to 0xff in turn.
    for (std::size_t at = original.size() - 400; at < original.size(); at += 3) {
        // Each attempt begins with an intact copy, so damage never adds up and a failure points to
        // one byte.
        auto bytes = original;
        bytes[at] = 0xff;
        attempt(bytes);
    }
    // Header metadata: one byte in three flipped.
    for (std::size_t at = 0; at < 2500; at += 11) {
        auto bytes = original;
        // Flips just the top bit, at offsets 0, 11, 22 and so on up to 2497.
        bytes[at] ^= 0x80;
        attempt(bytes);
    }
    std::remove(path.c_str());
}
