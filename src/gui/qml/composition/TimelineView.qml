import QtQuick 2.7
import QtQuick.Window 2.2
import QtQuick.Controls 2.0
import "."

// The scrollable row of clips and separators, with the marker, the trim preview, the drag
// ghost, the popups and the context menus. Every position comes from the gateway.
Item {
    id: root

    property var gateway: application.compositionGateway()
    property var popup: null
    readonly property bool containsDrag: dropArea.containsDrag
    readonly property alias flickable: flick
    readonly property var noClip: ({})

    clip: true

    // From the keyboard: Tab reaches the clips, Left and Right (Home and End) choose one; the
    // menus' keys then trim, split, add silence or remove it. Taking the focus changes nothing:
    // it may come back from a popup in the middle of the gateway's own work.
    activeFocusOnTab: root.gateway.clips.count > 0
    Keys.onPressed: {
        var selected = root.gateway.selectedClipIndex
        if (event.key === Qt.Key_Left)
            root.gateway.handleSelectClip(selected < 0 ? root.gateway.clips.count - 1 : selected - 1)
        else if (event.key === Qt.Key_Right)
            root.gateway.handleSelectClip(selected < 0 ? 0 : selected + 1)
        else if (event.key === Qt.Key_Home)
            root.gateway.handleSelectClip(0)
        else if (event.key === Qt.Key_End)
            root.gateway.handleSelectClip(root.gateway.clips.count - 1)
        else
            return
        event.accepted = true
    }

    FocusRing {
        // Drawn inside: the timeline clips what lies past its edges.
        gap: -2
        z: 10
    }

    function placePopup(item, px, py) {
        var x = px
        var y = py
        if (x + item.width > root.width)
            x -= item.width
        if (y + item.height > root.height)
            y -= item.height
        item.x = x
        item.y = y
        item.visible = true
    }

    function destroyPopup() {
        if (popup) {
            // The keyboard goes back to the clips from a popup that had it, unless it went on to
            // another control: a field gives the focus up when Return or Escape ends its editing,
            // and it falls to the window's frame.
            var focused = Window.activeFocusItem
            var hadFocus = popup.wasFocused === true && (!focused || !focused.activeFocusOnTab)
            for (var it = focused; it; it = it.parent)
                hadFocus = hadFocus || it === popup
            // A popup that loses its focus takes that for a click elsewhere and cancels: this one
            // is closed already.
            if (popup.refilling !== undefined)
                popup.refilling = true
            popup.destroy()
            popup = null
            if (hadFocus)
                root.forceActiveFocus()
        }
    }

    function openTimeCodePopup(px, py, props, acceptFn) {
        destroyPopup()
        props.gateway = root.gateway
        props.frameRate = root.gateway.sourceFrameRate
        props.visible = false
        var created = timeCodePopupComponent.createObject(root, props)
        if (!created)
            return
        created.accepted.connect(acceptFn)
        created.canceled.connect(function() { root.gateway.cancelPopup(true) })
        popup = created
        placePopup(created, px, py)
    }

    function openMenu(component, px, py) {
        destroyPopup()
        root.gateway.setPopupLocation(px, py)
        var created = component.createObject(root, { gateway: root.gateway, visible: false })
        if (!created)
            return
        popup = created
        placePopup(created, px, py)
    }

    function warn(title, message) {
        utility.showWarning(null, title, message)
    }

    Connections {
        target: root.gateway
        function onHidePopups() { root.destroyPopup() }
        function onJumpToPos(pos) { scrollAnimation.stop(); flick.contentX = pos }
        function onScrollToPos(pos) {
            scrollAnimation.stop()
            scrollAnimation.to = pos
            scrollAnimation.start()
        }
        function onStopScrollAnimation() { scrollAnimation.stop() }
        function onShowTrimPopup(px, py, startValue, endValue) {
            root.openTimeCodePopup(px, py, { title: qsTr("title:trim"), label1: qsTr("label:from"),
                                             label2: qsTr("label:to"), button: qsTr("button:trim"),
                                             value1: startValue, value2: endValue },
                                   function(v1, v2) { root.gateway.setTrimmedStartEnd(v1, v2) })
        }
        function onShowTrimStartPopup(px, py, value) {
            root.openTimeCodePopup(px, py, { title: qsTr("title:trim_start"), label1: qsTr("label:start"),
                                             button: qsTr("button:trim"), value1: value },
                                   function(v1, v2) { root.gateway.setTrimmedStart(v1) })
        }
        function onShowTrimEndPopup(px, py, value) {
            root.openTimeCodePopup(px, py, { title: qsTr("title:trim_end"), label1: qsTr("label:end"),
                                             button: qsTr("button:trim"), value1: value },
                                   function(v1, v2) { root.gateway.setTrimmedEnd(v1) })
        }
        function onShowSeparatorPopup(px, py) {
            root.openTimeCodePopup(px, py, { title: qsTr("title:insert_silence"), label1: qsTr("label:length"),
                                             button: qsTr("button:insert"), value1: "" },
                                   function(v1, v2) { root.gateway.insertSilence(v1) })
        }
        function onShowSplitPopup(px, py, value) {
            root.openTimeCodePopup(px, py, { title: qsTr("title:split"), label1: qsTr("label:location"),
                                             button: qsTr("button:split"), value1: value },
                                   function(v1, v2) { root.gateway.split(v1) })
        }
        function onShowEditLengthPopup(px, py, value) {
            root.openTimeCodePopup(px, py, { title: qsTr("title:change_length"), label1: qsTr("label:length"),
                                             button: qsTr("button:change"), value1: value },
                                   function(v1, v2) { root.gateway.setLength(v1) })
        }
        function onShowClipContextMenu(px, py) { root.openMenu(clipMenuComponent, px, py) }
        function onShowSilenceContextMenu(px, py) { root.openMenu(silenceMenuComponent, px, py) }
        function onShowInvalidClipLengthPopup() {
            root.warn(qsTr("warning:invalid_clip_length"), qsTr("message:clip_length_under_1_frame"))
        }
        function onShowInvalidClipTrimStartPopup() {
            root.warn(qsTr("warning:invalid_clip_length"), qsTr("message:clip_trimmed_start_before_master"))
        }
        function onShowInvalidClipTrimEndPopup() {
            root.warn(qsTr("warning:invalid_clip_length"), qsTr("message:clip_trimmed_end_more_than_length"))
        }
        function onShowInvalidSilenceLengthPopup() {
            root.warn(qsTr("warning:adding_silence"), qsTr("message:silence_length_under_1_frame"))
        }
    }

    Flickable {
        id: flick
        objectName: "timelineFlickable"
        anchors.fill: parent
        contentWidth: root.gateway.totalClipsSize
        contentHeight: height
        interactive: !root.gateway.popupOpened
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.HorizontalFlick
        onContentXChanged: root.gateway.handleFlickableScrolled(contentX)
        onWidthChanged: {
            root.gateway.setFlickableWidth(width)
            if (root.gateway.popupOpened)
                root.gateway.cancelPopup(true)
        }
        onHeightChanged: {
            root.gateway.setFlickableHeight(height)
            if (root.gateway.popupOpened)
                root.gateway.cancelPopup(true)
        }
        Component.onCompleted: {
            root.gateway.setFlickableWidth(width)
            root.gateway.setFlickableHeight(height)
        }

        NumberAnimation {
            id: scrollAnimation
            target: flick
            property: "contentX"
            duration: 300
            easing.type: Easing.InOutQuad
        }

        Rectangle {
            objectName: "marker"
            x: root.gateway.markerPos
            width: 1
            height: Math.max(0, flick.height - 24)
            color: Style.color.playheadLineColor
            visible: root.gateway.markerVisible
        }

        Repeater {
            id: clipRepeater
            objectName: "clipRepeater"
            model: root.gateway.clips
            Clip {
                readonly property bool dragging: root.gateway.dragDirection !== 0
                x: model.pos
                y: root.gateway.clipsY
                width: model.size
                height: root.gateway.clipsHeight
                name: model.name
                isSilence: model.isSilence
                loading: model.loading
                loadProgress: model.loadProgress
                isStartPadded: model.isStartPadded
                isEndPadded: model.isEndPadded
                selected: index === root.gateway.selectedClipIndex
                hovered: index === root.gateway.hoveredClipIndex
                handleHovered: hovered ? root.gateway.hoveredHandle : 0
                infoVisible: (selected || hovered) && width > 45
                infoBox.trimmedStart: model.trimmedStart
                infoBox.trimmedEnd: model.trimmedEnd
                infoBox.trimmedLength: model.trimmedLength
                infoBox.targetStart: model.targetStart
                infoBox.targetEnd: model.targetEnd
                opacity: selected && dragging ? (isSilence ? 0.4 : 0.24) : 1
                Behavior on x {
                    enabled: (root.gateway.dragDirection !== 0 && index !== root.gateway.selectedClipIndex)
                             || root.gateway.animateEnabled
                    NumberAnimation { duration: 300; easing.type: Easing.InOutQuad }
                }
                Behavior on width {
                    enabled: root.gateway.animateEnabled
                    NumberAnimation { duration: 300; easing.type: Easing.InOutQuad }
                }
            }
        }

        Repeater {
            id: separatorRepeater
            objectName: "separatorRepeater"
            model: root.gateway.separators
            Separator {
                x: model.pos
                y: root.gateway.clipsY
                width: root.gateway.separatorSize
                height: root.gateway.clipsHeight
                insertSilence: index === root.gateway.insertSilenceSeparatorIndex
                insertClip: index === root.gateway.insertClipSeparatorIndex
                Behavior on x {
                    enabled: (root.gateway.dragDirection !== 0 && !insertSilence && !insertClip)
                             || root.gateway.animateEnabled
                    NumberAnimation { duration: 300; easing.type: Easing.InOutQuad }
                }
            }
        }

        Clip {
            objectName: "trimPreview"
            readonly property var record: root.gateway.selectedClip || root.noClip
            visible: root.gateway.dragDirection !== 0 && root.gateway.trimSide !== 0
            opacity: 0.64
            selected: true
            x: record.pos !== undefined ? record.pos : 0
            y: root.gateway.clipsY
            width: record.size !== undefined ? record.size : 0
            height: root.gateway.clipsHeight
            name: record.name !== undefined ? record.name : ""
            isSilence: record.isSilence === true
            isStartPadded: record.isStartPadded === true
            isEndPadded: record.isEndPadded === true
        }

        OrvText {
            objectName: "markerTimeCode"
            x: root.gateway.markerPos + 6
            y: root.gateway.clipsY + root.gateway.clipsHeight
            height: 24
            monospace: true
            text: root.gateway.markerTimeCode
            font.pointSize: Style.pointSize.markerTimecode
            opacity: Style.opacity.markerText
            visible: root.gateway.markerVisible && root.gateway.markerInClip
        }

        ScrollBar.horizontal: OrvScrollBar {
            enabled: !root.gateway.popupOpened
            policy: ScrollBar.AlwaysOn
            onActiveChanged: if (!active) flick.contentX = Math.round(flick.contentX)
        }
    }

    Clip {
        objectName: "dragGhost"
        readonly property var record: root.gateway.selectedClip || root.noClip
        visible: root.gateway.dragDirection !== 0 && root.gateway.trimSide === 0
        opacity: 0.64
        selected: true
        x: root.gateway.dragPos
        y: root.gateway.clipsY
        width: record.size !== undefined ? record.size : 0
        height: root.gateway.clipsHeight
        name: record.name !== undefined ? record.name : ""
        isSilence: record.isSilence === true
    }

    Timer {
        interval: 100
        repeat: true
        running: root.gateway.flickDistance !== 0
        onTriggered: flick.flick(root.gateway.flickDistance, 0)
    }

    MouseArea {
        id: mouseArea
        anchors.fill: flick
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        hoverEnabled: true
        cursorShape: root.gateway.hoveredHandle !== 0 ? Qt.SplitHCursor : Qt.ArrowCursor
        onEntered: root.gateway.handleMouseAreaMouseEntered()
        onExited: root.gateway.handleMouseAreaMouseExited()
        onPressed: {
            if ((mouse.buttons & Qt.LeftButton) && (mouse.buttons & Qt.RightButton)) {
                mouse.accepted = false
                return
            }
            flick.forceActiveFocus()
            mouse.accepted = root.gateway.handleMouseAreaPressed(
                        mouse.x, mouse.y,
                        mouse.button === Qt.RightButton || (mouse.modifiers & Qt.ControlModifier) !== 0)
        }
        onReleased: root.gateway.handleMouseAreaReleased(mouse.x, mouse.y)
        onPositionChanged: root.gateway.handleMouseAreaPositionChanged(mouse.x, mouse.y, pressed)
        onWheel: {
            if (root.gateway.popupOpened)
                return
            var delta = Math.abs(wheel.angleDelta.x) > Math.abs(wheel.angleDelta.y) ? wheel.angleDelta.x
                                                                                    : wheel.angleDelta.y
            if (wheel.modifiers & Qt.ControlModifier) {
                if (delta > 0)
                    root.gateway.handleMenuZoomIn()
                else
                    root.gateway.handleMenuZoomOut()
            } else {
                flick.flick(delta * 100, 0)
            }
        }
    }

    DropArea {
        id: dropArea
        anchors.fill: flick
        enabled: !root.gateway.enableModalMode
        function dragText(drag) {
            return drag.source && drag.source.filename !== undefined ? drag.source.filename : drag.text
        }
        onEntered: drag.accepted = root.gateway.handleDropAreaEntered(dragText(drag))
        onPositionChanged: root.gateway.handleDropAreaPositionChanged(drag.x, drag.y, dragText(drag))
        onDropped: drop.accepted = root.gateway.handleDropAreaDropped(drop.x, drop.y, dragText(drop))
        onExited: root.gateway.handleDropAreaExited()
    }

    Component {
        id: timeCodePopupComponent
        TimeCodePopup {}
    }
    Component {
        id: clipMenuComponent
        ClipContextMenu {}
    }
    Component {
        id: silenceMenuComponent
        SilenceContextMenu {}
    }
}
