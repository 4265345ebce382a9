import QtQuick 2.7
import "."

// A push button: at least 80 wide, 20 wider than its text. Tab reaches it; Return, Enter or
// Space press it while it has the focus.
Rectangle {
    id: root

    property bool primary: false
    property alias text: label.text
    property bool focusOnClick: true
    readonly property bool hover: mouse.containsMouse
    readonly property bool press: mouse.pressed && mouse.containsMouse

    signal clicked()

    width: Math.max(80, label.implicitWidth + 20)
    height: Style.sizes.buttonHeight
    radius: Style.sizes.componentCornerRadius
    border.width: 1
    border.color: Style.color.buttonBorder
    opacity: enabled ? 1 : 0.3
    activeFocusOnTab: enabled && visible

    Keys.onPressed: {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            root.clicked()
        }
    }
    color: {
        if (press)
            return primary ? Style.color.buttonBgPrimaryPressed : Style.color.buttonBgRegularPressed
        if (hover)
            return primary ? Style.color.buttonBgPrimaryHovered : Style.color.buttonBgRegularHovered
        return primary ? Style.color.buttonBgPrimaryDefault : Style.color.buttonBgRegularDefault
    }
    Behavior on color { ColorAnimation { duration: Style.animationTiming.colorChange } }

    OrvText {
        id: label
        anchors.centerIn: parent
        color: Style.color.buttonText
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

    FocusRing {}
}
