// Masters entering the composition: imports and drops, the load queue of one master at a time,
// the roll-back of an import batch, and the rate checks when a master has loaded.

#include "ui/composition/CompositionGateway.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QDebug>
#include <QFileInfo>

#include "backend/BackEndProxy.h"
#include "engine/Timecode.h"
#include "ui/shell/Application.h"
#include "ui/values/BackEndProxyDelegate.h"
#include "ui/values/Settings.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

namespace {

// Takes file paths from import dialogs and drops, lists them as masters and hands them to the back
// end, whose callbacks then accept a master or undo the batch it came with. addMaster requests a
// load only while no other is running; onLoadMasterFinished and onLoadMasterCanceled move the
// queue on through loadNextMaster. loadState_ and pendingClipIndices_ record what the current
// batch added, so that cancelLoadingMasters can take it out again. The master in row 0 sets the
// composition's frame rate and sample rate, and later masters must match them.
bool hasAcceptedSuffix(const QString& path)
{
    static const QStringList accepted = {QStringLiteral("tavrel"), QStringLiteral("otmf"), QStringLiteral("mxf"),
                                         QStringLiteral("rpl"), QStringLiteral("wav")};
    // Only the text after the last dot counts, in lower case, so "mix.final.WAV" is tested as
    // "wav". This works on plain paths and on URL text alike.
    return accepted.contains(QFileInfo(path).suffix().toLower());
}

QStringList dropParts(const QString& text)
{
    // Empty parts are kept so that a blank line inside the text reaches the suffix test and
    // refuses the drop. Only the one empty part after a closing line break is taken off:
    // "a.wav\nb.wav\n" gives two parts, not three.
    QStringList parts = text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

QString localFileOf(const QString& text) { return QUrl(text, QUrl::TolerantMode).toLocalFile(); }

}  // namespace

// All or nothing: one part with another suffix refuses the whole drop. The drop handlers ask this
// before they change any master or clip.
bool CompositionGateway::isAcceptedMasterDrop(const QString& text)
{
    for (const QString& part : dropParts(text)) {
        if (!hasAcceptedSuffix(part))
            return false;
    }
    return true;
}

// ---- queue -----------------------------------------------------------------------------------

void CompositionGateway::setLoadingMaster(bool loading)
{
    loadingMaster_ = loading;
    emit isConvertEnabledChanged();
}

void CompositionGateway::setLoadingRplInProgress(bool inProgress)
{
    isLoadingRplInProgress_ = inProgress;
    emit loadingRplInProgressChanged();
}

// Appends a row for the path and starts its load if the queue is idle. Throws
// MaxMastersReachedException after emitting the signal, so every caller has to catch it or pass it
// on.
void CompositionGateway::addMaster(const QString& path)
{
    // Looked up before the limit is tested, so a file that is already listed is accepted even when
    // the list is full. State 0 keeps its row out of the roll-back in cancelLoadingMasters.
    if (masterIndexOf(path) >= 0) {
        loadState_[path] = 0;
        return;
    }
    if (masters_->items.size() >= kMaxMasters) {
        emit maxMastersReached();
        throw MaxMastersReachedException();
    }
    // State 1 means the load is still open, 2 that the back end has reported on it. It is set
    // after the limit check, so a refused file leaves no entry behind.
    loadState_[path] = 1;
    Master row;
    row.filename = path;
    row.name = masterDisplayName(path);
    row.filetype = QLatin1Char('.') + QFileInfo(path).suffix();
    row.frameRate = FrameRate::Invalid;
    row.loading = true;
    // A row that is loading and already requested occupies the back end. With one such row the new
    // master stays at loadRequested false until loadNextMaster reaches it.
    bool busy = false;
    for (const Master& master : masters_->items)
        busy = busy || (master.loading && master.loadRequested);
    row.loadRequested = !busy;
    const int at = masters_->items.size();
    masters_->beginInsertRows(QModelIndex(), at, at);
    masters_->items.append(row);
    masters_->endInsertRows();
    // The row is in the list before the load is requested, because the load callbacks find their
    // master by its path.
    if (row.loadRequested) {
        setLoadingRplInProgress(row.filetype.compare(QLatin1String(".rpl"), Qt::CaseInsensitive) == 0);
        if (backEndProxy() != nullptr)
            backEndProxy()->loadMaster(path.toStdString());
    }
}

// Requests the first waiting row in list order and stops there, which keeps one load running at a
// time. Does nothing when no row waits.
void CompositionGateway::loadNextMaster()
{
    for (int i = 0; i < masters_->items.size(); ++i) {
        Master& master = masters_->items[i];
        if (master.loading && !master.loadRequested) {
            setLoadingRplInProgress(master.filetype.compare(QLatin1String(".rpl"), Qt::CaseInsensitive) == 0);
            master.loadRequested = true;
            if (backEndProxy() != nullptr)
                backEndProxy()->loadMaster(master.filename.toStdString());
            return;
        }
    }
}

// Adds each path as a master and puts a clip for it on the timeline, starting at index. A master
// that is already listed just gets another clip. Reaching either limit ends the loop, but the
// clips inserted so far stay and the timeline is still refreshed.
void CompositionGateway::insertMastersAt(const QStringList& paths, int index)
{
    try {
        for (QString path : paths) {
            // Drops deliver URL text while the import from the empty timeline passes local paths,
            // so only the former is converted.
            if (path.startsWith(QLatin1String("file://")))
                path = localFileOf(path);
            addMaster(path);
            const int row = masterIndexOf(path);
            if (clips_->items.size() >= kMaxClips) {
                emit maxClipsReached();
                throw MaxClipsReachedException();
            }
            const Master& master = masters_->items.at(row);
            Clip clip(master);
            // Counts clips whose master is still loading; onLoadMasterFinished takes them off the
            // count again.
            if (master.loading) {
                clearClipSelection();
                ++loadingClipCount_;
            }
            clips_->beginInsertRows(QModelIndex(), index, index);
            clips_->items.insert(index, clip);
            clips_->endInsertRows();
            // There is one separator more than there are clips: the first clip brings two, each
            // further clip one. Three clips therefore have four separators.
            if (separators_->items.isEmpty()) {
                separators_->beginInsertRows(QModelIndex(), 0, 1);
                separators_->items.append(Separator());
                separators_->items.append(Separator());
                separators_->endInsertRows();
            } else {
                separators_->beginInsertRows(QModelIndex(), index, index);
                separators_->items.insert(index, Separator());
                separators_->endInsertRows();
            }
            // Remembered for the roll-back. As index moves on with each clip, three files dropped
            // at 2 become clips 2, 3 and 4 in the order of the drop.
            pendingClipIndices_.push_back(index);
            setDirty(true);
            ++index;
            if (clips_->items.size() == 1) {
                emit isEmptyChanged();
                setPrimaryMasterIndex(0);
            }
            emit isConvertEnabledChanged();
        }
        // With no load open, for instance when all the files were loaded before, there is nothing
        // to wait for and the batch is closed at once.
        if (!loadState_.isEmpty() && !loadState_.values().contains(1)) {
            pendingClipIndices_.clear();
            loadState_.clear();
        }
    } catch (const MaxClipsReachedException&) {
    } catch (const MaxMastersReachedException&) {
    }
    refreshTimeline();
}

// Takes one master out of the batch record. clipIndices must be the positions before the clips are
// removed, so call this ahead of removeClipsOfMaster.
void CompositionGateway::forgetPendingMaster(const QString& path, const QVector<int>& clipIndices)
{
    loadState_.remove(path);
    std::vector<int32_t> remaining;
    for (int32_t pending : pendingClipIndices_) {
        if (!clipIndices.contains(pending))
            remaining.push_back(pending);
    }
    // Moves each remaining index down by the number of removed clips before it. With 2, 3 and 5
    // pending and clips 1 and 3 removed, 2 becomes 1 and 5 becomes 3.
    for (int32_t& pending : remaining) {
        int lower = 0;
        for (int removed : clipIndices)
            lower += removed < pending ? 1 : 0;
        pending -= lower;
    }
    pendingClipIndices_ = std::move(remaining);
}

void CompositionGateway::removeMasterRow(int row)
{
    // Callers pass the result of masterIndexOf directly, so -1 for an unknown path must be
    // harmless here.
    if (row < 0 || row >= masters_->items.size())
        return;
    masters_->beginRemoveRows(QModelIndex(), row, row);
    masters_->items.remove(row);
    masters_->endRemoveRows();
    // Keeps the selection on the same master: it is dropped if its own row went, and moves up by
    // one if a row above it went.
    if (selectedIndex_ == row) {
        selectedIndex_ = -1;
        updateSelectedMaster();
    } else if (selectedIndex_ > row) {
        --selectedIndex_;
        updateSelectedMaster();
    }
}

// ---- imports and drops -----------------------------------------------------------------------

void CompositionGateway::handleMenuImportMedia()
{
    if (popupOpened_)
        cancelPopup(false);
    emit openImportFileDialog(Settings::instance().loadDir());
}

void CompositionGateway::handleImportMedia(QList<QUrl> urlList)
{
    if (!urlList.isEmpty())
        Settings::instance().setLoadDir(urlList.front());
    for (const QUrl& url : urlList) {
        try {
            addMaster(url.toLocalFile());
        } catch (const MaxMastersReachedException&) {
            // Only this file is refused; the dialog's list goes on.
        }
    }
}

void CompositionGateway::handleImportMediaFromEmptyTimeline(QList<QUrl> urlList)
{
    if (!urlList.isEmpty())
        Settings::instance().setLoadDir(urlList.front());
    QStringList paths;
    for (const QUrl& url : urlList)
        paths.append(url.toLocalFile());
    insertMastersAt(paths, 0);
}

bool CompositionGateway::handleDropAreaEntered(QString text) { return isAcceptedMasterDrop(text); }

// The mouse position is relative to the visible area, so the scroll offset is added to get the
// position on the timeline: 120 with 300 scrolled off gives 420.
void CompositionGateway::handleDropAreaPositionChanged(float mouseX, float, QString text)
{
    if (isAcceptedMasterDrop(text))
        setInsertClipSeparatorIndex(nearestSeparatorIndex(static_cast<int>(std::round(mouseX + flickContentX_))));
}

void CompositionGateway::handleDropAreaExited()
{
    setInsertClipSeparatorIndex(-1);
    setInsertSilenceSeparatorIndex(-1);
}

bool CompositionGateway::handleDropAreaDropped(float mouseX, float, QString text)
{
    if (popupOpened_)
        cancelPopup(false);
    if (!isAcceptedMasterDrop(text))
        return false;
    clearClipSelection();
    int index = nearestSeparatorIndex(static_cast<int>(std::round(mouseX + flickContentX_)));
    if (index < 0)
        index = 0;
    insertMastersAt(dropParts(text), index);
    return true;
}

// Adds masters without clips. Unlike handleImportMedia, the try block surrounds the loop, so the
// first refusal ends it.
bool CompositionGateway::handleMasterListDropped(float, float, QString text)
{
    if (popupOpened_)
        cancelPopup(false);
    if (!isAcceptedMasterDrop(text))
        return false;
    try {
        for (const QString& part : dropParts(text))
            addMaster(localFileOf(part));
    } catch (const MaxMastersReachedException&) {
        // The rest of the drop is skipped.
    }
    return true;
}

// ---- cancelling ------------------------------------------------------------------------------

void CompositionGateway::handleCancelMasterLoad(int index, bool ignoreNextCancelCallback)
{
    if (index < 0 || index >= masters_->items.size())
        return;
    const Master& master = masters_->items.at(index);
    // The back end is not working on this master, as it is finished or still waiting, so it can be
    // removed right here. The path is copied because the reference into the list does not survive
    // the removal.
    if (!master.loading || !master.loadRequested) {
        const QString path = master.filename;
        forgetPendingMaster(path, clipIndicesOfMaster(path));
        removeClipsOfMaster(path);
        removeMasterRow(masterIndexOf(path));
        if (backEndProxy() != nullptr)
            backEndProxy()->removeMaster(path.toStdString());
        return;
    }
    // A running load is only asked to stop; its row and clips are removed in onLoadMasterCanceled.
    // While an RPL load runs, the user is asked through a dialog instead.
    if (!isLoadingRplInProgress_) {
        if (application() != nullptr && application()->delegate() != nullptr)
            application()->delegate()->cancelLoad(ignoreNextCancelCallback);
        return;
    }
    emit openConfirmNewCompositionDialog();
}

void CompositionGateway::stopLoadingMasters()
{
    // Runs from the end because a cancelled row may vanish at once, which leaves the indices of
    // the rows still to visit unchanged.
    for (int row = masters_->items.size() - 1; row >= 0; --row) {
        if (row < masters_->items.size() && masters_->items.at(row).loading)
            handleCancelMasterLoad(row, true);
    }
}

// Undoes the whole batch, including masters that had already passed their checks. If a is loaded,
// b fails and c still waits, all three rows go, and the back end is told to remove a and b but not
// c. Masters with state 0 stay.
void CompositionGateway::cancelLoadingMasters()
{
    removeClips(QVector<int>(pendingClipIndices_.begin(), pendingClipIndices_.end()));
    for (auto it = loadState_.cbegin(); it != loadState_.cend(); ++it) {
        qDebug() << "rolling back" << it.key() << "loaded:" << (it.value() == 2);
        if (it.value() == 1 || it.value() == 2)
            removeMasterRow(masterIndexOf(it.key()));
        if (it.value() == 2 && backEndProxy() != nullptr)
            backEndProxy()->removeMaster(it.key().toStdString());
    }
    if (masters_->items.isEmpty()) {
        clearTimeline();
        selectedIndex_ = -1;
    } else {
        selectMaster(-1);
        clearClipSelection();
        selectedIndex_ = 0;
    }
    updateSelectedMaster();
    // Cleared last, since the loop above iterates over loadState_.
    pendingClipIndices_.clear();
    loadState_.clear();
}

// ---- checks of a loaded master ---------------------------------------------------------------

void CompositionGateway::setCompositionRates(FrameRate rate, double sampleRate)
{
    setSampleRate(sampleRate);
    compositionFrameRate_ = rate;
    Settings& settings = Settings::instance();
    const QString start = settings.startTime(rate);
    const QString ffoa = settings.ffoa(rate);
    try {
        // A stored text that is no timecode at this rate falls back to the first frame.
        timecodeTextToSamples(rate, sampleRate, start.toStdString());
        // Both texts are parsed before either is stored, so one unusable text resets the two
        // together.
        timecodeTextToSamples(rate, sampleRate, ffoa.toStdString());
        setSourceStartTime(start);
        setOutputFfoaInSourceFps(ffoa);
    } catch (const std::runtime_error&) {
        const QString zero = QString::fromStdString(timecodeText(rate, sampleRate, 0));
        setSourceStartTime(zero);
        setOutputFfoaInSourceFps(zero);
    }
    setOutputFfoaEnabled(settings.enabledFfoa());
}

bool CompositionGateway::isRplAwaitingRate(const Master& master) const
{
    return master.filetype == QLatin1String(".rpl") && !master.rplAccepted;
}

void CompositionGateway::onLoadMasterStarted(QString path)
{
    setLoadingMaster(true);
    const QVector<int> clips = clipIndicesOfMaster(path);
    if (!clips.isEmpty())
        scrollClipIntoView(clips.front());
}

void CompositionGateway::onLoadMasterProgress(QString path, float fraction)
{
    const int row = masterIndexOf(path);
    if (row >= 0) {
        masters_->items[row].loadProgress = fraction;
        masters_->notifyRowsChanged(row, row);
    }
    for (int clip : clipIndicesOfMaster(path)) {
        clips_->items[clip].loadProgress = fraction;
        clips_->notifyRowsChanged(clip, clip);
    }
}

// Runs twice for an RPL master: first from the back end, then from acceptRpl once a frame rate is
// settled. Only a master that passes the checks lets the queue move on.
void CompositionGateway::onLoadMasterFinished(Master master)
{
    // Marked as reported before the checks, so that a roll-back also removes it from the back end.
    loadState_[master.filename] = 2;
    setLoadingMaster(false);
    setLoadingRplInProgress(false);
    const int i = masterIndexOf(master.filename);
    // A report for a master that left the list meanwhile changes nothing.
    if (i < 0)
        return;
    masters_->items[i] = master;
    masters_->notifyRowsChanged(i, i);
    selectMaster(i);

    // These branches return before loadNextMaster, so waiting masters stay queued until the frame
    // rate is accepted. In row 0 the rate is still to be chosen; in later rows the composition's
    // rate applies and must be allowed for RPL.
    if (isRplAwaitingRate(master)) {
        if (i == 0) {
            emit showSourceFrameRateForRPLDialog(master.filename, master.name);
            return;
        }
        if (!isFrameRateAllowed(FileFormat::Rpl, compositionFrameRate_)) {
            notify(Error, tr("error:rpl_unsupported_framerate"), tr("msg:rpl_unsupported_framerate"));
            cancelLoadingMasters();
            return;
        }
        emit showRPLFrameRateInfoDialog(master.filename, QString::fromUtf8(compositionFrameRate_.displayName()));
        return;
    }

    // The first master defines the rates, so the frame rate comparison below cannot fail for it.
    if (i == 0) {
        setCompositionRates(master.frameRate, master.sampleRate);
        int rateIndex = 0;
        const QList<QObject*> rates = frameRates();
        for (int k = 0; k < rates.size(); ++k) {
            if (static_cast<QFrameRateEntry*>(rates[k])->value() == compositionFrameRate_.value()) {
                rateIndex = k;
                break;
            }
        }
        setSelectedFrameRateIdx(rateIndex);
        emit isEmptyChanged();
        emit sourceFrameRateChanged();
        emit outputFfoaChanged();
        emit sourceStartTimeChanged();
    }

    // 96000 is refused even when it matches. The mismatch is reported first: a 96000 master
    // joining a 48000 composition gets the sample rate mismatch message, while one in row 0 gets
    // the unsupported message.
    const bool rateMismatch = master.frameRate != compositionFrameRate_;
    const bool sampleRateMismatch = master.sampleRate != sampleRate();
    const bool is96k = master.sampleRate == 96000.0;
    if (!rateMismatch && !sampleRateMismatch && !is96k) {
        loadNextMaster();
        for (int clip : clipIndicesOfMaster(master.filename)) {
            if (clips_->items.at(clip).loading)
                --loadingClipCount_;
            clips_->items[clip] = Clip(master);
        }
        // Once no load is open the batch is final, and a later failure no longer rolls it back.
        if (!loadState_.values().contains(1)) {
            pendingClipIndices_.clear();
            loadState_.clear();
        }
    } else {
        cancelLoadingMasters();
        if (rateMismatch)
            notify(Error, tr("error:framerate_mismatch"),
                   tr("msg:framerate_mismatch %1 %2")
                       .arg(QString::fromUtf8(master.frameRate.displayName()),
                            QString::fromUtf8(compositionFrameRate_.displayName())));
        else if (sampleRateMismatch)
            notify(Error, tr("error:samplerate_mismatch"), tr("msg:samplerate_mismatch"));
        else
            notify(Error, tr("error:unsupported_samplerate"), tr("msg:unsupported_samplerate"));
    }
    enableAnimationBriefly();
    refreshTimeline();
}

// Gives the master the composition's frame rate and sends it through onLoadMasterFinished again,
// where rplAccepted now lets it reach the rate checks.
void CompositionGateway::acceptRpl(QString filename)
{
    const int row = masterIndexOf(filename);
    if (row < 0)
        return;
    Master master = masters_->items.at(row);
    master.frameRate = compositionFrameRate_;
    master.rplAccepted = true;
    onLoadMasterFinished(master);
}

void CompositionGateway::setSessionFrameRateAndAcceptRpl(int sourceFrameRateIdx, QString filename)
{
    const QList<QObject*> rates = sourceFrameRates();
    if (sourceFrameRateIdx < 0 || sourceFrameRateIdx >= rates.size())
        return;
    // Has to come before acceptRpl, which copies compositionFrameRate_ into the master. An index
    // out of range has returned above with the rates untouched.
    setCompositionRates(FrameRate(static_cast<QFrameRateEntry*>(rates[sourceFrameRateIdx])->value()), sampleRate());
    acceptRpl(filename);
}

void CompositionGateway::onLoadMasterError(QString path, QString text)
{
    // State 2 makes the roll-back remove the failed master from the back end as well as from the
    // list. The rest of its batch goes with it.
    loadState_[path] = 2;
    cancelLoadingMasters();
    setLoadingMaster(false);
    setLoadingRplInProgress(false);
    notify(Error, tr("error:loading_master_error"),
           tr("message:loading_master_error") + QLatin1Char(' ') + masterDisplayName(path) + QStringLiteral("\n\n") +
               text);
}

// Unlike an error, a cancel removes only this master, and the rest of the batch goes on loading.
void CompositionGateway::onLoadMasterCanceled(QString path)
{
    setLoadingMaster(false);
    removeMasterRow(masterIndexOf(path));
    loadNextMaster();
    const QVector<int> clips = clipIndicesOfMaster(path);
    forgetPendingMaster(path, clips);
    removeClipsOfMaster(path);
}

bool CompositionGateway::hasValidOutputParameters()
{
    const Samples ffoa = outputFfoaSamples();
    // The end is exclusive: with a range from 0 to 48000, 47999 passes and 48000 is refused. A
    // disabled FFOA is not checked, but the midnight check below applies either way.
    if (outputFfoaEnabled() && (ffoa < universeStart_ || ffoa >= universeEnd_)) {
        notify(Error, tr("error:invalidffoa"),
               tr("message:invalidffoa %1 %2")
                   .arg(samplesToTimecodeText(universeStart_), samplesToTimecodeText(universeEnd_)));
        return false;
    }
    if (crossingMidnightBoundary()) {
        notify(Error, tr("error:crossing_midnight_boundary"),
               fileFormat() == FileFormat::AdmBwf ? tr("message:crossing_midnight_boundary_adm")
                                                  : tr("message:crossing_midnight_boundary_non_adm"));
        return false;
    }
    return true;
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
