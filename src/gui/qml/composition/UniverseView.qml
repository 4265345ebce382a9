import QtQuick 2.7
import "."

// The overview strip under the timeline: every clip as a segment of the whole composition,
// the marker, and the output start, FFOA, duration and end.
Rectangle {
    id: root

    property var gateway: application.compositionGateway()
    property int hoveredSegment: -1
    readonly property alias strip: strip
    // The height the view needs: one more line where the output row's times go below its fields.
    readonly property real preferredHeight: 98 - 37 + outputRow.height

    color: Style.color.universeViewBg
    clip: true

    Image {
        anchors.fill: parent
        fillMode: Image.Tile
        source: "../images/darkPattern.png"
    }

    MouseArea {
        anchors.fill: parent
        onPressed: {
            root.forceActiveFocus()
            mouse.accepted = false
        }
    }

    Row {
        x: 10
        y: 4
        spacing: 4
        visible: !root.gateway.empty
        OrvText { text: qsTr("label:composition"); color: Style.color.primaryText }
        OrvText { text: qsTr("label:sourceFPS"); color: Style.color.secondaryText }
    }

    Item {
        id: strip
        objectName: "strip"
        x: 10
        y: 26
        width: root.width - 20
        height: 12
        onWidthChanged: root.gateway.setUniverseWidth(width)
        Component.onCompleted: root.gateway.setUniverseWidth(width)

        Repeater {
            objectName: "segmentRepeater"
            model: root.gateway.segments
            Rectangle {
                readonly property bool highlighted: model.clipIdx === root.gateway.selectedClipIndex
                                                    || root.hoveredSegment === index
                x: model.pos
                width: model.size
                height: strip.height
                radius: 2
                border.width: 1
                color: model.isSilence ? Style.color.silenceClipBg
                                       : highlighted ? Style.color.clipHoveredBg : Style.color.clipBg
                border.color: model.isSilence ? (highlighted ? Style.color.silenceClipBorderSelected
                                                             : Style.color.silenceClipBorderDefault)
                                              : (highlighted ? Style.color.clipBorderHover
                                                             : Style.color.clipBorderDefault)
                MouseArea {
                    x: 0
                    y: -10
                    width: parent.width
                    height: parent.height + 20
                    hoverEnabled: true
                    onPressed: root.gateway.handleSegmentSelection(index)
                    onEntered: {
                        root.hoveredSegment = index
                        root.gateway.handleSegmentHovered(index)
                    }
                    onExited: {
                        if (root.hoveredSegment === index)
                            root.hoveredSegment = -1
                        root.gateway.handleSegmentHovered(-1)
                    }
                }
            }
        }

        Rectangle {
            objectName: "universeMarker"
            x: root.gateway.universeMarkerPos
            y: -4
            width: 1
            height: strip.height + 8
            color: Style.color.playheadLineColor
            visible: root.gateway.universeMarkerVisible && root.gateway.universeDurationTimeCode !== ""
        }

        OrvText {
            id: markerText
            x: Math.min(root.gateway.universeMarkerPos + 6, strip.width - width)
            y: strip.height + 2
            monospace: true
            text: root.gateway.universeMarkerTimeCode
            opacity: Style.opacity.universeTimecodeDefault
            visible: root.gateway.universeMarkerVisible && root.gateway.universeDurationTimeCode !== ""
        }
    }

    Item {
        id: outputRow
        objectName: "outputRow"
        visible: !root.gateway.empty
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // Duration and End beside the fields where the row is wide enough; on a narrow row (the
        // details panel open on a small window) on a line of their own, never over each other.
        readonly property real lineHeight: 37
        readonly property bool stacked: startBlock.x + startBlock.width + 20 + durationRow.width + 20 + endRow.width + 10
                                        > width
        height: stacked ? lineHeight + 28 : lineHeight

        Rectangle { width: parent.width; height: 1; color: Style.color.separatorLine }

        Row {
            id: startBlock
            x: 10
            y: (outputRow.lineHeight - height) / 2
            spacing: 8
            OrvText { anchors.verticalCenter: parent.verticalCenter; text: qsTr("label:outputStart"); color: Style.color.secondaryText }
            OrvTimeCodeField {
                objectName: "sourceStartField"
                anchors.verticalCenter: parent.verticalCenter
                width: 110
                text: root.gateway.sourceStartTime
                frameRate: root.gateway.sourceFrameRate
                onAccepted: root.gateway.setSourceStartTime(text)
            }
            OrvSwitch {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("switch:ffoa")
                enabled: !root.gateway.empty && root.gateway.outputFormatHasFfoa
                value: root.gateway.outputFfoaEnabled
                onClicked: root.gateway.outputFfoaEnabled = !root.gateway.outputFfoaEnabled
            }
            OrvTimeCodeField {
                objectName: "ffoaField"
                anchors.verticalCenter: parent.verticalCenter
                width: 110
                enabled: !root.gateway.empty && root.gateway.outputFfoaEnabled
                text: root.gateway.outputFfoa
                frameRate: root.gateway.sourceFrameRate
                onAccepted: root.gateway.setOutputFfoaInSourceFps(text)
            }
        }

        Row {
            id: durationRow
            x: outputRow.stacked ? startBlock.x : Math.max(startBlock.x + startBlock.width + 20, (parent.width - width) / 2)
            y: outputRow.stacked ? outputRow.lineHeight + (28 - height) / 2 - 4 : (outputRow.lineHeight - height) / 2
            spacing: 8
            OrvText { text: qsTr("label:outputDuration"); color: Style.color.secondaryText }
            OrvText { objectName: "durationText"; monospace: true; text: root.gateway.universeDurationTimeCode }
        }

        Row {
            id: endRow
            anchors.right: parent.right
            anchors.rightMargin: 10
            y: durationRow.y
            spacing: 8
            OrvText { text: qsTr("label:outputEnd"); color: Style.color.secondaryText }
            OrvText { objectName: "endText"; monospace: true; text: root.gateway.universeEndTimeCode }
        }
    }
}
