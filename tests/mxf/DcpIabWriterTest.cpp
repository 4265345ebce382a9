/*
 * Writes files with DcpIabWriter, mostly from frames taken out of the reference files, and judges
 * them in several ways. Their structure is compared item by item with the reference files, their
 * contents are read back through DcpIabReader, and an external tool reports rate and duration. A
 * writer goes through open, any number of writeFrame calls and one finalize; the failure tests
 * break that order or feed it bad values. Scratch files delete themselves at scope end, and
 * LogCapture collects log entries while a failure is provoked.
 */
#include "mxf/DcpIabReader.h"
#include "mxf/DcpIabWriter.h"
#include "mxf/EssenceProbe.h"
#include "mxf/Labels.h"
#include "mxf/LogSink.h"
#include "mxf/MxfFileReader.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>

using namespace tavrel_storage::mxf;

namespace {

std::string dcpDir() { return std::string(VANTOR_REFERENCE_DIR) + "/dcp-iab"; }

// Deletes the path at scope end. The result of the removal is ignored, so it also serves tests in
// which no file is ever created.
struct ScratchFile {
    std::string path;
    explicit ScratchFile(const std::string& name) : path(mxf_test::scratchPath(name)) {}
    ~ScratchFile() { std::remove(path.c_str()); }
};

using Frames = std::vector<std::vector<std::uint8_t>>;

// Every frame of a reference file, read with our reader.
Frames referenceFrames(const std::string& name) {
    DcpIabReader reader;
    reader.open(dcpDir() + "/" + name);
    Frames frames;
    // One buffer serves all frames and must hold the largest. Each read replaces its contents,
    // which is why every frame is copied out before the next.
    FrameBuffer buffer(1 << 20);
    for (std::uint64_t i = 0; i < reader.frameCount(); ++i) {
        reader.readFrame(i, buffer);
        frames.emplace_back(buffer.data(), buffer.data() + buffer.size());
    }
    return frames;
}

void writeFile(const std::string& path, const DcpIabWriterSettings& settings, const Frames& frames) {
    DcpIabWriter writer;
    writer.open(path, settings);
    for (const auto& f : frames) writer.writeFrame(f.data(), f.size());
    // The count is checked before finalize, and with EXPECT, so a mismatch is reported but the
    // file is still completed for the caller.
    EXPECT_EQ(writer.framesWritten(), frames.size());
    writer.finalize();
}

struct Captured {
    std::vector<std::pair<LogType, std::string>> entries;
    // A static function, since the sink is registered as a plain function with a user pointer;
    // that pointer must be the Captured object. The text is copied into a string, so entries do
    // not depend on how long the logger keeps it.
    static void sink(void* user, LogType type, const char* text) {
        static_cast<Captured*>(user)->entries.emplace_back(type, text);
    }
};

// Installs a capturing log sink for one scope.
struct LogCapture {
    Captured captured;
    // The address of a member is registered, so the object must stay where it is while installed.
    // The destructor clears the sink without restoring an earlier one, so two captures cannot be
    // nested.
    LogCapture() { setLogSink(&Captured::sink, &captured); }
    ~LogCapture() { setLogSink(nullptr, nullptr); }
    // Looks at error entries only. They pile up over the whole scope, so a match may stem from any
    // earlier call in it.
    bool logged(const std::string& part) const {
        for (const auto& e : captured.entries)
            if (e.first == LogType::Error && e.second.find(part) != std::string::npos) return true;
        return false;
    }
};

std::string runCommand(const std::string& cmd) {
    std::string out;
    // Returns standard output alone; the exit status is dropped, and a pipe that cannot be opened
    // gives an empty string.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
    return out;
}

// One KLV item met walking the file from its first byte to its last.
struct Item {
    Ul key;
    std::uint64_t offset;
    std::uint64_t length;
};

std::vector<Item> walk(const std::string& path) {
    PosixFile file(path, PosixFile::Mode::Read);
    const std::uint64_t size = file.size();
    std::vector<Item> items;
    for (std::uint64_t at = 0; at < size;) {
        const KlvHeader h = readKlvHeader(file, at, size);
        items.push_back(Item{h.key, h.offset, h.length});
        // The end of one item is taken as the start of the next. The file must therefore consist
        // of KLV items without gaps, since stray bytes in between would be parsed as a key.
        at = h.end();
    }
    return items;
}

// The key sequence with each run of frame KLVs collapsed into one.
std::vector<Ul> keySequence(const std::vector<Item>& items) {
    std::vector<Ul> keys;
    for (const Item& i : items) {
        const bool frame = i.key.matchesPrefix(labels::IaDataFrameElement.ul(), 16);
        // Skips a frame only when the key kept last is a frame too. Header, frame, frame, footer
        // becomes header, frame, footer, while frames separated by another item would show up
        // twice.
        if (frame && !keys.empty() && keys.back().matchesPrefix(labels::IaDataFrameElement.ul(), 16)) continue;
        keys.push_back(i.key);
    }
    return keys;
}

// Keeps the stored order of the properties, so comparing two results also compares their order.
std::vector<std::pair<std::uint16_t, Ul>> tagsOf(const MetadataSet& set) {
    std::vector<std::pair<std::uint16_t, Ul>> out;
    for (const Property& p : set.properties) out.emplace_back(p.tag, p.ul);
    return out;
}

const char* const kReferenceFiles[] = {"ia-dcp-24fps-12f.mxf", "ia-dcp-25fps-10f.mxf"};

}  // namespace

// Our file and each independent one hold the same KLV items in the same order (keys compared in
// full but for the version byte), the same properties in every set, and the same local tags in
// the descriptor and sub-descriptor, whose tags readers must take from the primer.
TEST(MxfDcpIabWriterLayout, KeysSetsAndTagsMatchTheReferenceFiles) {
    for (const char* name : kReferenceFiles) {
        SCOPED_TRACE(name);
        const std::string refPath = dcpDir() + "/" + name;
        DcpIabReader ref;
        ref.open(refPath);
        ScratchFile file("layout.mxf");
        DcpIabWriterSettings settings;
        // Just the edit rate is carried over. Identifiers and names differ from the reference
        // file, so the test compares keys, tags, offsets and sizes, not property values.
        settings.editRate = ref.descriptor().editRate;
        writeFile(file.path, settings, referenceFrames(name));

        const auto ours = walk(file.path), theirs = walk(refPath);
        const auto ourKeys = keySequence(ours), theirKeys = keySequence(theirs);
        // Equal sizes are asserted first because the loop indexes both lists with the same i.
        ASSERT_EQ(ourKeys.size(), theirKeys.size());
        for (std::size_t i = 0; i < ourKeys.size(); ++i)
            EXPECT_TRUE(ourKeys[i].matches(theirKeys[i])) << i << ": " << ourKeys[i].toText() << " vs "
                                                          << theirKeys[i].toText();

        // Same frames, so every item from the first body partition on sits where it sits there.
        ASSERT_EQ(ours.size(), theirs.size());
        // Finds the first item at or beyond 16384. Items before it belong to the header, where
        // texts such as the company name differ in length, so their offsets and lengths are not
        // compared.
        std::size_t body = 0;
        while (body < theirs.size() && theirs[body].offset < 16384) ++body;
        for (std::size_t i = body; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i].offset, theirs[i].offset) << i;
            EXPECT_EQ(ours[i].length, theirs[i].length) << i;
        }

        MxfFileReader a, b;
        a.openHeader(file.path);
        b.openHeader(refPath);
        const auto& ourSets = a.header().sets();
        const auto& theirSets = b.header().sets();
        // A fixed number, so that two equally incomplete readings cannot pass as a match.
        ASSERT_EQ(ourSets.size(), 20u);
        ASSERT_EQ(ourSets.size(), theirSets.size());
        for (std::size_t i = 0; i < ourSets.size(); ++i) {
            SCOPED_TRACE(ourSets[i].key.toText());
            const auto mine = tagsOf(ourSets[i]), other = tagsOf(theirSets[i]);
            ASSERT_EQ(mine.size(), other.size());
            // In the other sets only the labels have to agree. In these two the numeric tags must
            // agree as well.
            const bool descriptor = ourSets[i].is(labels::IaDataEssenceDescriptor) ||
                                    ourSets[i].is(labels::IaDataEssenceSubDescriptor);
            for (std::size_t k = 0; k < mine.size(); ++k) {
                EXPECT_TRUE(mine[k].second.matches(other[k].second)) << mine[k].second.toText();
                if (descriptor) {
                    EXPECT_EQ(mine[k].first, other[k].first) << mine[k].second.toText();
                }
            }
        }
        const MetadataSet* sub = a.header().firstOfKind(labels::IaDataEssenceSubDescriptor);
        ASSERT_NE(sub, nullptr);
        // One static tag comes first, then tags handed out downward from 0xfffe in the order of
        // the properties. Adding or reordering a property in the sub-descriptor shifts the tags
        // behind it.
        const std::vector<std::uint16_t> expected = {0x3c0a, 0xfffe, 0xfffd, 0xfffc, 0xfffb, 0xfffa};
        std::vector<std::uint16_t> tags;
        for (const auto& t : tagsOf(*sub)) tags.push_back(t.first);
        EXPECT_EQ(tags, expected);

        // Partitions: closed and complete OP-Atom header, essence at 16384, index in the footer.
        EXPECT_TRUE(a.headerPartition().closed);
        EXPECT_TRUE(a.headerPartition().complete);
        EXPECT_TRUE(a.headerPartition().operationalPattern.matches(labels::OPAtom.ul()));
        EXPECT_EQ(a.headerPartition().majorVersion, b.headerPartition().majorVersion);
        EXPECT_EQ(a.headerPartition().minorVersion, b.headerPartition().minorVersion);
        // Opening the header reads no further partitions for this test, so both lists are loaded
        // before they are compared.
        a.loadPartitions();
        b.loadPartitions();
        ASSERT_EQ(a.partitions().size(), 3u);
        ASSERT_EQ(b.partitions().size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const PartitionPack &p = a.partitions()[i].pack, &q = b.partitions()[i].pack;
            EXPECT_EQ(a.partitions()[i].offset, b.partitions()[i].offset);
            EXPECT_EQ(p.kind, q.kind);
            EXPECT_EQ(p.headerByteCount, q.headerByteCount);
            EXPECT_EQ(p.indexByteCount, q.indexByteCount);
            EXPECT_EQ(p.indexSid, q.indexSid);
            EXPECT_EQ(p.bodySid, q.bodySid);
            EXPECT_EQ(p.kagSize, q.kagSize);
            ASSERT_EQ(p.essenceContainers.size(), q.essenceContainers.size());
            for (std::size_t k = 0; k < p.essenceContainers.size(); ++k)
                EXPECT_TRUE(p.essenceContainers[k].matches(q.essenceContainers[k]));
        }
        const auto ourIndex = a.readIndexSegments(129), theirIndex = b.readIndexSegments(129);
        // The 12 or 10 frames fit into one segment; files with several are covered by the
        // split-index test.
        ASSERT_EQ(ourIndex.size(), 1u);
        ASSERT_EQ(theirIndex.size(), 1u);
        // Stream offsets depend on frame sizes and on the bytes spent on each key and length, so
        // equality shows that both files spend the same.
        EXPECT_EQ(ourIndex[0].streamOffsets, theirIndex[0].streamOffsets);
        EXPECT_EQ(ourIndex[0].editRate, theirIndex[0].editRate);
        EXPECT_EQ(ourIndex[0].duration, theirIndex[0].duration);
        std::vector<RipEntry> ourRip, theirRip;
        // The random index pack repeats the partition offsets at the end of the file. It is read
        // separately here, since its entries could be wrong while the partitions are right.
        ASSERT_TRUE(readRip(a.file(), a.fileSize(), ourRip));
        ASSERT_TRUE(readRip(b.file(), b.fileSize(), theirRip));
        ASSERT_EQ(ourRip.size(), theirRip.size());
        for (std::size_t i = 0; i < ourRip.size(); ++i) {
            EXPECT_EQ(ourRip[i].bodySid, theirRip[i].bodySid);
            EXPECT_EQ(ourRip[i].offset, theirRip[i].offset);
        }
        EXPECT_EQ(a.fileSize(), b.fileSize());
    }
}

// Read back by our reader over every edit rate a user picks, with values other than the defaults.
TEST(MxfDcpIabWriter, RoundTripsDescriptorWriterAndEveryFrameAtEachRate) {
    // Frames of the 25 fps file are used at every rate, as the test asks only that the bytes come
    // back unchanged.
    const Frames frames = referenceFrames("ia-dcp-25fps-10f.mxf");
    struct Case {
        Rational rate;
        std::uint32_t firstFrame;
        std::uint16_t maxChannels, maxObjects;
        std::uint8_t version;
        const char* projectId;  // "" leaves it to the writer
        const char* assetId;
        std::size_t frameCount;
    };
    // The 48 fps row takes the largest value of each unsigned field, 4294967295, 65535 and 255,
    // together with zero objects. One asset id is written without dashes, which the parser accepts
    // too.
    const Case cases[] = {
        {{24, 1}, 240, 128, 118, 1, "", "", 10},
        {{25, 1}, 25, 10, 118, 1, "0d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6", "a1b2c3d4e5f640718293a4b5c6d7e8f9", 10},
        {{30, 1}, 0, 64, 54, 2, "ffffffff-ffff-4fff-bfff-ffffffffffff", "", 3},
        {{48, 1}, 4294967295u, 65535, 0, 255, "", "00000000-0000-4000-8000-000000000001", 1},
        {{50, 1}, 50, 128, 118, 1, "", "", 7},
        {{120, 2}, 3600, 128, 118, 1, "", "", 10},  // 60 fps, not in lowest terms
    };
    // Collected over all cases and compared in size after the loop.
    std::set<std::string> projectIds, assetIds;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate.numerator) + "/" + std::to_string(c.rate.denominator));
        ScratchFile file("roundtrip.mxf");
        DcpIabWriterSettings settings;
        settings.editRate = c.rate;
        settings.firstFrame = c.firstFrame;
        settings.maxChannelCount = c.maxChannels;
        settings.maxObjectCount = c.maxObjects;
        settings.immersiveAudioVersion = c.version;
        // Tests the first character, so "" skips the parsing and leaves the id in the settings at
        // its default.
        if (*c.projectId) {
            ASSERT_TRUE(Uuid::fromText(c.projectId, settings.immersiveAudioId));
        }
        if (*c.assetId) {
            ASSERT_TRUE(Uuid::fromText(c.assetId, settings.assetUuid));
        }
        const Frames written(frames.begin(), frames.begin() + std::ptrdiff_t(c.frameCount));
        Uuid asset;
        {
            DcpIabWriter writer;
            writer.open(file.path, settings);
            // Read after open, when the writer must already have an id, whether given or made by
            // itself. It is compared below with the id found in the file.
            asset = writer.assetUuid();
            for (const auto& f : written) writer.writeFrame(f.data(), f.size());
            writer.finalize();
        }
        EXPECT_FALSE(asset.isNil());
        if (*c.assetId) {
            EXPECT_EQ(asset, settings.assetUuid);
        }

        EXPECT_EQ(probeEssenceKind(file.path), EssenceKind::DcpImmersiveAudio);
        DcpIabReader reader;
        reader.open(file.path);
        const DcpIaDescriptor& d = reader.descriptor();
        // The reader reports the rate in lowest terms: 120/2 comes back as 60/1.
        EXPECT_EQ(d.editRate, c.rate.reduced());
        EXPECT_EQ(d.containerDuration, c.frameCount);
        EXPECT_EQ(d.firstFrame, c.firstFrame);
        EXPECT_EQ(d.maxChannelCount, c.maxChannels);
        EXPECT_EQ(d.maxObjectCount, c.maxObjects);
        EXPECT_EQ(d.immersiveAudioVersion, c.version);
        ASSERT_TRUE(d.dataEssenceCoding);
        EXPECT_EQ(d.dataEssenceCoding->toText(), "060e2b34.04010105.0e090604.00000000");
        if (*c.projectId) {
            EXPECT_EQ(d.immersiveAudioId, settings.immersiveAudioId);
        }
        // Holds for both kinds of case: a project id left out must be made up by the writer, not
        // stored as nil.
        EXPECT_FALSE(d.immersiveAudioId.isNil());
        projectIds.insert(d.immersiveAudioId.toText());

        const WriterInfo& w = reader.writerInfo();
        EXPECT_EQ(w.assetUuid, asset);
        assetIds.insert(w.assetUuid.toText());
        // This test passes no names or version to the writer, so these values come from the writer
        // itself.
        EXPECT_EQ(w.companyName, "Orvane");
        EXPECT_EQ(w.productName, "Orvane Tavrel Storage System IDK");
        EXPECT_EQ(w.productVersion, "1.3.0_5369904");
        EXPECT_EQ(w.productUuid.toText(), "7a9e3c54-1b2d-4f60-8e71-5c0d2a9b4f13");

        ASSERT_EQ(reader.frameCount(), written.size());
        FrameBuffer buffer(1 << 20);
        for (std::uint64_t i = 0; i < reader.frameCount(); ++i) {
            reader.readFrame(i, buffer);
            EXPECT_EQ(std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size()), written[i]) << i;
        }
    }
    // A new project id and asset id for every file the writer makes them for.
    EXPECT_EQ(projectIds.size(), std::size(cases));
    // A set drops duplicates, so as many entries as cases means that no id was repeated, the
    // supplied ones included.
    EXPECT_EQ(assetIds.size(), std::size(cases));
}

TEST(MxfDcpIabWriter, FilesWithoutFramesOrWithSplitIndexesReadBack) {
    ScratchFile empty("empty.mxf");
    // No frame at all is still a valid sequence: open, then finalize, gives a complete file with a
    // count of 0.
    writeFile(empty.path, DcpIabWriterSettings{}, {});
    DcpIabReader reader;
    reader.open(empty.path);
    EXPECT_EQ(reader.frameCount(), 0u);

    // More frames than one index segment holds: the footer carries several segments.
    ScratchFile big("split.mxf");
    Frames frames;
    // Sizes cycle through 1 to 5 bytes and the fill value changes with the index, so a wrong
    // offset shows up. Frame 5002 is three bytes of 198, from 5002 * 7 = 35014 modulo 256.
    for (std::uint32_t i = 0; i < 5003; ++i)
        frames.push_back(std::vector<std::uint8_t>(1 + i % 5, std::uint8_t(i * 7)));
    frames[17].clear();  // an empty frame is stored as such
    writeFile(big.path, DcpIabWriterSettings{}, frames);
    // The same reader opens a second file without being closed first and must then answer for the
    // new one.
    reader.open(big.path);
    ASSERT_EQ(reader.frameCount(), frames.size());
    FrameBuffer buffer(16);
    // Samples the first frame, the empty one, two neighbours around 5000 and the last. The 16-byte
    // buffer is enough, since no frame exceeds 5 bytes.
    for (std::uint64_t i : {0, 17, 4999, 5000, 5002}) {
        SCOPED_TRACE(i);
        reader.readFrame(i, buffer);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size()), frames[i]);
    }
}

// Failures throw the layer's errors with a message that is also logged; afterwards the writer
// accepts only destruction, and what it leaves is never taken for a complete file.
TEST(MxfDcpIabWriter, FailuresThrowLogAndLeaveNoCompleteFile) {
    const std::uint8_t frame[6] = {1, 0, 0, 0, 1, 9};
    // Covers fractional rates, a whole rate that is not supported, zero, a zero denominator, a
    // rate above the range and a negative one.
    const Rational refusedRates[] = {{24000, 1001}, {30000, 1001}, {23, 1}, {0, 1}, {24, 0}, {241, 1}, {-24, 1}};
    for (const Rational& rate : refusedRates) {
        SCOPED_TRACE(std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator));
        ScratchFile file("rate.mxf");
        LogCapture log;
        DcpIabWriterSettings settings;
        settings.editRate = rate;
        DcpIabWriter writer;
        // Uses try instead of EXPECT_THROW because the message is examined as well.
        try {
            writer.open(file.path, settings);
            ADD_FAILURE() << "opened";
        } catch (const UnsupportedError& e) {
            EXPECT_NE(std::string(e.what()).find("edit rate"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(log.logged("edit rate"));
        // A refused open does not make the writer ready for frames, and finalize is refused in the
        // same way.
        EXPECT_THROW(writer.writeFrame(frame, sizeof frame), UsageError);
        EXPECT_THROW(writer.finalize(), UsageError);
        // A result other than 0 means the path does not exist, so the rate has to be checked
        // before the file is created.
        EXPECT_NE(::access(file.path.c_str(), F_OK), 0);  // nothing was created
    }

    // Unwritable paths: a missing folder, a folder itself.
    for (const std::string& path : {std::string("/nonexistent-vantor-dir/out.mxf"), std::string(VANTOR_REFERENCE_DIR)}) {
        SCOPED_TRACE(path);
        LogCapture log;
        DcpIabWriter writer;
        EXPECT_THROW(writer.open(path, DcpIabWriterSettings{}), IoError);
        // The log entry has to name the path in quotes, so that a user can tell which file failed.
        EXPECT_TRUE(log.logged("\"" + path + "\""));
        EXPECT_THROW(writer.writeFrame(frame, sizeof frame), UsageError);
    }

    {
        ScratchFile file("after-finalize.mxf");
        LogCapture log;
        DcpIabWriter writer;
        EXPECT_THROW(writer.writeFrame(frame, sizeof frame), UsageError);
        EXPECT_TRUE(log.logged("writeFrame before open"));
        // The refused writeFrame above did not spoil the writer: it can still be opened. The
        // second open below is refused as well, yet the first file goes on and accepts a frame.
        writer.open(file.path, DcpIabWriterSettings{});
        EXPECT_THROW(writer.open(file.path, DcpIabWriterSettings{}), UsageError);
        EXPECT_TRUE(log.logged("already opened"));
        writer.writeFrame(frame, sizeof frame);
        writer.finalize();
        // Entries accumulate, so this shows that the message checked next was not there before the
        // refused call.
        EXPECT_FALSE(log.logged("after finalize"));
        EXPECT_THROW(writer.writeFrame(frame, sizeof frame), UsageError);
        EXPECT_TRUE(log.logged("writeFrame after finalize"));
        EXPECT_THROW(writer.finalize(), UsageError);
        EXPECT_TRUE(log.logged("finalize after finalize"));
        DcpIabReader reader;
        reader.open(file.path);  // the finished file is untouched by the refused calls
        EXPECT_EQ(reader.frameCount(), 1u);
    }

    {
        // One byte more than a 0x83 BER length holds.
        ScratchFile file("oversized.mxf");
        LogCapture log;
        // 2 to the 24th is 16777216, while three length bytes reach only 16777215.
        const std::vector<std::uint8_t> huge(std::size_t(1) << 24);
        DcpIabWriter writer;
        writer.open(file.path, DcpIabWriterSettings{});
        // A good frame goes first, so the count checked later can tell a stored frame from a
        // refused one.
        writer.writeFrame(frame, sizeof frame);
        try {
            writer.writeFrame(huge.data(), huge.size());
            ADD_FAILURE() << "wrote";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find("16777216 bytes"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(log.logged("larger than a frame KLV can hold"));
        // Unlike a call made out of order, a frame that cannot be stored ends the writer's use:
        // even this valid frame is refused now, and so is finalize.
        EXPECT_THROW(writer.writeFrame(frame, sizeof frame), UsageError);
        EXPECT_TRUE(log.logged("writeFrame after a failure"));
        EXPECT_THROW(writer.finalize(), UsageError);
        // The refused frame is not counted.
        EXPECT_EQ(writer.framesWritten(), 1u);
        DcpIabReader reader;
        EXPECT_THROW(reader.open(file.path), FormatError);
    }

    {
        // The header did not fit the reserve asked for.
        ScratchFile file("reserve.mxf");
        LogCapture log;
        DcpIabWriterSettings settings;
        // Too little room for the header metadata, and open itself reports it, before any frame is
        // written.
        settings.headerReserve = 2048;
        DcpIabWriter writer;
        EXPECT_THROW(writer.open(file.path, settings), UsageError);
        EXPECT_TRUE(log.logged("header reserve"));
        DcpIabReader reader;
        // Expects just the common base class, so the test does not fix which kind of error the
        // leftover file causes.
        EXPECT_THROW(reader.open(file.path), Error);
    }
}

TEST(MxfDcpIabWriter, WriterDestroyedWithoutFinalizeLeavesAFileReadersRefuse) {
    const Frames frames = referenceFrames("ia-dcp-24fps-12f.mxf");
    // No frame, one and several, so the outcome cannot depend on whether essence data follows the
    // header.
    for (std::size_t written : {0, 1, 5}) {
        SCOPED_TRACE(written);
        ScratchFile file("unfinished.mxf");
        {
            DcpIabWriter writer;
            writer.open(file.path, DcpIabWriterSettings{});
            for (std::size_t i = 0; i < written; ++i) writer.writeFrame(frames[i].data(), frames[i].size());
        }
        MxfFileReader mxf;
        mxf.openHeader(file.path);
        // The header itself can be read, but it is marked open and incomplete. Those marks change
        // only when the writer is finalized, so a program that ends early leaves a file that
        // DcpIabReader turns down.
        EXPECT_FALSE(mxf.headerPartition().closed);
        EXPECT_FALSE(mxf.headerPartition().complete);
        DcpIabReader reader;
        EXPECT_THROW(reader.open(file.path), FormatError);
    }
}

// An independent reader opens our file and finds its edit rate and duration. For this essence it
// names no stream in its summary (neither for the reference files), so those two come from its
// property listing.
TEST(MxfDcpIabWriter, MediaInfoReadsFormatRateAndDuration) {
    // The tool is optional: when the command fails, the test is skipped and not counted as a
    // failure.
    if (std::system("mediainfo --Version > /dev/null 2>&1") != 0) GTEST_SKIP() << "mediainfo missing";
    const Frames frames = referenceFrames("ia-dcp-25fps-10f.mxf");
    struct Case {
        Rational rate;
        std::size_t frames;
        const char* editRate;
    };
    // The second case cuts the frames to 7, so rate and duration both differ from those of the
    // source file.
    const Case cases[] = {{{25, 1}, 10, "EditRate - 25.000"}, {{48, 1}, 7, "EditRate - 48.000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.editRate);
        ScratchFile file("mediainfo.mxf");
        DcpIabWriterSettings settings;
        settings.editRate = c.rate;
        writeFile(file.path, settings, Frames(frames.begin(), frames.begin() + std::ptrdiff_t(c.frames)));
        const std::string summary = runCommand("mediainfo '" + file.path + "'");
        // The column padding is part of the expected text, so the spaces must match the tool's
        // output exactly.
        const char* expected[] = {"Format                                   : MXF",
                                  "Format profile                           : OP-Atom",
                                  "Format settings                          : Closed / Complete",
                                  "Writing application                      : Orvane Tavrel Storage System IDK"};
        for (const char* e : expected) EXPECT_NE(summary.find(e), std::string::npos) << e << "\n" << summary;
        const std::string details = runCommand("mediainfo --Details=1 '" + file.path + "'");
        const std::string count = std::to_string(c.frames);
        // The " (0x" behind the number marks its end: "Duration - 7 (0x" cannot match a duration
        // of 70.
        const std::string wanted[] = {c.editRate, "Index Duration - " + count, "Duration - " + count + " (0x"};
        for (const std::string& e : wanted) EXPECT_NE(details.find(e), std::string::npos) << e;
    }
}
