import QtQuick 2.7
import "driver_tools.js" as Tools

// Opens the conversion screen's save dialog for every offered output format, as Convert does,
// and logs what the dialog shows: its filter and the name it proposes. Lines go to standard
// error as "step: ...".
Item {
    id: driver

    property var gw: null
    property var dialog: null
    property int format: 0
    property bool asked: false
    property int ticks: 0

    function log(text) {
        console.log("step: " + text)
    }

    function fail(text) {
        log("failed " + text)
        Qt.exit(3)
    }

    function saveDialogOf(view) {
        for (var i = 0; view && i < view.data.length; ++i)
            if (view.data[i] && view.data[i].shownFileName !== undefined)
                return view.data[i]
        return null
    }

    Component.onCompleted: {
        mainWindow.openConversion()
        gw = application.conversionGateway()
        gw.handleImportMedia("@MASTER_URL@")
        poll.start()
    }

    Timer {
        id: poll
        interval: 50
        repeat: true
        onTriggered: {
            if (++driver.ticks > 2400)
                return driver.fail("timed out")
            if (gw.loading || !gw.convertEnabled)
                return
            if (!dialog)
                dialog = Tools.findByName(mainWindow.selectedView, "saveDialog") || saveDialogOf(mainWindow.selectedView)
            if (!dialog)
                return driver.fail("no save dialog")
            if (!asked) {
                if (dialog.visible)
                    return
                if (format >= gw.offeredFileFormats.length) {
                    stop()
                    log("done")
                    Qt.quit()
                    return
                }
                gw.selectedOfferedFileFormatIdx = format
                gw.handleConvertOutputFilenameSelector()
                asked = true
                return
            }
            if (!dialog.visible)
                return
            log("save dialog for " + gw.getOutputFormatExtension() + ": filters "
                + dialog.shownNameFilters.join(" | ") + " name '" + dialog.shownFileName + "'")
            dialog.reject()
            asked = false
            ++format
        }
    }
}
