/*
 * Runs the built program as a child process and judges it by exit code, output, files left behind
 * and a saved screenshot. Program prepares an environment with its own data folder and a
 * display-free Qt; the VANTOR_TEST_ variables make the program quit by itself, save a picture or
 * load an extra script. Starting and finishing are separate steps, so one instance can be kept
 * running while another starts, and run joins them for the simple case. The last two tests call
 * the path functions directly in the test process instead.
 */
#include "ui/shell/StartUp.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>
#include <QSysInfo>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::Not;

namespace {

struct Outcome {
    // Stays at -1000 when the program had to be killed after the time limit, and finish uses -999
    // for a crash, so neither can be taken for a code the program itself returned.
    int exitCode = -1000;
    QString out;
    QString err;
};

class Program {
public:
    explicit Program(const QString& dataDir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VANTOR_DATA_DIR", dataDir);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_QUICK_BACKEND", "software");
        // The environment is inherited from the shell that runs the tests, so switches left there
        // are removed; a stray quit delay, for example, would end the program early.
        env.remove("VANTOR_TEST_QUIT_AFTER_MS");
        env.remove("VANTOR_TEST_SCREENSHOT");
        env.remove("VANTOR_TEST_QML");
        process.setProcessEnvironment(env);
    }
    // Has to be called before start, since the child receives its environment when it is started.
    // The getter returns a copy, which is why the changed environment is written back.
    void set(const QString& name, const QString& value)
    {
        QProcessEnvironment env = process.processEnvironment();
        env.insert(name, value);
        process.setProcessEnvironment(env);
    }
    void start(const QStringList& args)
    {
        process.start(QStringLiteral(VANTOR_PROGRAM), args);
        // Returns once the process exists, not once the program is ready. Tests that need a
        // running instance wait for one of its files with waitForFile.
        process.waitForStarted();
    }
    Outcome finish()
    {
        Outcome run;
        // Two minutes is a bound against a hang. A killed program returns the untouched Outcome,
        // with empty texts and the code -1000.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        // After a crash the exit code has no meaning, so it is replaced by a mark of its own.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -999;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }
    Outcome run(const QStringList& args)
    {
        start(args);
        return finish();
    }

    // Public because some tests need the child's state, its process id, or to kill it midway.
    QProcess process;
};

// Waits for the running instance to hold its lock; a generous bound only guards a hang.
bool waitForFile(const QString& path, QProcess& owner)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(path)) {
        // Gives up early when the owner is seen to have stopped, as a program that has ended will
        // not create the file any more.
        if (owner.state() == QProcess::NotRunning || timer.elapsed() > 120000)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// A screenshot of the real window has the chooser's colours and text, not one flat colour.
int distinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    // Looks at every second pixel in both directions, a quarter of the image, which is enough to
    // tell drawn text from a blank area. A null image has no rows and gives 0.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

class StartUpTest : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each gets an empty folder of its own,
    // removed with its lock, logs and pictures when the test ends.
    QTemporaryDir data;
};

TEST_F(StartUpTest, OptionErrorsPrintTheUsageOnStandardOutputAndEndWithOne)
{
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{"-bogus"}, "Option bogus not found"},
        {{"-qml"}, "Option qml needs a value"},
        {{"plain"}, "plain is not an option"},
        {{"--qml", "x"}, "--qml is not an option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Program program(data.path());
        const Outcome run = program.run(c.args);
        EXPECT_EQ(run.exitCode, 1);
        // The message comes first, then a blank line and the usage, together on standard output
        // rather than standard error.
        EXPECT_THAT(run.out.toStdString(), HasSubstr(std::string(c.message) + "\n\nUsage:\n"));
        EXPECT_THAT(run.out.toStdString(), HasSubstr("-logconfig <VALUE>"));
    }
}

TEST_F(StartUpTest, HelpPrintsTheUsageAndEndsWithZero)
{
    for (const char* flag : {"-h", "--help", "-help"}) {
        SCOPED_TRACE(flag);
        Program program(data.path());
        const Outcome run = program.run({flag});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.out.startsWith("Usage:\n")) << run.out.toStdString();
        // The default configuration file lies in the data folder.
        EXPECT_THAT(run.out.toStdString(), HasSubstr(QDir(data.path()).filePath("logger.yaml").toStdString()));
    }
}

TEST_F(StartUpTest, LoggingThatCannotBeConfiguredEndsWithMinusOne)
{
    // A regular file where the data folder's parent should be: the folder cannot be made.
    QFile blocker(data.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QFile badConfig(data.filePath("bad.yaml"));
    ASSERT_TRUE(badConfig.open(QIODevice::WriteOnly));
    // The file can be opened and read, so the failure has to come from its content.
    badConfig.write("loggers { DEFAULT { level: LOUD } }\n");
    badConfig.close();

    const struct {
        QString dataDir;
        QStringList args;
    } cases[] = {
        {data.filePath("file/Vantor"), {}},
        {data.filePath("ok"), {"-logconfig", data.filePath("bad.yaml")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataDir.toStdString());
        Program program(c.dataDir);
        const Outcome run = program.run(c.args);
        // A return value of -1 reaches the parent process as 255, because a Unix exit status keeps
        // only the low eight bits.
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_TRUE(run.err.startsWith("Failed to configure logging: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.endsWith("\nExiting...\n")) << run.err.toStdString();
    }
}

TEST_F(StartUpTest, StartsShowsTheChooserAndSavesAScreenshot)
{
    Program program(data.path());
    const QString shot = data.filePath("chooser.png");
    // Without this switch the window would stay open until finish kills the program after two
    // minutes.
    program.set("VANTOR_TEST_QUIT_AFTER_MS", "1500");
    program.set("VANTOR_TEST_SCREENSHOT", shot);
    const Outcome run = program.run({});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_THAT(run.err.toStdString(), Not(HasSubstr("Can't start more than one instance")));
    QImage image(shot);
    ASSERT_FALSE(image.isNull()) << run.err.toStdString();
    // At least the window's smallest size.
    EXPECT_GE(image.width(), 880);
    EXPECT_GE(image.height(), 480);
    EXPECT_GT(distinctColours(image), 20);
    // Logging went to the data folder's log file.
    EXPECT_TRUE(QFile::exists(QDir(data.path()).filePath("logs/Vantor.log")));
}

TEST_F(StartUpTest, ASecondInstanceWarnsAndEndsWithZeroWhileTheFirstRuns)
{
    Program first(data.path());
    // Long enough to outlast both refused starts; the test kills this instance itself at the end.
    first.set("VANTOR_TEST_QUIT_AFTER_MS", "120000");
    first.start({});
    ASSERT_TRUE(waitForFile(QDir(data.path()).filePath("Vantor.lock"), first.process));

    // The running program's log: refused starts leave it, and the folder, as they were.
    const QDir logs(QDir(data.path()).filePath("logs"));
    // The log must exist before the folder is listed and its size taken, otherwise the first
    // instance's own late file would look like a change made by the second.
    ASSERT_TRUE(waitForFile(logs.filePath("Vantor.log"), first.process));
    const std::string before = logs.entryList(QDir::Files, QDir::Name).join(' ').toStdString();
    const qint64 logged = QFileInfo(logs.filePath("Vantor.log")).size();

    // Two attempts, because a refused start that damaged or removed the lock would only show when
    // the following one was let in.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Program second(data.path());
        const Outcome run = second.run({});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_THAT(run.err.toStdString(), HasSubstr("Can't start more than one instance of the application."));
    }
    EXPECT_EQ(first.process.state(), QProcess::Running);
    EXPECT_EQ(logs.entryList(QDir::Files, QDir::Name).join(' ').toStdString(), before);
    // Not renamed away and started afresh.
    EXPECT_GE(QFileInfo(logs.filePath("Vantor.log")).size(), logged);

    first.process.kill();
    first.process.waitForFinished();
}

TEST_F(StartUpTest, ALockLeftByAKilledInstanceDoesNotBlockTheNextStart)
{
    Program killed(data.path());
    killed.set("VANTOR_TEST_QUIT_AFTER_MS", "120000");
    killed.start({});
    const QString lock = QDir(data.path()).filePath("Vantor.lock");
    ASSERT_TRUE(waitForFile(lock, killed.process));
    // The program is killed outright and gets no chance to remove its lock. The check below makes
    // sure that a lock is really left, as the test would prove nothing without it.
    killed.process.kill();
    killed.process.waitForFinished();
    ASSERT_TRUE(QFile::exists(lock));

    Program next(data.path());
    const QString shot = data.filePath("next.png");
    next.set("VANTOR_TEST_QUIT_AFTER_MS", "500");
    next.set("VANTOR_TEST_SCREENSHOT", shot);
    const Outcome run = next.run({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(run.err.toStdString(), Not(HasSubstr("Can't start more than one instance")));
    EXPECT_TRUE(QFile::exists(shot));
}

// A lock file that no running instance holds blocks nothing, whatever it says: left empty by an
// instance killed (or a machine stopped) between making the file and writing it, or naming a
// process that is the program but holds the lock of another data folder.
TEST_F(StartUpTest, ALockThatNoRunningInstanceHoldsDoesNotBlockTheStart)
{
    QTemporaryDir otherData;
    Program other(otherData.path());
    other.set("VANTOR_TEST_QUIT_AFTER_MS", "120000");
    other.start({});
    ASSERT_TRUE(waitForFile(QDir(otherData.path()).filePath("Vantor.lock"), other.process));
    // The id of a live process makes the hard case: judged by its contents alone, the lock would
    // seem to be held, yet that process holds the lock of a different folder.
    const QByteArray otherPid = QByteArray::number(other.process.processId());

    const struct {
        const char* left;
        QByteArray contents;
    } cases[] = {
        {"empty", ""},
        {"naming a running instance", otherPid + "\nvantor\n" + QSysInfo::machineHostName().toUtf8() + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        // A new folder for each row, so that files left by the first start cannot affect the
        // second.
        QTemporaryDir folder;
        QFile lock(QDir(folder.path()).filePath("Vantor.lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write(c.contents);
        lock.close();

        Program next(folder.path());
        const QString shot = folder.filePath("next.png");
        next.set("VANTOR_TEST_QUIT_AFTER_MS", "500");
        next.set("VANTOR_TEST_SCREENSHOT", shot);
        const Outcome run = next.run({});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_THAT(run.err.toStdString(), Not(HasSubstr("Can't start more than one instance")));
        EXPECT_TRUE(QFile::exists(shot));
    }
    EXPECT_EQ(other.process.state(), QProcess::Running);
    other.process.kill();
    other.process.waitForFinished();
}

TEST_F(StartUpTest, AMainViewOnDiskIsLoadedFromThere)
{
    ASSERT_TRUE(QDir(data.path()).mkpath("gui/qml"));
    QFile view(data.filePath("gui/qml/main.qml"));
    ASSERT_TRUE(view.open(QIODevice::WriteOnly));
    // A plain red window cannot be confused with the compiled-in view, so the colour of the centre
    // pixel tells which of the two was loaded.
    view.write("import QtQuick 2.7\nimport QtQuick.Window 2.2\n"
               "Window { width: 200; height: 100; visible: true; color: \"#ff0000\" }\n");
    view.close();

    Program program(data.filePath("data"));
    const QString shot = data.filePath("loose.png");
    program.set("VANTOR_TEST_QUIT_AFTER_MS", "1000");
    program.set("VANTOR_TEST_SCREENSHOT", shot);
    const Outcome run = program.run({"-qml", data.filePath("gui/qml/main.qml")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    QImage image(shot);
    ASSERT_FALSE(image.isNull()) << run.err.toStdString();
    EXPECT_EQ(image.pixel(image.width() / 2, image.height() / 2), qRgb(255, 0, 0));
}

TEST_F(StartUpTest, ANotificationIsShownAndLoggedAndTheCompositionScreenOpens)
{
    QFile script(data.filePath("drive.qml"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script runs inside the program, where it can reach notificationGateway and mainWindow by
    // name. It acts after 100 ms, well before the quit at 1500 ms, and prints the selected view so
    // that the test can read it from standard error.
    script.write("import QtQuick 2.7\n"
                 "Timer {\n"
                 "  interval: 100; running: true\n"
                 "  onTriggered: {\n"
                 "    notificationGateway.notify(3, \"Writing error\", \"disk full\")\n"
                 "    mainWindow.openComposition()\n"
                 "    console.log(\"view: \" + mainWindow.selectedView)\n"
                 "  }\n"
                 "}\n");
    script.close();

    // Images the software renderer still holds when the program quits with a screen open are
    // Qt's own; anything else that leaks still fails the run.
    QFile suppressions(data.filePath("leaks.supp"));
    ASSERT_TRUE(suppressions.open(QIODevice::WriteOnly));
    suppressions.write("leak:QQuickImage::updatePaintNode\nleak:QQuickPixmap\nleak:libqsvg.so\n");
    suppressions.close();

    Program program(data.filePath("data"));
    program.set("VANTOR_TEST_QML", script.fileName());
    program.set("VANTOR_TEST_QUIT_AFTER_MS", "1500");
    // Read by the leak sanitizer when the program is built with it, and without effect otherwise.
    program.set("LSAN_OPTIONS", "suppressions=" + suppressions.fileName());
    const Outcome run = program.run({});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const std::string err = run.err.toStdString();
    EXPECT_THAT(err, Not(HasSubstr("CompositionView.qml is not part of this build")));
    EXPECT_THAT(err, HasSubstr("view: CompositionView"));
    // The notification's log line, on standard error and in the log file.
    EXPECT_THAT(err, HasSubstr("Writing error: disk full"));
    QFile log(data.filePath("data/logs/Vantor.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const std::string logged = log.readAll().toStdString();
    EXPECT_THAT(logged, HasSubstr("ERROR "));
    EXPECT_THAT(logged, HasSubstr("Writing error: disk full"));
}

TEST(MainViewLocation, SplitsAtTheQmlFolder)
{
    using Orvane::Vantor::Ui::locateMainView;
    // The path is split before the first folder named qml; a later one stays in the relative part.
    // The root keeps its trailing slash, so root and relative path joined give the option back,
    // and a path that begins with qml has an empty root.
    const struct {
        const char* option;
        const char* root;
        const char* relative;
    } cases[] = {
        {"C:/work/gui/qml/main.qml", "C:/work/gui/", "qml/main.qml"},
        {"/srv/a/qml/b/qml/x.qml", "/srv/a/", "qml/b/qml/x.qml"},
        {"qml/main.qml", "", "qml/main.qml"},
        {"qml/other.qml", "", "qml/other.qml"},
        {"/qml/main.qml", "/", "qml/main.qml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const auto location = locateMainView(c.option);
        EXPECT_EQ(location.root, c.root);
        EXPECT_EQ(location.relativePath, c.relative);
    }
}

TEST(ResourcePaths, FollowTheRoot)
{
    using namespace Orvane::Vantor::Ui;
    // The root is process-wide: the compiled-in case first.
    EXPECT_EQ(resourcePath("translation_en.qm"), ":/translation_en.qm");
    EXPECT_EQ(resourceUrl("qml/main.qml"), QUrl("qrc:/qml/main.qml"));
    // An empty root is ignored by the next call, so setResourceRoot cannot lead back to the
    // compiled-in paths; checks that need those must run earlier in this process.
    setResourceRoot("/work/gui/");
    setResourceRoot("");  // kept
    EXPECT_EQ(resourceRoot(), "/work/gui/");
    EXPECT_EQ(resourcePath("fonts/OpenSans-Bold.ttf"), "/work/gui/fonts/OpenSans-Bold.ttf");
    EXPECT_EQ(resourceUrl("qml/main.qml").path(), "/work/gui/qml/main.qml");
}

}  // namespace
