import QtQuick 2.7
import "."
import com.orvane.components 1.0

// The masters panel before any master: a dashed drop target with a hint.
Rectangle {
    id: root

    property bool receivingDrop: false
    readonly property bool hovered: hoverArea.containsMouse

    radius: 3
    border.width: 2
    border.color: receivingDrop ? Style.color.emptyDragAreaHoveredBorder : Style.color.emptyDragAreaBorder
    color: receivingDrop ? "#293439" : hovered ? Style.color.defaultBgHovered : Style.color.sidePanelBg
    Behavior on color { ColorAnimation { duration: Style.animationTiming.colorChange } }

    DashRect {
        anchors.fill: parent
        color: root.color
    }

    Rectangle {
        id: iconBox
        width: 50
        height: 50
        radius: 2
        color: Style.color.areaOnBg
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -30
        Image {
            anchors.centerIn: parent
            width: 16
            height: 22
            sourceSize: Qt.size(16, 22)
            source: "../images/iconDropHere.svg"
        }
    }

    OrvText {
        anchors.top: iconBox.bottom
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 20
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: Style.color.secondaryText
        opacity: Style.opacity.mastersViewEmptyText
        text: qsTr("label:masterslist_empty")
    }

    // Shows the pointing hand only; every mouse event reaches the panel below.
    MouseArea {
        id: hoverArea
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        cursorShape: Qt.PointingHandCursor
    }
}
