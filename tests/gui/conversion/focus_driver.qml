import QtQuick 2.7
import QtTest 1.2
import "driver_tools.js" as Tools

// Drives the conversion screen with the keyboard where focus can get lost: Tab alone from the
// first control to Convert for every output format with the FFOA switch off, Escape on a control
// with nothing to close, an open list's highlight under Up and Down, keys on the progress view
// (Tab and Space press its Cancel) and on the finished view (Return ends it) against the
// settings underneath. Progress goes to standard error as "step: ..." lines.
Item {
    id: driver

    property var gw: null
    property int step: 0
    property int lastStep: -1
    property int waited: 0
    property bool busy: false
    property var chain: []
    property int format: 0
    property string settingsBefore: ""
    property var pendingKeys: []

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

    function focusName() {
        return Tools.controlName(mainWindow.activeFocusItem)
    }

    function item(name) {
        return Tools.findByName(content(), name)
    }

    // The finished view is up (it takes keys) and the conversion no longer processing.
    function finishedShown() {
        var group = item("finishedGroup")
        return group !== null && group.enabled && gw.conversionFinished && !gw.processing
    }

    function settings() {
        return "format " + gw.selectedOfferedFileFormatIdx + ", rate " + gw.selectedFrameRateIdx + ", ffoa "
               + gw.outputFfoaEnabled
    }

    // One press or release a tick, each to the window that has the keyboard then.
    function type(key, modifiers) {
        pendingKeys.push({ key: key, modifiers: modifiers || Qt.NoModifier, press: true })
        pendingKeys.push({ key: key, modifiers: modifiers || Qt.NoModifier, press: false })
    }

    // Keys sent at once, in this turn of the event loop: for a view that may not last a tick.
    function typeNow(list) {
        for (var i = 0; i < list.length; ++i) {
            keys.keyPress(list[i], Qt.NoModifier, -1)
            keys.keyRelease(list[i], Qt.NoModifier, -1)
        }
    }

    TestEvent {
        id: keys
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
                if (driver.pendingKeys.length > 0) {
                    var k = driver.pendingKeys.shift()
                    if (k.press)
                        keys.keyPress(k.key, k.modifiers, -1)
                    else
                        keys.keyRelease(k.key, k.modifiers, -1)
                } else {
                    driver.tick()
                }
            } catch (e) {
                driver.fail("error " + e)
            } finally {
                driver.busy = false
            }
        }
    }

    function tick() {
        waited = step === lastStep ? waited + 1 : 0
        lastStep = step
        if (waited > 1200)
            return fail("stuck at step " + step + ", focus " + focusName() + ", processing " + gw.processing + ", finished " + gw.conversionFinished + ", notification " + notificationGateway.notification)
        switch (step) {
        case 0:
            mainWindow.width = 1024
            mainWindow.height = 640
            mainWindow.requestActivate()
            mainWindow.openConversion()
            gw = application.conversionGateway()
            gw.handleImportMedia("@MASTER_URL@")
            step = 1
            break
        case 1:
            if (gw.loading || !gw.convertEnabled || !mainWindow.menuBar.nonModalMode)
                return
            gw.outputFfoaEnabled = false
            step = 2
            break
        case 2:
            // Tab alone from the first control, for each output format.
            if (waited === 0) {
                gw.selectedOfferedFileFormatIdx = format
                chain = []
                item("fileFormatBox").forceActiveFocus()
                return
            }
            if (waited === 1) {
                chain.push(focusName())
                type(Qt.Key_Tab)
                return
            }
            chain.push(focusName())
            if (focusName() === "convertButton" || chain.length > 10) {
                log("tab from the first control, " + gw.getOutputFormatExtension() + ", ffoa " + gw.outputFfoaEnabled
                    + ": " + chain.join(" > "))
                step = 3
                return
            }
            type(Qt.Key_Tab)
            break
        case 3:
            // Escape on a control with nothing to close keeps the focus; Tab goes on from there.
            if (waited === 0) {
                chain = []
                item("frameRateBox").forceActiveFocus()
                type(Qt.Key_Escape)
                return
            }
            if (waited === 1) {
                chain.push(focusName())
                type(Qt.Key_Tab)
                return
            }
            chain.push(focusName())
            if (focusName() === "convertButton" || chain.length > 10) {
                log("escape then tab, " + gw.getOutputFormatExtension() + ": " + chain.join(" > "))
                format += 1
                step = format < item("fileFormatBox").count ? 2 : 4
                return
            }
            type(Qt.Key_Tab)
            break
        case 4:
            // The rate list opened from the keyboard: the drawn highlight follows Down and Up.
            var box = item("frameRateBox")
            if (waited === 0) {
                gw.selectedOfferedFileFormatIdx = 0
                box.forceActiveFocus()
                type(Qt.Key_Space)
                return
            }
            if (!box.popup.opened)
                return
            if (waited < 3) {
                type(Qt.Key_Down)
                return
            }
            if (waited === 3) {
                type(Qt.Key_Up)
                return
            }
            log("list after down, down, up: highlighted " + box.highlightedIndex + ", drawn " + box.highlight
                + ", current " + box.currentIndex)
            type(Qt.Key_Escape)
            step = 5
            break
        case 5:
            var list = item("frameRateBox")
            if (list.popup.visible)
                return
            log("escape closed the list, focus " + focusName() + ", " + settings())
            gw.outputFfoaEnabled = true
            item("convertButton").forceActiveFocus()
            settingsBefore = settings()
            // Tab and Space while converting reach the progress view's Cancel only.
            gw.handleConvertMaster("@EXISTING_URL@")
            log("converting " + gw.processing + ", focus " + focusName())
            typeNow([Qt.Key_Tab])
            log("tab while converting: focus " + focusName())
            typeNow([Qt.Key_Space])
            step = 6
            break
        case 6:
            var dialog = mainWindow.notificationDialog
            if (gw.processing || gw.conversionFinished || !dialog || !dialog.visible || !dialog.notification)
                return
            log("cancelled: " + dialog.notification.title + ": " + dialog.notification.message + "; settings kept "
                + (settings() === settingsBefore))
            dialog.confirm()
            step = 7
            break
        case 7:
            if (mainWindow.notificationDialog || !mainWindow.menuBar.nonModalMode || !mainWindow.active)
                return
            // The window has the keyboard back, on the control that had it before the conversion.
            log("after the message: focus " + focusName())
            gw.handleConvertMaster("@OUTPUT_URL@")
            step = 8
            break
        case 8:
            // The keys go to the finished view once it is shown: the gateway marks the
            // conversion finished while the progress view still runs to its end.
            if (!finishedShown())
                return
            // On the finished view: Tab and the arrows reach nothing underneath.
            type(Qt.Key_Tab)
            type(Qt.Key_Tab)
            type(Qt.Key_Down)
            type(Qt.Key_Up)
            type(Qt.Key_Down)
            step = 9
            break
        case 9:
            log("keys on the finished view: still shown " + gw.conversionFinished + ", focus " + focusName()
                + ", settings kept " + (settings() === settingsBefore))
            type(Qt.Key_Return)
            step = 10
            break
        case 10:
            if (gw.conversionFinished || finishedShown())
                return
            log("return ended the finished view, focus " + focusName() + ", settings kept "
                + (settings() === settingsBefore))
            step = 11
            break
        case 11:
            log("done")
            Qt.quit()
            step = 12
            break
        }
    }
}
