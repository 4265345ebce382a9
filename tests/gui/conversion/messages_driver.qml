import QtQuick 2.7
import QtTest 1.2
import "driver_tools.js" as Tools

// Drives the conversion screen through refusals and rates: a master loaded, a text file named
// .tavrel refused (the loaded master stays, the window manager's focus going back to the main
// window does not take Return and Escape from the popup), a print master made at 25 fps opened
// and set to 25 fps, the .mxf output's times, and a conversion whose end names its output.
// Progress goes to standard error as "step: ..." lines.
Item {
    id: driver

    property var gw: null
    property int step: 0
    property int lastStep: -1
    property int waited: 0
    property bool busy: false
    property string refusal: ""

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

    function details() {
        var out = []
        var model = detailsGateway.masterDetails
        for (var i = 0; i < model.rowCount(); ++i) {
            var field = model.data(model.index(i, 0), 257)
            var value = model.data(model.index(i, 0), 258)
            if (field === "Duration" || field === "Start time" || field === "FFOA")
                out.push(field + " " + value)
        }
        return out.join(", ")
    }

    function output() {
        return "start " + gw.convertedOutputStart + ", end " + gw.convertedOutputEnd + ", ffoa "
               + gw.convertedOutputFfoa + ", duration " + gw.convertedOutputLength + ", ffoa field "
               + gw.outputFfoaInSourceFps
    }

    function shown() {
        return (gw.master.name || "") + " shown " + gw.convertEnabled
    }

    function pick(boxName, text) {
        var b = Tools.findByName(content(), boxName)
        for (var i = 0; i < b.count; ++i) {
            if (b.textAt(i) === text) {
                b.activateEntry(i)
                return
            }
        }
        fail("no entry " + text + " in " + boxName)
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
                driver.tick()
            } catch (e) {
                driver.fail("error " + e)
            } finally {
                driver.busy = false
            }
        }
    }

    function loaded(name) {
        return gw && !gw.loading && gw.convertEnabled && gw.master.name === name && mainWindow.menuBar.nonModalMode
    }

    function tick() {
        waited = step === lastStep ? waited + 1 : 0
        lastStep = step
        if (waited > 1200)
            return fail("stuck at step " + step + ": refusal '" + refusal + "', loading " + (gw ? gw.loading : "-")
                        + ", popup " + mainWindow.notificationDialog + ", " + (gw ? shown() : ""))
        switch (step) {
        case 0:
            mainWindow.openConversion()
            gw = application.conversionGateway()
            gw.handleImportMedia("@FIRST_URL@")
            step = 1
            break
        case 1:
            if (!loaded("first.tavrel"))
                return
            log("loaded " + shown() + ": " + output())
            gw.handleImportMedia("@TEXT_URL@")
            step = 2
            break
        case 2:
            var popup = mainWindow.notificationDialog
            if (gw.loading || !popup || !popup.notification)
                return
            refusal = popup.notification.title + ": " + popup.notification.message.replace(/\n+/g, " ")
            log("refused " + refusal)
            log("after the refusal " + shown() + ": " + output())
            // A window manager gives the focus back to the main window once a file dialog has
            // closed, which may come after the popup has shown.
            mainWindow.requestActivate()
            step = 3
            break
        case 3:
            if (waited < 6)
                return
            keys.keyClick(Qt.Key_Escape, Qt.NoModifier, -1)
            step = 4
            break
        case 4:
            if (mainWindow.notificationDialog && waited < 40)
                return
            log("escape closed the popup " + (mainWindow.notificationDialog === null))
            if (mainWindow.notificationDialog)
                mainWindow.notificationDialog.confirm()
            refusal = ""
            step = 5
            break
        case 5:
            if (mainWindow.notificationDialog || !mainWindow.menuBar.nonModalMode)
                return
            gw.handleImportMedia("@RPL_URL@")
            step = 6
            break
        case 6:
            if (!loaded("rpl/dub_out.rpl"))
                return
            log("rpl opened at " + gw.sourceFrameRate + ": " + details() + "; " + output())
            pick("sourceRateBox", "25 fps")
            step = 7
            break
        case 7:
            if (waited < 2)
                return
            log("rpl at " + gw.sourceFrameRate + ": " + details() + "; " + output())
            pick("fileFormatBox", ".mxf (IMF IAB)")
            step = 8
            break
        case 8:
            if (waited < 4)
                return
            var end = Tools.findByName(content(), "outputEnd")
            var label = Tools.findByName(content(), "durationLabel")
            var endRight = end.mapToItem(content(), 0, 0).x + end.implicitWidth
            var labelLeft = label.mapToItem(content(), 0, 0).x + label.leftPadding
            log("mxf: " + output() + "; end clear of the duration label " + (endRight < labelLeft))
            pick("fileFormatBox", ".tavrel")
            gw.handleConvertMaster("@OUTPUT_URL@")
            step = 9
            break
        case 9:
            var text = Tools.findByName(content(), "finishedText")
            var group = Tools.findByName(content(), "finishedGroup")
            if (!text || !group || group.opacity < 1 || gw.processing)
                return
            log("finished " + text.text.replace(/\u200b/g, "") + " (wrapped " + (text.lineCount > 1) + ")")
            gw.handleConfirmed()
            step = 10
            break
        case 10:
            if (waited < 4)
                return
            Qt.quit()
            step = 11
            break
        }
    }
}
