import QtQuick 2.12
import QtQuick.Controls 2.0
import "."

// The collapsible masters panel on the left of the composition screen: a card per imported
// master, dragged onto the timeline to add it as a clip.
Item {
    id: root

    property var gateway: application.compositionGateway()
    property bool expanded: false
    property int hoveredIndex: -1
    property real hoveredX: 0
    property real hoveredY: 0
    property bool cancelHovered: false
    property var popup: null
    readonly property var curve: [0.25, 0.1, 0, 1, 1, 1]
    readonly property alias list: list
    readonly property bool receivingDrop: dropArea.containsDrag

    width: expanded ? 230 : 30
    clip: true
    Behavior on width { NumberAnimation { duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve } }

    function toggle() {
        expanded = !expanded
    }

    function selectFromKeyboard(index) {
        var i = Math.max(0, Math.min(root.gateway.masters.count - 1, index))
        if (i < 0)
            return
        root.gateway.handleSelectMaster(i, 0, 0, false)
        list.positionViewAtIndex(i, ListView.Contain)
    }

    function destroyPopup() {
        if (popup) {
            popup.destroy()
            popup = null
        }
    }

    Connections {
        target: root.gateway
        function onShowMasterContextMenu(popupX, popupY) {
            root.destroyPopup()
            root.gateway.setPopupLocation(list.x + list.width, popupY)
            var menu = menuComponent.createObject(root, { gateway: root.gateway, visible: false })
            if (!menu)
                return
            var x = popupX
            var y = popupY
            if (x + menu.width > root.width)
                x -= menu.width
            if (y + menu.height > root.height)
                y -= menu.height
            menu.x = x
            menu.y = y
            menu.removeSelected.connect(function() { root.gateway.handleContextRemoveMaster() })
            root.popup = menu
            menu.visible = true
        }
        function onHidePopups() { root.destroyPopup() }
    }

    Rectangle {
        id: background
        width: parent.width
        height: root.expanded ? 30 : parent.height
        color: backgroundArea.pressed ? Style.color.sidePanelBgPressed
                                      : backgroundArea.containsMouse || chevronArea.containsMouse
                                        ? Style.color.sidePanelBgHovered : Style.color.sidePanelBg
        Behavior on color { ColorAnimation { duration: Style.animationTiming.colorChange } }
        MouseArea {
            id: backgroundArea
            anchors.fill: parent
            hoverEnabled: true
            onReleased: if (containsMouse) root.toggle()
        }
    }

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: background.height
        color: Style.color.sidePanelBg
        visible: root.expanded
    }

    Row {
        id: header
        x: root.expanded ? 10 : -200
        y: 5
        height: 20
        spacing: 6
        opacity: root.expanded ? Style.opacity.mastersViewHeader : 0
        Behavior on x { NumberAnimation { duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve } }
        Behavior on opacity { NumberAnimation { duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve } }
        OrvText { anchors.verticalCenter: parent.verticalCenter; text: qsTr("header:master_files"); color: Style.color.primaryText }
        CounterCircle { anchors.verticalCenter: parent.verticalCenter; count: root.gateway.masters.count }
    }

    Row {
        id: verticalHeader
        spacing: 6
        rotation: -90
        transformOrigin: Item.TopLeft
        x: 5
        y: 40 + width
        opacity: root.expanded ? 0 : Style.opacity.mastersViewHeader
        Behavior on opacity { NumberAnimation { duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve } }
        CounterCircle { anchors.verticalCenter: parent.verticalCenter; count: root.gateway.masters.count; rotation: 90 }
        OrvText { anchors.verticalCenter: parent.verticalCenter; text: qsTr("header:master_files"); color: Style.color.primaryText }
    }

    Rectangle {
        id: chevron
        objectName: "chevron"
        width: 20
        height: 20
        radius: 10
        y: 5
        x: root.expanded ? 200 : 5
        rotation: root.expanded ? 180 : 0
        color: chevronArea.containsMouse ? Style.color.iconCircleBgHoverState : Style.color.iconCircleBgDefaultState
        border.width: 1
        border.color: Style.color.iconCircleBorderDefaultState
        Behavior on x { NumberAnimation { duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve } }
        Behavior on rotation { NumberAnimation { duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve } }
        Image {
            anchors.centerIn: parent
            width: 10
            height: 10
            sourceSize: Qt.size(10, 10)
            source: "../images/iconChevron.svg"
        }
        MouseArea {
            id: chevronArea
            anchors.fill: parent
            hoverEnabled: true
            onReleased: if (containsMouse) root.toggle()
        }
    }

    ListView {
        id: list
        objectName: "mastersList"
        x: root.expanded ? 10 : -220
        y: 35
        width: 210
        height: Math.max(0, root.height - y - 15)
        spacing: 10
        clip: true
        interactive: false
        opacity: root.expanded ? 1 : 0
        model: root.gateway.masters
        // From the keyboard: Tab reaches the list (and opens the panel), Up and Down choose a
        // master, Return or Space places it on the timeline.
        activeFocusOnTab: root.gateway.masters.count > 0
        onActiveFocusChanged: if (activeFocus) root.expanded = true
        Keys.onUpPressed: root.selectFromKeyboard(root.gateway.selectedIndex < 0 ? root.gateway.masters.count - 1
                                                                                 : root.gateway.selectedIndex - 1)
        Keys.onDownPressed: root.selectFromKeyboard(root.gateway.selectedIndex + 1)
        Keys.onPressed: {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                event.accepted = true
                if (root.gateway.selectedIndex >= 0)
                    root.gateway.handleMenuAddToTimeline()
            }
        }
        Behavior on x { NumberAnimation { duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve } }
        Behavior on opacity {
            SequentialAnimation {
                PauseAnimation { duration: root.expanded ? 100 : 0 }
                NumberAnimation { duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
            }
        }

        delegate: Master {
            width: list.width
            name: model.name
            filename: model.filename
            filetype: model.filetype
            framerate: model.framerate
            samplerate: model.samplerate
            ffoa: model.ffoa
            loading: model.loading
            loadProgress: model.loadProgress
            selected: index === root.gateway.selectedIndex
            opacity: selected && dragArea.drag.active ? 0.7 : 1
            onHoveredChanged: {
                if (hovered) {
                    root.hoveredIndex = index
                    root.hoveredX = x - list.contentX + list.x
                    root.hoveredY = y - list.contentY + list.y
                } else if (root.hoveredIndex === index) {
                    root.hoveredIndex = -1
                }
            }
            onCancelHoveredChanged: root.cancelHovered = cancelHovered
        }

        ScrollBar.vertical: OrvScrollBar {
            policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            onActiveChanged: if (!active) list.contentY = Math.round(list.contentY)
        }
    }

    FocusRing {
        target: list
        x: list.x - gap
        y: list.y - gap
        visible: list.activeFocus
    }

    MastersViewEmpty {
        objectName: "mastersEmpty"
        anchors.fill: list
        visible: root.expanded && root.gateway.masters.count === 0
        receivingDrop: dropArea.containsDrag
    }

    Master {
        id: dragCard
        objectName: "dragCard"
        readonly property var record: root.gateway.selectedMaster || ({})
        width: list.width
        opacity: 0.7
        visible: Drag.active
        name: record.name !== undefined ? record.name : ""
        filename: record.filename !== undefined ? record.filename : ""
        filetype: record.filetype !== undefined ? record.filetype : ""
        framerate: record.framerate !== undefined ? record.framerate : ""
        samplerate: record.samplerate !== undefined ? record.samplerate : ""
        ffoa: record.ffoa !== undefined ? record.ffoa : ""
        Drag.active: dragArea.drag.active
        Drag.source: dragCard
        Drag.hotSpot.x: dragArea.grabX
        Drag.hotSpot.y: dragArea.grabY
    }

    HoverHandler {
        onHoveredChanged: {
            if (hovered)
                root.gateway.handleMouseAreaMouseEntered()
            else
                root.gateway.handleMouseAreaMouseExited()
        }
    }

    MouseArea {
        id: dragArea
        property real grabX: 0
        property real grabY: 0
        anchors.fill: list
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        enabled: root.expanded && root.hoveredIndex !== -1
        drag.target: dragCard
        onPressed: {
            if ((mouse.buttons & Qt.LeftButton) && (mouse.buttons & Qt.RightButton)) {
                mouse.accepted = false
                return
            }
            root.forceActiveFocus()
            dragCard.x = root.hoveredX
            dragCard.y = root.hoveredY
            grabX = mouse.x + list.x - root.hoveredX
            grabY = mouse.y + list.y - root.hoveredY
            root.gateway.handleSelectMaster(root.hoveredIndex, mouse.x, mouse.y, mouse.button === Qt.RightButton)
        }
        onReleased: {
            if (root.cancelHovered)
                root.gateway.handleCancelMasterLoad(root.hoveredIndex, false)
            dragCard.Drag.drop()
        }
        drag.onActiveChanged: root.gateway.handleMasterDragActive(drag.active)
    }

    DropArea {
        id: dropArea
        anchors.fill: parent
        enabled: !root.gateway.enableModalMode
        function dragText(drag) {
            return drag.source && drag.source.filename !== undefined ? drag.source.filename : drag.text
        }
        onEntered: drag.accepted = root.gateway.handleDropAreaEntered(dragText(drag))
        onDropped: drop.accepted = root.gateway.handleMasterListDropped(drop.x, drop.y, drop.text)
    }

    Component {
        id: menuComponent
        MasterContextMenu {}
    }
}
