// Naming, target times and pixel layout of the composition timeline and its overview strip.

#include "ui/composition/CompositionGateway.h"

#if __has_include("ui/conversion/OutputGateway.h")

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "engine/Timecode.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

namespace {

// Pixels taken by each gap before, between and after the clips, so n clips lie among n + 1 gaps.
constexpr int kSeparatorWidth = 24;
// Fixed pixel width of a clip still loading, which layoutClips uses at any zoom instead of its
// sample length.
constexpr int kLoadingClipWidth = 170;
// Lower bound in pixels for a loaded clip, so a very short one stays visible when zoomed far out.
constexpr int kMinimumClipWidth = 20;

// "23:59:59" and the last frame label of a second at the rate.
std::string lastLabelOfDay(FrameRate rate)
{
    // Frame labels count from 0, so a nominal rate of 30 ends at 29 and the text becomes
    // "23:59:59;29" for drop-frame or "23:59:59:29" otherwise. The two digit characters below hold
    // only for a last label from 0 to 99.
    const int last = rate.nominalRate() - 1;
    std::string text = "23:59:59";
    text += rate.isDropFrame() ? ';' : ':';
    text += static_cast<char>('0' + last / 10);
    text += static_cast<char>('0' + last % 10);
    return text;
}

}  // namespace

// Formats with the composition's frame rate and the session's sample rate, not with the rates
// stored in a clip.
QString CompositionGateway::samplesToTimecodeText(Samples samples) const
{
    return QString::fromStdString(timecodeText(compositionFrameRate_, sampleRate(), samples));
}

Samples CompositionGateway::timecodeTextToSessionSamples(const QString& text) const
{
    return timecodeTextToSamples(compositionFrameRate_, sampleRate(), text.toStdString());
}

// Returns the first master whose filename equals the path exactly, or -1 when none does.
int CompositionGateway::masterIndexOf(const QString& path) const
{
    for (int i = 0; i < masters_->items.size(); ++i) {
        if (masters_->items.at(i).filename == path)
            return i;
    }
    return -1;
}

QVector<int> CompositionGateway::clipIndicesOfMaster(const QString& path) const
{
    QVector<int> indices;
    for (int i = 0; i < clips_->items.size(); ++i) {
        if (clips_->items.at(i).filename == path)
            indices.append(i);
    }
    return indices;
}

int CompositionGateway::countClipsOfMaster(const QString& path) const { return clipIndicesOfMaster(path).size(); }

Master CompositionGateway::makeSilenceMaster() const { return Master(sampleRate(), compositionFrameRate_); }

int CompositionGateway::loadedClipCount() const
{
    int count = 0;
    for (const Clip& clip : clips_->items)
        count += clip.loading ? 0 : 1;
    return count;
}

// Relies on the part numbers set by assignClipSuffixes. Part 0 is an unsplit clip and part 1 the
// first piece of a split one, so a file cut into parts 1, 2 and 3 adds its name once. Clips
// without a filename are left out.
QStringList CompositionGateway::masterNamesFromClips() const
{
    QStringList names;
    for (const Clip& clip : clips_->items) {
        if (!clip.filename.isEmpty() && clip.partNumber <= 1)
            names.append(clip.name);
    }
    return names;
}

// Uses the same filter as masterNamesFromClips, so entry i of both lists comes from the same clip.
// Keep the two conditions alike.
QStringList CompositionGateway::masterPathsFromClips() const
{
    QStringList paths;
    for (const Clip& clip : clips_->items) {
        if (!clip.filename.isEmpty() && clip.partNumber <= 1)
            paths.append(clip.filename);
    }
    return paths;
}

// Tells apart clips that share a name. It sorts indices rather than the clips, so the timeline
// order is untouched, then walks the runs of equal names and, inside them, the groups of equal
// filenames. If one name is used by file f1 once and by file f2 twice, f1 gets letter 1 and part
// 0, and the f2 clips get letter 2 with parts 1 and 2.
void CompositionGateway::assignClipSuffixes()
{
    QVector<Clip>& clips = clips_->items;
    std::vector<int> order(static_cast<size_t>(clips.size()));
    std::iota(order.begin(), order.end(), 0);
    // Name and filename come first so that runs and groups are contiguous. The trim points then
    // number the parts in source order, and the index settles full ties, which makes the result
    // the same on each call.
    std::sort(order.begin(), order.end(), [&clips](int a, int b) {
        const Clip& x = clips.at(a);
        const Clip& y = clips.at(b);
        if (x.name != y.name)
            return x.name < y.name;
        if (x.filename != y.filename)
            return x.filename < y.filename;
        if (x.trimmedStart != y.trimmedStart)
            return x.trimmedStart < y.trimmedStart;
        if (x.trimmedEnd != y.trimmedEnd)
            return x.trimmedEnd < y.trimmedEnd;
        return a < b;
    });
    size_t run = 0;
    while (run < order.size()) {
        size_t runEnd = run + 1;
        while (runEnd < order.size() && clips.at(order[runEnd]).name == clips.at(order[run]).name)
            ++runEnd;
        // A name used once needs neither letter nor part. Both are reset because an earlier layout
        // may have set them.
        if (runEnd - run == 1) {
            clips[order[run]].letterIndex = 0;
            clips[order[run]].partNumber = 0;
        } else {
            int letter = 1;
            size_t sub = run;
            while (sub < runEnd) {
                size_t subEnd = sub + 1;
                while (subEnd < runEnd && clips.at(order[subEnd]).filename == clips.at(order[sub]).filename)
                    ++subEnd;
                if (subEnd - sub == 1) {
                    clips[order[sub]].letterIndex = letter;
                    clips[order[sub]].partNumber = 0;
                    ++letter;
                } else {
                    // When a single file supplies the whole run, parts alone tell the clips apart
                    // and the letter stays 0. Otherwise the group takes the next letter.
                    const bool wholeRun = sub == run && subEnd == runEnd;
                    const int used = wholeRun ? 0 : letter;
                    int part = 1;
                    for (size_t k = sub; k < subEnd; ++k) {
                        clips[order[k]].letterIndex = used;
                        clips[order[k]].partNumber = part++;
                    }
                    letter = used + 1;
                }
                sub = subEnd;
            }
        }
        run = runEnd;
    }
}

// Places the clips end to end from sourceStart_, each starting where the previous one ended.
// Without a valid frame rate and a sample rate it returns before changing anything, so the earlier
// times stay.
void CompositionGateway::computeTargetTimes()
{
    if (!compositionFrameRate_.isValid() || sampleRate() == 0.0)
        return;
    universeStart_ = sourceStart_;
    universeEnd_ = sourceStart_;
    crossingMidnight_ = false;
    // The timeline may reach the sample of the day's last frame label but not pass it. Ending
    // exactly there does not count as crossing midnight.
    const Samples limit = timecodeTextToSessionSamples(QString::fromStdString(lastLabelOfDay(compositionFrameRate_)));
    for (Clip& clip : clips_->items) {
        clip.targetStart = universeEnd_;
        // A loading clip adds no length, so its target start and end are equal and its successor
        // begins at the same sample.
        if (!clip.loading) {
            universeEnd_ += clip.trimmedEnd - clip.trimmedStart;
            if (universeEnd_ > limit) {
                // From here the end is pinned: this clip's target range is shorter than its
                // trimmed range, and later ones collapse to zero length at the limit.
                universeEnd_ = limit;
                crossingMidnight_ = true;
            }
        }
        clip.targetEnd = universeEnd_;
    }
    emit universeStartTimeCodeChanged();
    emit universeEndTimeCodeChanged();
    emit universeDurationTimeCodeChanged();
}

// Marks the bounds as -1 when there are no clips. Otherwise the target times must be computed
// first, since the output times are derived from the new start and end; -1 also stands for a
// disabled FFOA.
void CompositionGateway::updateUniverseTimes()
{
    if (clips_->items.isEmpty()) {
        universeStart_ = -1;
        universeEnd_ = -1;
        emit universeStartTimeCodeChanged();
        emit universeEndTimeCodeChanged();
        emit universeDurationTimeCodeChanged();
        return;
    }
    computeTargetTimes();
    updateConvertedOutputTimes(universeStart_, outputFfoaEnabled() ? outputFfoaSamples() : -1,
                               universeEnd_ - universeStart_, compositionFrameRate_);
    emit crossingMidnightBoundaryChanged();
}

// Finds the pixels per sample at which the loaded clips fill the width, given a minimum width per
// clip and a gap on both sides of each. With width 100, minimum 5, gap 2 and lengths 10 and 990,
// 94 pixels are available. The first scale of 0.094 leaves the short clip under 5, so it is given
// 5 and the other 89 / 990, about 0.09. Returns 0 when there is nothing to scale.
float CompositionGateway::computeFitScale(float width, float minimumWidth, float gap) const
{
    if (width < 1.0f || clips_->items.isEmpty())
        return 0.0f;
    int count = 0;
    Samples total = 0;
    Samples longest = 0;
    for (const Clip& clip : clips_->items) {
        if (clip.loading)
            continue;
        const Samples length = clip.targetEnd - clip.targetStart;
        ++count;
        total += length;
        longest = std::max(longest, length);
    }
    if (total == 0)
        return 0.0f;
    const float available = width - static_cast<float>(count + 1) * gap;
    float scale = available / static_cast<float>(total);
    // The minimum widths alone use up the space, so no scale can fit. The longest clip is set to
    // the minimum, and the caller raises the shorter ones to it.
    if (static_cast<float>(count) * minimumWidth >= available)
        return longest > 0 ? minimumWidth / static_cast<float>(longest) : 0.0f;
    int previousSmall = 0;
    // Reserving the minimum for small clips lowers the scale for the rest, which can push more
    // clips under the minimum. The loop repeats until the number of small clips settles, with ten
    // rounds as a cap.
    for (int round = 0; round < 10; ++round) {
        int small = 0;
        Samples large = 0;
        for (const Clip& clip : clips_->items) {
            if (clip.loading)
                continue;
            const Samples length = clip.targetEnd - clip.targetStart;
            if (minimumWidth > static_cast<float>(length) * scale)
                ++small;
            else
                large += length;
        }
        const float rest = available - static_cast<float>(small) * minimumWidth;
        // Every clip below the minimum: the last scale stands.
        if (large == 0)
            break;
        scale = rest / static_cast<float>(large);
        if (small == previousSmall)
            break;
        previousSmall = small;
    }
    return scale;
}

// Assigns pixel positions from left to right, alternating gap and clip. With no trim offset, a
// first clip 100 pixels wide sits at 24, the next separator at 124 and the next clip at 148.
// Target times must be current, because the widths come from them.
void CompositionGateway::layoutClips()
{
    assignClipSuffixes();
    const int n = clips_->items.size();
    if (n == 0) {
        if (totalClipsSize_ != 0) {
            totalClipsSize_ = 0;
            emit totalClipsSizeChanged();
        }
        emit mastersNamesFromClipsChanged();
        return;
    }
    int64_t x = trimSide_ != 0 ? trimLeftExtension_ : 0;
    // Runs one step past the last clip to place the closing separator. x is 64-bit and is
    // saturated only when stored, so a long timeline does not wrap.
    for (int i = 0; i <= n; ++i) {
        if (i < separators_->items.size())
            separators_->items[i].pos = saturatingInt32(static_cast<double>(x));
        x += kSeparatorWidth;
        if (i < n) {
            Clip& clip = clips_->items[i];
            clip.pos = saturatingInt32(static_cast<double>(x));
            int64_t size = kLoadingClipWidth;
            if (!clip.loading) {
                const int64_t pixels = (clip.targetEnd - clip.targetStart) * scaleNumerator_ / samplesPerPixel_;
                size = std::max<int64_t>(kMinimumClipWidth, pixels);
            }
            // Keeps the content within the view's 32-bit pixels.
            size = std::min<int64_t>(size, std::numeric_limits<int32_t>::max() / 256);
            clip.size = static_cast<int32_t>(size);
            x += size;
        }
    }
    clips_->notifyRowsChanged(0, n - 1);
    if (!separators_->items.isEmpty())
        separators_->notifyRowsChanged(0, separators_->items.size() - 1);
    const int32_t dropPos = saturatingInt32(static_cast<double>(x));
    if (dropPos != dropInfoPos_) {
        dropInfoPos_ = dropPos;
        emit dropInfoPosChanged();
    }
    // Leaves 180 pixels after the last separator. One clip of 100 pixels gives x = 148 and a total
    // of 328.
    int64_t total = static_cast<int64_t>(static_cast<double>(x) + 170.0) + 10;
    // During a trim the content must also cover the shifted viewport and reach trimMaxX_, so the
    // total can only grow here.
    if (trimSide_ != 0) {
        if (trimLeftExtension_ != 0 && trimLeftExtension_ + flickableWidth_ > static_cast<float>(total))
            total = static_cast<int64_t>(trimLeftExtension_ + flickableWidth_);
        total = std::max<int64_t>(total, trimMaxX_);
    }
    const int32_t total32 = saturatingInt32(static_cast<double>(total));
    if (total32 != totalClipsSize_) {
        totalClipsSize_ = total32;
        emit totalClipsSizeChanged();
    }
    // Sent on each layout, since new part numbers can change which clips masterNamesFromClips
    // returns.
    emit mastersNamesFromClipsChanged();
}

// Rebuilds the overview strip from the loaded clips. The minimum of 5 and gap of 2 passed to
// computeFitScale must match the values used in the loop, or the segments will not fill the strip.
void CompositionGateway::layoutSegments()
{
    const float scale = computeFitScale(universeWidth_, 5.0f, 2.0f);
    const int count = loadedClipCount();
    // A single loaded clip needs no scale, as it takes the whole width less 2 pixels at each end.
    // With any other count, a scale of 0 means an empty strip.
    if (scale == 0.0f && count != 1) {
        segments_->beginResetModel();
        segments_->items.clear();
        segments_->endResetModel();
        return;
    }
    segments_->beginResetModel();
    segments_->items.clear();
    float x = 2.0f;
    for (int i = 0; i < clips_->items.size(); ++i) {
        const Clip& clip = clips_->items.at(i);
        if (clip.loading)
            continue;
        float width =
            count == 1 ? universeWidth_ - 4.0f : static_cast<float>(clip.targetEnd - clip.targetStart) * scale;
        width = std::max(width, 5.0f);
        Segment segment;
        segment.isSilence = clip.isSilence;
        segment.pos = static_cast<int32_t>(lroundf(x));
        // Taking the size from two rounded edges keeps rounding errors from adding up. Two
        // segments 10.4 wide starting at 2.0 and 14.4 get sizes 10 and 11, with a 2 pixel gap
        // between them.
        segment.size = static_cast<int32_t>(lroundf(x + width)) - segment.pos;
        // Loading clips are skipped, so a segment's row can differ from its clip's index, which is
        // therefore stored.
        segment.clipIdx = i;
        segments_->items.append(segment);
        x += width + 2.0f;
    }
    segments_->endResetModel();
    if (!segments_->items.isEmpty())
        segments_->notifyRowsChanged(0, segments_->items.size() - 1);
}

// Runs the whole update in dependency order: target times, then zoom, then the two layouts that
// read them. The selected clip is copied after the layouts so that it carries the new suffixes,
// position and size.
void CompositionGateway::refreshTimeline()
{
    if (compositionFrameRate_.isValid() && sampleRate() != 0.0)
        updateUniverseTimes();
    if (autoFit_)
        applyZoom();
    layoutClips();
    updateZoomFromScale();
    layoutSegments();
    updateSelectedClip();
    emit isConvertEnabledChanged();
    // Automatic fitting stays on only while the number of clips equals loadingClipCount_.
    if (autoFit_ && clips_->items.size() != loadingClipCount_)
        autoFit_ = false;
    resetHover();
}

// selectedClip_ is a copy, so it goes stale after any change to the list until this runs. An index
// out of range yields a default Clip.
void CompositionGateway::updateSelectedClip()
{
    if (selectedClipIndex_ >= 0 && selectedClipIndex_ < clips_->items.size())
        selectedClip_ = clips_->items.at(selectedClipIndex_);
    else
        selectedClip_ = Clip();
    emit selectedClipChanged();
    emit selectedClipCanBeSplitChanged();
    emit selectedClipCanBeResetChanged();
}

bool CompositionGateway::hasSelectedClip() const
{
    return selectedClipIndex_ >= 0 && selectedClipIndex_ < clips_->items.size();
}

bool CompositionGateway::selectedClipIsSilence() const
{
    return hasSelectedClip() && clips_->items.at(selectedClipIndex_).isSilence;
}

bool CompositionGateway::selectedClipCanBeReset() const
{
    return selectedClip_.trimmedStart != selectedClip_.alignedStart ||
           selectedClip_.trimmedEnd != selectedClip_.alignedEnd;
}

// Needs at least two nominal frames, one for each side of the cut. At 48000 samples and a nominal
// rate of 30, a frame counts as 1600 samples, so the clip must hold 3200. A nominal rate of 0 is
// refused before the division.
bool CompositionGateway::selectedClipCanBeSplit() const
{
    if (!hasSelectedClip())
        return false;
    const Clip& clip = clips_->items.at(selectedClipIndex_);
    const int nominal = clip.frameRate.nominalRate();
    if (nominal == 0)
        return false;
    const Samples frame = static_cast<Samples>(clip.sampleRate / nominal);
    return clip.trimmedEnd - clip.trimmedStart >= 2 * frame;
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane

#endif
