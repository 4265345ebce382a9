import QtQuick 2.7
import QtQuick.Controls 2.0
import "."

// The composition screen's side panel of details: clip rows, master rows, or a silence's length.
Rectangle {
    id: root

    readonly property var gateway: application.isComposition ? application.compositionGateway() : null
    readonly property var curve: [0.25, 0.1, 0, 1, 1, 1]
    readonly property bool rowsShown: detailsGateway.name !== ""
    readonly property bool silenceShown: detailsGateway.silenceLength !== ""
    // The labels' column is as wide as its widest label; the values start past it.
    property real labelWidth: 80
    readonly property real valueX: 15 + labelWidth + 12

    function fitLabel(width) {
        labelWidth = Math.max(labelWidth, Math.ceil(width))
    }

    color: Style.color.sidePanelBg
    visible: width !== 0
    clip: true
    state: gateway && gateway.detailsOpened ? "expanded" : "collapsed"

    Rectangle {
        width: 2
        height: parent.height
        color: Style.color.separatorLine
    }

    Item {
        id: content
        width: 280
        height: parent.height

        Item {
            anchors.fill: parent
            visible: root.rowsShown

            OrvText {
                id: title
                x: 15
                y: 10
                width: parent.width - 15 - 40
                elide: Text.ElideRight
                text: detailsGateway.name
                color: Style.color.primaryText
            }

            ListView {
                id: clipList
                anchors.top: title.bottom
                anchors.topMargin: 10
                width: parent.width
                height: count * 20 + (count > 0 ? 8 : 0)
                interactive: false
                model: detailsGateway.clipDetails
                delegate: Item {
                    width: clipList.width
                    height: 20
                    OrvText {
                        x: 15
                        width: root.labelWidth
                        text: field
                        color: Style.color.secondaryText
                        onImplicitWidthChanged: root.fitLabel(implicitWidth)
                        Component.onCompleted: root.fitLabel(implicitWidth)
                    }
                    OrvText {
                        x: root.valueX
                        width: parent.width - x - 15
                        text: value
                        color: Style.color.primaryText
                        elide: Text.ElideRight
                    }
                }
            }

            Rectangle {
                id: line
                anchors.top: clipList.bottom
                x: 10
                width: parent.width - 20
                height: 1
                color: Style.color.separatorLine
            }

            ListView {
                id: masterList
                anchors.top: line.bottom
                anchors.bottom: parent.bottom
                width: parent.width
                spacing: 10
                clip: true
                model: detailsGateway.masterDetails
                header: Item {
                    width: masterList.width
                    height: 30
                    OrvText {
                        x: 15
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("header:masterfile")
                        color: Style.color.tertiaryText
                    }
                }
                ScrollBar.vertical: OrvScrollBar { alwaysVisible: true }
                delegate: Item {
                    id: row
                    width: masterList.width
                    height: Math.max(actionText.height, label.height, showAlt ? altText.height : valueText.height)
                    Behavior on height {
                        enabled: detailsGateway.animateEnabled
                        NumberAnimation { duration: 300; easing.type: Easing.InOutQuad }
                    }
                    OrvText {
                        id: label
                        objectName: "detailLabel"
                        x: 15
                        width: root.labelWidth
                        text: field
                        color: Style.color.secondaryText
                        verticalAlignment: Text.AlignTop
                        onImplicitWidthChanged: root.fitLabel(implicitWidth)
                        Component.onCompleted: root.fitLabel(implicitWidth)
                    }
                    OrvText {
                        id: valueText
                        objectName: "detailValue"
                        x: root.valueX; width: parent.width - x - 15
                        text: value
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignTop
                        color: Style.color.primaryText
                        opacity: showAlt ? 0 : 1
                        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                    }
                    OrvText {
                        id: altText
                        x: root.valueX; width: parent.width - x - 15
                        text: valueAlt
                        wrapMode: Text.Wrap
                        verticalAlignment: Text.AlignTop
                        color: Style.color.primaryText
                        opacity: showAlt ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                    }
                    OrvText {
                        id: actionText
                        x: root.valueX
                        text: action
                        visible: action !== ""
                        verticalAlignment: Text.AlignTop
                        color: Style.color.secondaryText
                        MouseArea {
                            anchors.fill: parent
                            enabled: action !== ""
                            cursorShape: Qt.PointingHandCursor
                            onClicked: detailsGateway.handleActionClicked(index)
                        }
                    }
                }
            }
        }

        Column {
            anchors.centerIn: parent
            visible: root.silenceShown
            spacing: 6
            OrvText { anchors.horizontalCenter: parent.horizontalCenter; text: qsTr("label:silence"); color: Style.color.secondaryText }
            OrvText { anchors.horizontalCenter: parent.horizontalCenter; monospace: true; text: detailsGateway.silenceLength; color: Style.color.primaryText }
        }

        DetailsEmpty {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 30
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.rowsShown && !root.silenceShown
        }

        DetailsCloseButton {
            x: 250
            y: 10
            onClicked: if (root.gateway) root.gateway.handleMenuToggleDetails()
        }
    }

    states: [
        State {
            name: "expanded"
            PropertyChanges { target: root; width: 280 }
            PropertyChanges { target: content; x: 0; opacity: 1 }
        },
        State {
            name: "collapsed"
            PropertyChanges { target: root; width: 0 }
            PropertyChanges { target: content; x: 230; opacity: 0 }
        }
    ]

    transitions: [
        Transition {
            to: "expanded"
            ParallelAnimation {
                NumberAnimation { target: root; property: "width"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
                NumberAnimation { target: content; property: "x"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
                SequentialAnimation {
                    PauseAnimation { duration: 100 }
                    NumberAnimation { target: content; property: "opacity"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
                }
            }
        },
        Transition {
            to: "collapsed"
            NumberAnimation { targets: [root, content]; properties: "width,x,opacity"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
        }
    ]
}
