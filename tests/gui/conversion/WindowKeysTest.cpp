// The conversion window on a private X server, driven by real key presses: a master's FFOA
// between frames just before the end of its audio converts from the keyboard as it does in the
// console, every list box of both screens answers the keys by one rule, and Escape from a menu
// gives the keyboard back to the control that had it. Each driver waits for the states it checks and
// asks for the keys it needs; the keys are pressed once the window meant for them has the
// keyboard.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DriverRun.h"
#include "MasterFiles.h"
#include "XDisplay.h"

using testing::HasSubstr;
using testing::Not;

namespace gatewaytest {
namespace {

class WindowKeys : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(dir.filePath("home")) && QDir().mkpath(dir.filePath("out")) &&
                    QDir().mkpath(dir.filePath("data")));
        ASSERT_TRUE(x.start(QSize(1024, 640), false)) << x.error();
    }

    // The driver run by the program on the X server.
    ProgramRun drive(const QString& name, const QMap<QString, QString>& values)
    {
        return runDriver(QStringLiteral(VANTOR_DRIVER_DIR "/") + name, values, dir, &x);
    }

    static void expectClean(const ProgramRun& run)
    {
        EXPECT_EQ(run.exitCode, 0) << run.log;
        EXPECT_THAT(run.log, Not(HasSubstr("step: failed")));
        EXPECT_THAT(run.log, Not(HasSubstr("x: the keyboard is not")));
        EXPECT_THAT(run.log, Not(HasSubstr("x: cannot send")));
        EXPECT_THAT(run.log, Not(testing::ContainsRegex("qrc:/qml/.*(TypeError|ReferenceError|Binding loop)")));
    }

    QTemporaryDir dir;
    XDisplay x;
};

// A master at 24 fps whose stored FFOA lies 0.4 frame before the end of its audio (3619.9833 s,
// the audio ending at 3620 s): the frame an output would hold, 01:00:20:00, is the end, so the
// console refuses it. The window says on load that its field shows the FFOA rounded onto a frame
// the output cannot hold, marks it in the output times, and Ctrl+Shift+E refuses it as the master's own FFOA, with no save dialog and nothing written.
TEST_F(WindowKeys, AStoredFfoaWhoseFrameIsTheEndIsRefusedAsInTheConsole)
{
    Storage storage;
    const QString master = dir.filePath("late_ffoa.tavrel");
    const double start = 3620.0 - double(masterSamples) / 48000.0;
    storage.writeMaster(master.toStdString(), TAVREL_STORAGE_VIDEO_FRAME_RATE_24, TAVREL_STORAGE_MASTER_TYPE_OTMF,
                        start, 3619.9833 - start);
    ASSERT_FALSE(HasFailure());

    const QString byConsole = dir.filePath("data/console.tavrel");
    QProcess console;
    console.setProcessChannelMode(QProcess::MergedChannels);
    console.start(QStringLiteral(VANTOR_CLI), {"--pm_in", master, "-o", byConsole});
    ASSERT_TRUE(console.waitForFinished(120000));
    const std::string said = console.readAll().toStdString();
    EXPECT_EQ(console.exitCode(), 255) << said;
    EXPECT_THAT(said, HasSubstr("ERROR: Invalid FFOA: 3619.98330 seconds falls on a frame at or after the end of "
                                "the audio of \"" + master.toStdString() + "\" (3620.00000 seconds).\n"));
    EXPECT_FALSE(QFileInfo::exists(byConsole));

    const ProgramRun run = drive("x_ffoa_end_driver.qml", {{"MASTER_URL", url(master)}});
    expectClean(run);
    EXPECT_THAT(run.log, HasSubstr("step: loaded: the FFOA field shows it rounded to the nearest frame, "
                                   "01:00:20:00, which the output cannot hold. Switch the FFOA off, or enter "
                                   "another time.\n"));
    EXPECT_THAT(run.log, HasSubstr("marked true\n"));
    EXPECT_THAT(run.log, HasSubstr("step: ctrl+shift+e: save dialog false, refusal "));
    EXPECT_THAT(run.log, HasSubstr("late_ffoa.tavrel"));
    EXPECT_THAT(run.log, HasSubstr("step: done\n"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("home/output.tavrel")));
}

// With an IMF output, the language box from the keyboard: Tab puts the keyboard in its text
// field, Down on the closed list opens it rather than changing the language unseen, typed letters
// filter the list, Return picks the entry shown, and Shift+Tab leaves the box backwards. Down on
// the closed frame-rate list opens it the same way.
TEST_F(WindowKeys, TheLanguageBoxAnswersTheKeysAsTheOtherLists)
{
    Storage storage;
    const QString master = dir.filePath("master.tavrel");
    storage.writeMaster(master.toStdString());
    ASSERT_FALSE(HasFailure());
    const ProgramRun run = drive("x_language_box_driver.qml", {{"MASTER_URL", url(master)}});
    expectClean(run);
    EXPECT_THAT(run.log, HasSubstr("step: tab reached languageBox, its text field has the keyboard true\n"));
    EXPECT_THAT(run.log, HasSubstr("step: down on the closed language list: list open true, language kept true\n"));
    EXPECT_THAT(run.log, HasSubstr("step: escape: list open false, focus languageBox\n"));
    EXPECT_THAT(run.log, testing::ContainsRegex("step: typed fr: list open true, text 'fr', entries French, .*, "
                                                "language kept true\n"));
    EXPECT_THAT(run.log, HasSubstr("step: return: language French, list open false"));
    EXPECT_THAT(run.log, HasSubstr("step: shift+tab from the language box: focus fileFormatBox\n"));
    EXPECT_THAT(run.log, HasSubstr("step: down on the closed rate list: list open true, rate kept true\n"));
    EXPECT_THAT(run.log, HasSubstr("step: done"));
}

// Each menu opened from the keyboard and closed with Escape hands the keyboard back to the control
// that had it: its ring drawn, and Tab goes on from it rather than from the first control.
TEST_F(WindowKeys, EscapeFromAMenuGivesTheFocusBack)
{
    Storage storage;
    const QString master = dir.filePath("master.tavrel");
    storage.writeMaster(master.toStdString());
    ASSERT_FALSE(HasFailure());
    const ProgramRun run = drive("x_menu_escape_driver.qml", {{"MASTER_URL", url(master)}});
    expectClean(run);
    for (const char* way : {"alt+f", "alt+e", "alt+h", "F10"}) {
        SCOPED_TRACE(way);
        const std::string line = std::string("step: ") + way + " then Escape: focus frameRateBox ring true; tab to "
                                 "ffoaSwitch\n";
        std::size_t count = 0;
        for (std::size_t at = run.log.find(line); at != std::string::npos; at = run.log.find(line, at + 1))
            ++count;
        EXPECT_EQ(count, 2u) << run.log;
    }
    EXPECT_THAT(run.log, HasSubstr("step: done"));
}

// The language box answers Space and Escape as the other lists do, on both screens with an IMF
// output: Space opens it and leaves it open, as on the rate list; Escape after typing shows the
// language in use again, and only that language carries the tick; after a pick, and after Tab has
// left the box (keeping the language in use), the next opening shows the whole list.
TEST_F(WindowKeys, TheLanguageBoxKeepsTheLanguageInUseOnBothScreens)
{
    Storage storage;
    const QString master = dir.filePath("master.tavrel");
    storage.writeMaster(master.toStdString());
    ASSERT_FALSE(HasFailure());
    for (const char* screen : {"conversion", "composition"}) {
        SCOPED_TRACE(screen);
        const ProgramRun run = drive("x_language_keys_driver.qml", {{"MASTER_URL", url(master)}, {"SCREEN", screen}});
        expectClean(run);
        EXPECT_THAT(run.log, HasSubstr(std::string("step: screen ") + screen + ", language English"));
        for (const char* box : {"frameRateBox", "languageBox"})
            EXPECT_THAT(run.log, HasSubstr(std::string("step: space on ") + box + ": list open true, closed 0 times\n"));
        EXPECT_THAT(run.log, testing::ContainsRegex("step: typed ger: entries German, .*, ticked \\[\\], "
                                                    "language English\n"));
        EXPECT_THAT(run.log, HasSubstr("step: escape: text 'English', language English, list open false, "
                                       "focus languageBox\n"));
        EXPECT_THAT(run.log, HasSubstr("step: down after escape: whole list true, ticked [English]\n"));
        EXPECT_THAT(run.log, HasSubstr("step: return: language French, text 'French', focus languageBox\n"));
        EXPECT_THAT(run.log, testing::ContainsRegex("step: down after the pick: whole list true \\([0-9]+ entries\\), "
                                                    "ticked \\[French\\]\n"));
        // Tab leaves an open list as every box does: the language in use stays.
        EXPECT_THAT(run.log, HasSubstr("step: tab: language French, focus left the box true\n"));
        EXPECT_THAT(run.log, testing::ContainsRegex("step: down after leaving the box: whole list true \\([0-9]+ "
                                                    "entries\\), ticked \\[French\\]\n"));
        EXPECT_THAT(run.log, HasSubstr("step: escape: text 'French', language French\n"));
        EXPECT_THAT(run.log, HasSubstr("step: done"));
    }
}

// Stored FFOAs at the day's end and after the audio, as the window shows and refuses them. A
// master whose audio ends on 24:00:00:00 ends there, not at midnight of the day it starts; an FFOA
// rounded onto that boundary is named as it is, and the load warning says the output cannot hold
// it. One on a whole frame after the end is said on load too, not first at Convert. Nobody typed
// a stored FFOA: a refusal names the master it came from.
TEST_F(WindowKeys, StoredFfoasAtTheDaysEndAndAfterTheAudioAreShownAsTheyAre)
{
    struct Case {
        const char* name;
        double start;
        double ffoaAfterStart;
        bool warned;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"day_end.tavrel", 86398.0, 1.0, false,
         {"step: output times: start 23:59:58:00, ffoa 23:59:59:00, end 24:00:00:00, duration 00:00:02:00, ffoa "
          "field 23:59:59:00\n",
          "step: ctrl+shift+e: the save dialog\n"}},
        {"day_end_ffoa.tavrel", 86398.0, 1.99, true,
         {"step: loaded: FFOA rounded: The FFOA of the master lies between two frames: the FFOA field shows it rounded "
          "to the nearest frame, 24:00:00:00, which the output cannot hold. Switch the FFOA off, or enter another "
          "time.\n",
          ", ffoa field 24:00:00:00\n",
          "step: ctrl+shift+e: Conversion output error: The FFOA stored in the master day_end_ffoa.tavrel, 24:00:00:00, "
          "falls on a frame at or past 24:00:00:00 at 24 fps. Switch the FFOA off, or enter an earlier time.\n"}},
        {"late.tavrel", 3600.0, 5.0, true,
         {"step: loaded: FFOA after the end: The FFOA of the master, 01:00:05:00, falls on a frame at or after the "
          "end of its audio, which the output cannot hold. Switch the FFOA off, or enter another time.\n",
          ", ffoa field 01:00:05:00\n",
          "step: ctrl+shift+e: Conversion output error: The FFOA stored in the master late.tavrel, 01:00:05:00, does "
          "not lie between its start time and end time. Switch the FFOA off, or enter a time greater or equal to "
          "01:00:00:00 and less than 01:00:02:00.\n"}},
    };
    Storage storage;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString master = dir.filePath(c.name);
        ASSERT_NO_FATAL_FAILURE(storage.writeMaster(master.toStdString(), TAVREL_STORAGE_VIDEO_FRAME_RATE_24,
                                                    TAVREL_STORAGE_MASTER_TYPE_OTMF, c.start, c.ffoaAfterStart));
        const ProgramRun run =
            drive("x_stored_ffoa_driver.qml", {{"MASTER_URL", url(master)}, {"WARNED", c.warned ? "true" : "false"}});
        expectClean(run);
        for (const std::string& line : c.expected)
            EXPECT_THAT(run.log, HasSubstr(line));
        EXPECT_THAT(run.log, Not(HasSubstr("00:00:00:00")));
        EXPECT_THAT(run.log, HasSubstr("step: done"));
    }
}

// Every list box of both screens against every key, as a table: one window per screen, the boxes
// set back between rows (IMF output at 24 fps, English, the first master primary). With the list
// closed, Up, Down, Home, End, Space and a typed character open it or do nothing; none changes the
// value in use (Home at 24 fps once gave 23.976, End and "3" gave 30, "." gave .tavrel, End the
// second master). The language box's field keeps Home and End as text keys, and its typing opens
// the list filtered, also after the list was opened and closed with the mouse (typed letters
// once put the next language with that initial in use, the list closed). On an open list every
// box takes one rule: Space and Return pick the entry highlighted and close it, keeping the
// keyboard; Escape closes it keeping the value; Tab closes it keeping the value and goes on to
// the next control; Home, End and a typed character move the highlight. Space is text while a
// filter is typed.
TEST_F(WindowKeys, EveryListBoxAnswersEveryKeyByOneRule)
{
    struct Row {
        const char* box;
        std::vector<const char*> keys;
        const char* last;      // pressed after the highlight is noted; "" for none
        std::string expected;  // what follows "step: row BOX KEYS[ then LAST]: "
    };
    struct Box {
        const char* name;
        const char* initial;  // a typed character that begins another entry
        const char* move;     // a key that moves the highlight off the value in use
    };
    const Box boxes[] = {{"fileFormatBox", "period", "Up"},
                         {"frameRateBox", "3", "Down"},
                         {"languageBox", "g", "Down"},
                         {"primaryMasterBox", "s", "Down"}};
    std::vector<Row> rows;
    for (const Box& b : boxes) {
        const std::string box = b.name;
        const bool language = box == "languageBox";
        const std::string openKept = "list open true, value kept, focus " + box + ",";
        // A closed list.
        for (const char* key : {"Up", "Down", "space"})
            rows.push_back({b.name, {key}, "", openKept});
        for (const char* key : {"Home", "End"})
            rows.push_back({b.name, {key}, "", language ? "list open false, value kept, focus languageBox, text "
                                                          "'English'"
                                                        : openKept});
        rows.push_back({b.name, {b.initial}, "",
                        language ? "list open true, value kept, focus languageBox, text 'g'" : openKept});
        // An open list, the highlight moved.
        for (const char* key : {"space", "Return"})
            rows.push_back({b.name, {"space", b.move}, key, "list open false, value picked, focus " + box + ","});
        rows.push_back({b.name, {"space", b.move}, "Escape", "list open false, value kept, focus " + box + ","});
        rows.push_back({b.name, {"space", b.move}, "Tab", "list open false, value kept, focus "});
        for (const char* key : {"Home", "End", b.initial})
            rows.push_back({b.name, {"space", b.move}, key, openKept});
    }
    // The language box opened and closed with the mouse, then typed at; Space in a filter.
    for (const char* close : {"click", "Escape"}) {
        rows.push_back({"languageBox", {"click", close}, "g", "list open true, value kept, focus languageBox, text 'g'"});
        rows.push_back({"languageBox", {"click", close, "text:French"}, "Return",
                        "list open false, value picked, focus languageBox, text 'French'"});
    }
    rows.push_back({"languageBox", {"text:fr"}, "space", "list open true, value kept, focus languageBox, text 'fr '"});

    Storage storage;
    const QString master = dir.filePath("master.tavrel");
    const QString second = dir.filePath("second.tavrel");
    storage.writeMaster(master.toStdString());
    storage.writeMaster(second.toStdString());
    ASSERT_FALSE(HasFailure());
    for (const char* screen : {"conversion", "composition"}) {
        SCOPED_TRACE(screen);
        const bool composition = std::string(screen) == "composition";
        QJsonArray table;
        std::vector<const Row*> asked;
        for (const Row& r : rows) {
            if (!composition && std::string(r.box) == "primaryMasterBox")
                continue;
            QJsonArray keys;
            for (const char* k : r.keys)
                keys.append(QString::fromUtf8(k));
            table.append(QJsonObject{{"box", r.box}, {"keys", keys}, {"last", r.last}});
            asked.push_back(&r);
        }
        const ProgramRun run = drive("x_list_keys_driver.qml",
                                     {{"MASTER_URL", url(master)},
                                      {"SECOND_URL", url(second)},
                                      {"SCREEN", screen},
                                      {"ROWS", QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact))}});
        expectClean(run);
        // Each row's line, by what the row pressed.
        std::map<std::string, std::string> said;
        std::istringstream lines(run.log);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find("step: row ");
            const std::size_t colon = line.find(": ", at + 10);
            if (at != std::string::npos && colon != std::string::npos)
                said[line.substr(at + 10, colon - at - 10)] = line.substr(colon + 2);
        }
        for (const Row* r : asked) {
            std::string pressed = r->box;
            for (const char* k : r->keys)
                pressed += std::string(" ") + k;
            pressed += std::string(*r->last ? " then " : "") + r->last;
            SCOPED_TRACE(pressed);
            EXPECT_THAT(said[pressed], testing::StartsWith(r->expected));
            // Tab goes on from the box.
            if (std::string(r->last) == "Tab") {
                EXPECT_THAT(said[pressed], Not(HasSubstr(std::string("focus ") + r->box + ",")));
            }
        }
        EXPECT_THAT(run.log, HasSubstr("step: done"));
    }
}

}  // namespace
}  // namespace gatewaytest
