#pragma once

// The conversion screen: one master at a time is imported, shown with its details, and converted
// with the output settings of the output gateway. Loading and converting are queued to the
// back-end proxy; their results come back as the delegate's queued signals.

#include <QString>
#include <QUrl>
#include <QVariant>

#include "ui/conversion/OutputGateway.h"
#include "ui/values/Master.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

class DetailsGateway;

class ConversionGateway : public OutputGateway {
    Q_OBJECT
    Q_PROPERTY(int selectedSourceFrameRateIdx READ selectedSourceFrameRateIdx WRITE setSelectedSourceFrameRateIdx
                   NOTIFY sourceFrameRateChanged)
    Q_PROPERTY(QString sourceFrameRate READ sourceFrameRate NOTIFY sourceFrameRateChanged)
    Q_PROPERTY(QString outputFfoaInSourceFps READ outputFfoaInSourceFps NOTIFY outputFfoaInSourceFpsChanged)
    Q_PROPERTY(QVariant master READ masterMap NOTIFY masterChanged)
    Q_PROPERTY(bool masterHasReadOnlyFPS READ masterHasReadOnlyFps NOTIFY masterChanged)

public:
    explicit ConversionGateway(Application* application);
    ~ConversionGateway() override;

    void setOutputFrameRate(FrameRate rate) override;
    void setOutputFfoaEnabled(bool enabled) override;
    bool isConvertEnabled() const override { return convertEnabled_; }
    void finishLoading() override;
    void setSelectedFileFormatIdx(int selectedFileFormatIdx) override;

    int selectedSourceFrameRateIdx() const;
    void setSelectedSourceFrameRateIdx(int index);
    QString sourceFrameRate() const;
    QString outputFfoaInSourceFps() const;
    QVariant masterMap() const;
    bool masterHasReadOnlyFps() const;
    const Master& master() const { return master_; }

    // The drag acceptance shared with the composition screen: every line names a file with a
    // master suffix.
    static bool isAcceptedDropText(const QString& text);

    Q_INVOKABLE void handleDropAreaClicked();
    Q_INVOKABLE bool handleDropAreaEntered(const QString& text);
    Q_INVOKABLE bool handleDropAreaDropped(const QString& text);
    Q_INVOKABLE void handleImportMedia(const QUrl& url);
    Q_INVOKABLE void handleMenuImportMedia();
    Q_INVOKABLE bool hasValidOutputParameters();
    Q_INVOKABLE void handleConvertOutputFilenameSelector();
    Q_INVOKABLE void handleCancelLoad();
    Q_INVOKABLE void handleConvertMaster(const QUrl& url);
    Q_INVOKABLE void handleCancelConversion();
    Q_INVOKABLE void handleConfirmed();
    Q_INVOKABLE int samplesTrimmedForFrameBoundaryStart();
    Q_INVOKABLE void setOutputFfoaInSourceFps(const QString& ffoaStr);

public slots:
    void updateFfoaInSourceFps();

    void onLoadMasterStarted(const QString& filename);
    void onLoadMasterProgress(const QString& filename, float progress);
    void onLoadMasterFinished(const Orvane::Vantor::Ui::Master& master);
    void onLoadMasterCanceled(const QString& filename);
    void onLoadMasterError(const QString& filename, const QString& errorString);
    void onLoadMasterWarningFfoaRounded(const QString& filename, const QString& newFfoa);
    void onConversionStarted(const QString& filename);
    void onConversionProgress(const QString& filename, float progress);
    void onConversionFinished(const QString& filename);
    void onConversionCanceled(const QString& filename);
    void onConversionError(const QString& errorString);

signals:
    void sourceFrameRateChanged();
    void masterChanged();
    void openImportFileDialog(const QUrl& folder);
    void openConvertOutputFileDialog(const QUrl& folder);
    void outputFfoaInSourceFpsChanged();

private:
    DetailsGateway* detailsGateway() const;
    void refreshConvertedOutputTimes();
    void keepPreviousMaster();
    void loadMasterFromUrl(const QUrl& url);
    // Whether the FFOA the conversion will place is one it refuses, by the engine's rule.
    bool outputFfoaRefused(bool* pastDay = nullptr, bool* afterEnd = nullptr);

    bool convertEnabled_ = false;
    // The FFOA is the master's own, not one typed: converted from the seconds the master stores.
    bool ffoaAsStored_ = false;
    Master master_;
};

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
