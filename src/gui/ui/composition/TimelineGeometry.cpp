// Pixels and samples of the timeline, zoom, scrolling, hover, marker, selection, reordering by
// drag and trimming by drag.

#include "ui/composition/CompositionGateway.h"

#include <algorithm>
#include <cmath>

#include "engine/Timecode.h"
#include "ui/values/Settings.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

namespace {

// Width in pixels of the grab zone inside each end of the selected clip. Hovering and pressing
// both use it, so the highlighted zone is the one that starts a trim.
constexpr int kHandleWidth = 6;

}  // namespace

// ---- lookups and mappings --------------------------------------------------------------------

int CompositionGateway::clipIndexAt(int x) const
{
    // x counts from the start of the timeline, so callers add the scroll position first. The right
    // edge is exclusive: a clip at 24 with size 100 covers 24 to 123. Separator gaps give -1.
    for (int i = 0; i < clips_->items.size(); ++i) {
        const Clip& clip = clips_->items.at(i);
        if (clip.pos <= x && x < clip.pos + clip.size)
            return i;
    }
    return -1;
}

int CompositionGateway::firstClipStartingAfter(int x) const
{
    // Relies on clips being stored from left to right. setZoom uses it to find an anchor when the
    // view's centre falls in a gap.
    for (int i = 0; i < clips_->items.size(); ++i) {
        if (clips_->items.at(i).pos > x)
            return i;
    }
    return -1;
}

int CompositionGateway::separatorIndexAt(int x) const
{
    for (int i = 0; i < separators_->items.size(); ++i) {
        // Only the middle 12 of a separator's 24 pixels respond, so a few pixels next to a clip
        // count as neither clip nor separator.
        const int pos = separators_->items.at(i).pos;
        if (pos + 6 <= x && x < pos + 18)
            return i;
    }
    return -1;
}

int CompositionGateway::nearestSeparatorIndex(int x) const
{
    int best = -1;
    int64_t bestDistance = 0;
    for (int i = 0; i < separators_->items.size(); ++i) {
        // Measures to the separator's centre, 12 pixels in: for a separator at 100, x = 112 has
        // distance 0. On a tie the earlier separator wins, and an empty list gives -1.
        const int64_t distance = std::llabs(static_cast<int64_t>(separators_->items.at(i).pos) - x + 12);
        if (best == -1 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

qint64 CompositionGateway::samplesToPixel(int clipIndex, Samples s) const
{
    if (clipIndex < 0 || clipIndex >= clips_->items.size())
        return 0;
    const Clip& clip = clips_->items.at(clipIndex);
    const Samples t0 = clip.trimmedStart;
    const Samples t1 = clip.trimmedEnd;
    // Outside the trimmed range the zoom scale applies. Before the start the result lies left of
    // the clip and may be negative, which beginTrim makes up for.
    if (s < t0)
        return clip.pos + (s - t0) * scaleNumerator_ / samplesPerPixel_;
    // Inside, the position follows the clip's own drawn size, so its two ends map exactly to its
    // edges. With pos 100, size 200 and a range of 1000..5000, sample 3000 lands on 200. Reaching
    // this line means t0 <= s < t1, so the divisor can't be zero.
    if (s < t1)
        return clip.pos + static_cast<qint64>(clip.size) * (s - t0) / (t1 - t0);
    return clip.pos + clip.size + (s - t1) * scaleNumerator_ / samplesPerPixel_;
}

Samples CompositionGateway::snapToNearestFrame(Samples s) const
{
    // Without a valid frame rate and sample rate there is no frame grid, so the sample is returned
    // as it is.
    if (!compositionFrameRate_.isValid() || sampleRate() <= 0.0)
        return s;
    const Samples floor = timecodeFloorFromSamples(compositionFrameRate_, s, sampleRate()).toSamples(sampleRate());
    const Samples ceil = timecodeCeilFromSamples(compositionFrameRate_, s, sampleRate()).toSamples(sampleRate());
    // A tie goes to the earlier frame: between 1000 and 2000, sample 1500 gives 1000 and 1501
    // gives 2000.
    return s - floor > ceil - s ? ceil : floor;
}

Samples CompositionGateway::pixelToSamples(int clipIndex, int x, bool clamp) const
{
    if (clipIndex < 0 || clipIndex >= clips_->items.size())
        return -1;
    const Clip& clip = clips_->items.at(clipIndex);
    // Positions left of the timeline count as its first pixel.
    x = std::max(x, 0);
    const Samples t0 = clip.trimmedStart;
    const Samples t1 = clip.trimmedEnd;
    Samples s = 0;
    if (trimSide_ != 0 && x == trimMinX_) {
        s = clip.alignedStart;
    } else if (trimSide_ != 0 && x == trimMaxX_) {
        // The first and last pixels of a clip return its exact trim points. They skip snapping,
        // because a trim point need not lie on a frame boundary.
        s = clip.alignedEnd;
    } else if (x == clip.pos) {
        s = t0;
    } else if (x == clip.pos + clip.size - 1) {
        s = t1;
    } else {
        // Inside the clip the samples are spread over size - 1 steps so that the last pixel
        // reaches t1: with size 101 and a range of 0..5000, 50 pixels in gives 2500. Beyond the
        // edges the zoom scale is used, the reverse of samplesToPixel.
        const int64_t d = static_cast<int64_t>(x) - clip.pos;
        int64_t delta = 0;
        if (d < 0 || d >= clip.size)
            delta = samplesPerPixel_ * d / scaleNumerator_;
        else if (clip.size > 1)
            delta = (t1 - t0) * d / (clip.size - 1);
        // The value is kept from going negative before it is snapped to a frame.
        s = snapToNearestFrame(std::max<Samples>(0, t0 + delta));
    }
    // Snapping can step just outside the trimmed range, so clamping comes last. Trim drags pass
    // false, since they aim at samples the clip does not show yet.
    if (clamp)
        s = std::max(t0, std::min(s, t1));
    return s;
}

// ---- zoom ------------------------------------------------------------------------------------

float CompositionGateway::zoomFitScale() const
{
    return computeFitScale(std::trunc(flickableWidth_), 20.0f, 24.0f);
}

void CompositionGateway::applyZoom()
{
    const float fit = zoomFitScale();
    // A fit scale of zero can't be divided by, so one sample per pixel stands in.
    if (fit == 0.0f) {
        samplesPerPixel_ = 1;
        return;
    }
    // Squaring gives finer control at the low end. Zoom 0 shows 0.75 times the fit scale, 0.5
    // gives 3.0625 times and 1 gives 10 times.
    const float scale = (zoom_ * zoom_ * 9.25f + 0.75f) * fit;
    // Never below 1, because samplesToPixel divides by it.
    samplesPerPixel_ = std::max<qint64>(1, lroundf(static_cast<float>(scaleNumerator_) / scale));
}

void CompositionGateway::updateZoomFromScale()
{
    const float fit = zoomFitScale();
    if (fit == 0.0f || autoFit_) {
        zoom_ = 0.0f;
    } else {
        // Inverts the formula in applyZoom: a ratio of 3.0625 gives 0.25 under the root and so
        // zoom 0.5. Clamping holds the result between 0 and 1 when the scale lies outside what the
        // slider can express.
        const float ratio =
            (static_cast<float>(scaleNumerator_) / static_cast<float>(samplesPerPixel_)) / fit;
        zoom_ = std::sqrt(std::max(0.0f, std::min(1.0f, (ratio - 0.75f) / 9.25f)));
    }
    emit zoomChanged();
}

void CompositionGateway::setZoom(float z)
{
    // A scroll animation still running would pull the view away from the position chosen at the
    // end.
    emit stopScrollAnimation();
    // Remembers what lies at the centre of the view, as a clip and a sample, so the same content
    // can be put back there at the new scale. Pixels can't serve, because zooming changes them.
    const int centre = static_cast<int>(std::trunc(flickableWidth_ * 0.5f));
    const int cx = static_cast<int>(std::trunc(static_cast<float>(centre) + flickContentX_));
    int anchorClip = clipIndexAt(cx);
    Samples anchorSamples = 0;
    int64_t offset = 0;
    if (anchorClip >= 0) {
        anchorSamples = pixelToSamples(anchorClip, cx, true);
        offset = centre;
    } else {
        // With the centre in a gap, the start of the next clip becomes the anchor and keeps its
        // own distance from the left edge of the view.
        anchorClip = firstClipStartingAfter(cx);
        if (anchorClip >= 0) {
            anchorSamples = clips_->items.at(anchorClip).trimmedStart;
            offset = static_cast<int64_t>(std::trunc(static_cast<float>(clips_->items.at(anchorClip).pos) - flickContentX_));
        }
    }
    zoom_ = z;
    emit zoomChanged();
    // The scale has to be set before clips are laid out with it. The zoom value is then read back
    // from the scale in use, which can differ from z because samples per pixel is a whole number.
    applyZoom();
    layoutClips();
    updateZoomFromScale();
    layoutSegments();
    // The stored marker pixel now lies over different content, so it is dropped until the pointer
    // moves again.
    resetHover();
    if (anchorClip >= 0) {
        // The limit is the furthest scroll position that still fills the view: 3000 pixels of
        // clips in a view of 800 allow 2200. An anchor now at 1500 with offset 400 scrolls to
        // 1100.
        const int64_t limit = std::max<int64_t>(0, static_cast<int64_t>(std::trunc(static_cast<float>(totalClipsSize_) - flickableWidth_)));
        const int64_t target = std::max<int64_t>(0, std::min<int64_t>(limit, samplesToPixel(anchorClip, anchorSamples) - offset));
        emit jumpToPos(static_cast<float>(target));
    } else {
        emit jumpToPos(0.0f);
    }
}

void CompositionGateway::handleMenuZoomIn()
{
    if (popupOpened_)
        cancelPopup(false);
    setZoom(std::min(1.0f, zoom_ + 0.1f));
}

void CompositionGateway::handleMenuZoomOut()
{
    if (popupOpened_)
        cancelPopup(false);
    setZoom(std::max(0.0f, zoom_ - 0.1f));
}

void CompositionGateway::handleMenuZoomToFit()
{
    if (popupOpened_)
        cancelPopup(false);
    setZoom(0.0f);
}

void CompositionGateway::handleZoomSlider(float zoom)
{
    // An echo of the current value, for instance from a slider following zoomChanged, does not lay
    // out the timeline again.
    if (zoom != zoom_)
        setZoom(zoom);
}

// ---- scrolling and sizes ---------------------------------------------------------------------

int CompositionGateway::scrollClipIntoView(int clipIndex)
{
    // Returns the scroll position the view will have after any animation started here, so callers
    // can place popups before it has finished.
    if (clipIndex < 0 || clipIndex >= clips_->items.size())
        return static_cast<int>(lroundf(flickContentX_));
    const Clip& clip = clips_->items.at(clipIndex);
    if (flickContentX_ <= static_cast<float>(clip.pos) &&
        static_cast<float>(clip.pos + clip.size) <= flickContentX_ + flickableWidth_)
        return static_cast<int>(lroundf(flickContentX_));
    // Centres a clip that is not fully visible: at 1000 with size 200 in a view of 800, the target
    // is 700. The lower bound of 0 is applied last, because a timeline shorter than the view makes
    // the upper bound negative.
    const float target =
        std::max(0.0f, std::min(static_cast<float>(totalClipsSize_) - flickableWidth_,
                                static_cast<float>(clip.pos) - (flickableWidth_ - static_cast<float>(clip.size)) * 0.5f));
    emit scrollToPos(std::round(target));
    return static_cast<int>(lroundf(target));
}

float CompositionGateway::scrollSeparatorIntoView(int separatorIndex)
{
    if (separatorIndex < 0 || separatorIndex >= separators_->items.size())
        return flickContentX_;
    const float pos = static_cast<float>(separators_->items.at(separatorIndex).pos);
    // Works like scrollClipIntoView with a fixed width of 24, and a separator already in full view
    // causes no scrolling.
    if (flickContentX_ <= pos && pos + 24.0f <= flickContentX_ + flickableWidth_)
        return static_cast<float>(lroundf(flickContentX_));
    const float target = std::max(
        0.0f, std::min(static_cast<float>(totalClipsSize_) - flickableWidth_, pos - (flickableWidth_ - 24.0f) * 0.5f));
    emit scrollToPos(std::round(target));
    return target;
}

int CompositionGateway::selectedClipPopupX()
{
    if (!hasSelectedClip())
        return 0;
    const Clip& clip = clips_->items.at(selectedClipIndex_);
    // The clip's centre relative to the view, after scrolling if needed. A clip at 1000 with size
    // 200 in a view of 800 scrolls to 700, which puts the popup at 400, mid-view.
    const int centre = static_cast<int>(std::round(static_cast<float>(clip.pos) + static_cast<float>(clip.size) * 0.5f));
    return centre - scrollClipIntoView(selectedClipIndex_);
}

void CompositionGateway::setFlickableWidth(float width)
{
    // The scale stays as it is when the view changes width. Only the zoom value is recomputed,
    // because it is relative to the fit scale, which depends on the width.
    flickableWidth_ = width;
    updateZoomFromScale();
}

void CompositionGateway::setFlickableHeight(float height)
{
    flickableHeight_ = height;
    emit clipsYChanged();
}

void CompositionGateway::setUniverseWidth(float width)
{
    universeWidth_ = std::round(width);
    layoutSegments();
}

void CompositionGateway::handleFlickableScrolled(float flickableContentX)
{
    // While the view scrolls under a resting pointer, the drag has to advance too, so the last
    // view position is combined with the new scroll position. Trimming is kept apart because a
    // trim drag sets dragDirection_ as well.
    flickContentX_ = flickableContentX;
    if (dragDirection_ != 0 && trimSide_ == 0)
        previewDragMove(static_cast<int>(lroundf(dragPos_ + flickableContentX)));
    else if (trimSide_ != 0)
        updateTrimDrag(static_cast<int>(lroundf(lastMouseX_ + flickableContentX)));
}

// ---- state setters with their signals -------------------------------------------------------

void CompositionGateway::setFlickDistance(float distance)
{
    if (distance != flickDistance_) {
        flickDistance_ = distance;
        emit flickDistanceChanged();
    }
}

void CompositionGateway::setDragDirection(int direction)
{
    if (direction != dragDirection_) {
        dragDirection_ = direction;
        emit dragDirectionChanged();
        updateMarkerVisibility();
    }
}

void CompositionGateway::setTrimSide(int side)
{
    if (side != trimSide_) {
        trimSide_ = side;
        emit trimSideChanged();
        updateMarkerVisibility();
    }
}

void CompositionGateway::setInsertClipSeparatorIndex(int index)
{
    if (index != insertClipSeparatorIndex_) {
        insertClipSeparatorIndex_ = index;
        emit insertClipSeparatorIndexChanged();
    }
}

void CompositionGateway::setInsertSilenceSeparatorIndex(int index)
{
    if (index != insertSilenceSeparatorIndex_) {
        insertSilenceSeparatorIndex_ = index;
        emit insertSilenceSeparatorIndexChanged();
    }
}

void CompositionGateway::setHoveredClipIndex(int index)
{
    if (index != hoveredClipIndex_) {
        hoveredClipIndex_ = index;
        emit hoveredClipIndexChanged();
    }
}

void CompositionGateway::setMarkerPos(int pos)
{
    // There is no check for an unchanged position, so callers make it where it matters. The
    // marker's samples are updated before its visibility.
    markerPos_ = pos;
    emit markerPosChanged();
    updateMarker();
    updateMarkerVisibility();
}

// ---- hover and marker ------------------------------------------------------------------------

bool CompositionGateway::insideClipBand(float y) const
{
    const float top = clipsY();
    return y >= top && y < top + 112.0f;
}

void CompositionGateway::updateHover(float x, float y)
{
    const int ax = static_cast<int>(lroundf(x + flickContentX_));
    if (ax != markerPos_)
        setMarkerPos(ax);
    if (insideClipBand(y)) {
        // Separators take precedence: a clip is hovered only when no separator is, so the two are
        // never highlighted together.
        setInsertSilenceSeparatorIndex(separatorIndexAt(ax));
        if (insertClipSeparatorIndex_ == -1 && insertSilenceSeparatorIndex_ == -1) {
            setHoveredClipIndex(clipIndexAt(ax));
            int handle = 0;
            // Only a selected clip that is not a silence offers handles: 1 for its right end, -1
            // for its left, 0 for neither.
            if (hasSelectedClip() && !clips_->items.at(selectedClipIndex_).isSilence) {
                const Clip& clip = clips_->items.at(selectedClipIndex_);
                if (clip.pos + clip.size - kHandleWidth <= ax && ax < clip.pos + clip.size)
                    handle = 1;
                else if (clip.pos <= ax && ax < clip.pos + kHandleWidth)
                    handle = -1;
            }
            if (handle != hoveredHandle_) {
                hoveredHandle_ = handle;
                emit hoveredHandleChanged();
            }
        } else {
            setHoveredClipIndex(-1);
        }
    } else {
        setInsertClipSeparatorIndex(-1);
        setInsertSilenceSeparatorIndex(-1);
        setHoveredClipIndex(-1);
    }
}

void CompositionGateway::resetHover()
{
    setMarkerPos(-1);
    setHoveredClipIndex(-1);
    setInsertClipSeparatorIndex(-1);
    setInsertSilenceSeparatorIndex(-1);
    if (universeHoveredIndex_ != -1) {
        universeHoveredIndex_ = -1;
        emit universeHoveredChanged();
    }
}

void CompositionGateway::handleMouseAreaMouseEntered() {}

void CompositionGateway::handleMouseAreaMouseExited()
{
    // An open popup still needs the hover state: insertSilence takes its place from the hovered
    // separator, which would be lost when the pointer moves onto the popup.
    if (!popupOpened_)
        resetHover();
}

void CompositionGateway::updateMarker()
{
    int clip = -1;
    // During a trim the marker belongs to the selected clip even when the pointer has left its
    // drawn area. While clips are loading, the marker belongs to none.
    if (markerPos_ != -1 && loadingClipCount_ == 0)
        clip = trimSide_ != 0 ? selectedClipIndex_ : clipIndexAt(markerPos_);
    if (clip >= clips_->items.size())
        clip = -1;
    const Samples samples = clip >= 0 ? pixelToSamples(clip, markerPos_, trimSide_ == 0) : -1;
    if (samples != markerSamples_) {
        markerSamples_ = samples;
        emit markerTimeCodeChanged();
    }
    if ((clip != -1) != markerInClip_) {
        markerInClip_ = clip != -1;
        emit markerInClipChanged();
    }
    if (clip >= 0) {
        const Clip& c = clips_->items.at(clip);
        // Carries the offset inside the clip over to the clip's target position: a target start of
        // 10000, a trimmed start of 2000 and a marker at 2500 give 10500. The result stays between
        // 0 and universeEnd_.
        universeMarkerSamples_ = std::min(universeEnd_, std::max<Samples>(0, c.targetStart - c.trimmedStart + markerSamples_));
        emit universeMarkerTimeCodeChanged();
        for (const Segment& segment : segments_->items) {
            if (segment.clipIdx == clip) {
                // Places the marker at the same fraction of the segment as of the clip. The
                // product is formed in 64 bits, and a clip of zero size puts the marker at the
                // segment's start.
                const int64_t inside = c.size != 0 ? static_cast<int64_t>(segment.size) * (markerPos_ - c.pos) / c.size : 0;
                universeMarkerPos_ = static_cast<int32_t>(segment.pos + inside);
                emit universeMarkerPosChanged();
                break;
            }
        }
    }
}

void CompositionGateway::updateMarkerVisibility()
{
    const bool v = !clips_->items.isEmpty() && markerPos_ != -1 && !popupOpened_;
    // Moving a clip hides both markers. Trimming keeps the timeline marker, which shows the edge
    // being dragged, and hides the universe one.
    const bool marker = v && (dragDirection_ == 0 || trimSide_ != 0);
    const bool universe = v && dragDirection_ == 0 && trimSide_ == 0;
    if (marker != markerVisible_) {
        markerVisible_ = marker;
        emit markerVisibleChanged();
    }
    if (universe != universeMarkerVisible_) {
        universeMarkerVisible_ = universe;
        emit universeMarkerVisibleChanged();
    }
}

// ---- selection -------------------------------------------------------------------------------

void CompositionGateway::selectClip(int index)
{
    // An index of -1 deselects, which is how a press in a gap between clips clears the selection.
    if (index == selectedClipIndex_)
        return;
    const bool wasSilence = selectedClipIsSilence();
    // A clip and a master are not selected at the same time, so choosing a clip drops the master;
    // selectMaster does the reverse.
    if (index >= 0) {
        if (selectedIndex_ != -1) {
            selectedIndex_ = -1;
            updateSelectedMaster();
        }
    }
    selectedClipIndex_ = index;
    emit selectedClipIndexChanged();
    updateSelectedClip();
    if (wasSilence != selectedClipIsSilence())
        emit selectedClipIsSilenceChanged();
}

void CompositionGateway::selectMaster(int index)
{
    if (index >= 0)
        clearClipSelection();
    selectedIndex_ = index;
    updateSelectedMaster();
}

void CompositionGateway::handleSelectMaster(int index, float mouseX, float mouseY, bool rightClick)
{
    if (popupOpened_)
        cancelPopup(false);
    selectMaster(index);
    if (rightClick) {
        emit showMasterContextMenu(std::round(mouseX), std::round(mouseY));
        openPopup();
    }
}

void CompositionGateway::handleSelectClip(int index)
{
    if (clips_->items.isEmpty())
        return;
    if (popupOpened_)
        cancelPopup(false);
    // An index past either end selects the nearest clip instead of being refused.
    const int clip = std::max(0, std::min(index, static_cast<int>(clips_->items.size()) - 1));
    selectClip(clip);
    scrollClipIntoView(clip);
}

void CompositionGateway::handleSegmentHovered(int index)
{
    if (index != universeHoveredIndex_) {
        universeHoveredIndex_ = index;
        emit universeHoveredChanged();
    }
}

void CompositionGateway::handleSegmentSelection(int index)
{
    if (index < 0 || index >= segments_->items.size())
        return;
    const int clip = segments_->items.at(index).clipIdx;
    selectClip(clip);
    scrollClipIntoView(clip);
}

// ---- pointer ---------------------------------------------------------------------------------

bool CompositionGateway::handleMouseAreaPressed(float mouseX, float mouseY, bool rightClick)
{
    // Stored before any early return, because later moves measure the start of a drag from here
    // and beginTrim reads lastMouseX_.
    pressMouseX_ = mouseX;
    lastMouseX_ = mouseX;
    if (loadingClipCount_ != 0)
        return false;
    if (popupOpened_)
        cancelPopup(false);
    if (isEmpty()) {
        emit openImportFileDialogFromEmptyTimeline(Settings::instance().loadDir());
        return true;
    }
    if (!insideClipBand(mouseY)) {
        clearClipSelection();
        return false;
    }
    const int ax = static_cast<int>(lroundf(mouseX + flickContentX_));
    // Handles are tested before the clip itself, since they lie inside it and a press there would
    // otherwise start a move. A right click skips them and reaches the context menu.
    if (hasSelectedClip() && !rightClick && !clips_->items.at(selectedClipIndex_).isSilence) {
        const Clip& clip = clips_->items.at(selectedClipIndex_);
        if (clip.pos <= ax && ax < clip.pos + kHandleWidth) {
            beginTrim(-1);
            return true;
        }
        if (clip.pos + clip.size - kHandleWidth <= ax && ax < clip.pos + clip.size) {
            beginTrim(1);
            return true;
        }
    }
    bool popup = false;
    // Depends on the separator found by the last updateHover, not on a new hit test, so the popup
    // acts on the separator that was highlighted.
    if (insertSilenceSeparatorIndex_ != -1 || insertClipSeparatorIndex_ != -1) {
        clearClipSelection();
        emit showSeparatorPopup(std::round(mouseX), std::round(mouseY));
        popup = true;
    } else {
        const int clip = clipIndexAt(ax);
        selectClip(clip);
        if (clip == -1)
            return false;
        if (!rightClick) {
            const Clip& c = clips_->items.at(clip);
            // Prepares a move without starting it. The clip is its own target at first, so
            // commitClipMove changes nothing unless another place is reached. dragOffset_ keeps
            // the grabbed point under the pointer: with the clip at 200 in the view and a press at
            // 250 it is -50, so a move to 280 puts the clip at 230.
            dragTargetIndex_ = clip;
            dragOrigin_ = c.pos;
            dragPos_ = static_cast<float>(c.pos - lroundf(flickContentX_));
            dragOffset_ = dragPos_ - mouseX;
            emit dragPosChanged();
            return true;
        }
        if (clips_->items.at(clip).isSilence)
            emit showSilenceContextMenu(std::round(mouseX), std::round(mouseY));
        else
            emit showClipContextMenu(std::round(mouseX), std::round(mouseY));
        popup = true;
    }
    if (popup)
        openPopup();
    return true;
}

void CompositionGateway::handleMouseAreaPositionChanged(float mouseX, float mouseY, bool pressed)
{
    // The position is still tracked, so the first move after the popup closes is not measured from
    // an old point.
    if (popupOpened_ || loadingClipCount_ != 0) {
        lastMouseX_ = mouseX;
        return;
    }
    if (!pressed) {
        updateHover(mouseX, mouseY);
        lastMouseX_ = mouseX;
        return;
    }
    float want = 0.0f;
    if (mouseX < 0.0f)
        want = 500.0f;
    else if (mouseX >= flickableWidth_)
        want = -500.0f;
    setFlickDistance(want);

    // A drag starts after more than 2 pixels from the press: from 100, 102 does nothing and 103
    // starts one to the right. After that the distance counts from the previous event, so slow
    // movement keeps the last direction.
    const float reference = dragDirection_ != 0 ? lastMouseX_ : pressMouseX_;
    if (std::fabs(mouseX - reference) > 2.0f)
        setDragDirection(mouseX > reference ? 1 : -1);
    // Cancels the scrolling just requested, which is meant for a drag in progress.
    if (dragDirection_ == 0) {
        setFlickDistance(0.0f);
    } else if (trimSide_ != 0) {
        updateTrimDrag(static_cast<int>(lroundf(mouseX + flickContentX_)));
    } else if (hasSelectedClip()) {
        const float size = static_cast<float>(clips_->items.at(selectedClipIndex_).size);
        // The dragged clip may leave the view completely on either side, but no further.
        dragPos_ = std::max(-size, std::min(mouseX + dragOffset_, flickableWidth_));
        emit dragPosChanged();
        previewDragMove(static_cast<int>(lroundf(dragPos_ + flickContentX_)));
        // Scrolling also starts when the clip's leading edge, rather than the pointer, leaves the
        // view in the direction of the drag.
        if (dragDirection_ == -1 && dragPos_ < 0.0f)
            setFlickDistance(500.0f);
        else if (dragDirection_ == 1 && dragPos_ + size >= flickableWidth_)
            setFlickDistance(-500.0f);
    }
    lastMouseX_ = mouseX;
}

void CompositionGateway::handleMouseAreaReleased(float mouseX, float mouseY)
{
    if (popupOpened_ || loadingClipCount_ != 0) {
        lastMouseX_ = mouseX;
        return;
    }
    updateHover(mouseX, mouseY);
    setFlickDistance(0.0f);
    if (trimSide_ != 0 && hasSelectedClip()) {
        // Read while trimSide_ is still set, because the mapping from pixels depends on it, and
        // unclamped because the new edge may lie outside the present trim.
        const QString text = samplesToTimecodeText(pixelToSamples(selectedClipIndex_, trimX_, false));
        const float viewX = static_cast<float>(trimX_ - lroundf(flickContentX_));
        bool popup = false;
        if (trimSide_ == 1) {
            // At the far limit the aligned end is applied directly, since there is no finer
            // position to confirm. Anywhere else the popup offers the timecode for editing.
            if (trimX_ != trimMaxX_) {
                emit showTrimEndPopup(viewX, 180.0f, text);
                popup = true;
            } else {
                applyTrimmedEnd(clips_->items.at(selectedClipIndex_).alignedEnd);
            }
        } else {
            if (trimX_ != trimMinX_) {
                emit showTrimStartPopup(viewX, 180.0f, text);
                popup = true;
            } else {
                applyTrimmedStart(clips_->items.at(selectedClipIndex_).alignedStart);
            }
        }
        // With a popup open the trim stays active, so the preview remains until the value is
        // applied.
        if (popup)
            openPopup();
        else
            endDragAndTrim();
        updateMarkerVisibility();
    } else if (dragDirection_ != 0) {
        // A press without enough movement leaves dragDirection_ at 0 and gets here with nothing to
        // commit; it has only selected the clip.
        setDragDirection(0);
        commitClipMove();
    }
    lastMouseX_ = mouseX;
}

// ---- reordering by drag ----------------------------------------------------------------------

std::vector<int32_t> CompositionGateway::previewOrder() const
{
    // The order clips would have if the drag ended now. The clip list itself stays as it is until
    // commitClipMove, so selectedClipIndex_ remains valid throughout the drag.
    std::vector<int32_t> order = identityOrder(clips_->items.size());
    if (selectedClipIndex_ >= 0 && dragTargetIndex_ >= 0 && selectedClipIndex_ < clips_->items.size() &&
        dragTargetIndex_ < clips_->items.size())
        moveIndex(order, selectedClipIndex_, dragTargetIndex_);
    return order;
}

int CompositionGateway::dragTargetIndex(int ax) const
{
    if (!hasSelectedClip())
        return -1;
    const std::vector<int32_t> order = previewOrder();
    const int selectedSize = clips_->items.at(selectedClipIndex_).size;
    const int n = static_cast<int>(order.size());
    if (ax > dragOrigin_) {
        // Scans from the far right so that the furthest clip passed wins in a fast drag. A place
        // is taken once the dragged clip's right edge comes within 20 pixels of that clip's right
        // edge: with size 100 against a clip at 424 of size 200, from ax = 504. The result is a
        // place in the preview order, not a clip index.
        for (int p = n - 1; p >= 0; --p) {
            const Clip& c = clips_->items.at(order[static_cast<size_t>(p)]);
            if (c.pos > dragOrigin_ && ax + selectedSize >= c.pos + c.size - 20)
                return p;
        }
    } else if (ax < dragOrigin_) {
        // The mirror case scans from the left and compares left edges with the same 20 pixel
        // margin.
        for (int p = 0; p < n; ++p) {
            const Clip& c = clips_->items.at(order[static_cast<size_t>(p)]);
            if (c.pos < dragOrigin_ && ax <= c.pos + 20)
                return p;
        }
    }
    return -1;
}

void CompositionGateway::previewDragMove(int ax)
{
    const int target = dragTargetIndex(ax);
    // No place was crossed, so the current preview stands.
    if (target < 0)
        return;
    dragTargetIndex_ = target;
    const std::vector<int32_t> order = previewOrder();
    int64_t x = 0;
    // Runs once more than there are clips to place the last separator. Sizes 100 and 200 give
    // separators at 0, 124 and 348, clips at 24 and 148, and a total of 372. Only positions
    // change, not the order of the list.
    for (size_t p = 0; p <= order.size(); ++p) {
        if (p < static_cast<size_t>(separators_->items.size()))
            separators_->items[static_cast<int>(p)].pos = static_cast<int32_t>(x);
        x += 24;
        if (p < order.size()) {
            Clip& clip = clips_->items[order[p]];
            clip.pos = static_cast<int32_t>(x);
            x += clip.size;
        }
    }
    // Later moves are compared with the clip's new place, so dragging back the other way can undo
    // the step.
    dragOrigin_ = clips_->items.at(selectedClipIndex_).pos;
    if (!clips_->items.isEmpty())
        clips_->notifyRowsChanged(0, clips_->items.size() - 1);
    if (!separators_->items.isEmpty())
        separators_->notifyRowsChanged(0, separators_->items.size() - 1);
    const int32_t total = static_cast<int32_t>(x);
    if (total != totalClipsSize_) {
        totalClipsSize_ = total;
        emit totalClipsSizeChanged();
    }
    updateUniverseTimes();
    layoutSegments();
}

void CompositionGateway::commitClipMove()
{
    if (selectedClipIndex_ < 0 || dragTargetIndex_ < 0 || selectedClipIndex_ == dragTargetIndex_ ||
        selectedClipIndex_ >= clips_->items.size() || dragTargetIndex_ >= clips_->items.size())
        return;
    const int from = selectedClipIndex_;
    const int to = dragTargetIndex_;
    // Moving 0 to 2 turns A B C D into B C A D. Rows outside the two indices keep their content,
    // so only the range between them is reported as changed.
    clips_->items.move(from, to);
    clips_->notifyRowsChanged(std::min(from, to), std::max(from, to));
    refreshTimeline();
    // Selects by the new index, which names the moved clip now that the list has been reordered.
    selectClip(to);
    // The moved clip was at the selected index before: make sure its record is shown.
    updateSelectedClip();
    setDirty(true);
}

// ---- trimming by drag ------------------------------------------------------------------------

void CompositionGateway::beginTrim(int side)
{
    const int clip = selectedClipIndex_;
    setTrimSide(side);
    trimX_ = static_cast<int32_t>(lroundf(lastMouseX_ + flickContentX_));
    const Clip& c = clips_->items.at(clip);
    // The dragged edge can go out to its aligned bound, while the clip's other edge limits it on
    // the opposite side.
    trimMinX_ = static_cast<int32_t>(samplesToPixel(clip, side == -1 ? c.alignedStart : c.trimmedStart));
    trimMaxX_ = static_cast<int32_t>(samplesToPixel(clip, side == 1 ? c.alignedEnd : c.trimmedEnd));
    trimLeftExtension_ = 0;
    // Audio hidden to the left can reach past the start of the timeline, where no pixel exists.
    // Everything is shifted right by the missing amount: a minimum of -300 becomes 0, and the
    // pointer and maximum gain 300. The jump below scrolls to match.
    if (trimMinX_ < 0) {
        trimLeftExtension_ = -trimMinX_;
        trimX_ += trimLeftExtension_;
        trimMaxX_ += trimLeftExtension_;
        trimMinX_ = 0;
    }
    layoutClips();
    if (trimLeftExtension_ != 0)
        emit jumpToPos(static_cast<float>(trimLeftExtension_));
    // Taken after layoutClips, which may have moved the clip; the preview needs the edges as they
    // are now drawn.
    trimOriginalPos_ = clips_->items.at(clip).pos;
    trimOriginalSize_ = clips_->items.at(clip).size;
    updateTrimPreview();
}

void CompositionGateway::updateTrimDrag(int ax)
{
    // The edge stops at the limits set by beginTrim, however far the pointer goes. Moving the
    // marker along with it updates the displayed timecode.
    trimX_ = std::max(trimMinX_, std::min(ax, trimMaxX_));
    if (trimX_ != markerPos_)
        setMarkerPos(trimX_);
    updateTrimPreview();
}

void CompositionGateway::updateTrimPreview()
{
    // The edge opposite the drag stays fixed. For a clip at 300 with size 200, dragging the left
    // edge to 350 gives position 350 and size 150; dragging the right edge to 450 keeps 300 with
    // size 150. Only the selectedClip_ record changes, so the clip itself is untouched until the
    // trim is applied.
    if (trimSide_ == -1) {
        selectedClip_.pos = trimX_;
        selectedClip_.size = trimOriginalPos_ + trimOriginalSize_ - trimX_;
    } else {
        selectedClip_.pos = trimOriginalPos_;
        selectedClip_.size = trimX_ - trimOriginalPos_;
    }
    emit selectedClipChanged();
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
