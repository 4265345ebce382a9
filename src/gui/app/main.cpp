// The windowed program: options, logging, a single running instance, the Qt application with
// its translation and fonts, the application object and the main view.
#include "logging/Logging.h"
#include "options/Options.h"
#include "backend/BackEndProxy.h"
#include "ui/shell/Application.h"
#include "ui/shell/StartUp.h"
#include "ui/shell/WindowKeeper.h"
#include "ui/values/DataFolder.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QIcon>
#include <QLockFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QPixmap>
#include <QQuickWindow>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Qt's offscreen platform, used by the tests, never frees its screen and cursor, and Qt Quick's
// image cache keeps the pixmaps of destroyed views until after the leak check.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QQuickPixmap\n"
           "leak:QSGRenderContext::textureForFactory\n"
           "leak:QQuickImage::updatePaintNode\n";
}
#endif

namespace {

using namespace Orvane::Vantor::Ui;
namespace options = Orvane::options_parser;

// The data folder's default logger configuration; when the folder cannot be made, the path it
// would have, so that configuring logging reports the failure.
std::string defaultLoggerConfiguration()
{
    try {
        return (appDataFolder() / "logger.yaml").string();
    } catch (const std::filesystem::filesystem_error& e) {
        return (e.path1() / "logger.yaml").string();
    }
}

// Test hooks: VANTOR_TEST_QML names a QML file loaded after the main view (it sees the same
// context properties and "mainWindow"); VANTOR_TEST_QUIT_AFTER_MS ends the event loop after
// that many milliseconds, first saving the window to VANTOR_TEST_SCREENSHOT when set.
void installTestHooks(QQmlApplicationEngine& engine)
{
    const QString script = qEnvironmentVariable("VANTOR_TEST_QML");
    if (!script.isEmpty()) {
        engine.rootContext()->setContextProperty(QStringLiteral("mainWindow"), engine.rootObjects().value(0));
        engine.load(QUrl::fromLocalFile(QDir().absoluteFilePath(script)));
    }
    bool ok = false;
    const int quitAfter = qEnvironmentVariableIntValue("VANTOR_TEST_QUIT_AFTER_MS", &ok);
    if (!ok)
        return;
    QTimer::singleShot(quitAfter, &engine, [&engine] {
        const QString shot = qEnvironmentVariable("VANTOR_TEST_SCREENSHOT");
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        if (!shot.isEmpty()) {
            QImage image = window ? window->grabWindow() : QImage();
            // The offscreen platform's backing store hands its pixels only to the screen.
            if (image.isNull() && window && window->screen())
                image = window->screen()->grabWindow(window->winId()).toImage();
            if (image.isNull() || !image.save(shot, "PNG"))
                qWarning("Could not save the screenshot to %s (window %s, image %dx%d)", qPrintable(shot),
                         window ? "found" : "missing", image.width(), image.height());
        }
        QCoreApplication::exit(0);
    });
}

// The end of the program asked by a signal (the terminal closed, a kill, Ctrl-C): the handler
// stops the running conversion as an interrupt does (it saves nothing, and its working and claim
// files go) and writes the signal's number to this pipe, from which the event loop learns to end.
int signalPipe[2] = {-1, -1};
std::atomic<Orvane::Vantor::BackEndProxy*> runningBackEnd{nullptr};

extern "C" void endOnSignal(int signal)
{
    const int saved = errno;
    if (Orvane::Vantor::BackEndProxy* backEnd = runningBackEnd.load())
        backEnd->abandonWork();
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(signalPipe[1], &number, 1);
    errno = saved;
}

// A signal the caller set to be ignored stays ignored (nohup, a job started in the background).
void catchEndingSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = endOnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    catchEndingSignals();
    const std::string defaultLogConfig = defaultLoggerConfiguration();

    options::Options parsed(false);
    bool help = false;
    try {
        parsed.addOptions({
            options::OptionsParameter({"help", ""}, "display this help"),
            options::OptionsParameter({"qml", ""}, "main qml file", std::string("qml/main.qml")),
            options::OptionsParameter({"logconfig", ""}, "specify the logger configuration file path", defaultLogConfig),
        });
        parsed.parse(argc, argv);
        const options::Any helpValue = parsed.get("help");
        help = helpValue.hasValue() && helpValue.cast<bool>();
    } catch (const std::exception& e) {
        parsed.printUsage(e.what());
        return 1;
    }
    if (help) {
        parsed.printUsage("");
        return 0;
    }

    // One running instance per data folder; a lock left by a killed instance is taken over.
    // The check comes before logging, which rotates the log files: a refused start never
    // touches the running program's logs. A data folder that cannot be made is reported by
    // the logging set-up below.
    std::unique_ptr<QLockFile> instanceLock;
    try {
        instanceLock = std::make_unique<QLockFile>(QString::fromStdString((appDataFolder() / "Vantor.lock").string()));
    } catch (const std::filesystem::filesystem_error&) {
    }
    if (instanceLock) {
        // A running instance holds a system lock on its file for its whole life, and the system
        // lets go of it when the process ends, however it ends. Qt removes a lock it takes for
        // stale only when no one holds that system lock, so any lock may be taken for stale: what
        // the file says cannot be trusted (an instance killed between making the file and writing
        // it leaves it empty, and a process of the same name may have its number).
        instanceLock->setStaleLockTime(1);
        if (!instanceLock->tryLock(0)) {
            qWarning("Can't start more than one instance of the application.");
            return 0;
        }
    }

    try {
        configureLogging("Vantor", parsed.get("logconfig").cast<std::string>());
    } catch (const std::exception& e) {
        std::cerr << "Failed to configure logging: " << e.what() << '\n' << "Exiting..." << '\n';
        return -1;
    }

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);

    QApplication app(argc, argv);
    // Qt takes the number format from the environment; our texts never depend on it.
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setOrganizationDomain(QStringLiteral("orvane.com"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Vantor"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/appIcon.icns")));
    QApplication::setQuitOnLastWindowClosed(true);

    qDebug("Application started successfully.");

    const MainViewLocation mainView = locateMainView(QString::fromStdString(parsed.get("qml").cast<std::string>()));
    setResourceRoot(mainView.root);

    QTranslator translator;
    (void)translator.load(resourcePath(QStringLiteral("translation_en.qm")));
    QCoreApplication::installTranslator(&translator);

    QFontDatabase::addApplicationFont(resourcePath(QStringLiteral("fonts/OpenSans-Regular.ttf")));
    QFontDatabase::addApplicationFont(resourcePath(QStringLiteral("fonts/OpenSans-Bold.ttf")));
    const int timecodeFont = QFontDatabase::addApplicationFont(resourcePath(QStringLiteral("fonts/TimeCode-OpenSans.ttf")));
    // The timecode font is a monospaced face under its own family name; the views ask for it
    // by the name the style gives.
    const QStringList families = QFontDatabase::applicationFontFamilies(timecodeFont);
    if (!families.isEmpty() && !families.contains(QStringLiteral("TimeCode-OpenSans")))
        QFont::insertSubstitution(QStringLiteral("TimeCode-OpenSans"), families.first());

    int result = 0;
    {
        Application application;
        QQmlApplicationEngine engine;
        application.initQml(&engine);
        engine.load(resourceUrl(mainView.relativePath));
        if (engine.rootObjects().isEmpty())
            return -1;
        WindowKeeper keeper(qobject_cast<QWindow*>(engine.rootObjects().first()));
        installTestHooks(engine);
        std::unique_ptr<QSocketNotifier> ending;
        if (signalPipe[0] >= 0) {
            runningBackEnd.store(application.backEndProxy());
            ending = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
            QObject::connect(ending.get(), &QSocketNotifier::activated, [] {
                unsigned char number = 0;
                if (::read(signalPipe[0], &number, 1) != 1)
                    return;
                qWarning("Ending on signal %d", int(number));
                QCoreApplication::exit(128 + number);
            });
        }
        result = QApplication::exec();
        runningBackEnd.store(nullptr);
    }
    return result;
}
