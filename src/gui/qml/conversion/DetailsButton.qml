import QtQuick 2.7
import "."

// The details toggle: an outlined panel with a filled bar on its left half.
Item {
    id: root

    property bool value: false
    signal clicked()

    width: 21
    height: 15

    readonly property color drawColor: root.value
        ? (mouse.pressed ? Style.color.buttonBgPrimaryPressed : mouse.containsMouse ? Style.color.buttonBgPrimaryHovered : Style.color.buttonBgPrimaryDefault)
        : (mouse.pressed ? Style.color.buttonBgIconPressed : mouse.containsMouse ? Style.color.buttonBgIconHovered : Style.color.buttonBgIconDefault)

    Rectangle {
        x: 3; y: 1; width: 15; height: 13
        radius: 2
        color: "transparent"
        border.width: 2
        border.color: root.drawColor
    }

    Rectangle {
        x: 4; y: 2; width: 8; height: 11
        color: root.drawColor
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
}
