import QtQuick 2.7
import "."

// Stands in for a screen this build does not have; Back returns to the chooser.
Rectangle {
    id: view

    property string title: ""

    signal backRequested()

    color: Style.color.defaultBg

    Column {
        anchors.centerIn: parent
        spacing: 20
        OrvText {
            anchors.horizontalCenter: parent.horizontalCenter
            font.pointSize: Style.fontSize.header
            color: Style.color.secondaryText
            text: qsTr("label:screen_unavailable")
        }
        OrvButton {
            objectName: "placeholderBack"
            anchors.horizontalCenter: parent.horizontalCenter
            primary: true
            text: qsTr("button:back")
            onClicked: view.backRequested()
        }
    }
}
