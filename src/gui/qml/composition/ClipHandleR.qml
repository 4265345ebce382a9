import QtQuick 2.7
import "."

// The right trim handle of a selected clip: a rounded bar with a small grip.
Item {
    id: root

    property bool hovered: false
    readonly property bool rightSide: true

    width: 5

    Rectangle {
        width: 8
        height: parent.height
        x: root.rightSide ? parent.width - width : 0
        radius: 3
        color: root.hovered ? Style.color.clipHandleHoverBg : Style.color.clipBorderSelected

        Column {
            anchors.centerIn: parent
            spacing: 2
            Repeater {
                model: 3
                Rectangle { width: 2; height: 2; color: "white" }
            }
        }
    }
}
