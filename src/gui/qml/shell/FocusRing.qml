import QtQuick 2.7
import "."

// The ring drawn around a control while it has the keyboard focus.
Rectangle {
    objectName: "focusRing"
    property Item target: parent
    property real gap: 3

    x: -gap
    y: -gap
    width: target ? target.width + 2 * gap : 0
    height: target ? target.height + 2 * gap : 0
    radius: 4
    color: "transparent"
    border.width: 2
    border.color: Style.color.focusRing
    visible: target !== null && target.activeFocus
}
