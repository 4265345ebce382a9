import QtQuick 2.7
import "."

// The timeline before any clip: drop master files here, or browse for them.
ViewEmpty {
    iconSource: "../images/iconChooseComposition.svg"
    headerText: qsTr("header:composition_empty")
    actionText: qsTr("header:composition_empty_browse")
}
