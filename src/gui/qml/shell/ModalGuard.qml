import QtQuick 2.7
import QtQuick.Window 2.2

// While a modal view (loading, converting, a finished conversion) covers a screen, the screen's
// controls are out of the focus chain and take no keys; once it goes, the control that last had
// the keyboard on the screen gets it back.
Item {
    id: guard

    property Item content: null
    property bool modal: false
    property Item lastFocus: null

    function holds(item) {
        for (var it = item; it; it = it.parent) {
            if (it === guard.content)
                return true
        }
        return false
    }

    Connections {
        target: guard.Window.window
        function onActiveFocusItemChanged() {
            var item = guard.Window.activeFocusItem
            if (item && guard.content && guard.content.enabled && guard.holds(item))
                guard.lastFocus = item
        }
    }

    onModalChanged: {
        if (!content)
            return
        content.enabled = !modal
        if (!modal && lastFocus && lastFocus.enabled && lastFocus.visible)
            lastFocus.forceActiveFocus()
    }
}
