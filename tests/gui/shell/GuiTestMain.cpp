// One application object for the whole test run, destroyed before the leak check runs.
#include <QGuiApplication>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// Qt's offscreen platform never frees its screen and cursor; full stacks let the suppression
// name the plug-in instead of Qt's allocation sites.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }
#endif

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the program without the tests' environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
