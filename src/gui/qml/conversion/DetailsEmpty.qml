import QtQuick 2.7
import "."

// What the details panel says when nothing is selected.
OrvText {
    text: qsTr("info:details_empty")
    color: Style.color.secondaryText
    wrapMode: Text.WordWrap
    horizontalAlignment: Text.AlignHCenter
}
