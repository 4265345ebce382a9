// The program on its composition screen, driven from import to a converted print master: two
// masters written by our own plug-ins, three clips with a silence between them, the output read
// back through the storage layer and compared with the timeline sample by sample, and a picture
// of the screen that must show the clips.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "DriverRun.h"
#include "tavrel_storage/tavrel_storage.h"
#include "vantor_test/WrittenMaster.h"

extern "C" {
// C linkage carries no argument types, so the linker accepts these declarations even if they drift
// from the library's definitions. A changed signature there has to be copied here by hand.
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions);
}

using gatewaytest::ProgramRun;
using gatewaytest::runDriver;
using testing::HasSubstr;
using testing::Not;

namespace {

// The literal lengths in the first test, 48000 and 24000 samples, are one second and half a second
// at this rate, so changing it means changing them too.
constexpr uint32_t kRate = 48000;
constexpr uint16_t kChannels = 10;  // 7.1 and two objects

// Decoded audio held by channel: planes[c][i] is sample i of channel c, and each plane is as long
// as `samples`.
struct Audio {
    std::vector<std::vector<int32_t>> planes;
    uint64_t samples = 0;
};

// Each test gets its own folder and storage system. Masters are written through `sys`, the program
// runs on the files by path, and its output comes back through the same `sys`, so the comparison
// needs nothing from the program but the file it leaves.
class CompositionEndToEnd : public ::testing::Test {
protected:
    // The formats are registered on an initialised system, so the order matters. A failed ASSERT
    // ends SetUp at once and googletest then skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(tavrel_storage_sys_init(&sys), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys), 0);
        ASSERT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(sys, 19), 0);
    }
    void TearDown() override { tavrel_storage_sys_destroy(sys); }

    // An OTMF master at 24 fps whose every sample tells its channel, its master and its place.
    std::string writeMaster(const QString& name, double seconds, double start, int seed, uint8_t rate = 2)
    {
        vantor_test::WrittenMaster master;
        master.channels = vantor_test::bedAndObjects(TAVREL_STORAGE_MASTER_TYPE_OTMF);
        master.sampleRate = kRate;
        master.videoFrameRate = rate;
        master.start = start;
        master.ffoa = start + 0.5;
        // The product is cut to whole samples: 0.5 seconds gives 24000.
        master.samples = static_cast<uint64_t>(seconds * kRate);
        master.block = kRate / 10;
        // Seed 1, channel 0, sample 0 gives 1003000 * 256 = 256768000. The remainder stays below
        // 8000000, so the product stays below 2048000000 and fits an int32_t, with its low eight
        // bits zero. The bed of a one-second seed 1 master ends at 1359993 before scaling and seed
        // 2 begins at 2003000, so a clip taken from the wrong master cannot match, nor can
        // silence.
        master.sample = [seed](uint16_t c, uint64_t at) {
            return static_cast<int32_t>((seed * 1000000 + (c + 1) * 3000 + at * 7) % 8000000) * 256;
        };
        // The position steps once in 4800 samples, the length of a block, and x wraps after 20
        // steps. Object 1 at sample 9600 has x = (2 + 1) / 20 = 0.15. Object 0 stays at y 0.25 and
        // the others at 0.75.
        master.move = [](tavrel_storage_metadata& record, uint16_t o, uint64_t at) {
            record.x = float((at / 4800 + o) % 20) / 20.0f;
            record.y = o ? 0.75f : 0.25f;
        };
        const std::string path = dir.filePath(name).toStdString();
        // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
        // The path is returned even after a failed write.
        EXPECT_EQ(vantor_test::writeMaster(sys, path, master), 0);
        return path;
    }

    // Reads a whole master in one call. If the file cannot be opened, the failure is recorded and
    // an empty Audio returned, so the callers must check the sample counts before indexing the
    // planes.
    Audio read(const std::string& path)
    {
        Audio a;
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        if (tavrel_storage_master_open(sys, path.c_str(), 0, nullptr, nullptr, &m, &d) != 0) {
            ADD_FAILURE() << "cannot open " << path;
            return a;
        }
        a.samples = tavrel_storage_get_sample_count(m);
        a.planes.assign(d->channel_count, std::vector<int32_t>(a.samples));
        std::vector<int32_t*> planes;
        // The reader fills these buffers through raw pointers, so a.planes must not be resized
        // from here until the read is done.
        for (auto& p : a.planes)
            planes.push_back(p.data());
        uint64_t events = 0, got = 0;
        EXPECT_EQ(tavrel_storage_get_event_count(m, a.samples, &events), 0);
        // The spare record keeps the vector from being empty when the master has no events.
        std::vector<tavrel_storage_metadata> records(events + 1);
        EXPECT_EQ(tavrel_storage_read_int(m, planes.data(), records.data(), a.samples, 0, &got), 0);
        // A short read would leave zeros at the end of the planes, which the comparison could take
        // for silence.
        EXPECT_EQ(got, a.samples);
        tavrel_storage_master_close(m);
        return a;
    }

    // Removed with the fixture object, after TearDown has destroyed `sys`. As each test has its
    // own folder, both can use the same file names.
    QTemporaryDir dir;
    tavrel_storage_sys_s* sys = nullptr;
};

TEST_F(CompositionEndToEnd, ThreeClipsAndASilenceBecomeOnePrintMaster)
{
    const std::string first = writeMaster("first.tavrel", 1.0, 3600.0, 1);
    const std::string second = writeMaster("second.tavrel", 0.5, 0.0, 2);
    // Never part of the composition: its 25 fps differs from the other two masters, so the
    // script's import of it must be refused with the message checked below.
    const std::string other = writeMaster("other.tavrel", 0.5, 0.0, 3, TAVREL_STORAGE_VIDEO_FRAME_RATE_25);
    ASSERT_TRUE(QDir(dir.path()).mkpath("out"));
    const QString output = dir.filePath("out/dub_out.rpl");
    const QString shot = dir.filePath("timeline.png");

    const ProgramRun run = runDriver(QStringLiteral(VANTOR_DRIVER_SCRIPT),
                                     {{"FIRST", QString::fromStdString(first)},
                                      {"SECOND", QString::fromStdString(second)},
                                      {"OUTPUT", output},
                                      {"SHOT", shot},
                                      {"OTHER", QString::fromStdString(other)}},
                                     dir);
    const std::string& err = run.log;
    // These two stop the test, since an exit code means nothing after a crash and the output file
    // is needed further down.
    ASSERT_TRUE(run.normalExit) << err;
    ASSERT_EQ(run.exitCode, 0) << err;
    // Warnings from the program's views name their file by this address, so a broken binding shows
    // up in the log even when the program exits with 0.
    EXPECT_THAT(err, Not(HasSubstr("qrc:/qml/"))) << err;
    EXPECT_THAT(err, Not(HasSubstr("TypeError")));
    EXPECT_THAT(err, HasSubstr("step: popup Insert silence"));
    // The four clips are first, silence, second and first again. There is one separator more than
    // there are clips.
    EXPECT_THAT(err, HasSubstr("step: timeline of 4 clips, 5 separators, 4 segments"));
    EXPECT_THAT(err, HasSubstr("step: screenshot true"));
    EXPECT_THAT(err, HasSubstr("step: shown File exported successfully to " + output.toStdString() + "\n"));
    // Escape cancels the Trim popup, Return applies it: the first clip ends half a second in.
    EXPECT_THAT(err, HasSubstr("step: popup Trim 01:00:00:00 to 01:00:01:00"));
    // The composition lasts 1 + 0.5 + 0.5 + 1 = 3 seconds. Taking half a second off the first clip
    // leaves 2.5 seconds, which at 24 fps is 00:00:02:12. The exported file still has the full 3
    // seconds, so this trim is not in it.
    EXPECT_THAT(err, HasSubstr("step: after Escape 00:00:03:00 (was 00:00:03:00)"));
    EXPECT_THAT(err, HasSubstr("step: after Return 00:00:02:12 (was 00:00:03:00)"));
    // Nothing cut on the screen: clip times, the masters' FFOA, the details' labels.
    EXPECT_THAT(err, testing::ContainsRegex("step: cut texts at [0-9]+x[0-9]+ \\[\\]"));
    EXPECT_THAT(err, HasSubstr("step: cut texts fitted []"));
    EXPECT_THAT(err, HasSubstr("step: refused Frame rate mismatch: The master you are trying to import is at 25 fps, "
                               "but the masters in the master files list are at 24 fps."));

    // first (a second), half a second of silence, second (half a second), first again.
    const Audio a = read(first);
    const Audio b = read(second);
    const Audio out = read(output.toStdString());
    // The loops below index the planes by fixed piece lengths, so these sizes must hold first; a
    // mismatch stops the test before anything is read out of bounds.
    ASSERT_EQ(a.samples, 48000u);
    ASSERT_EQ(b.samples, 24000u);
    ASSERT_EQ(out.samples, 48000u + 24000u + 24000u + 48000u) << err;
    ASSERT_EQ(out.planes.size(), a.planes.size());
    struct Piece {
        const Audio* source;  // null: silence
        uint64_t length;
    } const pieces[] = {{&a, 48000}, {nullptr, 24000}, {&b, 24000}, {&a, 48000}};
    uint64_t at = 0;
    for (const Piece& piece : pieces) {
        // Names the piece in a failure by its first sample: 0, 48000, 72000 or 96000.
        SCOPED_TRACE(at);
        // The comparison covers the eight bed channels; the object channels are not compared.
        for (std::size_t c = 0; c < 8; ++c) {
            for (uint64_t i = 0; i < piece.length; ++i) {
                const int32_t expected = piece.source ? piece.source->planes[c][i] : 0;
                if (out.planes[c][at + i] != expected) {
                    ADD_FAILURE() << "bed channel " << c << " sample " << at + i << ": " << out.planes[c][at + i]
                                  << " instead of " << expected;
                    // Leaves the sample loop alone, so a shifted clip reports one mismatch per
                    // channel instead of thousands, and the other channels are still checked.
                    break;
                }
            }
        }
        at += piece.length;
    }

    // The picture shows the clips in their own colours, not an empty or one-colour area.
    QImage image(shot);
    ASSERT_FALSE(image.isNull()) << err;
    QSet<QRgb> colours;
    // Every second pixel in both directions is enough to count colours and visits a quarter of the
    // picture.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20) << "a blank picture";
}

// A composition built and edited with the keyboard alone once two masters are imported: any
// master chosen in the list and placed, a clip chosen, trimmed, split, a silence added before it
// with the menu item's keys and removed again; every control reached has its focus ring.
TEST_F(CompositionEndToEnd, TheKeyboardAloneBuildsAndEditsAComposition)
{
    const std::string first = writeMaster("first.tavrel", 1.0, 3600.0, 1);
    const std::string second = writeMaster("second.tavrel", 0.5, 0.0, 2);
    const QString shot = dir.filePath("keyboard_details_880x480.png");
    const ProgramRun run = runDriver(QStringLiteral(VANTOR_KEYBOARD_SCRIPT),
                                     {{"FIRST", QString::fromStdString(first)},
                                      {"SECOND", QString::fromStdString(second)},
                                      {"SHOT", shot}},
                                     dir);
    const std::string& err = run.log;
    ASSERT_TRUE(run.normalExit) << err;
    // Not fatal here, so after a failing run the step checks below still show how far the script
    // came.
    EXPECT_EQ(run.exitCode, 0) << err;
    EXPECT_THAT(err, Not(HasSubstr("qrc:/qml/"))) << err;
    EXPECT_THAT(err, Not(HasSubstr("TypeError")));
    EXPECT_THAT(err, Not(HasSubstr("step: failed")));
    EXPECT_THAT(err, HasSubstr("step: tab reached the masters list"));
    // Indices count from 0 and -1 means nothing chosen: master 1 is second.tavrel. While a master
    // is chosen no clip is, and in the timeline steps below the master is -1 in turn.
    EXPECT_THAT(err, HasSubstr("step: placed focus mastersList, master 1, clip -1, clips [first.tavrel, second.tavrel]"));
    EXPECT_THAT(err, HasSubstr("step: tab reached the clips, ring true, focus timelineView"));
    EXPECT_THAT(err, HasSubstr("step: right: focus timelineView, master -1, clip 1"));
    EXPECT_THAT(err, HasSubstr("step: left: focus timelineView, master -1, clip 0"));
    EXPECT_THAT(err, HasSubstr("step: trim popup Trim, focus in it true"));
    EXPECT_THAT(err, HasSubstr("step: trimmed: focus timelineView, master -1, clip 0"));
    EXPECT_THAT(err, HasSubstr("step: split popup Split"));
    // Splitting replaces the clip by two numbered halves and leaves no clip chosen, unlike
    // trimming, which keeps clip 0 chosen.
    EXPECT_THAT(err, HasSubstr("step: split: focus timelineView, master -1, clip -1, clips [first.tavrel-01, first.tavrel-02, second.tavrel]"));
    EXPECT_THAT(err, HasSubstr("step: silence popup Insert silence, focus in it true"));
    // The new silence goes in at the front and becomes the chosen clip, which is what lets the
    // next step remove it. The removal must bring back the same three names as after the split.
    EXPECT_THAT(err, HasSubstr("step: silence added: focus timelineView, master -1, clip 0, clips [silence, "
                               "first.tavrel-01, first.tavrel-02, second.tavrel]"));
    EXPECT_THAT(err, HasSubstr("step: removed: focus timelineView, master -1, clip -1, clips [first.tavrel-01, first.tavrel-02, second.tavrel]"));
    EXPECT_THAT(err, HasSubstr("step: zoom slider ring true"));
    EXPECT_THAT(err, HasSubstr("step: at 880x480 with the details open, texts over each other []"));
    EXPECT_THAT(err, HasSubstr("step: screenshot true"));
    EXPECT_THAT(err, HasSubstr("step: done"));
    EXPECT_FALSE(QImage(shot).isNull());
    // Kept for a look by eye.
    QDir().mkpath(QStringLiteral(VANTOR_ARTEFACT_DIR));
    // QFile::copy refuses to overwrite, so a picture from an earlier run has to go first. The
    // results are not checked: failing to keep the copy does not fail the test.
    QFile::remove(QStringLiteral(VANTOR_ARTEFACT_DIR "/keyboard_details_880x480.png"));
    QFile::copy(shot, QStringLiteral(VANTOR_ARTEFACT_DIR "/keyboard_details_880x480.png"));
}

}  // namespace
