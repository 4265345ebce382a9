import QtQuick 2.7
import "driver_tools.js" as Tools

// Watches the window on an X server with a window manager: the window with its frame inside the
// screen on the chooser and on the conversion screen with a master open, nothing of the screen
// off the window, and Ctrl+Q quitting. Progress goes to standard error as "step: ..." lines.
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

    function content() {
        return mainWindow.contentItem
    }

    Timer {
        interval: 50
        repeat: true
        running: true
        onTriggered: {
            try {
                driver.tick()
            } catch (e) {
                driver.fail("error " + e)
            }
        }
    }

    function tick() {
        waited = step === lastStep ? waited + 1 : 0
        lastStep = step
        if (waited > 1200)
            return fail("stuck at step " + step + ", window active " + mainWindow.active)
        switch (step) {
        case 0:
            if (!mainWindow.active)
                return
            log("frame " + mainWindow.title)
            log("keys on " + mainWindow.title + "|ctrl+n")
            step = 1
            break
        case 1:
            if (!application.isConversion)
                return
            gw = application.conversionGateway()
            gw.handleImportMedia("@MASTER_URL@")
            step = 2
            break
        case 2:
            if (gw.loading || !gw.convertEnabled || !mainWindow.menuBar.nonModalMode || !mainWindow.active)
                return
            var names = ["fileFormatBox", "frameRateBox", "ffoaSwitch", "outputTimes", "convertButton"]
            var off = []
            for (var i = 0; i < names.length; ++i) {
                var item = Tools.findByName(content(), names[i])
                if (!item || !Tools.inside(item, content()))
                    off.push(names[i])
            }
            log("conversion screen " + mainWindow.width + "x" + mainWindow.height + ", at least the smallest "
                + (mainWindow.width >= mainWindow.minimumWidth && mainWindow.height >= mainWindow.minimumHeight)
                + ", off the window [" + off.join(",") + "]")
            log("frame " + mainWindow.title)
            log("shoot on " + mainWindow.title + "|@SHOT@")
            log("keys on " + mainWindow.title + "|ctrl+q")
            step = 3
            break
        case 3:
            break
        }
    }
}
