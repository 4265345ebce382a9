// One application object for the whole test run, destroyed before the leak check runs.
#include <QApplication>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// Qt's offscreen platform never frees its screen and cursor, and Qt Quick's image cache keeps
// the pixmaps of destroyed views until after the leak check; full stacks let the suppressions
// name them instead of Qt's allocation sites.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QQuickPixmap\n"
           "leak:QSGRenderContext::textureForFactory\n"
           "leak:QQuickImage::updatePaintNode\n";
}
#endif

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the program without the tests' environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A widget application: the save dialog is Qt's own file dialog.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
