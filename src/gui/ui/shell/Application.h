// The one object the QML views see as "application": it owns the back end of the interface
// and every gateway, makes the conversion or composition gateway when a screen is picked and
// drops it when the operator goes back.
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class QQmlApplicationEngine;

namespace Orvane::Vantor {
class BackEndProxy;
}

namespace Orvane::Vantor::Ui {

class BackEndProxyDelegate;
class ConversionGateway;
class DetailsGateway;
class NotificationGateway;
class VersionGateway;

// The module the views import for TimeCodeField, QNotification and DashRect.
inline constexpr const char* kComponentModule = "com.orvane.components";
// TimeCodeField, QNotification and DashRect, version 1.0 of that module.
void registerQmlTypes();

class Application : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* currentGateway READ currentGateway NOTIFY stateChanged)
    Q_PROPERTY(bool isChooser READ isChooser NOTIFY stateChanged)
    Q_PROPERTY(bool isComposition READ isComposition NOTIFY stateChanged)
    Q_PROPERTY(bool isConversion READ isConversion NOTIFY stateChanged)
    Q_PROPERTY(bool isWindows READ isWindows CONSTANT)
    Q_PROPERTY(QObject* versionGateway READ versionGatewayObject NOTIFY stateChanged)

public:
    Application();
    ~Application() override;

    // Registers the QML types and publishes the context properties; call once.
    void initQml(QQmlApplicationEngine* engine);

    Q_INVOKABLE QObject* conversionGateway();
    // Made on the first call; null in a build without the composition screen.
    Q_INVOKABLE QObject* compositionGateway();
    Q_INVOKABLE bool showCloseConfirmationDialog();
    Q_INVOKABLE void returnToChooser();
    Q_INVOKABLE void enableMainWindowCloseButton(bool isNonModalMode);

    QObject* currentGateway() const;
    bool isChooser() const { return !compositionGateway_ && !conversionGateway_; }
    bool isComposition() const { return compositionGateway_ != nullptr; }
    bool isConversion() const { return conversionGateway_ != nullptr; }
    bool isWindows() const
    {
#ifdef Q_OS_WIN
        return true;
#else
        return false;
#endif
    }
    QObject* versionGatewayObject() const;

    BackEndProxyDelegate* delegate() const { return delegate_.get(); }
    BackEndProxy* backEndProxy() const { return backEndProxy_.get(); }
    QObject* detailsGateway() const { return detailsGateway_.get(); }
    NotificationGateway* notificationGateway() const { return notificationGateway_.get(); }

signals:
    void stateChanged();

private:
    QQmlApplicationEngine* engine_ = nullptr;
    std::unique_ptr<BackEndProxyDelegate> delegate_;
    std::unique_ptr<BackEndProxy> backEndProxy_;
    std::unique_ptr<QObject> detailsGateway_;
    std::unique_ptr<NotificationGateway> notificationGateway_;
    std::unique_ptr<QObject> compositionGateway_;
    std::unique_ptr<QObject> conversionGateway_;
    std::unique_ptr<VersionGateway> versionGateway_;
    // Gateways dropped on a return to the chooser, deleted by the event loop or, failing that,
    // before the back end goes.
    std::vector<QPointer<QObject>> retiring_;
};

}  // namespace Orvane::Vantor::Ui
