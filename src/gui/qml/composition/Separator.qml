import QtQuick 2.7
import "."

// The gap between two clips: a thin bar, highlighted where a drop would insert a clip, or the
// insert-silence target with its plus sign.
Item {
    id: root

    property bool insertSilence: false
    property bool insertClip: false
    property bool pressed: false

    Rectangle {
        objectName: "bar"
        visible: !root.insertSilence
        width: 4
        anchors.horizontalCenter: parent.horizontalCenter
        y: 24 + 12
        height: Math.max(0, parent.height - 24 - 24)
        radius: 2
        color: root.insertClip ? Style.color.separatorInsertClip : Style.color.separatorDefault
    }

    Rectangle {
        objectName: "silenceTarget"
        visible: root.insertSilence
        width: 9
        anchors.horizontalCenter: parent.horizontalCenter
        y: 24 + 12
        height: Math.max(0, parent.height - 24 - 24)
        radius: 3
        border.width: 1
        color: root.pressed ? Style.color.separatorInsertSilencePressedBg : Style.color.separatorInsertSilenceBg
        border.color: root.pressed ? Style.color.separatorInsertSilencePressedFg : Style.color.separatorInsertSilenceFg
        Rectangle { anchors.centerIn: parent; width: 5; height: 1; color: parent.border.color }
        Rectangle { anchors.centerIn: parent; width: 1; height: 5; color: parent.border.color }
    }
}
