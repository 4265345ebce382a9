import QtQuick 2.7
import "."

// The context menu of a master card.
Rectangle {
    id: root

    property var gateway: null

    signal removeSelected()

    width: items.width + 2
    height: items.height + 2
    color: Style.color.contextMenuBg
    border.color: Style.color.contextMenuBorder
    border.width: 1
    radius: 2

    onVisibleChanged: if (visible) forceActiveFocus()
    onActiveFocusChanged: {
        if (activeFocus || !gateway)
            return
        if (!gateway.popupCanceled)
            gateway.cancelPopup(true)
        else
            gateway.setPopupCanceled(false)
    }

    Column {
        id: items
        x: 1
        y: 1
        width: 180
        ContextMenuItem {
            objectName: "removeMasterItem"
            text: qsTr("context:remove_master")
            onClicked: root.removeSelected()
        }
    }
}
