import QtQuick 2.7
import "driver_tools.js" as Tools

// Every list box of the @SCREEN@ screen against the keys, one row of the table at a time in one
// window: before each row the boxes are closed and set back (IMF output, 24 fps, English, the
// first master primary) and the row's box takes the keyboard; then the row's keys are pressed as
// a user would (the box's arrow clicked where a row says "click"), and the driver waits until
// the window has taken them all. A row's last key is pressed on its own, after the entry
// highlighted then has been noted. Each row logs "step: row BOX KEYS then LAST: list open ...,
// value kept|picked|changed to '...', focus ..., text '...'", where "picked" means the value is
// the entry that was highlighted before the last key.
StepDriver {
    id: driver

    readonly property var rows: @ROWS@
    readonly property string screen: "@SCREEN@"
    readonly property var boxes: screen === "composition"
                                 ? ["fileFormatBox", "frameRateBox", "languageBox", "primaryMasterBox"]
                                 : ["fileFormatBox", "frameRateBox", "languageBox"]
    property int row: 0
    property string start: ""
    property string highlighted: ""

    function item(name) {
        return Tools.findByName(mainWindow.contentItem, name)
    }

    function focusName() {
        return Tools.controlName(mainWindow.activeFocusItem)
    }

    function languages() {
        return gw.languagesGateway
    }

    function indexOf(box, prefix) {
        for (var i = 0; i < box.count; ++i)
            if (box.entryText(i).indexOf(prefix) === 0)
                return i
        return -1
    }

    // The value in use, as the gateway holds it.
    function value(name) {
        var box = item(name)
        if (name === "fileFormatBox")
            return box.entryText(gw.selectedOfferedFileFormatIdx)
        if (name === "frameRateBox")
            return box.entryText(gw.selectedFrameRateIdx)
        if (name === "languageBox")
            return languages().currentLanguage
        return gw.masterNamesFromClips[gw.primaryMasterIndex]
    }

    function stuckState() {
        var r = rows[row]
        var b = r ? item(r.box) : null
        return ", row " + row + (b ? " " + r.box + ", focus " + focusName() + ", list open " + b.popup.visible
                                 + ", value " + value(r.box) + ", text '" + b.field.text + "'" : "")
               + ", marks " + marks + "/" + awaited
    }

    function title() {
        return mainWindow.title
    }

    // Asks for one key, text or click; the F12 that follows tells when they are all taken.
    function press(name, action) {
        if (action === "click") {
            var box = item(name)
            var p = box.mapToGlobal(box.width - 14, box.height / 2)
            log("click on " + title() + "|" + Math.round(p.x) + " " + Math.round(p.y))
        } else if (action.indexOf("text:") === 0) {
            log("text on " + title() + "|" + action.substring(5))
        } else {
            log("keys on " + title() + "|" + action)
        }
    }

    function pressAll(name, actions) {
        for (var i = 0; i < actions.length; ++i)
            press(name, actions[i])
        askAnswered()
    }

    // The pointer away from every list, so that no highlight follows it.
    function parkPointer() {
        var p = mainWindow.contentItem.mapToGlobal(10, 10)
        log("point on " + title() + "|" + Math.round(p.x) + " " + Math.round(p.y))
    }

    function reset() {
        for (var i = 0; i < boxes.length; ++i)
            item(boxes[i]).popup.close()
        item("convertButton").forceActiveFocus()
        languages().filterLanguages("")
        gw.selectedOfferedFileFormatIdx = indexOf(item("fileFormatBox"), ".mxf")
        gw.selectedFrameRateIdx = indexOf(item("frameRateBox"), "24")
        var english = languages().languages.indexOf("English")
        if (languages().currentLanguage !== "English") {
            if (screen === "composition")
                gw.selectLanguage(english)
            else
                languages().selectLanguage(english)
        }
        if (screen === "composition")
            gw.setPrimaryMasterIndex(0)
        item(rows[row].box).forceActiveFocus()
    }

    function isReset() {
        for (var i = 0; i < boxes.length; ++i)
            if (item(boxes[i]).popup.visible)
                return false
        var b = item(rows[row].box)
        return value("fileFormatBox").indexOf(".mxf") === 0 && value("frameRateBox").indexOf("24") === 0
               && value("languageBox") === "English" && (screen !== "composition" || gw.primaryMasterIndex === 0)
               && focusName() === rows[row].box && b.field.text === b.elidedShownText()
    }

    function report() {
        var r = rows[row]
        var b = item(r.box)
        var now = value(r.box)
        var said = now === start ? "kept" : now === highlighted ? "picked" : "changed to '" + now + "'"
        log("row " + r.box + " " + r.keys.join(" ") + (r.last ? " then " + r.last : "") + ": list open "
            + b.popup.visible + ", value " + said + ", focus " + focusName() + ", text '" + b.field.text + "'")
    }

    // The steps a tick can go through at once: a row set back and its keys asked for in one.
    function tick() {
        for (var n = 0; n < 4; ++n) {
            var before = step
            advance()
            if (step === before || step === 9)
                return
        }
    }

    function advance() {
        switch (step) {
        case 0:
            if (!mainWindow.active)
                return
            if (screen === "composition") {
                mainWindow.openComposition()
                gw = application.compositionGateway()
                gw.handleImportMediaFromEmptyTimeline(["@MASTER_URL@", "@SECOND_URL@"])
            } else {
                mainWindow.openConversion()
                gw = application.conversionGateway()
                gw.handleImportMedia("@MASTER_URL@")
            }
            step = 1
            break
        case 1:
            if (gw.loading || !gw.convertEnabled || !mainWindow.menuBar.nonModalMode || !mainWindow.active)
                return
            if (screen === "composition" && (gw.loadingMaster || gw.masterNamesFromClips.length !== 2))
                return
            gw.selectedOfferedFileFormatIdx = indexOf(item("fileFormatBox"), ".mxf")
            if (!gw.outputFormatHasLanguage)
                return fail("no IMF output")
            log("screen " + screen + ", " + rows.length + " rows")
            parkPointer()
            row = 0
            step = 2
            break
        case 2:
            // Each row from the boxes set back.
            if (row >= rows.length) {
                log("done")
                Qt.quit()
                step = 9
                return
            }
            reset()
            step = 3
            break
        case 3:
            if (!isReset())
                return
            start = value(rows[row].box)
            pressAll(rows[row].box, rows[row].keys)
            step = 4
            break
        case 4:
            if (!answered())
                return
            var b = item(rows[row].box)
            highlighted = b.popup.visible ? b.entryText(b.highlight) : ""
            if (rows[row].last) {
                pressAll(rows[row].box, [rows[row].last])
                step = 5
                return
            }
            step = 5
            break
        case 5:
            if (!answered())
                return
            report()
            if (rows[row].keys.indexOf("click") >= 0)
                parkPointer()
            row += 1
            step = 2
            break
        }
    }
}
