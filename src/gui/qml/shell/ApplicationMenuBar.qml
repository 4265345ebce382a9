import QtQuick 2.7
import QtQuick.Controls 1.4

// The window's menus. Items are shown for the current screen and enabled from the gateway's
// state; every shortcut is off while a modal dialog is open or a master is being dragged. An
// item's shortcut is live only on the screen it belongs to (a hidden menu still holds its
// items' shortcuts), so each key sequence has one action per screen.
MenuBar {
    id: bar

    property var window: null

    readonly property bool isChooser: application.isChooser
    readonly property bool isComposition: application.isComposition
    readonly property bool isConversion: application.isConversion
    readonly property bool isWindows: application.isWindows
    readonly property var currentGateway: application.currentGateway
    readonly property bool nonModalMode: !currentGateway
        || !((isComposition || isConversion) && currentGateway.enableModalMode === true)
    readonly property bool enableShortCuts: nonModalMode
        && !(isComposition && currentGateway && currentGateway.masterDragActive === true)
    readonly property bool timelineNotEmpty: isComposition && currentGateway !== null && currentGateway.empty === false
    readonly property int selectedClipIndex: isComposition && currentGateway && currentGateway.selectedClipIndex !== undefined
        ? currentGateway.selectedClipIndex : -1
    readonly property int selectedIndex: isComposition && currentGateway && currentGateway.selectedIndex !== undefined
        ? currentGateway.selectedIndex : -1
    readonly property var focusedItem: window ? window.activeFocusItem : null
    readonly property bool isTimecodeFieldSelected: focusedItem !== null && focusedItem.objectName === "TimeCodeField"
        && focusedItem.copyEnabled !== undefined && focusedItem.pasteEnabled !== undefined
    readonly property bool loadingRplInProgress: isComposition && currentGateway !== null
        && currentGateway.isLoadingRplInProgress === true
    readonly property bool allowLoadingMasters: currentGateway !== null && currentGateway.allowLoadingMasters === true
    // Edit's items belong to the two work screens only.
    readonly property bool editScreen: isComposition || isConversion
    readonly property bool clipIsSilence: isComposition && currentGateway && currentGateway.selectedClipIsSilence === true

    onNonModalModeChanged: application.enableMainWindowCloseButton(nonModalMode)

    // F10 opens the first menu, as Alt and a menu's underlined letter open that menu.
    function openFirstMenu() {
        if (menus.length > 0 && menus[0].enabled)
            menus[0].__action.trigger()
    }
    // A menu opened with Alt and its letter leaves the bar taking Alt as still pressed once the
    // menu closes: the next Alt would count as a second press, and the key released after it
    // would move the keyboard focus onto the bar, away from the control that had it.
    function forgetAlt() {
        var keys = __contentItem ? __contentItem.item : null
        if (keys && keys.__altPressed !== undefined)
            keys.__altPressed = false
    }
    onLoadingRplInProgressChanged: console.log("loadingRplInProgress: " + loadingRplInProgress)

    function dismissPopup() {
        if (!isComposition || !currentGateway || currentGateway.popupCanceled === undefined)
            return
        if (!currentGateway.popupCanceled)
            currentGateway.cancelPopup(true)
        else
            currentGateway.setPopupCanceled(false)
    }

    Menu {
        title: qsTr("menu:file")
        enabled: bar.nonModalMode
        onAboutToShow: bar.dismissPopup()
        onAboutToHide: bar.forgetAlt()

        MenuItem {
            text: qsTr("menu:new_conversion")
            visible: bar.isChooser
            shortcut: bar.enableShortCuts && visible ? StandardKey.New : ""
            onTriggered: if (visible) bar.window.openConversion()
        }
        MenuItem {
            text: qsTr("menu:new_composition")
            visible: bar.isChooser
            shortcut: bar.enableShortCuts && visible ? "Ctrl+Shift+N" : ""
            onTriggered: if (visible) bar.window.openComposition()
        }
        MenuItem {
            text: qsTr("menu:new")
            visible: bar.isComposition
            shortcut: bar.enableShortCuts && visible ? StandardKey.New : ""
            onTriggered: if (visible) bar.currentGateway.handleMenuClear(false)
        }
        MenuSeparator { visible: bar.isComposition }
        MenuItem {
            text: qsTr("menu:open")
            visible: bar.isComposition
            enabled: bar.allowLoadingMasters
            shortcut: bar.enableShortCuts && visible ? StandardKey.Open : ""
            onTriggered: if (visible) { bar.dismissPopup(); bar.currentGateway.handleMenuLoadComposition() }
        }
        MenuSeparator { visible: bar.isComposition || bar.isConversion }
        MenuItem {
            text: qsTr("menu:import_media")
            visible: bar.isComposition || bar.isConversion
            enabled: bar.allowLoadingMasters
            shortcut: bar.enableShortCuts && visible ? "Ctrl+I" : ""
            onTriggered: if (visible) { bar.dismissPopup(); bar.currentGateway.handleMenuImportMedia() }
        }
        MenuItem {
            objectName: "convertItem"
            text: qsTr("menu:convert")
            visible: bar.isConversion
            enabled: bar.isConversion && bar.currentGateway !== null && bar.currentGateway.convertEnabled === true
                     && bar.allowLoadingMasters
            shortcut: bar.enableShortCuts && visible ? "Ctrl+Shift+E" : ""
            onTriggered: if (visible && bar.window.selectedView) bar.window.selectedView.convert()
        }
        MenuSeparator { visible: bar.isComposition || bar.isConversion }
        MenuItem {
            text: qsTr("menu:close")
            visible: bar.isComposition || bar.isConversion || (bar.window && bar.window.selectedView !== null)
            shortcut: bar.enableShortCuts && visible ? StandardKey.Close : ""
            onTriggered: if (visible) bar.window.closeSequence()
        }
        MenuItem {
            objectName: "quitItem"
            text: qsTr("menu:quit")
            visible: !bar.isWindows
            // Linux desktop programs quit on Ctrl+Q, whatever the platform theme binds.
            shortcut: bar.enableShortCuts && visible ? "Ctrl+Q" : ""
            onTriggered: if (visible) bar.window.quitSequence()
        }
    }

    Menu {
        title: qsTr("menu:edit")
        enabled: bar.nonModalMode
        visible: bar.isComposition || bar.isConversion
        onAboutToShow: bar.dismissPopup()
        onAboutToHide: bar.forgetAlt()

        MenuItem {
            objectName: "copyItem"
            text: qsTr("menu:copy")
            enabled: bar.isTimecodeFieldSelected && bar.focusedItem.copyEnabled
            shortcut: bar.enableShortCuts && bar.editScreen ? "Ctrl+C" : ""
            onTriggered: if (bar.isTimecodeFieldSelected) bar.focusedItem.copyAction()
        }
        MenuItem {
            text: qsTr("menu:paste")
            enabled: bar.isTimecodeFieldSelected && bar.focusedItem.pasteEnabled
            shortcut: bar.enableShortCuts && bar.editScreen ? "Ctrl+V" : ""
            onTriggered: if (bar.isTimecodeFieldSelected) bar.focusedItem.pasteAction()
        }
        MenuSeparator { visible: bar.isComposition }
        MenuItem {
            text: bar.selectedClipIndex >= 0 ? qsTr("menu:remove_from_timeline")
                : bar.selectedIndex >= 0 ? qsTr("menu:remove_media") : qsTr("menu:remove")
            visible: bar.isComposition
            enabled: (bar.selectedClipIndex >= 0 || bar.selectedIndex >= 0) && !bar.isTimecodeFieldSelected
            shortcut: bar.enableShortCuts && bar.isComposition ? (Qt.platform.os === "osx" ? "Backspace" : StandardKey.Delete) : ""
            onTriggered: {
                if (!visible)
                    return
                bar.dismissPopup()
                if (bar.selectedClipIndex >= 0)
                    bar.currentGateway.handleMenuRemove()
                else
                    bar.currentGateway.handleMenuRemove(false)
            }
        }
    }

    Menu {
        title: qsTr("menu:timeline")
        enabled: bar.nonModalMode
        visible: bar.isComposition
        onAboutToShow: bar.dismissPopup()
        onAboutToHide: bar.forgetAlt()

        MenuItem {
            text: qsTr("menu:trim")
            enabled: bar.selectedClipIndex >= 0 && !bar.clipIsSilence
            shortcut: bar.enableShortCuts && bar.isComposition ? "Ctrl+T" : ""
            onTriggered: if (visible) bar.currentGateway.handleMenuTrim()
        }
        MenuItem {
            text: qsTr("menu:split")
            enabled: bar.selectedClipIndex >= 0 && !bar.clipIsSilence && bar.currentGateway.selectedClipCanBeSplit === true
            shortcut: bar.enableShortCuts && bar.isComposition ? "Ctrl+E" : ""
            onTriggered: if (visible) bar.currentGateway.handleMenuSplit()
        }
        Menu {
            title: qsTr("menu:add_silence")
            enabled: bar.nonModalMode && bar.selectedClipIndex >= 0
            // Keys of their own, so that a keyboard user adds a silence without the pointer.
            MenuItem {
                text: qsTr("menu:before_selected")
                shortcut: bar.enableShortCuts && bar.isComposition ? "Ctrl+Shift+B" : ""
                onTriggered: if (bar.isComposition && bar.selectedClipIndex >= 0) bar.currentGateway.handleMenuAddSilenceBefore()
            }
            MenuItem {
                text: qsTr("menu:after_selected")
                shortcut: bar.enableShortCuts && bar.isComposition ? "Ctrl+Shift+A" : ""
                onTriggered: if (bar.isComposition && bar.selectedClipIndex >= 0) bar.currentGateway.handleMenuAddSilenceAfter()
            }
        }
        MenuSeparator {}
        MenuItem {
            text: qsTr("menu:add_to_timeline")
            enabled: bar.selectedIndex >= 0
            shortcut: bar.enableShortCuts && bar.isComposition ? "Ctrl+J" : ""
            onTriggered: if (visible) bar.currentGateway.handleMenuAddToTimeline()
        }
        MenuSeparator {}
        MenuItem {
            text: qsTr("menu:clear_timeline")
            enabled: bar.timelineNotEmpty
            onTriggered: if (visible) bar.currentGateway.handleMenuClearTimeline(false)
        }
    }

    Menu {
        title: qsTr("menu:view")
        enabled: bar.nonModalMode
        visible: bar.isComposition
        onAboutToShow: bar.dismissPopup()
        onAboutToHide: bar.forgetAlt()

        MenuItem {
            text: bar.currentGateway && bar.currentGateway.detailsOpened === true ? qsTr("menu:hide_details")
                                                                                : qsTr("menu:show_details")
            shortcut: bar.enableShortCuts && bar.isComposition ? "Ctrl+Shift+P" : ""
            onTriggered: if (visible) bar.currentGateway.handleMenuToggleDetails()
        }
        MenuSeparator {}
        MenuItem {
            text: qsTr("menu:zoom_in")
            enabled: bar.timelineNotEmpty
            shortcut: bar.enableShortCuts && bar.isComposition ? StandardKey.ZoomIn : ""
            onTriggered: if (visible) bar.currentGateway.handleMenuZoomIn()
        }
        MenuItem {
            text: qsTr("menu:zoom_out")
            enabled: bar.timelineNotEmpty
            shortcut: bar.enableShortCuts && bar.isComposition ? StandardKey.ZoomOut : ""
            onTriggered: if (visible) bar.currentGateway.handleMenuZoomOut()
        }
        MenuItem {
            text: qsTr("menu:zoom_to_fit")
            enabled: bar.timelineNotEmpty
            shortcut: bar.enableShortCuts && bar.isComposition ? "Ctrl+0" : ""
            onTriggered: if (visible) bar.currentGateway.handleMenuZoomToFit()
        }
    }

    Menu {
        title: qsTr("menu:help")
        enabled: bar.nonModalMode
        onAboutToShow: bar.dismissPopup()
        onAboutToHide: bar.forgetAlt()

        MenuItem {
            text: qsTr("menu:about")
            onTriggered: bar.window.showAboutBox()
        }
    }
}
