// Print masters through the core's C API as users make them: several id layouts, timecode
// starts at 29.97 and 23.976, files outside the folder, the registration's option byte, and
// overwrites that stop half way.

#include <algorithm>
#include <csignal>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "RplTestSupport.h"
#include "tavrel_storage/master.h"
#include "tavrel_storage/tavrel_storage.h"

extern "C" {
// Declared by hand with C linkage, so the tests link against the plug-in's exported names. C
// linkage carries no parameter types: a signature that drifts from the exported one would still
// link and then pass wrong arguments.
uint8_t tavrel_storage_rpl_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions);
}

using rpl_test::LogCapture;
using rpl_test::TempDir;

namespace {

using Channels = std::vector<tavrel_storage_channel_desc>;

// The type goes into the descriptor unchanged. Leave the object type to object(), because
// writeAll() makes events for whichever channels carry TAVREL_STORAGE_CHAN_TYPE_OBJECT.
tavrel_storage_channel_desc bed(uint16_t id, uint8_t type, uint16_t bedNumber = 1)
{
    return tavrel_storage_channel_desc{id, type, bedNumber};
}

// The id and the object number are independent of each other, which lets a layout give id 11 the
// number 0 and id 10 the number 1.
tavrel_storage_channel_desc object(uint16_t id, uint16_t number)
{
    return tavrel_storage_channel_desc{id, TAVREL_STORAGE_CHAN_TYPE_OBJECT, number};
}

// Every channel has its own audio, so a channel is known again by its samples after a reopen.
int32_t sampleOf(size_t channel, uint64_t i)
{
    // The low byte is zero, so the value passes through 24-bit files unchanged. Channel 0 starts
    // at -25000 * 256 = -6400000 and channel 1 at (7919 - 25000) * 256 = -4372736. Neither 31 nor
    // 7919 shares a factor with 50000, so a channel repeats only after 50000 samples and two
    // channels of a test never agree at the same index.
    return static_cast<int32_t>((static_cast<int64_t>(i * 31 + channel * 7919) % 50000 - 25000) * 256);
}

// The expected side of a comparison. The caller sets the channels and the take; writeAll() fills
// audio and events, both indexed by the channel's place in `channels` and not by its id. Until
// writeAll() has run on this very object, mismatch() has nothing to compare with.
struct Written {
    Channels channels;
    std::vector<std::vector<int32_t>> audio;
    std::vector<tavrel_storage_metadata> events;
    size_t take = 0;  // another take of the same layout has other audio
};

// `element` is the channel's index in the descriptor. Element 2 at step 1 gets x = 0.03125 * 7 =
// 0.21875, y = 0.9375, z = 1 and size = 0.125. Binary fractions this short come back from decimal
// text without rounding, so the comparisons can use == on floats.
tavrel_storage_metadata eventOf(uint16_t element, uint64_t position, int step)
{
    tavrel_storage_metadata r;
    // The record starts uninitialised. The defaults fill the fields not assigned below, and they
    // have to come first so that they do not replace the ones that are.
    tavrel_storage_set_metadata_defaults(&r, 1);
    r.elementIndex = element;
    r.samplePosition = position;
    r.updateFlag = 1;
    // Values unique to the channel and the step, exact in the event file's six decimals.
    r.x = 0.03125f * float((element * 3 + step) % 32);
    r.y = 1.0f - 0.0625f * float(step);
    r.z = step % 2 ? 1.0f : 0.0f;
    r.size = 0.0625f * float(element % 8);
    return r;
}

// The descriptor points into the caller's vector. That vector must outlive the descriptor's use
// and must not be resized meanwhile, or `channels` would dangle.
tavrel_storage_master_desc describe(Channels& channels)
{
    tavrel_storage_master_desc desc{};
    desc.master_type = TAVREL_STORAGE_MASTER_TYPE_RPL;
    desc.audio_sample_rate_hz = 48000;
    desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    desc.channel_count = static_cast<uint16_t>(channels.size());
    desc.channels = channels.data();
    return desc;
}

// Writes `length` samples in blocks of 500 with three events per object.
uint8_t writeAll(tavrel_storage_master_i* master, Written& w, uint64_t length)
{
    const size_t n = w.channels.size();
    // Whatever `w` held before is replaced, so after this call it describes exactly this take and
    // can be handed to mismatch().
    w.audio.assign(n, std::vector<int32_t>(length));
    // The factor 101 is larger than the channel count of every layout here. With 32 channels, take
    // 0 uses sample patterns 0 to 31 and take 1 uses 101 to 132, so no channel of one take can be
    // mistaken for a channel of the other.
    for (size_t c = 0; c < n; ++c)
        for (uint64_t i = 0; i < length; ++i)
            w.audio[c][i] = sampleOf(c + w.take * 101, i);
    w.events.clear();
    for (size_t c = 0; c < n; ++c) {
        if (w.channels[c].channel_type != TAVREL_STORAGE_CHAN_TYPE_OBJECT)
            continue;
        // Adding the channel index keeps the objects' events at different positions. For 1500
        // samples, channel 2 gets events at 2, 502 and 1002 and channel 3 at 3, 503 and 1003, so
        // each block of 500 carries one step.
        for (int step = 0; step < 3; ++step)
            w.events.push_back(eventOf(uint16_t(c), uint64_t(step) * (length / 3) + c, step));
    }
    constexpr uint64_t kBlock = 500;
    for (uint64_t start = 0; start < length; start += kBlock) {
        // The last block may be short: 600 samples are written as 500 and then 100.
        const uint64_t count = std::min(kBlock, length - start);
        std::vector<int32_t*> planes(n);
        for (size_t c = 0; c < n; ++c)
            planes[c] = w.audio[c].data() + start;
        // Records keep their absolute sample position; only the choice of block depends on
        // `start`. The half-open range puts an event that lies exactly on a block boundary into
        // the later block, so none is sent twice or left out.
        std::vector<tavrel_storage_metadata> records;
        for (const auto& e : w.events)
            if (e.samplePosition >= start && e.samplePosition < start + count)
                records.push_back(e);
        // The first failing block ends the writing and its status goes to the caller. `w` still
        // describes the whole take then, not just the part that was accepted.
        if (const uint8_t status = tavrel_storage_write_int(master, planes.data(), 0, count, records.data(),
                                                            records.size()))
            return status;
    }
    return 0;
}

// The channels here stand in the order the opened master reports, which may differ from the order
// they were written in. The element index of a record refers to this order.
struct Read {
    Channels channels;
    std::vector<std::vector<int32_t>> audio;
    std::vector<tavrel_storage_metadata> records;
    uint64_t length = 0;
};

// Opens the master read-only and reads its whole length with a single call. A failed open returns
// at once with `r` untouched; after that the master is closed on every path, and a failed count or
// read is still reported.
uint8_t readAll(tavrel_storage_sys_s* sys, const std::string& path, Read& r)
{
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    if (const uint8_t status = tavrel_storage_master_open(sys, path.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_ONLY,
                                                          nullptr, nullptr, &master, &desc))
        return status;
    r.channels.assign(desc->channels, desc->channels + desc->channel_count);
    r.length = tavrel_storage_get_sample_count(master);
    uint64_t count = 0, bedCount = 0;
    uint8_t status = tavrel_storage_get_event_count_ex(master, r.length, &count, &bedCount);
    if (status == 0) {
        // One spare record keeps data() a valid pointer when the master has no events. The resize
        // after the read removes it again, so sameMaster() compares real records only.
        r.records.resize(count + 1);
        // The rows are filled with 1, which sampleOf() cannot produce because its values are
        // multiples of 256. A sample the read leaves alone therefore shows up as a difference
        // instead of passing for silence.
        r.audio.assign(r.channels.size(), std::vector<int32_t>(r.length, 1));
        std::vector<int32_t*> planes(r.channels.size());
        for (size_t c = 0; c < planes.size(); ++c)
            planes[c] = r.audio[c].data();
        uint64_t read = 0;
        status = tavrel_storage_read_int(master, planes.data(), r.records.data(), r.length, 0, &read);
        r.records.resize(count);
    }
    tavrel_storage_master_close(master);
    return status;
}

// Empty when `r` holds exactly the written channels (in any order), their audio and events;
// else the first difference.
std::string mismatch(const Read& r, const Written& w, uint64_t length)
{
    if (r.channels.size() != w.channels.size())
        return "channel count " + std::to_string(r.channels.size());
    if (r.length != length)
        return "length " + std::to_string(r.length);
    // The counts are equal by now. If each read channel also claims a different written one, then
    // every written channel has been found, so no second pass over `w` is needed.
    std::vector<bool> seen(w.channels.size(), false);
    for (size_t k = 0; k < r.channels.size(); ++k) {
        const std::string at = "channel " + std::to_string(k);
        // The written channel whose audio this channel holds.
        size_t c = 0;
        // Channels are matched by their full audio, since a reopened master may order them
        // differently. From here on `k` is the index in the read master and `c` the index in the
        // written one.
        while (c < w.audio.size() && w.audio[c] != r.audio[k])
            ++c;
        if (c == w.audio.size())
            return at + " holds audio of no written channel";
        if (seen[c])
            return at + " holds audio of another channel";
        seen[c] = true;
        if (r.channels[k].channel_type != w.channels[c].channel_type)
            return at + " changed type";
        // Events were written under index `c` and must now be found under `k`, at the same
        // position. This is what catches events that stayed with the old index while the audio
        // moved. Read records that match no written event are passed over, so additional records
        // do not count as a difference.
        for (const auto& e : w.events) {
            if (e.elementIndex != c)
                continue;
            const std::string when = at + " at " + std::to_string(e.samplePosition);
            const auto found = std::find_if(r.records.begin(), r.records.end(), [&](const auto& x) {
                return x.elementIndex == k && x.samplePosition == e.samplePosition;
            });
            if (found == r.records.end())
                return when + ": event lost";
            if (found->x != e.x || found->y != e.y || found->z != e.z || found->size != e.size)
                return when + ": event of another channel or changed";
        }
    }
    return "";
}

// Each test gets its own log, registration and folder, so a message or file left by one test
// cannot satisfy another.
class RplMaster : public ::testing::Test {
protected:
    // The byte 19 selects 2097152-byte buffers with both flags 0, as the table in
    // OptionByteGivesBufferSizeAndFlags shows. A failed registration stops the test before its
    // body runs.
    void SetUp() override { ASSERT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(log.sys, 19), 0); }

    std::string path(const char* name = "dub_out.rpl") const { return (dir / name).string(); }

    // Creates, writes and closes a master; the status of the first failing step.
    uint8_t make(const std::string& file, Written& w, uint64_t length, uint8_t mode = TAVREL_STORAGE_OPEN_MODE_CREATE,
                 const tavrel_storage_content_info* info = nullptr)
    {
        tavrel_storage_master_desc desc = describe(w.channels);
        tavrel_storage_master_i* master = nullptr;
        if (const uint8_t status = tavrel_storage_master_create(log.sys, file.c_str(), mode, &desc, &master))
            return status;
        // The content info is set before the flush, so the descriptor file written by it can carry
        // the start time.
        if (info)
            tavrel_storage_set_content_info(master, info);
        // `w` is filled here, which is why callers can compare the same object with what readAll()
        // returns.
        uint8_t status = writeAll(master, w, length);
        if (status == 0)
            status = tavrel_storage_master_flush(master, nullptr, nullptr);
        // Once created, the master is closed even if the write or flush failed, so no handle is
        // left open. The earlier failure takes precedence: the close status is returned only when
        // all steps before it succeeded.
        const uint8_t closed = tavrel_storage_master_close(master);
        return status ? status : closed;
    }

    LogCapture log;
    TempDir dir;
};

// --- reopen over id layouts ----------------------------------------------------------------------

TEST_F(RplMaster, EventsAndAudioFollowTheirChannelOverIdLayouts)
{
    // The layouts pull apart three things that are easily confused: a channel's index, its id and
    // its object number. In the swapped layout the order by id is the reverse of the order by
    // number, and in the last one objects 15 and 12 stand before the bed, so index 0 is an object.
    const struct {
        const char* name;
        Channels channels;
    } layouts[] = {
        {"objects from 10", {bed(0, 0), bed(1, 1), object(10, 0), object(11, 1), object(12, 2)}},
        {"objects from 100", {bed(0, 0), bed(1, 1), object(100, 0), object(101, 1)}},
        {"swapped object numbers", {bed(0, 0), bed(1, 1), object(11, 0), object(10, 1)}},
        {"bed ids from 10", {bed(10, 0), bed(11, 1), object(20, 0), object(21, 1)}},
        {"objects before the bed", {object(15, 0), object(12, 1), bed(0, 2), bed(1, 3)}},
    };
    constexpr uint64_t kLength = 1500;
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // A folder per layout keeps the files of an earlier layout from being picked up by the
        // next one.
        TempDir folder;
        const std::string file = (folder / "take.rpl").string();
        Written w{layout.channels, {}, {}};
        const uint8_t made = make(file, w, kLength);
        if (made != 0) {
            // A layout the format cannot hold is refused when it is made, never after.
            ADD_FAILURE() << "create failed with " << int(made) << "\n" << log.dump();
            continue;
        }
        Read r;
        ASSERT_EQ(readAll(log.sys, file, r), 0) << log.dump();
        EXPECT_EQ(mismatch(r, w, kLength), "");
    }
}

// --- overwrites that stop half way -------------------------------------------------------------

bool sameMaster(const Read& a, const Read& b)
{
    // The sizes are compared first because the loop indexes both record lists with one counter.
    // Unlike mismatch(), this expects the same order of channels and records, as both sides come
    // from readAll() on the same path.
    if (a.length != b.length || a.audio != b.audio || a.records.size() != b.records.size() ||
        a.channels.size() != b.channels.size())
        return false;
    for (size_t i = 0; i < a.records.size(); ++i) {
        const auto& x = a.records[i];
        const auto& y = b.records[i];
        if (x.elementIndex != y.elementIndex || x.samplePosition != y.samplePosition || x.x != y.x || x.y != y.y ||
            x.z != y.z || x.size != y.size)
            return false;
    }
    return true;
}

TEST_F(RplMaster, InterruptedOverwriteNeverOpensAsAMix)
{
    // The two takes share one layout, so old and new files would fit together by count, type and
    // length. Only their samples and the comparison of whole takes can reveal a master put
    // together from both.
    const Channels layout = {bed(0, 0), bed(1, 1), object(10, 0), object(11, 1)};
    constexpr uint64_t kLength = 48000;
    enum How { CancelledFlush, KilledWriter, KilledInFlush, FileSizeLimit };
    const struct {
        const char* name;
        How how;
    } cases[] = {{"cancelled flush", CancelledFlush}, {"killed writer", KilledWriter},
                   {"killed during the flush", KilledInFlush}, {"file-size limit", FileSizeLimit}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string file = (folder / "dub_out.rpl").string();
        Written old{layout, {}, {}, 0};
        ASSERT_EQ(make(file, old, kLength), 0) << log.dump();
        Read before;
        ASSERT_EQ(readAll(log.sys, file, before), 0);

        // In the forked cases only the child's copy is ever written, so this object's audio stays
        // empty in the parent and mismatch() can never accept it. There a reader must find the old
        // master whole or fail to open; the new master is acceptable in the cancelled case alone.
        Written next{layout, {}, {}, 1};
        tavrel_storage_master_desc desc = describe(next.channels);
        // What a reader finds while the overwrite is stopped: nothing, or the old master whole.
        auto check = [&](const char* when) {
            Read found;
            const uint8_t status = readAll(log.sys, file, found);
            // A cancel that came after the last file was in place leaves the new master whole.
            EXPECT_TRUE(status != 0 || sameMaster(found, before) || mismatch(found, next, kLength).empty())
                << when << ": a mix opens: " << mismatch(found, next, kLength) << "\n"
                << log.dump();
        };
        if (c.how == CancelledFlush) {
            tavrel_storage_master_i* master = nullptr;
            ASSERT_EQ(tavrel_storage_master_create(log.sys, file.c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE_OVERWRITE,
                                                   &desc, &master),
                      0);
            ASSERT_EQ(writeAll(master, next, kLength), 0) << log.dump();
            // The same master is flushed three times. A threshold of 0 cancels at the first
            // progress call, the others later on, and each cancelled flush must return 1 and leave
            // the master usable for the next attempt.
            for (const float stopAt : {0.0f, 0.5f, 0.9f}) {
                float at = stopAt;
                // A lambda without captures is needed to convert to the C callback type, so the
                // threshold travels through the user pointer.
                EXPECT_EQ(tavrel_storage_master_flush(
                              master, [](float f, void* u) -> uint8_t { return f >= *static_cast<float*>(u); }, &at),
                          1);
                check("after a cancelled flush");
            }
            // A complete flush then makes the new master whole.
            EXPECT_EQ(tavrel_storage_master_close(master), 0) << log.dump();
            Read after;
            ASSERT_EQ(readAll(log.sys, file, after), 0) << log.dump();
            EXPECT_EQ(mismatch(after, next, kLength), "");
            continue;
        }
        // The writer runs in a child process because it gets killed or restricted, while the
        // parent must survive to inspect the folder. The child leaves through _exit() or a signal,
        // so it runs neither the destructors of its copied temporary folders nor the test
        // framework's exit code.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.how == FileSizeLimit) {
                // By default SIGXFSZ would end the process at the limit. Ignored, it lets the
                // write call fail with an error that the storage can report.
                std::signal(SIGXFSZ, SIG_IGN);
                // The limit is 65536 bytes per file, while 48000 samples of 24 bits take 144000
                // bytes, so no audio file can be completed. It is set in the child only, after the
                // old master was written in full.
                const rlimit limit{64 * 1024, 64 * 1024};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            tavrel_storage_master_i* master = nullptr;
            if (tavrel_storage_master_create(log.sys, file.c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE_OVERWRITE, &desc,
                                             &master) != 0)
                _exit(10);
            // A copy is enough here, since the parent cannot see the child's memory in any case.
            Written partial = next;
            if (c.how == KilledWriter) {
                // Stops with 24000 of 48000 samples handed over and no flush or close. SIGKILL
                // cannot be caught, so no cleanup code can run.
                writeAll(master, partial, kLength / 2);
                raise(SIGKILL);
            }
            if (c.how == KilledInFlush) {
                writeAll(master, partial, kLength);
                // Half way through the event files.
                tavrel_storage_master_flush(
                    master,
                    [](float f, void*) -> uint8_t {
                        if (f >= 0.4f)
                            raise(SIGKILL);
                        return 0;
                    },
                    nullptr);
                // Reached only if the flush ended without a progress value of 0.4 or more, in
                // which case the kill never happened. The exit code then makes the parent's signal
                // check fail.
                _exit(12);
            }
            // All three steps run whatever the earlier ones returned. The failure may surface at
            // any of them, as buffered data can reach the disk late. Exit code 11 means that none
            // of them reported it.
            const uint8_t written = writeAll(master, partial, kLength);
            const uint8_t flushed = tavrel_storage_master_flush(master, nullptr, nullptr);
            const uint8_t closed = tavrel_storage_master_close(master);
            // Some step must report the full disk.
            _exit(written == 0 && flushed == 0 && closed == 0 ? 11 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Proves that the child stopped in the intended way. Without this, a child that failed
        // early, with exit code 10 for instance, would leave the old master in place and check()
        // would pass for the wrong reason.
        if (c.how == KilledWriter || c.how == KilledInFlush)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        check("after the writer stopped");
    }
}

// --- many channels: the files are read and written side by side ---------------------------------

// A master of 10 bed channels and 22 objects: blocks large enough to be shared out among threads.
Channels wideLayout()
{
    // The bed channels take ids 0 to 9, but their types skip 6, 7, 10 and 11, so from the seventh
    // channel on id and type differ.
    Channels layout;
    const uint8_t types[] = {0, 1, 2, 3, 4, 5, 8, 9, 12, 13};
    for (uint16_t c = 0; c < 10; ++c)
        layout.push_back(bed(c, types[c]));
    // The objects take ids 40 to 61 with numbers 0 to 21, while their channel indices are 10 to
    // 31.
    for (uint16_t o = 0; o < 22; ++o)
        layout.push_back(object(uint16_t(40 + o), o));
    return layout;
}

TEST_F(RplMaster, ManyChannelsKeepTheirOwnAudioWhateverTheBlocks)
{
    constexpr uint64_t kLength = 9000;
    const std::string file = path();
    Written w{wideLayout(), {}, {}, 0};
    ASSERT_EQ(make(file, w, kLength), 0) << log.dump();
    // After it has been checked against `w`, this full read becomes the reference for the block
    // reads. Both come from the same file opened the same way, so rows can be compared index by
    // index without searching for the matching channel.
    Read whole;
    ASSERT_EQ(readAll(log.sys, file, whole), 0) << log.dump();
    EXPECT_EQ(mismatch(whole, w, kLength), "");

    // Reads of every size up to and past the end: each row has its channel's samples, never
    // another row's or an earlier block's.
    for (const uint64_t block : {uint64_t(1), uint64_t(127), uint64_t(2000), uint64_t(4801)}) {
        SCOPED_TRACE("block " + std::to_string(block));
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(log.sys, file.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_ONLY, nullptr,
                                             nullptr, &master, &desc),
                  0);
        const size_t n = desc->channel_count;
        std::vector<std::vector<int32_t>> rows(n, std::vector<int32_t>(block));
        std::vector<int32_t*> planes(n);
        std::vector<tavrel_storage_metadata> records(4096);
        std::string wrong;
        // The bound adds one read that starts at or past the end. With blocks of 2000 the reads
        // start at 0, 2000 and so on to 8000, which yields 1000 samples, and then 10000, which
        // must yield 0 and still succeed.
        for (uint64_t start = 0; start < kLength + block && wrong.empty(); start += block) {
            for (size_t c = 0; c < n; ++c) {
                // The fill value lies far outside the range of sampleOf(). Renewed before each
                // read, it keeps a row that was not written from passing with the samples of the
                // block before.
                std::fill(rows[c].begin(), rows[c].end(), 0x5a5a5a00);
                planes[c] = rows[c].data();
            }
            uint64_t events = 0;
            // Asked before the read, as the record buffer has a fixed size and the read call is
            // not told how large it is.
            ASSERT_EQ(tavrel_storage_get_event_count(master, block, &events), 0);
            ASSERT_LE(events, records.size());
            uint64_t read = 0;
            ASSERT_EQ(tavrel_storage_read_int(master, planes.data(), records.data(), block, 0, &read), 0);
            const uint64_t expectedRead = start < kLength ? std::min(block, kLength - start) : 0;
            ASSERT_EQ(read, expectedRead) << "at " << start;
            // Only the samples reported as read are compared. The first difference is kept as text
            // and ends all the loops, so a broken read gives one message instead of thousands.
            for (size_t c = 0; c < n && wrong.empty(); ++c) {
                for (uint64_t i = 0; i < read; ++i) {
                    const int32_t expected = whole.audio[c][start + i];
                    if (rows[c][i] != expected) {
                        wrong = "channel " + std::to_string(c) + " at " + std::to_string(start + i);
                        break;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, "");
        EXPECT_EQ(tavrel_storage_master_close(master), 0);
    }
}

TEST_F(RplMaster, AFailedWriteOfManyChannelsIsReportedAndLeavesNoMaster)
{
    const std::string file = path();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The log lines are collected in the child's memory, so the message has to be checked here and
    // the verdict passed on as an exit code: 10 for a failed create, 11 for a write that reported
    // nothing, 12 for such a flush, 13 for the missing message.
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        Written w{wideLayout(), {}, {}, 0};
        tavrel_storage_master_desc desc = describe(w.channels);
        tavrel_storage_master_i* master = nullptr;
        if (tavrel_storage_master_create(log.sys, file.c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE, &desc, &master) != 0)
            _exit(10);
        const uint8_t written = writeAll(master, w, 48000);
        // The flush is tried even though the write should have failed already: it must not report
        // success for a master whose audio is incomplete.
        const uint8_t flushed = tavrel_storage_master_flush(master, nullptr, nullptr);
        tavrel_storage_master_close(master);
        if (written == 0)
            _exit(11);
        if (flushed == 0)
            _exit(12);
        _exit(log.hasPrefix(2, "incomplete write: ") ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // No master existed before, so there is nothing to fall back on. The descriptor must be
    // absent, and opening the path must fail.
    EXPECT_FALSE(std::filesystem::exists(file));
    Read found;
    EXPECT_NE(readAll(log.sys, file, found), 0);
}

// Event files are written one after the other and synced together at the end: one that cannot
// be written fails the flush, every working file goes (those written before it too), the master
// it replaces opens as before, and a later flush saves the new one whole.
TEST_F(RplMaster, AnEventFileThatCannotBeWrittenFailsTheFlushAndLeavesNoWorkingFile)
{
    constexpr uint64_t kLength = 12000;
    const Channels layout = {bed(0, 0), bed(1, 1), object(10, 0), object(11, 1), object(12, 2), object(13, 3)};
    const std::string file = path();
    Written old{layout, {}, {}, 0};
    ASSERT_EQ(make(file, old, kLength), 0) << log.dump();
    Read before;
    ASSERT_EQ(readAll(log.sys, file, before), 0);
    std::vector<std::filesystem::path> eventFiles;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().extension() == ".prm")
            eventFiles.push_back(entry.path());
    // A directory iterator gives no fixed order. Sorting makes index 2 the same file in every run,
    // with two event files before it and one after.
    std::sort(eventFiles.begin(), eventFiles.end());
    ASSERT_EQ(eventFiles.size(), 4u);
    // The third object's working name is taken by a folder.
    std::filesystem::path blocker = eventFiles[2];
    // Appends to the name without a separator, so the folder is called like the event file plus
    // ".partial". A file of that name cannot be opened for writing while the folder exists.
    blocker += ".partial";
    std::filesystem::create_directory(blocker);

    Written next{layout, {}, {}, 1};
    tavrel_storage_master_desc desc = describe(next.channels);
    tavrel_storage_master_i* master = nullptr;
    ASSERT_EQ(tavrel_storage_master_create(log.sys, file.c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE_OVERWRITE, &desc,
                                           &master),
              0);
    ASSERT_EQ(writeAll(master, next, kLength), 0) << log.dump();
    EXPECT_NE(tavrel_storage_master_flush(master, nullptr, nullptr), 0);
    EXPECT_TRUE(log.hasPrefix(2, "Failed to write event file " + eventFiles[2].string())) << log.dump();
    // The folder made above has the same extension and is still there, so it is the one entry let
    // through.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path().extension() != ".partial" || entry.path() == blocker) << entry.path();
    Read found;
    // The failed flush must not have replaced a single file of the old master. The new master is
    // still open at this point and holds its data for the next attempt.
    ASSERT_EQ(readAll(log.sys, file, found), 0) << log.dump();
    EXPECT_TRUE(sameMaster(found, before));

    std::filesystem::remove(blocker);
    // Works only if the failed flush kept the audio and events of the new master, since nothing is
    // written again before this second attempt.
    EXPECT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log.dump();
    EXPECT_EQ(tavrel_storage_master_close(master), 0) << log.dump();
    Read after;
    ASSERT_EQ(readAll(log.sys, file, after), 0) << log.dump();
    EXPECT_EQ(mismatch(after, next, kLength), "");
}

// --- timecode start ------------------------------------------------------------------------------

TEST_F(RplMaster, StartIsTimecodeAndFollowsTheRateSetAfterOpen)
{
    // 01:00:00:00 at each rate; the descriptor holds the timecode seconds 3600.
    const struct {
        const char* name;
        uint8_t rate;
        // Real seconds for the timecode 01:00:00:00. At 29.97 without drop-frame that is 108000
        // frames at 30/1.001 per second, or 3603.6 s. Drop-frame skips 108 frame numbers per hour,
        // so 107892 frames are left: 107892 / 30 = 3596.4, times 1.001 gives 3599.9964 s.
        double start;
    } cases[] = {
        {"23.976", TAVREL_STORAGE_VIDEO_FRAME_RATE_23_976, 3603.6},
        {"29.97", TAVREL_STORAGE_VIDEO_FRAME_RATE_29_97, 3603.6},
        {"29.97 drop-frame", TAVREL_STORAGE_VIDEO_FRAME_RATE_29_97_DF, 3596.4 * 1.001},
        {"25", TAVREL_STORAGE_VIDEO_FRAME_RATE_25, 3600.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string file = (folder / "take.rpl").string();
        Written w{{bed(0, 0), object(10, 0)}, {}, {}};
        tavrel_storage_content_info info{};
        info.video_frame_rate = c.rate;
        info.start_time_seconds = c.start;
        info.ffoa_seconds = -1.0;
        ASSERT_EQ(make(file, w, 600, TAVREL_STORAGE_OPEN_MODE_CREATE, &info), 0) << log.dump();
        const std::string text = rpl_test::readText(file);
        EXPECT_NE(text.find("<offset>3600.000000</offset>"), std::string::npos) << text;

        // The read-write pass comes second and may write the descriptor on close, so the text is
        // read again after each mode.
        for (const uint8_t mode : {TAVREL_STORAGE_OPEN_MODE_READ_ONLY, TAVREL_STORAGE_OPEN_MODE_READ_WRITE}) {
            tavrel_storage_master_i* master = nullptr;
            const tavrel_storage_master_desc* desc = nullptr;
            ASSERT_EQ(tavrel_storage_master_open(log.sys, file.c_str(), mode, nullptr, nullptr, &master, &desc), 0)
                << log.dump();
            // The file holds no rate: until one is set, timecode seconds are taken as real ones.
            EXPECT_NEAR(tavrel_storage_get_content_info(master)->start_time_seconds, 3600.0, 1e-9);
            ASSERT_EQ(tavrel_storage_set_video_frame_rate(master, c.rate), 0);
            EXPECT_NEAR(tavrel_storage_get_content_info(master)->start_time_seconds, c.start, 1e-6);
            // Setting another rate converts the same timecode again.
            ASSERT_EQ(tavrel_storage_set_video_frame_rate(master, TAVREL_STORAGE_VIDEO_FRAME_RATE_24), 0);
            EXPECT_NEAR(tavrel_storage_get_content_info(master)->start_time_seconds, 3600.0, 1e-9);
            // Returning to the first rate must give the first value again. This holds only if each
            // conversion starts from the stored timecode; converting the last result instead would
            // build up errors.
            ASSERT_EQ(tavrel_storage_set_video_frame_rate(master, c.rate), 0);
            EXPECT_NEAR(tavrel_storage_get_content_info(master)->start_time_seconds, c.start, 1e-6);
            EXPECT_EQ(tavrel_storage_master_close(master), 0) << log.dump();
            // A read-write open and close keeps the timecode as it was.
            const std::string again = rpl_test::readText(file);
            EXPECT_NE(again.find("<offset>3600.000000</offset>"), std::string::npos) << again;
        }
    }
}

// --- files outside the master's folder -----------------------------------------------------------

TEST_F(RplMaster, ReadWriteOpenNeverChangesFilesOutsideTheFolder)
{
    // A master in A whose object file lives in the sibling folder B.
    std::filesystem::create_directories(dir / "A");
    std::filesystem::create_directories(dir / "B");
    const std::string file = (dir / "A" / "take.rpl").string();
    Written w{{bed(0, 0), object(10, 0)}, {}, {}};
    ASSERT_EQ(make(file, w, 600), 0) << log.dump();
    // Only the object's files move. The bed's audio stays in A, so the master has files on both
    // sides of the folder boundary.
    std::filesystem::rename(dir / "A" / "take_Obj_1.wav", dir / "B" / "x.wav");
    std::filesystem::rename(dir / "A" / "take_Obj_1.prm", dir / "B" / "x.prm");
    std::string text = rpl_test::readText(file);
    // Replaces the first mention of each name in the descriptor. Each name must occur, or
    // replace() would throw for the position npos.
    for (const std::string name : {"wav", "prm"}) {
        const std::string from = "take_Obj_1." + name;
        text.replace(text.find(from), from.size(), "../B/x." + name);
    }
    rpl_test::writeText(file, text);
    // Taken after the move and before the open, these bytes are what both files must still hold at
    // the end.
    const std::string audio = rpl_test::readText(dir / "B" / "x.wav");
    const std::string events = rpl_test::readText(dir / "B" / "x.prm");

    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(log.sys, file.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_WRITE, nullptr, nullptr,
                                         &master, &desc),
              0)
        << log.dump();
    // Reading works; writing audio or events, in place or appended, is refused with 3.
    std::vector<int32_t> rows(2 * 100, 0);
    int32_t* planes[2] = {rows.data(), rows.data() + 100};
    // Element 1 is the object whose files lie in B, so the call carries audio as well as an event
    // for it.
    tavrel_storage_metadata moved = eventOf(1, 10, 0);
    // The master is 600 samples long: position 0 overwrites existing samples and position 600
    // would append.
    for (const uint64_t at : {uint64_t(0), uint64_t(600)}) {
        ASSERT_EQ(tavrel_storage_seek(master, at), 0);
        EXPECT_EQ(tavrel_storage_write_int(master, planes, 0, 100, &moved, 1), 3) << "at " << at;
    }
    tavrel_storage_master_close(master);
    EXPECT_EQ(rpl_test::readText(dir / "B" / "x.wav"), audio);
    EXPECT_EQ(rpl_test::readText(dir / "B" / "x.prm"), events);
    Read r;
    ASSERT_EQ(readAll(log.sys, file, r), 0) << log.dump();
    // The refused append must not have lengthened the master either.
    EXPECT_EQ(r.length, 600u);
}

// --- refused audio files -------------------------------------------------------------------------

TEST_F(RplMaster, StereoFileNamedAfterTheLoadIsRefused)
{
    if (!rpl_test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    // The descriptor load sees a mono file; the storage opens a stereo file of the same length
    // (swapped in between, as a second program might).
    const std::string file = path();
    Written w{{bed(0, 0), object(10, 0)}, {}, {}};
    ASSERT_EQ(make(file, w, 600), 0) << log.dump();
    // The 1200 values shared by two channels make 600 frames, the length of the mono file it
    // replaces. Only the channel count can give the file away.
    ASSERT_TRUE(rpl_test::soxWav(dir / "stereo.wav", std::vector<int16_t>(1200, 5), 48000, 2, 24));

    // Carries the paths and a flag to the callback, which cannot capture. The flag limits the swap
    // to one rename: the source is gone afterwards, and a second rename would throw inside the
    // open.
    struct Swap {
        std::filesystem::path from, to;
        bool done = false;
    } swap{dir / "stereo.wav", dir / "dub_out_Obj_1.wav"};
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    const uint8_t status = tavrel_storage_master_open(
        log.sys, file.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_ONLY,
        [](float fraction, void* user) -> uint8_t {
            auto* s = static_cast<Swap*>(user);
            // Past the descriptor's own checks, before the storage opens its files.
            if (fraction >= 0.75f && !s->done) {
                std::filesystem::rename(s->from, s->to);
                s->done = true;
            }
            return 0;
        },
        &swap, &master, &desc);
    // Checked first, because without the swap the remaining expectations would say nothing about a
    // stereo file.
    ASSERT_TRUE(swap.done);
    EXPECT_EQ(status, 6) << log.dump();
    EXPECT_EQ(master, nullptr);
    EXPECT_TRUE(log.hasPrefix(2, "Not a mono audio file: ")) << log.dump();
}

// --- the registration's option byte --------------------------------------------------------------

TEST(RplRegistration, OptionByteGivesBufferSizeAndFlags)
{
    // Bits 4 and 5 choose the buffer size, and setting bit 0 or bit 1 turns the first or second
    // flag to 0. The byte 19 is 0x13: size choice 1 gives 2097152 bytes, and both low bits are
    // set, so the flags are 0 0. In 0xFF the remaining bits make no difference to the line.
    const struct {
        uint8_t byte;
        const char* line;
    } cases[] = {
        {0x00, "wave file I/O: 8192-byte buffers, flags 1 1"},
        {0x10, "wave file I/O: 2097152-byte buffers, flags 1 1"},
        {0x20, "wave file I/O: 131072-byte buffers, flags 1 1"},
        {0x30, "wave file I/O: 65536-byte buffers, flags 1 1"},
        {19, "wave file I/O: 2097152-byte buffers, flags 0 0"},
        {0xFF, "wave file I/O: 65536-byte buffers, flags 0 0"},
        {0x01, "wave file I/O: 8192-byte buffers, flags 0 1"},
        {0x02, "wave file I/O: 8192-byte buffers, flags 1 0"},
    };
    for (const auto& c : cases) {
        // A new log for each case, so that a line from an earlier registration cannot satisfy this
        // one.
        LogCapture log;
        EXPECT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(log.sys, c.byte), 0);
        EXPECT_TRUE(log.has(5, c.line)) << int(c.byte) << "\n" << log.dump();
        // Registration also has to enter the plug-in's functions into the table under its master
        // type, as the core's open and create calls rely on them.
        EXPECT_NE(log.sys->open_functions[TAVREL_STORAGE_MASTER_TYPE_RPL], nullptr);
        EXPECT_NE(log.sys->create_functions[TAVREL_STORAGE_MASTER_TYPE_RPL], nullptr);
    }
    // The plain registration is the byte 0.
    LogCapture log;
    EXPECT_EQ(tavrel_storage_rpl_sys_reg(log.sys), 0);
    EXPECT_TRUE(log.has(5, "wave file I/O: 8192-byte buffers, flags 1 1")) << log.dump();
    // Later tests of this program use the programs' byte.
    EXPECT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(log.sys, 19), 0);
}

}  // namespace
