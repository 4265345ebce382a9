/*
 * Ties the composition views to the back end. Views call the invokable operations, the slots take
 * in the back end's answers, and both change private state that the views read through properties.
 * A changed value reaches the screen when the matching notify signal is emitted, so code that
 * writes a field must also emit its signal. The four list models are created once and stay for the
 * gateway's lifetime; their content changes through their own row and reset calls. Unset sample
 * positions and indices are held as -1.
 */
#pragma once

// The object behind the composition screen: the masters imported into the composition and their
// load queue, the timeline of clips, separators and overview segments with its selection, hover,
// drag, trim, popups, zoom and markers, the composition's rates and start time, and the
// conversion of the timeline into one output master. GUI thread only; every back-end answer
// arrives as a queued signal of the delegate.

#include <exception>
#include <vector>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QVector>

#include "engine/FrameRate.h"
#include "ui/composition/TimelineRecords.h"
#include "ui/conversion/OutputGateway.h"
#include "ui/values/ListModel.h"
#include "ui/values/Master.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

// Thrown and caught inside the gateway to abandon an addition at the 70-clip / 70-master limit.
struct MaxClipsReachedException : std::exception {};
struct MaxMastersReachedException : std::exception {};

// A forward declaration is enough here because the header uses pointers to it alone; the source
// file includes the full type for its qobject_cast.
class DetailsGateway;

// Some signals serve several properties: selectedChanged covers the selected master's map and
// index, and universeHoveredChanged covers the hovered index, segment and clip. Change the fields
// behind them together and emit once, or a view may read a new index with old data.
class CompositionGateway : public OutputGateway {
    Q_OBJECT

    Q_PROPERTY(float separatorSize READ separatorSize CONSTANT)
    Q_PROPERTY(float dropInfoSize READ dropInfoSize CONSTANT)
    Q_PROPERTY(float clipsHeight READ clipsHeight CONSTANT)
    Q_PROPERTY(QObject* masters READ mastersObject CONSTANT)
    Q_PROPERTY(QObject* clips READ clipsObject CONSTANT)
    Q_PROPERTY(QObject* separators READ separatorsObject CONSTANT)
    Q_PROPERTY(QObject* segments READ segmentsObject CONSTANT)
    Q_PROPERTY(bool popupCanceled READ popupCanceled CONSTANT)
    Q_PROPERTY(bool loadingMaster READ loadingMaster CONSTANT)
    Q_PROPERTY(bool onlySilenceOrEmpty READ onlySilenceOrEmpty CONSTANT)

    Q_PROPERTY(QStringList masterNamesFromClips READ masterNamesFromClips NOTIFY mastersNamesFromClipsChanged)
    Q_PROPERTY(QVariantMap selectedMaster READ selectedMaster NOTIFY selectedChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedChanged)
    Q_PROPERTY(int primaryMasterIndex READ primaryMasterIndex NOTIFY primaryMasterIndexChanged)
    Q_PROPERTY(bool isLoadingRplInProgress READ isLoadingRplInProgress NOTIFY loadingRplInProgressChanged)

    Q_PROPERTY(QString sourceStartTime READ sourceStartTime NOTIFY sourceStartTimeChanged)
    Q_PROPERTY(QString sourceFrameRate READ sourceFrameRate NOTIFY sourceFrameRateChanged)
    Q_PROPERTY(bool crossingMidnightBoundary READ crossingMidnightBoundary NOTIFY crossingMidnightBoundaryChanged)

    Q_PROPERTY(bool empty READ isEmpty NOTIFY isEmptyChanged)
    Q_PROPERTY(float clipsY READ clipsY NOTIFY clipsYChanged)
    Q_PROPERTY(float zoom READ zoom NOTIFY zoomChanged)
    Q_PROPERTY(float totalClipsSize READ totalClipsSize NOTIFY totalClipsSizeChanged)
    Q_PROPERTY(float dropInfoPos READ dropInfoPos NOTIFY dropInfoPosChanged)
    Q_PROPERTY(bool detailsOpened READ detailsOpened NOTIFY detailsOpenedChanged)
    Q_PROPERTY(bool popupOpened READ popupOpened NOTIFY popupOpenedChanged)
    Q_PROPERTY(bool animateEnabled READ animateEnabled NOTIFY animateEnabledChanged)

    Q_PROPERTY(QVariantMap selectedClip READ selectedClipMap NOTIFY selectedClipChanged)
    Q_PROPERTY(int selectedClipIndex READ selectedClipIndex NOTIFY selectedClipIndexChanged)
    Q_PROPERTY(bool selectedClipIsSilence READ selectedClipIsSilence NOTIFY selectedClipIsSilenceChanged)
    Q_PROPERTY(bool selectedClipCanBeSplit READ selectedClipCanBeSplit NOTIFY selectedClipCanBeSplitChanged)
    Q_PROPERTY(bool selectedClipCanBeReset READ selectedClipCanBeReset NOTIFY selectedClipCanBeResetChanged)
    Q_PROPERTY(int hoveredClipIndex READ hoveredClipIndex NOTIFY hoveredClipIndexChanged)
    Q_PROPERTY(int hoveredHandle READ hoveredHandle NOTIFY hoveredHandleChanged)
    Q_PROPERTY(int insertClipSeparatorIndex READ insertClipSeparatorIndex NOTIFY insertClipSeparatorIndexChanged)
    Q_PROPERTY(
        int insertSilenceSeparatorIndex READ insertSilenceSeparatorIndex NOTIFY insertSilenceSeparatorIndexChanged)
    Q_PROPERTY(float dragPos READ dragPos NOTIFY dragPosChanged)
    Q_PROPERTY(int dragDirection READ dragDirection NOTIFY dragDirectionChanged)
    Q_PROPERTY(bool masterDragActive READ masterDragActive NOTIFY masterDragActiveChanged)
    Q_PROPERTY(float flickDistance READ flickDistance NOTIFY flickDistanceChanged)
    Q_PROPERTY(int trimSide READ trimSide NOTIFY trimSideChanged)

    Q_PROPERTY(float markerPos READ markerPos NOTIFY markerPosChanged)
    Q_PROPERTY(QString markerTimeCode READ markerTimeCode NOTIFY markerTimeCodeChanged)
    Q_PROPERTY(bool markerInClip READ markerInClip NOTIFY markerInClipChanged)
    Q_PROPERTY(bool markerVisible READ markerVisible NOTIFY markerVisibleChanged)
    Q_PROPERTY(float universeMarkerPos READ universeMarkerPos NOTIFY universeMarkerPosChanged)
    Q_PROPERTY(QString universeMarkerTimeCode READ universeMarkerTimeCode NOTIFY universeMarkerTimeCodeChanged)
    Q_PROPERTY(bool universeMarkerVisible READ universeMarkerVisible NOTIFY universeMarkerVisibleChanged)
    Q_PROPERTY(QString universeStartTimeCode READ universeStartTimeCode NOTIFY universeStartTimeCodeChanged)
    Q_PROPERTY(QString universeEndTimeCode READ universeEndTimeCode NOTIFY universeEndTimeCodeChanged)
    Q_PROPERTY(QString universeDurationTimeCode READ universeDurationTimeCode NOTIFY universeDurationTimeCodeChanged)
    Q_PROPERTY(QVariantMap universeHoveredSegment READ universeHoveredSegment NOTIFY universeHoveredChanged)
    Q_PROPERTY(QVariantMap universeHoveredClip READ universeHoveredClip NOTIFY universeHoveredChanged)
    Q_PROPERTY(int universeHoveredIndex READ universeHoveredIndex NOTIFY universeHoveredChanged)

public:
    // Tested before a row is added, so a timeline can hold exactly this many clips; a composition
    // file with more is cut off here and the remaining clips are dropped.
    static constexpr int kMaxClips = 70;
    static constexpr int kMaxMasters = 70;

    explicit CompositionGateway(Application* application);
    // Reaches into the details panel and the back end, so each of these has to be alive or be
    // reported as null when the gateway is destroyed.
    ~CompositionGateway() override;

    // Overrides of the output gateway.
    void setOutputFrameRate(FrameRate rate) override;
    // Stores the choice in Settings as well as applying it, as setSelectedFileFormatIdx does for
    // the format.
    void setOutputFfoaEnabled(bool enabled) override;
    // The text is formatted at the composition's rate, matching setOutputFfoaInSourceFps, which
    // reads it at the same rate.
    QString outputFfoa() const override;
    // True when no master is loading and at least one clip is neither silence nor still loading.
    bool isConvertEnabled() const override;
    void setSelectedFileFormatIdx(int selectedFileFormatIdx) override;
    // Ends a load: it sends the change signals, recomputes the times and redraws the timeline. The
    // models must be complete before it is called.
    void finishLoading() override;

    // Property readers.
    float separatorSize() const { return 24.0f; }
    float dropInfoSize() const { return 170.0f; }
    // clipsY() contains the same 112 as a literal, so the two have to be changed together or the
    // clips will no longer be centred.
    float clipsHeight() const { return 112.0f; }
    QObject* mastersObject() const;
    QObject* clipsObject() const;
    QObject* separatorsObject() const;
    QObject* segmentsObject() const;
    bool popupCanceled() const { return popupCanceled_; }
    bool loadingMaster() const { return loadingMaster_; }
    bool onlySilenceOrEmpty() const;
    QStringList masterNamesFromClips() const;
    // The order of this list gives primaryMasterIndex its meaning; the index does not refer to a
    // row of the masters model.
    QStringList masterPathsFromClips() const;
    QVariantMap selectedMaster() const { return selectedMaster_; }
    int selectedIndex() const { return selectedIndex_; }
    // -1 while the timeline has no master. The path below is the steadier key, because the index
    // shifts when clips are added or removed.
    int primaryMasterIndex() const { return primaryMasterIndex_; }
    QString primaryMasterPath() const { return primaryMasterPath_; }
    bool isLoadingRplInProgress() const { return isLoadingRplInProgress_; }
    QString sourceStartTime() const;
    QString sourceFrameRate() const;
    // Worked out anew at each read from the length, the rates and the format, so anything that
    // alters one of them has to emit crossingMidnightBoundaryChanged.
    bool crossingMidnightBoundary() const;
    bool isEmpty() const;
    float clipsY() const;
    float zoom() const { return zoom_; }
    // Kept as an integer and handed out as a float, which holds whole numbers exactly up to
    // 16777216.
    float totalClipsSize() const { return static_cast<float>(totalClipsSize_); }
    float dropInfoPos() const { return static_cast<float>(dropInfoPos_); }
    bool detailsOpened() const { return detailsOpened_; }
    bool popupOpened() const { return popupOpened_; }
    bool animateEnabled() const { return animateEnabled_; }
    QVariantMap selectedClipMap() const;
    int selectedClipIndex() const { return selectedClipIndex_; }
    bool selectedClipIsSilence() const;
    bool selectedClipCanBeSplit() const;
    bool selectedClipCanBeReset() const;
    int hoveredClipIndex() const { return hoveredClipIndex_; }
    int hoveredHandle() const { return hoveredHandle_; }
    int insertClipSeparatorIndex() const { return insertClipSeparatorIndex_; }
    int insertSilenceSeparatorIndex() const { return insertSilenceSeparatorIndex_; }
    float dragPos() const { return dragPos_; }
    int dragDirection() const { return dragDirection_; }
    bool masterDragActive() const { return masterDragActive_; }
    float flickDistance() const { return flickDistance_; }
    int trimSide() const { return trimSide_; }
    float markerPos() const { return static_cast<float>(markerPos_); }
    QString markerTimeCode() const;
    bool markerInClip() const { return markerInClip_; }
    bool markerVisible() const { return markerVisible_; }
    float universeMarkerPos() const { return static_cast<float>(universeMarkerPos_); }
    QString universeMarkerTimeCode() const;
    bool universeMarkerVisible() const { return universeMarkerVisible_; }
    QString universeStartTimeCode() const;
    QString universeEndTimeCode() const;
    QString universeDurationTimeCode() const;
    QVariantMap universeHoveredSegment() const;
    QVariantMap universeHoveredClip() const;
    int universeHoveredIndex() const { return universeHoveredIndex_; }

    // Read access for the program and its tests.
    FrameRate compositionFrameRate() const { return compositionFrameRate_; }
    // In samples at the session's sample rate, like the universe bounds below, so a change of
    // frame rate alters the timecode shown and not this value.
    Samples sourceStart() const { return sourceStart_; }
    // -1 while there is no timeline. Test for it before calculating with it, as
    // universeDurationTimeCode does.
    Samples universeStart() const { return universeStart_; }
    Samples universeEnd() const { return universeEnd_; }
    // The stored flag by itself. crossingMidnightBoundary() also tests the converted length
    // against the limit of the chosen output format.
    bool crossingMidnight() const { return crossingMidnight_; }
    int loadingClipCount() const { return loadingClipCount_; }
    qint64 samplesPerPixel() const { return samplesPerPixel_; }
    bool autoFit() const { return autoFit_; }
    float flickContentX() const { return flickContentX_; }
    int trimX() const { return trimX_; }
    int trimMinX() const { return trimMinX_; }
    int trimMaxX() const { return trimMaxX_; }
    int dragTargetIndexValue() const { return dragTargetIndex_; }
    // This and the next three return references to the live model rows. An insertion or a reset
    // can invalidate references to the elements, so don't keep them across a call that changes the
    // timeline.
    const QVector<Master>& masterRows() const { return masters_->items; }
    const QVector<Clip>& clipRows() const { return clips_->items; }
    const QVector<Separator>& separatorRows() const { return separators_->items; }
    const QVector<Segment>& segmentRows() const { return segments_->items; }
    const Clip& selectedClipRecord() const { return selectedClip_; }
    const std::vector<int32_t>& pendingClipIndices() const { return pendingClipIndices_; }
    const QMap<QString, int>& loadState() const { return loadState_; }

    // Timeline lookups and mappings (content x in pixels, samples of the clip's master).
    int masterIndexOf(const QString& path) const;
    QVector<int> clipIndicesOfMaster(const QString& path) const;
    int countClipsOfMaster(const QString& path) const;
    // Callers pass unset positions on as -1 without testing them first, so the function has to
    // cope with that value.
    QString samplesToTimecodeText(Samples samples) const;
    Samples timecodeTextToSessionSamples(const QString& text) const;
    float computeFitScale(float width, float minimumWidth, float gap) const;
    int clipIndexAt(int x) const;
    int firstClipStartingAfter(int x) const;
    int separatorIndexAt(int x) const;
    int nearestSeparatorIndex(int x) const;
    qint64 samplesToPixel(int clipIndex, Samples samples) const;
    Samples pixelToSamples(int clipIndex, int x, bool clamp) const;
    Samples snapToNearestFrame(Samples samples) const;
    static bool isAcceptedMasterDrop(const QString& text);

    // Invokable operations, in the views' order.
    Q_INVOKABLE void updatePrimaryMasterIndex();
    Q_INVOKABLE void selectLanguage(int index);
    // An index outside the list of clip paths is not rejected: it is stored, and the path becomes
    // empty.
    Q_INVOKABLE void setPrimaryMasterIndex(int index);
    // Sets the flag alone; unlike cancelPopup it closes nothing and emits nothing.
    Q_INVOKABLE void setPopupCanceled(bool canceled);
    Q_INVOKABLE void handleSelectMaster(int index, float mouseX, float mouseY, bool rightClick);
    // The keyboard's choice of a clip: selected and scrolled into view; an index past either
    // end is held at that end.
    Q_INVOKABLE void handleSelectClip(int index);
    Q_INVOKABLE void handleCancelMasterLoad(int index, bool ignoreNextCancelCallback);
    Q_INVOKABLE void handleMenuAddToTimeline();
    Q_INVOKABLE void handleMenuRemove(bool force);
    Q_INVOKABLE void handleImportMedia(QList<QUrl> urlList);
    Q_INVOKABLE void handleImportMediaFromEmptyTimeline(QList<QUrl> urlList);
    Q_INVOKABLE void handleMenuImportMedia();
    // force is meant for the second call, after the user has accepted the forced start time; it
    // skips the question and opens the file dialog.
    Q_INVOKABLE void handleConvertOutputFilenameSelector(bool force);
    Q_INVOKABLE void handleSegmentHovered(int index);
    Q_INVOKABLE bool hasValidOutputParameters();
    Q_INVOKABLE void stopLoadingMasters();
    // Drops masters, timeline and rates but leaves the back end alone. handleMenuClear clears the
    // back end as well.
    Q_INVOKABLE void clear();
    // Text that is not a valid timecode changes nothing and raises no error towards the view; the
    // same holds for setSourceStartTime.
    Q_INVOKABLE void setOutputFfoaInSourceFps(QString ffoaStr);
    Q_INVOKABLE void setSourceStartTime(QString startTimeStr);
    Q_INVOKABLE bool handleMouseAreaPressed(float mouseX, float mouseY, bool rightClick);
    Q_INVOKABLE void handleMouseAreaReleased(float mouseX, float mouseY);
    Q_INVOKABLE void handleMouseAreaPositionChanged(float mouseX, float mouseY, bool pressed);
    Q_INVOKABLE void handleMouseAreaMouseEntered();
    Q_INVOKABLE void handleMouseAreaMouseExited();
    Q_INVOKABLE void handleMasterDragActive(bool active);
    Q_INVOKABLE bool handleDropAreaEntered(QString text);
    Q_INVOKABLE bool handleMasterListDropped(float mouseX, float mouseY, QString text);
    Q_INVOKABLE bool handleDropAreaDropped(float mouseX, float mouseY, QString text);
    Q_INVOKABLE void handleDropAreaPositionChanged(float mouseX, float mouseY, QString text);
    Q_INVOKABLE void handleDropAreaExited();
    Q_INVOKABLE void handleFlickableScrolled(float flickableContentX);
    Q_INVOKABLE void handleContextTrim();
    Q_INVOKABLE void handleContextSplit();
    Q_INVOKABLE void handleContextReset();
    Q_INVOKABLE void handleContextRemove();
    Q_INVOKABLE void handleContextRemoveMaster();
    Q_INVOKABLE void handleContextEditLength();
    Q_INVOKABLE void handleMenuLoadComposition();
    // Passes the file on to the back end. The outcome arrives later in the onLoadComposition...
    // slots, so the composition is not replaced yet when this returns.
    Q_INVOKABLE void handleLoadComposition(QUrl url);
    Q_INVOKABLE void handleCancelLoad();
    // The answer comes through the onConversion... slots. Missing inputs or an unusable output
    // path end it before the back end is called.
    Q_INVOKABLE void handleConvertToMaster(QUrl url);
    Q_INVOKABLE void handleCancelConvert();
    Q_INVOKABLE void handleConfirmConvert();
    Q_INVOKABLE void handleMenuSaveComposition();
    // With force false, a timeline that holds clips leads to a confirmation dialog instead of
    // being cleared.
    Q_INVOKABLE void handleMenuClear(bool force);
    Q_INVOKABLE void handleMenuClearTimeline(bool force);
    Q_INVOKABLE void handleMenuTrim();
    Q_INVOKABLE void handleMenuSplit();
    // An overload of handleMenuRemove(bool) above. QML picks between the two by the number of
    // arguments, so a call without its argument silently ends up here.
    Q_INVOKABLE void handleMenuRemove();
    Q_INVOKABLE void handleMenuAddSilenceBefore();
    Q_INVOKABLE void handleMenuAddSilenceAfter();
    Q_INVOKABLE void handleMenuZoomIn();
    Q_INVOKABLE void handleMenuZoomOut();
    Q_INVOKABLE void handleMenuZoomToFit();
    Q_INVOKABLE void handleMenuToggleDetails();
    // Stores the position without a signal, so it has to be set before the popup that uses it is
    // shown.
    Q_INVOKABLE void setPopupLocation(float mouseX, float mouseY);
    Q_INVOKABLE void handleSegmentSelection(int index);
    Q_INVOKABLE void setSessionFrameRateAndAcceptRpl(int sourceFrameRateIdx, QString filename);
    Q_INVOKABLE void acceptRpl(QString filename);
    Q_INVOKABLE void cancelLoadingMasters();
    Q_INVOKABLE void setTrimmedStart(QString value);
    Q_INVOKABLE void setTrimmedEnd(QString value);
    Q_INVOKABLE void setTrimmedStartEnd(QString startValue, QString endValue);
    Q_INVOKABLE void setLength(QString value);
    Q_INVOKABLE void split(QString value);
    Q_INVOKABLE void insertSilence(QString value);
    Q_INVOKABLE void handleZoomSlider(float zoom);
    Q_INVOKABLE void setUniverseWidth(float width);
    Q_INVOKABLE void setFlickableWidth(float width);
    Q_INVOKABLE void setFlickableHeight(float height);
    // Also abandons a trim in progress and resets the hover, even when no popup is open.
    Q_INVOKABLE void cancelPopup(bool calledFromQml);

public slots:
    // The delegate's answers (queued onto the GUI thread).
    void onLoadCompositionStarted(QString path);
    void onLoadCompositionProgress(QString path, float progress);
    // The vectors travel by value because the signal is queued. Qt can queue just those argument
    // types that its meta-type system knows, so a changed signature may need a new registration.
    void onLoadCompositionFinished(int primaryMasterIndex, QVector<Master> masters, QVector<Clip> clips);
    void onLoadCompositionError(QString path, QString errorString);
    void onLoadCompositionCanceled(QString path);
    void onLoadMasterStarted(QString path);
    // The fraction comes from the open that is still running, so this slot can be called many
    // times between the started answer and the final one.
    void onLoadMasterProgress(QString path, float fraction);
    void onLoadMasterFinished(Master master);
    void onLoadMasterError(QString path, QString text);
    void onLoadMasterCanceled(QString path);
    void onConversionStarted(QString path);
    void onConversionProgress(QString path, float progress);
    void onConversionFinished(QString path);
    // Carries no path, unlike the other conversion answers; the text is shown to the user below
    // the general message.
    void onConversionError(QString errorString);
    void onConversionCanceled(QString path);

signals:
    void selectedChanged();
    void primaryMasterIndexChanged();
    void isEmptyChanged();
    void sourceStartTimeChanged();
    void openConfirmRemoveDialog(QString filename, int numClips);
    // Emitted once when a master is refused for lack of room, not once for each master left out.
    void maxMastersReached();
    void openImportFileDialog(QUrl folder);
    void openImportFileDialogFromEmptyTimeline(QUrl folder);
    // Sent in place of openConvertOutputFileDialog when an IMF IAB output is chosen and the start
    // is not zero.
    void openConvertToIMFForcedStartTime();
    void openConvertOutputFileDialog(QUrl folder);
    void clipsYChanged();
    void zoomChanged();
    void totalClipsSizeChanged();
    void dropInfoPosChanged();
    void processingChanged();
    void progressChanged();
    void conversionFinishedChanged();
    void detailsOpenedChanged();
    void popupOpenedChanged();
    void markerVisibleChanged();
    void universeMarkerVisibleChanged();
    // Serves several menu commands, loading a composition among them, so the view cannot tell from
    // the signal alone which one asked.
    void openConfirmNewCompositionDialog();
    void openConfirmClearTimelineDialog();
    // The spelling differs from the property masterNamesFromClips. The property's NOTIFY refers to
    // this name, so a renaming has to change both.
    void mastersNamesFromClipsChanged();
    void sourceFrameRateChanged();
    // Emitted after each recalculation without comparing old and new, so a view may receive it
    // with the answer unchanged.
    void crossingMidnightBoundaryChanged();
    void dragPosChanged();
    void dragDirectionChanged();
    void masterDragActiveChanged();
    void flickDistanceChanged();
    void trimSideChanged();
    void selectedClipChanged();
    void selectedClipIndexChanged();
    void selectedClipIsSilenceChanged();
    void selectedClipCanBeSplitChanged();
    void selectedClipCanBeResetChanged();
    void hoveredClipChanged();
    void hoveredClipIndexChanged();
    void hoveredHandleChanged();
    void insertClipSeparatorIndexChanged();
    void insertSilenceSeparatorIndexChanged();
    void scrollToPos(float pos);
    void jumpToPos(float pos);
    void markerPosChanged();
    void markerTimeCodeChanged();
    void markerInClipChanged();
    void universeMarkerPosChanged();
    void universeMarkerTimeCodeChanged();
    void universeStartTimeCodeChanged();
    void universeEndTimeCodeChanged();
    void universeDurationTimeCodeChanged();
    void universeHoveredChanged();
    void animateEnabledChanged();
    void stopScrollAnimation();
    void showTrimStartPopup(float popupX, float popupY, QString value);
    void showTrimEndPopup(float popupX, float popupY, QString value);
    void showTrimPopup(float popupX, float popupY, QString startValue, QString endValue);
    void showSplitPopup(float popupX, float popupY, QString value);
    void showEditLengthPopup(float popupX, float popupY, QString value);
    void showSeparatorPopup(float popupX, float popupY);
    void showClipContextMenu(float popupX, float popupY);
    void showSilenceContextMenu(float popupX, float popupY);
    void showMasterContextMenu(float popupX, float popupY);
    void showSourceFrameRateForRPLDialog(QString master, QString name);
    void showRPLFrameRateInfoDialog(QString master, QString sourceFrameRate);
    void showInvalidClipLengthPopup();
    void showInvalidClipTrimStartPopup();
    void showInvalidClipTrimEndPopup();
    void showInvalidSilenceLengthPopup();
    // Emitted by cancelPopup when a popup was marked as open, which keeps repeated cancels from
    // reaching the views.
    void hidePopups();
    void maxClipsReached();
    void openLoadCompositeXmlFileDialog(QUrl folder);
    void loadingRplInProgressChanged();

private:
    // Gateway-wide steps.
    void clearTimeline();
    // Turns animation on and restarts the timer that turns it off; calls in quick succession
    // prolong it instead of switching it on and off.
    void enableAnimationBriefly();
    // Has to follow each change of selectedIndex_ or of the selected row, because the map and the
    // details panel hold copies.
    void updateSelectedMaster();
    // Reads the universe bounds, the FFOA and the composition rate, so call it after these have
    // been brought up to date.
    void refreshConvertedTimes();
    // The details panel of the application; null without one.
    DetailsGateway* details() const;

    // Timeline model.
    void assignClipSuffixes();
    // Comes before refreshConvertedTimes whenever the start time or the clips have changed, as in
    // setSourceStartTime and finishLoading.
    void computeTargetTimes();
    void updateUniverseTimes();
    void layoutClips();
    void layoutSegments();
    void refreshTimeline();
    void updateSelectedClip();
    Master makeSilenceMaster() const;
    int loadedClipCount() const;

    // Editing.
    void addClipToTimeline(const Master& master);
    void removeClip(int index);
    void removeClips(QVector<int> indices);
    void removeClipsOfMaster(const QString& path);
    void applyTrimmedStart(Samples samples);
    void applyTrimmedEnd(Samples samples);
    void applyTrimmedStartEnd(Samples start, Samples end);
    void closePopup();
    void openPopup();
    void endDragAndTrim();
    bool hasSelectedClip() const;
    void clearClipSelection();

    // Geometry and navigation.
    void applyZoom();
    void updateZoomFromScale();
    void setZoom(float z);
    float zoomFitScale() const;
    int scrollClipIntoView(int clipIndex);
    float scrollSeparatorIntoView(int separatorIndex);
    int selectedClipPopupX();
    float menuPopupY() const;
    void selectClip(int index);
    void selectMaster(int index);
    void updateHover(float x, float y);
    void resetHover();
    void updateMarker();
    void updateMarkerVisibility();
    void beginTrim(int side);
    void updateTrimDrag(int ax);
    void updateTrimPreview();
    void previewDragMove(int ax);
    int dragTargetIndex(int ax) const;
    void commitClipMove();
    bool insideClipBand(float y) const;
    std::vector<int32_t> previewOrder() const;
    void setFlickDistance(float distance);
    void setDragDirection(int direction);
    void setTrimSide(int side);
    void setInsertClipSeparatorIndex(int index);
    void setInsertSilenceSeparatorIndex(int index);
    void setHoveredClipIndex(int index);
    void setMarkerPos(int pos);

    // Master checks and the load queue.
    void setCompositionRates(FrameRate rate, double sampleRate);
    bool isRplAwaitingRate(const Master& master) const;
    void addMaster(const QString& path);
    void loadNextMaster();
    void insertMastersAt(const QStringList& paths, int index);
    void forgetPendingMaster(const QString& path, const QVector<int>& clipIndices);
    void removeMasterRow(int row);
    void setLoadingMaster(bool loading);
    void setLoadingRplInProgress(bool inProgress);

    // Composition file.
    void replaceMasters(const QVector<Master>& masters);

    // A row of masters_, or -1 for none.
    int32_t selectedIndex_ = -1;
    // Must stay declared before selectedMaster_: members are built in the order of declaration,
    // and the constructor fills the map by calling this model. The gateway is the model's QObject
    // parent and deletes it.
    List<Master>::ListModel* masters_;
    QVariantMap selectedMaster_;
    // Invalid until a master sets it, and again after clear(). Text functions and the midnight
    // test check isValid() before they use it.
    FrameRate compositionFrameRate_ = FrameRate::Invalid;
    // Taken from the first clip that is not silence when a composition is loaded, or from the
    // timecode that the user enters.
    Samples sourceStart_ = 0;
    float flickContentX_ = 0.0f;
    float dragOffset_ = 0.0f;
    float lastMouseX_ = 0.0f;
    float pressMouseX_ = 0.0f;
    float dragPos_ = 0.0f;
    int32_t dragOrigin_ = -1;
    // 0 means no drag; cancelPopup resets it along with the trim.
    int32_t dragDirection_ = 0;
    bool masterDragActive_ = false;
    float flickDistance_ = 0.0f;
    float zoom_ = 0.0f;
    bool markerVisible_ = false;
    bool universeMarkerVisible_ = false;
    int32_t markerPos_ = -1;
    Samples markerSamples_ = -1;
    int32_t universeMarkerPos_ = 0;
    // Set to -1 together with universeEnd_. Code that takes the difference gets 0 while both are
    // unset.
    Samples universeStart_ = -1;
    Samples universeEnd_ = -1;
    Samples universeMarkerSamples_ = -1;
    bool crossingMidnight_ = false;
    // Can outlive the segments it points into, so its readers check it against the present number
    // of rows.
    int32_t universeHoveredIndex_ = -1;
    bool markerInClip_ = false;
    int32_t totalClipsSize_ = 0;
    int32_t dropInfoPos_ = 0;
    // Blocks conversion while it is set, whatever the clips are.
    bool loadingMaster_ = false;
    bool detailsOpened_ = false;
    bool popupOpened_ = false;
    float universeWidth_ = 0.0f;
    // The sole input to clipsY(), so a new height moves the clips and calls for clipsYChanged.
    float flickableHeight_ = 0.0f;
    float flickableWidth_ = 0.0f;
    float popupX_ = 0.0f;
    float popupY_ = 0.0f;
    bool popupCanceled_ = false;
    int32_t loadingClipCount_ = 0;
    int32_t hoveredClipIndex_ = -1;
    int32_t hoveredHandle_ = 0;
    int32_t insertClipSeparatorIndex_ = -1;
    int32_t insertSilenceSeparatorIndex_ = -1;
    int32_t selectedClipIndex_ = -1;
    int32_t dragTargetIndex_ = -1;
    // 0 means no trim. Any other value makes cancelPopup write the two saved trimOriginal values
    // back to the selected clip.
    int32_t trimSide_ = 0;
    int32_t trimLeftExtension_ = 0;
    int32_t trimX_ = 0;
    int32_t trimMinX_ = 0;
    int32_t trimMaxX_ = 0;
    // The selected clip's position before the trim, kept with the size below so that the preview
    // can be undone.
    int32_t trimOriginalPos_ = 0;
    int32_t trimOriginalSize_ = 0;
    List<Clip>::ListModel* clips_;
    // Sixteen bits are ample, as the limit of 70 clips also bounds the number of paths taken from
    // them.
    int16_t primaryMasterIndex_ = -1;
    // Identifies the primary master when the clips change and is what the back end receives for a
    // conversion. Empty means none.
    QString primaryMasterPath_;
    // Holds one row more than clips_ once a composition is loaded, so an insertion or removal of a
    // clip has to be matched here.
    List<Separator>::ListModel* separators_;
    List<Segment>::ListModel* segments_;
    // A separate copy and not a reference into clips_. The trim preview changes the copy, so a row
    // edited elsewhere does not show here until it is copied again.
    Clip selectedClip_;
    qint64 scaleNumerator_ = 1;
    qint64 samplesPerPixel_ = 48000;
    // Set again together with a zoom of 0 when the timeline is cleared.
    bool autoFit_ = true;
    bool animateEnabled_ = false;
    // Ends the animation 300 ms after its latest start; it belongs to the gateway as a child
    // object.
    QTimer* animationTimer_;
    std::vector<int32_t> pendingClipIndices_;
    // Emptied by clear() together with pendingClipIndices_, after the running loads have been
    // stopped.
    QMap<QString, int> loadState_;
    // While set, the commands for clearing and for loading a composition open a confirmation
    // dialog instead of acting.
    bool isLoadingRplInProgress_ = false;
};

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
