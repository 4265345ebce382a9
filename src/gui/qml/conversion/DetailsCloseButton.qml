import QtQuick 2.7
import "."

// Closes the details panel.
Item {
    id: root

    signal clicked()

    width: 15
    height: 15

    Image {
        anchors.fill: parent
        source: "../images/iconDetailsClose.svg"
        opacity: mouse.containsMouse ? 0.7 : (mouse.pressed ? 0.8 : 0.5)
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
}
