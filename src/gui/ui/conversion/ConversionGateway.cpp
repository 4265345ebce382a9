/*
 * Takes one master from import to conversion: a drop or a dialog hands its URL to the back-end
 * proxy, and the load handlers then fill master_, the details panel, the rate list and the output
 * FFOA. The setters for source rate, output rate, file format and FFOA end in
 * refreshConvertedOutputTimes, which works from the settings as they then stand. ffoaAsStored_
 * decides whether the seconds the master stores or the samples in the field count, for the shown
 * times, the check before converting and the conversion itself. handleConvertMaster takes the
 * modal and processing state first and gives it back when no request can be sent.
 */
#include "ui/conversion/ConversionGateway.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

#include "backend/BackEndProxy.h"
#include "engine/FrameRate.h"
#include "engine/Timecode.h"
#include "print_master/FrameRate.h"
#include "ui/conversion/DetailsGateway.h"
#include "ui/shell/Application.h"
#include "ui/values/BackEndProxyDelegate.h"
#include "ui/values/LanguagesGateway.h"
#include "ui/values/ListModel.h"
#include "ui/values/Settings.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

namespace {

constexpr int loadingIntervalMs = 10;

// The number is the engine's own code, found from the rate's name, not the rate in frames per
// second.
uint32_t engineCode(FrameRate rate)
{
    return static_cast<uint32_t>(engine_frame_rate_from_text(rate.name()));
}

QUrl folderOf(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveFilename);
}

// The cast is unchecked, so each entry has to be a QFrameRateEntry. The first equal value wins,
// and -1 leaves the fallback to the caller.
int indexOfRate(const QList<QObject*>& entries, FrameRate rate)
{
    for (int i = 0; i < entries.size(); ++i) {
        if (static_cast<QFrameRateEntry*>(entries[i])->value() == rate.value()) {
            return i;
        }
    }
    return -1;
}

// Lines of a dragged text. File managers end text/uri-list lines with CR LF, so each piece is
// trimmed of surrounding white space.
QStringList dropPieces(const QString& text)
{
    // A text of "a", CR LF, "b", CR LF splits into three pieces, the last one empty, and that one
    // is dropped. Only one such piece goes: a blank line further up stays in the list and makes
    // isAcceptedDropText refuse the text.
    QStringList pieces = text.split(QLatin1Char('\n'));
    if (!pieces.isEmpty() && pieces.back().trimmed().isEmpty()) {
        pieces.removeLast();
    }
    for (QString& piece : pieces) {
        piece = piece.trimmed();
    }
    return pieces;
}

}  // namespace

ConversionGateway::ConversionGateway(Application* application) : OutputGateway(application)
{
    // The FFOA in the source rate is a property with its own signal, so a change of the output
    // FFOA has to be passed on for its readers to notice.
    connect(this, &OutputGateway::outputFfoaChanged, this, &ConversionGateway::updateFfoaInSourceFps);
}

ConversionGateway::~ConversionGateway()
{
    // A panel that shows a clip at this moment is left alone, since clearMasterDetails acts only
    // while a master is shown.
    if (DetailsGateway* details = detailsGateway()) {
        details->clearMasterDetails();
    }
    if (backEndProxy() != nullptr) {
        backEndProxy()->clear();
    }
}

// Null without an application, or when its gateway is of another type, so callers test the result.
DetailsGateway* ConversionGateway::detailsGateway() const
{
    return application() != nullptr ? qobject_cast<DetailsGateway*>(application()->detailsGateway()) : nullptr;
}

int ConversionGateway::selectedSourceFrameRateIdx() const
{
    const int index = indexOfRate(sourceFrameRates(), master_.frameRate);
    // Row 0 also stands in for a rate the list lacks, so the index alone does not prove that the
    // master has that rate.
    return index < 0 ? 0 : index;
}

void ConversionGateway::setSelectedSourceFrameRateIdx(int index)
{
    const QList<QObject*> entries = sourceFrameRates();
    if (index < 0 || index >= entries.size()) {
        return;
    }
    const FrameRate value(static_cast<QFrameRateEntry*>(entries[index])->value());
    // Choosing the current rate again stops here, before any signal is sent or the FFOA is snapped
    // anew.
    if (value == master_.frameRate) {
        return;
    }
    master_.frameRate = value;
    emit sourceFrameRateChanged();
    // Every time shown follows the rate chosen for the master: its details, the FFOA on the new
    // frame grid, and the output panel.
    if (DetailsGateway* details = detailsGateway()) {
        details->showConversionMasterDetails(master_);
    }
    if (outputFfoaEnabled()) {
        // Snapping starts from the master's own FFOA, not from the samples now in the field, so
        // going through several rates does not add one rounding to another.
        setOutputFfoaSamples(snapSamplesToFrameWithLimit(value, sampleRate(), master_.ffoa, master_.start));
        emit outputFfoaChanged();
    }
    // The output rate follows the source rate; one the output list does not offer falls back to
    // row 0.
    const int outputIndex = indexOfRate(frameRates(), value);
    setSelectedFrameRateIdx(outputIndex < 0 ? 0 : outputIndex);
    emit outputFfoaInSourceFpsChanged();
    refreshConvertedOutputTimes();
}

QString ConversionGateway::sourceFrameRate() const
{
    return master_.frameRate.isValid() ? QString::fromUtf8(master_.frameRate.name()) : QString();
}

QString ConversionGateway::outputFfoaInSourceFps() const
{
    return outputFfoaText(master_.frameRate);
}

// Each role of the master becomes a map entry under its role name, so a role added to
// ListRoles<Master> shows up here without a change to this method.
QVariant ConversionGateway::masterMap() const
{
    QVariantMap map;
    const QHash<int, QByteArray> names = ListRoles<Master>::names();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        map[QString::fromLatin1(it.value())] = ListRoles<Master>::data(master_, it.key());
    }
    return map;
}

bool ConversionGateway::masterHasReadOnlyFps() const
{
    // A rate the master does not store is offered for choosing, never shown as read.
    return master_.filetype != QLatin1String(".rpl") && !master_.frameRateAssumed;
}

void ConversionGateway::updateFfoaInSourceFps()
{
    emit outputFfoaInSourceFpsChanged();
}

void ConversionGateway::refreshConvertedOutputTimes()
{
    // An RPL output keeps no FFOA; the master's own places its start, as in the conversion. The
    // master's own, as it came, is placed from the seconds it holds, as the conversion does.
    const bool placesOnly = static_cast<int>(fileFormat()) == 1 && master_.ffoa >= 0;
    // With the output FFOA off and a master FFOA at sample 48000, format 1 passes 48000 and every
    // other format passes -1. With it on and an FFOA typed, a format other than 1 passes the typed
    // samples and -1 for the seconds.
    const int64_t ffoa = outputFfoaEnabled() ? outputFfoaSamples() : placesOnly ? master_.ffoa : -1;
    const double stored = placesOnly || (outputFfoaEnabled() && ffoaAsStored_) ? master_.storedFfoaSeconds : -1.0;
    updateConvertedOutputTimes(master_.start, ffoa, master_.end - master_.start, master_.frameRate, !placesOnly,
                               stored);
}

void ConversionGateway::setOutputFrameRate(FrameRate rate)
{
    // The base setter goes first, here and in the two overrides below, because the refresh works
    // from what the base class then holds.
    OutputGateway::setOutputFrameRate(rate);
    refreshConvertedOutputTimes();
}

void ConversionGateway::setOutputFfoaEnabled(bool enabled)
{
    OutputGateway::setOutputFfoaEnabled(enabled);
    refreshConvertedOutputTimes();
}

void ConversionGateway::setSelectedFileFormatIdx(int index)
{
    OutputGateway::setSelectedFileFormatIdx(index);
    refreshConvertedOutputTimes();
}

// One unfit line refuses the whole text. Only names are looked at; no file is opened here.
bool ConversionGateway::isAcceptedDropText(const QString& text)
{
    static const QStringList suffixes{QStringLiteral("tavrel"), QStringLiteral("otmf"), QStringLiteral("mxf"),
                                      QStringLiteral("rpl"), QStringLiteral("wav")};
    const QStringList pieces = dropPieces(text);
    if (pieces.isEmpty()) {
        return false;
    }
    for (const QString& piece : pieces) {
        const QString fileName = QUrl(piece, QUrl::TolerantMode).fileName();
        // Just the part after the last dot counts, in lower case: mix.v2.WAV gives wav and passes,
        // while a name without a dot is refused.
        const int dot = fileName.lastIndexOf(QLatin1Char('.'));
        if (dot < 0 || !suffixes.contains(fileName.mid(dot + 1).toLower())) {
            return false;
        }
    }
    return true;
}

void ConversionGateway::handleDropAreaClicked()
{
    // convertEnabled_ is already set when a load starts, so a click opens the dialog only while no
    // master is open or loading. The menu entry opens it at any time.
    if (!convertEnabled_) {
        emit openImportFileDialog(Settings::instance().loadDir());
    }
}

bool ConversionGateway::handleDropAreaEntered(const QString& text)
{
    // The shared test lets several files through, so the limit to a single master is set here.
    return isAcceptedDropText(text) && dropPieces(text).size() == 1;
}

bool ConversionGateway::handleDropAreaDropped(const QString& text)
{
    if (!isAcceptedDropText(text)) {
        return false;
    }
    // Unlike an import through the dialog, a drop leaves the remembered load folder as it was.
    loadMasterFromUrl(QUrl(text.trimmed(), QUrl::TolerantMode));
    return true;
}

void ConversionGateway::handleImportMedia(const QUrl& url)
{
    // The folder is stored before the load is asked for, so the next dialog opens there even if
    // this load fails.
    Settings::instance().setLoadDir(folderOf(url));
    loadMasterFromUrl(url);
}

void ConversionGateway::loadMasterFromUrl(const QUrl& url)
{
    if (backEndProxy() != nullptr) {
        // The path crosses as UTF-8, and it is empty for a URL that does not name a local file.
        backEndProxy()->loadMaster(url.toLocalFile().toStdString());
    }
}

void ConversionGateway::handleMenuImportMedia()
{
    emit openImportFileDialog(Settings::instance().loadDir());
}

void ConversionGateway::onLoadMasterStarted(const QString& filename)
{
    setProgressViewFileName(QFileInfo(filename).fileName());
    // Convert is switched on at the start of the load, while master_ still holds the previous
    // master. keepPreviousMaster sets the flag anew if the load is cancelled or fails.
    convertEnabled_ = true;
    emit isConvertEnabledChanged();
    startLoading(loadingIntervalMs);
}

void ConversionGateway::onLoadMasterProgress(const QString& /*filename*/, float progress)
{
    setReportedProgress(progress);
    updateProgress();
}

void ConversionGateway::finishLoading()
{
    setLoadingFlag(false);
    emit loadingChanged();
    // A message dialog that is still open keeps the screen modal after the load has ended.
    if (!messageDialogOpen()) {
        setModalMode(false);
    }
}

// A load that did not end leaves the master open before it, if any, as it was.
void ConversionGateway::keepPreviousMaster()
{
    // master_ is replaced only by a finished load, so an empty file name here means that none has
    // been loaded yet and Convert goes off again.
    convertEnabled_ = !master_.filename.isEmpty();
    emit isConvertEnabledChanged();
    resetLoading();
    if (convertEnabled_) {
        refreshConvertedOutputTimes();
    }
}

void ConversionGateway::onLoadMasterCanceled(const QString& /*filename*/)
{
    keepPreviousMaster();
}

void ConversionGateway::onLoadMasterError(const QString& filename, const QString& errorString)
{
    keepPreviousMaster();
    notify(Error, tr("error:loading_master_error"),
           tr("message:loading_master_error") + QLatin1Char(' ') + masterDisplayName(filename) +
               QStringLiteral("\n\n") + errorString);
}

void ConversionGateway::onLoadMasterWarningFfoaRounded(const QString& /*filename*/, const QString& newFfoa)
{
    // Promise to keep the audio it marks only where a conversion would take it as it stands.
    const bool refused = master_.frameRate.isValid() && sampleRate() > 0.0 && outputFfoaRefused();
    notify(Warning, tr("warning:ffoa_rounded_title"),
           tr(refused ? "warning:ffoa_rounded_refused_message" : "warning:ffoa_rounded_message").arg(newFfoa));
}

void ConversionGateway::onLoadMasterFinished(const Master& master)
{
    // Copied before master_ is overwritten, because the back end is told further down which master
    // to drop.
    const QString previous = master_.filename;
    master_ = master;
    // This has to come before the FFOA steps, which snap samples with sampleRate().
    setSampleRate(master_.sampleRate);

    if (DetailsGateway* details = detailsGateway()) {
        details->showConversionMasterDetails(master_);
    }

    // Until the operator types another, the FFOA is the one the master stores.
    ffoaAsStored_ = master_.ffoa >= 0 && master_.storedFfoaSeconds >= 0.0;
    setOutputFfoaEnabled(master_.ffoa >= 0);
    // A master without an FFOA puts its own start in the field, which is what the operator finds
    // on switching the FFOA on. An invalid frame rate has no grid to snap to, so the samples then
    // stay as they are.
    int64_t ffoa = outputFfoaEnabled() ? master_.ffoa : master_.start;
    if (master_.frameRate.isValid()) {
        ffoa = snapSamplesToFrameWithLimit(master_.frameRate, sampleRate(), ffoa, master_.start);
    }
    setOutputFfoaSamples(ffoa);
    emit outputFfoaChanged();
    emit outputFfoaInSourceFpsChanged();
    emit outputFfoaEnabledChanged();
    emit masterChanged();

    // The list is rebuilt before the signal, since selectedSourceFrameRateIdx looks the rate up in
    // it.
    buildSourceFrameRates(master_.filetype);
    emit sourceFrameRateChanged();

    const int outputIndex = indexOfRate(frameRates(), master_.frameRate);
    setSelectedFrameRateIdx(outputIndex < 0 ? 0 : outputIndex);
    refreshConvertedOutputTimes();

    // Loading the same file again must not remove it: the name would be that of the master just
    // loaded.
    if (master_.filename != previous && backEndProxy() != nullptr) {
        backEndProxy()->removeMaster(previous.toStdString());
    }
    endLoading();

    // A stored FFOA on a frame at or after the end is said now, as one rounded there is, not
    // first at Convert.
    bool afterEnd = false;
    // A rounded FFOA has a warning of its own and is left out here. A refusal for any reason other
    // than the end is not told now but by hasValidOutputParameters.
    if (ffoaAsStored_ && !master_.ffoaRounded && master_.frameRate.isValid() && sampleRate() > 0.0 &&
        outputFfoaRefused(nullptr, &afterEnd) && afterEnd) {
        notify(Warning, tr("warning:ffoa_after_end_title"),
               tr("warning:ffoa_after_end_message").arg(outputFfoaInSourceFps()));
    }
}

void ConversionGateway::setOutputFfoaInSourceFps(const QString& ffoaStr)
{
    try {
        setOutputFfoa(ffoaStr, master_.frameRate);
    } catch (const std::exception&) {
        // The timecode field only accepts legal labels; a text it let through that does not
        // parse leaves the FFOA as it was.
        return;
    }
    // Reached only when the text parsed, so a refused text leaves the stored seconds in use.
    // Typing the very label already shown still switches from those seconds to the samples of the
    // field.
    ffoaAsStored_ = false;
    refreshConvertedOutputTimes();
}

// Answers whether the conversion may go ahead, and raises the error message itself when it may
// not. With the FFOA off there is nothing to check.
bool ConversionGateway::hasValidOutputParameters()
{
    if (!outputFfoaEnabled()) {
        return true;
    }
    const QString start = QString::fromStdString(frameTimecodeText(master_.frameRate, sampleRate(), master_.start));
    const QString end = QString::fromStdString(frameTimecodeText(master_.frameRate, sampleRate(), master_.end));
    // Frames cannot be compared without both rates, so plain samples decide, with the end
    // excluded: a master from 0 to 48000 accepts 47999 and refuses 48000.
    if (!master_.frameRate.isValid() || !(sampleRate() > 0.0)) {
        if (master_.start <= outputFfoaSamples() && outputFfoaSamples() < master_.end) {
            return true;
        }
        notify(Error, tr("error:invalidffoa"), tr("message:invalidffoa %1 %2").arg(start, end));
        return false;
    }
    bool pastDay = false;
    if (!outputFfoaRefused(&pastDay)) {
        return true;
    }
    // The past-day messages name the output rate, while the range messages give the master's start
    // and end as timecode in the source rate.
    const QString rate = QString::fromUtf8(outputFrameRate().displayName());
    // Nobody typed the master's own FFOA: the refusal says where it came from, as the console does.
    if (ffoaAsStored_) {
        const QString master = masterDisplayName(master_.filename);
        const QString stored = outputFfoaInSourceFps();
        if (pastDay) {
            notify(Error, tr("error:invalidffoa"), tr("message:stored_ffoa_past_day %1 %2 %3").arg(master, stored, rate));
        } else {
            notify(Error, tr("error:invalidffoa"),
                   tr("message:invalidstoredffoa %1 %2 %3 %4").arg(master, stored, start, end));
        }
        return false;
    }
    if (pastDay) {
        notify(Error, tr("error:invalidffoa"), tr("message:ffoa_past_day %1").arg(rate));
    } else {
        notify(Error, tr("error:invalidffoa"), tr("message:invalidffoa %1 %2").arg(start, end));
    }
    return false;
}

// Both pointers may be null; those given are written on every call, also when nothing is refused.
bool ConversionGateway::outputFfoaRefused(bool* pastDay, bool* afterEnd)
{
    // The engine's rule, asked of what the conversion will place: the master's own FFOA as it
    // stores it until another is typed, not the frame the field shows.
    const FrameRateCode source = engine_frame_rate_from_text(master_.frameRate.name());
    const FrameRateCode target = engine_frame_rate_from_text(outputFrameRate().name());
    // Negative samples are raised to 0 before the cast, since -1 would turn into a huge unsigned
    // number.
    const double startSeconds = tavrel_storage::samples_to_timecode_seconds(
        source, static_cast<uint64_t>(std::max<int64_t>(0, master_.start)), sampleRate());
    const double ffoaSeconds =
        ffoaAsStored_ ? master_.storedFfoaSeconds
                      : tavrel_storage::samples_to_timecode_seconds(
                            source, static_cast<uint64_t>(std::max<int64_t>(0, outputFfoaSamples())), sampleRate());
    // The length is in samples, and an end before the start counts as 0.
    const FfoaFault fault =
        ffoa_fault(source, target, ffoaSeconds, startSeconds,
                   static_cast<uint64_t>(std::max<int64_t>(0, master_.end - master_.start)), sampleRate());
    if (pastDay != nullptr) {
        *pastDay = fault == FfoaFault::PastDay;
    }
    if (afterEnd != nullptr) {
        *afterEnd = fault == FfoaFault::AfterEnd || fault == FfoaFault::FrameAfterEnd;
    }
    return fault != FfoaFault::None;
}

int ConversionGateway::samplesTrimmedForFrameBoundaryStart()
{
    // Format 3 alone asks the back end; for the others, or without a proxy, the answer is 0.
    if (static_cast<int>(fileFormat()) != 3 || backEndProxy() == nullptr) {
        return 0;
    }
    return static_cast<int>(backEndProxy()->samplesTrimmedForFrameBoundaryStart());
}

void ConversionGateway::handleConvertOutputFilenameSelector()
{
    emit openConvertOutputFileDialog(Settings::instance().saveDir());
}

void ConversionGateway::handleConvertMaster(const QUrl& url)
{
    Settings::instance().setSaveDir(folderOf(url));
    // The state is taken before the checks. Once a request is queued the method returns with it
    // still set, and the conversion slots carry on from there.
    setModalMode(true);
    setProcessingFlag(true);
    emit processingChanged();
    emit allowLoadingMastersChanged();

    if (isValidOutputUrl(url) && inputMasterExists(master_.filename) && backEndProxy() != nullptr) {
        // Called ahead of the request, while the conversion cannot yet have touched the output
        // path.
        noteOutputBeforeConversion(url.toLocalFile());
        // -1 stands for no FFOA, as in refreshConvertedOutputTimes.
        const int64_t ffoa = outputFfoaEnabled() ? outputFfoaSamples() : -1;
        backEndProxy()->convertMaster(master_.filename.toStdString(), url.toLocalFile().toStdString(),
                                      static_cast<uint64_t>(sampleRate()), static_cast<uint64_t>(master_.start), ffoa,
                                      toEngineOutputFormat(fileFormat()), engineCode(master_.frameRate),
                                      engineCode(outputFrameRate()),
                                      languagesGateway()->currentLanguage().toStdString(),
                                      outputFfoaEnabled() && ffoaAsStored_);
        return;
    }
    // No conversion was queued, so no slot will come to end the processing state and it is undone
    // here. The finished flag is cleared too, so an earlier success is not taken for this attempt.
    setModalMode(false);
    setProcessingFlag(false);
    emit processingChanged();
    setConversionFinishedFlag(false);
    emit conversionFinishedChanged();
    emit allowLoadingMastersChanged();
}

void ConversionGateway::onConversionStarted(const QString& filename)
{
    startProcessing(filename);
}

void ConversionGateway::onConversionProgress(const QString& /*filename*/, float progress)
{
    setReportedProgress(progress);
    updateProgress();
}

void ConversionGateway::onConversionFinished(const QString& /*filename*/)
{
    markConversionFinished();
}

void ConversionGateway::onConversionCanceled(const QString& filename)
{
    resetProgress();
    notifyConversionCanceled(filename);
}

void ConversionGateway::onConversionError(const QString& errorString)
{
    resetProgress();
    notify(Error, tr("error:converting_master_error"),
           tr("message:converting_master_error") + QStringLiteral("\n\n") + errorString);
}

// This only passes the request on, and does nothing when the delegate is of another type. The
// screen changes when onConversionCanceled or another closing slot arrives.
void ConversionGateway::handleCancelConversion()
{
    if (isProcessing() && backEndProxy() != nullptr) {
        if (auto* delegate = dynamic_cast<BackEndProxyDelegate*>(backEndProxy()->delegate())) {
            delegate->cancelConversion();
        }
    }
}

// Works like the cancel above, with onLoadMasterCanceled restoring the previous master afterwards.
void ConversionGateway::handleCancelLoad()
{
    if (isLoading() && backEndProxy() != nullptr) {
        if (auto* delegate = dynamic_cast<BackEndProxyDelegate*>(backEndProxy()->delegate())) {
            delegate->cancelLoad(false);
        }
    }
}

void ConversionGateway::handleConfirmed()
{
    confirmConversion();
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
