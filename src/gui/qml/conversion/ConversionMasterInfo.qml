import QtQuick 2.7
import "."

// The imported master's icon, name and format line; print masters choose their frame rate here.
Item {
    id: root

    property var gateway
    readonly property var master: gateway ? gateway.master : ({})

    width: 210
    height: column.height

    Column {
        id: column
        width: parent.width
        spacing: 8

        Image {
            source: "../images/iconSoundDocument56x70.svg"
            anchors.horizontalCenter: parent.horizontalCenter
        }

        OrvText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.master.name !== undefined ? root.master.name : ""
            elide: Text.ElideMiddle
            font.pointSize: Style.fontSize.header
            color: Style.color.primaryText
        }

        OrvText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            color: Style.color.secondaryText
            text: (root.master.filetype || "") + " - " + (root.master.samplerate || "")
                  + (root.gateway && root.gateway.masterHasReadOnlyFPS ? " - " + (root.master.framerate || "") : "")
        }

        OrvComboBox {
            objectName: "sourceRateBox"
            width: 90
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.gateway && !root.gateway.masterHasReadOnlyFPS
            model: root.gateway ? root.gateway.sourceFrameRates : []
            textRole: "name"
            currentIndex: root.gateway ? root.gateway.selectedSourceFrameRateIdx : -1
            onActivated: root.gateway.selectedSourceFrameRateIdx = index
        }
    }
}
