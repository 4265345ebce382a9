import QtQuick 2.7
import "."
import com.orvane.components 1.0

// The timecode field with the program's look.
TimeCodeField {
    id: field

    property bool valid: true
    // Shadows the item's own readOnly: here it only chooses the background colours.
    property bool readOnly: false

    width: input.implicitWidth
    height: input.implicitHeight
    opacity: enabled ? 1 : 0.3

    textInput: TextInput {
        id: input
        topPadding: 4
        bottomPadding: 4
        leftPadding: 11
        rightPadding: 11
        font.family: Style.fonts.timecode
        font.pointSize: Style.fontSize.body
        color: field.valid ? Style.color.dataEntryTextDefault : Style.color.errorText
        selectionColor: Style.color.dataEntryTextSelectionBg
        selectedTextColor: Style.color.dataEntryTextSelection
        enabled: false
    }

    background: Rectangle {
        anchors.fill: parent
        radius: 2
        border.width: 1
        color: field.readOnly ? Style.color.dataEntryBgReadOnlyState
                                   : field.activeFocus ? Style.color.dataEntryBgFocusedState : Style.color.dataEntryBgDefaultState
        border.color: field.readOnly ? Style.color.dataEntryBorderReadOnlyState
                                          : field.activeFocus ? Style.color.dataEntryBorderFocusedState
                                                              : Style.color.dataEntryBorderDefaultState

        FocusRing {
            target: field
        }
    }
}
