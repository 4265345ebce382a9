import QtQuick 2.7
import "."

// Start, end and length of a clip, each with its icon. In universe mode the first two rows
// show the clip's place on the output timeline instead of its source times.
Column {
    id: root

    property bool isSilence: false
    property bool universeMode: false
    property string trimmedStart: ""
    property string trimmedEnd: ""
    property string trimmedLength: ""
    property string targetStart: ""
    property string targetEnd: ""
    // A subframe timecode text is 14 characters long.
    readonly property bool hasSubframes: startText.text.length === 14 || endText.text.length === 14
                                         || lengthText.text.length === 14

    spacing: 2

    readonly property color textColor: isSilence ? Style.color.primaryText : Style.color.secondaryText
    readonly property string iconPrefix: isSilence ? "../images/iconSilence" : "../images/iconMaster"

    Row {
        spacing: 5
        Image { anchors.verticalCenter: parent.verticalCenter; width: 9; height: 9; sourceSize: Qt.size(9, 9); source: root.iconPrefix + "StartTime.svg" }
        OrvText { id: startText; monospace: true; color: root.textColor; text: root.universeMode ? root.targetStart : root.trimmedStart }
    }
    Row {
        spacing: 5
        Image { anchors.verticalCenter: parent.verticalCenter; width: 9; height: 9; sourceSize: Qt.size(9, 9); source: root.iconPrefix + "EndTime.svg" }
        OrvText { id: endText; monospace: true; color: root.textColor; text: root.universeMode ? root.targetEnd : root.trimmedEnd }
    }
    Row {
        spacing: 5
        Image { anchors.verticalCenter: parent.verticalCenter; width: 9; height: 9; sourceSize: Qt.size(9, 9); source: root.iconPrefix + "Length.svg" }
        OrvText { id: lengthText; monospace: true; color: root.textColor; text: root.trimmedLength }
    }
}
