/*
 * Fills and empties the composition's masters, clips and separators, keeps the derived output
 * times current, and starts conversions and composition loads. A loaded composition enters through
 * onLoadCompositionFinished, which rebuilds the models and ends in finishLoading; a conversion
 * leaves through handleConvertToMaster, which turns the clip rows into ClipSpecs for the back end.
 * Both then depend on the answers that arrive in the on... slots. The setters for rate, format,
 * FFOA and start time end in refreshConvertedTimes, because the converted times rest on the same
 * shared universe bounds and composition rate.
 */
#include "ui/composition/CompositionGateway.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QFileInfo>

#include "backend/BackEndProxy.h"
#include "engine/FpsRatioTables.h"
#include "engine/Timecode.h"
#include "ui/conversion/DetailsGateway.h"
#include "ui/shell/Application.h"
#include "ui/values/BackEndProxyDelegate.h"
#include "ui/values/LanguagesGateway.h"
#include "ui/values/Settings.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

// The models and the timer are children of the gateway, so Qt deletes them with it. The
// initialiser of selectedMaster_ already calls into masters_, which works because masters_ is
// declared, and therefore built, before it.
CompositionGateway::CompositionGateway(Application* application)
    : OutputGateway(application),
      masters_(new List<Master>::ListModel(this)),
      selectedMaster_(masters_->toVariantMap(Master())),
      clips_(new List<Clip>::ListModel(this)),
      separators_(new List<Separator>::ListModel(this)),
      segments_(new List<Segment>::ListModel(this)),
      selectedClip_(),
      animationTimer_(new QTimer(this))
{
    // A single shot that is started again by each enableAnimationBriefly call, so animation stays
    // on until 300 ms after the latest call and not after the first.
    animationTimer_->setSingleShot(true);
    animationTimer_->setInterval(300);
    connect(animationTimer_, &QTimer::timeout, this, [this]() {
        animateEnabled_ = false;
        emit animateEnabledChanged();
    });
    buildSourceFrameRates(QStringLiteral(".rpl"));
    // During construction this virtual call reaches this class's own override, so the index is
    // also written to Settings. The fallback to index 0 below is remembered in the same way.
    setSelectedFileFormatIdx(Settings::instance().fileFormat());
    // A format remembered from an older version that cannot be written here is not kept.
    if (!isFileFormatOffered(fileFormat()))
        setSelectedFileFormatIdx(0);
    // What gets stored is the answer of selectLanguage and not the index passed in, so a choice it
    // replaces is remembered as replaced.
    if (languagesGateway() != nullptr)
        Settings::instance().setDialogueLanguage(
            languagesGateway()->selectLanguage(Settings::instance().dialogueLanguage()));
}

CompositionGateway::~CompositionGateway()
{
    // The details panel is cleared first, then running loads are stopped, and the back end is
    // cleared last, when this gateway has no more loads to stop.
    if (DetailsGateway* panel = details())
        panel->clearDetails();
    bool loading = false;
    for (const Master& master : masters_->items)
        loading = loading || master.loading;
    if (loading)
        stopLoadingMasters();
    if (backEndProxy() != nullptr)
        backEndProxy()->clear();
}

// ---- properties -------------------------------------------------------------------------------

QObject* CompositionGateway::mastersObject() const { return masters_; }
QObject* CompositionGateway::clipsObject() const { return clips_; }
QObject* CompositionGateway::separatorsObject() const { return separators_; }
QObject* CompositionGateway::segmentsObject() const { return segments_; }

// Masters that are all still loading count as empty too, so the first one to finish loading makes
// the composition non-empty, provided that there is a clip.
bool CompositionGateway::isEmpty() const
{
    if (clips_->items.isEmpty() || masters_->items.isEmpty())
        return true;
    for (const Master& master : masters_->items) {
        if (!master.loading)
            return false;
    }
    return true;
}

// Clips that are still loading are passed over like silence. A timeline of one silence and one
// loading clip therefore answers true, and isConvertEnabled stays false until the clip has loaded.
bool CompositionGateway::onlySilenceOrEmpty() const
{
    if (masters_->items.isEmpty())
        return true;
    for (const Clip& clip : clips_->items) {
        if (!clip.isSilence && !clip.loading)
            return false;
    }
    return true;
}

// Above the middle, to leave the position's label room below; never above the top, where the
// clips' names would be cut off on a short timeline.
float CompositionGateway::clipsY() const
{
    // 112 is the clip height. A view 312 high gives 100 - 12 = 88; one 130 high gives 9 - 12 = -3,
    // which is raised to 0.
    return std::max(0.0f, std::round((flickableHeight_ - 112.0f) * 0.5f) - 12.0f);
}

QString CompositionGateway::sourceStartTime() const { return samplesToTimecodeText(sourceStart_); }

QString CompositionGateway::sourceFrameRate() const
{
    // An invalid rate has no name worth showing, so the view gets an empty text.
    return compositionFrameRate_.isValid() ? QString::fromUtf8(compositionFrameRate_.name()) : QString();
}

QVariantMap CompositionGateway::selectedClipMap() const { return clips_->toVariantMap(selectedClip_); }

QString CompositionGateway::markerTimeCode() const { return samplesToTimecodeText(markerSamples_); }
QString CompositionGateway::universeMarkerTimeCode() const { return samplesToTimecodeText(universeMarkerSamples_); }
QString CompositionGateway::universeStartTimeCode() const { return samplesToTimecodeText(universeStart_); }
QString CompositionGateway::universeEndTimeCode() const { return samplesToTimecodeText(universeEnd_); }

QString CompositionGateway::universeDurationTimeCode() const
{
    // Both bounds are -1 while unset, and subtracting them would give 0, a real duration. Passing
    // -1 on keeps an unset duration distinct from a timeline of length zero.
    const bool unset = universeStart_ == -1 || universeEnd_ == -1;
    return samplesToTimecodeText(unset ? -1 : universeEnd_ - universeStart_);
}

QVariantMap CompositionGateway::universeHoveredSegment() const
{
    // The index may be -1, or may have outlived the segments it pointed into. The view then gets
    // the map of a default Segment instead of an access past the end.
    if (universeHoveredIndex_ >= 0 && universeHoveredIndex_ < segments_->items.size())
        return segments_->toVariantMap(segments_->items.at(universeHoveredIndex_));
    return segments_->toVariantMap(Segment());
}

QVariantMap CompositionGateway::universeHoveredClip() const
{
    if (universeHoveredIndex_ >= 0 && universeHoveredIndex_ < segments_->items.size()) {
        // Two lookups, segment to clip and clip to row, each with its own range check, because a
        // segment's clipIdx need not name an existing clip.
        const int clip = segments_->items.at(universeHoveredIndex_).clipIdx;
        if (clip >= 0 && clip < clips_->items.size())
            return clips_->toVariantMap(clips_->items.at(clip));
    }
    return clips_->toVariantMap(Clip());
}

// ---- clearing, popups, details ---------------------------------------------------------------

void CompositionGateway::clear()
{
    // Loads are stopped before any row is dropped. The timeline goes last, after the masters, the
    // selection and the rates have been reset.
    stopLoadingMasters();
    pendingClipIndices_.clear();
    loadState_.clear();
    masters_->beginResetModel();
    masters_->items.clear();
    masters_->endResetModel();
    // Set before updateSelectedMaster, which then takes its no-selection branch and clears the
    // master shown in the details panel.
    selectedIndex_ = -1;
    updateSelectedMaster();
    compositionFrameRate_ = FrameRate::Invalid;
    emit sourceFrameRateChanged();
    setSampleRate(48000.0);
    clearTimeline();
}

void CompositionGateway::clearTimeline()
{
    // An open popup or a trim in progress is ended first, since cancelPopup puts the trimmed
    // clip's old position and size back into selectedClip_, which is cleared further down.
    cancelPopup(true);
    segments_->beginResetModel();
    segments_->items.clear();
    segments_->endResetModel();
    clips_->beginResetModel();
    clips_->items.clear();
    clips_->endResetModel();
    separators_->beginResetModel();
    separators_->items.clear();
    separators_->endResetModel();
    totalClipsSize_ = 0;
    clearClipSelection();
    universeHoveredIndex_ = -1;
    updateMarker();
    updateMarkerVisibility();
    universeStart_ = -1;
    universeEnd_ = -1;
    emit universeStartTimeCodeChanged();
    emit universeEndTimeCodeChanged();
    emit universeDurationTimeCodeChanged();
    emit totalClipsSizeChanged();
    // The qualified call goes past this class's override, so refreshConvertedTimes does not run
    // halfway through the clearing. The change signal is therefore emitted by hand.
    OutputGateway::setOutputFrameRate(FrameRate::Rate24);
    emit outputFrameRateChanged();
    setInsertClipSeparatorIndex(-1);
    setInsertSilenceSeparatorIndex(-1);
    // The two are reset together: a new timeline starts with automatic fitting and no zoom of the
    // user's own.
    autoFit_ = true;
    zoom_ = 0.0f;
    emit zoomChanged();
    primaryMasterIndex_ = -1;
    primaryMasterPath_.clear();
    emit primaryMasterIndexChanged();
    emit isEmptyChanged();
    emit isConvertEnabledChanged();
    loadingClipCount_ = 0;
    setDirty(false);
}

void CompositionGateway::handleMenuClear(bool force)
{
    // The question depends on the clips alone: a list of masters with an empty timeline is cleared
    // without asking.
    if (isLoadingRplInProgress_ || (!force && !clips_->items.isEmpty())) {
        emit openConfirmNewCompositionDialog();
        return;
    }
    clear();
    if (backEndProxy() != nullptr)
        backEndProxy()->clear();
}

void CompositionGateway::handleMenuClearTimeline(bool force)
{
    if (isLoadingRplInProgress_) {
        emit openConfirmNewCompositionDialog();
        return;
    }
    // Unlike handleMenuClear, this keeps the imported masters and does not touch the back end, so
    // clips can be added again without loading anything.
    if (force || clips_->items.isEmpty())
        clearTimeline();
    else
        emit openConfirmClearTimelineDialog();
}

void CompositionGateway::cancelPopup(bool calledFromQml)
{
    // The flag records a cancel that did not come from the views: cancelPopup(false) sets it and
    // cancelPopup(true) resets it.
    popupCanceled_ = !calledFromQml;
    if (popupOpened_) {
        popupOpened_ = false;
        emit hidePopups();
        emit popupOpenedChanged();
        updateMarkerVisibility();
    }
    // A trim previews its result in selectedClip_, so abandoning it means restoring the position
    // and size saved in trimOriginalPos_ and trimOriginalSize_. The side is reset first, which
    // marks the trim as over.
    if (trimSide_ != 0) {
        setTrimSide(0);
        if (dragDirection_ != 0)
            setDragDirection(0);
        selectedClip_.pos = trimOriginalPos_;
        selectedClip_.size = trimOriginalSize_;
        emit selectedClipChanged();
    }
    resetHover();
}

void CompositionGateway::setPopupCanceled(bool canceled) { popupCanceled_ = canceled; }

void CompositionGateway::setPopupLocation(float mouseX, float mouseY)
{
    popupX_ = mouseX;
    popupY_ = mouseY;
}

void CompositionGateway::handleMenuToggleDetails()
{
    detailsOpened_ = !detailsOpened_;
    emit detailsOpenedChanged();
}

void CompositionGateway::handleMasterDragActive(bool active)
{
    masterDragActive_ = active;
    emit masterDragActiveChanged();
}

void CompositionGateway::enableAnimationBriefly()
{
    if (!animateEnabled_) {
        animateEnabled_ = true;
        emit animateEnabledChanged();
    }
    animationTimer_->start();
}

void CompositionGateway::finishLoading()
{
    // The signals tell the views to read again what the load has changed. The target times are
    // then recomputed before the converted output times, and the timeline is redrawn after the
    // loading state has ended.
    emit mastersNamesFromClipsChanged();
    emit primaryMasterIndexChanged();
    emit isEmptyChanged();
    emit isConvertEnabledChanged();
    emit sourceFrameRateChanged();
    emit sourceStartTimeChanged();
    emit outputFfoaChanged();
    computeTargetTimes();
    updateConvertedOutputTimes(universeStart_, outputFfoaEnabled() ? outputFfoaSamples() : -1,
                               universeEnd_ - universeStart_, compositionFrameRate_);
    emit crossingMidnightBoundaryChanged();
    resetLoading();
    refreshTimeline();
}

// Null without an application, and also when the application's object is not a DetailsGateway, so
// callers have to test the result.
DetailsGateway* CompositionGateway::details() const
{
    return application() != nullptr ? qobject_cast<DetailsGateway*>(application()->detailsGateway()) : nullptr;
}

void CompositionGateway::updateSelectedMaster()
{
    DetailsGateway* panel = details();
    // selectedMaster_ is a copy of the row, so this has to run again whenever the index or the
    // selected row's data changes. An index outside the list is handled as no selection.
    if (selectedIndex_ >= 0 && selectedIndex_ < masters_->items.size()) {
        selectedMaster_ = masters_->toVariantMap(masters_->items.at(selectedIndex_));
        if (panel != nullptr)
            panel->showCompositionMasterDetails(masters_->items.at(selectedIndex_));
    } else {
        selectedMaster_ = masters_->toVariantMap(Master());
        if (panel != nullptr)
            panel->clearMasterDetails();
    }
    emit selectedChanged();
}

// ---- output settings -------------------------------------------------------------------------

void CompositionGateway::refreshConvertedTimes()
{
    // An FFOA that is switched off is passed as -1, the same convention that handleConvertToMaster
    // uses for the back end. The length is the distance between the universe bounds.
    updateConvertedOutputTimes(universeStart_, outputFfoaEnabled() ? outputFfoaSamples() : -1,
                               universeEnd_ - universeStart_, compositionFrameRate_);
    emit crossingMidnightBoundaryChanged();
}

void CompositionGateway::setOutputFrameRate(FrameRate rate)
{
    // The base class takes the new rate first, because the refresh reads the output settings back.
    OutputGateway::setOutputFrameRate(rate);
    refreshConvertedTimes();
}

void CompositionGateway::setOutputFfoaEnabled(bool enabled)
{
    OutputGateway::setOutputFfoaEnabled(enabled);
    refreshConvertedTimes();
    Settings::instance().setEnabledFfoa(enabled);
}

QString CompositionGateway::outputFfoa() const { return outputFfoaText(compositionFrameRate_); }

bool CompositionGateway::isConvertEnabled() const { return !loadingMaster_ && !onlySilenceOrEmpty(); }

void CompositionGateway::setSelectedFileFormatIdx(int selectedFileFormatIdx)
{
    // The new format has to be in place before the refresh, since crossingMidnightBoundary applies
    // a different limit for each format.
    OutputGateway::setSelectedFileFormatIdx(selectedFileFormatIdx);
    refreshConvertedTimes();
    Settings::instance().setFileFormat(selectedFileFormatIdx);
}

void CompositionGateway::setOutputFfoaInSourceFps(QString ffoaStr)
{
    try {
        // The text is read at the composition's rate, not at the output rate. Settings are written
        // after the parse has succeeded, so text that cannot be read is not remembered.
        setOutputFfoa(ffoaStr, compositionFrameRate_);
    } catch (const std::runtime_error&) {
        // The timecode field delivers complete timecodes only; anything else changes nothing.
        return;
    }
    refreshConvertedTimes();
    Settings::instance().setFfoa(ffoaStr);
}

void CompositionGateway::setSourceStartTime(QString startTimeStr)
{
    try {
        // If the parse throws, the assignment does not happen and the old start stays. After a
        // good parse, the target times are recomputed before the converted times that follow from
        // them.
        sourceStart_ = timecodeTextToSamples(compositionFrameRate_, sampleRate(), startTimeStr.toStdString());
    } catch (const std::runtime_error&) {
        return;
    }
    Settings::instance().setStartTime(startTimeStr);
    emit sourceStartTimeChanged();
    computeTargetTimes();
    refreshConvertedTimes();
}

void CompositionGateway::selectLanguage(int index)
{
    if (languagesGateway() != nullptr)
        Settings::instance().setDialogueLanguage(languagesGateway()->selectLanguage(index));
}

void CompositionGateway::setPrimaryMasterIndex(int index)
{
    // The index counts the entries of masterPathsFromClips, not the rows of masters_.
    // QStringList::value gives an empty string outside the list, so -1 also clears the path.
    primaryMasterIndex_ = static_cast<int16_t>(index);
    primaryMasterPath_ = masterPathsFromClips().value(index);
    emit primaryMasterIndexChanged();
}

void CompositionGateway::updatePrimaryMasterIndex()
{
    const QStringList paths = masterPathsFromClips();
    if (paths.isEmpty()) {
        primaryMasterPath_.clear();
        primaryMasterIndex_ = -1;
        return;
    }
    // The path is what identifies the primary master; the index is derived again because edits
    // shift it. With paths A, B, C and C primary, losing A leaves B, C and moves the index from 2
    // to 1. If the primary itself has gone, the first path takes over.
    const int found = paths.indexOf(primaryMasterPath_);
    setPrimaryMasterIndex(found >= 0 ? found : 0);
}

bool CompositionGateway::crossingMidnightBoundary() const
{
    if (isEmpty())
        return false;
    // A crossing already established on the timeline settles the answer; the rest tests whether
    // the converted output would pass the limit of its format.
    if (crossingMidnight_)
        return true;
    const FrameRate output = outputFrameRate();
    if (!compositionFrameRate_.isValid() || !output.isValid() || sampleRate() <= 0.0)
        return false;
    double ratio = 1.0;
    try {
        ratio = FpsRatioTables().pcmAudioRatio(engine_frame_rate_from_text(compositionFrameRate_.name()),
                                               engine_frame_rate_from_text(output.name()));
    } catch (const std::runtime_error&) {
        return false;
    }
    // The timeline's length is scaled to the output rate before it is compared. A ratio of 1.0
    // leaves it as it is; a pair of rates that the tables refuse ends above with false.
    const int64_t length = std::llround(static_cast<double>(universeEnd_ - universeStart_) * ratio);
    // Builds the last frame label of a second. A nominal rate of 24 gives last = 23 and the ending
    // \":23\"; a drop-frame rate of nominal 30 gives \";29\", with the semicolon that marks drop
    // frame.
    const auto lastLabel = [output](const char* hms) {
        const int last = output.nominalRate() - 1;
        return std::string(hms) + (output.isDropFrame() ? ";" : ":") + char('0' + last / 10) + char('0' + last % 10);
    };
    const int64_t dayLimit = timecodeTextToSamples(output, sampleRate(), lastLabel("23:59:59"));
    // For IMF IAB the length alone counts and the start is left out, which fits the question asked
    // in handleConvertOutputFilenameSelector when the start is not zero.
    if (fileFormat() == FileFormat::ImfIab)
        return length >= dayLimit;
    const int64_t end = length + universeStart_;
    // ADM BWF has an earlier limit than the other formats, and it is compared with the end
    // position, start included.
    if (fileFormat() == FileFormat::AdmBwf) {
        const std::string admLimit = std::string("23:58:33") + (output.isDropFrame() ? ";" : ":") + "16";
        return end >= timecodeTextToSamples(output, sampleRate(), admLimit);
    }
    return end >= dayLimit;
}

// ---- converting the timeline -----------------------------------------------------------------

void CompositionGateway::handleConvertOutputFilenameSelector(bool force)
{
    // With IMF IAB and a start other than zero the user is asked first. A call with force set goes
    // straight to the file dialog.
    if (!force && sourceStart_ != 0 && fileFormat() == FileFormat::ImfIab) {
        emit openConvertToIMFForcedStartTime();
        return;
    }
    emit openConvertOutputFileDialog(Settings::instance().saveDir());
}

void CompositionGateway::handleConvertToMaster(QUrl url)
{
    Settings::instance().setSaveDir(url);
    // The screen is set to modal and processing before the checks, so the failing branch below has
    // to take both back and announce it.
    setModalMode(true);
    setProcessingFlag(true);
    emit processingChanged();

    bool inputsFound = true;
    for (const Clip& clip : clips_->items) {
        // Silence has no file behind it. The search ends at the first master that cannot be found.
        if (!clip.isSilence && !inputMasterExists(clip.filename)) {
            inputsFound = false;
            break;
        }
    }
    const bool outputValid = isValidOutputUrl(url);
    if (!inputsFound || !outputValid) {
        setModalMode(false);
        setProcessingFlag(false);
        emit processingChanged();
        setConversionFinishedFlag(false);
        emit conversionFinishedChanged();
        emit allowLoadingMastersChanged();
        return;
    }

    std::vector<ClipSpec> sources;
    sources.reserve(static_cast<size_t>(clips_->items.size()));
    for (const Clip& clip : clips_->items) {
        ClipSpec source;
        // An empty path marks silence for the back end. A clip trimmed from sample 48000 to 144000
        // is sent with position 48000 and length 96000.
        source.path = clip.isSilence ? std::string() : clip.filename.toStdString();
        source.position = static_cast<uint64_t>(std::max<Samples>(0, clip.trimmedStart));
        // Negative values are raised to 0 before the cast; as a uint64_t, -1 would become an
        // enormous length.
        source.length = static_cast<uint64_t>(std::max<Samples>(0, clip.trimmedEnd - clip.trimmedStart));
        sources.push_back(std::move(source));
    }
    const std::string language =
        languagesGateway() != nullptr ? languagesGateway()->currentLanguage().toStdString() : std::string();
    if (backEndProxy() == nullptr)
        return;
    // Runs before the conversion is requested, so it sees the output path as it was before the
    // back end writes there.
    noteOutputBeforeConversion(url.toLocalFile());
    backEndProxy()->convertComposition(
        url.toLocalFile().toStdString(), saturatingUint64(sampleRate()),
        static_cast<uint64_t>(std::max<Samples>(0, sourceStart_)), outputFfoaEnabled() ? outputFfoaSamples() : -1,
        toEngineOutputFormat(fileFormat()), engine_frame_rate_from_text(compositionFrameRate_.name()),
        engine_frame_rate_from_text(outputFrameRate().name()), sources, language, primaryMasterPath_.toStdString());
}

void CompositionGateway::handleCancelConvert()
{
    // This is just a request. The progress state is reset when the answer arrives in
    // onConversionCanceled.
    if (isProcessing() && application() != nullptr && application()->delegate() != nullptr)
        application()->delegate()->cancelConversion();
}

void CompositionGateway::handleConfirmConvert() { confirmConversion(); }

void CompositionGateway::onConversionStarted(QString path)
{
    startProcessing(path);
}

void CompositionGateway::onConversionProgress(QString, float progress)
{
    setReportedProgress(progress);
    updateProgress();
}

void CompositionGateway::onConversionFinished(QString) { markConversionFinished(); }

void CompositionGateway::onConversionCanceled(QString path)
{
    resetProgress();
    notifyConversionCanceled(path);
}

void CompositionGateway::onConversionError(QString errorString)
{
    resetProgress();
    notify(Error, tr("error:converting_composition_error"),
           tr("message:converting_composition_error") + QStringLiteral("\n\n") + errorString);
}

// ---- loading a composition file --------------------------------------------------------------

void CompositionGateway::handleMenuLoadComposition()
{
    if (isLoadingRplInProgress_) {
        emit openConfirmNewCompositionDialog();
        return;
    }
    emit openLoadCompositeXmlFileDialog(Settings::instance().loadDir());
}

void CompositionGateway::handleLoadComposition(QUrl url)
{
    // The folder is remembered before the load is requested, so it is kept even if the file turns
    // out to be unreadable.
    Settings::instance().setLoadDir(url);
    if (backEndProxy() != nullptr)
        backEndProxy()->loadComposition(url.toLocalFile().toStdString());
}

void CompositionGateway::handleCancelLoad()
{
    if (isLoading() && application() != nullptr && application()->delegate() != nullptr)
        application()->delegate()->cancelLoad(false);
}

void CompositionGateway::handleMenuSaveComposition() {}

void CompositionGateway::onLoadCompositionStarted(QString path)
{
    setProgressViewFileName(QFileInfo(path).fileName());
    startLoading(20);
}

void CompositionGateway::onLoadCompositionProgress(QString, float progress)
{
    setReportedProgress(progress);
    updateProgress();
}

void CompositionGateway::onLoadCompositionCanceled(QString) { resetLoading(); }

void CompositionGateway::onLoadCompositionError(QString path, QString errorString)
{
    // The loading state ends before the message is shown. A cancel resets it in the same way but
    // shows nothing.
    resetLoading();
    notify(Error, tr("error:loading_composition_error"),
           tr("message:loading_composition_error") + QLatin1Char(' ') + masterDisplayName(path) +
               QStringLiteral("\n\n") + errorString);
}

void CompositionGateway::replaceMasters(const QVector<Master>& masters)
{
    clear();
    for (const Master& master : masters) {
        // Tested before each insertion, so 70 masters fit and the 71st ends the loop with a single
        // signal. The rows that are already in stay.
        if (masters_->items.size() >= kMaxMasters) {
            emit maxMastersReached();
            break;
        }
        const int row = masters_->items.size();
        masters_->beginInsertRows(QModelIndex(), row, row);
        masters_->items.append(master);
        masters_->endInsertRows();
    }
}

void CompositionGateway::onLoadCompositionFinished(int primaryMasterIndex, QVector<Master> masters,
                                                   QVector<Clip> clips)
{
    // The rates are set after this call, because replaceMasters begins with clear(), which would
    // make the composition rate invalid again. The first master gives the rates for the whole
    // composition.
    replaceMasters(masters);
    if (!masters_->items.isEmpty())
        setCompositionRates(masters_->items.front().frameRate, masters_->items.front().sampleRate);

    bool masterClipSeen = false;
    int row = 0;
    for (const Clip& clip : clips) {
        if (clips_->items.size() >= kMaxClips) {
            emit maxClipsReached();
            break;
        }
        clips_->beginInsertRows(QModelIndex(), row, row);
        clips_->items.insert(row, clip);
        clips_->endInsertRows();
        // Each clip brings the separator in front of it, and one more closes the row after the
        // loop: three clips have four separators, and no clips have one.
        separators_->beginInsertRows(QModelIndex(), row, row);
        separators_->items.insert(row, Separator());
        separators_->endInsertRows();
        if (!masterClipSeen && !clip.isSilence) {
            masterClipSeen = true;
            // The start comes from the first clip that is not silence, so leading silence is
            // passed over. Without such a clip sourceStart_ is not changed here.
            sourceStart_ = clip.targetStart;
        }
        ++row;
    }
    const int closing = separators_->items.size();
    separators_->beginInsertRows(QModelIndex(), closing, closing);
    separators_->items.append(Separator());
    separators_->endInsertRows();

    // The answer's index may point past the clips kept under the limit.
    const int pathCount = masterPathsFromClips().size();
    if (primaryMasterIndex >= 0 && primaryMasterIndex < pathCount)
        setPrimaryMasterIndex(primaryMasterIndex);
    else
        setPrimaryMasterIndex(pathCount > 0 ? 0 : -1);

    int rateIndex = -1;
    const QList<QObject*> rates = frameRates();
    for (int i = 0; i < rates.size(); ++i) {
        if (static_cast<QFrameRateEntry*>(rates[i])->value() == compositionFrameRate_.value()) {
            rateIndex = i;
            break;
        }
    }
    // The output rate starts out equal to the composition's rate. If the list has no such entry,
    // the present selection stays.
    if (rateIndex >= 0)
        setSelectedFrameRateIdx(rateIndex);
    setOutputFfoaSamples(sourceStart_);
    emit outputFfoaChanged();
    // The load has ended: loading ends here, not on a progress value.
    finishLoading();
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
