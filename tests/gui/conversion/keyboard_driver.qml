import QtQuick 2.7
import QtTest 1.2
import "driver_tools.js" as Tools

// Drives the window with the keyboard alone on a small screen: Tab and Space on the chooser, a
// master imported, Tab through every control of the conversion screen with its focus ring, the
// rate list opened from the keyboard, Return on Convert and the menu's Convert opening the save
// dialog, Alt+F and F10 opening the File menu, the window at 1024 x 640 and at its minimum, and
// Ctrl+Q quitting. Progress goes to standard error as "step: ..." lines; pictures are saved
// for a look by eye.
Item {
    id: driver

    property var gw: null
    property int step: 0
    property int lastStep: -1
    property int waited: 0
    property bool busy: false
    property var tabbed: []
    property var saveDialog: null

    function log(text) {
        console.log("step: " + text)
    }

    function fail(text) {
        log("failed " + text)
        Qt.exit(3)
    }

    function content() {
        return mainWindow.contentItem
    }

    function focused() {
        return mainWindow.activeFocusItem
    }

    function shoot(file, next) {
        step = -1
        // The window's top item: pop-up lists are drawn over the content.
        var top = mainWindow.contentItem
        while (top.parent)
            top = top.parent
        top.grabToImage(function(result) {
            driver.log("screenshot " + result.saveToFile(file))
            driver.step = next
        })
    }

    // Everything the operator needs is on the window, and no text is cut.
    function fits(label) {
        var names = ["fileFormatBox", "frameRateBox", "outputTimes", "outputStart", "outputEnd", "outputFfoa",
                     "outputDuration", "convertButton", "ffoaSwitch", "outputSettings"]
        var off = []
        for (var i = 0; i < names.length; ++i) {
            var item = Tools.findByName(content(), names[i])
            if (!item || !Tools.inside(item, content()))
                off.push(names[i])
        }
        var cut = Tools.clippedTexts(content(), content(), true)
        log(label + " " + mainWindow.width + "x" + mainWindow.height + ": off the window [" + off.join(",")
            + "], cut texts [" + cut.join(" | ") + "]")
    }

    function fileMenu() {
        return mainWindow.menuBar.menus[0]
    }

    TestEvent {
        id: keys
    }

    Connections {
        target: notificationGateway
        function onNotificationChanged() {
            var n = notificationGateway.notification
            if (n)
                driver.fail("notification " + n.title + ": " + n.message)
        }
    }

    Timer {
        interval: 50
        repeat: true
        running: true
        onTriggered: {
            if (driver.busy)
                return
            driver.busy = true
            try {
                driver.tick()
            } catch (e) {
                driver.fail("error " + e)
            } finally {
                driver.busy = false
            }
        }
    }

    // Keys wait in a queue and go one press or release a tick, each to the window that has the
    // keyboard at that moment: a key that closes a window (Escape on a menu) never has its
    // release sent to the window it closed.
    property var pendingKeys: []

    function type(key, modifiers) {
        pendingKeys.push({ key: key, modifiers: modifiers, press: true })
        pendingKeys.push({ key: key, modifiers: modifiers, press: false })
    }

    function sendPendingKey() {
        var k = pendingKeys.shift()
        if (k.press)
            keys.keyPress(k.key, k.modifiers, -1)
        else
            keys.keyRelease(k.key, k.modifiers, -1)
    }

    function tick() {
        if (pendingKeys.length > 0)
            return sendPendingKey()
        waited = step === lastStep ? waited + 1 : 0
        lastStep = step
        if (waited > 1200)
            return fail("stuck at step " + step + ", focus " + Tools.controlName(focused()))
        switch (step) {
        case 0:
            log("minimum " + mainWindow.minimumWidth + "x" + mainWindow.minimumHeight)
            mainWindow.width = 1024
            mainWindow.height = 640
            mainWindow.requestActivate()
            step = 1
            break
        case 1:
            if (waited < 2)
                return
            type(Qt.Key_Tab, Qt.NoModifier)
            step = 2
            break
        case 2:
            log("chooser tab " + Tools.controlName(focused()) + " ring " + Tools.ringShown(focused()))
            shoot("@CHOOSER_SHOT@", 3)
            break
        case 3:
            type(Qt.Key_Space, Qt.NoModifier)
            step = 4
            break
        case 4:
            if (!application.isConversion)
                return
            gw = application.conversionGateway()
            log("space opened " + mainWindow.title)
            gw.handleImportMedia("@MASTER_URL@")
            step = 5
            break
        case 5:
            if (gw.loading || !gw.convertEnabled || !mainWindow.menuBar.nonModalMode)
                return
            content().forceActiveFocus()
            step = 6
            break
        case 6:
            // Tab through every control, once round.
            var name = waited === 0 ? "" : Tools.controlName(focused())
            if (waited > 0) {
                if (tabbed.length > 0 && name === tabbed[0].split(" ")[0])
                    return finishTabbing()
                tabbed.push(name + " " + Tools.ringShown(focused()))
                if (tabbed.length > 12)
                    return finishTabbing()
            }
            type(Qt.Key_Tab, Qt.NoModifier)
            break
        case 7:
            // The rate list opened from the keyboard shows its first entry whole.
            var box = Tools.findByName(content(), "frameRateBox")
            if (waited === 0) {
                box.forceActiveFocus()
                type(Qt.Key_Space, Qt.NoModifier)
                return
            }
            if (!box.popup.opened || waited < 8)
                return
            var list = box.popup.contentItem
            log("rate list opened from the keyboard: first entry at " + Math.round(list.contentY - list.originY)
                + ", " + box.count + " entries, list " + Math.round(list.height) + " of "
                + Math.round(list.contentHeight))
            shoot("@LIST_SHOT@", 8)
            break
        case 8:
            Tools.findByName(content(), "frameRateBox").popup.close()
            Tools.findByName(content(), "convertButton").forceActiveFocus()
            step = 9
            break
        case 9:
            if (waited < 2)
                return
            shoot("@CONVERT_SHOT@", 10)
            break
        case 10:
            type(Qt.Key_Return, Qt.NoModifier)
            step = 11
            break
        case 11:
            saveDialog = Tools.findByName(mainWindow.selectedView, "saveDialog") || saveDialogOf(mainWindow.selectedView)
            if (!saveDialog || !saveDialog.visible)
                return
            log("return on Convert: save dialog '" + saveDialog.shownTitle + "' filters "
                + saveDialog.shownNameFilters.join(" | ") + " name '" + saveDialog.shownFileName + "'")
            saveDialog.reject()
            step = 12
            break
        case 12:
            if (saveDialog.visible || !mainWindow.menuBar.nonModalMode)
                return
            if (waited === 0) {
                mainWindow.requestActivate()
                return
            }
            // An RPL output: the dialog proposes the one name a print master may have.
            gw.selectedOfferedFileFormatIdx = 1
            log("menu Convert " + convertItemText() )
            type(Qt.Key_E, Qt.ControlModifier | Qt.ShiftModifier)
            step = 13
            break
        case 13:
            if (!saveDialog.visible)
                return
            log("menu convert: save dialog '" + saveDialog.shownTitle + "' filters "
                + saveDialog.shownNameFilters.join(" | ") + " name '" + saveDialog.shownFileName + "'")
            saveDialog.reject()
            step = 14
            break
        case 14:
            if (saveDialog.visible || !mainWindow.menuBar.nonModalMode)
                return
            if (waited === 0) {
                mainWindow.requestActivate()
                return
            }
            type(Qt.Key_F, Qt.AltModifier)
            step = 15
            break
        case 15:
            if (!fileMenu().__popupVisible && waited < 20)
                return
            log("alt+f opens File " + fileMenu().__popupVisible)
            shoot("@MENU_SHOT@", 16)
            break
        case 16:
            type(Qt.Key_Escape, Qt.NoModifier)
            step = 17
            break
        case 17:
            if (fileMenu().__popupVisible && waited < 20)
                return
            if (waited < 4)
                return
            mainWindow.requestActivate()
            type(Qt.Key_F10, Qt.NoModifier)
            step = 18
            break
        case 18:
            if (!fileMenu().__popupVisible && waited < 20)
                return
            log("f10 opens File " + fileMenu().__popupVisible)
            type(Qt.Key_Escape, Qt.NoModifier)
            step = 19
            break
        case 19:
            if (fileMenu().__popupVisible && waited < 20)
                return
            if (waited < 4)
                return
            fits("fits")
            shoot("@SMALL_SHOT@", 20)
            break
        case 20:
            mainWindow.width = mainWindow.minimumWidth
            mainWindow.height = mainWindow.minimumHeight
            step = 21
            break
        case 21:
            if (waited < 4)
                return
            fits("fits")
            shoot("@MINIMUM_SHOT@", 22)
            break
        case 22:
            mainWindow.requestActivate()
            log("quit " + quitText())
            type(Qt.Key_Q, Qt.ControlModifier)
            step = 23
            break
        case 23:
            if (waited > 40)
                fail("ctrl+q did not quit")
            break
        }
    }

    function saveDialogOf(view) {
        for (var i = 0; view && i < view.data.length; ++i)
            if (view.data[i] && view.data[i].shownFileName !== undefined)
                return view.data[i]
        return null
    }

    function menuItem(name) {
        var items = fileMenu().items
        for (var i = 0; i < items.length; ++i)
            if (items[i].objectName === name)
                return items[i]
        return null
    }

    function convertItemText() {
        var item = menuItem("convertItem")
        return item ? item.text + "=" + item.shortcut + "/" + item.enabled + "/" + item.visible : "none"
    }

    function quitText() {
        var item = menuItem("quitItem")
        return item ? item.text + "=" + item.shortcut + "/" + item.enabled + "/" + item.visible : "none"
    }

    function finishTabbing() {
        log("tab order " + tabbed.join(", "))
        step = 7
    }
}
