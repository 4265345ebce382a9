import QtQuick 2.7
import QtQuick.Window 2.2
import "."

// The frame of a notification window; its content is given by the user of the frame. When it
// goes away the next waiting notification is shown.
Window {
    id: dialog

    property var notification: null
    default property alias content: contentArea.data
    property var pendingAction: null

    title: ""
    flags: Qt.Dialog | Qt.CustomizeWindowHint | Qt.WindowTitleHint
    modality: Qt.ApplicationModal
    color: Style.color.popupBg
    minimumWidth: 362
    minimumHeight: 120
    width: 362

    function confirm() {
        hide()
        destroy()
    }

    Component.onDestruction: notificationGateway.checkPending()

    // The window can become active without its content taking the keyboard (the focus passing
    // through another window as the one before closes); Escape and Return must still reach it.
    onActiveChanged: if (active) contentArea.forceActiveFocus()

    Timer {
        id: keyTimer
        interval: 300
        onTriggered: dialog.confirm()
    }

    Item {
        id: contentArea
        anchors.fill: parent
        focus: true
        Keys.onPressed: {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Escape) {
                keyTimer.restart()
                event.accepted = true
            }
        }
    }
}
