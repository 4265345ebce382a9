import QtQuick 2.7
import "."

// A labelled on/off switch. A click flips what it shows and emits clicked; the owner sets
// value from its gateway.
Item {
    id: root

    property bool value: false
    property alias text: label.text
    property int textMargin: 34
    readonly property bool hover: mouse.containsMouse
    readonly property bool shownOn: mouse.pressed ? !value : value

    signal clicked()

    height: 24
    width: label.implicitWidth + 40
    opacity: enabled ? 1 : 0.5
    activeFocusOnTab: enabled && visible

    Keys.onPressed: {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            root.clicked()
        }
    }

    OrvText {
        id: label
        anchors.verticalCenter: parent.verticalCenter
        font.pointSize: Style.pointSize.switchText
        color: !root.enabled ? Style.color.tertiaryText
                             : root.hover ? Style.color.primaryText : Style.color.secondaryText
    }

    Rectangle {
        id: track
        anchors.left: label.right
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        width: 26
        height: 14
        radius: 7
        color: Style.color.switchBg
        border.width: 1
        border.color: Style.color.switchBorder

        Rectangle {
            width: 14
            height: 14
            radius: 7
            x: root.shownOn ? track.width - width : 0
            border.width: 1
            border.color: root.shownOn ? Style.color.switchOnBorder : Style.color.switchOffBorder
            color: root.shownOn ? (root.hover ? Style.color.switchOnHover : Style.color.switchOnCircle)
                                : (root.hover ? Style.color.switchOffHover : Style.color.switchOffCircle)
            Behavior on x { NumberAnimation { duration: Style.animationTiming.colorChange } }
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }

    FocusRing {}
}
