import QtQuick 2.7
import "driver_tools.js" as Tools

// Saves a conversion under a name typed with real keys on an X server, without its extension,
// into a folder whose entries the name field completes, then ends the finished view with Return:
// no completion list of the save dialog may be left to take that key. Progress goes to standard
// error as "step: ..." lines.
StepDriver {
    id: driver

    property var dialog: null

    function saveDialogOf(view) {
        for (var i = 0; view && i < view.data.length; ++i)
            if (view.data[i] && view.data[i].shownFileName !== undefined)
                return view.data[i]
        return null
    }

    function stuckState() {
        return ", processing " + gw.processing + ", finished "
                + gw.conversionFinished + ", dialog " + (dialog && dialog.visible)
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
            if (gw.loading || !gw.convertEnabled || !mainWindow.active)
                return
            dialog = saveDialogOf(mainWindow.selectedView)
            if (!dialog)
                return fail("no save dialog")
            gw.handleConvertOutputFilenameSelector()
            step = 2
            break
        case 2:
            if (!dialog.visible)
                return
            log("keys off " + mainWindow.title + "|ctrl+a BackSpace")
            log("text off " + mainWindow.title + "|@TYPED@")
            log("shoot off " + mainWindow.title + "|@TYPED_SHOT@")
            log("keys off " + mainWindow.title + "|Return")
            step = 3
            break
        case 3:
            // The name field's completion list, open over it, does not keep the Return from the
            // dialog: the one Return saves. A second Return sent after a while, in case it did,
            // would go to a dialog that is only closing slowly, or to the window under it.
            if (dialog.visible)
                return
            log("the dialog closed")
            step = 4
            break
        case 4:
            if (!gw.conversionFinished || gw.processing)
                return
            log("finished view shown")
            log("keys on " + mainWindow.title + "|Return")
            step = 5
            break
        case 5:
            if (gw.conversionFinished)
                return
            log("the first Return ended the finished view")
            log("keys on " + mainWindow.title + "|ctrl+q")
            step = 6
            break
        case 6:
            break
        }
    }
}
