import QtQuick 2.7
import "."

// A count in a circle that pulses whenever the count changes.
Item {
    id: root

    property int count: 0

    width: 20
    height: 20

    onCountChanged: pulse.restart()

    Rectangle {
        id: ring
        anchors.centerIn: parent
        width: 20
        height: width
        radius: width / 2
        color: Style.color.counterCircleBg
        opacity: 0
    }

    ParallelAnimation {
        id: pulse
        NumberAnimation { target: ring; property: "width"; from: 20; to: 40; duration: 300 }
        NumberAnimation { target: ring; property: "opacity"; from: 1; to: 0; duration: 300 }
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Style.color.counterCircleBg
        OrvText {
            anchors.centerIn: parent
            text: root.count
        }
    }
}
