import QtQuick 2.9
import QtQuick.Window 2.2
import "."

// An application-modal question or message with one or two buttons.
Window {
    id: dialog

    property string type: "Info"
    property string header: ""
    property string message: ""
    property string confirmButtonLabel: ""
    property var confirmMethod: null
    property string cancelButtonLabel: ""
    property var cancelMethod: null
    property var pendingAction: null

    title: ""
    flags: Qt.Dialog | Qt.CustomizeWindowHint | Qt.WindowTitleHint
    modality: Qt.ApplicationModal
    color: Style.color.popupBg
    width: 362
    height: 22 + 36 + 22 + headerText.height + 16 + messageText.height + 60
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    function confirm() {
        hide()
        if (confirmMethod)
            confirmMethod()
        destroy()
    }

    function cancel() {
        hide()
        if (cancelMethod)
            cancelMethod()
        destroy()
    }

    // Keys act after a short delay, so a key that opened the dialog cannot also close it.
    function later(action) {
        pendingAction = action
        keyTimer.restart()
    }

    Component.onCompleted: {
        if (application.currentGateway)
            application.currentGateway.enableModalMode = true
    }
    Component.onDestruction: {
        if (application.currentGateway)
            application.currentGateway.enableModalMode = false
    }

    Timer {
        id: keyTimer
        interval: 300
        onTriggered: if (dialog.pendingAction) dialog.pendingAction()
    }

    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: dialog.cancel()
    }

    // As for a notification: the window can become active without its content having the keyboard.
    onActiveChanged: if (active) keyArea.forceActiveFocus()

    Item {
        id: keyArea
        anchors.fill: parent
        focus: true
        Keys.onPressed: {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                if (confirmButton.visible && confirmButton.enabled)
                    dialog.later(dialog.confirm)
            } else if (event.key === Qt.Key_Escape) {
                if (cancelButton.visible) {
                    if (cancelButton.enabled)
                        dialog.later(dialog.cancel)
                } else if (confirmButton.visible && confirmButton.enabled) {
                    dialog.later(dialog.confirm)
                }
            } else {
                return
            }
            event.accepted = true
        }

        Image {
            id: icon
            y: 22
            anchors.horizontalCenter: parent.horizontalCenter
            width: 44
            height: 36
            source: "../images/popupIcon" + dialog.type + ".svg"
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
            text: dialog.header
        }
        OrvText {
            id: messageText
            anchors.top: headerText.bottom
            anchors.topMargin: 16
            anchors.horizontalCenter: parent.horizontalCenter
            width: 328
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignLeft
            color: Style.color.popupTextMessage
            text: dialog.message
        }
        OrvDialogButtonsContainer {
            OrvButton {
                id: confirmButton
                primary: true
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: dialog.confirmButtonLabel
                onClicked: dialog.confirm()
            }
            OrvButton {
                id: cancelButton
                visible: dialog.cancelButtonLabel !== ""
                anchors.right: confirmButton.left
                anchors.rightMargin: Style.spacing.buttons
                anchors.verticalCenter: parent.verticalCenter
                text: dialog.cancelButtonLabel
                onClicked: dialog.cancel()
            }
        }
    }
}
