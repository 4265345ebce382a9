import QtQuick 2.7
import QtQuick.Window 2.2
import "."

// A secondary-coloured label; when its text is elided, hovering shows the whole text.
Text {
    id: root

    property bool enableTooltip: elide !== Text.ElideNone
    property var tooltip: null

    height: Style.sizes.labelHeight
    font.family: Style.fonts.standard
    font.pointSize: Style.fontSize.body
    verticalAlignment: Text.AlignVCenter
    color: Style.color.secondaryText
    opacity: enabled ? 1 : 0.3

    function closeTooltip() {
        if (tooltip) {
            tooltip.close()
            tooltip = null
        }
    }

    TextMetrics {
        id: fullText
        font: root.font
        text: root.text
    }

    Timer {
        id: tooltipTimer
        interval: 300
        onTriggered: {
            if (!root.enableTooltip || fullText.advanceWidth + 1 < root.width)
                return
            var origin = root.mapToGlobal(0, 0)
            root.tooltip = tooltipComponent.createObject(null, { x: origin.x, y: origin.y + 28 })
            root.tooltip.show()
        }
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        onEntered: tooltipTimer.start()
        onExited: {
            tooltipTimer.stop()
            root.closeTooltip()
        }
    }

    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state !== Qt.ApplicationActive)
                root.closeTooltip()
        }
    }

    Component {
        id: tooltipComponent
        Window {
            id: tip
            flags: Qt.ToolTip | Qt.FramelessWindowHint
            width: root.width
            height: tipText.implicitHeight + 10
            color: "transparent"
            onClosing: destroy()
            onVisibleChanged: if (!visible) destroy()
            Rectangle {
                anchors.fill: parent
                color: Style.color.tooltipBg
                border.width: 1
                border.color: Style.color.tooltipBorder
                radius: 2
                Text {
                    id: tipText
                    x: 5
                    y: 5
                    width: root.width - 10
                    wrapMode: Text.WrapAnywhere
                    text: root.text
                    font: root.font
                    color: Style.color.tooltipText
                }
            }
        }
    }
}
