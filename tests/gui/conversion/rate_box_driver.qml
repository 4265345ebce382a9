import QtQuick 2.7

// Drives the conversion screen's format and frame-rate boxes the way an operator does: a 24 fps
// master, "24 fps" picked in the box, a 25 fps master imported; then .rpl, "25 fps", .tavrel.
// After each the box's text and the rate in use are logged. The master is then converted onto
// an existing file that the save dialog was told to replace. Progress goes to standard error
// as "step: ..." lines.
Item {
    id: driver

    property var gw: null
    property int step: 0
    property int lastStep: -1
    property int waited: 0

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

    function box(name) {
        return findByName(mainWindow.contentItem, name)
    }

    // What a click on the entry of that text does.
    function pick(boxName, text) {
        var b = box(boxName)
        for (var i = 0; i < b.count; ++i) {
            if (b.textAt(i) === text) {
                b.activateEntry(i)
                return
            }
        }
        fail("no entry " + text + " in " + boxName)
    }

    function shown() {
        return "format box " + box("fileFormatBox").field.text + " (" + gw.getOutputFormatExtension() + "), rate box "
               + box("frameRateBox").field.text + " (" + gw.outputFrameRate + ")"
    }

    Connections {
        target: notificationGateway
        function onNotificationChanged() {
            var n = notificationGateway.notification
            if (n)
                driver.log("notification " + n.title + ": " + n.message)
        }
    }

    Timer {
        interval: 50
        repeat: true
        running: true
        onTriggered: driver.tick()
    }

    function loaded(name) {
        return gw && !gw.loading && gw.convertEnabled && gw.master.name === name
    }

    function tick() {
        waited = step === lastStep ? waited + 1 : 0
        lastStep = step
        if (waited > 1200)
            return fail("stuck at step " + step)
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
            pick("frameRateBox", "24 fps")
            log("first " + gw.master.framerate + ": " + shown())
            gw.handleImportMedia("@SECOND_URL@")
            step = 2
            break
        case 2:
            if (!loaded("second.tavrel"))
                return
            log("second " + gw.master.framerate + ": " + shown())
            pick("fileFormatBox", ".rpl")
            pick("frameRateBox", "25 fps")
            log("rpl at 25: " + shown())
            pick("fileFormatBox", ".tavrel")
            log("back to tavrel: " + shown())
            // The save dialog asked "already exists. Replace?" and the operator said Yes.
            gw.handleConvertMaster("@OUTPUT_URL@")
            step = 3
            break
        case 3:
            if (!gw.conversionFinished || gw.processing)
                return
            log("converted: " + shown())
            gw.handleConfirmed()
            Qt.quit()
            step = 4
            break
        }
    }
}
