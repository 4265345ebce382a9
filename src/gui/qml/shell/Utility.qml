import QtQuick 2.7

// Published as the context property "utility": every view opens its confirmation dialogs here.
QtObject {
    id: utility

    property var popup: null

    function createPopupDialog(parent, type, title, message, confirmButtonLabel, confirmMethod,
                               cancelButtonLabel, cancelMethod) {
        var component = Qt.createComponent("OrvPopupDialog.qml")
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return null
        }
        popup = component.createObject(parent, {
            type: type,
            header: title,
            message: message,
            confirmButtonLabel: confirmButtonLabel,
            confirmMethod: confirmMethod || null,
            cancelButtonLabel: cancelButtonLabel || "",
            cancelMethod: cancelMethod || null
        })
        popup.show()
        popup.requestActivate()
        return popup
    }

    function showWarning(parent, title, message) {
        return createPopupDialog(parent, "Warning", title, message, qsTr("button:ok"), null, "", null)
    }
}
