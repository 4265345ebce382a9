import QtQuick 2.7
import QtQuick.Window 2.2
import QtQuick.Controls 1.4 as Classic
import "."

// The main window: the chooser underneath, at most one conversion or composition view over
// it, the menus, and one notification dialog at a time.
Classic.ApplicationWindow {
    id: window

    property var selectedView: null
    property var aboutBoxDialog: null
    property var notificationDialog: null
    property var notification: notificationGateway.notification

    // Fits a 1024 x 640 screen, and at twice the scale its minimum fits 1920 x 1080; it opens
    // as large as the screen allows up to its full size.
    minimumWidth: 880
    minimumHeight: 480
    width: Math.max(minimumWidth, Math.min(1230, Screen.desktopAvailableWidth))
    height: Math.max(minimumHeight, Math.min(640, Screen.desktopAvailableHeight))
    color: Style.color.applicationWindowBg
    title: selectedView && selectedView.title ? selectedView.title : qsTr("title:vantor")

    menuBar: ApplicationMenuBar {
        id: menus
        window: window
    }

    Shortcut {
        sequence: "F10"
        enabled: menus.nonModalMode
        onActivated: menus.openFirstMenu()
    }

    // A dialog of the program keeps the keyboard: when the window under it is activated (a window
    // manager hands the focus back once another window closes), the dialog takes it again, or
    // Return and Escape would go to a window that cannot take them.
    onActiveChanged: {
        if (!active)
            return
        var dialogs = [notificationDialog, utility.popup, aboutBoxDialog]
        for (var i = 0; i < dialogs.length; ++i) {
            if (dialogs[i] && dialogs[i].visible) {
                dialogs[i].requestActivate()
                return
            }
        }
    }

    Component.onCompleted: {
        show()
        raise()
        requestActivate()
    }

    onNotificationChanged: {
        if (!notification)
            return
        notificationDialog = notificationComponent.createObject(null, { notification: notification })
        if (notificationDialog) {
            notificationDialog.show()
            notificationDialog.requestActivate()
        }
    }

    // The title-bar button never closes the window by itself.
    onClosing: {
        close.accepted = false
        if (!menus.nonModalMode)
            bringToFront()
        else
            quitSequence()
    }

    function bringToFront() {
        show()
        raise()
        requestActivate()
    }

    function openView(file) {
        if (selectedView)
            return
        var component = Qt.createComponent(file)
        if (component.status !== Component.Ready) {
            if (component.status === Component.Error)
                console.log(file + " is not part of this build: " + component.errorString())
            component = Qt.createComponent("PlaceholderView.qml")
        }
        var host = viewHost.createObject(screens)
        var view = component.createObject(host, { "anchors.fill": host })
        if (!view) {
            host.destroy()
            return
        }
        if (view.backRequested)
            view.backRequested.connect(goBack)
        host.view = view
        selectedView = view
        host.fadeTo(1)
    }

    function openConversion() {
        openView("ConversionView.qml")
    }

    function openComposition() {
        openView("CompositionView.qml")
    }

    function goBack() {
        if (selectedView && selectedView.parent)
            selectedView.parent.fadeTo(0)
    }

    function quitSequence() {
        if (!application.showCloseConfirmationDialog()) {
            Qt.quit()
        } else if (menus.loadingRplInProgress) {
            utility.createPopupDialog(null, "Warning", qsTr("warning:quit_application_loading_rpl"),
                                      qsTr("message:command_closes_composition_loading_rpl"),
                                      qsTr("button:OK"), bringToFront, "", null)
        } else {
            utility.createPopupDialog(null, "Warning", qsTr("warning:quit_application"),
                                      qsTr("message:command_closes_composition"),
                                      qsTr("button:proceed"), function() { Qt.quit() },
                                      qsTr("button:cancel"), bringToFront)
        }
    }

    function closeSequence() {
        if (!application.showCloseConfirmationDialog()) {
            goBack()
        } else if (menus.loadingRplInProgress) {
            utility.createPopupDialog(null, "Warning", qsTr("warning:close_composition_loading_rpl"),
                                      qsTr("message:command_closes_composition_loading_rpl"),
                                      qsTr("button:OK"), null, "", null)
        } else {
            utility.createPopupDialog(null, "Warning", qsTr("warning:close_composition"),
                                      qsTr("message:command_closes_composition"),
                                      qsTr("button:proceed"), goBack, qsTr("button:cancel"), null)
        }
    }

    function showAboutBox() {
        if (aboutBoxDialog)
            return
        aboutBoxDialog = aboutBoxComponent.createObject(null)
        aboutBoxDialog.show()
    }

    Item {
        id: screens
        anchors.fill: parent

        // An Escape that nothing under the focus took closes nothing: it stays here, or the menu
        // bar would take the keyboard focus away from the control that has it.
        Keys.onEscapePressed: event.accepted = true

        ChooserView {
            id: chooser
            objectName: "chooser"
            anchors.fill: parent
            enabled: window.selectedView === null
            onConversionButtonClicked: window.openConversion()
            onCompositionButtonClicked: window.openComposition()
        }
    }

    // Fades a view in and out; once faded out it takes the view with it and the application
    // drops the gateway.
    Component {
        id: viewHost
        Item {
            id: host
            property var view: null
            property bool closing: false
            anchors.fill: parent
            opacity: 0

            function fadeTo(value) {
                closing = value < 0.5
                fade.stop()
                fade.to = value
                fade.start()
            }

            NumberAnimation {
                id: fade
                target: host
                property: "opacity"
                duration: 300
                easing.type: Easing.InOutQuad
                onStopped: {
                    if (host.closing && host.opacity < 0.5) {
                        window.selectedView = null
                        var view = host.view
                        host.view = null
                        if (view)
                            view.destroy()
                        host.destroy()
                        application.returnToChooser()
                    }
                }
            }
        }
    }

    Component {
        id: notificationComponent
        StandardNotificationDialog {}
    }

    Component {
        id: aboutBoxComponent
        AboutBox {
            Component.onDestruction: window.aboutBoxDialog = null
        }
    }
}
