#pragma once

// What the conversion and composition screens share about the output of a conversion: format,
// frame rate, FFOA and language choices, the converted output times, the output-name checks and
// the loading / processing / finished state with its progress animation. GUI thread only.

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <cstdint>

#include "engine/FrameRate.h"
#include "ui/values/Settings.h"

namespace Orvane {
namespace Vantor {

class BackEndProxy;

namespace Ui {

class Application;
class LanguagesGateway;

// One entry of the file-format combo box; owned by the gateway's list.
class QFileFormatEntry : public QObject {
    Q_OBJECT
    Q_PROPERTY(int value READ value CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)

public:
    QFileFormatEntry(FileFormat value, QString name);

    int value() const { return value_; }
    QString name() const { return name_; }

private:
    int value_;
    QString name_;
};

// One entry of a frame-rate combo box; owned by the gateway's list.
class QFrameRateEntry : public QObject {
    Q_OBJECT
    Q_PROPERTY(int value READ value CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)

public:
    QFrameRateEntry(FrameRate value, QString name);

    int value() const { return value_; }
    QString name() const { return name_; }

private:
    int value_;
    QString name_;
};

class OutputGateway : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<QObject*> sourceFrameRates READ sourceFrameRates NOTIFY sourceFrameRatesChanged)
    Q_PROPERTY(QList<QObject*> frameRates READ frameRates NOTIFY frameRatesChanged)
    Q_PROPERTY(QList<QObject*> fileFormats READ fileFormats CONSTANT)
    // The formats the boxes offer: those this program can write (no ADM BWF).
    Q_PROPERTY(QList<QObject*> offeredFileFormats READ offeredFileFormats CONSTANT)
    Q_PROPERTY(int selectedOfferedFileFormatIdx READ selectedOfferedFileFormatIdx WRITE
                   setSelectedOfferedFileFormatIdx NOTIFY outputFileFormatChanged)
    Q_PROPERTY(int selectedFrameRateIdx READ selectedFrameRateIdx WRITE setSelectedFrameRateIdx NOTIFY
                   outputFrameRateChanged)
    Q_PROPERTY(int selectedFileFormatIdx READ selectedFileFormatIdx WRITE setSelectedFileFormatIdx NOTIFY
                   outputFileFormatChanged)
    Q_PROPERTY(bool outputFormatHasFfoa READ outputFormatHasFfoa NOTIFY outputFileFormatChanged)
    Q_PROPERTY(bool outputFfoaEnabled READ outputFfoaEnabled WRITE setOutputFfoaEnabled NOTIFY
                   outputFfoaEnabledChanged)
    Q_PROPERTY(QString outputFfoa READ outputFfoa NOTIFY outputFfoaChanged)
    Q_PROPERTY(bool outputFormatHasLanguage READ outputFormatHasLanguage NOTIFY outputFileFormatChanged)
    // The name the save dialog proposes for the chosen output format.
    Q_PROPERTY(QString outputFileName READ outputFileName NOTIFY outputFileFormatChanged)
    Q_PROPERTY(QString outputFrameRate READ outputFrameRateName NOTIFY outputFrameRateChanged)
    Q_PROPERTY(QObject* languagesGateway READ languagesGatewayObject CONSTANT)
    Q_PROPERTY(bool convertEnabled READ isConvertEnabled NOTIFY isConvertEnabledChanged)
    Q_PROPERTY(bool dirty READ isDirty NOTIFY isDirtyChanged)
    Q_PROPERTY(bool allowLoadingMasters READ allowLoadingMasters NOTIFY allowLoadingMastersChanged)
    Q_PROPERTY(bool enableModalMode READ enableModalMode WRITE setModalMode NOTIFY enableModalModeChanged)
    Q_PROPERTY(bool messageDialogOpen READ messageDialogOpen WRITE setMessageDialogOpen NOTIFY
                   messageDialogOpenChanged)
    Q_PROPERTY(QString convertedOutputStart READ convertedOutputStart NOTIFY outputConvertedTimesChanged)
    Q_PROPERTY(QString convertedOutputEnd READ convertedOutputEnd NOTIFY outputConvertedTimesChanged)
    Q_PROPERTY(QString convertedOutputFfoa READ convertedOutputFfoa NOTIFY outputConvertedTimesChanged)
    Q_PROPERTY(QString convertedOutputLength READ convertedOutputLength NOTIFY outputConvertedTimesChanged)
    Q_PROPERTY(bool invalidOutputFfoa READ invalidOutputFfoa NOTIFY outputConvertedTimesChanged)
    Q_PROPERTY(QString progressViewFileName READ progressViewFileName NOTIFY progressViewFileNameChanged)
    // Where the conversion under way, or just finished, writes.
    Q_PROPERTY(QString outputPath READ outputPath NOTIFY progressViewFileNameChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(bool processing READ isProcessing NOTIFY processingChanged)
    Q_PROPERTY(bool conversionFinished READ isConversionFinished NOTIFY conversionFinishedChanged)
    Q_PROPERTY(float progress READ progress NOTIFY progressChanged)

public:
    // The notification types of the notification gateway.
    enum NotificationType { Info = 1, Warning = 2, Error = 3 };

    explicit OutputGateway(Application* application);
    ~OutputGateway() override;

    void setBackEndProxy(BackEndProxy* proxy) { backEndProxy_ = proxy; }
    BackEndProxy* backEndProxy() const { return backEndProxy_; }

    virtual void setOutputFrameRate(FrameRate rate);
    virtual void setOutputFfoaEnabled(bool enabled);
    virtual QString outputFfoa() const;
    virtual bool isConvertEnabled() const = 0;
    virtual void finishLoading() = 0;

    QList<QObject*> sourceFrameRates() const { return sourceFrameRates_; }
    QList<QObject*> frameRates() const { return frameRates_; }
    QList<QObject*> fileFormats() const { return fileFormats_; }
    QList<QObject*> offeredFileFormats() const { return offeredFileFormats_; }
    int selectedOfferedFileFormatIdx() const;
    void setSelectedOfferedFileFormatIdx(int index);
    static bool isFileFormatOffered(FileFormat format);
    int selectedFrameRateIdx() const;
    int selectedFileFormatIdx() const;
    bool outputFormatHasFfoa() const;
    bool outputFfoaEnabled() const;
    bool outputFormatHasLanguage() const;
    QString outputFrameRateName() const;
    FrameRate outputFrameRate() const { return outputFrameRate_; }
    FileFormat fileFormat() const { return fileFormat_; }
    double sampleRate() const { return sampleRate_; }
    int64_t outputFfoaSamples() const { return outputFfoaSamples_; }
    LanguagesGateway* languagesGateway() const { return languagesGateway_; }
    QObject* languagesGatewayObject() const;
    bool isDirty() const { return dirty_; }
    bool allowLoadingMasters() const { return !loading_ && !processing_ && !conversionFinished_; }
    bool enableModalMode() const { return enableModalMode_; }
    bool messageDialogOpen() const { return messageDialogOpen_; }
    QString convertedOutputStart() const { return convertedOutputStart_; }
    QString convertedOutputEnd() const { return convertedOutputEnd_; }
    QString convertedOutputFfoa() const { return convertedOutputFfoa_; }
    QString convertedOutputLength() const { return convertedOutputLength_; }
    bool invalidOutputFfoa() const;
    QString progressViewFileName() const { return progressViewFileName_; }
    QString outputPath() const { return outputPath_; }
    bool isLoading() const { return loading_; }
    bool isProcessing() const { return processing_; }
    bool isConversionFinished() const { return conversionFinished_; }
    float progress() const { return progress_; }

    Q_INVOKABLE QString getOutputFormatExtension() const;
    QString outputFileName() const;

    // Allowed output frame rates per output format.
    static bool isFrameRateAllowed(FileFormat format, FrameRate rate);

    void setOutputFfoa(const QString& timecode, FrameRate rate);
    QString outputFfoaText(FrameRate rate) const;
    void buildSourceFrameRates(const QString& masterFileType);
    // `ffoaKept` false: the output keeps no FFOA, `ffoa` only places its start. `ffoaSeconds`: the
    // FFOA as the master stores it, placed in place of `ffoa` (negative: none).
    void updateConvertedOutputTimes(int64_t start, int64_t ffoa, int64_t length, FrameRate sourceRate,
                                    bool ffoaKept = true, double ffoaSeconds = -1.0);
    bool isValidOutputUrl(const QUrl& url);
    bool inputMasterExists(const QString& path);

    void startLoading(int intervalMs);
    // The load has ended (its finished signal): the bar shows it full and loading ends.
    void endLoading();
    // A conversion to outputPath has started.
    void startProcessing(const QString& outputPath);
    void updateProgress();
    void markConversionFinished();
    void confirmConversion();
    void resetProgress();
    void resetLoading();
    void setProgressViewFileName(const QString& name);
    void setDirty(bool dirty);
    // One step of the animation clock; public so that tests can drive the clock by hand.
    void advanceProgressAnimation();
    bool isProgressTimerActive() const { return progressTimer_.isActive(); }

public slots:
    void setSelectedFrameRateIdx(int selectedFrameRateIdx);
    virtual void setSelectedFileFormatIdx(int selectedFileFormatIdx);
    void setModalMode(bool enable);
    void setMessageDialogOpen(bool messageDialogOpen);

signals:
    void sourceFrameRatesChanged();
    void frameRatesChanged();
    void outputFileFormatChanged();
    void outputFrameRateChanged();
    void outputFfoaEnabledChanged();
    void outputFfoaChanged();
    void isConvertEnabledChanged();
    void isDirtyChanged();
    void allowLoadingMastersChanged();
    void enableModalModeChanged();
    void messageDialogOpenChanged();
    void outputConvertedTimesChanged();
    void progressViewFileNameChanged();
    void loadingChanged();
    void processingChanged();
    void conversionFinishedChanged();
    void progressChanged();

protected:
    void notify(NotificationType type, const QString& title, const QString& message);
    // A conversion into the path begins: whether a file was there already, for what a cancel
    // then says it kept.
    void noteOutputBeforeConversion(const QString& path);
    // Says the conversion into the path was cancelled and what is on disk.
    void notifyConversionCanceled(const QString& path);
    void setSampleRate(double sampleRate) { sampleRate_ = sampleRate; }
    void setOutputFfoaSamples(int64_t samples) { outputFfoaSamples_ = samples; }
    void setReportedProgress(float progress) { reportedProgress_ = progress; }
    void setLoadingFlag(bool loading) { loading_ = loading; }
    void setProcessingFlag(bool processing) { processing_ = processing; }
    void setConversionFinishedFlag(bool finished) { conversionFinished_ = finished; }
    Application* application() const { return application_; }

private:
    bool outputExistedBefore_ = false;
    void rebuildFrameRates();

    Application* application_;
    BackEndProxy* backEndProxy_ = nullptr;
    QList<QObject*> sourceFrameRates_;
    QList<QObject*> frameRates_;
    QList<QObject*> fileFormats_;
    QList<QObject*> offeredFileFormats_;
    bool outputFfoaEnabled_ = true;
    int64_t outputFfoaSamples_ = 0;
    FrameRate outputFrameRate_ = FrameRate::Rate24;
    FileFormat fileFormat_ = FileFormat(0);
    double sampleRate_ = 48000.0;
    LanguagesGateway* languagesGateway_;
    bool dirty_ = false;
    bool enableModalMode_ = false;
    bool messageDialogOpen_ = false;
    QString convertedOutputStart_;
    QString convertedOutputEnd_;
    QString convertedOutputFfoa_;
    QString convertedOutputLength_;
    QString progressViewFileName_;
    QString outputPath_;
    bool loading_ = false;
    bool processing_ = false;
    bool conversionFinished_ = false;
    QTimer progressTimer_;
    float progress_ = 0.0f;
    float animatedProgress_ = 0.0f;
    float reportedProgress_ = 0.0f;
};

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
