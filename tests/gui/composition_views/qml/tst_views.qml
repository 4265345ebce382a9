import QtQuick 2.7
import QtTest 1.2
import "qrc:/qml"

Item {
    id: root
    width: 900
    height: 500

    StubGateway { id: stub }

    TimelineView {
        id: timeline
        gateway: stub
        width: 600
        height: 200
    }

    UniverseView {
        id: universe
        gateway: stub
        y: 200
        width: 600
        height: 98
    }

    MastersView {
        id: mastersView
        gateway: stub
        x: 620
        height: 400
    }

    CompositionOutputView {
        id: outputView
        gateway: stub
        y: 300
        width: 900
    }

    TestCase {
        name: "CompositionViews"
        when: windowShown

        function init() {
            stub.calls = []
            stub.selectedClipIndex = -1
            stub.hoveredClipIndex = -1
            stub.hoveredHandle = 0
            stub.insertSilenceSeparatorIndex = -1
            stub.insertClipSeparatorIndex = -1
            stub.empty = false
            stub.hidePopups()
        }

        function clipItem(i) { return findChild(timeline, "clipRepeater").itemAt(i) }

        function test_clipsFollowTheirRows() {
            var rows = [
                { x: 0, width: 300, silence: false, loading: false, startPad: true, endPad: false, name: "first" },
                { x: 324, width: 120, silence: true, loading: false, startPad: false, endPad: false, name: "Silence" },
                { x: 468, width: 400, silence: false, loading: true, startPad: false, endPad: true, name: "second" },
            ]
            compare(findChild(timeline, "clipRepeater").count, rows.length)
            for (var i = 0; i < rows.length; ++i) {
                var item = clipItem(i)
                var row = rows[i]
                compare(item.x, row.x, "x of clip " + i)
                compare(item.width, row.width, "width of clip " + i)
                compare(item.y, stub.clipsY)
                compare(item.height, stub.clipsHeight)
                compare(item.isSilence, row.silence)
                compare(item.name, row.name)
                compare(findChild(item, "loadBar").visible, row.loading, "load bar of clip " + i)
                compare(findChild(item, "startPadding").visible, row.startPad, "start padding of clip " + i)
                compare(findChild(item, "endPadding").visible, row.endPad, "end padding of clip " + i)
                compare(item.infoBox.trimmedStart, stub.clips.get(i).trimmedStart)
            }
            // A row that moves moves its clip.
            stub.clips.setProperty(1, "pos", 330)
            compare(clipItem(1).x, 330)
            stub.clips.setProperty(1, "pos", 324)
        }

        function test_selectionHoverAndInfoBoxFollowTheGateway() {
            compare(clipItem(0).selected, false)
            compare(clipItem(0).infoVisible, false)
            stub.selectedClipIndex = 0
            verify(clipItem(0).selected)
            verify(clipItem(0).infoVisible)
            verify(!clipItem(2).selected)
            stub.hoveredClipIndex = 2
            stub.hoveredHandle = 1
            verify(clipItem(2).hovered)
            compare(clipItem(2).handleHovered, 1)
            // The handle only counts on the hovered clip.
            compare(clipItem(0).handleHovered, 0)
            // A narrow clip hides its times even when selected.
            stub.clips.setProperty(0, "size", 40)
            verify(!clipItem(0).infoVisible)
            stub.clips.setProperty(0, "size", 300)
        }

        function test_separatorsAndTheirInsertStates() {
            var repeater = findChild(timeline, "separatorRepeater")
            compare(repeater.count, 2)
            compare(repeater.itemAt(0).x, 300)
            compare(repeater.itemAt(1).x, 444)
            compare(repeater.itemAt(0).width, stub.separatorSize)
            stub.insertSilenceSeparatorIndex = 1
            verify(repeater.itemAt(1).insertSilence)
            verify(findChild(repeater.itemAt(1), "silenceTarget").visible)
            verify(!findChild(repeater.itemAt(1), "bar").visible)
            stub.insertClipSeparatorIndex = 0
            verify(repeater.itemAt(0).insertClip)
            verify(!repeater.itemAt(0).insertSilence)
        }

        function test_markerAndDragGhost() {
            var marker = findChild(timeline, "marker")
            compare(marker.x, stub.markerPos)
            verify(marker.visible)
            compare(findChild(timeline, "markerTimeCode").text, stub.markerTimeCode)
            stub.markerInClip = false
            verify(!findChild(timeline, "markerTimeCode").visible)
            stub.markerInClip = true

            var ghost = findChild(timeline, "dragGhost")
            var preview = findChild(timeline, "trimPreview")
            verify(!ghost.visible)
            stub.selectedClip = { pos: 468, size: 400, name: "second", isSilence: false }
            stub.dragPos = 77
            stub.dragDirection = 1
            verify(ghost.visible)
            verify(!preview.visible)
            compare(ghost.x, 77)
            compare(ghost.width, 400)
            stub.trimSide = -1
            verify(!ghost.visible)
            verify(preview.visible)
            compare(preview.x, 468)
            stub.trimSide = 0
            stub.dragDirection = 0
        }

        function test_popupsOpenAndAcceptIntoTheGateway_data() {
            return [
                { tag: "trim", signal: "showTrimPopup", args: ["01:00:01:00", "01:00:04:00"], title: "title:trim",
                  call: "setTrimmedStartEnd", values: ["01:00:01:00", "01:00:04:00"] },
                { tag: "trim start", signal: "showTrimStartPopup", args: ["01:00:01:00"], title: "title:trim_start",
                  call: "setTrimmedStart", values: ["01:00:01:00"] },
                { tag: "trim end", signal: "showTrimEndPopup", args: ["01:00:04:00"], title: "title:trim_end",
                  call: "setTrimmedEnd", values: ["01:00:04:00"] },
                { tag: "split", signal: "showSplitPopup", args: ["01:00:02:00"], title: "title:split",
                  call: "split", values: ["01:00:02:00"] },
                { tag: "length", signal: "showEditLengthPopup", args: ["00:00:02:00"], title: "title:change_length",
                  call: "setLength", values: ["00:00:02:00"] },
            ]
        }

        function test_popupsOpenAndAcceptIntoTheGateway(data) {
            var args = [40, 30].concat(data.args)
            stub[data.signal].apply(stub, args)
            var popup = timeline.popup
            verify(popup !== null)
            compare(popup.title, data.title)
            compare(popup.x, 40)
            compare(popup.y, 30)
            compare(popup.frameRate, stub.sourceFrameRate)
            popup.doAccept()
            var calls = stub.callsOf(data.call)
            compare(calls.length, 1)
            for (var i = 0; i < data.values.length; ++i)
                compare(calls[0][i + 1], data.values[i])
            stub.hidePopups()
            compare(timeline.popup, null)
        }

        function test_aPopupNearTheEdgesOpensLeftAndAbove() {
            stub.showTrimPopup(590, 190, "01:00:01:00", "01:00:04:00")
            var popup = timeline.popup
            verify(popup !== null)
            compare(popup.x, 590 - popup.width)
            compare(popup.y, 190 - popup.height)
        }

        function test_aCancelledPopupTellsTheGateway() {
            stub.showSeparatorPopup(40, 30)
            var popup = timeline.popup
            popup.doCancel()
            var calls = stub.callsOf("cancelPopup")
            verify(calls.length >= 1)
            compare(calls[calls.length - 1][1], true)
        }

        function test_clipContextMenuEntries() {
            stub.selectedClipCanBeSplit = false
            stub.selectedClipCanBeReset = true
            stub.showClipContextMenu(100, 50)
            var menu = timeline.popup
            verify(menu !== null)
            compare(stub.callsOf("setPopupLocation")[0].slice(1), [100, 50])
            verify(!findChild(menu, "splitItem").enabled)
            verify(findChild(menu, "resetItem").enabled)
            stub.selectedClipCanBeSplit = true
            verify(findChild(menu, "splitItem").enabled)
            findChild(menu, "removeItem").clicked()
            compare(stub.callsOf("handleContextRemove").length, 1)
            stub.showSilenceContextMenu(100, 50)
            findChild(timeline.popup, "editLengthItem").clicked()
            compare(stub.callsOf("handleContextEditLength").length, 1)
        }

        function test_pressesReachTheGateway_data() {
            return [
                { tag: "left", button: Qt.LeftButton, modifiers: Qt.NoModifier, right: false },
                { tag: "right", button: Qt.RightButton, modifiers: Qt.NoModifier, right: true },
                { tag: "control left", button: Qt.LeftButton, modifiers: Qt.ControlModifier, right: true },
            ]
        }

        function test_pressesReachTheGateway(data) {
            mousePress(timeline, 150, 90, data.button, data.modifiers)
            mouseRelease(timeline, 150, 90, data.button, data.modifiers)
            var presses = stub.callsOf("handleMouseAreaPressed")
            compare(presses.length, 1)
            compare(presses[0][1], 150)
            compare(presses[0][2], 90)
            compare(presses[0][3], data.right)
            compare(stub.callsOf("handleMouseAreaReleased").length, 1)
        }

        function test_wheelWithControlZooms() {
            mouseWheel(timeline, 150, 90, 0, 120, Qt.NoButton, Qt.ControlModifier)
            mouseWheel(timeline, 150, 90, 0, -120, Qt.NoButton, Qt.ControlModifier)
            compare(stub.callsOf("handleMenuZoomIn").length, 1)
            compare(stub.callsOf("handleMenuZoomOut").length, 1)
            // Without Control it scrolls instead.
            mouseWheel(timeline, 150, 90, 0, -120)
            compare(stub.callsOf("handleMenuZoomOut").length, 1)
        }

        function test_universeSegmentsAndOutputRow() {
            var repeater = findChild(universe, "segmentRepeater")
            compare(repeater.count, 3)
            compare(repeater.itemAt(1).x, 100)
            compare(repeater.itemAt(1).width, 40)
            compare(findChild(universe, "strip").width, universe.width - 20)
            compare(findChild(universe, "durationText").text, stub.universeDurationTimeCode)
            compare(findChild(universe, "endText").text, stub.universeEndTimeCode)
            compare(findChild(universe, "sourceStartField").text, stub.sourceStartTime)
            verify(findChild(universe, "outputRow").visible)
            verify(!findChild(universe, "ffoaField").enabled)
            stub.empty = true
            verify(!findChild(universe, "outputRow").visible)
            stub.empty = false
            mousePress(repeater.itemAt(2), 5, 5)
            compare(stub.callsOf("handleSegmentSelection")[0][1], 2)
        }

        function test_mastersPanelStartsCollapsedAndShowsCards() {
            compare(mastersView.width, 30)
            compare(mastersView.expanded, false)
            var list = findChild(mastersView, "mastersList")
            compare(list.count, 2)
            mastersView.toggle()
            tryCompare(mastersView, "width", 230)
            list.forceLayout()
            // The cancel button exists only on the card whose master is loading.
            var loaded = list.itemAtIndex(0)
            var loading = list.itemAtIndex(1)
            verify(findChild(loaded, "infoLine").visible)
            verify(!findChild(loaded, "cancelButton").visible)
            verify(findChild(loading, "cancelButton").visible)
            verify(!findChild(loading, "infoLine").visible)
            stub.selectedIndex = 1
            verify(loading.selected)
            mastersView.toggle()
            tryCompare(mastersView, "width", 30)
        }

        function test_primaryMasterChoiceAndConvert() {
            var primary = findChild(outputView, "primaryMasterBox")
            stub.masterNamesFromClips = ["first"]
            verify(primary.readOnly)
            stub.masterNamesFromClips = ["first", "second"]
            verify(!primary.readOnly)
            verify(stub.callsOf("updatePrimaryMasterIndex").length >= 1)
            stub.outputFormatHasLanguage = false
            verify(!findChild(outputView, "languageBox").enabled)

            var convert = findChild(outputView, "convertButton")
            stub.validOutput = false
            convert.clicked()
            compare(stub.callsOf("hasValidOutputParameters").length, 1)
            compare(stub.callsOf("handleConvertOutputFilenameSelector").length, 0)
            stub.validOutput = true
            convert.clicked()
            compare(stub.callsOf("handleConvertOutputFilenameSelector").length, 1)
            compare(stub.callsOf("handleConvertOutputFilenameSelector")[0][1], false)
            stub.empty = true
            verify(!findChild(outputView, "fileFormatBox").enabled)
        }
    }
}
