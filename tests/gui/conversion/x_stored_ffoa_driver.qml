import QtQuick 2.7

// A master with a stored FFOA: its warning on load, if any, closed with Escape; the output times;
// Ctrl+Shift+E and the refusal or the save dialog, closed with Escape. Every key is a real
// one, asked for on the window that must have it. Progress goes to standard error as "step: ..."
// lines.
Item {
    id: driver

    property var gw: null
    property var dialog: null
    property int step: 0
    property int lastStep: -1
    property int waited: 0
    readonly property bool warned: "@WARNED@" === "true"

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

    function popup() {
        var p = mainWindow.notificationDialog
        return p && p.visible && p.notification ? p : null
    }

    function said(p) {
        return p.notification.title + ": " + p.notification.message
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
            return fail("stuck at step " + step + ", popup " + (popup() ? said(popup()) : "none"))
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
            if (gw.loading || !gw.convertEnabled || (warned && !popup()))
                return
            if (!warned) {
                step = 2
                return
            }
            log("loaded: " + said(popup()))
            log("keys off " + mainWindow.title + "|Escape")
            step = 2
            break
        case 2:
            if (popup() || !mainWindow.active || !mainWindow.menuBar.nonModalMode)
                return
            log("output times: start " + gw.convertedOutputStart + ", ffoa " + gw.convertedOutputFfoa + ", end "
                + gw.convertedOutputEnd + ", duration " + gw.convertedOutputLength + ", ffoa field "
                + gw.outputFfoaInSourceFps)
            dialog = saveDialogOf(mainWindow.selectedView)
            log("keys on " + mainWindow.title + "|ctrl+shift+e")
            step = 3
            break
        case 3:
            if (!dialog.visible && !popup())
                return
            log("ctrl+shift+e: " + (dialog.visible ? "the save dialog" : said(popup())))
            log("keys off " + mainWindow.title + "|Escape")
            step = 4
            break
        case 4:
            if (popup() || dialog.visible || !mainWindow.active || !mainWindow.menuBar.nonModalMode)
                return
            log("done")
            Qt.quit()
            step = 5
            break
        }
    }
}
