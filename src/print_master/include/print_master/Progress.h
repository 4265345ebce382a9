#pragma once

// Progress sinks over the framework's plain progress callback: they report the fractions 0,
// step, 2 x step, ... as a position passes them, and remember a cancel (a false answer) for good.

#include <cstdint>
#include <istream>

#include "print_master/PrintmasterStorage.h"
#include "tavrel_storage/export.h"

namespace tavrel_storage {

class TAVREL_STORAGE_API Progress {
public:
    Progress(ProgressCallback callback, void* context, uint64_t total, uint64_t steps);
    virtual ~Progress();
    // True: go on.
    virtual bool update(uint64_t position) = 0;

    bool isCancelled() const { return cancelled; }

    ProgressCallback callback;  // may be null
    void* context;
    uint64_t total;  // position that stands for the fraction 1
    uint64_t steps;
    double nextFraction = 0.0;
    double step;
    bool cancelled = false;

protected:
    // Reports the next fraction and moves on.
    void report();
};

// Reports only fractions strictly below position / total.
class TAVREL_STORAGE_API CounterProgress : public Progress {
public:
    CounterProgress(ProgressCallback callback, void* context, uint64_t total, uint64_t steps);
    bool update(uint64_t position) override;
};

// Total = the end of the stream; reaches the fraction 1 at the end.
class TAVREL_STORAGE_API StreamProgress : public Progress {
public:
    StreamProgress(std::istream* stream, ProgressCallback callback, void* context, uint64_t steps);
    bool update(uint64_t position) override;
};

// Maps the progress of one phase into a part of an overall range: the caller's callback sees
// (index + fraction) x scale + base.
struct TAVREL_STORAGE_API ProgressRange {
    float base = 0.0f;
    float scale = 1.0f;
    uint32_t index = 0;
    ProgressCallback callback = nullptr;
    void* context = nullptr;
    bool cancelled = false;
};
using PartialProgress = ProgressRange;

// context is a ProgressRange*; usable wherever a ProgressCallback is.
TAVREL_STORAGE_API bool progress_range_callback(float fraction, void* context);
TAVREL_STORAGE_API bool partialProgressCallback(float fraction, void* context);

}  // namespace tavrel_storage
