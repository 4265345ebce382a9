import QtQuick 2.7
import QtQuick.Dialogs 1.2

// Chooses an existing master file to import.
FileDialog {
    title: qsTr("title:choose_file")
    selectExisting: true
    selectFolder: false
    nameFilters: [qsTr("filter:tavrel_files") + " (*.tavrel *.rpl *.otmf *.mxf *.wav)"]
    onVisibleChanged: {
        if (application.currentGateway)
            application.currentGateway.enableModalMode = visible
    }
}
