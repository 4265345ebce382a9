import QtQuick 2.7
import "."

// A notification with its icon, title, message and one OK button.
OrvNotificationDialog {
    id: dialog

    height: 22 + 36 + 22 + headerText.height + 16 + messageText.height + 60

    Component.onCompleted: {
        if (application.currentGateway)
            application.currentGateway.messageDialogOpen = true
    }
    Component.onDestruction: {
        if (application.currentGateway)
            application.currentGateway.messageDialogOpen = false
    }

    Image {
        id: icon
        y: 22
        anchors.horizontalCenter: parent.horizontalCenter
        width: 44
        height: 36
        visible: dialog.notification && dialog.notification.icon !== ""
        source: visible ? "../images/popupIcon" + dialog.notification.icon + ".svg" : ""
    }
    OrvText {
        id: headerText
        anchors.top: icon.bottom
        anchors.topMargin: 22
        anchors.horizontalCenter: parent.horizontalCenter
        width: 328
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pointSize: Style.fontSize.header
        color: Style.color.popupTextTitle
        text: dialog.notification ? dialog.notification.title : ""
    }
    OrvText {
        id: messageText
        anchors.top: headerText.bottom
        anchors.topMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        width: 328
        wrapMode: Text.WordWrap
        color: Style.color.popupTextMessage
        text: dialog.notification ? dialog.notification.message : ""
    }
    OrvDialogButtonsContainer {
        OrvButton {
            primary: true
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("button:ok")
            onClicked: dialog.confirm()
        }
    }
}
