import QtQuick 2.7
import QtTest 1.2

// Drives the conversion screen the way an operator does with the keyboard and the views: the
// start screen's Ctrl+N, Ctrl+I before any import, a DCP and an IMF IAB master imported in turn,
// the IMF one converted to a master file, the finished view confirmed, the screen closed with
// Ctrl+W and the window closed. Each step waits for the state the previous one leads to;
// progress goes to standard error as "step: ..." lines, and the run fails with its own exit
// code when a step never comes.
Item {
    id: driver

    property var gw: null
    property int step: 0
    property int lastStep: -1
    property int waited: 0
    property var importDialog: null
    property string importFolder: ""
    // Sending a key runs the event loop, which may fire the timer again inside a step.
    property bool busy: false

    function log(text) {
        console.log("step: " + text)
    }

    function fail(text) {
        log("failed " + text)
        Qt.exit(3)
    }

    function findByName(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        var kids = item.children
        for (var i = 0; i < kids.length; ++i) {
            var found = findByName(kids[i], name)
            if (found)
                return found
        }
        return null
    }

    function findText(item, text) {
        if (!item)
            return null
        if (item.visible && item.text === text)
            return item
        for (var i = 0; i < item.children.length; ++i) {
            var found = findText(item.children[i], text)
            if (found)
                return found
        }
        return null
    }

    function findInData(item, name) {
        if (!item || !item.data)
            return null
        for (var i = 0; i < item.data.length; ++i)
            if (item.data[i] && item.data[i].objectName === name)
                return item.data[i]
        return null
    }

    // Every shortcut of the menus that is live on the current screen, once each.
    function duplicateShortcuts() {
        var seen = {}
        var duplicates = []
        function walk(menu) {
            for (var i = 0; i < menu.items.length; ++i) {
                var item = menu.items[i]
                if (item.items !== undefined) {
                    walk(item)
                    continue
                }
                if (item.shortcut === undefined || item.shortcut === "" || item.shortcut === null)
                    continue
                var key = String(item.shortcut)
                if (seen[key])
                    duplicates.push(key)
                seen[key] = true
            }
        }
        var menus = mainWindow.menuBar.menus
        for (var m = 0; m < menus.length; ++m)
            walk(menus[m])
        return duplicates.join(",")
    }

    function closeItem() {
        var menu = mainWindow.menuBar.menus[0]
        for (var i = 0; i < menu.items.length; ++i)
            if (menu.items[i].text === "Close")
                return menu.items[i]
        return null
    }

    function fileItems() {
        var menu = mainWindow.menuBar.menus[0]
        var out = []
        for (var i = 0; i < menu.items.length; ++i) {
            var it = menu.items[i]
            if (it.shortcut !== undefined)
                out.push(it.text + "=" + it.shortcut + "/" + it.enabled + "/" + it.visible)
        }
        return out.join(";")
    }

    function screenState() {
        return "loading " + (gw ? gw.loading : "-") + ", processing " + (gw ? gw.processing : "-")
               + ", finished " + (gw ? gw.conversionFinished : "-") + ", modal " + (gw ? gw.enableModalMode : "-")
               + ", menus " + mainWindow.menuBar.nonModalMode
    }

    function shoot(file, next) {
        step = -1
        mainWindow.contentItem.grabToImage(function(result) {
            driver.log("screenshot " + result.saveToFile(file))
            driver.step = next
        })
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

    Connections {
        target: driver.gw
        ignoreUnknownSignals: true
        function onOpenImportFileDialog(folder) {
            driver.importFolder = String(folder)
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
                console.log("step: error " + e)
            } finally {
                driver.busy = false
            }
        }
    }

    function loaded(type) {
        return gw && !gw.loading && gw.convertEnabled && gw.master.filetype === type && mainWindow.menuBar.nonModalMode
    }

    function tick() {
        // A bound that only guards against a hang: the state is shown and the run fails.
        waited = step === lastStep ? waited + 1 : 0
        lastStep = step
        if (waited > 1200)
            return fail("stuck at step " + step + ": " + screenState() + ", import folder '" + importFolder
                        + "', dialog " + (importDialog ? importDialog.visible : "-") + ", may load "
                        + (gw ? gw.allowLoadingMasters : "-") + ", window active " + mainWindow.active
                        + ", focus " + mainWindow.activeFocusItem + ", items " + fileItems())
        switch (step) {
        case 0:
            log("start screen shortcuts [" + duplicateShortcuts() + "]")
            keys.keyClick(Qt.Key_N, Qt.ControlModifier, -1)
            step = 1
            break
        case 1:
            if (!application.isConversion)
                return
            gw = application.conversionGateway()
            log("opened " + mainWindow.title)
            log("conversion screen shortcuts [" + duplicateShortcuts() + "]")
            // A composition-only shortcut does nothing here.
            keys.keyClick(Qt.Key_P, Qt.ControlModifier | Qt.ShiftModifier, -1)
            keys.keyClick(Qt.Key_I, Qt.ControlModifier, -1)
            step = 2
            break
        case 2:
            importDialog = findInData(mainWindow.selectedView, "importDialog")
            if (importFolder === "" || !importDialog || !importDialog.visible)
                return
            log("import dialog at " + importFolder + " shows " + importDialog.folder)
            log("import filters " + importDialog.nameFilters.join(" | "))
            step = 3
            importDialog.reject()
            break
        case 3:
            if (importDialog.visible || !mainWindow.menuBar.nonModalMode)
                return
            gw.handleImportMedia("@DCP_URL@")
            step = 4
            break
        case 4:
            // The reference track stores its FFOA on its last frame's end: the window says so on load.
            var warning = mainWindow.notificationDialog
            if (warning && warning.visible && warning.notification) {
                log("load warning " + warning.notification.title + ": " + warning.notification.message)
                // Its OK, as a click gives it: the offscreen platform hands it no keys.
                warning.confirm()
                return
            }
            if (!loaded("DCP IAB"))
                return
            log("loaded " + gw.master.name + " " + gw.master.filetype + " " + gw.master.framerate + ", " + screenState())
            // The details' labels are shown whole.
            var bedLabel = findText(mainWindow.contentItem, "Bed configuration")
            log("bed label shown whole " + (bedLabel !== null && bedLabel.x >= 0
                                             && bedLabel.implicitWidth <= bedLabel.width + 0.5))
            shoot("@LOADED_SHOT@", 5)
            break
        case 5:
            // The offscreen platform leaves the focus on a closed dialog; a window manager gives
            // it back to the main window.
            if (waited === 0) {
                mainWindow.requestActivate()
                return
            }
            importFolder = ""
            keys.keyClick(Qt.Key_I, Qt.ControlModifier, -1)
            step = 6
            break
        case 6:
            if (importFolder === "" || !importDialog.visible)
                return
            log("import again at " + importFolder)
            importDialog.reject()
            gw.handleImportMedia("@IMF_URL@")
            step = 7
            break
        case 7:
            if (!loaded("IMF IAB"))
                return
            log("loaded " + gw.master.name + " " + gw.master.filetype + " " + gw.master.framerate + ", " + screenState())
            var formats = findByName(mainWindow.contentItem, "fileFormatBox")
            var offered = []
            for (var f = 0; f < formats.count; ++f)
                offered.push(formats.textAt(f))
            log("formats offered " + offered.join(", "))
            gw.selectedFileFormatIdx = 0
            if (!gw.hasValidOutputParameters())
                return fail("parameters")
            gw.handleConvertMaster("@OUTPUT_URL@")
            step = 8
            break
        case 8:
            var text = findByName(mainWindow.contentItem, "finishedText")
            var group = findByName(mainWindow.contentItem, "finishedGroup")
            if (!text || !group || group.opacity < 1 || !text.visible || gw.processing)
                return
            log("finished " + text.text.replace(/\u200b/g, "") + ", " + screenState())
            shoot("@FINISHED_SHOT@", 9)
            break
        case 9:
            if (waited === 0) {
                mainWindow.requestActivate()
                return
            }
            // Return confirms the finished view.
            keys.keyClick(Qt.Key_Return, Qt.NoModifier, -1)
            step = 10
            break
        case 10:
            if (gw.conversionFinished || gw.processing || !mainWindow.menuBar.nonModalMode)
                return
            log("confirmed, " + screenState())
            // Close, by the key sequence the platform gives it.
            var close = String(closeItem().shortcut)
            log("close is " + close)
            keys.keyClick(close === "Ctrl+F4" ? Qt.Key_F4 : Qt.Key_W, Qt.ControlModifier, -1)
            step = 11
            break
        case 11:
            if (!application.isChooser)
                return
            gw = null
            log("back at the start screen")
            step = 12
            break
        case 12:
            // Give a closed view's last bindings a moment to show any warning before quitting.
            if (waited < 10)
                return
            log("closing the window")
            mainWindow.close()
            step = 13
            break
        }
    }
}
