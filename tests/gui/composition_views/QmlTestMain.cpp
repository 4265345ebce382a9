// Qt Quick tests of the composition screen's views over a stub gateway, with the program's
// compiled-in views, images and types. Any warning the views themselves print (a broken
// binding, a missing property of the gateway) fails the run.
#include "ui/shell/Application.h"

#include <QAtomicInt>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
// Qt's offscreen platform never frees its screen and cursor.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }
#endif

namespace {

QAtomicInt viewWarnings;
QtMessageHandler previousHandler = nullptr;

void countViewWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && message.contains(QLatin1String("qrc:/qml/")))
        viewWarnings.ref();
    previousHandler(type, context, message);
}

}  // namespace

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        Orvane::Vantor::Ui::registerQmlTypes();
        QQmlComponent utility(engine, QUrl(QStringLiteral("qrc:/qml/Utility.qml")));
        QObject* utilityObject = utility.create();
        if (utilityObject)
            utilityObject->setParent(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("utility"), utilityObject);
        // The views take their gateway from the test; the application object is only asked
        // which screen is shown.
        QQmlComponent stand(engine);
        stand.setData("import QtQuick 2.7\n"
                      "QtObject { property bool isComposition: true; property var currentGateway: null }\n",
                      QUrl());
        QObject* application = stand.create();
        if (application)
            application->setParent(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("application"), application);
    }
};

int main(int argc, char** argv)
{
    previousHandler = qInstallMessageHandler(countViewWarnings);
    Setup setup;
    const int failed = quick_test_main_with_setup(argc, argv, "gui_composition_views", QUICK_TEST_SOURCE_DIR, &setup);
    if (viewWarnings.loadRelaxed() != 0) {
        std::fprintf(stderr, "FAIL: the views printed %d warnings\n", viewWarnings.loadRelaxed());
        return failed != 0 ? failed : 1;
    }
    return failed;
}

#include "QmlTestMain.moc"
