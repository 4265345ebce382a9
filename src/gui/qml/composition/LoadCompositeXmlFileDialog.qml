import QtQuick 2.7
import QtQuick.Dialogs 1.2

// Chooses an existing composition file to open.
FileDialog {
    title: qsTr("title:choose_file")
    selectExisting: true
    selectFolder: false
    nameFilters: [qsTr("filter:tavrel_composite_xml_files") + " (*.xml)"]
    onVisibleChanged: {
        if (application.currentGateway)
            application.currentGateway.enableModalMode = visible
    }
}
