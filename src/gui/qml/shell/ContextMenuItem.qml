import QtQuick 2.7
import "."

Rectangle {
    id: root

    property alias text: label.text
    property bool focusOnClick: true
    readonly property bool hover: mouse.containsMouse
    readonly property bool press: mouse.pressed && mouse.containsMouse

    signal clicked()

    height: 24
    width: parent ? Math.max(parent.width, label.implicitWidth + 20) : label.implicitWidth + 20
    color: press ? Style.color.contextMenuItemBgPressed
                 : hover ? Style.color.contextMenuItemBgHover : Style.color.contextMenuItemBgDefault

    OrvText {
        id: label
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        color: Style.color.primaryText
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: {
            if (root.focusOnClick)
                root.forceActiveFocus()
            root.clicked()
        }
    }
}
