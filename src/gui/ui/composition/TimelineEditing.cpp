// Adding, removing, trimming, splitting and resetting clips, and inserting and resizing silences.

#include "ui/composition/CompositionGateway.h"

#if __has_include("ui/conversion/OutputGateway.h")

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "backend/BackEndProxy.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

namespace {

// The popups deliver complete timecodes; anything else reads as no position.
Samples readTimecode(const CompositionGateway& gateway, const QString& text)
{
    // Text the conversion rejects becomes -1 rather than an exception inside a slot; other
    // exception types still propagate. insertSilence and setLength need no extra test for it,
    // because their check for s <= 0 already refuses -1.
    try {
        return gateway.timecodeTextToSessionSamples(text);
    } catch (const std::runtime_error&) {
        return -1;
    }
}

}  // namespace

void CompositionGateway::openPopup()
{
    // A second call while a popup is open emits nothing. The marker update has to follow the flag,
    // because updateMarkerVisibility reads popupOpened_ to hide both markers.
    if (!popupOpened_) {
        popupOpened_ = true;
        emit popupOpenedChanged();
        updateMarkerVisibility();
    }
}

void CompositionGateway::closePopup()
{
    // The flag is already false when hidePopups goes out, so a connected slot that calls back into
    // closePopup does nothing.
    if (popupOpened_) {
        popupOpened_ = false;
        emit hidePopups();
        emit popupOpenedChanged();
        updateMarkerVisibility();
    }
}

void CompositionGateway::clearClipSelection()
{
    if (selectedClipIndex_ != -1) {
        // Whether the selection was a silence has to be read before the index is reset, since
        // afterwards there is no clip left to ask.
        const bool wasSilence = selectedClipIsSilence();
        selectedClipIndex_ = -1;
        emit selectedClipIndexChanged();
        updateSelectedClip();
        if (wasSilence)
            emit selectedClipIsSilenceChanged();
    }
}

// Ends the current pointer gesture. When a trim drag ends in a popup, trimSide_ stays set until
// applyTrimmedStart or applyTrimmedEnd calls this, so confirming the popup also finishes the drag.
void CompositionGateway::endDragAndTrim()
{
    if (dragDirection_ != 0)
        setDragDirection(0);
    if (trimSide_ != 0)
        setTrimSide(0);
}

float CompositionGateway::menuPopupY() const
{
    // Centres the 112 pixel clip band that insideClipBand also uses, then adds a fixed shift. A
    // height of 400 gives 144 for the band and 188 for the popup.
    return std::round(std::round((flickableHeight_ - 112.0f) * 0.5f) - 12.0f + 56.0f);
}

void CompositionGateway::handleMenuAddToTimeline()
{
    if (selectedIndex_ < 0 || selectedIndex_ >= masters_->items.size())
        return;
    addClipToTimeline(masters_->items.at(selectedIndex_));
}

void CompositionGateway::addClipToTimeline(const Master& master)
{
    // The count before the append serves as the new clip's row, as the separator row and as the
    // test for a first clip. The limit is checked before any list changes, so a refused clip
    // leaves the models untouched.
    const int n = clips_->items.size();
    if (n >= kMaxClips) {
        emit maxClipsReached();
        return;
    }
    clips_->beginInsertRows(QModelIndex(), n, n);
    clips_->items.append(Clip(master));
    clips_->endInsertRows();
    // While loadingClipCount_ is above zero, presses and moves in the timeline are ignored, so the
    // selection is dropped here and removeClip has to take a loading clip off the count again.
    if (master.loading) {
        clearClipSelection();
        ++loadingClipCount_;
    }
    // There is one separator more than there are clips: one before the first, one between
    // neighbours and one after the last. The first clip therefore brings two, later ones bring
    // one; three clips with four separators become four with five.
    if (separators_->items.isEmpty()) {
        separators_->beginInsertRows(QModelIndex(), 0, 1);
        separators_->items.append(Separator());
        separators_->items.append(Separator());
        separators_->endInsertRows();
    } else {
        separators_->beginInsertRows(QModelIndex(), n, n);
        separators_->items.insert(n, Separator());
        separators_->endInsertRows();
    }
    if (n == 0) {
        emit isEmptyChanged();
        setPrimaryMasterIndex(0);
    }
    emit isConvertEnabledChanged();
    // Runs last, because clips and separators have to match in number before positions are worked
    // out.
    refreshTimeline();
}

void CompositionGateway::removeClip(int index)
{
    // An index out of range is ignored. This function neither refreshes the timeline nor sets the
    // dirty flag; callers do both once they have finished removing.
    if (index < 0 || index >= clips_->items.size())
        return;
    // Has to be read before the row goes, otherwise the count would keep blocking pointer input
    // for a clip that no longer exists.
    if (clips_->items.at(index).loading)
        --loadingClipCount_;
    clips_->beginRemoveRows(QModelIndex(), index, index);
    clips_->items.remove(index);
    clips_->endRemoveRows();
    if (!clips_->items.isEmpty()) {
        if (onlySilenceOrEmpty())
            emit isConvertEnabledChanged();
        // Dropping the separator behind the clip keeps one more separator than clips: removing
        // clip 1 of three takes separator 2 of four and leaves two clips with three.
        const int separator = index + 1;
        if (separator < separators_->items.size()) {
            separators_->beginRemoveRows(QModelIndex(), separator, separator);
            separators_->items.remove(separator);
            separators_->endRemoveRows();
        }
    } else {
        clearTimeline();
    }
    if (index == selectedClipIndex_)
        clearClipSelection();
    else if (index < selectedClipIndex_) {
        // The selection keeps naming the same clip.
        --selectedClipIndex_;
        emit selectedClipIndexChanged();
    }
}

void CompositionGateway::removeClips(QVector<int> indices)
{
    // Rows are removed from the highest down, so a removal never shifts one still to come.
    // Duplicates are dropped because a second pass would delete the clip that moved into the gap:
    // {1, 3, 1} becomes {3, 1}.
    std::sort(indices.begin(), indices.end(), std::greater<int>());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    for (int index : indices)
        removeClip(index);
    // One refresh covers the whole batch. It also runs for an empty list, so removing a master
    // that no clip uses still marks the composition dirty.
    refreshTimeline();
    setDirty(true);
}

void CompositionGateway::removeClipsOfMaster(const QString& path) { removeClips(clipIndicesOfMaster(path)); }

void CompositionGateway::handleMenuRemove()
{
    if (!hasSelectedClip())
        return;
    removeClip(selectedClipIndex_);
    refreshTimeline();
    setDirty(true);
}

void CompositionGateway::handleContextRemove()
{
    closePopup();
    handleMenuRemove();
}

void CompositionGateway::handleMenuRemove(bool force)
{
    if (selectedIndex_ < 0 || selectedIndex_ >= masters_->items.size())
        return;
    // The path is copied because it identifies the master throughout the removal, while the row is
    // looked up again after the clips are gone.
    const QString path = masters_->items.at(selectedIndex_).filename;
    // Without force, a master still used by clips is not removed; the dialog gets the path and the
    // number of clips that would go with it, and a call with force set skips the question.
    if (!force) {
        const int count = countClipsOfMaster(path);
        if (count > 0) {
            emit openConfirmRemoveDialog(path, count);
            return;
        }
    }
    // A master still loading is handed to the cancel path, and nothing below runs for it.
    if (masters_->items.at(selectedIndex_).loading) {
        handleCancelMasterLoad(selectedIndex_, false);
        return;
    }
    if (backEndProxy() != nullptr)
        backEndProxy()->removeMaster(path.toStdString());
    removeClipsOfMaster(path);
    const int row = masterIndexOf(path);
    if (row >= 0) {
        masters_->beginRemoveRows(QModelIndex(), row, row);
        masters_->items.remove(row);
        masters_->endRemoveRows();
    }
    if (!masters_->items.isEmpty()) {
        // No master is selected while the clip selection is cleared, so slots reached by those
        // signals don't read an index from before the removal. The first remaining master is
        // selected afterwards.
        selectedIndex_ = -1;
        clearClipSelection();
        selectedIndex_ = 0;
    } else {
        clearTimeline();
        selectedIndex_ = -1;
    }
    updateSelectedMaster();
}

void CompositionGateway::handleContextRemoveMaster()
{
    closePopup();
    handleMenuRemove(false);
}

void CompositionGateway::handleMenuTrim()
{
    if (popupOpened_)
        cancelPopup(false);
    if (!hasSelectedClip())
        return;
    // This call may start scrolling the clip into view. The x it returns is measured from where
    // the scroll will end, so the popup fits the clip once the view has settled.
    const float x = static_cast<float>(selectedClipPopupX());
    const Clip& clip = clips_->items.at(selectedClipIndex_);
    emit showTrimPopup(x, menuPopupY(), samplesToTimecodeText(clip.trimmedStart),
                       samplesToTimecodeText(clip.trimmedEnd));
    openPopup();
}

void CompositionGateway::handleContextTrim()
{
    closePopup();
    if (!hasSelectedClip())
        return;
    const float x = static_cast<float>(selectedClipPopupX());
    const Clip& clip = clips_->items.at(selectedClipIndex_);
    emit showTrimPopup(x, menuPopupY(), samplesToTimecodeText(clip.trimmedStart),
                       samplesToTimecodeText(clip.trimmedEnd));
    openPopup();
}

void CompositionGateway::setTrimmedStart(QString value)
{
    if (!hasSelectedClip())
        return;
    const Samples s = readTimecode(*this, value);
    const Clip& clip = clips_->items.at(selectedClipIndex_);
    // A refused value leaves the popup open for another try. With alignedStart 1000 and trimmedEnd
    // 5000, 5000 is refused for its length and 999 for its start, while 1000 is accepted.
    if (s >= clip.trimmedEnd) {
        emit showInvalidClipLengthPopup();
        return;
    }
    if (s < clip.alignedStart) {
        emit showInvalidClipTrimStartPopup();
        return;
    }
    closePopup();
    applyTrimmedStart(s);
}

void CompositionGateway::applyTrimmedStart(Samples samples)
{
    if (!hasSelectedClip())
        return;
    Clip& clip = clips_->items[selectedClipIndex_];
    // Clamped here as well, because drag release and reset call this without the checks in
    // setTrimmedStart. The start may come to equal trimmedEnd, but can't pass it.
    const Samples v = std::min(std::max(samples, clip.alignedStart), clip.trimmedEnd);
    if (v != clip.trimmedStart) {
        clip.trimmedStart = v;
        setDirty(true);
    }
    // Runs even when the value did not change, so a drag that returns to its starting point still
    // ends and the normal layout comes back.
    endDragAndTrim();
    refreshTimeline();
}

void CompositionGateway::setTrimmedEnd(QString value)
{
    if (!hasSelectedClip())
        return;
    const Samples s = readTimecode(*this, value);
    const Clip& clip = clips_->items.at(selectedClipIndex_);
    if (s <= clip.trimmedStart) {
        emit showInvalidClipLengthPopup();
        return;
    }
    if (s > clip.alignedEnd) {
        emit showInvalidClipTrimEndPopup();
        refreshTimeline();
        return;
    }
    closePopup();
    applyTrimmedEnd(s);
}

void CompositionGateway::applyTrimmedEnd(Samples samples)
{
    if (!hasSelectedClip())
        return;
    Clip& clip = clips_->items[selectedClipIndex_];
    // The end stays between trimmedStart and alignedEnd: with 1000 and 9000, a request for 12000
    // gives 9000 and one for 500 gives 1000.
    const Samples v = std::max(clip.trimmedStart, std::min(samples, clip.alignedEnd));
    if (v != clip.trimmedEnd) {
        clip.trimmedEnd = v;
        setDirty(true);
    }
    endDragAndTrim();
    refreshTimeline();
}

void CompositionGateway::setTrimmedStartEnd(QString startValue, QString endValue)
{
    if (!hasSelectedClip())
        return;
    const Samples a = readTimecode(*this, startValue);
    const Samples b = readTimecode(*this, endValue);
    // Only the order of the two values is refused here. Values outside the aligned range are
    // accepted and clamped by applyTrimmedStartEnd.
    if (a >= b) {
        emit showInvalidClipLengthPopup();
        return;
    }
    closePopup();
    applyTrimmedStartEnd(a, b);
}

void CompositionGateway::applyTrimmedStartEnd(Samples a, Samples b)
{
    // Callers have to make sure a clip is selected, since the index is used unchecked.
    Clip& clip = clips_->items[selectedClipIndex_];
    Samples start = std::min(clip.alignedEnd, std::max(clip.alignedStart, a));
    Samples end = std::min(clip.alignedEnd, b);
    // Decides which edge yields when they cross. If the end is the unchanged one, the start stops
    // at it; otherwise the end is pushed up to the start. With a clip trimmed to 10..50 inside
    // 0..100, a request for 60, 50 gives 50..50, while 60, 40 gives 60..60.
    if (end == clip.trimmedEnd && end < start)
        start = end;
    end = std::max(start, end);
    if (start == clip.trimmedStart && end == clip.trimmedEnd)
        return;
    clip.trimmedStart = start;
    clip.trimmedEnd = end;
    refreshTimeline();
    setDirty(true);
}

void CompositionGateway::handleContextReset()
{
    closePopup();
    if (!hasSelectedClip())
        return;
    // Copied before the first apply, which refreshes the timeline. The start is widened first and
    // the end after it, each keeping to the clamping rules of its own function.
    const Samples alignedEnd = clips_->items.at(selectedClipIndex_).alignedEnd;
    applyTrimmedStart(clips_->items.at(selectedClipIndex_).alignedStart);
    applyTrimmedEnd(alignedEnd);
}

void CompositionGateway::handleMenuSplit()
{
    if (popupOpened_)
        cancelPopup(false);
    if (!hasSelectedClip())
        return;
    const float x = static_cast<float>(selectedClipPopupX());
    const Clip& clip = clips_->items.at(selectedClipIndex_);
    // Suggests the middle of the trimmed range: 1000 and 5000 give 3000.
    emit showSplitPopup(x, menuPopupY(), samplesToTimecodeText((clip.trimmedStart + clip.trimmedEnd) / 2));
    openPopup();
}

void CompositionGateway::handleContextSplit()
{
    closePopup();
    if (!hasSelectedClip())
        return;
    // popupX_ is relative to the view, so the scroll position is added to get a timeline pixel.
    // Clamping keeps the suggested point inside the trimmed range.
    const Samples point =
        pixelToSamples(selectedClipIndex_, static_cast<int>(std::trunc(flickContentX_ + popupX_)), true);
    emit showSplitPopup(popupX_, popupY_, samplesToTimecodeText(point));
    openPopup();
}

void CompositionGateway::split(QString value)
{
    if (clips_->items.size() >= kMaxClips) {
        emit maxClipsReached();
        return;
    }
    if (!hasSelectedClip())
        return;
    const Samples s = readTimecode(*this, value);
    Clip& clip = clips_->items[selectedClipIndex_];
    // Both comparisons are strict so that neither half ends up with zero length. A refusal leaves
    // the popup open.
    if (!(clip.trimmedStart < s && s < clip.trimmedEnd)) {
        emit showInvalidClipLengthPopup();
        return;
    }
    // The second half keeps the aligned bounds of the first, so either half can later be extended
    // past the split point. Both halves are adjusted before the insert, because inserting may move
    // the storage that clip refers to.
    Clip copy = clip;
    clip.trimmedEnd = s;
    copy.trimmedStart = s;
    const int row = selectedClipIndex_ + 1;
    clips_->beginInsertRows(QModelIndex(), row, row);
    clips_->items.insert(row, copy);
    clips_->endInsertRows();
    separators_->beginInsertRows(QModelIndex(), row, row);
    separators_->items.insert(row, Separator());
    separators_->endInsertRows();
    clearClipSelection();
    refreshTimeline();
    setDirty(true);
    closePopup();
}

void CompositionGateway::handleMenuAddSilenceBefore()
{
    if (popupOpened_)
        cancelPopup(false);
    if (!hasSelectedClip())
        return;
    // Separator i lies before clip i, so the silence goes in at the clip's own index; adding it
    // after the clip uses the next one.
    setInsertSilenceSeparatorIndex(selectedClipIndex_);
    const float offset = scrollSeparatorIntoView(insertSilenceSeparatorIndex_);
    // The offset is the scroll position the view will settle at, and 12 is half a separator's
    // width of 24. A separator at 500 with an offset of 300 puts the popup at 212.
    emit showSeparatorPopup(static_cast<float>(separators_->items.at(insertSilenceSeparatorIndex_).pos) - offset + 12.0f,
                            menuPopupY());
    openPopup();
}

void CompositionGateway::handleMenuAddSilenceAfter()
{
    if (popupOpened_)
        cancelPopup(false);
    if (!hasSelectedClip())
        return;
    setInsertSilenceSeparatorIndex(selectedClipIndex_ + 1);
    const float offset = scrollSeparatorIntoView(insertSilenceSeparatorIndex_);
    emit showSeparatorPopup(static_cast<float>(separators_->items.at(insertSilenceSeparatorIndex_).pos) - offset + 12.0f,
                            menuPopupY());
    openPopup();
}

void CompositionGateway::insertSilence(QString value)
{
    const Samples s = readTimecode(*this, value);
    if (s <= 0) {
        emit showInvalidSilenceLengthPopup();
        return;
    }
    closePopup();
    const int i = insertSilenceSeparatorIndex_;
    if (clips_->items.size() >= kMaxClips) {
        emit maxClipsReached();
        return;
    }
    // Without a chosen separator there is no place to insert at.
    if (i < 0 || i > clips_->items.size())
        return;
    // i equal to the number of clips is valid and appends the silence after the last one.
    clips_->beginInsertRows(QModelIndex(), i, i);
    clips_->items.insert(i, Clip(makeSilenceMaster(), 0, s));
    clips_->endInsertRows();
    if (separators_->items.isEmpty()) {
        separators_->beginInsertRows(QModelIndex(), 0, 1);
        separators_->items.append(Separator());
        separators_->items.append(Separator());
        separators_->endInsertRows();
    } else {
        separators_->beginInsertRows(QModelIndex(), i, i);
        separators_->items.insert(i, Separator());
        separators_->endInsertRows();
    }
    // Without this shift, selecting row i below would find the index unchanged when clip i was
    // already selected, and would return without announcing the silence.
    if (selectedClipIndex_ >= i) {
        // The selection keeps naming the same clip until the silence is selected.
        ++selectedClipIndex_;
    }
    refreshTimeline();
    setDirty(true);
    selectClip(i);
}

void CompositionGateway::handleContextEditLength()
{
    closePopup();
    if (!hasSelectedClip())
        return;
    const Clip& clip = clips_->items.at(selectedClipIndex_);
    emit showEditLengthPopup(popupX_, popupY_, samplesToTimecodeText(clip.trimmedEnd - clip.trimmedStart));
    openPopup();
}

void CompositionGateway::setLength(QString value)
{
    if (!hasSelectedClip())
        return;
    const Samples s = readTimecode(*this, value);
    if (s <= 0) {
        emit showInvalidClipLengthPopup();
        return;
    }
    closePopup();
    Clip& clip = clips_->items[selectedClipIndex_];
    // A value equal to the present trimmedEnd closes the popup but leaves the composition's dirty
    // state alone.
    if (s != clip.trimmedEnd) {
        clip.trimmedEnd = s;
        refreshTimeline();
        setDirty(true);
    }
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane

#endif
