import QtQuick 2.7
import "."

// The converting overlay: a progress group while processing, a finished group afterwards.
Item {
    id: root

    property int bottomRegionHeight: 0
    property bool processing: false
    property bool conversionFinished: false
    property real progress: 0
    property string outputFileName: ""
    property string outputPath: ""
    property bool compositionMode: false

    signal canceled()
    signal confirmed()

    readonly property var curve: [0.25, 0.1, 0, 1, 1, 1]

    state: "hidden"
    focus: state !== "hidden"

    onProcessingChanged: state = processing ? "processing" : "hidden"
    onConversionFinishedChanged: state = conversionFinished ? "finished" : "hidden"
    // Shown, the view holds the keyboard: Tab goes round its own button only.
    onStateChanged: if (state !== "hidden") forceActiveFocus()

    Keys.onReturnPressed: if (state === "finished") root.confirmed()
    Keys.onEnterPressed: if (state === "finished") root.confirmed()
    Keys.onEscapePressed: if (state === "finished") root.confirmed()

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
    }

    Rectangle {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: parent.height - root.bottomRegionHeight + 2
        color: Style.color.progressViewBg
    }

    Rectangle {
        id: buttonRegion
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        width: 150
        height: root.bottomRegionHeight
        color: Style.color.outputViewBg
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: buttonRegion.left
        anchors.bottom: parent.bottom
        height: root.bottomRegionHeight
        color: Style.color.progressViewBg
        opacity: 0.5
    }

    Item {
        id: processingGroup
        property real offset: 50
        width: parent.width * 0.6
        height: 80
        anchors.horizontalCenter: parent.horizontalCenter
        y: (parent.height - root.bottomRegionHeight - height) / 2 + offset
        opacity: 0
        enabled: root.state === "processing"

        OrvText {
            anchors.top: parent.top
            width: parent.width
            elide: Text.ElideMiddle
            text: qsTr("label:converting %1").arg(root.outputFileName)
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
            objectName: "progressCancelButton"
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("button:cancel")
            onClicked: {
                root.canceled()
                root.state = "hidden"
            }
        }
    }

    Item {
        id: finishedGroup
        objectName: "finishedGroup"
        property real offset: -50
        width: Math.min(parent.width - 40, Math.max(200, finishedText.implicitWidth))
        height: 44 + 12 + finishedText.height + 12 + 24
        anchors.horizontalCenter: parent.horizontalCenter
        y: (parent.height - root.bottomRegionHeight - height) / 2 + offset
        opacity: 0
        enabled: root.state === "finished"

        Image {
            anchors.top: parent.top
            anchors.horizontalCenter: parent.horizontalCenter
            width: 44
            height: 44
            source: "../images/iconRoundedCheck.svg"
        }

        OrvText {
            id: finishedText
            objectName: "finishedText"
            y: 44 + 12
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            // The path breaks after its separators, never inside a name.
            text: qsTr("label:convert_finished %1").arg(root.outputPath.replace(/([\/\\])/g, "$1\u200b"))
            color: Style.color.primaryText
        }

        OrvButton {
            objectName: "finishedButton"
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            primary: true
            text: root.compositionMode ? qsTr("button:back_to_timeline") : qsTr("button:ok")
            onClicked: root.confirmed()
        }
    }

    states: [
        State {
            name: "hidden"
            PropertyChanges { target: root; enabled: false; opacity: 0 }
            PropertyChanges { target: processingGroup; offset: 50; opacity: 0 }
            PropertyChanges { target: finishedGroup; offset: -50; opacity: 0 }
        },
        State {
            name: "processing"
            PropertyChanges { target: root; enabled: true; opacity: 1 }
            PropertyChanges { target: processingGroup; offset: 0; opacity: 1 }
            PropertyChanges { target: finishedGroup; offset: 50; opacity: 0 }
        },
        State {
            name: "finished"
            PropertyChanges { target: root; enabled: true; opacity: 1 }
            PropertyChanges { target: processingGroup; offset: -50; opacity: 0 }
            PropertyChanges { target: finishedGroup; offset: 0; opacity: 1 }
        }
    ]

    transitions: [
        Transition {
            from: "hidden"; to: "processing"
            NumberAnimation { target: root; property: "opacity"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
            NumberAnimation { target: processingGroup; properties: "opacity,offset"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
        },
        Transition {
            from: "processing"; to: "finished"
            NumberAnimation { targets: [processingGroup, finishedGroup]; properties: "opacity,offset"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
        },
        Transition {
            from: "finished"; to: "hidden"
            NumberAnimation { target: root; property: "opacity"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
            NumberAnimation { target: finishedGroup; properties: "opacity,offset"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
        },
        Transition {
            from: "processing"; to: "hidden"
            NumberAnimation { target: root; property: "opacity"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
            NumberAnimation { target: processingGroup; properties: "opacity,offset"; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root.curve }
        }
    ]
}
