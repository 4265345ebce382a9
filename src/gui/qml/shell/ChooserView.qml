import QtQuick 2.7
import "."

// The first screen: open a conversion or a composition.
Item {
    id: chooser

    signal conversionButtonClicked()
    signal compositionButtonClicked()

    ChooserButton {
        objectName: "conversionCard"
        anchors.right: parent.horizontalCenter
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        imageSource: "../images/iconChooseConversion.svg"
        actionText: qsTr("action:conversion")
        infoText: qsTr("info:conversion")
        onClicked: chooser.conversionButtonClicked()
    }

    ChooserButton {
        objectName: "compositionCard"
        anchors.left: parent.horizontalCenter
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        imageSource: "../images/iconChooseComposition.svg"
        actionText: qsTr("action:composition")
        infoText: qsTr("info:composition")
        onClicked: chooser.compositionButtonClicked()
    }
}
