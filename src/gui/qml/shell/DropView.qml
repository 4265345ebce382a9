import QtQuick 2.7

// Shown over a view while something is dragged over it.
Rectangle {
    anchors.fill: parent
    anchors.margins: 10
    radius: 3
    color: "#293439"
}
