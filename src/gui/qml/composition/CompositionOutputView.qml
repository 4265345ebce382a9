import QtQuick 2.7
import "."

// The composition's output bar: format, frame rate, primary master and language, the converted
// times and Convert; on a narrow window the times and Convert go below the settings.
Rectangle {
    id: root

    property var gateway: application.compositionGateway()
    readonly property var languages: gateway ? gateway.languagesGateway : null
    readonly property bool stacked: 20 + settings.width + 40 + times.width + 20 + convertButton.width + 20 > width

    height: stacked ? times.y + times.height + 15 : 95
    color: Style.color.outputViewBg

    MouseArea {
        anchors.fill: parent
        onClicked: root.forceActiveFocus()
    }

    Row {
        x: 20
        y: 5
        spacing: 4
        OrvText { text: qsTr("label:output"); color: Style.color.primaryText }
        OrvText { text: qsTr("label:targetFPS"); color: Style.color.secondaryText }
    }

    Grid {
        id: settings
        x: 20
        y: 30
        columns: 4
        rowSpacing: 8
        columnSpacing: 10
        verticalItemAlignment: Grid.AlignVCenter

        OrvLabel {
            text: qsTr("label:fileformat")
            enabled: !root.gateway.empty
        }
        OrvComboBox {
            objectName: "fileFormatBox"
            width: 150
            enabled: !root.gateway.empty
            model: root.gateway.offeredFileFormats
            textRole: "name"
            currentIndex: root.gateway.selectedOfferedFileFormatIdx
            onActivated: root.gateway.selectedOfferedFileFormatIdx = index
        }
        OrvLabel {
            leftPadding: 20
            text: qsTr("label:primarymaster")
            enabled: !root.gateway.empty
        }
        OrvComboBox {
            id: primaryBox
            objectName: "primaryMasterBox"
            width: 160
            enabled: !root.gateway.empty
            readOnly: count <= 1
            model: root.gateway.masterNamesFromClips
            currentIndex: root.gateway.primaryMasterIndex
            onActivated: root.gateway.setPrimaryMasterIndex(index)
            onModelChanged: root.gateway.updatePrimaryMasterIndex()
        }

        OrvLabel {
            text: qsTr("label:framerate")
            enabled: !root.gateway.empty
        }
        OrvComboBox {
            objectName: "frameRateBox"
            width: 150
            enabled: !root.gateway.empty
            model: root.gateway.frameRates
            textRole: "name"
            currentIndex: root.gateway.selectedFrameRateIdx
            onActivated: root.gateway.selectedFrameRateIdx = index
        }
        OrvLabel {
            leftPadding: 20
            text: qsTr("label:dialoglanguage")
            enabled: !root.gateway.empty && root.gateway.outputFormatHasLanguage
        }
        OrvComboBox {
            objectName: "languageBox"
            width: 160
            textEditable: true
            enabled: !root.gateway.empty && root.gateway.outputFormatHasLanguage
            model: root.languages ? root.languages.languages : []
            currentIndex: root.languages ? root.languages.currentLanguageIndex : -1
            separatorIndex: root.languages ? root.languages.recentLanguagesCount - 1 : -1
            onTextEdited: root.languages.filterLanguages(text)
            onActivated: root.gateway.selectLanguage(index)
        }
    }

    Rectangle {
        id: separatorLine
        visible: !root.stacked
        x: settings.x + settings.width + 20
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 15
        width: 1
        color: Style.color.outputViewSeparator
    }

    OutputTimeCodes {
        id: times
        x: root.stacked ? 20 : separatorLine.x + 20
        y: root.stacked ? settings.y + settings.height + 16 : settings.y + (settings.height - height) / 2
        gateway: root.gateway
        enabled: !root.gateway.empty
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
        onClicked: {
            if (root.gateway.hasValidOutputParameters())
                root.gateway.handleConvertOutputFilenameSelector(false)
        }
    }
}
