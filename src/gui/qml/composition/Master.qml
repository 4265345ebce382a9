import QtQuick 2.7
import "."

// One card of the masters panel: name, format line, or the load progress with its cancel button.
Rectangle {
    id: root

    property string name: ""
    property string filename: ""
    property string filetype: ""
    property string framerate: ""
    property string samplerate: ""
    property string ffoa: ""
    property bool loading: false
    property real loadProgress: 0
    property bool selected: false
    readonly property bool hovered: cardHover.containsMouse || cancelHovered
    readonly property bool cancelHovered: cancelArea.containsMouse
    readonly property alias cancelButton: cancelButton

    height: content.implicitHeight + 20
    radius: 3
    color: selected ? Style.color.masterCardBgSelected
                    : hovered ? Style.color.masterCardBgHovered : Style.color.masterCardBgDefault
    border.width: selected ? 1 : 0
    border.color: Style.color.masterCardBorderSelected

    MouseArea {
        id: cardHover
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
    }

    Column {
        id: content
        x: 10
        y: 10
        width: parent.width - 20
        spacing: 6

        OrvText {
            width: parent.width
            text: root.name
            color: Style.color.primaryText
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            opacity: Style.opacity.masterCardNameTextDefault
        }

        OrvText {
            objectName: "infoLine"
            width: parent.width
            visible: !root.loading
            elide: Text.ElideRight
            color: Style.color.secondaryText
            opacity: Style.opacity.masterCardInfoTextDefault
            text: root.filetype + " - " + root.samplerate + " - " + root.framerate
        }

        // The FFOA on a line of its own, so the format line never cuts it off.
        OrvText {
            objectName: "ffoaLine"
            width: parent.width
            visible: !root.loading
            elide: Text.ElideRight
            color: Style.color.secondaryText
            opacity: Style.opacity.masterCardInfoTextDefault
            text: qsTr("label:ffoa") + " " + root.ffoa
        }

        Item {
            width: parent.width
            height: 24
            visible: root.loading

            Rectangle {
                objectName: "loadBar"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - cancelButton.width - 6
                height: 6
                radius: 1
                color: Style.color.progressBarBg
                Rectangle {
                    width: parent.width * Math.max(0, Math.min(1, root.loadProgress))
                    height: parent.height
                    radius: 1
                    color: Style.color.progressBarFg
                }
            }

            Item {
                id: cancelButton
                objectName: "cancelButton"
                anchors.right: parent.right
                width: 24
                height: 24
                Rectangle {
                    anchors.centerIn: parent
                    width: 12
                    height: 12
                    radius: 6
                    color: "white"
                    opacity: 0.2
                }
                Image {
                    anchors.centerIn: parent
                    width: 12
                    height: 12
                    sourceSize: Qt.size(12, 12)
                    source: "../images/iconCancelLoad.svg"
                    opacity: cancelArea.pressed ? 0.8 : cancelArea.containsMouse ? 0.7 : 0.5
                }
                MouseArea {
                    id: cancelArea
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.NoButton
                }
            }
        }
    }
}
