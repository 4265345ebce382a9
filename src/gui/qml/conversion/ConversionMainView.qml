import QtQuick 2.7
import QtQuick.Controls 2.0
import "."

// The upper area: the drop target, and the imported master's summary and details.
Rectangle {
    id: root

    property var gateway

    color: Style.color.defaultBg

    MouseArea {
        anchors.fill: parent
        onClicked: {
            root.forceActiveFocus()
            root.gateway.handleDropAreaClicked()
        }
    }

    DropArea {
        id: dropArea
        anchors.fill: parent
        enabled: root.gateway.allowLoadingMasters && !root.gateway.enableModalMode
        onEntered: {
            var text = (drag.source && drag.source.filename !== undefined) ? drag.source.filename : drag.text
            drag.accepted = root.gateway.handleDropAreaEntered(text)
        }
        onDropped: drop.accepted = root.gateway.handleDropAreaDropped(drop.text)
    }

    DropView {
        anchors.fill: parent
        visible: dropArea.containsDrag
    }

    Rectangle {
        id: middleLine
        width: 1
        color: "#383e40"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: 63
        anchors.bottomMargin: 63
        visible: root.gateway.convertEnabled
    }

    ConversionMasterInfo {
        visible: root.gateway.convertEnabled
        gateway: root.gateway
        anchors.right: middleLine.left
        anchors.rightMargin: 65
        anchors.verticalCenter: parent.verticalCenter
    }

    Flickable {
        id: detailsArea
        visible: root.gateway.convertEnabled
        anchors.left: middleLine.right
        anchors.leftMargin: 65
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: Math.min(contentHeight, root.height)
        contentHeight: details.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: OrvScrollBar {
            alwaysVisible: true
        }

        ConversionMasterDetails {
            id: details
            width: detailsArea.width - 100
        }
    }

    ConversionEmpty {
        anchors.fill: parent
        visible: !root.gateway.convertEnabled
        receivingDrop: dropArea.containsDrag
    }
}
