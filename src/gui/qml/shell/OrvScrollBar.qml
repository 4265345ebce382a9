import QtQuick 2.7
import QtQuick.Controls 2.0
import "."

ScrollBar {
    id: control

    property bool alwaysVisible: true
    readonly property real restingOpacity: alwaysVisible && size < 1.0 ? 0.25 : 0

    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: Style.color.scrollBgActive
        opacity: control.active ? 0.75 : control.restingOpacity
        Behavior on opacity { NumberAnimation { duration: control.active ? 100 : 500 } }
    }
    background: Item {}
}
