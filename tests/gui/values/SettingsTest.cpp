/*
 * The tests write and read Settings on files in temporary folders, then check where the process
 * keeps its own file. Most of them open a Settings object by path, close it and open another to
 * see what was kept. The last one changes environment variables for the whole process and uses the
 * shared Settings::instance().
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QDir>
#include <QTemporaryDir>

#include "ui/values/DataFolder.h"
#include "ui/values/Settings.h"

namespace {

using namespace Orvane::Vantor;
using namespace Orvane::Vantor::Ui;
namespace fs = std::filesystem;

// Each test gets a new fixture and so an empty folder, which is deleted with it; no settings file
// exists until a test makes one.
class SettingsFile : public ::testing::Test {
protected:
    QString path() const { return dir_.filePath("Vantor.ini"); }
    QTemporaryDir dir_;
};

TEST_F(SettingsFile, AMissingOrEmptyFileGivesTheDefaults)
{
    for (bool empty : {false, true}) {
        if (empty)
            std::ofstream(path().toStdString());
        Settings settings(path());
        EXPECT_EQ(settings.dialogueLanguage(), 31);
        EXPECT_TRUE(settings.enabledFfoa());
        EXPECT_EQ(settings.fileFormat(), 0);
        EXPECT_EQ(settings.loadDir(), QUrl::fromLocalFile(QDir::homePath()));
        // Unlike loadDir(), the default save folder comes with a trailing slash.
        EXPECT_EQ(settings.saveDir().toString(), QUrl::fromLocalFile(QDir::homePath()).toString() + "/");
        EXPECT_EQ(settings.ffoa(FrameRate(1)), "00:00:00:00");
        EXPECT_EQ(settings.startTime(FrameRate(1)), "00:00:00:00");
        // Frame rate 4 puts a semicolon before the frames, the usual mark of drop-frame timecode.
        EXPECT_EQ(settings.startTime(FrameRate(4)), "00:00:00;00");
    }
}

TEST_F(SettingsFile, ValuesSurviveARestartAndFoldersLoseTheirFileName)
{
    // The first object goes out of scope before the second opens the same path, as in a restart of
    // the program.
    const QString folder = dir_.filePath("exports");
    {
        Settings settings(path());
        settings.setDialogueLanguage(34);
        settings.setEnabledFfoa(false);
        settings.setFfoa("01:00:10:00");
        settings.setFileFormat(3);
        settings.setLoadDir(QUrl::fromLocalFile(folder + "/master.tavrel"));
        settings.setSaveDir(QUrl::fromLocalFile(folder + "/"));
        settings.setStartTime("00:59:59;29");
        EXPECT_EQ(settings.sync(), QSettings::NoError);
    }
    Settings settings(path());
    EXPECT_EQ(settings.dialogueLanguage(), 34);
    EXPECT_FALSE(settings.enabledFfoa());
    EXPECT_EQ(settings.ffoa(FrameRate(1)), "01:00:10:00");
    EXPECT_EQ(settings.fileFormat(), 3);
    // The file name is cut off but the slash before it stays, so both folders read back in the
    // same form.
    EXPECT_EQ(settings.loadDir(), QUrl::fromLocalFile(folder + "/"));
    EXPECT_EQ(settings.saveDir(), QUrl::fromLocalFile(folder + "/"));
    // A stored time comes back as it was written, semicolon included, even for a rate whose
    // default uses colons.
    EXPECT_EQ(settings.startTime(FrameRate(1)), "00:59:59;29");
}

TEST_F(SettingsFile, TheFileIsReplacedWholeAndValuesThatDoNotConvertGiveQtsResult)
{
    std::ofstream(path().toStdString()) << "[General]\nfileFormat=abc\ndialogueLanguage=x\n";
    {
        Settings settings(path());
        EXPECT_EQ(settings.fileFormat(), 0);
        // The default of 31 applies only when the key is absent; a value that is present but not a
        // number gives 0.
        EXPECT_EQ(settings.dialogueLanguage(), 0);
        settings.setFileFormat(2);
        EXPECT_EQ(settings.sync(), QSettings::NoError);
    }
    // Only the settings file (and Qt's lock file) remain: the write went through a temporary
    // file renamed into place.
    for (const QString& name : QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_TRUE(name == "Vantor.ini" || name == "Vantor.ini.lock") << name.toStdString();
    EXPECT_EQ(Settings(path()).fileFormat(), 2);
}

// The folder is worked out from the environment at each call, so one test can go through all the
// sources. VANTOR_DATA_DIR is used as it stands and comes before XDG_DATA_HOME, below which
// Orvane/Vantor is added.
TEST(DataFolder, TheProcessSettingsLiveInTheDataFolder)
{
    QTemporaryDir dir;
    const std::string data = (fs::path(dir.path().toStdString()) / "deeper" / "Vantor").string();
    ::setenv("VANTOR_DATA_DIR", data.c_str(), 1);
    EXPECT_EQ(appDataFolder(), fs::path(data));
    EXPECT_TRUE(fs::is_directory(data)) << "made with its parents";
    EXPECT_EQ(settingsFilePath().toStdString(), (fs::path(data) / "Vantor.ini").string());
    EXPECT_TRUE(fs::is_directory(logFolder()));
    Settings::instance().setFileFormat(1);
    EXPECT_EQ(Settings::instance().sync(), QSettings::NoError);
    EXPECT_TRUE(fs::exists(fs::path(data) / "Vantor.ini"));
    // A second object on the same path shows that the shared one wrote to this file.
    EXPECT_EQ(Settings(settingsFilePath()).fileFormat(), 1);

    ::unsetenv("VANTOR_DATA_DIR");
    ::setenv("XDG_DATA_HOME", dir.path().toUtf8().constData(), 1);
    EXPECT_EQ(appDataFolder(), fs::path(dir.path().toStdString()) / "Orvane" / "Vantor");
    // A relative XDG_DATA_HOME is ignored: the folder goes under the home folder.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string home = (fs::path(dir.path().toStdString()) / "home").string();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", "relative/path", 1);
    EXPECT_EQ(appDataFolder(), fs::path(home) / ".local" / "share" / "Orvane" / "Vantor");
    ::unsetenv("XDG_DATA_HOME");
    // An unset variable leads to the same folder as a relative one.
    EXPECT_EQ(appDataFolder(), fs::path(home) / ".local" / "share" / "Orvane" / "Vantor");
    ::setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
