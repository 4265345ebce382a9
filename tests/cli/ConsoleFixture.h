#pragma once

// The fixture of the console tests in suite Console, kept in files by theme: a folder of the
// test's own, masters written and read back through the public interface, and the program run
// as a user runs it, whole or line by line.

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ConsoleSupport.h"
#include "tavrel_storage/tavrel_storage.h"
#include "vantor_test/WrittenMaster.h"

namespace consoletest {

namespace fs = std::filesystem;

// Runs the console program and hands each line it prints on standard output to onLine, with the
// program's process id, while it runs (its standard error dropped when quiet). The wait status once
// it has ended; -1 when it did not start.
inline int runLineByLine(const std::vector<std::string>& args,
                         const std::function<void(const char*, pid_t)>& onLine, bool quiet = false)
{
    std::vector<std::string> words{VANTOR_CLI};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
        }
        ::execv(VANTOR_CLI, argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    FILE* out = ::fdopen(pipeFds[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, out))
        onLine(line, child);
    std::fclose(out);
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

class Console : public StorageTest {
protected:
    Console() : StorageTest("vantor_cli_") {}

    // A 24-bit master of these channels.
    static tavrel_storage_master_desc describe(uint8_t type, std::vector<tavrel_storage_channel_desc>& channels,
                                               uint32_t sampleRate = 48000)
    {
        tavrel_storage_master_desc desc{};
        desc.master_type = type;
        desc.audio_sample_rate_hz = sampleRate;
        desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc.channel_count = static_cast<uint16_t>(channels.size());
        desc.channels = channels.data();
        return desc;
    }

    // A bed (7.1 unless given) + 2 objects master of `seconds` at 24 fps, written through the core.
    std::string makeMaster(const std::string& name, uint8_t type, double seconds, double ffoa = -1.0,
                           bool named = false, uint32_t sampleRate = 48000,
                           const std::vector<uint8_t>& bedTypes = {0, 1, 2, 3, 6, 7, 8, 9})
    {
        const auto beds = uint16_t(bedTypes.size());
        vantor_test::WrittenMaster master;
        master.type = type;
        master.channels = vantor_test::bedAndObjects(type, bedTypes);
        master.sampleRate = sampleRate;
        master.ffoa = ffoa;
        master.samples = static_cast<uint64_t>(seconds * sampleRate);
        master.sample = [](uint16_t c, uint64_t at) {
            return static_cast<int32_t>(((c + 1) * 400000 + at * 3) % 8000000) * 256;
        };
        master.move = [](tavrel_storage_metadata& record, uint16_t, uint64_t at) {
            record.samplePosition = at + 10;
            record.x = float(at / 2000 % 10) / 10.0f;
        };
        master.prepare = [&](tavrel_storage_master_i* m) {
            for (uint16_t o = 0; named && o < 2; ++o) {
                tavrel_storage_set_channel_desc_text(m, uint16_t(beds + o), o ? "Flyby \"left\"" : "Dialogue & FX");
                tavrel_storage_set_channel_group_text(m, uint16_t(beds + o), ("Group " + std::to_string(o)).c_str());
            }
        };
        const std::string path = (dir_ / name).string();
        EXPECT_EQ(vantor_test::writeMaster(sys_, path, master), 0) << path;
        return path;
    }

    struct Opened {
        uint64_t samples = 0;
        std::vector<std::vector<int32_t>> audio;
        tavrel_storage_content_info info{};
        // Moves of the objects (x changing) after their first state, in order.
        std::vector<tavrel_storage_metadata> moves;
        std::vector<std::string> names, groups;
        std::vector<uint8_t> types;  // each channel's type
        std::string ovp;             // the downmix settings, as bytes
        std::vector<tavrel_storage_metadata> events;  // every record read, in order
    };

    Opened open(const std::string& path, tavrel_storage_progress_callback progress = nullptr, void* user = nullptr)
    {
        Opened o;
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, progress, user, &m, &d), 0) << path;
        if (!m)
            return o;
        o.info = *tavrel_storage_get_content_info(m);
        if (const tavrel_storage_ovp_metadata* ovp = tavrel_storage_get_ovp_metadata(m))
            o.ovp.assign(reinterpret_cast<const char*>(ovp), sizeof *ovp);
        o.samples = tavrel_storage_get_sample_count(m);
        o.audio.assign(d->channel_count, std::vector<int32_t>(o.samples));
        std::vector<int32_t*> planes;
        for (auto& p : o.audio)
            planes.push_back(p.data());
        uint64_t count = 0, got = 0;
        EXPECT_EQ(tavrel_storage_get_event_count(m, o.samples, &count), 0);
        std::vector<tavrel_storage_metadata> records(count);
        EXPECT_EQ(tavrel_storage_read_int(m, planes.data(), records.data(), o.samples, 0, &got), 0);
        std::vector<float> lastX(d->channel_count, std::nanf(""));
        for (const auto& r : records) {
            if (r.elementIndex >= d->channel_count || d->channels[r.elementIndex].channel_type != 255)
                continue;
            if (!std::isnan(lastX[r.elementIndex]) && r.x != lastX[r.elementIndex])
                o.moves.push_back(r);
            lastX[r.elementIndex] = r.x;
        }
        o.events = records;
        for (uint16_t c = 0; c < d->channel_count; ++c) {
            const char* name = tavrel_storage_get_channel_desc_text(m, c);
            const char* group = tavrel_storage_get_channel_group_text(m, c);
            o.names.push_back(name ? name : "");
            o.groups.push_back(group ? group : "");
            o.types.push_back(d->channels[c].channel_type);
        }
        tavrel_storage_master_close(m);
        return o;
    }

    // Opens the master as open() does, calling save once from the open's first progress report
    // at or past `at`; whether it was called is in `saved`.
    Opened openRacing(const std::string& path, float at, const std::function<void()>& save, bool& saved)
    {
        struct Race {
            const std::function<void()>& save;
            float at;
            bool& saved;
        } race{save, at, saved};
        saved = false;
        auto progress = [](float fraction, void* user) -> uint8_t {
            auto* r = static_cast<Race*>(user);
            if (!r->saved && fraction >= r->at) {
                r->saved = true;
                r->save();
            }
            return 0;
        };
        return open(path, progress, &race);
    }

    // Every file below a folder with its size and a digest of its bytes (short failure reports).
    static std::map<std::string, std::string> snapshot(const fs::path& folder)
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file())
                continue;
            const std::string bytes = slurp(entry.path());
            files[fs::relative(entry.path(), folder).string()] =
                std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>()(bytes));
        }
        return files;
    }

    // Runs the program and calls act(child) once, at the first progress line of the conversion
    // (after its settings line) at or past `percent`, or at no line when percent is above 100.
    // The wait status; `acted` says whether act ran before the program ended.
    int runAtProgress(const std::vector<std::string>& args, int percent, const std::function<void(pid_t)>& act,
                      bool& acted)
    {
        acted = false;
        bool converting = false;
        return runLineByLine(
            args,
            [&](const char* line, pid_t child) {
                int at = 0;
                converting = converting || std::strncmp(line, "Input FPS:", 10) == 0;
                if (converting && !acted && std::sscanf(line, "Progress - %d %%", &at) == 1 && at >= percent) {
                    acted = true;
                    act(child);
                }
            },
            true);
    }

    // As runAtProgress, sending `signal`.
    int runSignalled(const std::vector<std::string>& args, int percent, int signal, bool& sent)
    {
        return runAtProgress(args, percent, [signal](pid_t child) { ::kill(child, signal); }, sent);
    }

    // As runAtProgress, with the program stopped while whileStopped runs.
    int runStopped(const std::vector<std::string>& args, int percent, const std::function<void()>& whileStopped,
                   bool& stopped)
    {
        return runAtProgress(
            args, percent,
            [&](pid_t child) {
                ::kill(child, SIGSTOP);
                int wait = 0;
                if (::waitpid(child, &wait, WUNTRACED) == child && WIFSTOPPED(wait))
                    whileStopped();
                else
                    ADD_FAILURE() << "the program did not stop";
                ::kill(child, SIGCONT);
            },
            stopped);
    }

    // An output of each format made from a 1-second master, and the same output made from a
    // 3-second one at 25 fps elsewhere (what a complete replacement holds).
    struct Replacement {
        std::string format, newInput;
        fs::path folder, output;
        Opened older, newer;
        std::map<std::string, std::string> files;  // the folder holding the older output
    };
    Replacement prepareReplacement(const std::string& format, const std::string& name)
    {
        Replacement r;
        r.format = format;
        const std::string oldInput = makeMaster("old_" + format + ".tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
        r.newInput = makeMaster("new_" + format + ".tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 3.0);
        r.folder = dir_ / ("out_" + format);
        r.output = r.folder / name;
        EXPECT_EQ(run({"--pm_in", oldInput, "-o", r.folder.string(), "-f", format}).status, 0);
        r.older = open(r.output.string());
        r.files = snapshot(r.folder);
        const fs::path reference = dir_ / ("reference_" + format);
        EXPECT_EQ(run(replacementArgs(r, reference)).status, 0);
        r.newer = open((reference / name).string());
        EXPECT_NE(r.older.samples, r.newer.samples);
        return r;
    }
    static std::vector<std::string> replacementArgs(const Replacement& r, const fs::path& folder)
    {
        return {"--pm_in", r.newInput, "-o", folder.string(), "-f", r.format, "--target_fps", "25"};
    }
    void checkKilledReplacement(const std::string& format, const std::string& name);
    static bool same(const Opened& a, const Opened& b)
    {
        return a.samples == b.samples && a.audio == b.audio && a.moves.size() == b.moves.size() &&
               a.info.video_frame_rate == b.info.video_frame_rate && a.info.ffoa_seconds == b.info.ffoa_seconds;
    }

    // The names of the files an open of the master lists as its own.
    std::set<std::string> masterFileNames(const std::string& path)
    {
        std::set<std::string> names;
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &d), 0) << path;
        uint64_t count = 0;
        if (m && tavrel_storage_get_master_file_list_count(m, &count) == 0) {
            for (uint64_t i = 0; i < count; ++i)
                names.insert(fs::path(tavrel_storage_get_master_file_list_item(m, i)).filename().string());
        }
        if (m)
            tavrel_storage_master_close(m);
        return names;
    }
};

}  // namespace consoletest
