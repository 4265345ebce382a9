import QtQuick 2.9
import QtQuick.Window 2.2
import "."

// Asks for the frame rate of a print master that has none.
Window {
    id: root

    property string master: ""
    property string name: ""
    readonly property var gateway: application.compositionGateway()
    property string actioned: ""

    modality: Qt.ApplicationModal
    flags: Qt.Dialog | Qt.CustomizeWindowHint | Qt.WindowTitleHint
    width: 380
    height: column.height + 135
    color: Style.color.popupBg

    function accept() {
        root.hide()
        root.gateway.setSessionFrameRateAndAcceptRpl(rates.currentIndex, root.master)
    }

    function cancel() {
        root.hide()
        root.gateway.cancelLoadingMasters()
    }

    Timer {
        id: delayed
        interval: 300
        repeat: false
        onTriggered: root.actioned === "accept" ? root.accept() : root.cancel()
    }

    Shortcut {
        // Every key sequence the platform gives Close, not only the first.
        sequences: [StandardKey.Close]
        onActivated: root.cancel()
    }

    Item {
        anchors.fill: parent
        focus: true
        Keys.onReturnPressed: { root.actioned = "accept"; delayed.start() }
        Keys.onEnterPressed: { root.actioned = "accept"; delayed.start() }
        Keys.onEscapePressed: { root.actioned = "cancel"; delayed.start() }
    }

    Image {
        id: icon
        y: 22
        width: 44
        height: 36
        anchors.horizontalCenter: parent.horizontalCenter
        source: "../images/popupIconInfo.svg"
    }

    Column {
        id: column
        anchors.top: icon.bottom
        anchors.topMargin: 22
        anchors.horizontalCenter: parent.horizontalCenter
        width: 328
        spacing: 16

        TextEdit {
            width: parent.width
            readOnly: true
            selectByMouse: true
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.family: Style.fonts.standard
            font.pointSize: Style.fontSize.header
            color: Style.color.popupTextTitle
            text: qsTr("header:rpl_loaded_set_session_framerate %1").arg(root.name)
        }

        TextEdit {
            width: parent.width
            readOnly: true
            selectByMouse: true
            wrapMode: Text.WordWrap
            font.family: Style.fonts.standard
            font.pointSize: Style.fontSize.body
            color: Style.color.popupTextMessage
            text: qsTr("message:rpl_loaded_set_session_framerate")
        }

        Row {
            spacing: 10
            OrvLabel { text: qsTr("label:fps") }
            OrvComboBox {
                id: rates
                width: 115
                model: root.gateway ? root.gateway.sourceFrameRates : []
                textRole: "name"
            }
        }
    }

    OrvDialogButtonsContainer {
        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: Style.spacing.buttons
            OrvButton { text: qsTr("button:cancel"); onClicked: root.cancel() }
            OrvButton { text: qsTr("button:accept"); primary: true; onClicked: root.accept() }
        }
    }
}
