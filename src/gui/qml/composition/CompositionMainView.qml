import QtQuick 2.7
import "."

// The composition screen's main area: the masters panel, the timeline with its zoom band, the
// overview strip with its tooltip, the details panel, and the gateway's warnings and questions.
Item {
    id: root

    property var gateway: application.compositionGateway()
    // The .rpl master waiting for Accept in the frame-rate notice.
    property string pendingRplMaster: ""
    readonly property alias timeline: timeline
    readonly property alias universe: universe
    readonly property alias masters: mastersView

    function warning(title, message, confirmLabel, confirmMethod, cancelLabel, cancelMethod) {
        utility.createPopupDialog(null, "Warning", title, message, confirmLabel, confirmMethod,
                                  cancelLabel, cancelMethod)
    }

    Connections {
        target: root.gateway
        function onMaxClipsReached() {
            utility.showWarning(null, qsTr("warning:max_clips_reached"), qsTr("message:max_clips_reached"))
        }
        function onMaxMastersReached() {
            utility.showWarning(null, qsTr("warning:max_masters_reached"), qsTr("message:max_masters_reached"))
        }
        function onOpenConfirmClearTimelineDialog() {
            root.warning(qsTr("warning:clear_timeline"), qsTr("message:confirm_clear_timeline"),
                         qsTr("button:clear_timeline"), function() { root.gateway.handleMenuClearTimeline(true) },
                         qsTr("button:cancel"), null)
        }
        function onOpenConfirmNewCompositionDialog() {
            if (root.gateway.isLoadingRplInProgress)
                root.warning(qsTr("warning:new_composition_loading_rpl"),
                             qsTr("message:command_closes_composition_loading_rpl"),
                             qsTr("button:OK"), null, "", null)
            else
                root.warning(qsTr("warning:new_composition"), qsTr("message:command_closes_composition"),
                             qsTr("button:proceed"), function() { root.gateway.handleMenuClear(true) },
                             qsTr("button:cancel"), null)
        }
        function onOpenConfirmRemoveDialog(filename, numClips) {
            var message = numClips === 1 ? qsTr("message:removing_master_with_clip %1").arg(filename)
                                         : qsTr("message:removing_master_with_clips %1 %2").arg(filename).arg(numClips)
            root.warning(qsTr("warning:removing_master_with_clips"), message,
                         qsTr("button:remove_master"), function() { root.gateway.handleMenuRemove(true) },
                         qsTr("button:cancel"), null)
        }
        function onShowRPLFrameRateInfoDialog(master, sourceFrameRate) {
            root.pendingRplMaster = master
            root.warning(qsTr("warning:master_assumed_framerate"),
                         qsTr("message:master_assumed_framerate %1 %2").arg(master).arg(sourceFrameRate),
                         qsTr("button:accept"), function() { root.gateway.acceptRpl(root.pendingRplMaster) },
                         qsTr("button:cancel_import"), function() { root.gateway.cancelLoadingMasters() })
        }
        function onShowSourceFrameRateForRPLDialog(master, name) {
            frameRateDialog.master = master
            frameRateDialog.name = name
            frameRateDialog.show()
        }
    }

    OrvInputFrameRateDialog {
        id: frameRateDialog
        visible: false
    }

    MastersView {
        id: mastersView
        objectName: "mastersView"
        gateway: root.gateway
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        z: 1
    }

    Image {
        anchors.left: mastersView.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 8
        fillMode: Image.Stretch
        source: "../images/8x8-shadow.png"
        z: 1
    }

    DetailsView {
        id: detailsView
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        z: 1
    }

    Item {
        id: centre
        anchors.left: mastersView.right
        anchors.right: detailsView.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        Rectangle {
            id: timelineArea
            objectName: "timelineArea"
            width: parent.width
            height: parent.height - separator.height - universe.height
            color: Style.color.defaultBg

            Item {
                id: zoomBand
                width: parent.width
                height: 30
                visible: root.gateway.clips.count !== 0

                DetailsButton {
                    id: detailsButton
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    y: 10
                    value: root.gateway.detailsOpened
                    onClicked: root.gateway.handleMenuToggleDetails()
                }
                Image {
                    id: plusIcon
                    anchors.right: detailsButton.left
                    anchors.rightMargin: 15
                    anchors.verticalCenter: zoomSlider.verticalCenter
                    width: 7
                    height: 7
                    sourceSize: Qt.size(7, 7)
                    source: "../images/iconPlus.svg"
                }
                OrvHSlider {
                    id: zoomSlider
                    objectName: "zoomSlider"
                    anchors.right: plusIcon.left
                    anchors.rightMargin: 6
                    y: 5
                    from: 0
                    to: 1
                    onValueChanged: if (value !== root.gateway.zoom) root.gateway.handleZoomSlider(value)
                    Binding on value { value: root.gateway.zoom }
                }
                Image {
                    anchors.right: zoomSlider.left
                    anchors.rightMargin: 6
                    anchors.verticalCenter: zoomSlider.verticalCenter
                    width: 7
                    height: 7
                    sourceSize: Qt.size(7, 7)
                    source: "../images/iconMinus.svg"
                }
            }

            TimelineView {
                id: timeline
                objectName: "timelineView"
                gateway: root.gateway
                y: zoomBand.visible ? zoomBand.height : 0
                width: parent.width
                height: parent.height - y
            }

            TimelineEmpty {
                objectName: "timelineEmpty"
                visible: root.gateway.clips.count === 0
                receivingDrop: timeline.containsDrag
            }
        }

        HorizontalSeparator {
            id: separator
            anchors.top: timelineArea.bottom
            width: parent.width
        }

        UniverseView {
            id: universe
            objectName: "universeView"
            gateway: root.gateway
            anchors.top: separator.bottom
            width: parent.width
            height: preferredHeight
        }

        Rectangle {
            id: tooltip
            objectName: "universeTooltip"
            readonly property var segment: root.gateway.universeHoveredSegment || ({})
            readonly property real segmentX: universe.strip.x + 10 + (segment.pos !== undefined ? segment.pos : 0)
            readonly property real rightLimit: universe.strip.x + universe.strip.width - width - 10
            visible: root.gateway.universeHoveredIndex !== -1
            color: "#202729"
            border.color: "#3D484C"
            border.width: 1
            radius: 4
            height: 63
            width: tooltipInfo.hasSubframes ? 118 : 110
            x: Math.min(rightLimit, segmentX)
            y: universe.y - 46

            ClipBoxInfo {
                id: tooltipInfo
                readonly property var record: root.gateway.universeHoveredClip || ({})
                x: 10
                y: 6
                width: parent.width - 20
                universeMode: true
                isSilence: record.isSilence === true
                trimmedStart: record.trimmedStart !== undefined ? record.trimmedStart : ""
                trimmedEnd: record.trimmedEnd !== undefined ? record.trimmedEnd : ""
                trimmedLength: record.trimmedLength !== undefined ? record.trimmedLength : ""
                targetStart: record.targetStart !== undefined ? record.targetStart : ""
                targetEnd: record.targetEnd !== undefined ? record.targetEnd : ""
            }
            Image {
                y: parent.height
                x: tooltip.x === tooltip.segmentX ? 5 : 96
                width: 9
                height: 6
                source: "../images/tooltipMarker.svg"
            }
        }
    }
}
