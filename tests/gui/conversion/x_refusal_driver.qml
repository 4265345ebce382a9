import QtQuick 2.7
import "driver_tools.js" as Tools

// Watches the window on an X server while the test presses real keys, as a user would without
// a mouse: Ctrl+N, Ctrl+I and a master's name typed in the import dialog, Ctrl+I again and a text
// file named .tavrel, Escape on the refusal, the same refusal again closed with Return, then Tab
// and Ctrl+Q. Each request for keys names the window that must have the keyboard; the test
// presses them once it has. Progress goes to standard error as "step: ..." lines.
StepDriver {
    id: driver
    patience: 400

    property string mainTitle: ""

    function importDialog() {
        var view = mainWindow.selectedView
        for (var i = 0; view && i < view.data.length; ++i)
            if (view.data[i] && view.data[i].objectName === "importDialog")
                return view.data[i]
        return null
    }

    function loaded(name) {
        return gw && !gw.loading && gw.convertEnabled && gw.master.name === name && mainWindow.menuBar.nonModalMode
    }

    function stuckState() {
        var popup = mainWindow.notificationDialog
        return ", window active " + mainWindow.active + ", popup " + popup
                + (popup ? " active " + popup.active + " focus item " + popup.activeFocusItem : "")
    }

    function tick() {
        switch (step) {
        case 0:
            if (!mainWindow.active)
                return
            log("window " + mainWindow.width + "x" + mainWindow.height)
            log("keys on " + mainWindow.title + "|ctrl+n")
            step = 1
            break
        case 1:
            if (!application.isConversion || !mainWindow.active)
                return
            gw = application.conversionGateway()
            mainTitle = mainWindow.title
            log("keys on " + mainTitle + "|ctrl+i")
            step = 2
            break
        case 2:
            if (!importDialog() || !importDialog().visible)
                return
            log("text off " + mainTitle + "|@MASTER_NAME@")
            log("keys off " + mainTitle + "|Return")
            step = 3
            break
        case 3:
            if (!loaded("@MASTER_NAME@") || importDialog().visible)
                return
            log("loaded @MASTER_NAME@")
            log("shoot on " + mainTitle + "|@LOADED_SHOT@")
            // The keyboard is back with the window once the dialog has gone.
            log("keys on " + mainTitle + "|ctrl+i")
            step = 4
            break
        case 4:
            if (!importDialog().visible)
                return
            log("text off " + mainTitle + "|@TEXT_NAME@")
            log("keys off " + mainTitle + "|Return")
            step = 5
            break
        case 5:
        case 8:
            var popup = mainWindow.notificationDialog
            if (!popup || !popup.visible || !popup.notification || importDialog().visible)
                return
            log("refused " + popup.notification.title + ", " + gw.master.name + " still open "
                + (gw.convertEnabled && gw.master.name === "@MASTER_NAME@"))
            if (step === 5)
                log("shoot on *|@REFUSED_SHOT@")
            // The refusal shows the moment the import dialog closes; it must hold the keyboard
            // and close with Escape the first time, with Return on its OK button the second.
            log("keys off " + mainTitle + "|" + (step === 5 ? "Escape" : "Return"))
            step += 1
            break
        case 6:
        case 9:
            if (mainWindow.notificationDialog || !mainWindow.active || !mainWindow.menuBar.nonModalMode)
                return
            log("the popup closed with " + (step === 6 ? "Escape" : "Return"))
            if (step === 6) {
                log("keys on " + mainTitle + "|ctrl+i")
                step = 7
            } else {
                log("keys on " + mainTitle + "|Tab")
                step = 10
            }
            break
        case 7:
            if (!importDialog().visible)
                return
            log("text off " + mainTitle + "|@TEXT_NAME@")
            log("keys off " + mainTitle + "|Return")
            step = 8
            break
        case 10:
            var name = Tools.controlName(mainWindow.activeFocusItem)
            if (name === "none")
                return
            log("tab reached " + name)
            log("keys on " + mainTitle + "|ctrl+q")
            step = 11
            break
        case 11:
            // Ctrl+Q ends the program; the test sees it go.
            break
        }
    }
}
