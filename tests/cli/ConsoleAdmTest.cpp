// The ADM document of an IMF track file, read as any other writer's: edited inside a track file we
// wrote, each document either converts and reads back as the master or is refused with its reason;
// speaker labels in every form, channels matched by their tracks, the programme start, and no
// attribute defaults.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ConsoleFixture.h"

namespace {

namespace fs = std::filesystem;
using consoletest::Console;
using consoletest::editAdm;
using consoletest::occurrences;
using consoletest::Outcome;
using consoletest::replaceAll;
using consoletest::slurp;

// The peak resident memory of the console program run with `args`, in KiB (-1 if it did not run).
long peakKbOfRun(const std::vector<std::string>& args)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        std::vector<char*> argv{const_cast<char*>(VANTOR_CLI)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(VANTOR_CLI, argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 127)
        return -1;
    return usage.ru_maxrss;
}

// The ADM document of an IMF track file is read as any other ADM: a declared attribute default,
// which would give each of thousands of empty objects a name of 60 000 characters, is refused at
// its declaration, and the refusal costs no more than converting the track it replaced.
TEST_F(Console, RefusesAnImfTrackWhoseAdmDeclaresAttributeDefaults)
{
    // Long object names make the track's document long enough to hold the hostile one in its place.
    constexpr uint16_t kObjects = 100;
    std::vector<tavrel_storage_channel_desc> channels;
    for (uint16_t o = 0; o < kObjects; ++o)
        channels.push_back({uint16_t(10 + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT, o});
    tavrel_storage_master_desc desc{};
    desc.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
    desc.audio_sample_rate_hz = 48000;
    desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    desc.channel_count = kObjects;
    desc.channels = channels.data();
    const std::string input = (dir_ / "named.tavrel").string();
    tavrel_storage_master_i* m = nullptr;
    ASSERT_EQ(tavrel_storage_master_create(sys_, input.c_str(), 2, &desc, &m), 0);
    tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
    info.video_frame_rate = 2;
    tavrel_storage_set_content_info(m, &info);
    for (uint16_t o = 0; o < kObjects; ++o) {
        const std::string text(tavrel_storage_get_channel_desc_text_capacity(m), char('a' + o % 26));
        tavrel_storage_set_channel_desc_text(m, o, text.c_str());
        tavrel_storage_set_channel_group_text(m, o, text.c_str());
    }
    std::vector<std::vector<int32_t>> audio(kObjects, std::vector<int32_t>(2000));
    std::vector<int32_t*> planes;
    for (auto& p : audio)
        planes.push_back(p.data());
    for (int block = 0; block < 24; ++block)
        ASSERT_EQ(tavrel_storage_write_int(m, planes.data(), 0, 2000, nullptr, 0), 0);
    ASSERT_EQ(tavrel_storage_master_close(m), 0);
    const fs::path folder = dir_ / "imf";
    Outcome r = run({"--pm_in", input, "-o", folder.string(), "-f", "mxf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path track = folder / "output_IMF.mxf";

    // Every copy of the document in the file gives way to one of the same length (the other XML
    // document of the file, which wraps our metadata chunk, stays).
    std::string bytes = slurp(track);
    const std::string head = "<?xml", tail = "</ebuCoreMain>";
    const std::size_t first = bytes.find(head);
    ASSERT_NE(first, std::string::npos);
    const std::size_t length = bytes.find(tail, first) + tail.size() - first;
    std::string hostile = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE ebuCoreMain [<!ATTLIST audioObject "
                          "audioObjectName CDATA \"" + std::string(60000, 'N') + "\">]><ebuCoreMain><coreMetadata>"
                          "<format><audioFormatExtended>";
    const std::string close = "</audioFormatExtended></format></coreMetadata></ebuCoreMain>";
    for (int i = 0; hostile.size() + 40 + close.size() < length && i < 4000; ++i) {
        char object[40];
        std::snprintf(object, sizeof object, "<audioObject audioObjectID=\"AO_%04X\"/>", 0x1001 + i);
        hostile += object;
    }
    hostile += close;
    ASSERT_LE(hostile.size(), length);
    ASSERT_GT(hostile.size(), 60000u + 2000u * 38u) << "room for two thousand objects";
    hostile.resize(length, ' ');
    int copies = 0;
    for (std::size_t at = first; at != std::string::npos; at = bytes.find(head, at + 1)) {
        const std::size_t end = bytes.find(tail, at);
        if (end == std::string::npos || end + tail.size() - at != length)
            continue;
        bytes.replace(at, length, hostile);
        ++copies;
    }
    const fs::path patched = dir_ / "patched.mxf";
    std::ofstream(patched, std::ios::binary) << bytes;

    const fs::path out = dir_ / "back.tavrel";
    r = run({"--pm_in", patched.string(), "-o", out.string()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("XML attribute-list declarations are not allowed in ADM content"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));

    const long plain = peakKbOfRun({"--pm_in", track.string(), "-o", (dir_ / "plain").string(), "-f", "rpl"});
    const long refused = peakKbOfRun({"--pm_in", patched.string(), "-o", (dir_ / "refused").string(), "-f", "rpl"});
    ASSERT_GT(plain, 0);
    ASSERT_GT(refused, 0);
    ASSERT_GE(copies, 1);
    EXPECT_LT(refused, plain + 32 * 1024);
}

// ADM documents edited inside an IMF track file we wrote; each either converts and reads back as
// the master, or is refused with the reason.
class ConsoleAdm : public Console {
protected:
    struct Case {
        const char* name;
        std::function<void(std::string&)> edit;
        std::string refusal;  // empty: converts and reads back as the master
        std::string warning = {};  // printed once where given; otherwise no warning about the ADM
    };
    // The master's bed: 7.1 unless a test lays out another.
    void check(const std::vector<Case>& cases, const std::vector<uint8_t>& bed = {0, 1, 2, 3, 6, 7, 8, 9});
};

// The programme start set to a text.
std::function<void(std::string&)> setStart(const std::string& value)
{
    return [value](std::string& adm) {
        const std::string key = "<audioProgramme ";
        const std::size_t programme = adm.find(key);
        const std::size_t start = adm.find(" start=\"", programme);
        const std::size_t close = adm.find('"', start + 8);
        adm.replace(start + 8, close - start - 8, value);
    };
}

// Every audioTrackUID's attribute set to a text.
std::function<void(std::string&)> setTrackAttribute(const std::string& name, const std::string& value)
{
    return [name, value](std::string& adm) {
        for (std::size_t track = adm.find("<audioTrackUID "); track != std::string::npos;
             track = adm.find("<audioTrackUID ", track + 1)) {
            const std::size_t at = adm.find(" " + name + "=\"", track) + name.size() + 3;
            adm.replace(at, adm.find('"', at) - at, value);
        }
    };
}

// ADM as other writers write it: namespace prefixes, the ITU wrapper, blanks around references,
// every time form of the standard.
TEST_F(ConsoleAdm, ReadsAdmAsOtherWritersWriteIt)
{
    check({
        {"namespace prefixes",
         [](std::string& adm) {
             replaceAll(adm, "</", "\x01");
             replaceAll(adm, "<", "<a:");
             replaceAll(adm, "<a:?", "<?");
             replaceAll(adm, "\x01", "</a:");
             const std::size_t root = adm.find("<a:ebuCoreMain");
             adm.replace(root, adm.find('>', root) - root, "<a:ebuCoreMain xmlns:a=\"urn:ebu:metadata-schema:ebuCore_2016\"");
         },
         ""},
        {"the ITU structure",
         [](std::string& adm) {
             const std::size_t root = adm.find("<ebuCoreMain");
             adm.replace(root, adm.find('>', root) - root, "<ituADM xmlns=\"urn:metadata-schema:adm\"");
             replaceAll(adm, "</ebuCoreMain>", "</ituADM>");
         },
         ""},
        {"blanks around references",
         [](std::string& adm) {
             replaceAll(adm, "<audioTrackUIDRef>", "<audioTrackUIDRef> ");
             replaceAll(adm, "</audioTrackUIDRef>", "\n</audioTrackUIDRef>");
         },
         ""},
        {"blanks around a sample rate", setTrackAttribute("sampleRate", " 48000 "), ""},
        {"one fraction digit", setStart("00:00:00.0"), ""},
        {"nine fraction digits", setStart("00:00:00.000000000"), ""},
        {"a sample fraction", setStart("00:00:00.0S48000"), ""},
    });
}

// Times in other forms, and references to nothing, are refused naming what is wrong.
TEST_F(ConsoleAdm, RefusesTimesOfOtherFormsAndReferencesToNothing)
{
    check({
        {"a frame count", setStart("00:00:01:12"),
         "audioProgramme start=\"00:00:01:12\" is not an ADM time (hh:mm:ss.fffff or hh:mm:ss.sssssSrate): the "
         "seconds must be followed by '.'"},
        {"a decimal comma", setStart("00:00:01,50000"), "the seconds must be followed by '.'"},
        {"a sign in a field", setStart("00:+1:10.00000"), "audioProgramme start=\"00:+1:10.00000\" is not an ADM time"},
        {"a blank before", setStart(" 00:00:01.5"), "the hours must be two digits"},
        {"ten fraction digits", setStart("00:00:01.0000000000"), "the fraction has more than 9 digits"},
        {"an empty start", setStart(""), "audioProgramme start=\"\" is not an ADM time"},
        {"no fraction", setStart("00:00:01"), "the seconds must be followed by '.'"},
        {"a reference to nothing",
         [](std::string& adm) {
             const std::size_t ref = adm.find("<audioTrackUIDRef>") + 18;
             adm.replace(ref, adm.find('<', ref) - ref, "ATU_000000FF");
         },
         "audioTrackUIDRef \"ATU_000000FF\" of audioObject \"AO_"},
        // A track's sample rate and bit depth are whole numbers, read whole.
        {"a sample rate with trailing text", setTrackAttribute("sampleRate", "48000abc"),
         "audioTrackUID \"ATU_00000001\" sampleRate=\"48000abc\" is not a whole number from 0 to 4294967295"},
        {"a sample rate with a fraction", setTrackAttribute("sampleRate", "48000.5"),
         "sampleRate=\"48000.5\" is not a whole number"},
        {"a sample rate with an exponent", setTrackAttribute("sampleRate", "4.8e4"),
         "sampleRate=\"4.8e4\" is not a whole number"},
        {"a negative bit depth", setTrackAttribute("bitDepth", "-24"),
         "audioTrackUID \"ATU_00000001\" bitDepth=\"-24\" is not a whole number from 0 to 2147483647"},
        {"a bit depth with trailing text", setTrackAttribute("bitDepth", "24bit"), "bitDepth=\"24bit\" is not"},
        {"a bed track UID that numbers no track",
         [](std::string& adm) { replaceAll(adm, "ATU_00000008", "ATU_Z0000008"); },
         "ERROR: ImfMxfAdmHelper - Cannot map bed channel to audio track: audioTrackUIDRef \"ATU_Z0000008\" of "
         "audioObject \"AO_1001\" is no track UID. (in "},
        {"a second bed object on the bed's tracks",
         [](std::string& adm) {
             const std::size_t first = adm.find("<audioObject ");
             const std::size_t end = adm.find("</audioObject>", first) + 14;
             std::string copy = adm.substr(first, end - first);
             replaceAll(copy, "AO_1001", "AO_1010");
             adm.insert(end, copy);
             replaceAll(adm, "<audioObjectIDRef>AO_1001</audioObjectIDRef>",
                        "<audioObjectIDRef>AO_1001</audioObjectIDRef><audioObjectIDRef>AO_1010</audioObjectIDRef>");
         },
         "ERROR: ImfMxfAdmHelper - Mismatched bed count: the ADM has 2 beds (audioObjects \"AO_1001\", \"AO_1010\") "
         "where the IAB frames have 1: ADM vs IAB frame data discrepancy. (in "},
        });
}

// L R C LFE Lts Rts Lfh Rfh LFE2: ChannelIDs 0x00 0x04 0x02 0x0D 0x0B 0x0C 0x0E 0x0F 0x87, labels
// that two of those ids may stand for, and an LFE beside a second one.
const std::vector<uint8_t> kHeightsAndTwoLfes = {0, 1, 2, 3, 12, 13, 10, 11, 18};

// Each of our speaker labels ("RC_L") of the document given another text; an empty text drops
// the label element.
std::function<void(std::string&)> relabel(const std::map<std::string, std::string>& labels)
{
    return [labels](std::string& adm) {
        for (const auto& [ours, theirs] : labels) {
            const std::string label = "<speakerLabel>RC_" + ours + "</speakerLabel>";
            EXPECT_NE(adm.find(label), std::string::npos) << label;
            replaceAll(adm, label, theirs.empty() ? std::string() : "<speakerLabel>" + theirs + "</speakerLabel>");
        }
    };
}

// Every one of our labels of kHeightsAndTwoLfes as another writer's text for it.
std::function<void(std::string&)> relabelAll(const std::function<std::string(const std::string&)>& theirs)
{
    std::map<std::string, std::string> labels;
    for (const char* ours : {"L", "R", "C", "LFE", "Lts", "Rts", "Lfh", "Rfh", "LFE2"})
        labels[ours] = theirs(ours);
    return relabel(labels);
}

// The first audioObject (the bed) lists its track references in another order: `tracks` are the
// track numbers (1 = ATU_00000001) in the new order.
std::function<void(std::string&)> listBedTracks(const std::vector<int>& tracks)
{
    return [tracks](std::string& adm) {
        const std::string ref = "<audioTrackUIDRef>", end = "</audioTrackUIDRef>";
        const std::size_t first = adm.find(ref, adm.find("<audioObject "));
        const std::size_t last = adm.find("</audioObject>", first);
        ASSERT_NE(last, std::string::npos);
        ASSERT_EQ(adm.find("<audioTrackUIDRef>ATU_00000001</audioTrackUIDRef>"), first) << "the bed's object first";
        std::string list;
        for (const int track : tracks) {
            char uid[16];
            std::snprintf(uid, sizeof uid, "ATU_%08x", unsigned(track));
            list += ref + uid + end;
        }
        adm.replace(first, last - first, list);
    };
}

std::string bs2051(const std::string& ours)
{
    static const std::map<std::string, std::string> labels = {
        {"L", "M+030"},   {"R", "M-030"},   {"C", "M+000"},   {"LFE", "LFE1"},  {"Lts", "U+090"},
        {"Rts", "U-090"}, {"Lfh", "U+030"}, {"Rfh", "U-030"}, {"LFE2", "LFE2"},
    };
    return labels.at(ours);
}

// Speaker labels as other writers write them: BS.2051's labels, bare or as URNs, our labels
// without our prefix, or none; a label none of these leaves the ChannelID to decide.
TEST_F(ConsoleAdm, ReadsSpeakerLabelsInEveryFormOtherWritersUse)
{
    check({
              {"BS.2051 labels", relabelAll(bs2051), ""},
              {"BS.2051 labels as URNs",
               relabelAll([](const std::string& ours) {
                   const std::string itu = ours == "Lfh" ? "U+045" : ours == "Rfh" ? "U-045" : bs2051(ours);
                   return "urn:itu:bs:2051:0:speaker:" + itu;
               }),
               ""},
              {"bare labels", relabelAll([](const std::string& ours) { return ours; }), ""},
              {"no labels", relabelAll([](const std::string&) { return std::string(); }), ""},
              {"a label of a screen loudspeaker", relabel({{"L", "M+SC"}}), "",
               "The ADM speaker label \"M+SC\" of the bed channel with ChannelID 0x00 names no bed channel we know: "
               "the ChannelID decides."},
          },
          kHeightsAndTwoLfes);
}

// Each ADM channel goes to the bed channel on the track it references, wherever the document lists
// it; a label its ChannelID cannot stand for gives way to the ChannelID, with a warning.
TEST_F(ConsoleAdm, MatchesAdmChannelsToBedChannelsByTheirTracks)
{
    check({
              {"front heights listed before top surrounds", listBedTracks({1, 2, 3, 4, 7, 8, 5, 6, 9}), ""},
              {"LFE2 listed where LFE is", listBedTracks({1, 2, 3, 9, 5, 6, 7, 8, 4}), ""},
              {"the bed listed backwards", listBedTracks({9, 8, 7, 6, 5, 4, 3, 2, 1}), ""},
              {"a label the ChannelID cannot stand for", relabel({{"Lfh", "RC_Lrh"}}), "",
               "The ADM speaker label \"Lrh\" (Lrh) disagrees with the bed channel's ChannelID 0x0E (Lfh): the "
               "ChannelID decides."},
              {"a bed channel referenced twice", listBedTracks({1, 2, 3, 4, 5, 6, 7, 8, 8}), "Channel metadata do not match"},
              // The raw track read for the language takes the master's rule: C stays C, not a second LFE.
              {"a label another channel of the bed has", relabel({{"C", "LFE1"}}), "",
               "The ADM speaker label \"LFE1\" (LFE) disagrees with the bed channel's ChannelID 0x02 (C): the "
               "ChannelID decides."},
              // Where only the labels collide, the refusal says so.
              {"labels that put two channels on one", relabel({{"Lts", "RC_Lfh"}}),
               "ERROR: MxfStorage - The ADM speaker labels put two bed channels on Lfh: ChannelID 0x0B, labelled "
               "\"Lfh\", and ChannelID 0x0E, which reads as Lfh; a bed carries each label once. (in " +
                   (dir_ / "edited.mxf").string() + ")\n"},
          },
          kHeightsAndTwoLfes);
}

// The independent IMF file with any one speaker label made unknown or taken away: every reader of
// the file lets the ChannelID decide, so it converts as the file as written does.
TEST_F(Console, AnIndependentImfFileWithALabelUnknownOrAbsentReadsAsWritten)
{
    const std::string reference = std::string(VANTOR_REFERENCE_DIR) + "/imf-iab/ext_5p1_4obj_24.mxf";
    if (!fs::exists(reference))
        GTEST_SKIP() << "no reference files";
    const std::string original = slurp(reference);
    ASSERT_EQ(run({"--pm_in", reference, "-o", (dir_ / "as_written.tavrel").string()}).status, 0);
    const Opened written = open((dir_ / "as_written.tavrel").string());
    for (const char* label : {"L", "R", "C", "LFE", "Ls", "Rs"}) {
        for (const char* other : {"Xyz", ""}) {
            SCOPED_TRACE(std::string(label) + " as \"" + other + "\"");
            std::string bytes = original;
            ASSERT_GE(editAdm(bytes, relabel({{label, other}})), 1);
            const fs::path copy = dir_ / "relabelled.mxf", out = dir_ / "relabelled.tavrel";
            std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
            fs::remove_all(out);
            fs::remove(out.string() + ".ovmd");
            const Outcome r = run({"--pm_in", copy.string(), "-o", out.string()});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.err, "");
            const Opened o = open(out.string());
            EXPECT_EQ(o.types, written.types);
            EXPECT_EQ(o.audio, written.audio);
        }
    }
}

// An IMF file we wrote, its programme start moved to one hour: the start sets the offset with or
// without our metadata chunk's first frame of action, for every output format; a master without a
// first frame of action comes back without one.
TEST_F(Console, TheAdmStartSetsTheOffsetOfAnImfFileWeWrote)
{
    for (const double ffoa : {0.25, -1.0}) {
        SCOPED_TRACE(ffoa);
        fs::remove_all(dir_ / "imf");
        const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5, ffoa);
        ASSERT_EQ(run({"--pm_in", input, "-o", (dir_ / "imf").string(), "-f", "mxf"}).status, 0);
        const fs::path track = dir_ / "imf" / "output_IMF.mxf";
        for (const bool later : {false, true}) {
            SCOPED_TRACE(later ? "starting at one hour" : "as written");
            std::string bytes = slurp(track);
            if (later) {
                ASSERT_GE(editAdm(bytes, setStart("01:00:00.00000")), 1);
            }
            const fs::path edited = dir_ / "edited.mxf";
            std::ofstream(edited, std::ios::binary | std::ios::trunc) << bytes;
            const fs::path otmf = dir_ / "back.tavrel", rpl = dir_ / "rpl";
            // The master file goes with its sidecar: a sidecar without its master file is kept.
            fs::remove_all(otmf);
            fs::remove(otmf.string() + ".ovmd");
            fs::remove_all(rpl);
            Outcome r = run({"--pm_in", edited.string(), "-o", otmf.string()});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            const Opened o = open(otmf.string());
            EXPECT_EQ(o.info.start_time_seconds, later ? 3600.0 : 0.0);
            if (ffoa < 0.0)
                EXPECT_LT(o.info.ffoa_seconds, 0.0);
            else
                EXPECT_EQ(o.info.ffoa_seconds, later ? 3600.0 : 0.0);
            r = run({"--pm_in", edited.string(), "-o", rpl.string(), "-f", "rpl"});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(open((rpl / "dub_out.rpl").string()).info.start_time_seconds, later ? 3600.0 : 0.0);
        }
    }
}

void ConsoleAdm::check(const std::vector<Case>& cases, const std::vector<uint8_t>& bed)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5, -1.0, true, 48000, bed);
    const fs::path imfFolder = dir_ / "imf";
    ASSERT_EQ(run({"--pm_in", input, "-o", imfFolder.string(), "-f", "mxf"}).status, 0);
    const std::string original = slurp(imfFolder / "output_IMF.mxf");
    const Opened in = open(input);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = original;
        ASSERT_GE(editAdm(bytes, c.edit), 1);
        const fs::path track = dir_ / "edited.mxf", back = dir_ / "back.tavrel";
        fs::remove_all(back);
        fs::remove(back.string() + ".ovmd");
        std::ofstream(track, std::ios::binary | std::ios::trunc) << bytes;
        const Outcome r = run({"--pm_in", track.string(), "-o", back.string()});
        if (!c.refusal.empty()) {
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(back));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        if (c.warning.empty()) {
            EXPECT_EQ(r.out.find("ADM"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find("WARN: MxfStorage - " + c.warning + "\n"), std::string::npos) << r.out;
            EXPECT_EQ(occurrences(r.out, c.warning), 1u) << r.out;
        }
        const Opened out = open(back.string());
        EXPECT_EQ(out.audio, in.audio);
        EXPECT_EQ(out.names, in.names);
        EXPECT_EQ(out.types, in.types);
    }
}

}  // namespace
