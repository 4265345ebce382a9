#pragma once

// The bridge from the back-end proxy's worker to the GUI thread: every report becomes a Qt signal
// with Qt value types, delivered queued to the gateways; the three cancel requests of the GUI are
// atomic bytes the worker consumes at its next progress report.

#include <atomic>
#include <cstdint>

#include <QObject>
#include <QString>
#include <QVector>

#include "backend/BackEndProxy.h"
#include "ui/values/Master.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

class BackEndProxyDelegate : public QObject, public Orvane::Vantor::BackEndProxy::IDelegate {
    Q_OBJECT

public:
    BackEndProxyDelegate();
    ~BackEndProxyDelegate() override = default;

    // GUI thread.
    void cancelLoad(bool ignoreNextCancelCallback);
    void cancelConversion();

    // The composition gateway receives signals 0 to 14, the conversion gateway 5 to 15.
    template <class Gateway>
    static void connectCompositionGateway(BackEndProxyDelegate* delegate, Gateway* gateway);
    template <class Gateway>
    static void connectConversionGateway(BackEndProxyDelegate* delegate, Gateway* gateway);

    static Master makeMaster(const MasterInfo& info);
    // "5.1", "7.1.2" ... for a known layout, else the channel labels joined with ","; "empty".
    static QString bedDescription(const std::vector<int32_t>& channelTypes);
    static QString masterTypeText(uint32_t masterType);
    static QString sampleFormatText(uint32_t sampleFormat);

    // BackEndProxy::IDelegate, on the worker thread.
    void loadCompositionStarted(const std::string& fileName) override;
    bool loadCompositionProgress(const std::string& fileName, float progress) override;
    void loadCompositionFinished(const std::vector<MasterInfo>& masters, const CompositionLayout& layout) override;
    void loadCompositionError(const std::string& fileName, BackEndError error) override;
    void loadCompositionCanceled(const std::string& fileName) override;
    void loadMasterStarted(const std::string& fileName) override;
    bool loadMasterProgress(const std::string& fileName, float progress) override;
    void loadMasterFinished(const MasterInfo& info) override;
    void loadMasterError(const std::string& fileName, BackEndError error) override;
    void loadMasterCanceled(const std::string& fileName) override;
    void conversionQueued() override;
    void conversionStarted(const std::string& outputPath) override;
    bool conversionProgress(const std::string& fileName, float progress) override;
    void conversionFinished(const std::string& outputPath) override;
    void conversionError(BackEndError error) override;
    void conversionCanceled(const std::string& outputPath) override;

signals:
    void doLoadCompositionStarted(QString filename);
    void doLoadCompositionProgress(QString filename, float progress);
    void doLoadCompositionFinished(int primaryMasterIndex, QVector<Master> masters, QVector<Clip> clips);
    void doLoadCompositionCanceled(QString filename);
    void doLoadCompositionError(QString filename, QString errorString);
    void doLoadMasterStarted(QString filename);
    void doLoadMasterProgress(QString filename, float progress);
    void doLoadMasterFinished(Master master);
    void doLoadMasterCanceled(QString filename);
    void doLoadMasterError(QString filename, QString errorString);
    void doConversionStarted(QString filename);
    void doConversionProgress(QString filename, float progress);
    void doConversionFinished(QString filename);
    void doConversionError(QString errorString);
    void doConversionCanceled(QString filename);
    void doLoadMasterWarningFfoaRounded(QString filename, QString newFfoa);

private:
    std::atomic<uint8_t> loadCancelRequested_{0};
    std::atomic<uint8_t> ignoreNextCancelCallback_{0};
    // A cancel names the conversion the window shows, the last one asked for, so a Cancel that
    // comes after the conversion ended never stops the next one. Conversions run in the order
    // asked: the n-th started is the n-th asked for (a back end that could not start fails every
    // conversion before it starts, and has none to cancel).
    void forgetCancelOfEndedConversion();
    std::atomic<uint64_t> conversionsQueued_{0};
    std::atomic<uint64_t> conversionsStarted_{0};
    std::atomic<uint64_t> conversionToCancel_{0};  // 0: none
};

template <class Gateway>
void BackEndProxyDelegate::connectCompositionGateway(BackEndProxyDelegate* delegate, Gateway* gateway)
{
    using D = BackEndProxyDelegate;
    QObject::connect(delegate, &D::doLoadCompositionStarted, gateway, &Gateway::onLoadCompositionStarted);
    QObject::connect(delegate, &D::doLoadCompositionProgress, gateway, &Gateway::onLoadCompositionProgress);
    QObject::connect(delegate, &D::doLoadCompositionFinished, gateway, &Gateway::onLoadCompositionFinished);
    QObject::connect(delegate, &D::doLoadCompositionCanceled, gateway, &Gateway::onLoadCompositionCanceled);
    QObject::connect(delegate, &D::doLoadCompositionError, gateway, &Gateway::onLoadCompositionError);
    QObject::connect(delegate, &D::doLoadMasterStarted, gateway, &Gateway::onLoadMasterStarted);
    QObject::connect(delegate, &D::doLoadMasterProgress, gateway, &Gateway::onLoadMasterProgress);
    QObject::connect(delegate, &D::doLoadMasterFinished, gateway, &Gateway::onLoadMasterFinished);
    QObject::connect(delegate, &D::doLoadMasterCanceled, gateway, &Gateway::onLoadMasterCanceled);
    QObject::connect(delegate, &D::doLoadMasterError, gateway, &Gateway::onLoadMasterError);
    QObject::connect(delegate, &D::doConversionStarted, gateway, &Gateway::onConversionStarted);
    QObject::connect(delegate, &D::doConversionProgress, gateway, &Gateway::onConversionProgress);
    QObject::connect(delegate, &D::doConversionFinished, gateway, &Gateway::onConversionFinished);
    QObject::connect(delegate, &D::doConversionCanceled, gateway, &Gateway::onConversionCanceled);
    QObject::connect(delegate, &D::doConversionError, gateway, &Gateway::onConversionError);
}

template <class Gateway>
void BackEndProxyDelegate::connectConversionGateway(BackEndProxyDelegate* delegate, Gateway* gateway)
{
    using D = BackEndProxyDelegate;
    QObject::connect(delegate, &D::doLoadMasterStarted, gateway, &Gateway::onLoadMasterStarted);
    QObject::connect(delegate, &D::doLoadMasterProgress, gateway, &Gateway::onLoadMasterProgress);
    QObject::connect(delegate, &D::doLoadMasterFinished, gateway, &Gateway::onLoadMasterFinished);
    QObject::connect(delegate, &D::doLoadMasterCanceled, gateway, &Gateway::onLoadMasterCanceled);
    QObject::connect(delegate, &D::doLoadMasterError, gateway, &Gateway::onLoadMasterError);
    QObject::connect(delegate, &D::doConversionStarted, gateway, &Gateway::onConversionStarted);
    QObject::connect(delegate, &D::doConversionProgress, gateway, &Gateway::onConversionProgress);
    QObject::connect(delegate, &D::doConversionFinished, gateway, &Gateway::onConversionFinished);
    QObject::connect(delegate, &D::doConversionCanceled, gateway, &Gateway::onConversionCanceled);
    QObject::connect(delegate, &D::doConversionError, gateway, &Gateway::onConversionError);
    QObject::connect(delegate, &D::doLoadMasterWarningFfoaRounded, gateway, &Gateway::onLoadMasterWarningFfoaRounded);
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
