import QtQuick 2.7
import "."

// A small box with one or two timecode fields and Cancel / accept buttons, opened over the
// timeline for trimming, splitting and silence lengths.
Rectangle {
    id: root

    property var gateway: null
    property string title: ""
    property string button: ""
    property string label1: ""
    property string value1: ""
    property string label2: ""
    property string value2: ""
    property string frameRate: ""
    // Set while a key has highlighted a button that takes effect shortly.
    property string pendingKey: ""

    signal accepted(string value1, string value2)
    signal canceled()

    width: column.implicitWidth + 20
    height: column.implicitHeight + 10
    color: "#1f2426"
    border.color: "#3f484c"
    border.width: 1
    radius: 2

    // A field being edited keeps its digits; the popup takes the focus while it refills them.
    property bool refilling: false
    function setValues(first, second) {
        refilling = true
        var editing = field1.activeFocus ? field1 : field2.activeFocus ? field2 : null
        if (editing)
            root.forceActiveFocus()
        field1.text = first
        field2.text = second
        if (editing)
            editing.forceActiveFocus()
        refilling = false
    }

    function doAccept() {
        root.accepted(field1.text, field2.text)
    }

    function doCancel() {
        root.canceled()
    }

    function fieldKey(event) {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
            keyAction("accept")
        event.accepted = false
    }

    function keyAction(key) {
        if (pendingKey !== "")
            return
        pendingKey = key
        keyDelay.restart()
    }

    readonly property bool fieldsFocused: field1.activeFocus || field2.activeFocus
                                          || cancelButton.activeFocus || acceptButton.activeFocus
    property bool wasFocused: false
    onFieldsFocusedChanged: {
        // A field gives up the focus when Return or Escape ends its editing; the key's own
        // action follows and must not be taken for a click elsewhere.
        if (refilling || pendingKey !== "")
            return
        if (fieldsFocused) {
            wasFocused = true
            return
        }
        if (!wasFocused || !gateway)
            return
        if (!gateway.popupCanceled)
            gateway.cancelPopup(true)
        else
            gateway.setPopupCanceled(false)
    }

    Component.onCompleted: setValues(value1, value2)
    onVisibleChanged: if (visible) field1.forceActiveFocus()

    Timer {
        id: keyDelay
        interval: 300
        onTriggered: {
            var key = root.pendingKey
            root.pendingKey = ""
            if (key === "accept")
                root.doAccept()
            else if (key === "cancel")
                root.doCancel()
        }
    }

    Keys.onEscapePressed: keyAction("cancel")
    Keys.onReturnPressed: keyAction("accept")
    Keys.onEnterPressed: keyAction("accept")

    Column {
        id: column
        x: 10
        y: 5
        spacing: 5

        OrvText {
            text: root.title
            color: Style.color.primaryText
            font.pointSize: Style.pointSize.popupTitle
        }

        Row {
            spacing: 5
            OrvText { width: 50; height: field1.height; text: root.label1; color: Style.color.secondaryText }
            OrvTimeCodeField {
                id: field1
                objectName: "field1"
                width: 130
                frameRate: root.frameRate
                acceptOnFocusOut: false
                KeyNavigation.tab: root.label2 !== "" ? field2 : field1
                Keys.onEscapePressed: root.keyAction("cancel")
                // Return accepts from either field; the field still ends its editing first.
                Keys.onPressed: root.fieldKey(event)
                onAccepted: root.keyAction("accept")
                onCanceled: root.keyAction("cancel")
            }
        }

        Row {
            spacing: 5
            visible: root.label2 !== ""
            OrvText { width: 50; height: field2.height; text: root.label2; color: Style.color.secondaryText }
            OrvTimeCodeField {
                id: field2
                objectName: "field2"
                width: 130
                frameRate: root.frameRate
                acceptOnFocusOut: false
                KeyNavigation.tab: field1
                Keys.onEscapePressed: root.keyAction("cancel")
                Keys.onPressed: root.fieldKey(event)
                onAccepted: root.keyAction("accept")
                onCanceled: root.keyAction("cancel")
            }
        }

        Row {
            spacing: 5
            anchors.right: parent.right
            OrvButton {
                id: cancelButton
                objectName: "cancelButton"
                width: 70
                height: Style.sizes.buttonHeight
                text: "Cancel"
                focusOnClick: false
                onClicked: root.doCancel()
            }
            OrvButton {
                id: acceptButton
                objectName: "acceptButton"
                width: 70
                height: Style.sizes.buttonHeight
                primary: true
                text: root.button
                focusOnClick: false
                onClicked: root.doAccept()
            }
        }
    }
}
