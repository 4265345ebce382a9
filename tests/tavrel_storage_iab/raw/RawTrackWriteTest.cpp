// IMF IAB track files written through the plug-in's exports in the engine's order, read back as a
// master through the core and as a raw track, and checked with an independent MXF reader.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../iab/TestFrames.h"
#include "../storage/StorageTestFiles.h"
#include "FrameEncoderExports.h"
#include "IabEntryPoints.h"
#include "PreprocessorExports.h"
#include "RawTrackDescriptor.h"
#include "RawTrackExports.h"
#include "mxf/DcpIabReader.h"
#include "mxf/ImfIabReader.h"
#include "tavrel_storage/master.h"
#include "tavrel_storage/tavrel_storage.h"

using iab_storage_test::ScratchFile;
using iab_storage_test::scratchPath;

namespace {

namespace fs = std::filesystem;

// One frame rate and sample rate to run a whole track at; the fields must agree with each other,
// since the tests fill exactly spf samples per frame.
struct Rate {
    const char* name;
    uint8_t code;  // public video frame-rate code
    uint32_t sampleRate;
    // Audio samples in one video frame: 48000 / 24 = 2000, and 48000 * 1001 / 24000 = 2002 at code
    // 1.
    uint32_t spf;
};

// 5.1.2 bed (two beds: 5.1 and a top pair), then objects.
struct Layout {
    std::vector<tavrel_storage_channel_desc> table;
    // Number of bed channels, not of beds: they fill the start of the table and the objects
    // follow, so object j sits at table position beds + j.
    uint32_t beds = 0;
    uint32_t objects = 0;
};

// Bed channels from source index 2 on; object source indexes from `firstObject` on, `stride`
// apart. Element numbers in the stream run to 127, so every index stays below 128.
Layout makeLayout(uint32_t objects, uint16_t firstObject, uint16_t stride) {
    // The bed channels take ids 2 to 9, so firstObject has to be 10 or more to keep ids unique.
    // 118 objects from 10 with stride 1 end at 127, the last index allowed; 4 objects from 100
    // with stride 2 get 100, 102, 104 and 106.
    Layout l;
    const uint8_t types[] = {0, 1, 2, 3, 4, 5};
    uint16_t index = 2;  // source indexes need not start at 0
    for (uint8_t t : types) l.table.push_back({index++, t, 0});
    // The bed number, third in the entry, is 1 here and 0 above: it is what separates the top pair
    // from the first bed.
    l.table.push_back({index++, 12, 1});
    l.table.push_back({index++, 13, 1});
    l.beds = uint32_t(l.table.size());
    // An object's number is its own count from 0, independent of its id; checkMaster finds the
    // object again by this number.
    for (uint32_t j = 0; j < objects; ++j) l.table.push_back({uint16_t(firstObject + stride * j), 255, uint16_t(j)});
    l.objects = objects;
    return l;
}

// Exact 24-bit values, as float and as left-justified integers.
int32_t sample24(uint32_t channel, uint64_t p) {
    // Mixes channel and position and keeps the low 24 bits, so both sides of a test can compute a
    // sample without storing it, and swapped channels or shifted positions show up as mismatches.
    const uint32_t v = uint32_t((channel * 2654435761u) ^ uint32_t(p * 40503u)) & 0xffffffu;
    // Moves bit 23 into the sign bit and shifts back, which extends the sign: 0xffffff becomes -1
    // and 0x800000 becomes -8388608.
    return int32_t(v << 8) >> 8;
}
// Dividing by 2 to the power 23 is exact, because a float holds 24 significant bits; the result
// lies from -1 up to but not including 1, and converts back to the same 24-bit value.
float sampleFloat(uint32_t channel, uint64_t p) { return float(sample24(channel, p)) / 8388608.0f; }

// The positions and sizes of object j in frame f follow from f and j alone, so checkMaster can
// recompute them. Periods of 11, 7 and 5 keep the axes from moving together; posX(1, 2) is 3 / 10
// = 0.3.
float posX(uint32_t f, uint32_t j) { return float((f + j) % 11) / 10.0f; }
float posY(uint32_t f, uint32_t j) { return float((f * 3 + j) % 7) / 6.0f; }
float posZ(uint32_t f, uint32_t j) { return float((f + 2 * j) % 5) / 4.0f; }
// Switches between 0 and 0.5, so the preprocessor sees objects go on and off: object 0 has 0 in
// frame 0 and 0.5 in frames 1 and 2.
float sizeOf(uint32_t f, uint32_t j) { return (f + j) % 3 == 0 ? 0.0f : 0.5f; }

// Gives each configuration its own record, so mixed-up configurations are noticed. Even ones get
// mode 0 and odd ones mode 1; configuration 2 has center trim -1, floor balance 2 / 127 and
// listener balance -6 / 127.
tavrel_storage_trim_mode_record trimFor(uint8_t config) {
    tavrel_storage_trim_mode_record t{};
    t.trim_mode = config % 2;
    t.center_trim = -0.5f * float(config % 4);
    t.surround_trim = -1.0f;
    t.height_trim = -2.0f;
    t.front_back_balance_overhead_floor = float(config) / 127.0f;
    t.front_back_balance_listener = -float(config * 3) / 127.0f;
    return t;
}

// What a test may vary in writeTrack; checkRawReopen takes the same object to know what to expect.
struct Options {
    std::string trackUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    const char* spokenLanguage = "de-DE";
    // When false, none of the optional IMF values is set, and the file must show the default
    // language and no title.
    bool setImfValues = true;
    uint16_t firstObject = 100;
    uint16_t objectStride = 2;
};

struct Written {
    Layout layout;
    // 255 stands for a call not made yet. closeStatus keeps it when create fails, because the
    // result of that close is not recorded.
    uint8_t createStatus = 255;
    uint8_t closeStatus = 255;
    std::vector<std::vector<uint8_t>> frames;  // the packed frames handed to write
};

// The engine's order: descriptor, create, descriptor destroy, raw setters, shared info, encoder,
// then per frame preprocess, encode, write; close.
Written writeTrack(tavrel_storage_sys_s* sys, const std::string& path, const Rate& rate, uint32_t frames,
                   uint32_t objects, const Options& options = Options()) {
    Written w;
    w.layout = makeLayout(objects, options.firstObject, options.objectStride);
    const auto& table = w.layout.table;
    tavrel_storage_iab_raw_desc_s* desc = nullptr;
    tavrel_storage_iab_raw_desc_init(&desc);
    tavrel_storage_iab_raw_desc_set_type(desc, 1);
    tavrel_storage_iab_raw_desc_set_audio_sample_rate(desc, rate.sampleRate);
    tavrel_storage_iab_raw_desc_set_channel_count(desc, uint16_t(table.size()));
    for (std::size_t k = 0; k < table.size(); ++k) tavrel_storage_iab_raw_desc_set_channel_desc(desc, uint16_t(k), &table[k]);
    tavrel_storage_content_info info;
    // Starts from the defaults and changes a few fields to values checkRawReopen looks for; change
    // both places together.
    tavrel_storage_set_content_info_defaults(&info);
    info.video_frame_rate = rate.code;
    info.is_tavrel = 1;
    info.dialog_normalization = 27;
    info.room_width = 1234;
    info.content_type = 2;
    tavrel_storage_iab_raw_desc_set_content_info(desc, &info);
    tavrel_storage_iab_raw_desc_set_track_uuid(desc, options.trackUuid.c_str());
    if (options.setImfValues) {
        tavrel_storage_iab_raw_desc_set_spoken_language(desc, options.spokenLanguage);
        // The bytes C3 A9 are an e with acute accent in UTF-8, which checks that non-ASCII text
        // survives the round trip.
        tavrel_storage_iab_raw_desc_set_title(desc, "Reel 3 \xc3\xa9t\xc3\xa9");
        tavrel_storage_iab_raw_desc_set_title_version(desc, "v2");
        tavrel_storage_iab_raw_desc_set_audio_content_kind(desc, "PRM");
        tavrel_storage_iab_raw_desc_set_audio_element_kind(desc, "FULL");
        tavrel_storage_iab_raw_desc_set_audio_alignment_level(desc, 3);
        // Not in lowest terms: it reads back as 24 / 1.
        tavrel_storage_iab_raw_desc_set_reference_image_edit_rate(desc, tavrel_storage_iab_rational{48, 2});
    }
    tavrel_storage_iab_raw_i* raw = nullptr;
    w.createStatus = tavrel_storage_iab_raw_create(sys, path.c_str(), desc, &raw);
    // Destroyed before the track is used, so nothing below may rely on the descriptor still being
    // there.
    tavrel_storage_iab_raw_desc_destroy(desc);
    if (w.createStatus != 0) {
        // A failed create can still hand back an object, which has to be closed like any other.
        tavrel_storage_iab_raw_close(raw);
        return w;
    }
    // Configurations run from 0 to 8. They, the texts, modes and ovp values are set on the open
    // track, before the shared info is taken and the first frame is written.
    for (uint8_t config = 0; config <= 8; ++config) {
        const tavrel_storage_trim_mode_record t = trimFor(config);
        tavrel_storage_iab_raw_set_trim_mode_record(raw, config, &t);
    }
    for (std::size_t k = 0; k < table.size(); ++k) {
        // Every channel gets its own name here, but a bed keeps one name in the file, so the
        // checks ask expectedName what to look for.
        tavrel_storage_iab_raw_set_channel_desc_text(raw, uint16_t(k), ("name " + std::to_string(k)).c_str());
        tavrel_storage_iab_raw_set_channel_group_text(raw, uint16_t(k), k < w.layout.beds ? "Bed" : "Dialog \xe2\x80\x94 FX");
        tavrel_storage_iab_raw_set_head_track_mode(raw, uint16_t(k), uint8_t(k % 3));
        tavrel_storage_iab_raw_set_binaural_render_mode(raw, uint16_t(k), uint8_t(k % 4));
        // The value 7 reads back as 1, so what is kept is on or off, not the number.
        tavrel_storage_iab_raw_set_trim_bypass(raw, uint16_t(k), uint8_t(k % 2 ? 7 : 0));
    }
    tavrel_storage_ovp_metadata ovp;
    tavrel_storage_set_ovp_metadata_defaults(&ovp);
    ovp.mixlevel = 21;
    ovp.roomtyp = 2;
    ovp.dynrng1 = 3;
    tavrel_storage_iab_raw_set_ovp_metadata(raw, &ovp);

    // Belongs to the track and is not freed here; the encoder learns the channels and rates of the
    // track from it.
    const tavrel_storage_iab_frame_shared_info* shared = tavrel_storage_iab_raw_get_frame_shared_info(raw);
    tavrel_storage_iab_frame_encoder_i* encoder = nullptr;
    // EXPECT instead of ASSERT, since ASSERT returns without a value and this function returns a
    // Written; the loop below tests encoder so that a failed init does not lead to encoding with
    // null.
    EXPECT_EQ(tavrel_storage_iab_frame_encoder_init(sys, shared, &encoder), 0);
    tavrel_storage_iab_dyn_metadata_preprocessor_s* pre = nullptr;
    EXPECT_EQ(tavrel_storage_iab_dyn_metadata_preprocessor_init(table.data(), table.size(), &pre), 0);

    std::vector<std::vector<float>> planes(table.size(), std::vector<float>(rate.spf));
    std::vector<const float*> rows;
    // The pointers stay valid because planes is not resized after this; the loop refills the same
    // buffers for each frame.
    for (auto& p : planes) rows.push_back(p.data());
    for (uint32_t f = 0; f < frames && encoder; ++f) {
        // Positions run on across frames, and the pattern's channel is the table position k, not
        // the channel id: sample 5 of frame 1 at 2000 per frame is position 2005.
        for (std::size_t k = 0; k < table.size(); ++k)
            for (uint32_t s = 0; s < rate.spf; ++s) planes[k][s] = sampleFloat(uint32_t(k), uint64_t(f) * rate.spf + s);
        std::vector<tavrel_storage_metadata> records(objects);
        tavrel_storage_set_metadata_defaults(records.data(), uint32_t(records.size()));
        for (uint32_t j = 0; j < objects; ++j) {
            tavrel_storage_metadata& r = records[j];
            // Element indexes count table positions, not channel ids: with 8 bed channels, object
            // 0 is element 8 although its id may be 100.
            r.elementIndex = uint16_t(w.layout.beds + j);
            r.samplePosition = uint64_t(f) * rate.spf;
            r.updateFlag = 1;
            r.positionActive = 1;
            r.x = posX(f, j);
            r.y = posY(f, j);
            r.z = posZ(f, j);
            r.size = sizeOf(f, j);
        }
        // Runs in place before encoding, one block per frame in frame order, because the on or off
        // state of each object carries over from the frame before.
        EXPECT_EQ(tavrel_storage_iab_dyn_metadata_preprocessor_process(pre, records.data(), records.size(), records.data()), 0);
        const uint8_t* bytes = nullptr;
        uint64_t size = 0;
        EXPECT_EQ(tavrel_storage_iab_frame_encode_float(encoder, rows.data(), records.data(), records.size(), &bytes, &size), 0);
        // Copies the frame, since the pointer belongs to the encoder, which is destroyed before
        // the checks compare the file with these bytes.
        w.frames.emplace_back(bytes, bytes + size);
        EXPECT_EQ(tavrel_storage_iab_raw_write(raw, bytes, size), 0);
    }
    EXPECT_EQ(tavrel_storage_iab_raw_get_frame_count(raw), frames);
    // Close completes the file, so its status, not that of the last write, tells whether the track
    // is good.
    w.closeStatus = tavrel_storage_iab_raw_close(raw);
    tavrel_storage_iab_frame_encoder_destroy(encoder);
    tavrel_storage_iab_dyn_metadata_preprocessor_destroy(pre);
    return w;
}

// Exact text and level, whichever logger wrote it; logContains below takes part of a text at any
// level.
bool logged(const iab_test::SystemWithLog& log, const std::string& text, int level) {
    for (const auto& l : log.lines)
        if (l.text == text && l.level == level) return true;
    return false;
}

bool logContains(const iab_test::SystemWithLog& log, const std::string& text) {
    for (const auto& l : log.lines)
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

// Opens a track for the length of a scope. A test that closes raw itself must set it to null
// afterwards, or the destructor closes it a second time.
struct RawOpen {
    tavrel_storage_iab_raw_i* raw = nullptr;
    const tavrel_storage_iab_raw_desc_s* desc = nullptr;
    uint8_t status = 255;
    RawOpen(tavrel_storage_sys_s* sys, const std::string& path) {
        status = tavrel_storage_iab_raw_open(sys, path.c_str(), nullptr, nullptr, &raw, &desc);
    }
    ~RawOpen() { tavrel_storage_iab_raw_close(raw); }
};

// Turns null into a visible word, because building a std::string from a null pointer is undefined;
// a missing text then fails a comparison readably.
std::string text(const char* p) { return p ? std::string(p) : std::string("<null>"); }

// The document names each bed once: its channels read back the text of the bed's first channel.
std::string expectedName(const Layout& layout, std::size_t k) {
    // Walks back over bed entries with the same bed number: positions 0 to 5 give name 0 and
    // positions 6 and 7 give name 6. An object keeps its own, so position 9 gives name 9.
    std::size_t first = k;
    if (layout.table[k].channel_type != 255)
        while (first > 0 && layout.table[first - 1].channel_type != 255 && layout.table[first - 1].number == layout.table[k].number)
            --first;
    return "name " + std::to_string(first);
}

// Opens the finished file as a raw track and compares it with what writeTrack set. An ASSERT here
// leaves this function only, and the calling test goes on with its other checks.
void checkRawReopen(tavrel_storage_sys_s* sys, const std::string& path, const Rate& rate, const Written& w,
                    const Options& options) {
    RawOpen r(sys, path);
    ASSERT_EQ(r.status, 0);
    const auto& table = w.layout.table;
    EXPECT_EQ(tavrel_storage_iab_raw_get_frame_count(r.raw), w.frames.size());
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_type(r.desc), 1);
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_audio_sample_rate(r.desc), rate.sampleRate);
    // The getter takes a descriptor that is not const; the cast is for reading and nothing is
    // changed through it.
    auto* info = tavrel_storage_iab_raw_desc_get_content_info(const_cast<tavrel_storage_iab_raw_desc_s*>(r.desc));
    EXPECT_EQ(info->video_frame_rate, rate.code);
    EXPECT_EQ(info->is_tavrel, 1);
    EXPECT_EQ(info->dialog_normalization, 27);
    EXPECT_EQ(info->room_width, 1234);
    EXPECT_EQ(info->content_type, 2);
    // The id reads back in lower case. This lowers letters but adds no dashes, so options must
    // hold the dashed form by now.
    std::string uuid = options.trackUuid;
    for (char& c : uuid) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(text(tavrel_storage_iab_raw_desc_get_track_uuid(r.desc)), uuid);
    if (options.setImfValues) {
        EXPECT_EQ(text(tavrel_storage_iab_raw_desc_get_spoken_language(r.desc)), options.spokenLanguage);
        EXPECT_EQ(text(tavrel_storage_iab_raw_desc_get_title(r.desc)), "Reel 3 \xc3\xa9t\xc3\xa9");
        EXPECT_EQ(text(tavrel_storage_iab_raw_desc_get_title_version(r.desc)), "v2");
        EXPECT_EQ(text(tavrel_storage_iab_raw_desc_get_audio_content_kind(r.desc)), "PRM");
        EXPECT_EQ(text(tavrel_storage_iab_raw_desc_get_audio_element_kind(r.desc)), "FULL");
        // Optional values come back as pointers, so they are checked for null before use.
        const uint8_t* level = tavrel_storage_iab_raw_desc_get_audio_alignment_level(r.desc);
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(*level, 3);
        const tavrel_storage_iab_rational* edit = tavrel_storage_iab_raw_desc_get_reference_image_edit_rate(r.desc);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->numerator, 24);  // lowest terms
        EXPECT_EQ(edit->denominator, 1);
    } else {
        EXPECT_EQ(text(tavrel_storage_iab_raw_desc_get_spoken_language(r.desc)), "en");
        // An unset title is null, not an empty text, unlike the language, which gets a default.
        EXPECT_EQ(tavrel_storage_iab_raw_desc_get_title(r.desc), nullptr);
    }
    ASSERT_EQ(tavrel_storage_iab_raw_desc_get_channel_count(r.desc), table.size());
    for (std::size_t k = 0; k < table.size(); ++k) {
        const tavrel_storage_channel_desc* c =
            tavrel_storage_iab_raw_desc_get_channel_desc(const_cast<tavrel_storage_iab_raw_desc_s*>(r.desc), uint16_t(k));
        EXPECT_EQ(c->channel_id, table[k].channel_id) << k;
        EXPECT_EQ(c->channel_type, table[k].channel_type) << k;
        EXPECT_EQ(c->number, table[k].number) << k;
        EXPECT_EQ(text(tavrel_storage_iab_raw_get_channel_desc_text(r.raw, uint16_t(k))), expectedName(w.layout, k));
        EXPECT_EQ(text(tavrel_storage_iab_raw_get_channel_group_text(r.raw, uint16_t(k))),
                  k < w.layout.beds ? "Bed" : "Dialog \xe2\x80\x94 FX");
        EXPECT_EQ(tavrel_storage_iab_raw_get_head_track_mode(r.raw, uint16_t(k)), k % 3) << k;
        EXPECT_EQ(tavrel_storage_iab_raw_get_binaural_render_mode(r.raw, uint16_t(k)), k % 4) << k;
        EXPECT_EQ(tavrel_storage_iab_raw_get_trim_bypass(r.raw, uint16_t(k)), k % 2) << k;
    }
    for (uint8_t config = 0; config <= 8; ++config) {
        const tavrel_storage_trim_mode_record* t = tavrel_storage_iab_raw_get_trim_mode_record(r.raw, config);
        const tavrel_storage_trim_mode_record want = trimFor(config);
        EXPECT_EQ(t->trim_mode, want.trim_mode) << int(config);
        if (want.trim_mode != 0) continue;  // the values are kept only where they apply
        EXPECT_FLOAT_EQ(t->center_trim, want.center_trim) << int(config);
        EXPECT_FLOAT_EQ(t->surround_trim, want.surround_trim) << int(config);
        EXPECT_FLOAT_EQ(t->height_trim, want.height_trim) << int(config);
        EXPECT_NEAR(t->front_back_balance_overhead_floor, want.front_back_balance_overhead_floor, 1e-6) << int(config);
        EXPECT_NEAR(t->front_back_balance_listener, want.front_back_balance_listener, 1e-6) << int(config);
    }
    const tavrel_storage_ovp_metadata* ovp = tavrel_storage_iab_raw_get_ovp_metadata(r.raw);
    EXPECT_EQ(ovp->mixlevel, 21);
    EXPECT_EQ(ovp->roomtyp, 2u);
    EXPECT_EQ(ovp->dynrng1, 3u);
    const tavrel_storage_iab_frame_shared_info* shared = tavrel_storage_iab_raw_get_frame_shared_info(r.raw);
    EXPECT_EQ(shared->channel_count, table.size());
    EXPECT_EQ(shared->is_tavrel, 1);
    EXPECT_EQ(shared->audio_sample_rate, rate.sampleRate);
    // Every packed frame comes back byte for byte, also after a seek.
    for (std::size_t f = 0; f < w.frames.size(); ++f) {
        const uint8_t* bytes = nullptr;
        uint64_t size = 0;
        ASSERT_EQ(tavrel_storage_iab_raw_read(r.raw, &bytes, &size), 0) << f;
        ASSERT_EQ(std::vector<uint8_t>(bytes, bytes + size), w.frames[f]) << f;
    }
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    // Past the last frame, reading and seeking both give 3. With 3 frames, seek accepts 2 but not
    // 3; the failed calls leave the track usable, as the last frame is then read again.
    EXPECT_EQ(tavrel_storage_iab_raw_read(r.raw, &bytes, &size), 3);
    EXPECT_EQ(tavrel_storage_iab_raw_seek(r.raw, uint32_t(w.frames.size())), 3);
    ASSERT_EQ(tavrel_storage_iab_raw_seek(r.raw, uint32_t(w.frames.size() - 1)), 0);
    ASSERT_EQ(tavrel_storage_iab_raw_read(r.raw, &bytes, &size), 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), w.frames.back());
    // A track opened for reading refuses writes.
    EXPECT_EQ(tavrel_storage_iab_raw_write(r.raw, bytes, size), 3);
}

void checkMaster(iab_test::SystemWithLog& log, const std::string& path, const Rate& rate, const Written& w) {
    // The plug-in has to be registered with the system before the core can open an IAB file as a
    // master.
    tavrel_storage_iab_sys_reg(log.sys);
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    const uint8_t opened = tavrel_storage_master_open(log.sys, path.c_str(), 0, nullptr, nullptr, &master, &desc);
    // Puts the log into the test output before the ASSERT below leaves the function.
    for (const auto& l : log.linesUpTo(3))
        if (opened != 0) ADD_FAILURE() << l.logger << ": " << l.text;
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(desc->master_type, 5);
    EXPECT_EQ(desc->audio_sample_rate_hz, rate.sampleRate);
    const auto& table = w.layout.table;
    // The master may list more channels than were written; those extras get source -1 and must be
    // silent.
    ASSERT_GE(desc->channel_count, table.size());
    const uint64_t total = uint64_t(w.frames.size()) * rate.spf;
    ASSERT_EQ(tavrel_storage_get_sample_count(master), total);
    // Our channel of each master channel: bed channels by bed and type, objects by number.
    std::vector<int> source(desc->channel_count, -1);
    for (int k = 0; k < desc->channel_count; ++k) {
        const tavrel_storage_channel_desc& ch = desc->channels[k];
        for (std::size_t j = 0; j < table.size(); ++j) {
            const bool object = table[j].channel_type == 255;
            if (object && ch.channel_type == 255 && ch.number == table[j].number) source[k] = int(j);
            if (!object && ch.channel_type == table[j].channel_type && ch.number == table[j].number) source[k] = int(j);
        }
    }
    for (std::size_t j = 0; j < table.size(); ++j)
        EXPECT_NE(std::find(source.begin(), source.end(), int(j)), source.end()) << "channel " << j << " not found";
    for (int k = 0; k < desc->channel_count; ++k) {
        if (source[k] < 0) continue;
        EXPECT_EQ(text(tavrel_storage_get_channel_desc_text(master, uint16_t(k))), expectedName(w.layout, source[k]));
        EXPECT_EQ(text(tavrel_storage_get_channel_group_text(master, uint16_t(k))),
                  uint32_t(source[k]) < w.layout.beds ? "Bed" : "Dialog \xe2\x80\x94 FX");
    }
    const tavrel_storage_content_info* info = tavrel_storage_get_content_info(master);
    EXPECT_EQ(info->video_frame_rate, rate.code);
    EXPECT_EQ(info->dialog_normalization, 27);
    // Configuration 2 has mode 0, where the trims are kept; its center trim is -0.5 * 2 = -1.
    const tavrel_storage_trim_mode_record* trim = tavrel_storage_get_trim_mode_record(master, 2);
    EXPECT_FLOAT_EQ(trim->center_trim, trimFor(2).center_trim);
    EXPECT_EQ(tavrel_storage_get_ovp_metadata(master)->mixlevel, 21);

    std::vector<std::vector<int32_t>> planes(desc->channel_count, std::vector<int32_t>(total));
    std::vector<int32_t*> rows;
    for (auto& p : planes) rows.push_back(p.data());
    uint64_t count = 0, bed = 0;
    // The count has to come first: it sets how many records the read below has room for.
    ASSERT_EQ(tavrel_storage_get_event_count_ex(master, total, &count, &bed), 0);
    std::vector<tavrel_storage_metadata> records(count);
    uint64_t read = 0;
    ASSERT_EQ(tavrel_storage_read_int(master, rows.data(), records.data(), total, 0, &read), 0);
    ASSERT_EQ(read, total);
    uint64_t wrong = 0;
    for (int k = 0; k < desc->channel_count; ++k)
        for (uint64_t p = 0; p < total; ++p) {
            // Integer samples are left-justified, 24 bits in the top of 32. The shift is done
            // unsigned because shifting a negative signed value left is undefined before C++20.
            const int32_t want = source[k] < 0 ? 0 : int32_t(uint32_t(sample24(uint32_t(source[k]), p)) << 8);
            // Counts mismatches so that a wrong channel gives one failure instead of thousands.
            wrong += planes[k][p] != want;
        }
    EXPECT_EQ(wrong, 0u);
    // Positions quantised to 16 bits; one step is at most 1/32767 of the unit range.
    const float step = 1.0f / 32767.0f;
    std::map<std::pair<int, uint64_t>, int> seen;
    for (const tavrel_storage_metadata& r : records) {
        // Here elementIndex is a master channel, so source turns it into our table position.
        // Records of beds, unmatched channels or positions inside a frame are skipped; at 2000
        // samples per frame, position 4000 is frame 2.
        const int j = source[r.elementIndex];
        if (j < 0 || uint32_t(j) < w.layout.beds || r.samplePosition % rate.spf != 0) continue;
        const uint32_t f = uint32_t(r.samplePosition / rate.spf);
        // The object number equals the j used when the record was written, so the same formulas
        // give the wanted position.
        const uint32_t o = table[j].number;
        EXPECT_NEAR(r.x, posX(f, o), step) << f << " " << o;
        EXPECT_NEAR(r.y, posY(f, o), step) << f << " " << o;
        EXPECT_NEAR(r.z, posZ(f, o), step) << f << " " << o;
        // Size is checked more loosely than position, to within 1 / 31.
        EXPECT_NEAR(r.size, sizeOf(f, o), 1.0f / 31.0f) << f << " " << o;
        seen[{j, f}]++;
    }
    // Without this, missing records would pass unnoticed, since the loop above checks the ones it
    // finds. More than one record per object and frame start is allowed.
    for (uint32_t j = w.layout.beds; j < table.size(); ++j)
        for (uint32_t f = 0; f < w.frames.size(); ++f) EXPECT_GE((seen[{int(j), f}]), 1) << j << " " << f;
    tavrel_storage_master_close(master);
}

// One value mediainfo reports for a file ("General;%Format%" and the like).
std::string mediainfo(const std::string& path, const std::string& inform) {
    const std::string out = scratchPath("mediainfo.txt");
    // Single quotes keep the shell from reading the semicolon and percent signs in inform; neither
    // inform nor path may hold a single quote.
    const std::string cmd = "mediainfo --Inform='" + inform + "' '" + path + "' > '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const auto bytes = iab_storage_test::readAll(out);
    std::remove(out.c_str());
    std::string line(bytes.begin(), bytes.end());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// mediainfo reads the file as MXF holding IAB with the frame count, rate and duration we wrote.
void checkMediainfo(const std::string& path, const Rate& rate, uint32_t frames) {
    // The tool is optional: without it this check prints a note and returns, and the test can
    // still pass.
    if (std::system("command -v mediainfo >/dev/null 2>&1") != 0) {
        std::printf("mediainfo is not installed: the independent reader check is skipped\n");
        return;
    }
    // Covers the codes used in kRates, 1, 2, 3 and 6; a new code there would be taken for 30 fps.
    const double fps = rate.code == 1 ? 24000.0 / 1001.0 : rate.code == 2 ? 24.0 : rate.code == 3 ? 25.0 : 30.0;
    EXPECT_EQ(mediainfo(path, "General;%Format%"), "MXF");
    EXPECT_EQ(mediainfo(path, "General;%Format_Settings%"), "Closed / Complete");
    EXPECT_EQ(mediainfo(path, "Audio;%Format%"), "IAB");
    EXPECT_EQ(mediainfo(path, "Audio;%FrameCount%"), std::to_string(frames));
    // The tool prints a rounded rate, such as 23.976 for 24000 / 1001 = 23.97602, hence the
    // tolerance.
    EXPECT_NEAR(std::atof(mediainfo(path, "Audio;%FrameRate%").c_str()), fps, 0.001);
    // Milliseconds: 3 frames at 24 fps last 125.
    EXPECT_NEAR(std::atof(mediainfo(path, "Audio;%Duration%").c_str()), 1000.0 * frames / fps, 1.0);
    EXPECT_EQ(mediainfo(path, "Audio;%SamplingRate%"), std::to_string(rate.sampleRate));
}

// Each spf is the sample rate divided by the frame rate. FullLayoutAndDefaultSpokenLanguage takes
// the first row by its position.
const Rate kRates[] = {
    {"24 fps 48 kHz", 2, 48000, 2000},  {"25 fps 48 kHz", 3, 48000, 1920},   {"30 fps 48 kHz", 6, 48000, 1600},
    {"23.976 fps 48 kHz", 1, 48000, 2002}, {"24 fps 96 kHz", 2, 96000, 4000}, {"25 fps 96 kHz", 3, 96000, 3840},
    {"23.976 fps 96 kHz", 1, 96000, 4004},
};

}  // namespace

TEST(IabRawTrackWrite, EngineOrderRoundTripsThroughMasterRawTrackAndMediainfo) {
    for (const Rate& rate : kRates) {
        SCOPED_TRACE(rate.name);
        ScratchFile file(std::string("rt_") + std::to_string(rate.code) + "_" + std::to_string(rate.sampleRate) + ".mxf");
        iab_test::SystemWithLog log;
        Options options;
        const Written w = writeTrack(log.sys, file.path, rate, 3, 4, options);
        // The checks below open the file, so a failed write has to stop the test first.
        ASSERT_EQ(w.createStatus, 0);
        ASSERT_EQ(w.closeStatus, 0);
        // The message after << is evaluated on failure only, so front() is not called on an empty
        // list.
        EXPECT_TRUE(log.linesUpTo(2).empty()) << log.linesUpTo(2).front().text;
        checkRawReopen(log.sys, file.path, rate, w, options);
        checkMaster(log, file.path, rate, w);
        checkMediainfo(file.path, rate, 3);
        tavrel_storage::mxf::ImfIabReader reader;
        reader.open(file.path);
        EXPECT_EQ(reader.writerInfo().companyName, "Orvane");
        EXPECT_EQ(reader.writerInfo().productName, "Orvane Tavrel Storage System IDK");
        // The id given as the track's comes back as the file's asset id; options already holds it
        // in the lower-case dashed form.
        EXPECT_EQ(reader.writerInfo().assetUuid.toText(), options.trackUuid);
        EXPECT_EQ(reader.descriptor().spokenLanguage.value_or(""), "de-DE");
        // Each text metadata set names its language, the track's spoken language.
        ASSERT_EQ(reader.textMetadata().size(), 2u);
        for (const auto& text : reader.textMetadata()) EXPECT_EQ(text.language, "de-DE") << text.dataDescription;
    }
}

TEST(IabRawTrackWrite, FullLayoutAndDefaultSpokenLanguage) {
    // 8 bed channels and 118 objects, no IMF texts given: the language defaults to "en".
    const Rate rate = kRates[0];
    ScratchFile file("rt_full.mxf");
    iab_test::SystemWithLog log;
    Options options;
    options.setImfValues = false;
    // Given without dashes and in upper case; checkRawReopen wants the form that is read back, so
    // the id is replaced after writing.
    options.trackUuid = "A1B2C3D4E5F60718293A4B5C6D7E8F90";
    // Ids 10 to 127 for the 118 objects, right after the beds' 2 to 9, which uses up the indexes
    // below 128.
    options.firstObject = 10;
    options.objectStride = 1;
    const Written w = writeTrack(log.sys, file.path, rate, 2, 118, options);
    ASSERT_EQ(w.createStatus, 0);
    ASSERT_EQ(w.closeStatus, 0);
    options.trackUuid = "a1b2c3d4-e5f6-0718-293a-4b5c6d7e8f90";
    checkRawReopen(log.sys, file.path, rate, w, options);
    checkMaster(log, file.path, rate, w);
    tavrel_storage::mxf::ImfIabReader reader;
    reader.open(file.path);
    ASSERT_EQ(reader.textMetadata().size(), 2u);
    for (const auto& text : reader.textMetadata()) EXPECT_EQ(text.language, "en") << text.dataDescription;
}

TEST(IabRawTrackWrite, BedsWhoseIdsAreNotInARowAreWrittenInRowsAndReadBack) {
    // A master's ids need not run in a row within a bed (an OTMF master's bed channels skip its
    // object ids); the file numbers a bed's channels in a row, so the track still opens with
    // every bed label, object and sample.
    struct Case {
        const char* name;
        std::vector<tavrel_storage_channel_desc> table;
    };
    // Entries are id, type and bed or object number. In the first row the bed's ids run 0 to 3,
    // then 5 and 6, with the object at 4; its table position is still 6.
    const Case cases[] = {
        {"a gap for the object", {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {5, 4, 0}, {6, 5, 0}, {4, 255, 0}}},
        {"out of order", {{0, 0, 0}, {1, 1, 0}, {9, 10, 0}, {8, 11, 0}, {3, 255, 0}, {4, 255, 1}}},
        {"two beds, both out of a row", {{1, 0, 0}, {3, 1, 0}, {7, 12, 1}, {6, 13, 1}, {2, 255, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iab_test::SystemWithLog log;
        ScratchFile file("rt_rows.mxf");
        std::remove(file.path.c_str());
        // Passing null takes the new descriptor from the return value; it is destroyed the same
        // way.
        tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
        desc->channel_descs = c.table;
        desc->content_info.video_frame_rate = 2;
        tavrel_storage_iab_raw_i* raw = nullptr;
        ASSERT_EQ(tavrel_storage_iab_raw_create(log.sys, file.path.c_str(), desc, &raw), 0);
        tavrel_storage_iab_raw_desc_destroy(desc);
        tavrel_storage_iab_frame_encoder_i* encoder = nullptr;
        ASSERT_EQ(tavrel_storage_iab_frame_encoder_init(log.sys, tavrel_storage_iab_raw_get_frame_shared_info(raw), &encoder), 0);
        // 2000 samples are one frame at 24 fps and 48 kHz, the sample rate a new descriptor starts
        // with.
        std::vector<std::vector<int32_t>> planes(c.table.size(), std::vector<int32_t>(2000));
        std::vector<const int32_t*> rows;
        for (std::size_t k = 0; k < planes.size(); ++k) {
            for (uint64_t p = 0; p < 2000; ++p) planes[k][p] = int32_t(uint32_t(sample24(uint32_t(k), p)) << 8);
            rows.push_back(planes[k].data());
        }
        const uint8_t* bytes = nullptr;
        uint64_t size = 0;
        std::vector<tavrel_storage_metadata> states;  // every object's state at the frame start
        for (std::size_t k = 0; k < c.table.size(); ++k) {
            if (c.table[k].channel_type != 255) continue;
            tavrel_storage_metadata record;
            tavrel_storage_set_metadata_defaults(&record, 1);
            // The table position, not the id: the object with id 4 in the first row is element 6.
            record.elementIndex = uint16_t(k);
            record.updateFlag = 1;
            states.push_back(record);
        }
        ASSERT_EQ(tavrel_storage_iab_frame_encode_int(encoder, rows.data(), states.data(), states.size(), &bytes, &size), 0);
        ASSERT_EQ(tavrel_storage_iab_raw_write(raw, bytes, size), 0);
        tavrel_storage_iab_frame_encoder_destroy(encoder);
        ASSERT_EQ(tavrel_storage_iab_raw_close(raw), 0);
        EXPECT_TRUE(log.linesUpTo(2).empty()) << log.linesUpTo(2).front().text;

        tavrel_storage_iab_sys_reg(log.sys);
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* read = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(log.sys, file.path.c_str(), 0, nullptr, nullptr, &master, &read), 0);
        ASSERT_EQ(read->channel_count, c.table.size());
        std::vector<std::vector<int32_t>> back(c.table.size(), std::vector<int32_t>(2000));
        std::vector<int32_t*> backRows;
        for (auto& b : back) backRows.push_back(b.data());
        uint64_t count = 0, got = 0;
        ASSERT_EQ(tavrel_storage_get_event_count(master, 2000, &count), 0);
        std::vector<tavrel_storage_metadata> records(count);
        ASSERT_EQ(tavrel_storage_read_int(master, backRows.data(), records.data(), 2000, 0, &got), 0);
        // The master lists the channels in table order although the ids do not run that way, so
        // position k is compared with position k.
        for (std::size_t k = 0; k < c.table.size(); ++k) {
            EXPECT_EQ(int(read->channels[k].channel_type), int(c.table[k].channel_type)) << k;
            EXPECT_EQ(back[k], planes[k]) << k;
        }
        tavrel_storage_master_close(master);
    }
}

TEST(IabRawTrackWrite, RefusalsReportTheirStatusAndLeaveNoFile) {
    struct Case {
        const char* name;
        uint8_t type;
        uint8_t rateCode;
        uint32_t sampleRate;
        std::vector<tavrel_storage_channel_desc> table;
        uint8_t status;
        const char* message;  // level 2, or null for none
    };
    const std::vector<tavrel_storage_channel_desc> stereo = {{0, 0, 0}, {1, 1, 0}};
    // Each row breaks one setting of an otherwise good track: 14 answers the frame rate, 10 the
    // sample rate, 13 a table with a repeated id or a repeated channel in one bed, 7 the type.
    const Case cases[] = {
        {"IMF at 29.97", 1, 5, 48000, stereo, 14, nullptr},
        {"IMF at 29.97 drop-frame", 1, 4, 48000, stereo, 14, nullptr},
        {"DCP at 23.976 with creation allowed", 0, 1, 48000, stereo, 14, nullptr},
        // Codes past 30 fps (48 fps would be 7) and no rate at all name no rate a track file carries.
        {"DCP at code 7", 0, 7, 48000, stereo, 14, nullptr},
        {"IMF at code 7", 1, 7, 48000, stereo, 14, nullptr},
        {"DCP without a frame rate", 0, 0, 48000, stereo, 14, nullptr},
        {"IMF without a frame rate", 1, 0, 48000, stereo, 14, nullptr},
        {"IMF at code 200", 1, 200, 48000, stereo, 14, nullptr},
        {"44.1 kHz", 1, 2, 44100, stereo, 10, nullptr},
        {"0 Hz", 1, 2, 0, stereo, 10, nullptr},
        {"source index twice", 1, 2, 48000, {{0, 0, 0}, {0, 1, 0}}, 13, "Duplicate source channel index."},
        {"L twice in one bed", 1, 2, 48000, {{0, 0, 0}, {1, 0, 0}}, 13, "Duplicate bed array index."},
        {"unknown type", 2, 2, 48000, stereo, 7, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iab_test::SystemWithLog log;
        // With creation allowed, the DCP rows get past the refusal that would answer 7 and reach
        // the frame rate check.
        log.sys->allow_dcp_creation = 1;
        const std::string dir = scratchPath("refused");
        const std::string path = dir + "/out.mxf";
        // Starts without the folder, so the check that no file exists is not fooled by an earlier
        // run.
        fs::remove_all(dir);
        tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
        desc->type = c.type;
        desc->audio_sample_rate = c.sampleRate;
        desc->channel_descs = c.table;
        desc->content_info.video_frame_rate = c.rateCode;
        tavrel_storage_iab_raw_i* raw = nullptr;
        EXPECT_EQ(tavrel_storage_iab_raw_create(log.sys, path.c_str(), desc, &raw), c.status);
        tavrel_storage_iab_raw_desc_destroy(desc);
        // Even a refused create hands back an object, and the caller has to close it.
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(tavrel_storage_iab_raw_close(raw), 0);  // no writer was made
        EXPECT_FALSE(fs::exists(path));
        // The two table refusals log exactly one line up to level 2; the other refusals log
        // nothing up to that level.
        const auto errors = log.linesUpTo(2);
        if (c.message) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].text, c.message);
            EXPECT_EQ(errors[0].logger, "tavrel_storage_iab_raw");
        } else {
            EXPECT_TRUE(errors.empty());
        }
        fs::remove_all(dir);
    }
}

TEST(IabRawTrackWrite, DcpWithoutTheCreationFlagTouchesNothing) {
    iab_test::SystemWithLog log;
    const std::string dir = scratchPath("nodcp");
    fs::remove_all(dir);
    // Two missing folder levels: the refusal must come before create makes any folder for the
    // file.
    const std::string path = dir + "/sub/out.mxf";
    tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
    desc->type = 0;
    desc->content_info.video_frame_rate = 2;
    tavrel_storage_iab_raw_i* raw = nullptr;
    EXPECT_EQ(tavrel_storage_iab_raw_create(log.sys, path.c_str(), desc, &raw), 7);
    tavrel_storage_iab_raw_desc_destroy(desc);
    EXPECT_TRUE(logged(log, "DCP/IAB MXF file creation is not supported.", 2));
    EXPECT_EQ(tavrel_storage_iab_raw_close(raw), 0);
    EXPECT_FALSE(fs::exists(dir));  // not even the folder
}

TEST(IabRawTrackWrite, StartTimeAndFirstFrameOfActionAreDiscardedWithAWarning) {
    struct Case {
        uint8_t type;  // 0 DCP, 1 IMF
        double start, ffoa;
        bool warned;
        double ffoaBack;  // IMF: the first frame of action the metadata chunk carries (-1 none)
    };
    // A DCP file keeps the first frame of action as its FirstFrame: nothing to warn about. An IMF
    // file has one only at its start, and none where the master has none.
    const Case cases[] = {{1, 0.0, 0.0, false, 0.0},          {1, 0.0, -1.0, false, -1.0},
                          {1, 3600.0, 0.0, true, 0.0},        {1, 0.0, std::nan(""), false, -1.0},
                          {1, 0.0, 10.0, true, 0.0},          {0, 0.0, 10.0, false, 0.0},
                          {0, 0.0, -1.0, false, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.start) + " " + std::to_string(c.ffoa));
        iab_test::SystemWithLog log;
        log.sys->allow_dcp_creation = 1;
        ScratchFile file("rt_start.mxf");
        tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
        desc->type = c.type;
        desc->channel_descs = {{0, 0, 0}};
        desc->content_info.video_frame_rate = 2;
        desc->content_info.start_time_seconds = c.start;
        desc->content_info.ffoa_seconds = c.ffoa;
        tavrel_storage_iab_raw_i* raw = nullptr;
        ASSERT_EQ(tavrel_storage_iab_raw_create(log.sys, file.path.c_str(), desc, &raw), 0);
        tavrel_storage_iab_raw_desc_destroy(desc);
        EXPECT_EQ(logContains(log, "Non-zero start time or FFoA is discarded"), c.warned);
        // No frame was written: an empty track still closes well and reopens with a count of 0.
        EXPECT_EQ(tavrel_storage_iab_raw_close(raw), 0);
        if (c.type == 0)
            continue;  // the DCP side is read back in DcpTrackFilesWhenCreationIsAllowed
        RawOpen r(log.sys, file.path);
        ASSERT_EQ(r.status, 0);
        auto* info = tavrel_storage_iab_raw_desc_get_content_info(const_cast<tavrel_storage_iab_raw_desc_s*>(r.desc));
        EXPECT_EQ(info->start_time_seconds, 0.0);
        EXPECT_EQ(info->ffoa_seconds, c.ffoaBack);
        EXPECT_EQ(tavrel_storage_iab_raw_get_frame_count(r.raw), 0u);
    }
}

TEST(IabRawTrackWrite, AssetIdsAcceptedAndRefused) {
    struct Case {
        const char* name;
        std::string id;
        const char* uuid;   // lower-case text read back, null when refused; "" for a random one
        int bytes;          // byte count in the refusal message
    };
    // Two hex digits make a byte and a last odd one is dropped: 31 digits count as 15 and 34 as
    // 17. The last text holds a single hex digit, the e, which makes no byte.
    const Case cases[] = {
        {"empty: random", "", "", 0},
        {"32 upper-case digits", "0123456789ABCDEF0123456789ABCDEF", "01234567-89ab-cdef-0123-456789abcdef", 0},
        {"dashed lower case", "01234567-89ab-cdef-0123-456789abcdef", "01234567-89ab-cdef-0123-456789abcdef", 0},
        {"braces and spaces skipped", "{01234567 89ab cdef 0123 456789abcdef}", "01234567-89ab-cdef-0123-456789abcdef", 0},
        {"30 digits", "0123456789abcdef0123456789abcd", nullptr, 15},
        {"31 digits", "0123456789abcdef0123456789abcde", nullptr, 15},
        {"34 digits", "0123456789abcdef0123456789abcdef01", nullptr, 17},
        {"no digit", "xyz-not-hex", nullptr, 0},
    };
    const std::regex uuidText("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iab_test::SystemWithLog log;
        ScratchFile file("rt_id.mxf");
        // An older file would make the check after a refusal fail, so it is removed first.
        std::remove(file.path.c_str());
        tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
        desc->channel_descs = {{0, 2, 0}};
        desc->content_info.video_frame_rate = 3;
        tavrel_storage_iab_raw_desc_set_track_uuid(desc, c.id.c_str());
        tavrel_storage_iab_raw_i* raw = nullptr;
        const uint8_t status = tavrel_storage_iab_raw_create(log.sys, file.path.c_str(), desc, &raw);
        tavrel_storage_iab_raw_desc_destroy(desc);
        if (!c.uuid) {
            // An id of the wrong length is refused by the writer itself, so close also answers 3,
            // unlike refusals made before a writer exists, where it answers 0.
            EXPECT_EQ(status, 3);
            EXPECT_TRUE(logged(log, "Unexpected asset ID length: " + std::to_string(c.bytes) + ", expecting 16 characters.", 2));
            EXPECT_FALSE(logContains(log, "Generating file with UUID"));
            EXPECT_EQ(tavrel_storage_iab_raw_close(raw), 3);  // the writer never made a file
            EXPECT_FALSE(fs::exists(file.path));
            continue;
        }
        ASSERT_EQ(status, 0);
        EXPECT_EQ(tavrel_storage_iab_raw_close(raw), 0);
        std::string generated;
        // Takes the id from the log line: the text before it is 28 characters long. For the empty
        // id, the test learns the random one here.
        for (const auto& l : log.lines)
            if (l.text.rfind("Generating file with UUID = ", 0) == 0 && l.level == 4 && l.logger == "MXFFrameWriter")
                generated = l.text.substr(28);
        EXPECT_TRUE(std::regex_match(generated, uuidText)) << generated;
        // An empty text stands for a random id, which can be checked for its form and against the
        // file, but not against a fixed value.
        if (*c.uuid) {
            EXPECT_EQ(generated, c.uuid);
        }
        RawOpen r(log.sys, file.path);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(text(tavrel_storage_iab_raw_desc_get_track_uuid(r.desc)), generated);
    }
}

TEST(IabRawTrackWrite, ReadOnlyOperationsRefusedWhileWriting) {
    iab_test::SystemWithLog log;
    ScratchFile file("rt_modes.mxf");
    tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
    // Two channels, so 0 and 1 are valid positions and 2 is the first one past them.
    desc->channel_descs = {{0, 0, 0}, {1, 255, 0}};
    desc->content_info.video_frame_rate = 2;
    tavrel_storage_iab_raw_i* raw = nullptr;
    ASSERT_EQ(tavrel_storage_iab_raw_create(log.sys, file.path.c_str(), desc, &raw), 0);
    tavrel_storage_iab_raw_desc_destroy(desc);
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(tavrel_storage_iab_raw_read(raw, &bytes, &size), 3);
    EXPECT_TRUE(logged(log, "Reading is not supported in write-only mode.", 2));
    EXPECT_EQ(tavrel_storage_iab_raw_seek(raw, 0), 3);
    EXPECT_TRUE(logged(log, "Random access is not supported in write-only mode.", 2));
    // Texts and modes exist per channel only; a configuration asked for is stored as zero.
    tavrel_storage_iab_raw_set_channel_desc_text(raw, 2, "x");
    // Setting a text past the last channel does nothing, and reading it gives an empty text, not
    // null.
    EXPECT_EQ(text(tavrel_storage_iab_raw_get_channel_desc_text(raw, 2)), "");
    tavrel_storage_iab_raw_set_trim_bypass(raw, 1, 7);
    EXPECT_EQ(tavrel_storage_iab_raw_get_trim_bypass(raw, 1), 1);
    EXPECT_EQ(tavrel_storage_iab_raw_get_trim_bypass(raw, 2), 0);
    // Configuration 0, not set since create, is in mode 1, while 9, outside 0 to 8, reads as mode
    // 0.
    EXPECT_EQ(tavrel_storage_iab_raw_get_trim_mode_record(raw, 0)->trim_mode, 1);
    EXPECT_EQ(tavrel_storage_iab_raw_get_trim_mode_record(raw, 9)->trim_mode, 0);
    const tavrel_storage_iab_frame_shared_info* info = tavrel_storage_iab_raw_get_frame_shared_info(raw);
    EXPECT_EQ(info->frame_rate, 24.0);
    EXPECT_EQ(info->bit_depth, 24u);
    EXPECT_EQ(info->channel_count, 2u);
    EXPECT_EQ(text(tavrel_storage_iab_raw_get_file_name(raw)), fs::absolute(file.path).string());
    EXPECT_EQ(tavrel_storage_iab_raw_close(raw), 0);
}

TEST(IabRawTrackWrite, OpeningRefusesWhatItCannotRead) {
    iab_test::SystemWithLog log;
    {
        RawOpen r(log.sys, scratchPath("missing.mxf"));
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(logged(log, "Cannot find file " + scratchPath("missing.mxf"), 2));
    }
    ScratchFile junk("rt_junk.mxf");
    iab_storage_test::writeAll(junk.path, std::vector<uint8_t>(4096, 0x06));
    RawOpen r(log.sys, junk.path);
    // A file that exists but is not MXF gives 6, where a missing one gives 3.
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(tavrel_storage_iab_raw_close(r.raw), 0);
    // Closed by hand above, so the destructor must find null.
    r.raw = nullptr;
}

TEST(IabRawTrackWrite, OpeningTheReferenceFiles) {
    iab_test::SystemWithLog log;
    {
        RawOpen r(log.sys, iab_storage_test::dcpFile(24));
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(tavrel_storage_iab_raw_desc_get_type(r.desc), 0);
        // Opened as a raw track, a DCP file gives no channel table, so the count is 0, although
        // its frames can be read.
        EXPECT_EQ(tavrel_storage_iab_raw_desc_get_channel_count(r.desc), 0u);
        EXPECT_EQ(tavrel_storage_iab_raw_get_frame_count(r.raw), 12u);
        EXPECT_EQ(tavrel_storage_iab_raw_get_frame_shared_info(r.raw)->frame_rate, 24.0);
        EXPECT_EQ(tavrel_storage_iab_raw_close(r.raw), 0);  // reading writes nothing
        r.raw = nullptr;
    }
    RawOpen r(log.sys, iab_storage_test::imfFile());
    // A file of another maker carries no metadata chunk: that is normal, and its channels take
    // the program settings a created track starts with.
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(log.linesUpTo(3).empty()) << log.linesUpTo(3).front().text;
    EXPECT_TRUE(logged(log, "No metadata chunk in the track file: program settings take their defaults.", 4));
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_type(r.desc), 1);
    ASSERT_EQ(tavrel_storage_iab_raw_desc_get_channel_count(r.desc), 10u);
    // Null because no default is filled in on reading: the "en" seen in other tests is put in when
    // a track is created.
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_spoken_language(r.desc), nullptr);
    EXPECT_EQ(tavrel_storage_iab_raw_get_frame_count(r.raw), 4u);
    for (uint16_t c = 0; c < 10; ++c) {
        EXPECT_EQ(tavrel_storage_iab_raw_get_head_track_mode(r.raw, c), 0) << c;
        EXPECT_EQ(tavrel_storage_iab_raw_get_trim_bypass(r.raw, c), 0) << c;
    }
}

TEST(IabRawTrackWrite, AFailedFrameWriteLeavesNoFile) {
    // The file size limit stops the writes part way; the child reports what it saw.
    const std::string path = scratchPath("rt_fsize.mxf");
    std::remove(path.c_str());
    // The limit holds for the whole process and a lowered hard limit cannot be raised again
    // without privileges, so a child takes it and the other tests keep theirs.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignored, so that a write over the limit fails with an error; by default the signal would
        // end the child.
        signal(SIGXFSZ, SIG_IGN);
        // 64 KiB is 65536 bytes, so frames of 20000 bytes cross it by the fourth, at 80000. The 20
        // tries below leave room for data held back in buffers.
        struct rlimit limit = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        iab_test::SystemWithLog log;
        tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
        desc->channel_descs = {{0, 0, 0}, {1, 1, 0}};
        desc->content_info.video_frame_rate = 2;
        tavrel_storage_iab_raw_i* raw = nullptr;
        if (tavrel_storage_iab_raw_create(log.sys, path.c_str(), desc, &raw) != 0) _exit(10);
        tavrel_storage_iab_raw_desc_destroy(desc);
        std::vector<uint8_t> frame(20000, 0x5a);
        int failed = 0;
        for (int f = 0; f < 20 && !failed; ++f) failed = tavrel_storage_iab_raw_write(raw, frame.data(), frame.size()) == 3;
        const uint8_t closed = tavrel_storage_iab_raw_close(raw);
        // _exit ends the child without running the test program's exit handlers or the remaining
        // tests. 0 needs both a failed write and a close that answers 3.
        _exit(closed == 3 ? (failed ? 0 : 1) : 20 + closed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case there is no exit code to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: create failed, 1: no write failed, 20+n: close returned n";
    EXPECT_FALSE(fs::exists(path));
    std::remove(path.c_str());
}

TEST(IabRawTrackWrite, AnUnwritableFolderFailsCreateAndLeavesNoFile) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions do not stop writes";
    const std::string dir = scratchPath("rt_ro");
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Readable and searchable but not writable, so making a file in it fails.
    chmod(dir.c_str(), 0555);
    iab_test::SystemWithLog log;
    tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
    desc->content_info.video_frame_rate = 2;
    tavrel_storage_iab_raw_i* raw = nullptr;
    // The quote and ampersand check how the message escapes a path: each gets an ampersand before
    // it.
    const std::string path = dir + "/a\"b&c.mxf";
    EXPECT_EQ(tavrel_storage_iab_raw_create(log.sys, path.c_str(), desc, &raw), 3);
    tavrel_storage_iab_raw_desc_destroy(desc);
    EXPECT_TRUE(logged(log, "Failed to write to \"" + dir + "/a&\"b&&c.mxf\"", 2));
    // A writer was made and failed, so close answers 3.
    EXPECT_EQ(tavrel_storage_iab_raw_close(raw), 3);
    EXPECT_FALSE(fs::exists(path));
    // Write permission comes back so that the folder can be emptied and removed.
    chmod(dir.c_str(), 0755);
    fs::remove_all(dir);
}

TEST(IabRawTrackWrite, ExistingFileIsNotRemovedWhenCreateFails) {
    // A path that is a folder: create refuses it before any writer is made, and close must not
    // remove anything.
    const std::string dir = scratchPath("rt_isdir.mxf");
    fs::remove_all(dir);
    fs::create_directories(dir);
    iab_test::SystemWithLog log;
    tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
    desc->content_info.video_frame_rate = 2;
    tavrel_storage_iab_raw_i* raw = nullptr;
    EXPECT_EQ(tavrel_storage_iab_raw_create(log.sys, dir.c_str(), desc, &raw), 3);
    tavrel_storage_iab_raw_desc_destroy(desc);
    const uint8_t frame[4] = {1, 2, 3, 4};
    // After a failed create, a write is refused with 3.
    EXPECT_EQ(tavrel_storage_iab_raw_write(raw, frame, sizeof frame), 3);
    EXPECT_EQ(tavrel_storage_iab_raw_close(raw), 0);  // no writer was made
    EXPECT_TRUE(logged(log, "Cannot replace \"" + dir + "\": it is not a regular file.", 2));
    EXPECT_TRUE(fs::is_directory(dir));
    // The working name, the path plus .writing, is not left behind either.
    EXPECT_FALSE(fs::exists(dir + ".writing"));
    fs::remove_all(dir);
}

TEST(IabRawTrackWrite, AFailedMetadataTrackFailsCloseAndReplacesNothing) {
    // A text the ADM document cannot carry fails that track: close reports the failure, and the
    // file, incomplete without it, never takes its name: an older file there stays as it was.
    iab_test::SystemWithLog log;
    ScratchFile file("rt_meta.mxf");
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // create runs.
    std::ofstream(file.path) << "older";
    tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
    desc->channel_descs = {{0, 0, 0}, {1, 1, 0}};
    desc->content_info.video_frame_rate = 2;
    tavrel_storage_iab_raw_i* raw = nullptr;
    ASSERT_EQ(tavrel_storage_iab_raw_create(log.sys, file.path.c_str(), desc, &raw), 0);
    tavrel_storage_iab_raw_desc_destroy(desc);
    // A text of 1048576 characters. The failure shows at close, after both writes have succeeded.
    tavrel_storage_iab_raw_set_channel_desc_text(raw, 0, std::string(1 << 20, 'n').c_str());
    // Write accepts these 64 zero bytes as a frame though they come from no encoder.
    const std::vector<uint8_t> frame(64, 0);
    ASSERT_EQ(tavrel_storage_iab_raw_write(raw, frame.data(), frame.size()), 0);
    ASSERT_EQ(tavrel_storage_iab_raw_write(raw, frame.data(), frame.size()), 0);
    EXPECT_EQ(tavrel_storage_iab_raw_close(raw), 3);
    EXPECT_TRUE(logContains(log, "Cannot create ADM XML"));
    std::ifstream in(file.path);
    std::string older;
    in >> older;
    EXPECT_EQ(older, "older");
    EXPECT_FALSE(fs::exists(file.path + ".writing"));
}

// A created file is written under its working name and takes its own only when close completes
// it; abandoned, it leaves nothing and the older file at its name stays.
TEST(IabRawTrackWrite, AFileTakesItsNameOnlyWhenClosedComplete) {
    iab_test::SystemWithLog log;
    ScratchFile file("rt_working.mxf");
    for (bool complete : {false, true}) {
        SCOPED_TRACE(complete ? "closed" : "abandoned");
        std::ofstream(file.path) << "older";
        tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
        desc->channel_descs = {{0, 0, 0}, {1, 1, 0}};
        desc->content_info.video_frame_rate = 2;
        tavrel_storage_iab_raw_i* raw = nullptr;
        ASSERT_EQ(tavrel_storage_iab_raw_create(log.sys, file.path.c_str(), desc, &raw), 0);
        tavrel_storage_iab_raw_desc_destroy(desc);
        const std::vector<uint8_t> frame(64, 0);
        ASSERT_EQ(tavrel_storage_iab_raw_write(raw, frame.data(), frame.size()), 0);
        // The new data is under the working name, and the 5 bytes checked next are the older text.
        EXPECT_TRUE(fs::exists(file.path + ".writing"));
        EXPECT_EQ(fs::file_size(file.path), 5u) << "the older file stays while the new one is written";
        if (complete) {
            EXPECT_EQ(tavrel_storage_iab_raw_close(raw), 0);
            RawOpen r(log.sys, file.path);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(tavrel_storage_iab_raw_get_frame_count(r.raw), 1u);
        } else {
            EXPECT_EQ(tavrel_storage_iab_raw_abandon(raw), 0);
            EXPECT_EQ(fs::file_size(file.path), 5u);
        }
        EXPECT_FALSE(fs::exists(file.path + ".writing"));
    }
    // Abandoning null is allowed and answers 0.
    EXPECT_EQ(tavrel_storage_iab_raw_abandon(nullptr), 0);
}

TEST(IabRawTrackWrite, DcpTrackFilesWhenCreationIsAllowed) {
    struct Case {
        const char* name;
        uint8_t code;
        double fps;
        uint32_t spf;
        double ffoa;
        double ffoaBack;  // whole frames of the first frame of action
    };
    // The time is cut to whole frames: 1.03 s at 25 fps is 25.75 frames, kept as 25, which reads
    // back as 1 s. No first frame of action reads back as 0 here, not as the -1 of an IMF file.
    const Case cases[] = {
        {"24 fps, FFOA 10 s", 2, 24.0, 2000, 10.0, 10.0},
        {"25 fps, FFOA 1.03 s", 3, 25.0, 1920, 1.03, 1.0},
        {"30 fps, no FFOA", 6, 30.0, 1600, -1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iab_test::SystemWithLog log;
        log.sys->allow_dcp_creation = 1;
        ScratchFile file("rt_dcp.mxf");
        // Three bed channels and one object with id 5 at table position 3, which is the element
        // index used below.
        const std::vector<tavrel_storage_channel_desc> table = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {5, 255, 0}};
        tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
        desc->type = 0;
        desc->channel_descs = table;
        desc->content_info.video_frame_rate = c.code;
        desc->content_info.ffoa_seconds = c.ffoa;
        tavrel_storage_iab_raw_i* raw = nullptr;
        ASSERT_EQ(tavrel_storage_iab_raw_create(log.sys, file.path.c_str(), desc, &raw), 0);
        tavrel_storage_iab_raw_desc_destroy(desc);
        const tavrel_storage_iab_frame_shared_info* shared = tavrel_storage_iab_raw_get_frame_shared_info(raw);
        EXPECT_EQ(shared->type, 0);
        EXPECT_EQ(shared->frame_rate, c.fps);
        tavrel_storage_iab_frame_encoder_i* encoder = nullptr;
        ASSERT_EQ(tavrel_storage_iab_frame_encoder_init(log.sys, shared, &encoder), 0);
        std::vector<std::vector<int32_t>> planes(table.size(), std::vector<int32_t>(c.spf));
        std::vector<const int32_t*> rows;
        for (auto& p : planes) rows.push_back(p.data());
        std::vector<std::vector<uint8_t>> frames;
        for (uint32_t f = 0; f < 3; ++f) {
            for (std::size_t k = 0; k < table.size(); ++k)
                for (uint32_t s = 0; s < c.spf; ++s)
                    planes[k][s] = int32_t(uint32_t(sample24(uint32_t(k), uint64_t(f) * c.spf + s)) << 8);
            tavrel_storage_metadata record;
            tavrel_storage_set_metadata_defaults(&record, 1);
            record.elementIndex = 3;
            record.samplePosition = uint64_t(f) * c.spf;
            record.updateFlag = 1;
            record.x = 0.25f;
            const uint8_t* bytes = nullptr;
            uint64_t size = 0;
            ASSERT_EQ(tavrel_storage_iab_frame_encode_int(encoder, rows.data(), &record, 1, &bytes, &size), 0);
            frames.emplace_back(bytes, bytes + size);
            ASSERT_EQ(tavrel_storage_iab_raw_write(raw, bytes, size), 0);
        }
        tavrel_storage_iab_frame_encoder_destroy(encoder);
        ASSERT_EQ(tavrel_storage_iab_raw_close(raw), 0);
        {
            // The inner scope closes the track before the file is opened by the next reader.
            RawOpen r(log.sys, file.path);
            ASSERT_EQ(r.status, 0);
            EXPECT_EQ(tavrel_storage_iab_raw_desc_get_type(r.desc), 0);
            EXPECT_EQ(tavrel_storage_iab_raw_desc_get_channel_count(r.desc), 0u);
            auto* info = tavrel_storage_iab_raw_desc_get_content_info(const_cast<tavrel_storage_iab_raw_desc_s*>(r.desc));
            EXPECT_EQ(info->video_frame_rate, c.code);
            EXPECT_NEAR(info->ffoa_seconds, c.ffoaBack, 1e-9);
            ASSERT_EQ(tavrel_storage_iab_raw_get_frame_count(r.raw), frames.size());
            for (const auto& want : frames) {
                const uint8_t* bytes = nullptr;
                uint64_t size = 0;
                ASSERT_EQ(tavrel_storage_iab_raw_read(r.raw, &bytes, &size), 0);
                EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), want);
            }
        }
        {
            // What the file's header says, read by the MXF layer itself.
            tavrel_storage::mxf::DcpIabReader reader;
            reader.open(file.path);
            const auto& d = reader.descriptor();
            // Limits, not counts: this track has 4 channels, one of them an object.
            EXPECT_EQ(d.maxChannelCount, 128);
            EXPECT_EQ(d.maxObjectCount, 118);
            EXPECT_EQ(d.immersiveAudioVersion, 1);
            EXPECT_FALSE(d.immersiveAudioId.isNil());
            // Back to frames: 1.0 * 25 = 25 and 10 * 24 = 240; rounding absorbs any small error in
            // the product.
            EXPECT_EQ(d.firstFrame, uint32_t(std::lround(c.ffoaBack * c.fps)));
            EXPECT_EQ(d.editRate.toDouble(), c.fps);
            EXPECT_EQ(reader.writerInfo().companyName, "Orvane");
            EXPECT_EQ(reader.writerInfo().productName, "Orvane Tavrel Storage System IDK");
            EXPECT_EQ(reader.writerInfo().productVersion, "1.3.0_5369904");
        }
        // Read as a master: the lossless audio comes back exactly.
        tavrel_storage_iab_sys_reg(log.sys);
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* mdesc = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(log.sys, file.path.c_str(), 0, nullptr, nullptr, &master, &mdesc), 0);
        EXPECT_EQ(mdesc->master_type, 4);
        const uint64_t total = 3ull * c.spf;
        ASSERT_EQ(tavrel_storage_get_sample_count(master), total);
        std::vector<std::vector<int32_t>> back(mdesc->channel_count, std::vector<int32_t>(total));
        std::vector<int32_t*> backRows;
        for (auto& p : back) backRows.push_back(p.data());
        uint64_t count = 0, bed = 0;
        ASSERT_EQ(tavrel_storage_get_event_count_ex(master, total, &count, &bed), 0);
        std::vector<tavrel_storage_metadata> records(count);
        uint64_t read = 0;
        ASSERT_EQ(tavrel_storage_read_int(master, backRows.data(), records.data(), total, 0, &read), 0);
        ASSERT_EQ(read, total);
        uint64_t wrong = 0;
        // The bed samples are compared with the generator; the object's samples are left out of
        // this comparison.
        for (int k = 0; k < 3; ++k)  // the bed channels L, R, C come first, in order
            for (uint64_t p = 0; p < total; ++p)
                wrong += back[k][p] != int32_t(uint32_t(sample24(uint32_t(k), p)) << 8);
        EXPECT_EQ(wrong, 0u);
        tavrel_storage_master_close(master);
        // The same optional tool as in checkMediainfo, asked here for the format and for the file
        // being closed and complete.
        if (std::system("command -v mediainfo >/dev/null 2>&1") == 0) {
            EXPECT_EQ(mediainfo(file.path, "General;%Format%"), "MXF");
            EXPECT_EQ(mediainfo(file.path, "General;%Format_Settings%"), "Closed / Complete");
        }
    }
}
