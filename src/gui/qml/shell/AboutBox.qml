import QtQuick 2.9
import QtQuick.Window 2.2
import "."

// The program's name, version and notices.
Window {
    id: box

    readonly property bool showOkButton: Qt.platform.os !== "osx"

    title: qsTr("title:about_box")
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    color: Style.color.popupBg
    width: 450
    height: 22 + 55 + 22 + headerText.height + 10 + versionText.height + 10 + messageText.height + 20
            + (showOkButton ? okButton.height + 40 : 20)
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    onClosing: destroy()

    function dismiss() {
        close()
    }

    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: box.dismiss()
    }
    Shortcut {
        sequence: "Escape"
        onActivated: box.dismiss()
    }

    Image {
        id: icon
        y: 22
        anchors.horizontalCenter: parent.horizontalCenter
        width: 55
        height: 55
        source: "../images/appIcon.icns"
    }
    TextEdit {
        id: headerText
        anchors.top: icon.bottom
        anchors.topMargin: 22
        anchors.horizontalCenter: parent.horizontalCenter
        width: 328
        readOnly: true
        selectByMouse: true
        horizontalAlignment: Text.AlignHCenter
        font.family: Style.fonts.standard
        font.pointSize: Style.fontSize.header
        color: Style.color.primaryText
        selectionColor: Style.color.readOnlySelection
        text: qsTr("title:vantor")
    }
    TextEdit {
        id: versionText
        anchors.top: headerText.bottom
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        width: 328
        readOnly: true
        selectByMouse: true
        horizontalAlignment: Text.AlignHCenter
        font.family: Style.fonts.standard
        font.pointSize: Style.fontSize.body
        color: Style.color.secondaryText
        selectionColor: Style.color.readOnlySelection
        text: qsTr("label:version") + " " + application.versionGateway.version + "_" + application.versionGateway.revision
    }
    TextEdit {
        id: messageText
        anchors.top: versionText.bottom
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        width: 328
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WordWrap
        horizontalAlignment: Text.AlignHCenter
        font.family: Style.fonts.standard
        font.pointSize: Style.fontSize.body
        color: Style.color.secondaryText
        selectionColor: Style.color.readOnlySelection
        text: qsTr("label:trademark") + "\n\n" + qsTr("label:copyright")
    }
    OrvButton {
        id: okButton
        visible: box.showOkButton
        primary: true
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 20
        anchors.bottomMargin: 20
        text: qsTr("button:ok")
        onClicked: box.dismiss()
    }
}
