/*
 * Tests the Application object through its chooser, composition and conversion states, then
 * through what it gives to QML. The state tests ask for a gateway, which also switches the state,
 * and count stateChanged along the way. The QML tests hand an engine to initQml() first, then look
 * up context properties, build a small component or load a window. The fixture gives each test a
 * new Application and its own temporary data directory.
 */
#include "ui/shell/Application.h"

#include "ui/shell/NotificationGateway.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

using Orvane::Vantor::Ui::Application;

namespace {

class ApplicationTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body. The variable is set before the
        // Application is made, so even its constructor would see the temporary directory.
        ASSERT_TRUE(data.isValid());
        qputenv("VANTOR_DATA_DIR", data.path().toUtf8());
        application = std::make_unique<Application>();
    }
    void TearDown() override
    {
        // The engine goes first, because its root context holds pointers to the application and
        // its gateways.
        engine.reset();
        application.reset();
    }

    // Declared first and so destroyed last: the directory outlives the objects that may use it.
    QTemporaryDir data;
    std::unique_ptr<Application> application;
    std::unique_ptr<QQmlApplicationEngine> engine;
};

TEST_F(ApplicationTest, StartsAtTheChooser)
{
    EXPECT_TRUE(application->isChooser());
    EXPECT_FALSE(application->isConversion());
    EXPECT_FALSE(application->isComposition());
    EXPECT_EQ(application->currentGateway(), nullptr);
    // This build runs on Linux: the File menu has its Quit.
    EXPECT_FALSE(application->property("isWindows").toBool());
    EXPECT_FALSE(application->showCloseConfirmationDialog());
    auto* version = application->property("versionGateway").value<QObject*>();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->property("version").toString(), "2.0");
}

TEST_F(ApplicationTest, ReturningToTheChooserSignalsOnce)
{
    // The signal is expected even though the application is already at the chooser.
    QSignalSpy changed(application.get(), &Application::stateChanged);
    application->returnToChooser();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(application->isChooser());
}

TEST_F(ApplicationTest, CompositionGatewayIsMadeOnceAndDroppedOnReturn)
{
    QSignalSpy changed(application.get(), &Application::stateChanged);
    QObject* first = application->compositionGateway();
    ASSERT_NE(first, nullptr);
    // The second call must hand back the same object without signalling again, which is why the
    // count below stays at 1.
    EXPECT_EQ(application->compositionGateway(), first);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(application->isComposition());
    EXPECT_EQ(application->currentGateway(), first);
    EXPECT_FALSE(application->showCloseConfirmationDialog()) << "an empty composition closes without asking";
    application->returnToChooser();
    EXPECT_TRUE(application->isChooser());
}

TEST_F(ApplicationTest, ConversionGatewayIsMadeOnceAndDroppedOnReturn)
{
    QSignalSpy changed(application.get(), &Application::stateChanged);
    QObject* first = application->conversionGateway();
    // A null gateway means the screen isn't built in, so the test is skipped, not failed.
    if (!first)
        GTEST_SKIP() << "this build has no conversion screen";
    EXPECT_EQ(application->conversionGateway(), first);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(application->isConversion());
    EXPECT_EQ(application->currentGateway(), first);
    EXPECT_FALSE(application->showCloseConfirmationDialog());

    application->returnToChooser();
    EXPECT_TRUE(application->isChooser());
    EXPECT_EQ(application->currentGateway(), nullptr);
    EXPECT_NE(application->conversionGateway(), nullptr);
    // One signal for making the gateway, one for the return and one for making it anew; the
    // repeated call in between adds none.
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(ApplicationTest, InitQmlPublishesTheContextAndTheTypes)
{
    engine = std::make_unique<QQmlApplicationEngine>();
    application->initQml(engine.get());
    QQmlContext* context = engine->rootContext();
    EXPECT_EQ(context->contextProperty("application").value<QObject*>(), application.get());
    EXPECT_EQ(context->contextProperty("notificationGateway").value<QObject*>(), application->notificationGateway());
    EXPECT_NE(context->contextProperty("detailsGateway").value<QObject*>(), nullptr);
    auto* utility = context->contextProperty("utility").value<QObject*>();
    ASSERT_NE(utility, nullptr);
    // Qt looks methods up by their normalized signature, without spaces, and gives -1 when there
    // is none.
    EXPECT_GE(utility->metaObject()->indexOfMethod("showWarning(QVariant,QVariant,QVariant)"), 0);

    QQmlComponent component(engine.get());
    // Naming the types in QML shows that they are registered: an unknown one makes create() return
    // null, and errorString() then says which.
    component.setData("import QtQuick 2.7\n"
                      "import com.orvane.components 1.0\n"
                      "Item {\n"
                      "  property QNotification notification: null\n"
                      "  TimeCodeField { objectName: \"field\" }\n"
                      "  DashRect { objectName: \"dashes\"; color: \"red\" }\n"
                      "}\n",
                      QUrl());
    // The caller owns what create() returns. As a local, the item is gone before TearDown() drops
    // the engine.
    std::unique_ptr<QObject> item(component.create());
    ASSERT_TRUE(item) << component.errorString().toStdString();
    QObject* field = item->findChild<QObject*>("field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), "00:00:00:00");
    EXPECT_NE(item->findChild<QObject*>("dashes"), nullptr);
}

TEST_F(ApplicationTest, CloseButtonFollowsTheModalMode)
{
    application->enableMainWindowCloseButton(false);  // no engine yet: nothing happens
    engine = std::make_unique<QQmlApplicationEngine>();
    application->initQml(engine.get());
    engine->loadData("import QtQuick.Window 2.2\nWindow { width: 100; height: 100 }\n");
    // QML that fails to load leaves no root object, so this guards the first() below.
    ASSERT_FALSE(engine->rootObjects().isEmpty());
    auto* window = qobject_cast<QWindow*>(engine->rootObjects().first());
    ASSERT_NE(window, nullptr);

    application->enableMainWindowCloseButton(false);
    // Qt needs CustomizeWindowHint before it lets single title bar hints, such as the close
    // button, be turned off.
    EXPECT_TRUE(window->flags() & Qt::CustomizeWindowHint);
    EXPECT_FALSE(window->flags() & Qt::WindowCloseButtonHint);
    application->enableMainWindowCloseButton(true);
    EXPECT_TRUE(window->flags() & Qt::WindowCloseButtonHint);
}

}  // namespace
