import QtQuick 2.7
import QtQuick.Dialogs 1.2
import "."

// The save dialog of a conversion, filtered on the selected output format's extension.
FileDialog {
    id: root

    property var gateway
    property string outputExtension: ".tavrel"

    title: qsTr("title:choose_file")
    selectExisting: false
    selectFolder: false
    selectMultiple: false
    nameFilters: [qsTr("filter:tavrel_files") + " (*" + outputExtension + ")"]
    onVisibleChanged: {
        if (gateway)
            gateway.enableModalMode = visible
    }
}
