import QtQuick 2.7
import "."

// One clip of the timeline; also the trim preview and the drag ghost.
Item {
    id: root

    property string name: ""
    property alias infoBox: info
    property bool infoVisible: false
    property bool selected: false
    property bool hovered: false
    property bool isSilence: false
    property bool loading: false
    property real loadProgress: 0
    property bool isStartPadded: false
    property bool isEndPadded: false
    property int handleHovered: 0

    readonly property int headerHeight: 24

    OrvText {
        id: title
        width: parent.width
        height: root.headerHeight
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideMiddle
        text: root.name
        color: Style.color.primaryText
        font.pointSize: Style.pointSize.clipName
        opacity: root.selected ? Style.opacity.clipNameSelected : Style.opacity.clipNameDefault
    }

    Item {
        id: body
        y: root.headerHeight
        width: parent.width
        height: parent.height - root.headerHeight

        // Silence: the tiled pattern inside a rounded outline.
        Rectangle {
            anchors.fill: parent
            visible: root.isSilence
            radius: 3
            border.width: 1
            color: root.selected ? Style.color.silenceClipBgSelected
                                 : root.hovered ? Style.color.silenceClipHoveredBg : Style.color.silenceClipBg
            border.color: root.selected ? Style.color.silenceClipBorderSelected
                                        : root.hovered ? Style.color.silenceClipBorderHovered
                                                       : Style.color.silenceClipBorderDefault
            clip: true
            Image {
                anchors.fill: parent
                anchors.margins: 1
                fillMode: Image.Tile
                source: "../images/silencePattern.png"
            }
        }

        // A master's clip, not selected.
        Rectangle {
            anchors.fill: parent
            visible: !root.isSilence && !root.selected
            radius: 3
            border.width: 1
            color: root.hovered ? Style.color.clipHoveredBg : Style.color.clipBg
            border.color: root.hovered ? Style.color.clipBorderHover : Style.color.clipBorderDefault
        }

        // A master's clip, selected: the body between its two trim handles.
        Item {
            anchors.fill: parent
            visible: !root.isSilence && root.selected
            ClipHandleL {
                id: handleL
                height: parent.height
                hovered: root.handleHovered === -1
            }
            Rectangle {
                anchors.left: handleL.right
                anchors.right: handleR.left
                height: parent.height
                border.width: 1
                border.color: Style.color.clipBorderSelected
                color: Style.color.clipHoveredBg
            }
            ClipHandleR {
                id: handleR
                anchors.right: parent.right
                height: parent.height
                hovered: root.handleHovered === 1
            }
        }

        Rectangle {
            objectName: "startPadding"
            visible: root.isStartPadded
            x: -width
            width: 2
            height: parent.height
            color: Style.color.clipPadding
        }
        Rectangle {
            objectName: "endPadding"
            visible: root.isEndPadded
            x: parent.width
            width: 2
            height: parent.height
            color: Style.color.clipPadding
        }

        ClipBoxInfo {
            id: info
            objectName: "clipInfo"
            x: 10
            y: 5
            width: parent.width - 20
            isSilence: root.isSilence
            // Shown whole or not at all: a timecode is never cut part way through a digit.
            visible: root.infoVisible && implicitWidth <= width && implicitHeight <= parent.height - 5
        }

        Rectangle {
            objectName: "loadBar"
            visible: root.loading
            x: 10
            width: parent.width - 20
            height: 6
            y: parent.height - 17 - height
            radius: 1
            color: Style.color.progressBarBg
            Rectangle {
                width: parent.width * Math.max(0, Math.min(1, root.loadProgress))
                height: parent.height
                radius: 1
                color: Style.color.progressBarFg
            }
        }
    }
}
