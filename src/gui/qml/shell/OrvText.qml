import QtQuick 2.7
import "."

// Body text in the standard font (or the timecode font when monospace).
Text {
    property bool monospace: false

    color: Style.color.primaryText
    font.family: monospace ? Style.fonts.timecode : Style.fonts.standard
    font.bold: false
    font.pointSize: Style.fontSize.body
    verticalAlignment: Text.AlignVCenter
}
