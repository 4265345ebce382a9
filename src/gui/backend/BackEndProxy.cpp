/*
 * Requests from the program become queue items that one worker thread runs in order, so the engine
 * and the cache of open masters are used for loading, converting and clearing on that thread. A
 * public call pushes an item and releases the semaphore, and process picks the handler by the
 * item's type and sets state_. That state decides which delegate method later hears of progress
 * and errors, so it must be set before anything can fail. The first item queued after a successful
 * start is a clear, which builds the engine. Engine and storage messages come back through the
 * on... callbacks, where errors are either forwarded at once or gathered into one report.
 */
#include "backend/BackEndProxy.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "engine/TestStop.h"

namespace Orvane {
namespace Vantor {

using Orvane::Logging::End;
using Orvane::Logging::Level;

namespace {

void logAt(const Orvane::Logging::Logger& logger, Level level, const std::string& text)
{
    // A larger level value means a more talkative logger.
    if (logger.level() >= level)
        logger << level << text << End();
}

}  // namespace

const char* const BackEndProxy::kStartupFailedText = "Failed to initialize Tavrel storage framework. Cannot proceed.";

// ---- MasterHandle

MasterHandle::MasterHandle() : deleter_(&BackEndProxy::closeMaster) {}

MasterHandle::MasterHandle(tavrel_storage_master_i* master, const tavrel_storage_master_desc* description)
    : deleter_(&BackEndProxy::closeMaster), master_(master), description_(description)
{
}

// The source is left empty, so its destructor closes nothing and the master is closed once.
MasterHandle::MasterHandle(MasterHandle&& other) noexcept
    : deleter_(other.deleter_), master_(other.master_), description_(other.description_)
{
    other.master_ = nullptr;
    other.description_ = nullptr;
}

MasterHandle& MasterHandle::operator=(MasterHandle&& other) noexcept
{
    // Without this test a self-move would close the master it is meant to keep.
    if (this != &other) {
        // The master held so far must go through its own deleter, so this comes before deleter_ is
        // overwritten.
        reset();
        deleter_ = other.deleter_;
        master_ = other.master_;
        description_ = other.description_;
        other.master_ = nullptr;
        other.description_ = nullptr;
    }
    return *this;
}

MasterHandle::~MasterHandle()
{
    reset();
}

void MasterHandle::reset()
{
    tavrel_storage_master_i* master = master_;
    // The fields are emptied before the deleter runs, so a second reset finds nothing to close.
    // The description is only forgotten here, not freed.
    master_ = nullptr;
    description_ = nullptr;
    if (master && deleter_)
        deleter_(master);
}

// ---- LockedQueue

void LockedQueue::push(Element item)
{
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
}

bool LockedQueue::empty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.empty();
}

// The reference is used after the lock is gone. That holds because the worker is the one that
// pops, and producers only add at the back.
LockedQueue::Element& LockedQueue::front()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty())
        throw std::logic_error("front() called on an empty queue");
    return items_.front();
}

void LockedQueue::pop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty())
        throw std::logic_error("pop() called on an empty queue");
    items_.pop_front();
}

// ---- Semaphore

Semaphore::Semaphore(uint32_t timeoutMs) : timeoutMs_(timeoutMs) {}

Semaphore::~Semaphore()
{
    release(kMaximum);
}

void Semaphore::release(int64_t n)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The count stops at kMaximum; releases beyond it are lost, not carried over.
        count_ = std::min<int64_t>(kMaximum, count_ + n);
    }
    // Everyone is woken because n may exceed one; waiters that find the count back at 0 go on
    // sleeping.
    condition_.notify_all();
}

bool Semaphore::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutMs_ == kInfinite) {
        condition_.wait(lock, [this] { return count_ > 0; });
    } else if (!condition_.wait_for(lock, std::chrono::milliseconds(timeoutMs_), [this] { return count_ > 0; })) {
        // A timeout takes nothing from the count.
        return false;
    }
    --count_;
    return true;
}

// ---- BackEndProxy: construction, queue, worker

BackEndProxy::BackEndProxy(IDelegate* delegate) : BackEndProxy(delegate, StorageSystem::pluginRegistrations()) {}

BackEndProxy::BackEndProxy(IDelegate* delegate, std::vector<RegistrationFunction> registrations)
    : delegate_(delegate), logger_("BackEndProxy"), semaphore_(Semaphore::kInfinite), storage_(std::move(registrations))
{
    // The worker waits for the first request, so every member is ready before it touches one.
    worker_ = std::thread(&BackEndProxy::workerLoop, this);
    // After a failed start no clear is queued, so engine_ stays null and process answers each
    // later load or conversion with the start-up text.
    if (storage_.init() != 0) {
        onError(BackEndError(BackEndError::ConversionFailed, {kStartupFailedText}));
        logAt(logger_, Level::ERROR, kStartupFailedText);
        return;
    }
    // Queued before the constructor returns, so the engine exists before the caller's first
    // request runs.
    clear();
    // The level 4 is what storageLogCallback treats as information; the proxy itself travels as
    // the user pointer.
    storage_.setLogCallback(&BackEndProxy::storageLogCallback, this, 4);
}

void BackEndProxy::abandonWork()
{
    // The flag goes first: when the stop makes the running item fail, the worker already skips the
    // ones behind it. Nothing here clears it again.
    abandoned_.store(true);
    // Steps that report no progress hear of it through the storage.
    tavrel_storage_sys_stop(storage_.handle(), 1);
}

BackEndProxy::~BackEndProxy()
{
    // Set before the release, so the worker woken by it sees the flag. The join then waits until
    // the queue has drained.
    stop_.exchange(true);
    semaphore_.release(1);
    if (worker_.joinable())
        worker_.join();
    collectedErrors_.clear();
    // Cached masters are closed while the storage system still exists.
    masterCache_.clear();
    storage_.destroy();
    engine_.reset();
}

void BackEndProxy::enqueue(std::unique_ptr<QueueItem> item)
{
    // The item must be in the queue before the semaphore is released, or the worker could wake,
    // find nothing and sleep again with the item left waiting.
    queue_.push(std::move(item));
    semaphore_.release(1);
}

void BackEndProxy::clear()
{
    enqueue(std::make_unique<ClearItem>());
}

void BackEndProxy::removeMaster(std::string path)
{
    // Going through the queue keeps the erase on the worker thread and behind loads already
    // requested.
    enqueue(std::make_unique<RemoveMasterItem>(std::move(path)));
}

void BackEndProxy::loadMaster(std::string path)
{
    enqueue(std::make_unique<LoadItem>(std::move(path), 0));
}

void BackEndProxy::loadComposition(std::string path)
{
    enqueue(std::make_unique<LoadItem>(std::move(path), 1));
}

void BackEndProxy::convertMaster(const std::string& inputPath, const std::string& outputPath, uint64_t sampleRate,
                                 uint64_t start, int64_t ffoa, uint32_t outputFormat, uint32_t sourceFrameRate,
                                 uint32_t targetFrameRate, const std::string& language, bool ffoaAsStored)
{
    auto item = std::make_unique<ConvertItem>();
    item->inputPath = inputPath;
    item->outputPath = outputPath;
    item->outputFormat = outputFormat;
    item->sampleRate = sampleRate;
    item->start = start;
    item->ffoa = ffoa;
    item->ffoaAsStored = ffoaAsStored;
    item->sourceFrameRate = sourceFrameRate;
    item->targetFrameRate = targetFrameRate;
    item->language = language;
    // Told on the caller's thread before the item is queued, so the delegate knows of the
    // conversion before its first progress or error can arrive.
    delegate_->conversionQueued();
    enqueue(std::move(item));
}

void BackEndProxy::convertComposition(const std::string& outputPath, uint64_t sampleRate, uint64_t start,
                                      int64_t ffoa, uint32_t outputFormat, uint32_t sourceFrameRate,
                                      uint32_t targetFrameRate, const std::vector<ClipSpec>& clips,
                                      const std::string& language, const std::string& primaryMasterPath)
{
    auto item = std::make_unique<ConvertItem>();
    item->outputPath = outputPath;
    item->outputFormat = outputFormat;
    item->sampleRate = sampleRate;
    item->start = start;
    item->ffoa = ffoa;
    item->sourceFrameRate = sourceFrameRate;
    item->targetFrameRate = targetFrameRate;
    item->clips = clips;
    item->language = language;
    item->primaryMasterPath = primaryMasterPath;
    delegate_->conversionQueued();
    enqueue(std::move(item));
}

void BackEndProxy::workerLoop()
{
    // The stop flag is looked at only once the queue is empty, so every request queued before
    // the destructor runs, even when the worker had not yet reached its first wait.
    for (;;) {
        // One wake-up drains the whole queue, so counts can be left over. With three requests
        // queued before the first wait, that wait takes one count and runs all three; the next two
        // waits return at once and find the queue empty.
        semaphore_.wait();
        while (!queue_.empty()) {
            // The emptied entry stays in front until the request has run, so the queue does not
            // look empty while work is going on.
            std::unique_ptr<QueueItem> item = std::move(queue_.front());
            // An exception leaving a thread's function would end the program.
            try {
                if (item && !abandoned_.load())
                    process(*item);
            } catch (const std::exception& e) {
                // A step that fails unexpectedly drops its item; the program goes on.
                logAt(logger_, Level::ERROR, std::string("Request failed: ") + e.what());
            } catch (...) {
                logAt(logger_, Level::ERROR, "Request failed");
            }
            queue_.pop();
            item.reset();
        }
        if (stop_.load() && queue_.empty())
            return;
    }
}

void BackEndProxy::process(QueueItem& item)
{
    if (auto* load = dynamic_cast<LoadItem*>(&item)) {
        if (load->kind == 1) {
            // Set before the engine check, because forwardError chooses the delegate method by it.
            state_ = LoadingComposition;
            if (!engine_) {
                forwardError(BackEndError(BackEndError::ConversionFailed, {kStartupFailedText, load->path}));
                return;
            }
            doLoadComposition(load->path);
        } else {
            state_ = LoadingMaster;
            if (!engine_) {
                forwardError(BackEndError(BackEndError::ConversionFailed, {kStartupFailedText, load->path}));
                return;
            }
            doLoadMaster(load->path);
        }
    } else if (auto* convert = dynamic_cast<ConvertItem*>(&item)) {
        state_ = Converting;
        if (!engine_) {
            forwardError(BackEndError(BackEndError::ConversionFailed, {kStartupFailedText, convert->outputPath}));
            return;
        }
        doConvert(*convert);
    } else if (dynamic_cast<ClearItem*>(&item)) {
        // In this state progress and forwarded errors reach no delegate method.
        state_ = Idle;
        doClear();
    } else if (auto* remove = dynamic_cast<RemoveMasterItem*>(&item)) {
        masterCache_.erase(remove->path);
    }
}

void BackEndProxy::doClear()
{
    masterCache_.clear();
    // The new engine is complete before the swap, so if its construction throws, the old one stays
    // in place. Otherwise the old one is destroyed on return.
    auto engine = std::make_unique<ConversionEngine>(storage_.handle(), 0, true, this);
    engine_.swap(engine);
}

uint64_t BackEndProxy::samplesTrimmedForFrameBoundaryStart() const
{
    return engine_ ? engine_->samplesTrimmedForFrameBoundaryStart() : 0;
}

// ---- engine callbacks and error reporting

void BackEndProxy::onError(BackEndError error)
{
    std::string text;
    try {
        text = error.argument(0);
    } catch (const std::exception&) {
        // Every error we raise carries its message; an engine error without one still counts.
    }
    logAt(logger_, Level::ERROR, text);
    {
        // Resampler threads may report at the same time, hence the lock. While collecting, a
        // repeated text is kept once and nothing is forwarded yet.
        std::lock_guard<std::mutex> lock(errorsMutex_);
        if (collectingErrors_) {
            if (std::find(collectedErrors_.begin(), collectedErrors_.end(), text) == collectedErrors_.end())
                collectedErrors_.push_back(text);
            return;
        }
    }
    // Called after the lock is released, so a delegate that causes another error does not
    // deadlock.
    forwardError(error);
}

void BackEndProxy::onWarning(const std::string& text)
{
    logAt(logger_, Level::WARN, text);
}

void BackEndProxy::onInfo(const std::string& text)
{
    logAt(logger_, Level::INFO, text);
}

void BackEndProxy::onProgress(float percent, std::string fileName)
{
    // Audio written: the output's working and claim files are there.
    if (state_ == Converting && percent > 0.0f)
        stop_at_test_step("writing");
    // Once work is abandoned the delegate is no longer asked; every report just interrupts the
    // engine again.
    if (abandoned_.load()) {
        if (engine_)
            engine_->interrupt();
        return;
    }
    // The delegate takes 0 to 1, so 50 percent arrives as 0.5.
    const float fraction = percent / 100.0f;
    bool goOn = true;
    switch (state_) {
    case LoadingMaster:
        goOn = delegate_->loadMasterProgress(fileName, fraction);
        break;
    case LoadingComposition:
    case Converting:
        goOn = delegate_->conversionProgress(fileName, fraction);
        break;
    default:
        return;
    }
    // A delegate returning false asks for the operation to be cancelled.
    if (!goOn && engine_)
        engine_->interrupt();
}

void BackEndProxy::forwardError(BackEndError error)
{
    // Argument 1 is the file by convention; an error without one is reported with an empty name.
    const std::string fileName = error.findArgument(1).value_or(std::string());
    switch (state_) {
    case LoadingMaster:
        delegate_->loadMasterError(fileName, error);
        break;
    case LoadingComposition:
        delegate_->loadCompositionError(fileName, error);
        break;
    case Converting:
        delegate_->conversionError(error);
        break;
    default:
        break;
    }
}

void BackEndProxy::startCollecting()
{
    std::lock_guard<std::mutex> lock(errorsMutex_);
    collectingErrors_ = true;
    collectedErrors_.clear();
}

void BackEndProxy::collectText(const std::string& text)
{
    logAt(logger_, Level::ERROR, text);
    std::lock_guard<std::mutex> lock(errorsMutex_);
    // Added whether or not collecting is on, but startCollecting discards whatever was there
    // before it.
    if (std::find(collectedErrors_.begin(), collectedErrors_.end(), text) == collectedErrors_.end())
        collectedErrors_.push_back(text);
}

void BackEndProxy::reportCollectedErrors(const std::string& fileName)
{
    std::string message;
    {
        std::lock_guard<std::mutex> lock(errorsMutex_);
        // Each text is copied, since stripping the prefix changes it.
        for (std::string text : collectedErrors_) {
            stripLoggerPrefix(text);
            message += text;
            message += '\n';
        }
        // Drops the last line break, so two texts "a" and "b" give "a", a break and "b".
        if (!message.empty())
            message.pop_back();
        collectingErrors_ = false;
        collectedErrors_.clear();
    }
    // Sent outside the lock and after collecting has ended, even when nothing was collected; the
    // message is then empty.
    forwardError(BackEndError(BackEndError::StorageLogError, {message, fileName}));
}

void BackEndProxy::stripLoggerPrefix(std::string& text)
{
    const std::size_t p = text.find(" - ");
    // The separator is three characters long: "reader - bad header" becomes "bad header". A text
    // without it stays whole.
    if (p != std::string::npos)
        text.erase(0, p + 3);
}

void BackEndProxy::storageLogCallback(const char* name, const char* message, uint8_t level, void* user)
{
    auto* proxy = static_cast<BackEndProxy*>(user);
    if (!proxy)
        return;
    // Either pointer may be null and then counts as empty. The separator is the one
    // stripLoggerPrefix looks for.
    const std::string text = std::string(name ? name : "") + " - " + (message ? message : "");
    switch (level) {
    case 1:
    case 2:
        // This error carries no file name; when it is collected, reportCollectedErrors supplies
        // one.
        static_cast<VantorClient*>(proxy)->onError(BackEndError(BackEndError::StorageLogError, {text}));
        break;
    case 3:
        proxy->onWarning(text);
        break;
    case 4:
        proxy->onInfo(text);
        break;
    case 5:
        logAt(proxy->logger_, Level::DEBUG, text);
        break;
    case 6:
        logAt(proxy->logger_, Level::TRACE, text);
        break;
    default:
        break;
    }
}

}  // namespace Vantor
}  // namespace Orvane
