import QtQuick 2.9
import QtQuick.Controls 2.0
import "."

// A list chooser whose text field can filter the list: typed text goes to the owner through
// textEdited (the owner filters its model), Tab, Return or a click picks the highlighted entry,
// and leaving without a choice clears the filter again. The keyboard reaches a box that
// filters in its text field. In every box Up and Down open a closed list and move its highlight
// once it is open: nothing is chosen unseen.
ComboBox {
    id: control

    property color enabledTextColor: Style.color.comboboxTextDefault
    property color hoveredTextColor: Style.color.comboboxTextHover
    property color enabledBorderColor: Style.color.comboboxBorderDefault
    property color hoveredBorderColor: Style.color.comboboxBorderHover
    property color readOnlyBorderColor: Style.color.comboboxBorderReadOnly
    property color enabledBackgroundColor: Style.color.comboboxBgDefault
    property color readOnlyBackgroundColor: Style.color.comboboxBgReadOnly
    property color hoveredBackgroundColor: Style.color.comboboxBgHover
    property color pressedBackgroundColor: Style.color.comboboxBgPressed
    property string enabledIcon: "../images/iconCombobox_default.svg"
    property string hoveredIcon: "../images/iconCombobox_hover.svg"
    property string disabledIcon: "../images/iconCombobox_disabled.svg"
    property string sectionRole: ""
    property string iconRole: ""
    property bool readOnly: false
    property int separatorIndex: -1
    property bool textEditable: false
    property int popupHeight: 300
    property int sectionLeftPadding: 10
    property int itemLeftPadding: sectionRole !== "" ? (iconRole !== "" ? 34 : 15) : (iconRole !== "" ? 29 : 10)
    property bool exclusive: false

    // One highlight for the pointer and the arrow keys.
    property int highlight: -1
    property bool activatedSinceFocus: false
    property real entriesWidth: 0
    readonly property int entryHeight: height + 4
    readonly property alias field: field

    signal textEdited(string text)
    signal textAccepted(string text)

    implicitWidth: 88
    implicitHeight: Style.sizes.comboboxHeight
    font.family: Style.fonts.standard
    font.pointSize: Style.fontSize.body
    opacity: enabled ? 1 : 0.3

    function entryText(i) {
        if (!model || i < 0 || i >= count)
            return ""
        return textAt(i)
    }

    function entryMember(i, role) {
        if (!model || role === "" || i < 0 || i >= count)
            return ""
        var entry = Array.isArray(model) ? model[i] : (model.get ? model.get(i) : null)
        return entry && entry[role] !== undefined ? entry[role] : ""
    }

    function shownText() {
        return entryText(currentIndex)
    }

    function dropFocus() {
        field.focus = false
        control.focus = false
    }

    function moveHighlightTo(i) {
        highlight = i
        syncHighlight()
    }

    // The control's own highlighted index moves one entry at a time while the pop-up is open; the
    // steps on the way are not the highlight (it may start past the end of a list just filtered).
    property bool syncing: false
    function syncHighlight() {
        syncing = true
        while (popup.visible && highlightedIndex !== highlight && highlightedIndex >= -1 && highlightedIndex <= 999) {
            var before = highlightedIndex
            if (highlightedIndex < highlight)
                incrementCurrentIndex()
            else
                decrementCurrentIndex()
            if (highlightedIndex === before)
                break
        }
        syncing = false
    }

    // The owner's model holds the value in use: activating only tells the owner, and the box
    // keeps showing what its currentIndex binding says (setting currentIndex here would break
    // that binding, and the box would go on showing an old choice).
    function activateEntry(i) {
        if (i < 0 || i >= count)
            return
        activatedSinceFocus = true
        popup.close()
        activated(i)
        // The index picked is one of the filtered list; once it is in use the list is whole again.
        if (textEditable)
            textEdited("")
        dropFocus()
        field.text = elidedShownText()
    }

    // Typing goes to the text field of a box that filters, wherever the focus came from.
    onActiveFocusChanged: {
        if (activeFocus && textEditable && !readOnly && !field.activeFocus)
            field.forceActiveFocus()
    }

    // The box's own keys, where the field does not take them: Up and Down on a closed list open
    // it rather than change the value unseen.
    Keys.onPressed: {
        if ((event.key === Qt.Key_Up || event.key === Qt.Key_Down) && !popup.visible) {
            if (!readOnly)
                popup.open()
            event.accepted = true
        }
    }

    function refreshWidths() {
        var widest = 0
        var extra = 0
        var lastSection = ""
        for (var i = 0; i < count; ++i) {
            metrics.text = entryText(i)
            widest = Math.max(widest, metrics.advanceWidth + itemLeftPadding + 24)
            if (sectionRole !== "") {
                var section = entryMember(i, sectionRole)
                metrics.text = section
                widest = Math.max(widest, metrics.advanceWidth + 2 * sectionLeftPadding + 2)
                if (section !== "" && section !== lastSection)
                    extra += entryHeight
                lastSection = section
            }
        }
        entriesWidth = widest
        sectionExtra = extra
    }
    property real sectionExtra: 0

    onModelChanged: refreshWidths()
    onCountChanged: refreshWidths()
    onSectionRoleChanged: refreshWidths()
    // The box's own keys (Up and Down on an open list) move its highlighted index: the drawn
    // highlight follows, so Return picks the entry shown.
    onHighlightedIndexChanged: if (popup.visible && !syncing && highlightedIndex >= 0) highlight = highlightedIndex
    onCurrentIndexChanged: if (!field.activeFocus) field.text = elidedShownText()
    onDisplayTextChanged: if (!field.activeFocus) field.text = elidedShownText()
    onWidthChanged: if (!field.activeFocus) field.text = elidedShownText()

    function elidedShownText() {
        elider.text = shownText()
        return elider.elidedText
    }

    TextMetrics {
        id: metrics
        font: control.font
    }
    TextMetrics {
        id: elider
        font: control.font
        elide: Text.ElideRight
        elideWidth: Math.max(0, field.width - 14)
    }

    contentItem: TextInput {
        id: field
        leftPadding: 10
        rightPadding: 28
        verticalAlignment: Text.AlignVCenter
        font: control.font
        readOnly: !control.textEditable
        activeFocusOnPress: control.textEditable && !control.readOnly
        clip: true
        color: hoverArea.containsMouse && !field.activeFocus ? control.hoveredTextColor : control.enabledTextColor
        selectionColor: Style.color.dataEntryTextSelectionBg
        selectedTextColor: Style.color.dataEntryTextSelection
        Component.onCompleted: text = control.elidedShownText()
        // A shortened text shows from its start, not scrolled to where the cursor was left.
        onTextChanged: if (!activeFocus) cursorPosition = 0

        onActiveFocusChanged: {
            if (activeFocus) {
                text = control.shownText()
                selectAll()
                return
            }
            var chosen = control.activatedSinceFocus && control.count > 0
            text = control.elidedShownText()
            if (!chosen)
                control.textEdited("")
            control.activatedSinceFocus = false
        }
        onTextEdited: {
            control.textEdited(text)
            if (!control.exclusive) {
                control.popup.open()
                control.moveHighlightTo(control.currentIndex >= 0 ? control.currentIndex : 0)
            }
        }

        // The box itself opens or closes its list when Space is let go; the field opened it on
        // the press, so the release is the field's too.
        Keys.onReleased: event.accepted = event.key === Qt.Key_Space

        // The open pop-up would take Escape as its own shortcut.
        Keys.onShortcutOverride: event.accepted = event.key === Qt.Key_Escape
        Keys.onPressed: {
            switch (event.key) {
            case Qt.Key_Return:
            case Qt.Key_Enter:
                control.textAccepted(text)
                // The entry shown highlighted is the one chosen; the box keeps the keyboard.
                if (control.popup.visible && control.count > 0) {
                    control.activateEntry(control.highlight)
                    control.forceActiveFocus()
                } else {
                    control.popup.close()
                    control.textEdited("")
                    text = control.shownText()
                    selectAll()
                }
                break
            case Qt.Key_Escape:
                // Closes the list and drops the filter; the box keeps the keyboard.
                control.textEdited("")
                control.popup.close()
                text = control.shownText()
                selectAll()
                break
            case Qt.Key_Space:
                if (!control.popup.visible)
                    control.popup.open()
                break
            case Qt.Key_Tab:
            case Qt.Key_Backtab:
                // On from the box itself: the field is not in the chain, the box is.
                var next = control.nextItemInFocusChain(event.key === Qt.Key_Tab)
                var open = control.popup.visible
                control.popup.close()
                if (open && control.count > 0)
                    control.activateEntry(control.highlight)
                else
                    control.textEdited("")
                if (next)
                    next.forceActiveFocus()
                break
            case Qt.Key_Up:
            case Qt.Key_Down:
                if (control.popup.opened)
                    control.moveHighlightTo(Math.max(0, Math.min(control.count - 1,
                        control.highlight + (event.key === Qt.Key_Up ? -1 : 1))))
                else
                    control.popup.open()
                break
            default:
                event.accepted = false
                return
            }
            event.accepted = true
        }
    }

    // Tracks the pointer over the field without taking its clicks.
    MouseArea {
        id: hoverArea
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
    }

    // A field that cannot be typed in opens the list on a click; a read-only box swallows clicks.
    MouseArea {
        anchors.fill: parent
        enabled: control.readOnly || !control.textEditable
        onClicked: {
            if (control.readOnly)
                return
            if (control.popup.visible)
                control.popup.close()
            else
                control.popup.open()
        }
    }

    indicator: Item {
        x: control.width - width
        width: 28
        height: control.height
        visible: control.enabled
        Image {
            anchors.centerIn: parent
            source: control.readOnly ? control.disabledIcon
                                     : hoverArea.containsMouse ? control.hoveredIcon : control.enabledIcon
        }
    }

    background: Rectangle {
        radius: 2
        border.width: 1
        border.color: control.readOnly ? control.readOnlyBorderColor
                                       : hoverArea.containsMouse ? control.hoveredBorderColor : control.enabledBorderColor
        color: control.readOnly ? control.readOnlyBackgroundColor
                                : control.pressed ? control.pressedBackgroundColor
                                                  : hoverArea.containsMouse && !field.activeFocus
                                                    ? control.hoveredBackgroundColor : control.enabledBackgroundColor
        Behavior on color { ColorAnimation { duration: Style.animationTiming.colorChange } }

        FocusRing {
            target: control
            visible: control.activeFocus || field.activeFocus
        }
    }

    delegate: ItemDelegate {
        id: entry
        width: Math.max(control.width, control.entriesWidth)
        height: control.entryHeight
        hoverEnabled: false

        // Clicks are taken here rather than through the delegate's own clicked signal, which
        // the combo box answers by setting its current index itself.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            onContainsMouseChanged: if (containsMouse) control.moveHighlightTo(index)
            onClicked: control.activateEntry(index)
        }

        readonly property bool isCurrent: index === control.currentIndex
        readonly property bool isHighlighted: index === control.highlight

        contentItem: Item {
            Image {
                visible: control.iconRole !== ""
                x: control.itemLeftPadding - 29 + 2
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                source: control.iconRole !== "" ? control.entryMember(index, control.iconRole) : ""
            }
            Text {
                x: control.itemLeftPadding - entry.leftPadding
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - x - 24
                elide: Text.ElideRight
                text: control.entryText(index)
                font: control.font
                color: Style.color.comboboxItemTextDefault
            }
            Image {
                visible: entry.isCurrent
                anchors.right: parent.right
                anchors.rightMargin: 5 - entry.rightPadding
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                source: "../images/iconTick_default_2.svg"
            }
        }
        background: Rectangle {
            color: entry.isCurrent ? Style.palette.accentColor
                                   : entry.isHighlighted ? Style.color.dataEntryItemHoverState : Style.color.comboboxBgDefault
            Rectangle {
                visible: index === control.separatorIndex
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: 2
                anchors.bottom: parent.bottom
                height: 1
                color: Style.color.separatorA2
            }
            Rectangle {
                visible: index === control.separatorIndex && !entry.isCurrent && !entry.isHighlighted
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: 2
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 1
                height: 1
                color: Style.color.comboboxSeparator
            }
        }
    }

    popup: Popup {
        y: control.height + 10
        width: Math.max(control.width, control.entriesWidth)
        height: Math.min((control.count === 0 ? control.entryHeight : list.contentHeight) + 4, control.popupHeight)
        implicitHeight: height
        padding: 2
        // Escape belongs to the text field (it clears the filter).
        closePolicy: Popup.CloseOnPressOutsideParent
        onOpened: {
            if (control.readOnly) {
                close()
                return
            }
            control.moveHighlightTo(control.currentIndex >= 0 ? control.currentIndex : 0)
            if (control.exclusive)
                field.focus = false
        }
        contentItem: ListView {
            id: list
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
            section.property: control.sectionRole
            section.delegate: Text {
                height: control.entryHeight
                leftPadding: control.sectionLeftPadding
                verticalAlignment: Text.AlignVCenter
                text: section
                font: control.font
                color: Style.color.tertiaryText
            }
            Text {
                visible: control.count === 0
                x: 12
                height: control.entryHeight
                verticalAlignment: Text.AlignVCenter
                text: qsTranslate("ZidComboBox", "label:no_matches_found")
                font: control.font
                color: Style.color.secondaryText
            }
        }
        background: Rectangle {
            color: Style.color.comboboxPopupBg
            border.width: 1
            border.color: Style.color.comboboxPopupBorder
        }
    }
}
