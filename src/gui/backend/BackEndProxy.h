#pragma once

// The windowed program's only way to the conversion engine and the storage library. Every
// request becomes a queue item; one worker thread takes the items in arrival order, carries them
// out and reports through IDelegate, always on the worker thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/BackEndError.h"
#include "engine/ConversionEngine.h"
#include "engine/FrameRate.h"
#include "engine/StorageSystem.h"
#include "engine/VantorClient.h"
#include "logging/Logger.h"
#include "tavrel_storage/tavrel_storage.h"

namespace Orvane {
namespace Vantor {

class BackEndProxy;

// Description of one loaded master for the interface.
struct MasterInfo {
    std::string path;
    uint32_t masterType = 0;
    double sampleRate = 0.0;
    uint32_t sampleFormat = 0;
    uint64_t sampleCount = 0;
    uint64_t startSamples = 0;
    int64_t ffoaSamples = -1;
    double ffoaSeconds = -1.0;  // as stored, in timecode seconds
    int32_t frameRate = -1;  // FrameRate value, -1 invalid
    bool frameRateAssumed = false;  // the master stores none: frameRate is its format's default
    uint16_t channelCount = 0;
    uint64_t objectCount = 0;
    std::map<uint16_t, std::vector<int32_t>> beds;
    std::string createdWith;
    uint8_t createdWithVersion[3] = {0, 0, 0};
    std::string languageName;
};

// One entry of a composition timeline; an empty path is silence.
struct ClipSpec {
    std::string path;
    uint64_t position = 0;  // first sample in the master's own timeline, its start offset included
    uint64_t length = 0;

    friend bool operator==(const ClipSpec& a, const ClipSpec& b)
    {
        return a.path == b.path && a.position == b.position && a.length == b.length;
    }
};

struct CompositionLayout {
    std::vector<ClipSpec> clips;
    uint32_t primaryIndex = 0;
    uint64_t startSamples = 0;
};

// Owns one open master; closing goes through the deleter.
class MasterHandle {
public:
    using Deleter = void (*)(tavrel_storage_master_i*);

    MasterHandle();
    MasterHandle(tavrel_storage_master_i* master, const tavrel_storage_master_desc* description);
    MasterHandle(const MasterHandle&) = delete;
    MasterHandle& operator=(const MasterHandle&) = delete;
    MasterHandle(MasterHandle&& other) noexcept;
    MasterHandle& operator=(MasterHandle&& other) noexcept;
    ~MasterHandle();

    tavrel_storage_master_i* master() const { return master_; }
    const tavrel_storage_master_desc* description() const { return description_; }
    explicit operator bool() const { return master_ != nullptr; }
    void reset();

private:
    Deleter deleter_;
    tavrel_storage_master_i* master_ = nullptr;
    const tavrel_storage_master_desc* description_ = nullptr;
};

using MasterCache = std::map<std::string, MasterHandle>;

struct MasterLoadResult {
    uint32_t status = 1;  // 0 done, 1 failed, 2 cancelled
    std::optional<MasterInfo> info;
};

struct ChannelSummary {
    std::map<uint16_t, std::vector<int32_t>> beds;
    uint64_t objectCount = 0;
};

struct CompositionReadResult {
    std::optional<BackEndError> error;
    std::optional<CompositionLayout> layout;
    uint32_t status = 1;  // 0 done, 1 failed, 2 cancelled
};

struct CompositionOpenResult {
    MasterHandle handle;
    uint32_t status = 1;  // 0 opened, 1 failed
};

struct ConvertedOutputTimes {
    std::string start;
    std::string length;
    std::string end;
    std::string ffoa;
};

struct QueueItem {
    virtual ~QueueItem() = default;
};

struct LoadItem : virtual QueueItem {
    LoadItem(std::string path, uint32_t kind) : path(std::move(path)), kind(kind) {}
    std::string path;
    uint32_t kind;  // 1 composition file, 0 master
};

struct ConvertItem : virtual QueueItem {
    std::string inputPath;  // empty for a composition
    std::string outputPath;
    uint32_t outputFormat = 0;
    uint64_t sampleRate = 48000;
    uint64_t start = 0;
    int64_t ffoa = -1;
    bool ffoaAsStored = false;  // `ffoa` is the master's own: placed from the seconds it holds
    uint32_t sourceFrameRate = 0;
    uint32_t targetFrameRate = 0;
    std::vector<ClipSpec> clips;
    std::string language;
    std::string primaryMasterPath;
};

struct ClearItem : virtual QueueItem {};

struct RemoveMasterItem : virtual QueueItem {
    explicit RemoveMasterItem(std::string path) : path(std::move(path)) {}
    std::string path;
};

// Pending requests, oldest first; each operation holds the lock for its own duration only.
class LockedQueue {
public:
    using Element = std::unique_ptr<QueueItem>;

    void push(Element item);
    bool empty() const;
    // std::logic_error on an empty queue.
    Element& front();
    void pop();

private:
    mutable std::mutex mutex_;
    std::deque<Element> items_;
};

// Counting semaphore; the timeout 4294967295 ms waits forever.
class Semaphore {
public:
    static constexpr uint32_t kInfinite = 4294967295u;
    static constexpr int64_t kMaximum = 2147483647;

    explicit Semaphore(uint32_t timeoutMs);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void release(int64_t n);
    // True when a count was taken, false when the timeout expired.
    bool wait();

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    int64_t count_ = 0;
    uint32_t timeoutMs_;
};

class BackEndProxy : public VantorClient {
public:
    enum State : uint32_t { Idle = 0, LoadingMaster = 1, LoadingComposition = 2, Converting = 3 };

    class IDelegate {
    public:
        virtual ~IDelegate() = default;
        virtual void loadCompositionStarted(const std::string& fileName) = 0;
        // false asks to cancel
        virtual bool loadCompositionProgress(const std::string& fileName, float progress) = 0;
        virtual void loadCompositionFinished(const std::vector<MasterInfo>& masters,
                                             const CompositionLayout& layout) = 0;
        virtual void loadCompositionError(const std::string& fileName, BackEndError error) = 0;
        virtual void loadCompositionCanceled(const std::string& fileName) = 0;
        virtual void loadMasterStarted(const std::string& fileName) = 0;
        virtual bool loadMasterProgress(const std::string& fileName, float progress) = 0;
        virtual void loadMasterFinished(const MasterInfo& info) = 0;
        virtual void loadMasterError(const std::string& fileName, BackEndError error) = 0;
        virtual void loadMasterCanceled(const std::string& fileName) = 0;
        // A conversion was asked for (on the asking thread, before it is queued).
        virtual void conversionQueued() {}
        virtual void conversionStarted(const std::string& outputPath) = 0;
        virtual bool conversionProgress(const std::string& fileName, float progress) = 0;
        virtual void conversionFinished(const std::string& outputPath) = 0;
        virtual void conversionError(BackEndError error) = 0;
        virtual void conversionCanceled(const std::string& outputPath) = 0;
    };

    explicit BackEndProxy(IDelegate* delegate);
    // With other storage registrations than the plug-ins' own (tests).
    BackEndProxy(IDelegate* delegate, std::vector<RegistrationFunction> registrations);
    // Runs every queued item first; never call it on the worker.
    ~BackEndProxy() override;
    // For the program's end on a signal: stops the running item as an interrupt does (a conversion
    // saves nothing and leaves no working file) and drops the waiting ones. Any thread.
    void abandonWork();
    BackEndProxy(const BackEndProxy&) = delete;
    BackEndProxy& operator=(const BackEndProxy&) = delete;

    void clear();
    void removeMaster(std::string path);
    void loadMaster(std::string path);
    void loadComposition(std::string path);
    // `ffoaAsStored`: the FFOA is the master's own, unchanged; it is placed from the seconds the
    // master holds, which may lie between frames, as the console places it.
    void convertMaster(const std::string& inputPath, const std::string& outputPath, uint64_t sampleRate,
                       uint64_t start, int64_t ffoa, uint32_t outputFormat, uint32_t sourceFrameRate,
                       uint32_t targetFrameRate, const std::string& language, bool ffoaAsStored = false);
    void convertComposition(const std::string& outputPath, uint64_t sampleRate, uint64_t start, int64_t ffoa,
                            uint32_t outputFormat, uint32_t sourceFrameRate, uint32_t targetFrameRate,
                            const std::vector<ClipSpec>& clips, const std::string& language,
                            const std::string& primaryMasterPath);

    // Converted start, length, end and FFOA texts at the target rate; throws when the FFOA
    // cannot be carried over or the rates have no ratio. An FFOA the output does not keep
    // (`ffoaKept` false) only places the start. `ffoaSeconds`, when not negative, is the FFOA as
    // the master stores it (timecode seconds, maybe between frames) and is placed in place of `ffoa`.
    static ConvertedOutputTimes computeConvertedOutputTimes(double sampleRate, int64_t start, int64_t ffoa,
                                                            int64_t length, FrameRate source, FrameRate target,
                                                            bool ffoaKept = true, double ffoaSeconds = -1.0);
    // Reads the engine's current input: call only while the worker is idle.
    uint64_t samplesTrimmedForFrameBoundaryStart() const;

    IDelegate* delegate() const { return delegate_; }

    // VantorClient
    void onError(BackEndError error) override;
    void onWarning(const std::string& text) override;
    void onInfo(const std::string& text) override;
    void onProgress(float percent, std::string fileName) override;

    static ChannelSummary summariseChannels(const tavrel_storage_master_desc& description);
    static int32_t frameRateFromEngine(uint32_t engineCode);
    static void closeMaster(tavrel_storage_master_i* master);
    static void stripLoggerPrefix(std::string& text);
    static void storageLogCallback(const char* name, const char* message, uint8_t level, void* user);

    static const char* const kStartupFailedText;

private:
    void enqueue(std::unique_ptr<QueueItem> item);
    void workerLoop();
    void process(QueueItem& item);
    void doClear();
    void doLoadMaster(std::string path);
    MasterLoadResult openMaster(std::string path, MasterCache& cache);
    std::optional<MasterInfo> buildMasterInfo(const std::string& path, const MasterHandle& handle);
    void doLoadComposition(const std::string& path);
    CompositionReadResult readComposition(tavrel_storage_sys_s* sys, const std::string& path, MasterCache& cache,
                                          std::function<bool(float)> progress);
    void doConvert(const ConvertItem& item);
    CompositionOpenResult openCompositionForConversion(tavrel_storage_sys_s* sys, const std::vector<ClipSpec>& clips,
                                                       double sampleRate, uint32_t sourceFrameRate, uint64_t start,
                                                       int64_t ffoa, MasterCache& cache,
                                                       const std::string& primaryMasterPath);
    void runConversion(const ConvertItem& item);
    bool outputMayBeReplaced(const std::string& outputPath, const MasterHandle& input);
    void forwardError(BackEndError error);
    void reportCollectedErrors(const std::string& fileName);
    void startCollecting();
    void collectText(const std::string& text);
    void explainOpenFailure(uint8_t status, const std::string& path);

    IDelegate* delegate_;
    Orvane::Logging::Logger logger_;
    Semaphore semaphore_;
    LockedQueue queue_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> abandoned_{false};
    std::unique_ptr<ConversionEngine> engine_;
    StorageSystem storage_;
    std::thread worker_;
    MasterCache masterCache_;
    State state_ = Idle;
    // The master last loaded into the engine by a successful master load.
    std::string engineInputPath_;
    // The engine's parallel resampling may report errors from several threads at once.
    std::mutex errorsMutex_;
    std::vector<std::string> collectedErrors_;
    bool collectingErrors_ = false;
};

}  // namespace Vantor
}  // namespace Orvane
