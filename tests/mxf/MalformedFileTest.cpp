// Damaged IMF IAB files: each defect must be refused with the right error, quickly and without
// reading out of bounds. The base file is written by our writer with small frames.
#include "mxf/ImfIabReader.h"
#include "mxf/ImfIabWriter.h"
#include "mxf/Labels.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

using namespace tavrel_storage::mxf;

namespace {

// Gives the damage cases a small valid file: three frames of 40, 41 and 42 bytes plus one text
// stream. The writer's scope ends before the file is read back, so nothing is still held open by
// it.
std::vector<std::uint8_t> makeBaseFile() {
    const std::string path = mxf_test::scratchPath("malformed_base.mxf");
    {
        ImfIabWriter writer;
        writer.open(path, ImfIabWriterSettings{});
        for (std::uint8_t i = 0; i < 3; ++i) {
            const std::vector<std::uint8_t> frame(40 + i, std::uint8_t(0xA0 + i));
            writer.writeFrame(frame.data(), frame.size());
        }
        const std::string adm = "<adm/>";
        writer.writeTextMetadata("ADM", "application/xml", "urn:ebu:metadata-schema:ebuCore_2016",
                                 reinterpret_cast<const std::uint8_t*>(adm.data()), adm.size());
        writer.finalize();
    }
    auto bytes = mxf_test::readAll(path);
    std::remove(path.c_str());
    return bytes;
}

// Returns the offset of the first match at or after `from`. A missing pattern throws instead of
// returning an end value, so a case whose target has vanished fails the test and does not patch
// some other byte.
std::size_t find(const std::vector<std::uint8_t>& hay, const std::vector<std::uint8_t>& needle, std::size_t from = 0) {
    const auto it = std::search(hay.begin() + std::ptrdiff_t(from), hay.end(), needle.begin(), needle.end());
    if (it == hay.end()) throw std::logic_error("pattern not found in the test file");
    return std::size_t(it - hay.begin());
}

std::vector<std::uint8_t> keyBytes(const Label& l) { return std::vector<std::uint8_t>(l.bytes.begin(), l.bytes.end()); }

// Overwrites eight bytes in big-endian order, the byte order of MXF integers. Nothing is inserted,
// so later offsets stay valid; `at + 8` must lie within the buffer.
void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (56 - 8 * i));
}

// Opens `bytes` as a file and reads every frame and text stream.
void openAndReadAll(const std::vector<std::uint8_t>& bytes) {
    const std::string path = mxf_test::scratchPath("malformed_case.mxf");
    mxf_test::writeAll(path, bytes);
    // Deletes the file even when the reader throws, which is the usual outcome here. It is
    // declared before the reader and so destroyed after it.
    struct Remove {
        std::string p;
        ~Remove() { std::remove(p.c_str()); }
    } remove{path};
    ImfIabReader reader;
    reader.open(path);
    FrameBuffer buffer(1 << 20);
    for (std::uint64_t i = 0; i < reader.frameCount(); ++i) reader.readFrame(i, buffer);
    std::vector<std::uint8_t> text;
    for (const auto& t : reader.textMetadata()) reader.readTextMetadata(t.dataDescription, text);
}

}  // namespace

TEST(MxfMalformedFile, BaseFileReads) { EXPECT_NO_THROW(openAndReadAll(makeBaseFile())); }

TEST(MxfMalformedFile, EachDefectIsRefusedWithItsError) {
    const std::vector<std::uint8_t> base = makeBaseFile();
    // Format is for files that contradict themselves or the container syntax. Unsupported is for
    // files that are well formed but use something the reader does not handle.
    enum class Expect { Format, Unsupported };
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        Expect expect;
    };
    // Patches use fixed offsets from a key: 16 key bytes, then the BER length. A length starting
    // with 0x87 has seven more length bytes, so 0x87FFFFFFFFFFFFFF claims 2^56 - 1 bytes and
    // 0x87000000000FFFFF claims 1048575. The header byte count sits at offset 52 of the partition
    // pack, eight bytes after the footer offset.
    const Case cases[] = {
        {"clip BER length beyond the file",
         [](auto& b) { put64(b, find(b, keyBytes(labels::IabClipElement)) + 16, 0x87FFFFFFFFFFFFFFull); },
         Expect::Format},
        {"header byte count beyond the file",
         [](auto& b) { put64(b, 16 + 4 + 2 + 2 + 4 + 8 + 8 + 8, 0x7FFFFFFFFFFFFFFFull); }, Expect::Format},
        {"property length beyond its set",
         [](auto& b) {
             // The first property of the Preface is its instance UID (tag 3c0a, length 16).
             const std::size_t set = find(b, keyBytes(labels::Preface));
             // The 20 skips the set's key and its 4-byte length, and the 2 skips the property tag.
             // The length becomes 0xFFF0, so the property claims 65520 bytes in place of 16.
             b[set + 20 + 2] = 0xFF;
             b[set + 20 + 3] = 0xF0;
         },
         Expect::Format},
        {"overflowing batch count",
         [](auto& b) {
             // The length 0x0028 is 40 bytes: a 4-byte count, a 4-byte item size and two 16-byte
             // references. Including it in the pattern makes a chance match on the tag less
             // likely.
             const std::size_t tag = find(b, {0x19, 0x01, 0x00, 0x28});  // Packages, 2 references
             // The count becomes 0xFFFFFFFF. Multiplied by 16 in 32 bits it would wrap to
             // 0xFFFFFFF0, so the size check has to hold without relying on a wrapped product.
             b[tag + 4] = b[tag + 5] = b[tag + 6] = b[tag + 7] = 0xFF;
         },
         Expect::Format},
        {"overflowing primer count",
         [](auto& b) {
             const std::size_t primer = find(b, keyBytes(labels::PrimerPack));
             // The entry count follows the key and the 4-byte length. Raising its top byte to 0x7F
             // claims more than two billion entries.
             b[primer + 20] = 0x7F;
         },
         Expect::Format},
        {"index entry outside the file",
         [](auto& b) {
             const std::size_t seg = find(b, keyBytes(labels::IndexTableSegment));
             // The search starts at the segment because a two-byte tag can easily occur earlier in
             // the file.
             const std::size_t arr = find(b, {0x3f, 0x0a}, seg);
             // The sum skips tag and length (4), the array's count and item size (8), the whole
             // first entry (11), and the three bytes that precede the offset in the second entry.
             put64(b, arr + 4 + 8 + 11 + 3, 0x00FFFFFFFFFFull);  // second entry's stream offset
         },
         Expect::Format},
        {"index entries out of order",
         [](auto& b) {
             const std::size_t seg = find(b, keyBytes(labels::IndexTableSegment));
             const std::size_t arr = find(b, {0x3f, 0x0a}, seg);
             // Same layout, but within the first entry. Frames of about 40 bytes put the second
             // entry well below 1000, so the offsets no longer rise.
             put64(b, arr + 4 + 8 + 3, 1000);  // first entry after the second
         },
         Expect::Format},
        {"index entry count overflowing its array",
         [](auto& b) {
             const std::size_t seg = find(b, keyBytes(labels::IndexTableSegment));
             const std::size_t arr = find(b, {0x3f, 0x0a}, seg);
             // The count's top byte makes it at least 0x40000000 entries of 11 bytes, while the
             // property's 16-bit length cannot cover more than 65535 bytes.
             b[arr + 4] = 0x40;
         },
         Expect::Format},
        {"container duration longer than the index",
         [](auto& b) {
             const std::size_t tag = find(b, {0x30, 0x02, 0x00, 0x08});
             // This is the largest signed 64-bit value, so the duration is refused for its size
             // and not for being negative.
             put64(b, tag + 4, 0x7FFFFFFFFFFFFFFFull);
         },
         Expect::Format},
        {"missing IAB essence descriptor",
         [](auto& b) { b[find(b, keyBytes(labels::IabEssenceDescriptor)) + 14] = 0x7e; }, Expect::Format},
        {"missing soundfield label subdescriptor",
         [](auto& b) { b[find(b, keyBytes(labels::IabSoundfieldLabelSubDescriptor)) + 14] = 0x7e; },
         Expect::Format},
        {"encrypted essence triplet",
         [](auto& b) {
             // The replacement key has the same length as the one it covers, so the rest of the
             // file keeps its place and the encrypted key is the sole difference.
             const auto key = keyBytes(labels::EncryptedTriplet);
             std::copy(key.begin(), key.end(), b.begin() + std::ptrdiff_t(find(b, keyBytes(labels::IabClipElement))));
         },
         Expect::Unsupported},
        {"encrypted essence container label",
         [](auto& b) {
             const auto label = keyBytes(labels::EncryptedContainer);
             std::copy(label.begin(), label.end(),
                       b.begin() + std::ptrdiff_t(find(b, keyBytes(labels::GenericContainerMultipleWrappings))));
         },
         Expect::Unsupported},
        {"unsupported edit rate",
         [](auto& b) {
             const std::size_t tag = find(b, {0x30, 0x01, 0x00, 0x08});  // descriptor SampleRate
             // Bytes 4 to 7 after the tag are the numerator, high byte first, so this changes its
             // lowest byte to 29. The result is still a valid rational, hence Unsupported and not
             // Format.
             b[tag + 7] = 29;
         },
         Expect::Unsupported},
        {"not an MXF file", [](auto& b) { b[0] = 'R'; }, Expect::Format},
        {"RIP and footer both gone",
         [](auto& b) {
             // The RIP ends the file, and its last four bytes give its size, so losing ten bytes
             // makes it unusable from the end. Zeroing the footer offset at byte 44 of the header
             // closes the other way to the footer.
             b.resize(b.size() - 10);
             put64(b, 16 + 4 + 2 + 2 + 4 + 8 + 8, 0);  // header's footer offset
         },
         Expect::Format},
        {"generic stream data element beyond its partition",
         [](auto& b) { put64(b, find(b, keyBytes(labels::GenericStreamDataElement)) + 16, 0x87000000000FFFFFull); },
         Expect::Format},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps the defects from adding up, so the error comes from the
        // named defect alone.
        std::vector<std::uint8_t> bytes = base;
        c.damage(bytes);
        if (c.expect == Expect::Format)
            EXPECT_THROW(openAndReadAll(bytes), FormatError);
        else
            EXPECT_THROW(openAndReadAll(bytes), UnsupportedError);
    }
}

TEST(MxfMalformedFile, TruncatedAndScrambledFilesNeverCrash) {
    const std::vector<std::uint8_t> base = makeBaseFile();
    // Cut anywhere before the RIP, a file is refused; with only the RIP cut off, the footer's
    // partition links still describe the whole file, so it may read.
    const std::size_t ripOffset = find(base, keyBytes(labels::RandomIndexPack));
    // The first cut is 0, so an empty file is covered too.
    for (std::size_t cut = 0; cut < base.size(); cut += 97) {
        SCOPED_TRACE(cut);
        const std::vector<std::uint8_t> bytes(base.begin(), base.begin() + std::ptrdiff_t(cut));
        if (cut < ripOffset) {
            EXPECT_THROW(openAndReadAll(bytes), Error);
        } else {
            EXPECT_NO_THROW(openAndReadAll(bytes));
        }
    }
    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 rng(20261216);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> bytes = base;
        for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = std::uint8_t(rng());
        // A round may also read without error, since the changed bytes can fall in frame data that
        // the reader does not interpret. What fails the test is a crash or an exception outside
        // the library's Error family, such as a failed huge allocation.
        try {
            openAndReadAll(bytes);
        } catch (const Error&) {
            // refused cleanly
        }
    }
}
