import QtQuick 2.7
import QtQuick.Controls 2.0
import "."
import com.orvane.components 1.0

// An empty area that accepts drops: a dashed outline, an image, a header and an action text.
Rectangle {
    id: root

    property bool receivingDrop: false
    property alias iconSource: icon.source
    property alias headerText: header.text
    property alias actionText: action.text
    readonly property bool hovered: hoverArea.containsMouse

    anchors.fill: parent
    anchors.margins: 10
    radius: 3
    color: receivingDrop ? "#293439" : hovered ? Style.color.defaultBgHovered : Style.color.defaultBg
    border.width: 2
    border.color: receivingDrop ? Style.color.emptyDragAreaHoveredBorder : Style.color.emptyDragAreaBorder
    Behavior on color { ColorAnimation { duration: Style.animationTiming.colorChange } }

    DashRect {
        anchors.fill: parent
        color: root.color
    }

    Image {
        id: icon
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -height / 4
    }

    Row {
        anchors.top: icon.bottom
        anchors.topMargin: 20
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4
        OrvText {
            id: header
            font.pointSize: Style.fontSize.header
            color: Style.color.tertiaryText
        }
        OrvText {
            id: action
            font.pointSize: Style.fontSize.header
            font.underline: true
            color: root.hovered && !root.receivingDrop ? Style.color.secondaryText : Style.color.tertiaryText
            Behavior on color { ColorAnimation { duration: Style.animationTiming.colorChange } }
        }
    }

    // Tracks the pointer only; every click and move reaches the items below.
    MouseArea {
        id: hoverArea
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        cursorShape: Qt.PointingHandCursor
    }
}
