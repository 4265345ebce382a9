import QtQuick 2.7
import com.orvane.components 1.0
import "."

// The save dialog of a conversion: titled for saving, its filter named after the output format,
// and proposing the name that format requires (a print master is always dub_out.rpl).
SaveFileDialog {
    id: root

    property var gateway
    property string outputExtension: ".tavrel"

    title: qsTr("title:save_converted_master")
    nameFilters: [outputExtension === ".rpl" ? qsTr("filter:rpl_print_master") + " (dub_out.rpl)"
                  : outputExtension === ".mxf" ? qsTr("filter:imf_iab_track_file") + " (*.mxf)"
                  : qsTr("filter:otmf_master") + " (*" + outputExtension + ")"]
    fileName: outputExtension === ".rpl" ? "dub_out.rpl" : ""
    onVisibleChanged: {
        if (gateway)
            gateway.enableModalMode = visible
    }
}
