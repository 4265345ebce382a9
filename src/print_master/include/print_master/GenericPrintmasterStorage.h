#pragma once

// Common base of the formats' storages: position, end and sample rate, one ObjectControlStream
// per element id, the event-related storage operations, and writeEvents, which replaces the
// events of a written span. A format adds its audio, its files and operations 1-4 and 9-11.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "print_master/ObjectControlStream.h"
#include "print_master/PrintmasterStorage.h"
#include "tavrel_storage/export.h"

struct tavrel_storage_sys_s;

namespace tavrel_storage {

class TAVREL_STORAGE_API GenericPrintmasterStorage : public PrintmasterStorage {
public:
    using Streams = std::map<uint32_t, std::shared_ptr<ObjectControlStream>>;

    GenericPrintmasterStorage(tavrel_storage_sys_s* sys, double sampleRate, bool sizeDrivenDecorrelation,
                              uint64_t endPosition, bool fixedLength, AccessMode accessMode);
    ~GenericPrintmasterStorage() override;

    uint64_t getEventCount() override;
    uint64_t getPendingEventCount(uint64_t samples) override;
    uint64_t getPendingBedEventCount(uint64_t samples) override;
    uint64_t getSamplesUntilNextUpdate(bool objectsOnly) override;
    uint64_t getPosition() override;
    uint64_t getEndPosition() override;
    uint64_t getLength() override;
    bool setArmed(bool armed) override;
    bool getEventAttributeStatic(InputControlEvent& event) override;
    void setEventAttributeStatic(InputControlEvent event) override;

    double getSampleRate() const { return sampleRate; }
    tavrel_storage_sys_s* getSys() const { return sys; }
    const Streams& getStreams() const { return streams; }

    // Replaces the events of [position, position + count) of every stream by the given ones;
    // after the span the state in force before goes on. Does not move the position.
    void writeEvents(uint64_t count, const std::vector<InputControlEvent>& events);

protected:
    // Samples from the position that the pending counts look at.
    uint64_t pendingSpan(uint64_t samples) const;

    tavrel_storage_sys_s* sys;
    AccessMode accessMode;
    uint64_t position = 0;
    uint64_t endPosition;
    double sampleRate;
    bool fixedLength;
    bool metadataDirty = true;
    bool sizeDrivenDecorrelation;
    Streams streams;

private:
    std::vector<const InputControlEvent*> sortedScratch_;  // reused by writeEvents
};

}  // namespace tavrel_storage
