import QtQuick 2.7
import "."

// A slider over [from, to] (either order). Changes made by the user are written into value;
// an owner that drives value from a gateway does so with a Binding element, which outlives
// those writes.
Item {
    id: root

    property real value: 0
    property real defaultValue: 0
    property real from: 0
    property real to: 1
    property real steps: 0.1
    property bool horizontal: false
    property bool discrete: false
    property bool showMarkers: false
    readonly property bool touched: mouse.pressed

    readonly property real low: Math.min(from, to)
    readonly property real high: Math.max(from, to)
    readonly property real shownValue: {
        var v = Math.max(low, Math.min(high, value))
        if (discrete && steps > 0)
            v = Math.max(low, Math.min(high, Math.round(v / steps) * steps))
        return v
    }
    readonly property real fraction: high > low ? (shownValue - low) / (high - low) : 0
    readonly property real travel: (horizontal ? width - handle.width : height - handle.height)

    width: horizontal ? 100 : 25
    height: horizontal ? 25 : 100
    activeFocusOnTab: true

    function setValue(v) {
        var clamped = Math.max(low, Math.min(high, v))
        if (clamped !== value)
            value = clamped
    }

    function step(direction) {
        var v = shownValue + direction * steps
        if (steps > 0)
            v = Math.round(v / steps) * steps
        setValue(v)
    }

    Keys.onPressed: {
        if (event.modifiers & (Qt.ShiftModifier | Qt.ControlModifier | Qt.AltModifier)) {
            event.accepted = false
            return
        }
        var up = horizontal ? Qt.Key_Right : Qt.Key_Up
        var down = horizontal ? Qt.Key_Left : Qt.Key_Down
        if (event.key === up)
            step(1)
        else if (event.key === down)
            step(-1)
        else {
            event.accepted = false
            return
        }
        event.accepted = true
    }

    Rectangle {
        id: track
        anchors.centerIn: parent
        width: root.horizontal ? root.width : 5
        height: root.horizontal ? 4 : root.height
        radius: 2
        color: Style.color.sliderBg
        border.width: 1
        border.color: Style.color.sliderBgBorder
    }

    Repeater {
        model: root.showMarkers && root.steps > 0 ? Math.floor((root.high - root.low) / root.steps) + 1 : 0
        Rectangle {
            color: Style.palette.areaOnBg
            width: root.horizontal ? 1 : root.width
            height: root.horizontal ? root.height : 1
            x: root.horizontal ? handle.width / 2 + index * root.steps / (root.high - root.low) * root.travel : 0
            y: root.horizontal ? 0 : root.height - handle.height / 2 - index * root.steps / (root.high - root.low) * root.travel
        }
    }

    Rectangle {
        id: handle
        width: root.horizontal ? 4 : 18
        height: root.horizontal ? 13 : 7
        radius: 3
        x: root.horizontal ? root.fraction * root.travel : (root.width - width) / 2
        y: root.horizontal ? (root.height - height) / 2 : (1 - root.fraction) * root.travel
        color: root.activeFocus ? Style.color.sliderHandleActive
                                : mouse.containsMouse ? Style.color.sliderHandleHover : Style.color.sliderHandle
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        property real startPos: 0
        property real startFraction: 0
        onPressed: {
            root.forceActiveFocus()
            if (mouse.modifiers !== Qt.NoModifier)
                root.setValue(root.defaultValue)
            startPos = root.horizontal ? mouse.x : mouse.y
            startFraction = root.fraction
        }
        onPositionChanged: {
            if (!pressed || root.travel <= 0)
                return
            var moved = ((root.horizontal ? mouse.x : mouse.y) - startPos) / root.travel
            var f = Math.max(0, Math.min(1, startFraction + (root.horizontal ? moved : -moved)))
            root.setValue(root.low + f * (root.high - root.low))
        }
        onReleased: root.focus = false
    }

    FocusRing {}
}
