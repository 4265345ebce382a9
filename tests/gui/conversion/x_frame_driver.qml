import QtQuick 2.7
import "driver_tools.js" as Tools

// Watches the window on an X server with a window manager: the window with its frame inside the
// screen on the chooser and on the conversion screen with a master open, nothing of the screen
// off the window; on the composition screen with that master on the timeline, every clip's name
// shown whole inside the timeline; and Ctrl+Q quitting. Progress goes to standard error as
// "step: ..." lines.
StepDriver {
    id: driver

    function content() {
        return mainWindow.contentItem
    }

    function timelineOf(view) {
        return view && view.mainView ? Tools.findByName(view.mainView.timeline, "timelineFlickable") : null
    }

    function stuckState() {
        return ", window active " + mainWindow.active + (step === 4 ? ", loading " + gw.loadingMaster + ", clips "
               + gw.clips.count + ", modeless " + mainWindow.menuBar.nonModalMode + ", timeline "
               + (timelineOf(mainWindow.selectedView) !== null) : "")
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
            askAnswered()
            step = 3
            break
        case 3:
            if (!answered())
                return
            mainWindow.goBack()
            step = 31
            break
        case 31:
            if (mainWindow.selectedView)
                return
            mainWindow.openComposition()
            gw = application.compositionGateway()
            gw.handleImportMediaFromEmptyTimeline(["@MASTER_URL@"])
            step = 4
            break
        case 4:
            var flick = timelineOf(mainWindow.selectedView)
            if (gw.loadingMaster || gw.clips.count !== 1 || !mainWindow.menuBar.nonModalMode || !flick)
                return
            var cut = []
            for (var c = 0; c < gw.clips.count; ++c) {
                var name = Tools.findText(flick, gw.masterNamesFromClips[c])
                if (!name || !Tools.inside(name, flick) || name.truncated)
                    cut.push(gw.masterNamesFromClips[c])
            }
            log("composition screen " + mainWindow.width + "x" + mainWindow.height + ", timeline "
                + Math.round(flick.height) + " high, clip names not shown whole [" + cut.join(",") + "]")
            gw.clear()
            step = 5
            break
        case 5:
            if (!gw.empty)
                return
            log("keys on " + mainWindow.title + "|ctrl+q")
            step = 6
            break
        case 6:
            break
        }
    }
}
