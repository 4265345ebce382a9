import QtQuick 2.7
import "driver_tools.js" as Tools

// The language box against the other lists, on the @SCREEN@ screen with an IMF output, every
// key a real one: Space on the rate list and on the language list, each then Down (so the Space's
// release has been taken before the list is looked at); "ger" typed then Escape; "fr" and Return
// then Down; "fr" and Tab, back with Shift+Tab, then Down. Each step waits for what its keys did.
// Progress goes to standard error as "step: ..." lines.
Item {
    id: driver

    property var gw: null
    property int step: 0
    property int lastStep: -1
    property int waited: 0
    property int at: 0
    property bool asked: false
    property int whole: 0
    property int opens: 0
    property int closes: 0
    property int before: -1
    property var watched: null
    property var plan: []

    function log(text) {
        console.log("step: " + text)
    }

    function fail(text) {
        log("failed " + text)
        Qt.exit(3)
    }

    function focusName() {
        return Tools.controlName(mainWindow.activeFocusItem)
    }

    function item(name) {
        return Tools.findByName(mainWindow.contentItem, name)
    }

    function language() {
        return gw.languagesGateway.currentLanguage
    }

    function box() {
        return item("languageBox")
    }

    function entries(b) {
        var out = []
        for (var i = 0; i < b.count && i < 4; ++i)
            out.push(b.entryText(i))
        return out.join(", ") + (b.count > 4 ? ", ..." : "")
    }

    // The entries of the open list drawn with the tick, as the user sees them.
    function ticked(b) {
        var out = []
        var kids = b.popup.contentItem.contentItem.children
        for (var i = 0; i < kids.length; ++i) {
            var d = kids[i]
            if (d.isCurrent !== true || !d.visible)
                continue
            var texts = []
            var walk = function(it) {
                if (typeof it.text === "string" && it.text !== "" && it !== d)
                    texts.push(it.text)
                for (var k = 0; k < it.children.length; ++k)
                    walk(it.children[k])
            }
            walk(d)
            out.push(texts.join(" "))
        }
        return "[" + out.sort().join(", ") + "]"
    }

    // Counts the openings and closings of the list it watches.
    function watch(b) {
        opens = 0
        closes = 0
        watched = b.popup
        before = -1
    }

    Connections {
        target: driver.watched
        function onOpened() { driver.opens += 1 }
        function onClosed() { driver.closes += 1 }
    }

    // Space, then Down: the Space's press and release are both taken before Down is, so once
    // the highlight has moved (or a list closed again has opened again) the list is looked at. The
    // highlight may also follow the pointer resting where the list opens: it is not itself checked.
    function spaceOn(name) {
        return [
            { focus: name, watch: name, keys: "space", ready: function() { return opens > 0 },
              done: function() { before = item(name).highlight } },
            { keys: "Down", ready: function() {
                var b = item(name)
                return opens > 1 || (b.popup.opened && b.highlight !== before)
            }, done: function() {
                var b = item(name)
                log("space on " + name + ": list open " + b.popup.opened + ", closed " + closes + " times")
            } },
            { keys: "Escape", ready: function() { return !item(name).popup.visible } }
        ]
    }

    function buildPlan() {
        var p = []
        p = p.concat(spaceOn("frameRateBox"))
        p = p.concat(spaceOn("languageBox"))
        p.push({ text: "ger", ready: function() { return box().field.text === "ger" && box().popup.opened },
                 done: function() {
                     log("typed ger: entries " + entries(box()) + ", ticked " + ticked(box()) + ", language "
                         + language())
                 } })
        p.push({ keys: "Escape", ready: function() { return !box().popup.visible }, done: function() {
            log("escape: text '" + box().field.text + "', language " + language() + ", list open "
                + box().popup.visible + ", focus " + focusName())
        } })
        p.push({ keys: "Down", ready: function() { return box().popup.opened }, done: function() {
            log("down after escape: whole list " + (box().count === whole) + ", ticked " + ticked(box()))
        } })
        p.push({ keys: "Escape", ready: function() { return !box().popup.visible } })
        p.push({ text: "fr", ready: function() { return box().field.text === "fr" && box().popup.opened } })
        p.push({ keys: "Return", ready: function() { return !box().popup.visible && language() === "French" },
                 done: function() {
                     log("return: language " + language() + ", text '" + box().field.text + "', focus "
                         + focusName())
                 } })
        p.push({ keys: "Down", ready: function() { return box().popup.opened }, done: function() {
            log("down after the pick: whole list " + (box().count === whole) + " (" + box().count + " entries), "
                + "ticked " + ticked(box()))
        } })
        p.push({ keys: "Escape", ready: function() { return !box().popup.visible } })
        p.push({ text: "fr", ready: function() { return box().field.text === "fr" && box().popup.opened } })
        p.push({ keys: "Down", ready: function() { return box().highlight === 1 } })
        p.push({ keys: "Tab", ready: function() { return focusName() !== "languageBox" }, done: function() {
            log("tab: language " + language() + ", focus left the box " + (focusName() !== "languageBox"))
        } })
        p.push({ keys: "shift+Tab", ready: function() { return focusName() === "languageBox" } })
        p.push({ keys: "Down", ready: function() { return box().popup.opened }, done: function() {
            log("down after leaving the box: whole list " + (box().count === whole) + " (" + box().count
                + " entries), ticked " + ticked(box()))
        } })
        p.push({ keys: "Escape", ready: function() { return !box().popup.visible }, done: function() {
            log("escape: text '" + box().field.text + "', language " + language())
        } })
        return p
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
        waited = step * 1000 + at === lastStep ? waited + 1 : 0
        lastStep = step * 1000 + at
        var b = gw ? box() : null
        if (waited > 400)
            return fail("stuck at step " + step + "." + at + ", focus " + focusName() + ", language "
                        + (gw ? language() : "") + (b ? ", list open " + b.popup.opened + ", text '" + b.field.text
                        + "', " + b.count + " entries, current " + b.currentIndex + ", highlight " + b.highlight + "/"
                        + b.highlightedIndex + ", opens " + opens + ", closes " + closes : ""))
        switch (step) {
        case 0:
            if (!mainWindow.active)
                return
            if ("@SCREEN@" === "composition") {
                mainWindow.openComposition()
                gw = application.compositionGateway()
                gw.handleImportMediaFromEmptyTimeline(["@MASTER_URL@"])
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
            if ("@SCREEN@" === "composition" && (gw.loadingMaster || gw.clips.count !== 1))
                return
            var formats = item("fileFormatBox")
            for (var i = 0; i < formats.count; ++i)
                if (formats.entryText(i).indexOf(".mxf") === 0)
                    gw.selectedOfferedFileFormatIdx = i
            if (!gw.outputFormatHasLanguage)
                return fail("no IMF output")
            whole = box().count
            log("screen @SCREEN@, language " + language() + ", " + whole + " languages")
            plan = buildPlan()
            at = 0
            asked = false
            step = 2
            break
        case 2:
            if (at >= plan.length) {
                log("done")
                Qt.quit()
                step = 3
                return
            }
            var s = plan[at]
            if (!asked) {
                if (s.focus)
                    item(s.focus).forceActiveFocus()
                if (s.watch)
                    watch(item(s.watch))
                asked = true
                if (s.keys)
                    log("keys on " + mainWindow.title + "|" + s.keys)
                else
                    log("text on " + mainWindow.title + "|" + s.text)
                return
            }
            if (!s.ready())
                return
            if (s.done)
                s.done()
            at += 1
            asked = false
            break
        }
    }
}
