// The program on its conversion screen, driven through its test script hook the way an operator
// works: IAB track files from independent implementations loaded and converted, the frame-rate
// box across imports, an existing output replaced. Every QML warning the program prints fails
// the run; the pictures of the screen are kept as artefacts and must not be blank.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <string>

#include "DriverRun.h"
#include "MasterFiles.h"
#include "XDisplay.h"

using testing::HasSubstr;
using testing::Not;

namespace gatewaytest {
namespace {

// A QML warning of our own views: a broken binding, a TypeError, a missing function.
std::string qmlWarnings(const std::string& log)
{
    static const QRegularExpression warning(QStringLiteral(
        R"(^.*(qrc:/qml/|TypeError|ReferenceError|is not a function|Unable to assign|Binding loop).*$)"),
                                            QRegularExpression::MultilineOption);
    std::string found;
    for (auto it = warning.globalMatch(QString::fromStdString(log)); it.hasNext();)
        found += it.next().captured(0).toStdString() + "\n";
    return found;
}

// A picture of the window, kept as an artefact: at least the window's smallest size (less its
// menu bar) and more than a few colours.
void checkPicture(const QString& shot, const QString& artefactName)
{
    QImage image(shot);
    ASSERT_FALSE(image.isNull()) << shot.toStdString();
    EXPECT_GE(image.width(), 880);
    EXPECT_GE(image.height(), 400);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8) << "a blank picture";
    const QString artefacts = QStringLiteral(VANTOR_ARTEFACT_DIR);
    QDir().mkpath(artefacts);
    QFile::remove(artefacts + "/" + artefactName);
    EXPECT_TRUE(QFile::copy(shot, artefacts + "/" + artefactName));
}

class ConversionWorkflow : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(dir.filePath("home")) && QDir().mkpath(dir.filePath("out")) &&
                    QDir().mkpath(dir.filePath("data")));
    }

    QTemporaryDir dir;
};

TEST_F(ConversionWorkflow, IabMastersLoadConvertAndTheWindowCloses)
{
    const QString reference = QStringLiteral(VANTOR_REFERENCE_DIR);
    const QString dcp = reference + "/dcp-iab/ia-dcp-24fps-12f.mxf";
    const QString imf = reference + "/imf-iab/ext_5p1_4obj_24.mxf";
    if (!QFile::exists(dcp) || !QFile::exists(imf))
        GTEST_SKIP() << "reference files not present";
    const QString output = dir.filePath("out/from_imf.tavrel");
    const QString loadedShot = dir.filePath("iab_loaded.png");
    const QString finishedShot = dir.filePath("iab_converted.png");

    const ProgramRun run = runDriver(QStringLiteral(VANTOR_IAB_DRIVER_QML),
                              {{"DCP_URL", url(dcp)},
                               {"IMF_URL", url(imf)},
                               {"OUTPUT_URL", url(output)},
                               {"LOADED_SHOT", loadedShot},
                               {"FINISHED_SHOT", finishedShot}},
                              dir);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(qmlWarnings(run.log), "");
    EXPECT_THAT(run.log, Not(HasSubstr("step: failed")));
    EXPECT_THAT(run.log, Not(HasSubstr("Ambiguous shortcut")));
    // One action per key sequence on each screen.
    EXPECT_THAT(run.log, HasSubstr("step: start screen shortcuts []"));
    EXPECT_THAT(run.log, HasSubstr("step: conversion screen shortcuts []"));
    // Ctrl+N on the start screen opens the conversion screen; Ctrl+I its import dialog, in the
    // home folder first, then in the folder of the last import.
    EXPECT_THAT(run.log, HasSubstr("step: opened Conversion"));
    EXPECT_THAT(run.log, HasSubstr("step: import dialog at " + url(dir.filePath("home")).toStdString()));
    EXPECT_THAT(run.log, HasSubstr("step: import again at " + url(reference + "/dcp-iab/").toStdString()));
    // Only what can be opened: no ADM BWF, no *.wav.
    EXPECT_THAT(run.log, HasSubstr("step: import filters All masters (*.tavrel *.otmf *.rpl *.mxf) | "
                                   "OTMF masters (*.tavrel *.otmf) | RPL print masters (*.rpl) | "
                                   "DCP or IMF IAB track files (*.mxf)\n"));
    // The DCP track stores its FFOA at the end of its audio, which no output holds: said on load.
    EXPECT_THAT(run.log, HasSubstr("step: load warning FFOA after the end: The FFOA of the master, 00:00:00:12, falls "
                                   "on a frame at or after the end of its audio"));
    // Both masters end their loading: the window is usable again.
    EXPECT_THAT(run.log, HasSubstr("step: loaded ia-dcp-24fps-12f.mxf DCP IAB 24 fps, loading false, processing "
                                   "false, finished false, modal false, menus true"));
    EXPECT_THAT(run.log, HasSubstr("step: bed label shown whole true"));
    // No format that cannot be written here.
    EXPECT_THAT(run.log, HasSubstr("step: formats offered .tavrel, .rpl, .mxf (IMF IAB)"));
    EXPECT_THAT(run.log, HasSubstr("step: loaded ext_5p1_4obj_24.mxf IMF IAB 24 fps, loading false, processing "
                                   "false, finished false, modal false, menus true"));
    EXPECT_THAT(run.log, HasSubstr("step: finished File exported successfully to " + output.toStdString() +
                                   ", loading false, processing false, finished true"));
    EXPECT_THAT(run.log, HasSubstr("step: confirmed, loading false, processing false, finished false, modal "
                                   "false, menus true"));
    EXPECT_THAT(run.log, HasSubstr("step: back at the start screen"));
    EXPECT_THAT(run.log, HasSubstr("step: closing the window"));

    // The converted master, read back through the core: the IMF file's 8000 samples.
    Storage storage;
    const Storage::Read converted = storage.read(output.toStdString(), 0);
    EXPECT_EQ(converted.samples, 8000u);
    EXPECT_GE(converted.objects, 4u);

    checkPicture(loadedShot, "conversion_iab_loaded.png");
    checkPicture(finishedShot, "conversion_iab_converted.png");
}

// The boxes show the values in use whatever the order of choices and imports, the output is at
// that rate, and the existing file the operator agreed to replace is replaced.
TEST_F(ConversionWorkflow, TheRateBoxAndTheOutputAgreeAndAnExistingOutputIsReplaced)
{
    Storage storage;
    const QString first = dir.filePath("first.tavrel");
    const QString second = dir.filePath("second.tavrel");
    storage.writeMaster(first.toStdString(), TAVREL_STORAGE_VIDEO_FRAME_RATE_24);
    storage.writeMaster(second.toStdString(), TAVREL_STORAGE_VIDEO_FRAME_RATE_25);
    ASSERT_FALSE(HasFailure());
    const QString output = dir.filePath("out/output.tavrel");
    QFile old(output);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older output");
    old.close();

    const ProgramRun run = runDriver(QStringLiteral(VANTOR_RATE_DRIVER_QML),
                              {{"FIRST_URL", url(first)}, {"SECOND_URL", url(second)}, {"OUTPUT_URL", url(output)}},
                              dir);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(qmlWarnings(run.log), "");
    EXPECT_THAT(run.log, Not(HasSubstr("step: failed")));
    EXPECT_THAT(run.log, Not(HasSubstr("There already is a file")));
    EXPECT_THAT(run.log, HasSubstr("step: first 24 fps: format box .tavrel (.tavrel), rate box 24 fps (24)"));
    EXPECT_THAT(run.log, HasSubstr("step: second 25 fps: format box .tavrel (.tavrel), rate box 25 fps (25)"));
    EXPECT_THAT(run.log, HasSubstr("step: rpl at 25: format box .rpl (.rpl), rate box 25 fps (25)"));
    EXPECT_THAT(run.log, HasSubstr("step: back to tavrel: format box .tavrel (.tavrel), rate box 25 fps (25)"));
    EXPECT_THAT(run.log, HasSubstr("step: converted: format box .tavrel (.tavrel), rate box 25 fps (25)"));

    // The older file is gone; in its place the second master at the rate the box shows.
    EXPECT_EQ(storage.frameRateOf(output.toStdString()), TAVREL_STORAGE_VIDEO_FRAME_RATE_25);
    const Storage::Read converted = storage.read(output.toStdString(), 0);
    EXPECT_EQ(converted.samples, masterSamples);
    EXPECT_EQ(converted.channels, 8u);
}

// With the keyboard alone on a 1 024 x 640 screen: every control in the Tab order with its focus
// ring, Space on the chooser, Return on Convert and Convert in the File menu, Alt+F and F10,
// the save dialog titled for saving with the name the format needs, nothing off the window or
// cut at that size and at the smallest, and Ctrl+Q quitting.
TEST_F(ConversionWorkflow, TheKeyboardAloneReachesEveryControlOnASmallScreen)
{
    Storage storage;
    const QString master = dir.filePath("master.tavrel");
    storage.writeMaster(master.toStdString());
    ASSERT_FALSE(HasFailure());
    const QMap<QString, QString> shots{{"CHOOSER_SHOT", "keyboard_chooser.png"},
                                       {"LIST_SHOT", "keyboard_rate_list.png"},
                                       {"CONVERT_SHOT", "keyboard_convert_focused.png"},
                                       {"MENU_SHOT", "keyboard_file_menu.png"},
                                       {"SMALL_SHOT", "small_1024x640.png"},
                                       {"MINIMUM_SHOT", "small_minimum.png"}};
    QMap<QString, QString> values{{"MASTER_URL", url(master)}};
    for (auto it = shots.cbegin(); it != shots.cend(); ++it)
        values[it.key()] = dir.filePath(it.value());

    const ProgramRun run = runDriver(QStringLiteral(VANTOR_DRIVER_DIR "/keyboard_driver.qml"), values, dir);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(qmlWarnings(run.log), "");
    EXPECT_THAT(run.log, Not(HasSubstr("step: failed")));
    EXPECT_THAT(run.log, Not(HasSubstr("step: error")));
    EXPECT_THAT(run.log, HasSubstr("step: minimum 880x480"));
    EXPECT_THAT(run.log, HasSubstr("step: chooser tab conversionCard ring true"));
    EXPECT_THAT(run.log, HasSubstr("step: space opened Conversion"));
    EXPECT_THAT(run.log, HasSubstr("step: tab order fileFormatBox true, frameRateBox true, ffoaSwitch true, "
                                   "TimeCodeField true, convertButton true\n"));
    EXPECT_THAT(run.log, HasSubstr("step: rate list opened from the keyboard: first entry at 0,"));
    EXPECT_THAT(run.log, HasSubstr("step: return on Convert: save dialog 'Save the converted master as' filters "
                                   "OTMF master (*.tavrel) name 'output.tavrel'"));
    EXPECT_THAT(run.log, HasSubstr("step: menu Convert Convert...=Ctrl+Shift+E/true/true"));
    EXPECT_THAT(run.log, HasSubstr("step: menu convert: save dialog 'Save the converted master as' filters "
                                   "RPL print master (dub_out.rpl) name 'dub_out.rpl'"));
    EXPECT_THAT(run.log, HasSubstr("step: alt+f opens File true"));
    EXPECT_THAT(run.log, HasSubstr("step: f10 opens File true"));
    EXPECT_THAT(run.log, HasSubstr("step: fits 1024x640: off the window [], cut texts []"));
    EXPECT_THAT(run.log, HasSubstr("step: fits 880x480: off the window [], cut texts []"));
    EXPECT_THAT(run.log, HasSubstr("step: quit Quit=Ctrl+Q/true/true"));
    for (auto it = shots.cbegin(); it != shots.cend(); ++it)
        checkPicture(dir.filePath(it.value()), it.value());
}

// The save dialog proposes a name for every format the window offers, with that format's
// extension, and its filter names the format.
TEST_F(ConversionWorkflow, TheSaveDialogProposesANameForEveryFormat)
{
    Storage storage;
    const QString master = dir.filePath("master.tavrel");
    storage.writeMaster(master.toStdString());
    ASSERT_FALSE(HasFailure());
    const ProgramRun run =
        runDriver(QStringLiteral(VANTOR_DRIVER_DIR "/save_dialog_driver.qml"), {{"MASTER_URL", url(master)}}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(qmlWarnings(run.log), "");
    EXPECT_THAT(run.log, Not(HasSubstr("step: failed")));
    EXPECT_THAT(run.log, HasSubstr("step: save dialog for .tavrel: filters OTMF master (*.tavrel) name 'output.tavrel'\n"));
    EXPECT_THAT(run.log, HasSubstr("step: save dialog for .rpl: filters RPL print master (dub_out.rpl) name 'dub_out.rpl'\n"));
    EXPECT_THAT(run.log,
                HasSubstr("step: save dialog for .mxf: filters IMF IAB track file (*.mxf) name 'output_IMF.mxf'\n"));
    EXPECT_THAT(run.log, HasSubstr("step: done"));
}

// Where the keyboard focus used to get lost: Tab alone reaches Convert from the first control
// for every output format with the FFOA switch off, also after an Escape with nothing to close;
// an open list draws the entry Up and Down choose; while converting, Tab and Space reach only the
// progress view's Cancel, and the cancel says what it kept (the older output, unchanged); on the
// finished view Tab and the arrows change nothing underneath and Return ends the view, handing
// the focus back to Convert.
TEST_F(ConversionWorkflow, TheFocusStaysOnTheScreenInFrontOfTheOperator)
{
    // A master long enough that a conversion cannot end before the next key.
    const QString master = dir.filePath("demo.tavrel");
    ASSERT_EQ(QProcess::execute(QStringLiteral(VANTOR_DEMO_MASTER), {master}), 0);
    const QString existing = dir.filePath("out/existing.tavrel");
    Storage storage;
    storage.writeMaster(existing.toStdString());
    ASSERT_FALSE(HasFailure());
    const QByteArray existingBefore = [&] {
        QFile f(existing);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QString output = dir.filePath("out/new.tavrel");

    const ProgramRun run = runDriver(QStringLiteral(VANTOR_DRIVER_DIR "/focus_driver.qml"),
                                     {{"MASTER_URL", url(master)},
                                      {"EXISTING_URL", url(existing)},
                                      {"OUTPUT_URL", url(output)}},
                                     dir);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(qmlWarnings(run.log), "");
    EXPECT_THAT(run.log, Not(HasSubstr("step: failed")));
    // With the FFOA switch off its field is skipped; a print master has no FFOA at all.
    EXPECT_THAT(run.log, HasSubstr("step: tab from the first control, .tavrel, ffoa false: fileFormatBox > "
                                   "frameRateBox > ffoaSwitch > convertButton\n"));
    EXPECT_THAT(run.log, HasSubstr("step: tab from the first control, .rpl, ffoa false: fileFormatBox > "
                                   "frameRateBox > convertButton\n"));
    EXPECT_THAT(run.log, HasSubstr("step: tab from the first control, .mxf, ffoa false: fileFormatBox > "
                                   "languageBox > frameRateBox > convertButton\n"));
    for (const char* format : {".tavrel", ".rpl", ".mxf"}) {
        const std::string tail = std::string(format) == ".tavrel" ? "ffoaSwitch > convertButton" : "convertButton";
        EXPECT_THAT(run.log, HasSubstr("step: escape then tab, " + std::string(format) +
                                       ": frameRateBox > " + tail + "\n"));
    }
    EXPECT_THAT(run.log, HasSubstr("step: list after down, down, up: highlighted 2, drawn 2, current 1"));
    EXPECT_THAT(run.log, HasSubstr("step: escape closed the list, focus frameRateBox, format 0, rate 1, ffoa false"));
    EXPECT_THAT(run.log, HasSubstr("step: tab while converting: focus progressCancelButton"));
    EXPECT_THAT(run.log, HasSubstr("step: cancelled: Conversion cancelled: The conversion was cancelled. The file "
                                   "that was already there, " + existing.toStdString() + ", was kept as it was.; "
                                   "settings kept true"));
    EXPECT_THAT(run.log, HasSubstr("step: after the message: focus convertButton"));
    EXPECT_THAT(run.log, HasSubstr("step: keys on the finished view: still shown true, focus finishedButton, "
                                   "settings kept true"));
    EXPECT_THAT(run.log, HasSubstr("step: return ended the finished view, focus convertButton, settings kept true"));
    EXPECT_THAT(run.log, HasSubstr("step: done"));
    QFile after(existing);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), existingBefore) << "the cancelled replace left the older output as it was";
    EXPECT_TRUE(QFile::exists(output));
}

// With real keys on a 1 024 x 640 X server without a window manager, where the keyboard goes
// only where the program sends it: a master imported through the import dialog, the keyboard
// back with the window once the dialog has closed (Ctrl+I again), a text file named .tavrel
// refused twice, its popup closed from the keyboard (Escape, then Return on OK) and the keyboard
// back with the window each time, then Tab reaching a control and Ctrl+Q quitting. Each key waits
// until the window it is meant for has the keyboard.
TEST_F(ConversionWorkflow, ARefusedImportLeavesTheKeyboardWithTheWindow)
{
    XDisplay x;
    ASSERT_TRUE(x.start(QSize(1024, 640), false)) << x.error();
    const QString master = dir.filePath("home/demo.tavrel");
    ASSERT_EQ(QProcess::execute(QStringLiteral(VANTOR_DEMO_MASTER), {master}), 0);
    QFile notes(dir.filePath("home/notes.tavrel"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("Reel 3 notes: the dialogue stem needs another pass.\n");
    notes.close();
    const QString loadedShot = dir.filePath("x_loaded_1024x640.png");
    const QString refusedShot = dir.filePath("x_refused_1024x640.png");

    const ProgramRun run = runDriver(QStringLiteral(VANTOR_DRIVER_DIR "/x_refusal_driver.qml"),
                                     {{"MASTER_NAME", "demo.tavrel"},
                                      {"TEXT_NAME", "notes.tavrel"},
                                      {"LOADED_SHOT", loadedShot},
                                      {"REFUSED_SHOT", refusedShot}},
                                     dir, &x);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(qmlWarnings(run.log), "");
    EXPECT_THAT(run.log, Not(HasSubstr("step: failed")));
    EXPECT_THAT(run.log, Not(HasSubstr("x: the keyboard is not")));
    EXPECT_THAT(run.log, Not(HasSubstr("x: cannot send")));
    EXPECT_THAT(run.log, HasSubstr("step: window 1024x640"));
    EXPECT_THAT(run.log, HasSubstr("step: loaded demo.tavrel"));
    EXPECT_THAT(run.log, HasSubstr("step: refused Loading master error, demo.tavrel still open true"));
    EXPECT_THAT(run.log, HasSubstr("step: keys off Conversion|Escape"));
    EXPECT_THAT(run.log, HasSubstr("step: the popup closed with Escape"));
    EXPECT_THAT(run.log, HasSubstr("step: keys off Conversion|Return"));
    EXPECT_THAT(run.log, HasSubstr("step: the popup closed with Return"));
    EXPECT_THAT(run.log, HasSubstr("step: tab reached fileFormatBox"));
    EXPECT_THAT(run.log, HasSubstr("step: keys on Conversion|ctrl+q"));
    checkPicture(loadedShot, "x_loaded_1024x640.png");
    checkPicture(refusedShot, "x_refused_1024x640.png");
}

// With real keys on an X server: a save name typed without its extension, in a folder whose
// entries the name field completes, saves on Return; no completion list is left over the window,
// so the first Return on the finished view ends it.
TEST_F(ConversionWorkflow, ASaveNameTypedWithoutItsExtensionLeavesNoCompletionList)
{
    XDisplay x;
    ASSERT_TRUE(x.start(QSize(1024, 640), false)) << x.error();
    Storage storage;
    const QString master = dir.filePath("master.tavrel");
    storage.writeMaster(master.toStdString());
    ASSERT_FALSE(HasFailure());
    QDir().mkpath(dir.filePath("out"));
    for (const char* name : {"out/mix_stems.tavrel", "out/mixdown.tavrel"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const ProgramRun run = runDriver(QStringLiteral(VANTOR_DRIVER_DIR "/x_save_name_driver.qml"),
                                     {{"MASTER_URL", url(master)},
                                      {"TYPED", dir.filePath("out/mix")},
                                      {"TYPED_SHOT", dir.filePath("x_save_name_typed.png")}}, dir, &x);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(qmlWarnings(run.log), "");
    EXPECT_THAT(run.log, Not(HasSubstr("step: failed")));
    EXPECT_THAT(run.log, Not(HasSubstr("x: the keyboard is not")));
    EXPECT_THAT(run.log, Not(HasSubstr("x: cannot send")));
    EXPECT_THAT(run.log, HasSubstr("step: the dialog closed"));
    EXPECT_THAT(run.log, HasSubstr("step: the first Return ended the finished view"));
    EXPECT_TRUE(QFile::exists(dir.filePath("out/mix.tavrel")));
    checkPicture(dir.filePath("x_save_name_typed.png"), "x_save_name_typed.png");
}

// On a 1 024 x 640 screen, on the smallest (880 x 480), and at twice the scale on 1 920 x 1 080,
// under a window manager that gives the window a title bar: the window opens with its frame
// inside the screen, at least its smallest size, with every control of the conversion screen on
// it, and the composition screen's timeline shows its clips' names (on the smallest screen they
// once lay above the timeline's top edge).
TEST_F(ConversionWorkflow, TheWindowWithItsFrameOpensInsideTheScreen)
{
    const QString master = dir.filePath("demo.tavrel");
    ASSERT_EQ(QProcess::execute(QStringLiteral(VANTOR_DEMO_MASTER), {master}), 0);
    struct Screen {
        QSize size;
        QString scale;
        QString shot;
    };
    for (const Screen& screen : {Screen{QSize(1024, 640), "1", "x_frame_1024x640.png"},
                                 Screen{QSize(880, 480), "1", "x_frame_880x480.png"},
                                 Screen{QSize(1920, 1080), "2", "x_frame_1920x1080_scale2.png"}}) {
        SCOPED_TRACE(screen.shot.toStdString());
        XDisplay x;
        ASSERT_TRUE(x.start(screen.size, true)) << x.error();
        const ProgramRun run =
            runDriver(QStringLiteral(VANTOR_DRIVER_DIR "/x_frame_driver.qml"),
                      {{"MASTER_URL", url(master)}, {"SHOT", dir.filePath(screen.shot)}}, dir, &x,
                      {{"QT_SCALE_FACTOR", screen.scale}});
        EXPECT_EQ(run.exitCode, 0) << run.log;
        EXPECT_EQ(qmlWarnings(run.log), "");
        EXPECT_THAT(run.log, Not(HasSubstr("step: failed")));
        EXPECT_THAT(run.log, Not(HasSubstr("x: the keyboard is not")));
        EXPECT_THAT(run.log, HasSubstr("x: frame of Vantor inside true"));
        EXPECT_THAT(run.log, HasSubstr("x: frame of Conversion inside true"));
        EXPECT_THAT(run.log, testing::ContainsRegex("step: conversion screen [0-9]+x[0-9]+, at least the smallest "
                                                    "true, off the window \\[\\]"));
        EXPECT_THAT(run.log, testing::ContainsRegex("step: composition screen [0-9]+x[0-9]+, timeline [0-9]+ high, "
                                                    "clip names not shown whole \\[\\]"));
        checkPicture(dir.filePath(screen.shot), screen.shot);
    }
}

// Refusals and rates in words and numbers the operator knows: a refused file says what it is
// not and leaves the master open before it as it was; the popup keeps Escape when the main
// window is activated under it; every time shown follows the rate chosen for a print master,
// in whole frames; the .mxf times stay clear of their labels; the end names the output.
TEST_F(ConversionWorkflow, RefusalsKeepTheOpenMasterAndTimesFollowTheChosenRate)
{
    Storage storage;
    const QString first = dir.filePath("first.tavrel");
    storage.writeMaster(first.toStdString());
    QDir().mkpath(dir.filePath("rpl"));
    const QString rpl = dir.filePath("rpl/dub_out.rpl");
    // Made at 25 fps, starting ten frames past the hour: 9.6 frames at 24 fps.
    storage.writeMaster(rpl.toStdString(), TAVREL_STORAGE_VIDEO_FRAME_RATE_25, TAVREL_STORAGE_MASTER_TYPE_RPL,
                        3600.4);
    ASSERT_FALSE(HasFailure());
    const QString text = dir.filePath("notes.tavrel");
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("Reel 3 notes: the dialogue stem needs another pass.\n");
    notes.close();
    const QString output = dir.filePath("out/converted.tavrel");

    const ProgramRun run = runDriver(QStringLiteral(VANTOR_DRIVER_DIR "/messages_driver.qml"),
                                     {{"FIRST_URL", url(first)},
                                      {"TEXT_URL", url(text)},
                                      {"RPL_URL", url(rpl)},
                                      {"OUTPUT_URL", url(output)}},
                                     dir);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(qmlWarnings(run.log), "");
    EXPECT_THAT(run.log, Not(HasSubstr("step: failed")));
    const std::string loaded = "first.tavrel shown true: start 01:00:00:00, end 01:00:02:00, ffoa 01:00:01:00, "
                               "duration 00:00:02:00, ffoa field 01:00:01:00";
    EXPECT_THAT(run.log, HasSubstr("step: loaded " + loaded));
    EXPECT_THAT(run.log, HasSubstr("step: refused Loading master error: "));
    EXPECT_THAT(run.log, HasSubstr("The file " + text.toStdString() + " is not an OTMF master description: it has "
                                   "no list of presentations"));
    EXPECT_THAT(run.log, Not(HasSubstr("Unknown exception")));
    EXPECT_THAT(run.log, Not(HasSubstr("operator[]")));
    EXPECT_THAT(run.log, HasSubstr("step: after the refusal " + loaded));
    EXPECT_THAT(run.log, HasSubstr("step: escape closed the popup true"));
    // Opened at 24 fps, the print master's times are whole frames; chosen at 25, every time shown
    // follows.
    EXPECT_THAT(run.log, HasSubstr("step: rpl opened at 24: Duration 00:00:02:00, Start time 01:00:00:09, FFOA "
                                   "--:--:--:--; start 01:00:00:09, end 01:00:02:09, ffoa Not included"));
    EXPECT_THAT(run.log, HasSubstr("step: rpl at 25: Duration 00:00:02:00, Start time 01:00:00:10, FFOA "
                                   "--:--:--:--; start 01:00:00:10, end 01:00:02:10, ffoa Not included, duration "
                                   "00:00:02:00"));
    EXPECT_THAT(run.log, HasSubstr("end clear of the duration label true"));
    EXPECT_THAT(run.log, HasSubstr("step: finished File exported successfully to " + output.toStdString()));
    // No timecode anywhere shows a fraction of a frame.
    EXPECT_THAT(run.log, Not(testing::ContainsRegex("[0-9][0-9]:[0-9][0-9]:[0-9][0-9][:;][0-9][0-9]\\.")));
}

}  // namespace
}  // namespace gatewaytest
