// The program run with a QML driver through its test script hook: the driver's @KEY@ places
// filled, the look-ups the drivers share beside it, and on a private X server the driver's
// requests for keys, text, pictures and window frames answered as they come. Used by every test
// that drives the program, on the X server or off screen.
#pragma once

#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <string>

namespace gatewaytest {

class XDisplay;

struct ProgramRun {
    bool normalExit = false;
    int exitCode = -1000;  // -999 when the program did not exit by itself
    std::string log;       // everything it printed, with the answers to the driver ("x: ..." lines)
};

// Fills the driver's @KEY@ places, runs the program with it from `dir` (its data in dir/data,
// its home dir/home) and returns everything it printed; the log is kept as an artefact named
// after the driver. With an X server the program runs on it and the driver's requests are
// answered; without, it runs off screen.
ProgramRun runDriver(const QString& driverTemplate, const QMap<QString, QString>& values, const QTemporaryDir& dir,
                     XDisplay* x = nullptr, const QMap<QString, QString>& extraEnv = {});

// A path as the file URL a driver takes.
QString url(const QString& path);

}  // namespace gatewaytest
