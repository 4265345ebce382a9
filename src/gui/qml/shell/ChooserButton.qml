import QtQuick 2.7
import "."

// A raised card with an image, an action button and an explanation. Tab reaches it; Return,
// Enter or Space press it while it has the focus, which raises it as a pointer over it does.
Item {
    id: card

    property alias imageSource: image.source
    property alias actionText: actionLabel.text
    property alias infoText: infoLabel.text
    readonly property bool hovered: cardMouse.containsMouse || buttonMouse.containsMouse || activeFocus
    readonly property bool pressed: cardMouse.pressed || buttonMouse.pressed

    signal clicked()

    width: 270
    height: 300
    activeFocusOnTab: true

    Keys.onPressed: {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            card.clicked()
        }
    }

    Item {
        id: body
        width: parent.width
        height: parent.height
        y: card.hovered ? -2 : 0
        Behavior on y { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

        Image {
            x: (parent.width - width) / 2
            y: -20
            width: 320
            height: 350
            source: "../images/shadow.png"
            opacity: card.hovered ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 300 } }
        }

        Rectangle {
            anchors.fill: parent
            radius: 10
            color: card.pressed ? Style.color.cardButtonPressedBg : Style.color.cardButtonHoveredBg
            opacity: card.hovered ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 300 } }
            Behavior on color { ColorAnimation { duration: Style.animationTiming.colorChange } }
        }

        MouseArea {
            id: cardMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: card.clicked()
        }

        Item {
            id: imageBand
            y: 40
            width: parent.width
            height: 80
            Image {
                id: image
                anchors.centerIn: parent
            }
        }

        Rectangle {
            id: button
            anchors.top: imageBand.bottom
            anchors.topMargin: 12
            anchors.horizontalCenter: parent.horizontalCenter
            width: 140
            height: 32
            radius: 16
            color: buttonMouse.containsMouse ? Style.color.buttonBgPrimaryHovered : Style.color.buttonBgPrimaryDefault
            Behavior on color { ColorAnimation { duration: Style.animationTiming.colorChange } }
            OrvText {
                id: actionLabel
                anchors.centerIn: parent
                color: Style.color.buttonText
            }
            MouseArea {
                id: buttonMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: card.clicked()
            }
        }

        OrvText {
            id: infoLabel
            anchors.top: button.bottom
            anchors.topMargin: 32
            anchors.horizontalCenter: parent.horizontalCenter
            width: 160
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: "#a0a6a9"
        }
    }

    FocusRing {
        radius: 12
    }
}
