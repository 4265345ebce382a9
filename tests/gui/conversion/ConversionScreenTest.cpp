// The program itself: a master made by our own plug-ins is imported on the conversion screen,
// converted to a print master at 25 fps in a temporary folder, and the finished view is
// photographed. The output is read back through the core; the picture is kept as an artefact.

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>

#include "MasterFiles.h"

namespace gatewaytest {
namespace {

QString fillIn(QString text, const QString& key, const QString& value)
{
    return text.replace("@" + key + "@", value);
}

TEST(ConversionScreen, ConvertsAnImportedMasterToAPrintMaster)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/in") && QDir().mkpath(dir.path() + "/out") &&
                QDir().mkpath(dir.path() + "/data"));
    const QString input = dir.path() + "/in/master.tavrel";
    const QString output = dir.path() + "/out/dub_out.rpl";
    const QString shot = dir.path() + "/conversion_screen.png";
    Storage storage;
    storage.writeMaster(input.toStdString());
    ASSERT_FALSE(HasFailure());

    QFile templ(QStringLiteral(VANTOR_DRIVER_QML));
    ASSERT_TRUE(templ.open(QIODevice::ReadOnly));
    QString script = QString::fromUtf8(templ.readAll());
    script = fillIn(script, "INPUT_URL", QUrl::fromLocalFile(input).toString());
    script = fillIn(script, "OUTPUT_URL", QUrl::fromLocalFile(output).toString());
    script = fillIn(script, "SCREENSHOT", shot);
    const QString driver = dir.path() + "/driver.qml";
    QFile out(driver);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(script.toUtf8());
    out.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_QUICK_BACKEND", "software");
    env.insert("VANTOR_DATA_DIR", dir.path() + "/data");
    env.insert("VANTOR_TEST_QML", driver);
    // A stuck program ends here instead of hanging the suite; the test then fails below.
    env.insert("VANTOR_TEST_QUIT_AFTER_MS", "180000");
    env.remove("VANTOR_TEST_SCREENSHOT");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(VANTOR_PROGRAM), QStringList());
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(program.waitForFinished(240000));
    const QString log = QString::fromUtf8(program.readAll());
    SCOPED_TRACE(log.toStdString());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(log.contains("conversion-screen: title Conversion"));
    EXPECT_TRUE(log.contains("conversion-screen: imported master.tavrel 24 fps"));
    EXPECT_TRUE(log.contains("conversion-screen: output .rpl 25"));
    EXPECT_TRUE(log.contains("conversion-screen: finished File exported successfully"));
    EXPECT_TRUE(log.contains("conversion-screen: saved true"));
    EXPECT_FALSE(log.contains("conversion-screen: failed"));
    // No QML warning from the views.
    EXPECT_FALSE(log.contains("qrc:/qml/"));
    EXPECT_FALSE(log.contains("TypeError"));

    // The output, read back through the core.
    const Storage::Read in = storage.read(input.toStdString(), 0);
    const Storage::Read converted = storage.read(output.toStdString(), 3);
    EXPECT_EQ(converted.channels, in.channels);
    EXPECT_NEAR(static_cast<double>(converted.samples), masterSamples * 24.0 / 25.0, 2.0);
    EXPECT_EQ(converted.objectEvents.size(), in.objectEvents.size());

    // The picture: kept as an artefact, and never blank.
    QImage image(shot);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 880);
    EXPECT_GE(image.height(), 400);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8);
    const QString artefacts = QStringLiteral(VANTOR_ARTEFACT_DIR);
    QDir().mkpath(artefacts);
    QFile::remove(artefacts + "/conversion_screen.png");
    EXPECT_TRUE(QFile::copy(shot, artefacts + "/conversion_screen.png"));
}

}  // namespace
}  // namespace gatewaytest
