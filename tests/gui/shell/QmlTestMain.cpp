// Qt Quick tests of the shell's controls, over the compiled-in views and the program's types.
#include "ui/shell/Application.h"

#include <QQmlEngine>
#include <QtQuickTest>

#if defined(__SANITIZE_ADDRESS__)
// Qt's offscreen platform never frees its screen and cursor.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }
#endif

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine*) { Orvane::Vantor::Ui::registerQmlTypes(); }
};

QUICK_TEST_MAIN_WITH_SETUP(gui_shell_controls, Setup)

#include "QmlTestMain.moc"
