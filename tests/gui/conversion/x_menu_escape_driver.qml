import QtQuick 2.7
import "driver_tools.js" as Tools

// Opens each menu from the keyboard (Alt and its letter, or F10) while the frame-rate box has the
// keyboard focus, closes it with Escape, then presses Tab: the box must have kept the focus, its
// ring drawn, and Tab go on from it. Two rounds of every way in. Every key is a real one.
// Progress goes to standard error as "step: ..." lines.
StepDriver {
    id: driver
    patience: 400

    property int round: 0
    property string after: ""
    property var ways: ["alt+f", "alt+e", "alt+h", "F10"]

    function focusName() {
        return Tools.controlName(mainWindow.activeFocusItem)
    }

    function item(name) {
        return Tools.findByName(mainWindow.contentItem, name)
    }

    function openMenu() {
        var menus = mainWindow.menuBar.menus
        for (var i = 0; i < menus.length; ++i)
            if (menus[i].__popupVisible)
                return menus[i].title.replace("&", "")
        return ""
    }

    function stuckState() {
        return " of round " + round + ", menu '" + openMenu() + "', focus " + focusName()
    }

    function tick() {
        var way = ways[round % ways.length]
        switch (step) {
        case 0:
            if (!mainWindow.active)
                return
            mainWindow.openConversion()
            gw = application.conversionGateway()
            gw.handleImportMedia("@MASTER_URL@")
            step = 1
            break
        case 1:
            if (gw.loading || !gw.convertEnabled || !mainWindow.menuBar.nonModalMode || !mainWindow.active)
                return
            // The box gets the focus from the keyboard: Tab from the format box.
            item("fileFormatBox").forceActiveFocus()
            log("keys on " + mainWindow.title + "|Tab")
            step = 2
            break
        case 2:
            if (focusName() !== "frameRateBox")
                return
            log("keys on " + mainWindow.title + "|" + way)
            step = 3
            break
        case 3:
            if (openMenu() === "")
                return
            log(way + " opened " + openMenu())
            log("keys on " + mainWindow.title + "|Escape")
            step = 4
            break
        case 4:
            if (openMenu() !== "")
                return
            after = focusName() + " ring " + Tools.ringShown(mainWindow.activeFocusItem)
            // Tab shows where the focus really is: the next control, or the first one again.
            log("keys on " + mainWindow.title + "|Tab")
            step = 5
            break
        case 5:
            // Where the menu bar kept the focus, Tab moves it nowhere: that is told once Tab
            // has had long enough to be seen.
            if (focusName() === "frameRateBox" || (focusName() === "none" && waited < 100))
                return
            log(way + " then Escape: focus " + after + "; tab to " + focusName())
            round += 1
            if (round === 2 * ways.length) {
                log("done")
                Qt.quit()
                step = 6
                return
            }
            // Back to the box from the keyboard for the next round.
            if (focusName() === "ffoaSwitch") {
                log("keys on " + mainWindow.title + "|shift+Tab")
                step = 2
            } else {
                step = 7
            }
            break
        case 7:
            // The focus was lost: the box again, by hand, so each round starts alike.
            item("frameRateBox").forceActiveFocus()
            step = 2
            break
        }
    }
}
