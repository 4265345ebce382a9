/*
 * Owns the logger entries, the outputs and a thread that drains the chunk queue. mutex_ guards the
 * settings, the handle count and the queue, while an output's own mutex guards message writing;
 * where both are needed, mutex_ is taken first. Handles are counted by getLogger and
 * releaseLogger, and the manager deletes itself once shutdown has been asked for and the count is
 * zero. A manager given to shutdown must therefore come from new.
 */
#include "logging/Manager.h"

#include "logging/ChunkQueue.h"
#include "logging/Logger.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace Orvane::Logging {

namespace {

std::once_flag g_once;
std::atomic<Manager*> g_instance{nullptr};

void shutdownInstance() {
    if (Manager* m = g_instance.load()) m->shutdown();
}

}  // namespace

// Built once and not rebuilt: after the destructor clears g_instance, call_once does not run again
// and the null pointer leads to the exception.
Manager& Manager::instance() {
    std::call_once(g_once, [] {
        g_instance.store(new Manager);
        std::atexit(shutdownInstance);
    });
    Manager* m = g_instance.load();
    if (!m) throw std::logic_error("logging has shut down");
    return *m;
}

Manager::Manager() {
    std::lock_guard<std::mutex> lock(mutex_);
    // This static is complete before instance registers the exit handler. Exit work runs in
    // reverse order, so shutdown comes while the standard streams can still be used.
    static std::ios_base::Init standardStreams;
    chunkQueue_ = std::make_unique<ChunkQueue>();
    thread_ = std::thread([this] { run(); });
}

Manager::~Manager() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The thread makes a last drain after seeing stopping_, so the queue must outlive this join.
    if (thread_.joinable()) thread_.join();
    // A failed exchange overwrites its first argument, hence the local copy. g_instance is cleared
    // only if it points to this manager.
    Manager* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
    chunkQueue_.reset();
    loggers_.clear();
    fileOutputs_.clear();
}

// The reference stays valid until the manager is destroyed, since entries are held by unique_ptr
// and not erased earlier. Each call needs one matching releaseLogger.
LoggerEntry& Manager::getLogger(const char* name) {
    std::lock_guard<std::mutex> lock(mutex_);
    LoggerEntry& entry = findOrCreateEntry(name ? name : "");
    ++liveHandles_;
    return entry;
}

void Manager::releaseLogger() {
    bool destroy = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (liveHandles_ > 0) --liveHandles_;
        destroy = stopping_ && liveHandles_ == 0;
    }
    // Done outside the guard's scope, because mutex_ is a member and must not be destroyed while
    // locked.
    if (destroy) delete this;
}

void Manager::shutdown() {
    bool destroy = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;   // already asked; the last handle destroys us
        stopping_ = true;
        destroy = liveHandles_ == 0;
    }
    wake_.notify_all();
    if (destroy) delete this;
}

// The caller holds mutex_. A new entry starts from the defaults in force at that moment.
LoggerEntry& Manager::findOrCreateEntry(const std::string& name) {
    auto found = loggers_.find(name);
    if (found != loggers_.end()) return *found->second;
    auto entry = std::make_unique<LoggerEntry>();
    entry->name = name;
    entry->level.store(defaultLevel_);
    entry->output.store(defaultOutput_);
    entry->withTime = withTime_;
    LoggerEntry& ref = *entry;
    loggers_.emplace(name, std::move(entry));
    return ref;
}

Output* Manager::getOutput(const std::string& name) {
    if (name == "STDERR") return &stderrOutput_;
    if (name == "STDOUT") return &stdoutOutput_;
    if (name == "STRING") return &strOutput_;
    if (name == "CALLBACK") return &callbackOutput_;
    if (name == "SYSLOG") return &syslogOutput_;
    auto found = fileOutputs_.find(name);
    if (found != fileOutputs_.end()) return found->second.get();
    // Runs on the first use of a file name only; FileOutput truncates, so an existing file is
    // moved aside before opening.
    rotateLogFiles(name, backupCount_);
    auto output = std::make_unique<FileOutput>(name);
    Output* ref = output.get();
    fileOutputs_.emplace(name, std::move(output));
    return ref;
}

void Manager::switchOutput(LoggerEntry& entry, Output* output) {
    // Waits for a message in progress on the previous output to end.
    Output* previous = entry.output.load();
    // A Message rechecks the entry's output after locking it, so a change made under this lock
    // means no later message starts on the previous output.
    std::lock_guard<std::mutex> outputLock(previous->mutex());
    entry.output.store(output, std::memory_order_release);
}

void Manager::setDefaultLevel(Level level) {
    std::lock_guard<std::mutex> lock(mutex_);
    defaultLevel_ = level;
    for (auto& [name, entry] : loggers_)
        if (entry->followsDefaultLevel) entry->level.store(level, std::memory_order_relaxed);
}

void Manager::setDefaultOutput(const std::string& outputName) {
    std::lock_guard<std::mutex> lock(mutex_);
    defaultOutput_ = getOutput(outputName);
    for (auto& [name, entry] : loggers_)
        if (entry->followsDefaultOutput) switchOutput(*entry, defaultOutput_);
}

void Manager::setLevel(const std::string& loggerName, Level level) {
    std::lock_guard<std::mutex> lock(mutex_);
    LoggerEntry& entry = findOrCreateEntry(loggerName);
    entry.level.store(level, std::memory_order_relaxed);
    // Detaches the logger from later default changes until followDefaultLevel is called.
    entry.followsDefaultLevel = false;
}

void Manager::setOutput(const std::string& loggerName, const std::string& outputName) {
    std::lock_guard<std::mutex> lock(mutex_);
    Output* output = getOutput(outputName);
    LoggerEntry& entry = findOrCreateEntry(loggerName);
    switchOutput(entry, output);
    entry.followsDefaultOutput = false;
}

void Manager::followDefaultLevel(const std::string& loggerName) {
    std::lock_guard<std::mutex> lock(mutex_);
    LoggerEntry& entry = findOrCreateEntry(loggerName);
    entry.level.store(defaultLevel_, std::memory_order_relaxed);
    entry.followsDefaultLevel = true;
}

void Manager::followDefaultOutput(const std::string& loggerName) {
    std::lock_guard<std::mutex> lock(mutex_);
    LoggerEntry& entry = findOrCreateEntry(loggerName);
    switchOutput(entry, defaultOutput_);
    entry.followsDefaultOutput = true;
}

void Manager::chain(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    Output* a = getOutput(from);
    Output* b = getOutput(to);
    // A loop would make every message on it lock an output twice and never end.
    for (Output* o = b; o; o = o->next())
        if (o == a) throw std::runtime_error("Chaining " + from + " to " + to + " would make a loop");
    // The loop check also rules out a == b, so these are two different mutexes.
    std::lock_guard<std::mutex> lockA(a->mutex());
    std::lock_guard<std::mutex> lockB(b->mutex());
    a->setNext(b);
}

void Manager::setCallback(std::unique_ptr<LogCallback> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> outputLock(callbackOutput_.mutex());
    callbackOutput_.setCallback(std::move(callback));
}

std::string Manager::takeStringText() {
    std::lock_guard<std::mutex> outputLock(strOutput_.mutex());
    return strOutput_.takeText();
}

bool Manager::enqueue(const std::uint64_t* chunks, std::size_t count) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // All or nothing: with 3 slots free, a message of 4 chunks is refused whole and no part of
        // it enters the ring.
        if (count > chunkQueue_->freeSlots()) return false;
        for (std::size_t i = 0; i < count; ++i) chunkQueue_->put(chunks[i]);
        workPending_ = true;
    }
    wake_.notify_all();
    return true;
}

void Manager::flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (threadDone_) {
        chunkQueue_->drain(*this);
        return;
    }
    // run holds mutex_ for a whole pass, so none is under way here and the next one covers
    // everything queued. With passes_ at 7, the wait ends at 8.
    const std::uint64_t target = passes_ + 1;
    workPending_ = true;
    wake_.notify_all();
    drained_.wait(lock, [&] { return passes_ >= target || threadDone_; });
    if (threadDone_) chunkQueue_->drain(*this);
}

void Manager::run() {
    // Waits for work instead of polling: nothing fills the queue in normal running.
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Testing the flags catches requests made before the wait began and ignores spurious
        // wakeups.
        wake_.wait(lock, [&] { return workPending_ || stopping_; });
        workPending_ = false;
        chunkQueue_->drain(*this);
        ++passes_;
        if (stopping_) threadDone_ = true;
        drained_.notify_all();
        if (threadDone_) return;
    }
}

bool Manager::fileExists(const std::string& path) {
    // With an error_code the query reports failure instead of throwing; a failed query counts as
    // no file.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

void Manager::rotateLogFiles(const std::string& fileName, std::uint32_t backupCount) {
    if (!fileExists(fileName)) return;
    auto numbered = [&](std::uint64_t n) { return fileName + "." + std::to_string(n); };
    std::uint64_t n = 1;
    while (fileExists(numbered(n))) ++n;
    std::error_code ec;
    // Goes from the highest number down, so a rename does not land on a file still to be moved.
    // With backupCount 3 and .1 to .3 present, .3 and .2 are removed, .1 becomes .2, and the
    // current file becomes .1.
    for (std::uint64_t k = n - 1; k >= 1; --k) {
        if (k + 1 >= backupCount)
            std::filesystem::remove(numbered(k), ec);
        else
            std::filesystem::rename(numbered(k), numbered(k + 1), ec);
    }
    std::filesystem::rename(fileName, numbered(1), ec);
}

}  // namespace Orvane::Logging
