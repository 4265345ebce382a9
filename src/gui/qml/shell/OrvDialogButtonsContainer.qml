import QtQuick 2.7

// The button row at the bottom of a dialog.
Item {
    height: 52
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.leftMargin: 20
    anchors.rightMargin: 20
}
