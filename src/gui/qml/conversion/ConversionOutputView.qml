import QtQuick 2.7
import "."

// The output bar: format, frame rate, language, FFOA, the converted times and Convert. Side by
// side where the window is wide enough; on a narrow window the times and Convert go below the
// settings, so nothing is ever pushed off the window.
Rectangle {
    id: root

    property var gateway
    readonly property var languages: gateway ? gateway.languagesGateway : null
    readonly property bool stacked: 20 + settings.width + 40 + times.width + 20 + convertButton.width + 20 > width

    height: stacked ? times.y + times.height + 15 : 95
    color: Style.color.outputViewBg

    // What Convert does, from the button or the menu: a warning first when the start will be
    // trimmed to a whole frame, then the save dialog.
    function convert() {
        if (!root.gateway || !root.gateway.convertEnabled)
            return
        var trim = root.gateway.samplesTrimmedForFrameBoundaryStart()
        if (trim > 0) {
            utility.createPopupDialog(null, "Warning", qsTr("warning:nonframebounded"),
                                      qsTr("message:masterhasnonframeboundaries %1").arg(trim),
                                      qsTr("button:trim"), root.confirmConversion,
                                      qsTr("button:cancel"), function() {})
        } else {
            confirmConversion()
        }
    }

    function confirmConversion() {
        if (root.gateway.hasValidOutputParameters())
            root.gateway.handleConvertOutputFilenameSelector()
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.forceActiveFocus()
    }

    OrvText {
        x: 20
        y: 5
        text: qsTr("label:output")
        color: Style.color.primaryText
    }

    Grid {
        id: settings
        objectName: "outputSettings"
        x: 20
        y: 30
        columns: 4
        rowSpacing: 8
        columnSpacing: 10
        verticalItemAlignment: Grid.AlignVCenter

        OrvLabel {
            text: qsTr("label:fileformat")
            enabled: root.gateway.convertEnabled
        }
        OrvComboBox {
            objectName: "fileFormatBox"
            width: 150
            enabled: root.gateway.convertEnabled
            model: root.gateway.offeredFileFormats
            textRole: "name"
            currentIndex: root.gateway.selectedOfferedFileFormatIdx
            onActivated: root.gateway.selectedOfferedFileFormatIdx = index
        }
        OrvLabel {
            leftPadding: 20
            text: qsTr("label:dialoglanguage")
            enabled: root.gateway.convertEnabled && root.gateway.outputFormatHasLanguage
        }
        OrvComboBox {
            id: languageBox
            objectName: "languageBox"
            width: 150
            textEditable: true
            enabled: root.gateway.convertEnabled && root.gateway.outputFormatHasLanguage
            model: root.languages ? root.languages.languages : []
            currentIndex: root.languages ? root.languages.currentLanguageIndex : -1
            separatorIndex: root.languages ? root.languages.recentLanguagesCount - 1 : -1
            onTextEdited: root.languages.filterLanguages(text)
            onActivated: root.languages.selectLanguage(index)
        }

        OrvLabel {
            text: qsTr("label:framerate")
            enabled: root.gateway.convertEnabled
        }
        OrvComboBox {
            objectName: "frameRateBox"
            width: 150
            enabled: root.gateway.convertEnabled
            model: root.gateway.frameRates
            textRole: "name"
            currentIndex: root.gateway.selectedFrameRateIdx
            onActivated: root.gateway.selectedFrameRateIdx = index
        }
        Row {
            leftPadding: 20
            spacing: 6
            enabled: root.gateway.convertEnabled && root.gateway.outputFormatHasFfoa

            OrvSwitch {
                objectName: "ffoaSwitch"
                text: qsTr("switch:ffoa")
                value: root.gateway.outputFfoaEnabled
                onClicked: root.gateway.outputFfoaEnabled = !root.gateway.outputFfoaEnabled
            }
            OrvText {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("label:ffoa_in_source_fps")
                color: Style.color.tertiaryText
                font.pointSize: Style.fontSize.small
            }
        }
        OrvTimeCodeField {
            width: 150
            enabled: root.gateway.convertEnabled && root.gateway.outputFfoaEnabled
            text: root.gateway.outputFfoaInSourceFps
            frameRate: root.gateway.sourceFrameRate
            onAccepted: root.gateway.setOutputFfoaInSourceFps(text)
        }
    }

    OrvSeparator {
        id: separatorLine
        visible: !root.stacked
        x: settings.x + settings.width + 20
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 15
    }

    OutputTimeCodes {
        id: times
        objectName: "outputTimes"
        x: root.stacked ? 20 : separatorLine.x + 20
        y: root.stacked ? settings.y + settings.height + 16 : settings.y + (settings.height - height) / 2
        gateway: root.gateway
        enabled: root.gateway.convertEnabled
    }

    OrvButton {
        id: convertButton
        objectName: "convertButton"
        width: 110
        height: 30
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        primary: true
        text: qsTr("button:convert")
        enabled: root.gateway.convertEnabled
        onClicked: root.convert()
    }
}
