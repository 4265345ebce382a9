import QtQuick 2.7
import com.orvane.components 1.0
import "."

// The save dialog of a conversion: titled for saving, its filter named after the output format,
// proposing the format's name (a print master's is the one it may have) and giving a typed name
// the format's extension.
SaveFileDialog {
    id: root

    property var gateway
    property string outputExtension: ".tavrel"
    property string proposedName: gateway ? gateway.outputFileName : ""

    title: qsTr("title:save_converted_master")
    nameFilters: [outputExtension === ".rpl" ? qsTr("filter:rpl_print_master") + " (" + proposedName + ")"
                  : outputExtension === ".mxf" ? qsTr("filter:imf_iab_track_file") + " (*.mxf)"
                  : qsTr("filter:otmf_master") + " (*" + outputExtension + ")"]
    fileName: proposedName
    defaultSuffix: outputExtension
    onVisibleChanged: {
        if (gateway)
            gateway.enableModalMode = visible
    }
}
