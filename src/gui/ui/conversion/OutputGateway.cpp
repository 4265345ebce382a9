/*
 * Holds the choices and the progress of one conversion output and tells the views of each change
 * by signal. The format leads: choosing one rebuilds the list of allowed frame rates, may replace
 * the chosen rate and changes whether an FFOA applies. Progress is the lower of two values, one
 * driven by a timer and one reported from outside, so a quick job still shows a moving bar. A load
 * runs from startLoading to endLoading; a conversion runs from startProcessing through
 * markConversionFinished to confirmConversion, and the reset methods abandon either.
 */
#include "ui/conversion/OutputGateway.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "backend/BackEndProxy.h"
#include "engine/ConversionEngine.h"
#include "engine/Timecode.h"
#include "ui/shell/Application.h"
#include "ui/shell/NotificationGateway.h"
#include "ui/values/LanguagesGateway.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

namespace {

// Loops cast 0 to 3 to FileFormat, the same four values isFrameRateAllowed handles. A new format
// needs both places changed.
constexpr int fileFormatCount = 4;
// Thirty-three steps give about 0.99 and the 34th is cut to 1. At 10 ms a tick a conversion bar
// therefore needs about 340 ms to fill, however fast the work is.
constexpr float animationStep = 0.03f;
constexpr int processingIntervalMs = 10;

QString emptyTimecode(FrameRate rate)
{
    return QString::fromStdString(emptyTimecodeText(rate));
}

// The lists own their entries through plain pointers. Clearing must follow the deletion, or the
// list would keep dangling pointers and the next call would delete them twice.
void deleteEntries(QList<QObject*>& entries)
{
    qDeleteAll(entries);
    entries.clear();
}

}  // namespace

QFileFormatEntry::QFileFormatEntry(FileFormat value, QString name)
    : value_(static_cast<int>(value)), name_(std::move(name))
{
}

// Keeps the rate as its integer value, from which setSelectedFrameRateIdx builds the FrameRate
// again.
QFrameRateEntry::QFrameRateEntry(FrameRate value, QString name) : value_(value.value()), name_(std::move(name)) {}

// The end, FFOA and length texts copy the start text, which works because convertedOutputStart_ is
// declared before them in the class. Keep that order.
OutputGateway::OutputGateway(Application* application)
    : QObject(application),
      application_(application),
      languagesGateway_(new LanguagesGateway()),
      convertedOutputStart_(emptyTimecode(FrameRate::Rate24)),
      convertedOutputEnd_(convertedOutputStart_),
      convertedOutputFfoa_(convertedOutputStart_),
      convertedOutputLength_(convertedOutputStart_),
      progressTimer_(this)
{
    // Reads fileFormat_, which its default initializer has already set to format 0, so the first
    // list holds the rates of that format.
    rebuildFrameRates();
    for (int format = 0; format < fileFormatCount; ++format) {
        fileFormats_.append(new QFileFormatEntry(FileFormat(format), fileFormatDisplayName(FileFormat(format))));
        if (isFileFormatOffered(FileFormat(format))) {
            // A second entry object, not the one in fileFormats_: the destructor deletes the
            // entries of both lists, and a shared one would be deleted twice.
            offeredFileFormats_.append(
                new QFileFormatEntry(FileFormat(format), fileFormatDisplayName(FileFormat(format))));
        }
    }
    connect(&progressTimer_, &QTimer::timeout, this, &OutputGateway::advanceProgressAnimation);
}

OutputGateway::~OutputGateway()
{
    deleteEntries(sourceFrameRates_);
    deleteEntries(frameRates_);
    deleteEntries(fileFormats_);
    deleteEntries(offeredFileFormats_);
    // Created without a parent, so nothing else in this class frees it.
    delete languagesGateway_;
}

QObject* OutputGateway::languagesGatewayObject() const
{
    return languagesGateway_;
}

// The single rule for which rates go with which format, used for source lists and output lists
// alike. Rate30DF is refused for every format and Rate24 is accepted by all four; an unknown
// format accepts nothing.
bool OutputGateway::isFrameRateAllowed(FileFormat format, FrameRate rate)
{
    switch (static_cast<int>(format)) {
    case 0:  // .tavrel
    case 2:  // .wav
        return rate.isValid() && rate != FrameRate::Rate30DF;
    case 1:  // .rpl
        return rate == FrameRate::Rate24 || rate == FrameRate::Rate25 || rate == FrameRate::Rate30;
    case 3:  // .mxf
        return rate == FrameRate::Rate23_976 || rate == FrameRate::Rate24 || rate == FrameRate::Rate25 ||
               rate == FrameRate::Rate30;
    default:
        return false;
    }
}

// Emits nothing itself, so a caller with views attached must emit frameRatesChanged afterwards:
// the old entries are gone. Indices follow the order of FrameRate::all() with the refused rates
// left out.
void OutputGateway::rebuildFrameRates()
{
    deleteEntries(frameRates_);
    for (FrameRate rate : FrameRate::all()) {
        if (isFrameRateAllowed(fileFormat_, rate)) {
            frameRates_.append(new QFrameRateEntry(rate, QString::fromUtf8(rate.displayName())));
        }
    }
}

// Finds the format by an exact match of its extension and lists that format's rates. An unknown
// type leaves the list empty, and the signal is still sent so the views drop the old entries.
void OutputGateway::buildSourceFrameRates(const QString& masterFileType)
{
    deleteEntries(sourceFrameRates_);
    for (int format = 0; format < fileFormatCount; ++format) {
        if (fileFormatExtension(FileFormat(format)) != masterFileType) {
            continue;
        }
        for (FrameRate rate : FrameRate::all()) {
            if (isFrameRateAllowed(FileFormat(format), rate)) {
                sourceFrameRates_.append(new QFrameRateEntry(rate, QString::fromUtf8(rate.displayName())));
            }
        }
        break;
    }
    emit sourceFrameRatesChanged();
}

int OutputGateway::selectedFrameRateIdx() const
{
    for (int i = 0; i < frameRates_.size(); ++i) {
        if (static_cast<QFrameRateEntry*>(frameRates_[i])->value() == outputFrameRate_.value()) {
            return i;
        }
    }
    // Reached when the chosen rate is not in the list, as between a rebuild and the replacement of
    // a refused rate in setSelectedFileFormatIdx. That replacement is the first entry, so 0
    // already points at it.
    return 0;
}

int OutputGateway::selectedFileFormatIdx() const
{
    for (int i = 0; i < fileFormats_.size(); ++i) {
        if (static_cast<QFileFormatEntry*>(fileFormats_[i])->value() == static_cast<int>(fileFormat_)) {
            return i;
        }
    }
    return -1;
}

bool OutputGateway::isFileFormatOffered(FileFormat format)
{
    // ADM BWF cannot be written here: offering it would only end in a failed conversion.
    return static_cast<int>(format) != FileFormat::AdmBwf;
}

int OutputGateway::selectedOfferedFileFormatIdx() const
{
    for (int i = 0; i < offeredFileFormats_.size(); ++i) {
        if (static_cast<QFileFormatEntry*>(offeredFileFormats_[i])->value() == static_cast<int>(fileFormat_)) {
            return i;
        }
    }
    // The chosen format can be one that is not offered, since fileFormats_ holds it too; -1 then
    // means no selection.
    return -1;
}

// Converts a position in the shorter offered list to one in the full list by comparing values,
// because the positions differ after a format left out. It then goes through the virtual setter,
// so a derived class's handling of a format change runs here as well.
void OutputGateway::setSelectedOfferedFileFormatIdx(int index)
{
    if (index < 0 || index >= offeredFileFormats_.size()) {
        return;
    }
    const int value = static_cast<QFileFormatEntry*>(offeredFileFormats_[index])->value();
    for (int i = 0; i < fileFormats_.size(); ++i) {
        if (static_cast<QFileFormatEntry*>(fileFormats_[i])->value() == value) {
            setSelectedFileFormatIdx(i);
            return;
        }
    }
}

bool OutputGateway::outputFormatHasFfoa() const
{
    const int format = static_cast<int>(fileFormat_);
    return format == 0 || format == 2;
}

bool OutputGateway::outputFfoaEnabled() const
{
    // The stored flag is left alone when the format has no FFOA. Going from format 0 to 1 and back
    // therefore brings the user's earlier choice back.
    return outputFormatHasFfoa() && outputFfoaEnabled_;
}

bool OutputGateway::outputFormatHasLanguage() const
{
    return static_cast<int>(fileFormat_) == 3;
}

QString OutputGateway::outputFrameRateName() const
{
    return QString::fromUtf8(outputFrameRate_.name());
}

QString OutputGateway::outputFfoa() const
{
    return outputFfoaText(outputFrameRate_);
}

// The position is stored in samples and turned into text for the rate asked for, so a change of
// frame rate alters the text and not the position. With 48000 samples at 48000 Hz the position is
// one second into the audio. Without an FFOA the text is the empty timecode of that rate.
QString OutputGateway::outputFfoaText(FrameRate rate) const
{
    if (outputFormatHasFfoa() && outputFfoaEnabled_) {
        return QString::fromStdString(frameTimecodeText(rate, sampleRate_, outputFfoaSamples_));
    }
    return emptyTimecode(rate);
}

bool OutputGateway::invalidOutputFfoa() const
{
    // The text itself is the error state: updateConvertedOutputTimes stores this marker when the
    // calculation fails, and there is no separate flag to keep in step.
    return convertedOutputFfoa_ == QLatin1String(kInvalidFfoaText);
}

QString OutputGateway::getOutputFormatExtension() const
{
    return fileFormatExtension(fileFormat_);
}

QString OutputGateway::outputFileName() const
{
    return QString::fromStdString(defaultOutputFileName(static_cast<OutputFormat>(toEngineOutputFormat(fileFormat_))));
}

void OutputGateway::setSelectedFrameRateIdx(int index)
{
    // The views pass only indices of the list; anything else is ignored.
    if (index < 0 || index >= frameRates_.size()) {
        return;
    }
    const FrameRate value(static_cast<QFrameRateEntry*>(frameRates_[index])->value());
    if (value != outputFrameRate_) {
        setOutputFrameRate(value);
    }
}

// Virtual, so the setters of this class call it rather than assign the field. It is silent when
// the rate is unchanged.
void OutputGateway::setOutputFrameRate(FrameRate rate)
{
    if (rate != outputFrameRate_) {
        outputFrameRate_ = rate;
        emit outputFrameRateChanged();
    }
}

// Order matters throughout: the new format must be stored before the rates are rebuilt from it,
// and the rebuilt list must exist before the current rate is checked and perhaps replaced.
void OutputGateway::setSelectedFileFormatIdx(int index)
{
    if (index < 0 || index >= fileFormats_.size()) {
        return;
    }
    const FileFormat value(static_cast<QFileFormatEntry*>(fileFormats_[index])->value());
    if (static_cast<int>(value) == static_cast<int>(fileFormat_)) {
        return;
    }
    fileFormat_ = value;
    // Handlers of this signal still find the previous format's rates; the new list is announced by
    // frameRatesChanged.
    emit outputFileFormatChanged();
    rebuildFrameRates();
    emit frameRatesChanged();
    if (!isFrameRateAllowed(fileFormat_, outputFrameRate_)) {
        // Going from format 3 at Rate23_976 to format 1 ends here, as format 1 refuses that rate.
        // front() needs a list that is not empty, which holds as long as each format accepts at
        // least one rate of FrameRate::all().
        setOutputFrameRate(FrameRate(static_cast<QFrameRateEntry*>(frameRates_.front())->value()));
        notify(Warning, tr("warning:unsupported_framerate"), tr("msg:unsupported_framerate"));
    } else {
        // The rate is the same but its index may have moved: Rate24 can stand after Rate23_976 in
        // the list of format 3 and has no such neighbour in that of format 1. selectedFrameRateIdx
        // is read again on this signal.
        emit outputFrameRateChanged();
    }
    // Both the FFOA text and its enabled state depend on the format, even though their own fields
    // did not change.
    emit outputFfoaChanged();
    emit outputFfoaEnabledChanged();
}

void OutputGateway::setOutputFfoaEnabled(bool enabled)
{
    if (enabled != outputFfoaEnabled_) {
        outputFfoaEnabled_ = enabled;
        emit outputFfoaChanged();
        emit outputFfoaEnabledChanged();
    }
}

// The rate is that of the given text and need not be the output rate. The conversion uses the
// current sample rate, so that must be set first.
void OutputGateway::setOutputFfoa(const QString& timecode, FrameRate rate)
{
    outputFfoaSamples_ = timecodeTextToSamples(rate, sampleRate_, timecode.toStdString());
    emit outputFfoaChanged();
}

// Works out the four displayed times together. While conversion is not enabled the previous texts
// stay and no signal is sent.
void OutputGateway::updateConvertedOutputTimes(int64_t start, int64_t ffoa, int64_t length, FrameRate sourceRate,
                                               bool ffoaKept, double ffoaSeconds)
{
    if (!isConvertEnabled()) {
        return;
    }
    // Format 3 is calculated from a start of 0, whatever start the caller passes.
    const int64_t startArgument = static_cast<int>(fileFormat_) == 3 ? 0 : start;
    try {
        const ConvertedOutputTimes times = BackEndProxy::computeConvertedOutputTimes(
            sampleRate_, startArgument, ffoa, length, sourceRate, outputFrameRate_, ffoaKept, ffoaSeconds);
        convertedOutputStart_ = QString::fromStdString(times.start);
        convertedOutputEnd_ = QString::fromStdString(times.end);
        convertedOutputFfoa_ = QString::fromStdString(times.ffoa);
        convertedOutputLength_ = QString::fromStdString(times.length);
    } catch (const std::exception&) {
        // A failure replaces all four texts, so none is left over from an earlier calculation. The
        // marker in the FFOA text is what makes invalidOutputFfoa true.
        convertedOutputStart_ = emptyTimecode(outputFrameRate_);
        convertedOutputEnd_ = convertedOutputStart_;
        convertedOutputLength_ = convertedOutputStart_;
        convertedOutputFfoa_ = QString::fromLatin1(kInvalidFfoaText);
    }
    emit outputConvertedTimesChanged();
}

// The checks run from the name to the folder to an existing file, and the first that fails
// notifies the user and ends the call, so one attempt gives at most one message.
bool OutputGateway::isValidOutputUrl(const QUrl& url)
{
    // Fully decoded, so the checks see the real characters: a name written as a%3Fb.wav is tested
    // as a?b.wav and refused for its question mark.
    const QString name = url.fileName(QUrl::FullyDecoded);
    const QString nameError = tr("error:output_filename_error");
    // The name says the format, by the rule the engine applies to every output.
    const std::string misnamed = outputNameRefusal(url.toLocalFile().toStdString(),
                                                   static_cast<OutputFormat>(toEngineOutputFormat(fileFormat_)));
    if (!misnamed.empty()) {
        notify(Error, nameError, QString::fromStdString(misnamed));
        return false;
    }
    // Format 1 accepts one name, exactly the proposed one.
    if (static_cast<int>(fileFormat_) == 1 && name != outputFileName()) {
        notify(Error, nameError, tr("msg:rpl_filename_error"));
        return false;
    }
    if (name.startsWith(QLatin1Char('.'))) {
        notify(Error, nameError, tr("msg:filename_starts_with_dot"));
        return false;
    }
    for (QChar c : QStringLiteral("|?:*\\\"<>")) {
        if (name.contains(c)) {
            notify(Error, nameError, tr("msg:filename_with_invalid_chars"));
            return false;
        }
    }
    // Links are tested apart from exists() below, because exists() follows a link and is false
    // when its target is missing.
    const QFileInfo file(url.toLocalFile());
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir() || !folder.isWritable()) {
        notify(Error, tr("error:writing_master_error"),
               tr("msg:output_path_not_writable %1").arg(QDir::cleanPath(file.absolutePath())));
        return false;
    }
    // The save dialog has asked "Replace?" for an existing file: the back end replaces it when
    // the conversion starts. A folder or a link is never written over.
    if (file.isSymLink() || (file.exists() && !file.isFile())) {
        notify(Error, tr("error:writing_master_error"),
               tr("msg:output_file_already_exists %1").arg(url.path(QUrl::FullyDecoded)));
        return false;
    }
    return true;
}

bool OutputGateway::inputMasterExists(const QString& path)
{
    if (QFileInfo::exists(path)) {
        return true;
    }
    notify(Error, tr("error:converting_master_error"), tr("message:input_master_file_not_found %1").arg(path));
    return false;
}

void OutputGateway::advanceProgressAnimation()
{
    const float next = animatedProgress_ + animationStep;
    // Cut to exactly 1, because the tests for a full bar here and in other methods compare with
    // 1.0f for equality.
    animatedProgress_ = next < 1.0f ? next : 1.0f;
    if (animatedProgress_ == 1.0f) {
        progressTimer_.stop();
    }
    updateProgress();
    emit allowLoadingMastersChanged();
}

// Shows the lower of the two values. With 0.6 animated and 0.25 reported the bar stands at 0.25;
// with everything reported after three ticks it stands at about 0.09. Storing a reported value
// does not move the bar, so once the timer has stopped the reporter must call this method itself.
void OutputGateway::updateProgress()
{
    const float shown = std::min(animatedProgress_, reportedProgress_);
    if (std::fabs(shown - progress_) > std::numeric_limits<float>::epsilon()) {
        progress_ = shown;
        emit progressChanged();
    }
    // Loading ends on the load's own end (endLoading), never on a progress value.
    if (progress_ != 1.0f || loading_) {
        return;
    }
    // A conversion leaves the processing state when the bar is full. If its end was marked while
    // the animation still ran, markConversionFinished kept its signal back and it goes out here;
    // clearing processing_ first makes this happen once per run.
    if (processing_) {
        processing_ = false;
        emit processingChanged();
        if (conversionFinished_) {
            emit conversionFinishedChanged();
        }
        emit allowLoadingMastersChanged();
    }
}

void OutputGateway::startLoading(int intervalMs)
{
    animatedProgress_ = 0.0f;
    reportedProgress_ = 0.0f;
    if (progress_ != 0.0f) {
        progress_ = 0.0f;
        emit progressChanged();
    }
    // A call during a load just rewinds the bar and restarts the timer; modal mode and the loading
    // state are announced at the start.
    if (!loading_) {
        enableModalMode_ = true;
        emit enableModalModeChanged();
        loading_ = true;
        emit loadingChanged();
    }
    progressTimer_.start(intervalMs);
}

void OutputGateway::startProcessing(const QString& outputPath)
{
    // Must come before the file name is set: outputPath has no signal of its own and is read again
    // on progressViewFileNameChanged.
    outputPath_ = QDir::toNativeSeparators(outputPath);
    setProgressViewFileName(QFileInfo(outputPath).fileName());
    progress_ = 0.0f;
    animatedProgress_ = 0.0f;
    reportedProgress_ = 0.0f;
    emit progressChanged();
    enableModalMode_ = true;
    emit enableModalModeChanged();
    processing_ = true;
    emit processingChanged();
    conversionFinished_ = false;
    emit allowLoadingMastersChanged();
    progressTimer_.start(processingIntervalMs);
}

// Fills the bar at once without waiting for the animation. The loading flag is not cleared here
// but left to the derived class in finishLoading, and the last signal follows so that its readers
// see the result.
void OutputGateway::endLoading()
{
    progressTimer_.stop();
    animatedProgress_ = 1.0f;
    reportedProgress_ = 1.0f;
    if (progress_ != 1.0f) {
        progress_ = 1.0f;
        emit progressChanged();
    }
    if (loading_) {
        finishLoading();
    }
    emit allowLoadingMastersChanged();
}

// If the work ends after 100 ms the animation is near 0.3, so just the flag is set and
// updateProgress sends the signals when the bar is full. If the animation is already full no
// further tick will come, so they are sent here.
void OutputGateway::markConversionFinished()
{
    conversionFinished_ = true;
    if (animatedProgress_ == 1.0f) {
        emit conversionFinishedChanged();
        emit allowLoadingMastersChanged();
    }
}

// Until this call the finished flag keeps allowLoadingMasters false and modal mode stays on, so
// the user has to acknowledge the result before going on.
void OutputGateway::confirmConversion()
{
    enableModalMode_ = false;
    emit enableModalModeChanged();
    conversionFinished_ = false;
    emit conversionFinishedChanged();
    emit allowLoadingMastersChanged();
}

// Must run before the conversion touches the path; afterwards an old file and a new one could not
// be told apart.
void OutputGateway::noteOutputBeforeConversion(const QString& path)
{
    outputExistedBefore_ = QFileInfo::exists(path);
}

void OutputGateway::notifyConversionCanceled(const QString& path)
{
    const QString name = QDir::toNativeSeparators(path);
    const QString kept = outputExistedBefore_ ? tr("message:conversion_canceled_kept %1").arg(name)
                                              : tr("message:conversion_canceled_nothing %1").arg(name);
    notify(Info, tr("info:conversion_canceled"), kept);
}

// Drops a conversion in any state, including finished but not confirmed. The flags are cleared
// before the last signal, so allowLoadingMasters reads true by then unless a load is under way.
void OutputGateway::resetProgress()
{
    progressViewFileName_.clear();
    emit progressViewFileNameChanged();
    progressTimer_.stop();
    animatedProgress_ = 0.0f;
    reportedProgress_ = 0.0f;
    if (progress_ != 0.0f) {
        progress_ = 0.0f;
        emit progressChanged();
    }
    if (processing_) {
        processing_ = false;
        emit processingChanged();
    }
    if (conversionFinished_) {
        conversionFinished_ = false;
        emit conversionFinishedChanged();
    }
    enableModalMode_ = false;
    emit enableModalModeChanged();
    emit allowLoadingMastersChanged();
}

void OutputGateway::resetLoading()
{
    progressViewFileName_.clear();
    emit progressViewFileNameChanged();
    progressTimer_.stop();
    animatedProgress_ = 0.0f;
    reportedProgress_ = 0.0f;
    if (progress_ != 0.0f) {
        progress_ = 0.0f;
        emit progressChanged();
    }
    // Modal mode is lifted just when a load was running, so a reset without one leaves modal mode
    // set for another reason in place.
    if (loading_) {
        loading_ = false;
        emit loadingChanged();
        enableModalMode_ = false;
        emit enableModalModeChanged();
    }
    if (dirty_) {
        dirty_ = false;
        emit isDirtyChanged();
    }
    emit allowLoadingMastersChanged();
}

void OutputGateway::setProgressViewFileName(const QString& name)
{
    progressViewFileName_ = name;
    emit progressViewFileNameChanged();
}

void OutputGateway::setDirty(bool dirty)
{
    if (dirty != dirty_) {
        dirty_ = dirty;
        emit isDirtyChanged();
    }
}

void OutputGateway::setModalMode(bool enable)
{
    enableModalMode_ = enable;
    emit enableModalModeChanged();
}

// Modal mode follows the dialog both ways, so closing it lifts modal mode too.
void OutputGateway::setMessageDialogOpen(bool open)
{
    messageDialogOpen_ = open;
    emit messageDialogOpenChanged();
    enableModalMode_ = open;
    emit enableModalModeChanged();
}

// Without an application or its notification gateway the message is dropped. Callers report
// failure through their return value as well, so the checks still work then.
void OutputGateway::notify(NotificationType type, const QString& title, const QString& message)
{
    if (application_ != nullptr && application_->notificationGateway() != nullptr) {
        application_->notificationGateway()->notify(type, title, message);
    }
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
