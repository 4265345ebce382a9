#include "DriverRun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include "XDisplay.h"

namespace gatewaytest {
namespace {

// Answers one line of the driver's: "step: keys on TITLE|KEYS" presses the keys once the window
// of that title has the keyboard ("off TITLE": once another window has it; "on *": wherever it
// is), "step: text on TITLE|TEXT" types, "step: click on TITLE|X Y" clicks at that point of the
// screen ("point": only moves the pointer there), "step: shoot on TITLE|FILE" keeps a picture of
// the screen, "step: frame TITLE" waits for the window's frame to lie inside the screen. What it
// did goes to the log as "x: ..." lines.
void answer(XDisplay& x, const QString& line, std::string& log)
{
    static const QRegularExpression request(
        QStringLiteral(R"(step: (keys|text|shoot|click|point) (on|off) ([^|]*)\|(.*)$)"));
    const QRegularExpressionMatch m = request.match(line);
    if (m.hasMatch()) {
        const QString title = m.captured(3);
        if (title != "*" && !x.waitForFocus(title, m.captured(2) == "off", 60000))
            log += "x: the keyboard is not " + std::string(m.captured(2) == "on" ? "on " : "off ") +
                   title.toStdString() + " but on '" + x.focusTitle().toStdString() + "'\n";
        bool sent = true;
        if (m.captured(1) == "shoot") {
            // A window just shown draws a moment later: the picture is the first that differs
            // from the screen as it was asked for, or that screen after a second.
            const QImage asked = x.grab();
            QImage shot = asked;
            QElapsedTimer drawn;
            drawn.start();
            while (shot == asked && drawn.elapsed() < 1000) {
                QThread::msleep(50);
                shot = x.grab();
            }
            log += "x: shot " + std::string(shot.save(m.captured(4)) ? "saved" : "failed") + "\n";
        }
        else if (m.captured(1) == "text")
            sent = x.type(m.captured(4));
        else if (m.captured(1) == "click" || m.captured(1) == "point") {
            const QStringList at = m.captured(4).split(' ', Qt::SkipEmptyParts);
            sent = at.size() == 2 && x.point(QPoint(at[0].toInt(), at[1].toInt()), m.captured(1) == "click");
        }
        else
            for (const QString& key : m.captured(4).split(' ', Qt::SkipEmptyParts))
                sent = x.key(key) && sent;
        if (!sent)
            log += "x: cannot send " + m.captured(4).toStdString() + "\n";
        return;
    }
    if (line.contains("step: frame ")) {
        const QString title = line.mid(line.indexOf("step: frame ") + 12).trimmed();
        const QRect screen(QPoint(0, 0), x.grab().size());
        QRect frame;
        QElapsedTimer timer;
        timer.start();
        do {
            frame = x.frameOf(title);
            if (!frame.isNull() && screen.contains(frame))
                break;
            QThread::msleep(20);
        } while (timer.elapsed() < 60000);
        log += QString("x: frame of %1 inside %8: %2,%3 %4x%5 on %6x%7\n")
                   .arg(title)
                   .arg(frame.x())
                   .arg(frame.y())
                   .arg(frame.width())
                   .arg(frame.height())
                   .arg(screen.width())
                   .arg(screen.height())
                   .arg(!frame.isNull() && screen.contains(frame) ? "true" : "false")
                   .toStdString();
    }
}

}  // namespace

ProgramRun runDriver(const QString& driverTemplate, const QMap<QString, QString>& values, const QTemporaryDir& dir,
                     XDisplay* x, const QMap<QString, QString>& extraEnv)
{
    ProgramRun run;
    QFile in(driverTemplate);
    if (!in.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no driver " << driverTemplate.toStdString();
        return run;
    }
    QString script = QString::fromUtf8(in.readAll());
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        script.replace("@" + it.key() + "@", it.value());
    QFile driver(dir.filePath("driver.qml"));
    if (!driver.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write the driver";
        return run;
    }
    driver.write(script.toUtf8());
    driver.close();
    // What the drivers share (look-ups, the stepping of the window drivers), beside the driver.
    for (const QString& shared : {QStringLiteral("driver_tools.js"), QStringLiteral("StepDriver.qml")}) {
        QFile::remove(dir.filePath(shared));
        EXPECT_TRUE(QFile::copy(QStringLiteral(VANTOR_DRIVER_SHARED "/") + shared, dir.filePath(shared)));
    }
    EXPECT_TRUE(QDir().mkpath(dir.filePath("data")) && QDir().mkpath(dir.filePath("home")));

    // Images the software renderer still holds when the program quits are Qt's own; anything
    // else that leaks still fails the run.
    QFile suppressions(dir.filePath("leaks.supp"));
    if (suppressions.open(QIODevice::WriteOnly)) {
        suppressions.write("leak:QQuickImage::updatePaintNode\nleak:QQuickPixmap\nleak:libqsvg.so\n");
        suppressions.close();
    }

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VANTOR_DATA_DIR", dir.filePath("data"));
    env.insert("HOME", dir.filePath("home"));
    env.insert("QT_QPA_PLATFORM", x ? "xcb" : "offscreen");
    if (x) {
        env.insert("DISPLAY", x->name());
        // The X keyboard library copies the server's key names with strndup from buffers that
        // are not terminated, which strict string checks take for an overflow; D-Bus and the GL
        // driver, loaded only on X, keep memory past the leak check. The leaks of our own code
        // are checked by the runs on the offscreen platform.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0:detect_leaks=0");
    }
    env.insert("QT_QUICK_BACKEND", "software");
    for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it)
        env.insert(it.key(), it.value());
    env.insert("VANTOR_TEST_QML", driver.fileName());
    env.insert("LSAN_OPTIONS", "suppressions=" + suppressions.fileName());
    env.remove("VANTOR_TEST_QUIT_AFTER_MS");
    env.remove("VANTOR_TEST_SCREENSHOT");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(VANTOR_PROGRAM), QStringList());
    QByteArray pending;
    QElapsedTimer guard;
    guard.start();
    // The drivers end themselves when a state does not come; this only guards against a hang.
    while (program.state() != QProcess::NotRunning && guard.elapsed() < 400000) {
        program.waitForReadyRead(100);
        pending += program.readAll();
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            run.log += line.toStdString() + "\n";
            if (x)
                answer(*x, line, run.log);
        }
    }
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        ADD_FAILURE() << "the program did not finish";
    }
    program.waitForFinished();
    run.log += (pending + program.readAll()).toStdString();
    run.normalExit = program.exitStatus() == QProcess::NormalExit;
    run.exitCode = run.normalExit ? program.exitCode() : -999;
    // Kept beside the pictures: what the program said, for a run that went wrong.
    const QString artefacts = QStringLiteral(VANTOR_ARTEFACT_DIR);
    QDir().mkpath(artefacts);
    QFile kept(artefacts + "/" + QFileInfo(driverTemplate).completeBaseName() + ".log");
    if (kept.open(QIODevice::WriteOnly))
        kept.write(QByteArray::fromStdString(run.log));
    return run;
}

QString url(const QString& path)
{
    return QUrl::fromLocalFile(path).toString();
}

}  // namespace gatewaytest
