import QtQuick 2.7
import "driver_tools.js" as Tools

// The lists of the output bar from the keyboard, with an IMF output: Tab from the format box to
// the language box, Down on its closed list, Escape, "fr" typed, Return, Shift+Tab; then Down on
// the closed frame-rate list. Every key is a real one; each step waits for what the key did before the next.
// Progress goes to standard error as "step: ..." lines.
StepDriver {
    id: driver
    patience: 400

    property string language: ""
    property int rate: -1

    function focusName() {
        return Tools.controlName(mainWindow.activeFocusItem)
    }

    function item(name) {
        return Tools.findByName(mainWindow.contentItem, name)
    }

    function current() {
        return gw.languagesGateway.currentLanguage
    }

    function entries(box) {
        var out = []
        for (var i = 0; i < box.count && i < 4; ++i)
            out.push(box.entryText(i))
        return out.join(", ") + (box.count > 4 ? ", ..." : "")
    }

    function stuckState() {
        var box = gw ? item("languageBox") : null
        return ", focus " + focusName() + ", language " + current()
                + (box ? ", list open " + box.popup.opened + ", text '" + box.field.text + "'" : "")
    }

    function tick() {
        var box = gw ? item("languageBox") : null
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
            if (gw.loading || !gw.convertEnabled || !mainWindow.menuBar.nonModalMode || !mainWindow.active)
                return
            var formats = item("fileFormatBox")
            for (var i = 0; i < formats.count; ++i)
                if (formats.entryText(i).indexOf(".mxf") === 0)
                    gw.selectedOfferedFileFormatIdx = i
            if (!gw.outputFormatHasLanguage)
                return fail("no IMF output")
            formats.forceActiveFocus()
            log("keys on " + mainWindow.title + "|Tab")
            step = 2
            break
        case 2:
            if (focusName() !== "languageBox")
                return
            language = current()
            log("tab reached languageBox, its text field has the keyboard "
                + (mainWindow.activeFocusItem === box.field))
            log("keys on " + mainWindow.title + "|Down")
            step = 3
            break
        case 3:
            if (!box.popup.opened && current() === language)
                return
            log("down on the closed language list: list open " + box.popup.opened + ", language kept "
                + (current() === language))
            language = current()
            log("keys on " + mainWindow.title + "|Escape")
            step = 4
            break
        case 4:
            if (box.popup.visible)
                return
            log("escape: list open " + box.popup.visible + ", focus " + focusName())
            log("text on " + mainWindow.title + "|fr")
            step = 5
            break
        case 5:
            // The filter shows in the field; a box that picks by first letter changes the language.
            if (box.field.text !== "fr" && current() === language)
                return
            if (current() === language && !box.popup.opened)
                return
            log("typed fr: list open " + box.popup.opened + ", text '" + box.field.text + "', entries "
                + entries(box) + ", language kept " + (current() === language))
            log("keys on " + mainWindow.title + "|Return")
            step = 6
            break
        case 6:
            if (box.popup.visible)
                return
            log("return: language " + current() + ", list open " + box.popup.visible + ", entries "
                + entries(box) + ", focus " + focusName())
            // Back out of the field with Shift+Tab: the control before the box, not the box again.
            log("keys on " + mainWindow.title + "|shift+Tab")
            step = 10
            break
        case 10:
            if (focusName() === "languageBox")
                return
            log("shift+tab from the language box: focus " + focusName())
            item("frameRateBox").forceActiveFocus()
            rate = gw.selectedFrameRateIdx
            log("keys on " + mainWindow.title + "|Down")
            step = 7
            break
        case 7:
            var rates = item("frameRateBox")
            if (!rates.popup.opened && gw.selectedFrameRateIdx === rate)
                return
            log("down on the closed rate list: list open " + rates.popup.opened + ", rate kept "
                + (gw.selectedFrameRateIdx === rate))
            log("keys on " + mainWindow.title + "|Escape")
            step = 8
            break
        case 8:
            if (item("frameRateBox").popup.visible)
                return
            log("done")
            Qt.quit()
            step = 9
            break
        }
    }
}
