import QtQuick 2.7
import "."

// Start, end, FFOA and duration of the output at its frame rate. Each column is as wide as its
// widest text, values at least as wide as a whole timecode, so no text runs into the next label.
Grid {
    id: root

    property var gateway
    readonly property bool crossingMidnight: application.isComposition && gateway
                                             && gateway.crossingMidnightBoundary === true
    readonly property real valueWidth: Math.ceil(timecodeMetrics.advanceWidth) + 4

    columns: 4
    rowSpacing: 8
    columnSpacing: 12
    verticalItemAlignment: Grid.AlignVCenter

    TextMetrics {
        id: timecodeMetrics
        font.family: Style.fonts.timecode
        font.pointSize: Style.fontSize.body
        text: "00:00:00:00"
    }

    OrvLabel { text: qsTr("label:start_time") }
    OrvText {
        objectName: "outputStart"
        width: Math.max(root.valueWidth, implicitWidth)
        monospace: true
        text: root.gateway ? root.gateway.convertedOutputStart : ""
    }
    OrvLabel { leftPadding: 8; text: qsTr("label:ffoa") }
    OrvText {
        objectName: "outputFfoa"
        width: Math.max(root.valueWidth, implicitWidth)
        monospace: true
        text: root.gateway ? root.gateway.convertedOutputFfoa : ""
        color: root.gateway && root.gateway.invalidOutputFfoa ? Style.color.errorText
               : (root.gateway && root.gateway.outputFfoaEnabled ? Style.color.primaryText : Style.color.tertiaryText)
    }

    OrvLabel { text: qsTr("label:end_time") }
    OrvText {
        objectName: "outputEnd"
        width: Math.max(root.valueWidth, implicitWidth)
        monospace: true
        text: root.gateway ? root.gateway.convertedOutputEnd : ""
        color: root.crossingMidnight ? Style.color.errorText : Style.color.primaryText
    }
    OrvLabel { objectName: "durationLabel"; leftPadding: 8; text: qsTr("label:duration") }
    OrvText {
        objectName: "outputDuration"
        width: Math.max(root.valueWidth, implicitWidth)
        monospace: true
        text: root.gateway ? root.gateway.convertedOutputLength : ""
        color: root.crossingMidnight ? Style.color.errorText : Style.color.primaryText
    }
}
