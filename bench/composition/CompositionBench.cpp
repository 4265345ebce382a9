// Reading a composition of ten clips through the composed master against reading the same
// ranges of the masters directly, in blocks of 2000 samples of 128 channels (10 bed channels,
// 118 objects, ten events per object per second). The masters are synthetic and in memory, so
// the figures are those of the timeline walk, the record remapping and (flattened) the mixing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "tavrel_storage/tavrel_storage.h"
#include "tavrel_storage_composite/composite.h"

namespace {

constexpr uint64_t kRate = 48000;
constexpr uint64_t kClipLength = kRate * 30;
// Twice the clip length, so that a clip starting at kClipLength / 2 (sample 720,000) ends at
// 2,160,000, well inside the master.
constexpr uint64_t kMasterLength = kClipLength * 2;
constexpr uint64_t kBlock = 2000;
// 4800 samples. That is more than two blocks of 2000, so a block contains at most one round of
// object events.
constexpr uint64_t kEventSpacing = kRate / 10;
constexpr int kClips = 10;

// A read-only master whose samples are a fixed pattern and whose objects move every 1/10 s.
class SyntheticMaster : public tavrel_storage_master_i {
public:
    // Channels are numbered beds first, then objects, and an object's own number restarts at 0:
    // with 10 beds, channel 12 is object 2. The read code relies on this order when it adds beds_
    // to an object number.
    SyntheticMaster(uint16_t beds, uint16_t objects) : pattern_(kBlock, 0.25f)
    {
        for (uint16_t c = 0; c < beds + objects; ++c) {
            const bool bed = c < beds;
            channels_.push_back({c, static_cast<uint8_t>(bed ? c % 14 : 255), static_cast<uint16_t>(bed ? 0 : c - beds)});
        }
        desc_.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
        desc_.audio_sample_rate_hz = kRate;
        desc_.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc_.channel_count = static_cast<uint16_t>(channels_.size());
        // Points into channels_, so that vector must not change after construction, and a copied
        // master would still refer to the original's channels. makeMasters keeps each one behind a
        // unique_ptr.
        desc_.channels = channels_.data();
        tavrel_storage_set_content_info_defaults(&info_);
        info_.video_frame_rate = 2;
        tavrel_storage_set_sp_config_defaults(&sp_);
        tavrel_storage_set_ovp_metadata_defaults(&ovp_);
        tavrel_storage_set_trim_mode_record_defaults(&trim_);
        objects_ = objects;
        beds_ = beds;
    }
    const tavrel_storage_master_desc* desc() const { return &desc_; }

    // There is nothing to open: the master is ready once constructed. The description pointer is
    // left untouched here, so callers take it from desc().
    uint8_t open(const char*, uint8_t, tavrel_storage_progress_callback, void*, const tavrel_storage_master_desc**) override { return 0; }
    uint8_t create(const char*, uint8_t, const tavrel_storage_master_desc*) override { return 7; }
    uint8_t flush(tavrel_storage_progress_callback, void*) override { return 0; }
    uint8_t close() override { return 0; }
    uint8_t pre_buffer_metadata(tavrel_storage_progress_callback, void*) override { return 0; }
    unsigned get_channel_desc_text_capacity() override { return 1024; }
    void set_channel_desc_text(uint16_t, const char*) override {}
    const char* get_channel_desc_text(uint16_t) override { return ""; }
    unsigned get_channel_group_text_capacity() override { return 1024; }
    void set_channel_group_text(uint16_t, const char*) override {}
    const char* get_channel_group_text(uint16_t) override { return ""; }
    uint64_t get_sample_count() override { return kMasterLength; }
    void set_content_info(const tavrel_storage_content_info*) override {}
    const tavrel_storage_content_info* get_content_info() override { return &info_; }
    const tavrel_storage_sp_config* get_int_mezz_sp_config() override { return &sp_; }
    const tavrel_storage_sp_config* get_emission_sp_config() override { return &sp_; }
    const tavrel_storage_sp_config* get_ldr_sp_config() override { return &sp_; }
    void set_ovp_metadata(const tavrel_storage_ovp_metadata*) override {}
    const tavrel_storage_ovp_metadata* get_ovp_metadata() override { return &ovp_; }
    const tavrel_storage_trim_mode_record* get_trim_mode_record(uint8_t) override { return &trim_; }
    void set_trim_mode_record(uint8_t, const tavrel_storage_trim_mode_record*) override {}
    // The end itself is a valid position, from which a read returns 0 samples. Anything beyond is
    // refused and leaves the position unchanged. read() relies on position_ never exceeding
    // kMasterLength, as its unsigned subtraction would wrap.
    uint8_t seek(uint64_t position) override
    {
        if (position > kMasterLength)
            return 3;
        position_ = position;
        return 0;
    }
    // A state record per channel, then one event per object per spacing in the span.
    uint64_t events(uint64_t n) const
    {
        const uint64_t end = std::min(kMasterLength, position_ + n);
        // Counts the multiples of kEventSpacing after position_ and before end. One exactly at
        // position_ is left out, as the state records already stand there. From 4000 with n =
        // 2000: 5999 / 4800 - 4000 / 4800 = 1, giving 128 + 118 = 246 records. From 4800 the
        // result is 0 crossings and 128 records.
        const uint64_t crossings = (end - 1) / kEventSpacing - position_ / kEventSpacing;
        // For an empty span the subtraction above can wrap around, so crossings is used only when
        // the span holds samples.
        return channels_.size() + (end > position_ ? crossings * objects_ : 0);
    }
    uint8_t get_event_count_ex(uint64_t n, uint64_t* count, uint64_t* bedCount) override
    {
        *count = events(n);
        // The bed count is optional; readBlocks passes null.
        if (bedCount)
            *bedCount = beds_;
        return 0;
    }
    // Distance to the next multiple of the spacing, from 1 to 4800 and never 0: at 4000 it is 800,
    // at 4800 it is a full 4800.
    uint8_t get_sample_count_until_next_update_ex(uint64_t* samples, bool) override
    {
        *samples = kEventSpacing - position_ % kEventSpacing;
        return 0;
    }
    // Fills planes and records for the span at position_, either of which may be null, then moves
    // on. With planes, n may be at most kBlock, the length of pattern_. The record array must have
    // room for events(n), which the caller gets from get_event_count_ex before reading, at the
    // same position. offset shifts only the destination in the planes.
    template <typename T>
    uint8_t read(T** planes, tavrel_storage_metadata* records, uint64_t n, uint64_t offset, uint64_t* got)
    {
        const uint64_t count = std::min(n, kMasterLength - position_);
        if (planes) {
            for (std::size_t c = 0; c < channels_.size(); ++c)
                std::memcpy(planes[c] + offset, pattern_.data(), count * sizeof(T));
        }
        if (records) {
            const uint64_t total = events(n);
            // Gives every record default values first; the loops below then set just the channel
            // and the sample position.
            tavrel_storage_set_metadata_defaults(records, static_cast<uint32_t>(total));
            uint64_t k = 0;
            for (; k < channels_.size(); ++k) {
                records[k].elementIndex = static_cast<uint16_t>(k);
                records[k].samplePosition = position_;
            }
            // Starts at the first multiple strictly above position_, matching the count in
            // events(): from 4000 the first round is at 4800, from 4800 it would be 9600. The loop
            // ends when total records are written, so the two calculations must stay in step.
            for (uint64_t p = (position_ / kEventSpacing + 1) * kEventSpacing; k < total; p += kEventSpacing)
                for (uint16_t o = 0; o < objects_ && k < total; ++o, ++k) {
                    records[k].elementIndex = static_cast<uint16_t>(beds_ + o);
                    records[k].samplePosition = p;
                }
        }
        // Moved last, because the record count and the record positions above are computed from
        // the old position.
        position_ += count;
        *got = count;
        return 0;
    }
    uint8_t read_float(float** p, tavrel_storage_metadata* r, uint64_t n, uint64_t o, uint64_t* got) override { return read(p, r, n, o, got); }
    uint8_t write_float(float**, uint64_t, uint64_t, const tavrel_storage_metadata*, uint64_t) override { return 3; }
    uint8_t read_int(int32_t**, tavrel_storage_metadata*, uint64_t, uint64_t, uint64_t*) override { return 7; }
    uint8_t write_int(int32_t**, uint64_t, uint64_t, const tavrel_storage_metadata*, uint64_t) override { return 3; }
    uint8_t get_master_file_list_count(uint64_t* count) override { *count = 0; return 0; }
    const char* get_master_file_list_item(uint64_t) override { return nullptr; }
    uint8_t get_program_head_track_mode(uint16_t, uint8_t* v, uint8_t* x) override { *v = 1; *x = 255; return 0; }
    void set_program_head_track_mode(uint16_t, uint8_t) override {}
    uint8_t get_program_binaural_render_mode(uint16_t, uint8_t* v, uint8_t* x) override { *v = 1; *x = 255; return 0; }
    void set_program_binaural_render_mode(uint16_t, uint8_t) override {}
    uint8_t get_program_trim_bypass(uint16_t, uint8_t* v, uint8_t* x) override { *v = 1; *x = 0; return 0; }
    void set_program_trim_bypass(uint16_t, uint8_t) override {}
    uint8_t set_video_frame_rate(uint8_t) override { return 17; }
    uint8_t get_open_mode() override { return 0; }

private:
    std::vector<tavrel_storage_channel_desc> channels_;
    tavrel_storage_master_desc desc_{};
    tavrel_storage_content_info info_{};
    tavrel_storage_sp_config sp_{};
    tavrel_storage_ovp_metadata ovp_{};
    tavrel_storage_trim_mode_record trim_{};
    std::vector<float> pattern_;
    uint64_t position_ = 0;
    uint16_t objects_ = 0, beds_ = 0;
};

// Destination of the reads, allocated once and reused for all blocks. rows holds raw pointers into
// data, so data must not be resized, and a copy of this struct would still point at the original's
// samples.
struct Buffers {
    explicit Buffers(std::size_t channels) : data(channels, std::vector<float>(kBlock))
    {
        for (auto& p : data)
            rows.push_back(p.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> rows;
    std::vector<tavrel_storage_metadata> records;
};

// Reads up to the given number of samples from the current position and returns how many came
// back, fewer if the master ends first. The caller seeks beforehand.
uint64_t readBlocks(tavrel_storage_master_i* m, Buffers& b, uint64_t samples)
{
    uint64_t total = 0;
    while (total < samples) {
        const uint64_t n = std::min(kBlock, samples - total);
        uint64_t count = 0, got = 0;
        // Must come before the read and with the same n, since the read writes as many records as
        // are counted here.
        m->get_event_count_ex(n, &count, nullptr);
        // The array only grows, so after the first blocks no more allocation falls into the
        // measured time.
        if (b.records.size() < count)
            b.records.resize(count);
        m->read_float(b.rows.data(), b.records.data(), n, 0, &got);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

// With mixed layouts the masters with odd index have 6 beds instead of 10, which makes 124
// channels against 128. The condition groups as (mixedLayouts && i % 2) ? 6 : 10.
std::vector<std::unique_ptr<SyntheticMaster>> makeMasters(bool mixedLayouts)
{
    std::vector<std::unique_ptr<SyntheticMaster>> masters;
    for (int i = 0; i < kClips; ++i)
        masters.push_back(std::make_unique<SyntheticMaster>(mixedLayouts && i % 2 ? 6 : 10, 118));
    return masters;
}

// The baseline: the same span of each master that composed() puts into its clips, read without the
// composition in between.
void BM_DirectRanges(benchmark::State& state)
{
    auto masters = makeMasters(false);
    Buffers buffers(128);
    for (auto _ : state) {
        uint64_t total = 0;
        for (auto& m : masters) {
            // Needed in every iteration, as the previous pass left the master at the end of its
            // range.
            m->seek(kClipLength / 2);
            total += readBlocks(m.get(), buffers, kClipLength);
        }
        benchmark::DoNotOptimize(total);
    }
    // An item is one sample position across all channels: 10 * 1,440,000 = 14,400,000 per
    // iteration. composed() counts the same way, so the rates compare directly.
    state.SetItemsProcessed(state.iterations() * kClips * kClipLength);
}

// Builds the composition once, outside the timed loop, and measures only reading it from start to
// end. The clips hold raw pointers to the masters and their descriptions, so masters is declared
// first and lives until the function returns.
void composed(benchmark::State& state, bool mixedLayouts)
{
    auto masters = makeMasters(mixedLayouts);
    tavrel_storage_sys_s* sys = nullptr;
    tavrel_storage_sys_init(&sys);
    std::vector<tavrel_storage_composite_clip> clips;
    // The clips stand end to end on the timeline without gaps: clip 3 begins at 3 * 1,440,000 =
    // 4,320,000. Each takes its samples from 720,000 onwards in its own master.
    for (int i = 0; i < kClips; ++i)
        clips.push_back({masters[i].get(), masters[i]->desc(), kClipLength / 2, kClipLength, i * kClipLength});
    tavrel_storage_composite_composition composition;
    tavrel_storage_set_composite_composition_defaults(&composition);
    composition.clips = clips.data();
    composition.clip_count = kClips;
    composition.target_sample_count = kClips * kClipLength;
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    if (tavrel_storage_composite_open_composition(sys, &composition, &master, &desc) != 0) {
        state.SkipWithError("composition refused");
        return;
    }
    // Sized from the composed description rather than a fixed 128, because the composition decides
    // its own channel count.
    Buffers buffers(desc->channel_count);
    for (auto _ : state) {
        master->seek(0);
        benchmark::DoNotOptimize(readBlocks(master, buffers, kClips * kClipLength));
    }
    state.SetItemsProcessed(state.iterations() * kClips * kClipLength);
    // The composed master is closed and deleted before the system it was opened with is destroyed;
    // the source masters go last, at the end of the function.
    master->close();
    delete master;
    tavrel_storage_sys_destroy(sys);
}

void BM_Composed(benchmark::State& state) { composed(state, false); }
// Alternates between 10 and 6 beds, so the clips do not share one channel layout.
void BM_ComposedFlattened(benchmark::State& state) { composed(state, true); }

}  // namespace

// No iteration count is fixed, so the library repeats each benchmark until the timing is stable;
// the seek inside each loop makes that possible.
BENCHMARK(BM_DirectRanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Composed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposedFlattened)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
