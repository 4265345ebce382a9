// The program itself told to end while it converts: the terminal it was started from closed
// (SIGHUP), a kill (SIGTERM), Ctrl-C. It stops the conversion as the window's Cancel does and
// ends: nothing of the output stays, no working file and no claim file. The program stops itself
// once its conversion has written audio (VANTOR_TEST_STOP_AT), and the signal is sent there.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MasterFiles.h"

namespace gatewaytest {
namespace {

QString fillIn(QString text, const QString& key, const QString& value)
{
    return text.replace("@" + key + "@", value);
}

struct Ended {
    bool stopped = false;  // it reached the step
    QStringList atStop;    // what the output folder held there
    int status = -1;       // exit status, -1 when it did not exit by itself
    int signal = 0;        // the signal that ended it, when one did
    std::string log;
};

// Runs the program with the driver, sends it `signal` where it stops itself, lets it go on and
// waits for its end.
Ended runSignalled(const QString& folder, const QString& driver, int signal)
{
    const std::string log = (folder + "/log.txt").toStdString();
    const std::string data = (folder + "/data").toStdString();
    Ended ended;
    const pid_t child = ::fork();
    if (child < 0)
        return ended;
    if (child == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QT_QUICK_BACKEND", "software", 1);
        ::setenv("VANTOR_DATA_DIR", data.c_str(), 1);
        ::setenv("VANTOR_TEST_QML", driver.toStdString().c_str(), 1);
        // A stuck program ends here instead of hanging the suite; the test then fails below.
        ::setenv("VANTOR_TEST_QUIT_AFTER_MS", "180000", 1);
        ::unsetenv("VANTOR_TEST_SCREENSHOT");
        ::setenv("VANTOR_TEST_STOP_AT", "writing", 1);
        ::execl(VANTOR_PROGRAM, VANTOR_PROGRAM, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, WUNTRACED) == child) {
        if (WIFSTOPPED(status) && !ended.stopped) {
            ended.stopped = true;
            ended.atStop = QDir(folder + "/out").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            ::kill(child, signal);
            ::kill(child, SIGCONT);
            continue;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
    }
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    QFile file(QString::fromStdString(log));
    if (file.open(QIODevice::ReadOnly))
        ended.log = file.readAll().toStdString();
    return ended;
}

TEST(ConversionSignals, AConversionToldToEndLeavesNothingOfItsOutput)
{
    for (const int signal : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGHUP ? "SIGHUP" : signal == SIGTERM ? "SIGTERM" : "SIGINT");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(dir.path() + "/in") && QDir().mkpath(dir.path() + "/out") &&
                    QDir().mkpath(dir.path() + "/data"));
        const QString input = dir.path() + "/in/master.tavrel";
        const QString output = dir.path() + "/out/dub_out.rpl";
        Storage storage;
        storage.writeMaster(input.toStdString());
        ASSERT_FALSE(HasFatalFailure());

        QFile templ(QStringLiteral(VANTOR_DRIVER_QML));
        ASSERT_TRUE(templ.open(QIODevice::ReadOnly));
        QString script = QString::fromUtf8(templ.readAll());
        script = fillIn(script, "INPUT_URL", QUrl::fromLocalFile(input).toString());
        script = fillIn(script, "OUTPUT_URL", QUrl::fromLocalFile(output).toString());
        script = fillIn(script, "SCREENSHOT", dir.path() + "/shot.png");
        const QString driver = dir.path() + "/driver.qml";
        QFile out(driver);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(script.toUtf8());
        out.close();

        const Ended ended = runSignalled(dir.path(), driver, signal);
        SCOPED_TRACE(ended.log);
        ASSERT_TRUE(ended.stopped) << "the program never reached the writing of its output";
        EXPECT_TRUE(ended.atStop.contains("dub_out.rpl.claim")) << ended.atStop.join(" ").toStdString();
        EXPECT_EQ(ended.signal, 0) << "ended by the signal itself";
        EXPECT_EQ(ended.status, 128 + signal);
        EXPECT_EQ(ended.log.find("conversion-screen: finished"), std::string::npos);
        EXPECT_EQ(QDir(dir.path() + "/out")
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                      .join(" ")
                      .toStdString(),
                  "")
            << "nothing of the output stays";
    }
}

}  // namespace
}  // namespace gatewaytest
