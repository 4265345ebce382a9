import QtQuick 2.7
import "."

// The loading overlay with its progress bar and Cancel.
Item {
    id: root

    property bool loading: false
    property real progress: 0
    property int bottomRegionHeight: 0
    property string loadingText: ""
    property bool canceled: false

    readonly property var curve: [0.25, 0.1, 0, 1, 1, 1]

    state: "hidden"

    onLoadingChanged: {
        if (loading) {
            canceled = false
            state = "hidden"
            state = "loading"
        } else {
            state = "finished"
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Style.color.progressViewBg
        visible: root.state === "loading"

        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
        }
    }

    Item {
        id: group
        property real offset: 50
        width: parent.width * 0.6
        height: 80
        anchors.horizontalCenter: parent.horizontalCenter
        y: (parent.height - height) / 2 + offset
        opacity: 0

        OrvText {
            anchors.top: parent.top
            width: parent.width
            elide: Text.ElideMiddle
            text: root.loadingText
            color: Style.color.primaryText
        }

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 6
            radius: 2
            color: Style.color.progressBarBg

            Rectangle {
                width: parent.width * Math.max(0, Math.min(1, root.progress))
                height: parent.height
                radius: 2
                color: Style.color.progressBarFg
            }
        }

        OrvButton {
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("button:cancel")
            onClicked: {
                root.canceled = true
                root.state = "hidden"
            }
        }
    }

    states: [
        State {
            name: "hidden"
            PropertyChanges { target: root; opacity: 0; enabled: false }
            PropertyChanges { target: group; offset: 50; opacity: 0 }
        },
        State {
            name: "loading"
            PropertyChanges { target: root; opacity: 1; enabled: true }
            PropertyChanges { target: group; offset: 0; opacity: 1 }
        },
        State {
            name: "finished"
            PropertyChanges { target: root; opacity: 0; enabled: false }
            PropertyChanges { target: group; offset: -50; opacity: 0 }
        }
    ]

    transitions: [
        Transition {
            from: "hidden"; to: "loading"
            NumberAnimation { target: root; property: "opacity"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
            NumberAnimation { target: group; properties: "opacity,offset"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
        },
        Transition {
            from: "loading"; to: "hidden"
            NumberAnimation { target: root; property: "opacity"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
            NumberAnimation { target: group; properties: "opacity,offset"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
        },
        Transition {
            from: "loading"; to: "finished"
            NumberAnimation { target: group; properties: "opacity,offset"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
        }
    ]
}
