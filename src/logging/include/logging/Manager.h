// The process-wide owner of the windowed program's logging: logger entries by name, the five
// built-in outputs and the file outputs, defaults, chains, and a background thread that drains
// the chunk queue. Lock order: the manager lock first, then output locks in chain order.
#pragma once

#include "logging/Level.h"
#include "logging/Output.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Orvane::Logging {

class ChunkQueue;

struct LoggerEntry {
    std::string name;
    std::atomic<Level> level;
    bool followsDefaultLevel = true;
    std::atomic<Output*> output;
    bool followsDefaultOutput = true;
    bool withTime = true;
};

class Manager {
public:
    // The singleton, made on first use; process exit calls shutdown on it.
    static Manager& instance();

    // A separate manager (tests); the singleton is made by instance().
    Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;
    ~Manager();

    // Counts a live handle and returns the entry of that name.
    LoggerEntry& getLogger(const char* name);
    // One handle fewer; after shutdown the last one destroys the manager.
    void releaseLogger();
    // Destroys the manager now when no handle is alive, else when the last one is released.
    // The manager must have been made with new (or be the singleton).
    void shutdown();

    void setDefaultLevel(Level level);
    void setDefaultOutput(const std::string& outputName);
    void setLevel(const std::string& loggerName, Level level);
    void setOutput(const std::string& loggerName, const std::string& outputName);
    void followDefaultLevel(const std::string& loggerName);
    void followDefaultOutput(const std::string& loggerName);
    // Every line written to `from` goes to `to` too. A chain that would lead back to an output
    // already in it is refused with std::runtime_error and nothing changes.
    void chain(const std::string& from, const std::string& to);

    // Installs (or with null removes) the receiver of the "CALLBACK" output.
    void setCallback(std::unique_ptr<LogCallback> callback);
    // The lines collected so far by the "STRING" output; the output starts empty again.
    std::string takeStringText();

    // Puts chunks into the queue for the thread to write; false, with nothing put, when they
    // do not fit. Returns after the thread has been woken.
    bool enqueue(const std::uint64_t* chunks, std::size_t count);
    // Returns once the thread has drained the queue after this call (at once when stopped).
    void flush();

    // Call with the manager lock held.
    LoggerEntry& findOrCreateEntry(const std::string& name);

    static void rotateLogFiles(const std::string& fileName, std::uint32_t backupCount);
    static bool fileExists(const std::string& path);

private:
    Output* getOutput(const std::string& name);
    void switchOutput(LoggerEntry& entry, Output* output);
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;     // work queued, or stopping
    std::condition_variable drained_;  // a pass of the thread finished
    std::thread thread_;
    std::map<std::string, std::unique_ptr<LoggerEntry>> loggers_;
    std::map<std::string, std::unique_ptr<Output>> fileOutputs_;
    Level defaultLevel_ = Level::WARN;
    StderrOutput stderrOutput_;
    StdoutOutput stdoutOutput_;
    StrOutput strOutput_;
    SyslogOutput syslogOutput_;
    CallbackOutput callbackOutput_;
    Output* defaultOutput_ = &stderrOutput_;
    const std::uint32_t backupCount_ = 30;
    const bool withTime_ = true;
    std::uint32_t liveHandles_ = 0;
    bool stopping_ = false;
    bool threadDone_ = false;
    bool workPending_ = false;
    std::uint64_t passes_ = 0;
    std::unique_ptr<ChunkQueue> chunkQueue_;
};

}  // namespace Orvane::Logging
