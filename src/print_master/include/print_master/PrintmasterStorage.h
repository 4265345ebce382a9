#pragma once

// The storage interface of an open master: its audio and per-element event streams, with a
// read/write position in samples. Formats implement it (most through GenericPrintmasterStorage);
// the core's master drives it. A storage keeps a shared pointer to its descriptor.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "print_master/InputControlEvent.h"
#include "print_master/MultiChannelBuffer.h"
#include "print_master/StorageException.h"
#include "tavrel_storage/export.h"

namespace tavrel_storage {

class PrintmasterStorageDesc;

// Progress callback of the framework: fraction 0..1 and the caller's context; false asks to stop.
using ProgressCallback = bool (*)(float fraction, void* context);

// Receives the events a seek or read hands out.
using EventSink = std::function<void(const InputControlEvent&)>;

class TAVREL_STORAGE_API PrintmasterStorage {
public:
    enum AccessMode : uint32_t {
        ReadOnly = 0,
        ReadWrite = 1,  // an existing master opened for update
        Internal = 2,   // what a format records in its base for storages it builds itself
    };

    struct TAVREL_STORAGE_API Exception : StorageException {
        ~Exception() noexcept override;
    };
    struct TAVREL_STORAGE_API FileIoException : Exception {};
    struct TAVREL_STORAGE_API InvalidFormatException : Exception {};
    struct TAVREL_STORAGE_API InvalidPunchPointException : Exception {};
    struct TAVREL_STORAGE_API InvalidSampleFormatException : Exception {};
    struct TAVREL_STORAGE_API InvalidVersionException : Exception {};
    struct TAVREL_STORAGE_API InvalidAccessModeException : Exception {};
    struct TAVREL_STORAGE_API InvalidObjectIdException : Exception {};
    struct TAVREL_STORAGE_API UnsupportedSampleRateException : Exception {};
    struct TAVREL_STORAGE_API RuntimeException : Exception {};

    virtual ~PrintmasterStorage();

    /*  1 */ virtual std::shared_ptr<PrintmasterStorageDesc> getDesc() = 0;
    // Moves the position and hands the state of every element at it to the sink (may be empty).
    /*  2 */ virtual uint64_t seek(uint64_t samplePosition, EventSink sink) = 0;
    // Reads up to count frames into the rows from bufferOffset on and hands out the events that
    // fall due; advances the position; returns the frames read.
    /*  3 */ virtual uint64_t readAudioAndEvents(uint64_t bufferOffset, uint64_t count,
                                                 MultiChannelBuffer<int32_t>& buffer, EventSink sink) = 0;
    /*  4 */ virtual uint64_t readAudioAndEvents(uint64_t bufferOffset, uint64_t count,
                                                 MultiChannelBuffer<float>& buffer, EventSink sink) = 0;
    /*  5 */ virtual uint64_t getEventCount() = 0;
    /*  6 */ virtual uint64_t getPendingEventCount(uint64_t samples) = 0;
    /*  7 */ virtual uint64_t getPendingBedEventCount(uint64_t samples) = 0;
    /*  8 */ virtual uint64_t getSamplesUntilNextUpdate(bool objectsOnly) = 0;
    // Writes count frames at the position, replaces the events of the written span, advances the
    // position; returns the frames written.
    /*  9 */ virtual uint64_t writeAudioAndClearEvents(uint64_t bufferOffset, uint64_t count,
                                                       const MultiChannelBuffer<int32_t>& buffer,
                                                       const std::vector<InputControlEvent>& events) = 0;
    /* 10 */ virtual uint64_t writeAudioAndClearEvents(uint64_t bufferOffset, uint64_t count,
                                                       const MultiChannelBuffer<float>& buffer,
                                                       const std::vector<InputControlEvent>& events) = 0;
    /* 11 */ virtual void writeSync(ProgressCallback progress, void* context) = 0;
    /* 12 */ virtual uint64_t getPosition() = 0;
    /* 13 */ virtual uint64_t getEndPosition() = 0;
    /* 14 */ virtual uint64_t getLength() = 0;
    /* 15 */ virtual bool setArmed(bool armed) = 0;
    /* 16 */ virtual bool getEventAttributeStatic(InputControlEvent& event) = 0;
    /* 17 */ virtual void setEventAttributeStatic(InputControlEvent event) = 0;
};

}  // namespace tavrel_storage
