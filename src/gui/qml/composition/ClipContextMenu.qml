import QtQuick 2.7
import "."

// The context menu of a master's clip.
Rectangle {
    id: root

    property var gateway: null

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
            objectName: "trimItem"
            text: qsTr("clip_context:trim")
            onClicked: root.gateway.handleContextTrim()
        }
        ContextMenuItem {
            objectName: "splitItem"
            text: qsTr("clip_context:split")
            enabled: !!(root.gateway && root.gateway.selectedClipCanBeSplit)
            opacity: enabled ? 1 : 0.4
            onClicked: root.gateway.handleContextSplit()
        }
        ContextMenuItem {
            objectName: "resetItem"
            text: qsTr("clip_context:reset_to_original")
            enabled: !!(root.gateway && root.gateway.selectedClipCanBeReset)
            opacity: enabled ? 1 : 0.4
            onClicked: root.gateway.handleContextReset()
        }
        ContextMenuItem {
            objectName: "removeItem"
            text: qsTr("clip_context:remove_from_timeline")
            onClicked: root.gateway.handleContextRemove()
        }
    }
}
