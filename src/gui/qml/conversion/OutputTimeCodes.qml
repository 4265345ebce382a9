import QtQuick 2.7
import "."

// Start, end, FFOA and duration of the output at its frame rate.
Grid {
    id: root

    property var gateway
    readonly property bool crossingMidnight: application.isComposition && gateway
                                             && gateway.crossingMidnightBoundary === true

    columns: 4
    rowSpacing: 8
    columnSpacing: 10

    OrvLabel { width: 90; text: qsTr("label:start_time") }
    OrvText { width: 90; monospace: true; text: root.gateway ? root.gateway.convertedOutputStart : "" }
    OrvLabel { width: 90; text: qsTr("label:ffoa") }
    OrvText {
        width: 90
        monospace: true
        text: root.gateway ? root.gateway.convertedOutputFfoa : ""
        color: root.gateway && root.gateway.invalidOutputFfoa ? Style.color.errorText
               : (root.gateway && root.gateway.outputFfoaEnabled ? Style.color.primaryText : Style.color.tertiaryText)
    }

    OrvLabel { width: 90; text: qsTr("label:end_time") }
    OrvText {
        width: 90
        monospace: true
        text: root.gateway ? root.gateway.convertedOutputEnd : ""
        color: root.crossingMidnight ? Style.color.errorText : Style.color.primaryText
    }
    OrvLabel { width: 90; text: qsTr("label:duration") }
    OrvText {
        width: 90
        monospace: true
        text: root.gateway ? root.gateway.convertedOutputLength : ""
        color: root.crossingMidnight ? Style.color.errorText : Style.color.primaryText
    }
}
