import QtQuick 2.7

// A master whose stored FFOA lies just before the end of its audio: its warning on load, closed
// with Escape, the output times, then Ctrl+Shift+E: its refusal, or the save dialog, its name
// taken with Return, and the finished view ended with Return. Every key is a real one, asked for on the window that
// must have it. Progress goes to standard error as "step: ..." lines.
StepDriver {
    id: driver

    property var dialog: null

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

    function stuckState() {
        return ", popup " + (popup() ? popup().notification.message : "none")
    }

    function tick() {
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
            if (gw.loading || !gw.convertEnabled || !popup())
                return
            var message = popup().notification.message
            log("loaded: " + message.substring(message.indexOf(":") + 2))
            log("keys off " + mainWindow.title + "|Escape")
            step = 2
            break
        case 2:
            if (popup() || !mainWindow.active || !mainWindow.menuBar.nonModalMode)
                return
            log("output times: start " + gw.convertedOutputStart + ", ffoa " + gw.convertedOutputFfoa + ", end "
                + gw.convertedOutputEnd + ", marked " + gw.invalidOutputFfoa)
            dialog = saveDialogOf(mainWindow.selectedView)
            log("keys on " + mainWindow.title + "|ctrl+shift+e")
            step = 3
            break
        case 3:
            if (!dialog.visible && !popup())
                return
            log("ctrl+shift+e: save dialog " + dialog.visible + ", refusal "
                + (popup() ? popup().notification.message : "none"))
            if (!dialog.visible) {
                log("refused: " + popup().notification.title)
                log("done")
                Qt.quit()
                step = 6
                return
            }
            // The name it proposes, taken as it is: nothing typed, so no completion list.
            log("save dialog at " + dialog.folder + " name " + dialog.shownFileName)
            log("keys off " + mainWindow.title + "|Return")
            step = 4
            break
        case 4:
            if (popup())
                return fail("refused: " + popup().notification.message)
            if (!gw.conversionFinished || gw.processing || !mainWindow.active)
                return
            log("finished " + gw.conversionFinished)
            log("keys on " + mainWindow.title + "|Return")
            step = 5
            break
        case 5:
            if (gw.conversionFinished)
                return
            log("done")
            Qt.quit()
            step = 6
            break
        }
    }
}
