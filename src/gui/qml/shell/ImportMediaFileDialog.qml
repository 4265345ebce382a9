import QtQuick 2.7
import QtQuick.Dialogs 1.2

// Chooses an existing master file to import.
FileDialog {
    title: qsTr("title:choose_file")
    selectExisting: true
    selectFolder: false
    // One filter for every kind of master that can be opened, then each kind under its own name.
    nameFilters: [qsTr("filter:all_masters") + " (*.tavrel *.otmf *.rpl *.mxf)",
                  qsTr("filter:otmf_masters") + " (*.tavrel *.otmf)",
                  qsTr("filter:rpl_masters") + " (*.rpl)",
                  qsTr("filter:iab_track_files") + " (*.mxf)"]
    onVisibleChanged: {
        if (application.currentGateway)
            application.currentGateway.enableModalMode = visible
    }
}
