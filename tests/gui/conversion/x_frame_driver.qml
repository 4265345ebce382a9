import QtQuick 2.7
import "driver_tools.js" as Tools

// Watches the window on an X server with a window manager: the window with its frame inside the
// screen on the chooser and on the conversion screen with a master open, nothing of the screen
// off the window, and Ctrl+Q quitting. Progress goes to standard error as "step: ..." lines.
StepDriver {
    id: driver

    function content() {
        return mainWindow.contentItem
    }

    function stuckState() {
        return ", window active " + mainWindow.active
    }

    function tick() {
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
