#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/ConversionEngine.h"
#include "tavrel_storage/tavrel_storage.h"
#include "vantor_test/FakeMaster.h"

extern "C" {
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions);
}

namespace {

namespace fs = std::filesystem;
using namespace Orvane::Vantor;
using vantor_test::FakeMasterData;

struct Client : VantorClient {
    void onError(BackEndError e) override { errors.push_back(e); }
    void onWarning(const std::string& t) override { warnings.push_back(t); }
    void onInfo(const std::string& t) override { infos.push_back(t); }
    void onProgress(float percent, std::string) override
    {
        progress.push_back(percent);
        if (onProgressHook)
            onProgressHook(percent);
    }
    std::string lastError() const { return errors.empty() ? "" : errors.back().argument(0); }

    std::vector<BackEndError> errors;
    std::vector<std::string> warnings, infos;
    std::vector<float> progress;
    std::function<void(float)> onProgressHook;
};

class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        vantor_test::register_fake_masters(sys_);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(sys_, 19), 0);
        tavrel_storage_log_set_level(sys_, 3);
        tavrel_storage_log_set_callback(
            sys_, [](const char*, const char* t, uint8_t, void* u) { *static_cast<std::string*>(u) += std::string(t) + "\n"; },
            &log_);
        dir_ = fs::temp_directory_path() / ("vantor_engine_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        engine_ = std::make_unique<ConversionEngine>(sys_, 0, true, &client_);
    }

    void TearDown() override
    {
        engine_.reset();
        for (auto* m : open_)
            tavrel_storage_master_close(m);
        tavrel_storage_sys_destroy(sys_);
        vantor_test::clear_fake_masters();
        fs::remove_all(dir_);
    }

    // A fake master at 24 fps of the given layout, opened through the core.
    std::pair<tavrel_storage_master_i*, const tavrel_storage_master_desc*> openFake(
        std::shared_ptr<FakeMasterData> data)
    {
        const std::string path = "m" + std::to_string(open_.size()) + ".vtestmaster";
        vantor_test::put_fake_master(path, data);
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &d), 0);
        open_.push_back(m);
        return {m, d};
    }

    static std::shared_ptr<FakeMasterData> fake(uint16_t beds, uint16_t objects, uint64_t samples,
                                                uint8_t type = TAVREL_STORAGE_MASTER_TYPE_OTMF, uint8_t rate = 2)
    {
        auto data = FakeMasterData::make(beds, objects, samples);
        data->desc.master_type = type;
        data->contentInfo.video_frame_rate = rate;
        return data;
    }

    int load(std::shared_ptr<FakeMasterData> data)
    {
        auto [m, d] = openFake(std::move(data));
        return engine_->loadInputDescriptor(m, d, "input.file");
    }

    // A 7.1 + 2 objects master written through the core: distinct 24-bit samples, objects moving
    // every 1000 samples.
    std::string writeMaster(const std::string& name, uint8_t type, uint8_t rate, uint64_t samples, double start = 0.0)
    {
        const uint8_t bedTypes[8] = {0, 1, 2, 3, 6, 7, 8, 9};
        std::vector<tavrel_storage_channel_desc> channels;
        for (uint16_t c = 0; c < 8; ++c)
            channels.push_back({c, bedTypes[c], uint16_t(type == TAVREL_STORAGE_MASTER_TYPE_RPL ? 1 : 0)});
        for (uint16_t o = 0; o < 2; ++o)
            channels.push_back({uint16_t(10 + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT, o});
        tavrel_storage_master_desc desc{};
        desc.master_type = type;
        desc.audio_sample_rate_hz = 48000;
        desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc.channel_count = 10;
        desc.channels = channels.data();
        const std::string path = (dir_ / name).string();
        tavrel_storage_master_i* m = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc, &m), 0) << log_;
        tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
        info.video_frame_rate = rate;
        info.start_time_seconds = start;
        tavrel_storage_set_content_info(m, &info);
        std::vector<std::vector<int32_t>> audio(10, std::vector<int32_t>(1000));
        for (uint64_t at = 0; at < samples; at += 1000) {
            const uint64_t n = std::min<uint64_t>(1000, samples - at);
            std::vector<int32_t*> planes;
            for (uint16_t c = 0; c < 10; ++c) {
                for (uint64_t i = 0; i < n; ++i)
                    audio[c][i] = static_cast<int32_t>(((c + 1) * 300000 + (at + i) * 7) % 8000000) * 256;
                planes.push_back(audio[c].data());
            }
            std::vector<tavrel_storage_metadata> records(2);
            tavrel_storage_set_metadata_defaults(records.data(), 2);
            for (uint16_t o = 0; o < 2; ++o) {
                records[o].elementIndex = uint16_t(8 + o);
                records[o].samplePosition = at + 1 + o * 3;
                records[o].updateFlag = 1;
                records[o].x = float((at / 1000 + o) % 20) / 20.0f;
                records[o].y = o ? 0.75f : 0.25f;
            }
            EXPECT_EQ(tavrel_storage_write_int(m, planes.data(), 0, n, records.data(), 2), 0) << log_;
        }
        EXPECT_EQ(tavrel_storage_master_close(m), 0) << log_;
        return path;
    }

    struct Content {
        std::vector<std::vector<int32_t>> audio;
        std::vector<tavrel_storage_metadata> objectEvents;  // events after the first sample, objects only
        const tavrel_storage_master_desc* desc = nullptr;
        tavrel_storage_content_info info{};
    };

    Content readAll(const std::string& path)
    {
        Content content;
        tavrel_storage_master_i* m = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &content.desc), 0) << log_;
        if (!m)
            return content;
        content.info = *tavrel_storage_get_content_info(m);
        const uint64_t n = tavrel_storage_get_sample_count(m);
        content.audio.assign(content.desc->channel_count, std::vector<int32_t>(n));
        std::vector<int32_t*> planes;
        for (auto& p : content.audio)
            planes.push_back(p.data());
        uint64_t count = 0, got = 0;
        EXPECT_EQ(tavrel_storage_get_event_count(m, n, &count), 0);
        std::vector<tavrel_storage_metadata> records(count);
        EXPECT_EQ(tavrel_storage_read_int(m, planes.data(), records.data(), n, 0, &got), 0);
        EXPECT_EQ(got, n);
        for (const auto& r : records)
            if (r.samplePosition > 0 && content.desc->channels[r.elementIndex].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
                content.objectEvents.push_back(r);
        tavrel_storage_master_close(m);
        return content;
    }

    int convertFile(const std::string& input, const std::string& output, OutputFormat format, FrameRateCode source,
                    FrameRateCode target, double ffoa = -1.0)
    {
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, input.c_str(), 0, nullptr, nullptr, &m, &d), 0) << log_;
        open_.push_back(m);
        if (engine_->loadInputDescriptor(m, d, input) != 0)
            return -1;
        return engine_->convert(output, format, source, target, ffoa);
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    std::string log_;
    fs::path dir_;
    Client client_;
    std::unique_ptr<ConversionEngine> engine_;
    std::vector<tavrel_storage_master_i*> open_;
};

TEST_F(Engine, LoadingRefusesWhatTheEngineCannotConvert)
{
    struct Case {
        std::function<std::shared_ptr<FakeMasterData>()> make;
        uint32_t code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[] { return fake(10, 119, 10); }, 5, "Only masters with up to 118 objects are supported."},
        {[] { return fake(129, 0, 10); }, 6, "Only masters with up to 128 channels are supported."},
        {[] { return fake(11, 118, 10); }, 6, "Only masters with up to 128 channels are supported."},
        {[] {
             auto d = fake(2, 1, 10);
             d->desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_FLOAT32;
             return d;
         },
         7, "Master files with floating point audio are not supported."},
        {[] {
             auto d = fake(2, 1, 10, TAVREL_STORAGE_MASTER_TYPE_RPL);
             d->desc.audio_sample_rate_hz = 96000;
             return d;
         },
         3, "RPL masters with 96k sample rate are not supported."},
        {[] {
             auto d = fake(2, 1, 10);
             d->contentInfo.is_spatially_processed = 1;
             return d;
         },
         8, "Simplified TAVREL files are not supported."},
        {[] { return fake(2, 1, 10, TAVREL_STORAGE_MASTER_TYPE_ADM_BWF, 0); }, 9, unsupportedFrameRateMessage("")},
        {[] {
             auto d = fake(2, 1, 1);
             d->contentInfo.start_time_seconds = 86400.0;
             return d;
         },
         10, "Input master file duration crosses 24 hour boundary."},
    };
    for (const Case& test : cases) {
        client_.errors.clear();
        EXPECT_EQ(load(test.make()), 1) << test.message;
        ASSERT_EQ(client_.errors.size(), 1u) << test.message;
        EXPECT_EQ(client_.errors[0].code, test.code);
        EXPECT_EQ(client_.errors[0].argument(0), test.message);
        EXPECT_EQ(client_.errors[0].argument(1), "input.file");
    }
    EXPECT_EQ(unsupportedFrameRateMessage(""),
              "This print master was recorded at unspecified fps.\nVantor converts to and from 23.976, 24, 25, "
              "29.97, 29.97df and 30 fps only.");
}

TEST_F(Engine, LoadingSettlesRatesStartAndFirstFrameOfAction)
{
    EXPECT_EQ(load(fake(10, 118, 10)), 0);
    EXPECT_EQ(engine_->getBlockSize(), 2000u);

    auto atEnd = fake(2, 1, 0);
    atEnd->contentInfo.start_time_seconds = 86400.0;
    EXPECT_EQ(load(atEnd), 0) << "a master of no samples may start at 24:00:00:00";

    auto hiRes = fake(2, 1, 10, TAVREL_STORAGE_MASTER_TYPE_OTMF, 0);
    hiRes->desc.audio_sample_rate_hz = 96000;
    EXPECT_EQ(load(hiRes), 0);
    EXPECT_EQ(engine_->getInputFrameRate().code(), FrameRateCode::Fps23_976);
    EXPECT_EQ(engine_->getBlockSize(), 4004u);

    EXPECT_EQ(load(fake(2, 1, 10, TAVREL_STORAGE_MASTER_TYPE_RPL, 0)), 0);
    EXPECT_EQ(engine_->getInputFrameRate().code(), FrameRateCode::Fps24);

    auto timed = fake(2, 1, 10);
    timed->contentInfo.start_time_seconds = 3600.0;
    timed->contentInfo.ffoa_seconds = 3610.0;  // from timecode zero, like the start
    EXPECT_EQ(load(timed), 0);
    EXPECT_DOUBLE_EQ(engine_->getFfoaSeconds(), 3610.0);
    EXPECT_EQ(engine_->getFfoaSamples(), 173280000);
    EXPECT_EQ(engine_->getStartSamples(), 172800000u);
    EXPECT_EQ(load(fake(2, 1, 10)), 0);
    EXPECT_EQ(engine_->getFfoaSeconds(), -1.0) << "a second load forgets the first one's FFOA";

    EXPECT_TRUE(engine_->setPrimaryLanguage("FR-ca"));
    EXPECT_EQ(engine_->getPrimaryLanguage(), "fr-CA");
    EXPECT_FALSE(engine_->setPrimaryLanguage("xx-YY"));
    EXPECT_EQ(engine_->getPrimaryLanguage(), "fr-CA");
    EXPECT_EQ(engine_->getPrimaryLanguageName(), "French-Canadian");

    auto halfFrame = fake(2, 1, 10);
    halfFrame->contentInfo.start_time_seconds = 10.0 + 1.0 / 48.0;
    EXPECT_EQ(load(halfFrame), 0);
    EXPECT_EQ(engine_->samplesTrimmedForFrameBoundaryStart(), 1000u);
}

TEST_F(Engine, ConvertRefusesWithItsMessages)
{
    struct Case {
        std::function<std::shared_ptr<FakeMasterData>()> make;
        OutputFormat format;
        FrameRateCode source, target;
        double ffoa;
        std::string message;
    };
    const std::string offsetMessage =
        "The difference between the master offset and FFOA is too large for this conversion.";
    const std::vector<Case> cases = {
        {[] { return fake(2, 1, 100); }, OutputFormat::MasterFile, FrameRateCode::Fps25, FrameRateCode::None, -1.0,
         "Cannot overwrite input master frame rate."},
        {[] { return fake(2, 1, 100, TAVREL_STORAGE_MASTER_TYPE_RPL, 0); }, OutputFormat::MasterFile,
         FrameRateCode::Fps23_976, FrameRateCode::None, -1.0, "Invalid input master frame rate"},
        {[] {
             auto d = fake(2, 1, 100);
             d->contentInfo.start_time_seconds = 10.02;
             return d;
         },
         OutputFormat::MasterFile, FrameRateCode::None, FrameRateCode::None, 10.01,
         "Time entered for the first frame of action must be the same as \nor later than the \"offset\" (start "
         "time) of the input file.\n\nEnter a new time that is greater than or equal to 10.02000 seconds"},
        {[] {
             auto d = fake(2, 1, 100, TAVREL_STORAGE_MASTER_TYPE_OTMF, 3);
             d->contentInfo.start_time_seconds = 1.0;
             return d;
         },
         OutputFormat::MasterFile, FrameRateCode::None, FrameRateCode::Fps24, 30.0, offsetMessage},
        {[] {
             auto d = fake(2, 1, 48000);
             d->contentInfo.start_time_seconds = 86399.0;
             return d;
         },
         OutputFormat::MasterFile, FrameRateCode::None, FrameRateCode::Fps23_976, -1.0,
         "Output master file duration crosses 24 hour boundary."},
        {[] { return fake(2, 1, 100); }, OutputFormat::ImfIab, FrameRateCode::None, FrameRateCode::Fps29_97, -1.0,
         "Unsupported target frame rate for IMF IAB masters."},
    };
    int index = 0;
    for (const Case& test : cases) {
        ASSERT_EQ(load(test.make()), 0) << test.message;
        client_.errors.clear();
        const std::string output = (dir_ / ("out" + std::to_string(index++) + ".tavrel")).string();
        EXPECT_EQ(engine_->convert(output, test.format, test.source, test.target, test.ffoa), 1) << test.message;
        ASSERT_EQ(client_.errors.size(), 1u) << test.message;
        EXPECT_EQ(client_.errors[0].code, 11u);
        EXPECT_EQ(client_.lastError().substr(0, test.message.size()), test.message);
        EXPECT_FALSE(fs::exists(output)) << "nothing is created before the checks pass";
        EXPECT_TRUE(engine_->getOutputFiles().empty());
    }
}

TEST_F(Engine, ConvertsWithoutRateChangeSampleForSample)
{
    // OTMF -> RPL -> OTMF at 24 fps: the audio comes back bit for bit, every event at its sample.
    const std::string input = writeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2, 10000, 3600.0);
    fs::create_directories(dir_ / "rpl");
    const std::string rpl = (dir_ / "rpl" / "dub_out.rpl").string();
    ASSERT_EQ(convertFile(input, rpl, OutputFormat::Rpl, FrameRateCode::None, FrameRateCode::None), 0)
        << log_ << client_.lastError();
    EXPECT_TRUE(client_.errors.empty());
    ASSERT_FALSE(client_.progress.empty());
    EXPECT_FLOAT_EQ(client_.progress.back(), 100.0f);
    ASSERT_FALSE(engine_->getOutputFiles().empty());
    for (const auto& f : engine_->getOutputFiles())
        EXPECT_TRUE(fs::exists(f)) << f;
    ASSERT_EQ(std::system(("xmllint --noout '" + rpl + "'").c_str()), 0);

    const std::string back = (dir_ / "back.tavrel").string();
    ASSERT_EQ(convertFile(rpl, back, OutputFormat::MasterFile, FrameRateCode::None, FrameRateCode::None), 0)
        << log_ << client_.lastError();
    const Content in = readAll(input);
    for (const std::string& path : {rpl, back}) {
        const Content out = readAll(path);
        ASSERT_EQ(out.audio.size(), in.audio.size());
        for (std::size_t c = 0; c < in.audio.size(); ++c)
            EXPECT_EQ(out.audio[c], in.audio[c]) << path << " channel " << c;
        ASSERT_EQ(out.objectEvents.size(), in.objectEvents.size()) << path;
        for (std::size_t i = 0; i < in.objectEvents.size(); ++i) {
            EXPECT_EQ(out.objectEvents[i].samplePosition, in.objectEvents[i].samplePosition);
            EXPECT_NEAR(out.objectEvents[i].x, in.objectEvents[i].x, 1e-5);
        }
    }
    const Content out = readAll(back);
    EXPECT_EQ(out.info.video_frame_rate, 2);
    EXPECT_STREQ(out.info.content_creation_tool, "Vantor");
}

TEST_F(Engine, RateChangesScaleLengthAndEveryEvent)
{
    struct Case {
        uint8_t inputRate;
        FrameRateCode target;
        double ratio;  // output samples per input sample
    };
    const Case cases[] = {
        {2, FrameRateCode::Fps25, 24.0 / 25.0},
        {3, FrameRateCode::Fps24, 25.0 / 24.0},
        {1, FrameRateCode::Fps24, 1000.0 / 1001.0},
        {5, FrameRateCode::Fps30, 1000.0 / 1001.0},
    };
    int index = 0;
    for (const Case& test : cases) {
        const std::string input =
            writeMaster("in" + std::to_string(index) + ".tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, test.inputRate, 24000);
        const std::string output = (dir_ / ("out" + std::to_string(index++) + ".tavrel")).string();
        client_.errors.clear();
        ASSERT_EQ(convertFile(input, output, OutputFormat::MasterFile, FrameRateCode::None, test.target), 0)
            << log_ << client_.lastError();
        const Content in = readAll(input);
        const Content out = readAll(output);
        const double expected = 24000 * test.ratio;
        EXPECT_NEAR(static_cast<double>(out.audio[0].size()), expected, 2.0);
        // No event lost, none duplicated, none out of order, each where the ratio puts it.
        ASSERT_EQ(out.objectEvents.size(), in.objectEvents.size()) << int(test.inputRate);
        for (std::size_t i = 0; i < in.objectEvents.size(); ++i) {
            const double at = static_cast<double>(in.objectEvents[i].samplePosition) * test.ratio;
            EXPECT_LE(std::fabs(static_cast<double>(out.objectEvents[i].samplePosition) - at), 1.0) << i;
            EXPECT_EQ(out.objectEvents[i].x, in.objectEvents[i].x);
            if (i > 0) {
                EXPECT_GE(out.objectEvents[i].samplePosition, out.objectEvents[i - 1].samplePosition);
            }
        }
        EXPECT_EQ(out.info.video_frame_rate, internal_to_public_frame_rate(test.target));
    }
}

TEST_F(Engine, InterruptStopsAndTheOutputCanBeRemoved)
{
    const std::string input = writeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2, 48000);
    const std::string output = (dir_ / "out.tavrel").string();
    client_.onProgressHook = [this](float percent) {
        if (percent > 40.0f)
            engine_->interrupt();
    };
    EXPECT_EQ(convertFile(input, output, OutputFormat::MasterFile, FrameRateCode::None, FrameRateCode::Fps25), 2)
        << client_.lastError();
    EXPECT_TRUE(client_.errors.empty()) << client_.lastError();
    ASSERT_FALSE(engine_->getOutputFiles().empty());
    engine_->removeOutputFiles();
    EXPECT_TRUE(engine_->getOutputFiles().empty());
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(dir_))
        left += entry.path().filename().string().rfind("out", 0) == 0;
    EXPECT_EQ(left, 0u);
    EXPECT_TRUE(fs::exists(input)) << "the input is never touched";

    client_.onProgressHook = nullptr;
    engine_->setRequiredFreeSpace(~0ull);
    client_.errors.clear();
    EXPECT_EQ(engine_->convert(output, OutputFormat::MasterFile, FrameRateCode::None, FrameRateCode::None, -1.0), 1);
    EXPECT_EQ(client_.lastError(), "Insufficient disk space (less than 1GB) available to proceed with conversion.");
}

TEST(EngineNames, DefaultFileNamesAndInputRates)
{
    EXPECT_EQ(defaultOutputFileName(OutputFormat::MasterFile), "output.tavrel");
    EXPECT_EQ(defaultOutputFileName(OutputFormat::Rpl), "dub_out.rpl");
    EXPECT_EQ(defaultOutputFileName(OutputFormat::AdmBwf), "output.wav");
    EXPECT_EQ(defaultOutputFileName(OutputFormat::ImfIab), "output_IMF.mxf");
    EXPECT_THROW(defaultOutputFileName(OutputFormat::Invalid), std::invalid_argument);
    const uint32_t expected[] = {0, 1, 2, 3, 5, 4, 6, 0};
    for (uint8_t code = 0; code < 8; ++code)
        EXPECT_EQ(engine_input_frame_rate(TAVREL_STORAGE_MASTER_TYPE_ADM_BWF, code).code(), expected[code]);
    EXPECT_EQ(engine_input_frame_rate(TAVREL_STORAGE_MASTER_TYPE_RPL, 0).code(), FrameRateCode::Fps24);
    EXPECT_EQ(engine_input_frame_rate(TAVREL_STORAGE_MASTER_TYPE_OTMF, 0).code(), FrameRateCode::Fps23_976);
}

TEST(EnginePreprocessor, DropsDefaultBedRecordsUntilABedChannelSpeaks)
{
    std::vector<tavrel_storage_channel_desc> channels;
    for (uint16_t c = 0; c < 10; ++c)
        channels.push_back({c, uint8_t(c), 0});
    for (uint16_t o = 0; o < 20; ++o)
        channels.push_back({uint16_t(10 + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT, o});
    IabPreprocessor pre(channels.data(), channels.size());
    std::vector<tavrel_storage_metadata> records(30);
    tavrel_storage_set_metadata_defaults(records.data(), 30);
    for (uint16_t i = 0; i < 30; ++i)
        records[i].elementIndex = i;
    std::vector<tavrel_storage_metadata> out;
    pre.filterRecords(records.data(), records.size(), out);
    EXPECT_EQ(out.size(), 20u);
    records[3].gain = 0.5f;
    pre.filterRecords(records.data(), records.size(), out);
    EXPECT_EQ(out.size(), 21u);
    records[3].gain = 1.0f;  // default again: channel 3 keeps passing
    tavrel_storage_set_metadata_defaults(&records[3], 1);
    records[3].elementIndex = 3;
    pre.filterRecords(records.data(), records.size(), out);
    EXPECT_EQ(out.size(), 21u);
    tavrel_storage_metadata nan = records[4];
    nan.gain = std::nanf("");
    EXPECT_FALSE(isDefaultMetadataRecord(nan));
    // Ramp lengths by input and output type.
    tavrel_storage_master_desc otmf{}, adm{}, composition{};
    otmf.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
    adm.master_type = TAVREL_STORAGE_MASTER_TYPE_ADM_BWF;
    composition.master_type = TAVREL_STORAGE_MASTER_TYPE_COMPOSITION;
    std::vector<tavrel_storage_metadata> ramp(2, records[12]);
    ramp[0].samplePosition = 0;
    ramp[1].samplePosition = 100;
    ramp[0].carriedValue = ramp[1].carriedValue = 7;
    auto run = [&](const tavrel_storage_master_desc& in, const tavrel_storage_master_desc& outDesc) {
        auto copy = ramp;
        pre.process(in, outDesc, copy);
        return std::make_pair(copy[0].carriedValue, copy[1].carriedValue);
    };
    EXPECT_EQ(run(otmf, adm), std::make_pair(0u, 250u));
    EXPECT_EQ(run(otmf, otmf), std::make_pair(7u, 7u));
    EXPECT_EQ(run(adm, otmf), std::make_pair(0u, 0u));
    EXPECT_EQ(run(adm, adm), std::make_pair(7u, 7u));
    EXPECT_EQ(run(composition, otmf), std::make_pair(0u, 0u));
    EXPECT_EQ(run(composition, adm), std::make_pair(0u, 250u));
}

}  // namespace
