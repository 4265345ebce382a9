/*
 * Turns positions in a long operation into evenly spaced progress callbacks. An update compares
 * the position with the next fraction due and calls report until it has caught up, so one large
 * jump can produce several callbacks. A callback that returns false sets a flag, which makes that
 * update and later ones return false.
 */
#include "print_master/Progress.h"

#include <algorithm>

namespace tavrel_storage {

// Zero steps would divide by zero, so the step becomes 1.0, the whole range.
Progress::Progress(ProgressCallback callback_, void* context_, uint64_t total_, uint64_t steps_)
    : callback(callback_),
      context(context_),
      total(total_),
      steps(steps_),
      step(steps_ == 0 ? 1.0 : 1.0 / static_cast<double>(steps_))
{
}

Progress::~Progress() = default;

void Progress::report()
{
    if (!callback(static_cast<float>(nextFraction), context))
        cancelled = true;
    nextFraction += step;
}

CounterProgress::CounterProgress(ProgressCallback callback_, void* context_, uint64_t total_, uint64_t steps_)
    : Progress(callback_, context_, total_, steps_)
{
}

bool CounterProgress::update(uint64_t position)
{
    if (!callback)
        return true;
    if (cancelled)
        return false;
    if (position > total)
        return true;
    while (static_cast<double>(position) > static_cast<double>(total) * nextFraction && !cancelled)
        report();
    return !cancelled;
}

namespace {
uint64_t stream_end(std::istream* stream)
{
    if (!stream)
        return 0;
    // The read position is put back after measuring; a failed tellg gives -1, which becomes a
    // length of 0.
    const std::istream::pos_type here = stream->tellg();
    stream->seekg(0, std::ios::end);
    const std::istream::pos_type end = stream->tellg();
    stream->seekg(here);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}
}  // namespace

StreamProgress::StreamProgress(std::istream* stream, ProgressCallback callback_, void* context_, uint64_t steps_)
    : Progress(callback_, context_, stream_end(stream), steps_)
{
}

bool StreamProgress::update(uint64_t position)
{
    if (!callback)
        return true;
    if (cancelled)
        return false;
    // The small addend makes a position exactly on a step count: with total 1000 and 0.25 due,
    // position 250 reports here, while CounterProgress waits for 251.
    const double p = static_cast<double>(std::min(position, total)) + 0.00001;
    while (p >= static_cast<double>(total) * nextFraction && !cancelled) {
        // An empty stream would satisfy the test for ever: it is done once 1 was reported.
        if (total == 0 && nextFraction > 1.0)
            break;
        report();
    }
    return !cancelled;
}

bool progress_range_callback(float fraction, void* context)
{
    auto* range = static_cast<ProgressRange*>(context);
    if (!range)
        return true;
    if (!range->callback) {
        range->cancelled = false;
        return true;
    }
    // With index 2, scale 0.25 and base 0, a fraction of 0.5 becomes (2 + 0.5) * 0.25 = 0.625.
    const float overall = (static_cast<float>(range->index) + fraction) * range->scale + range->base;
    const bool goOn = range->callback(overall, range->context);
    range->cancelled = !goOn;
    return goOn;
}

bool partialProgressCallback(float fraction, void* context)
{
    return progress_range_callback(fraction, context);
}

}  // namespace tavrel_storage
