/*
 * Builds and owns the back end proxy, its delegate and the gateways, and makes them reachable from
 * QML. The conversion and composition gateways are created when first asked for, connected to the
 * proxy and the delegate, and given up again by returnToChooser; with neither present,
 * currentGateway is null. stateChanged announces each of these changes. Lifetime is the main
 * concern: the views hold plain pointers to gateways, and the gateways hold one to the proxy.
 */
#include "ui/shell/Application.h"

#include <algorithm>

#include "backend/BackEndProxy.h"
#include "ui/composition/CompositionGateway.h"
#include "ui/conversion/ConversionGateway.h"
#include "ui/conversion/DetailsGateway.h"
#include "ui/shell/NotificationGateway.h"
#include "ui/shell/QDashRect.h"
#include "ui/shell/SaveFileDialog.h"
#include "ui/shell/TimeCodeField.h"
#include "ui/shell/VersionGateway.h"
#include "ui/values/BackEndProxyDelegate.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>
#include <QWindow>

namespace Orvane::Vantor::Ui {

// Must run before QML that imports this module is loaded, or these type names will not resolve.
void registerQmlTypes()
{
    qmlRegisterType<TimeCodeField>(kComponentModule, 1, 0, "TimeCodeField");
    qmlRegisterType<QNotification>(kComponentModule, 1, 0, "QNotification");
    qmlRegisterType<QDashRect>(kComponentModule, 1, 0, "DashRect");
    qmlRegisterType<SaveFileDialog>(kComponentModule, 1, 0, "SaveFileDialog");
}

// The proxy receives a plain pointer to the delegate, so the delegate must be built before it and
// outlive it.
Application::Application()
    : delegate_(std::make_unique<BackEndProxyDelegate>()),
      backEndProxy_(std::make_unique<BackEndProxy>(delegate_.get())),
      detailsGateway_(std::make_unique<DetailsGateway>()),
      notificationGateway_(std::make_unique<NotificationGateway>()),
      versionGateway_(std::make_unique<VersionGateway>())
{
}

Application::~Application()
{
    // Reverse order of declaration: a gateway's destructor can still hand a clear request to
    // the proxy, and the worker stops before the delegate goes away.
    versionGateway_.reset();
    // Gateways handed to deleteLater may still be waiting if the event loop has ended. They are
    // deleted here while the proxy is alive; one already gone reads as null, and deleting null
    // does nothing.
    for (const QPointer<QObject>& gateway : retiring_)
        delete gateway.data();
    conversionGateway_.reset();
    compositionGateway_.reset();
    notificationGateway_.reset();
    detailsGateway_.reset();
    backEndProxy_.reset();
    delegate_.reset();
}

void Application::initQml(QQmlApplicationEngine* engine)
{
    // Kept for enableMainWindowCloseButton, which finds the main window through the engine's root
    // objects.
    engine_ = engine;
    registerQmlTypes();

    // Always the compiled-in utility, also when the views are read from disk.
    QQmlComponent utility(engine, QUrl(QStringLiteral("qrc:/qml/Utility.qml")));
    QObject* utilityObject = utility.create();
    // Lives as long as the engine that made it.
    if (utilityObject)
        utilityObject->setParent(engine);
    if (!utilityObject)
        qWarning("%s", qPrintable(utility.errorString()));
    // Set even if creation failed: the name then exists with a null value, and the warning above
    // gives the reason.
    engine->rootContext()->setContextProperty(QStringLiteral("utility"), utilityObject);

    engine->rootContext()->setContextProperty(QStringLiteral("application"), this);
    engine->rootContext()->setContextProperty(QStringLiteral("detailsGateway"), detailsGateway_.get());
    engine->rootContext()->setContextProperty(QStringLiteral("notificationGateway"), notificationGateway_.get());
}

QObject* Application::conversionGateway()
{
    if (!conversionGateway_) {
        auto gateway = std::make_unique<ConversionGateway>(this);
        // The unique_ptr is the owner. Without this call the QML engine could claim an object it
        // receives from C++ and collect it.
        QQmlEngine::setObjectOwnership(gateway.get(), QQmlEngine::CppOwnership);
        gateway->setBackEndProxy(backEndProxy_.get());
        BackEndProxyDelegate::connectConversionGateway(delegate_.get(), gateway.get());
        // Stored before the signal, so a handler that asks for the gateway again gets this one
        // instead of creating a second.
        conversionGateway_ = std::move(gateway);
        emit stateChanged();
    }
    return conversionGateway_.get();
}

// Created on demand in the same order as the conversion gateway. An existing conversion gateway is
// kept, and currentGateway then prefers the composition.
QObject* Application::compositionGateway()
{
    if (!compositionGateway_) {
        auto gateway = std::make_unique<CompositionGateway>(this);
        QQmlEngine::setObjectOwnership(gateway.get(), QQmlEngine::CppOwnership);
        gateway->setBackEndProxy(backEndProxy_.get());
        BackEndProxyDelegate::connectCompositionGateway(delegate_.get(), gateway.get());
        compositionGateway_ = std::move(gateway);
        emit stateChanged();
    }
    return compositionGateway_.get();
}

// Asks for confirmation when a composition has content, or is empty but still loading. The
// properties are read by name, and an unknown name gives false: renaming "empty" would make the
// dialog appear for every composition.
bool Application::showCloseConfirmationDialog()
{
    if (!compositionGateway_)
        return false;
    if (!compositionGateway_->property("empty").toBool())
        return true;
    return compositionGateway_->property("isLoadingRplInProgress").toBool();
}

// Both members are emptied by release() before the loop body runs, so handlers of stateChanged
// find no current gateway.
void Application::returnToChooser()
{
    // The closing view is destroyed later in this turn of the event loop: its gateway goes after
    // it, so no binding of the view ever reads a gateway that is gone. It hears no more from the
    // back end meanwhile.
    for (QObject* gateway : {conversionGateway_.release(), compositionGateway_.release()}) {
        if (gateway == nullptr)
            continue;
        if (delegate_)
            QObject::disconnect(delegate_.get(), nullptr, gateway, nullptr);
        gateway->deleteLater();
        // Entries whose gateway has since been destroyed are removed first, so the list does not
        // grow with each return to the chooser.
        retiring_.erase(std::remove_if(retiring_.begin(), retiring_.end(),
                                       [](const QPointer<QObject>& p) { return p.isNull(); }),
                        retiring_.end());
        // Remembered as a QPointer, which turns null when the deferred deletion happens, so the
        // destructor cannot delete the gateway twice.
        retiring_.push_back(gateway);
    }
    emit stateChanged();
}

// True shows the close button and false removes it. Before a root window is loaded the call does
// nothing.
void Application::enableMainWindowCloseButton(bool isNonModalMode)
{
    if (!engine_ || engine_->rootObjects().isEmpty())
        return;
    auto* window = qobject_cast<QWindow*>(engine_->rootObjects().first());
    if (!window)
        return;
    // The customize hint makes the window system follow the individual title bar hints instead of
    // its default set; the other flags are kept.
    Qt::WindowFlags flags = window->flags() | Qt::CustomizeWindowHint;
    if (isNonModalMode)
        flags |= Qt::WindowCloseButtonHint;
    else
        flags &= ~Qt::WindowCloseButtonHint;
    window->setFlags(flags);
}

QObject* Application::currentGateway() const
{
    if (compositionGateway_)
        return compositionGateway_.get();
    return conversionGateway_.get();
}

QObject* Application::versionGatewayObject() const { return versionGateway_.get(); }

}  // namespace Orvane::Vantor::Ui
