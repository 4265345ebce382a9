import QtQuick 2.9
import QtQuick.Controls 2.0
import "."

// A list chooser whose text field can filter the list: typed text goes to the owner through
// textEdited (the owner filters its model), and leaving without a choice clears the filter
// again. The keyboard reaches a box that filters in its text field. Every box answers the keys
// by one rule (answerKey): nothing is chosen unseen, and an open list is left the same way
// whichever box it belongs to.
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
        filter = ""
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

    // The filter the user is typing in a box that filters; empty while the field shows the value
    // in use.
    property string filter: ""
    // The key whose press was answered here: its release is ours too (the control would
    // otherwise open, close or pick on it).
    property int answeredKey: -1

    // Opens the list (if closed) with the highlight on an entry; nothing is chosen.
    property int openingHighlight: -1
    function openAt(i) {
        var to = Math.max(0, Math.min(count - 1, i))
        if (!popup.visible) {
            openingHighlight = to
            popup.open()
        }
        moveHighlightTo(to)
    }

    // Closes the list keeping the value in use; a filter typed goes, and the whole list is back.
    function closeKeeping() {
        popup.close()
        if (!textEditable)
            return
        filter = ""
        textEdited("")
        if (field.activeFocus) {
            field.text = shownText()
            field.selectAll()
        }
    }

    // The entry highlighted becomes the value in use; the box keeps the keyboard.
    function pickHighlighted() {
        if (highlight < 0 || highlight >= count) {
            closeKeeping()
            return
        }
        activateEntry(highlight)
        forceActiveFocus()
    }

    // The next entry after `from` whose text begins with the character, round from the top.
    function nextStartingWith(ch, from) {
        var c = ch.toLowerCase()
        for (var n = 1; n <= count; ++n) {
            var i = (Math.max(from, -1) + n) % count
            if (entryText(i).toLowerCase().indexOf(c) === 0)
                return i
        }
        return -1
    }

    // Text typed into the field of a box that filters: the list opens, filtered to it.
    function typeFilter(text) {
        filter = text
        textEdited(text)
        if (!exclusive) {
            openAt(currentIndex >= 0 ? currentIndex : 0)
        }
    }

    // The one rule for every box, from the box itself or from the text field of a box that
    // filters (where a typed character, Home and End are text, and so is Space once a filter is
    // being typed). A closed list opens on Up, Down, Home, End, Space or a typed character (the
    // highlight on the next entry with that initial); an open list moves its highlight on these
    // keys. On an open list Space and Return pick the entry highlighted and close it;
    // Escape and Tab close it and keep the value in use, Tab going on to the next control.
    // Nothing else changes the value: the control's own keys would pick entries unseen.
    function answerKey(event, fromField) {
        var key = event.key
        var open = popup.visible
        var plain = !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
        var from = open ? highlight : currentIndex
        var typed = plain && event.text.length === 1 && event.text > " " && event.text !== "\x7f"
        if (readOnly)
            return key === Qt.Key_Up || key === Qt.Key_Down || key === Qt.Key_Home || key === Qt.Key_End
                   || key === Qt.Key_Space || typed
        switch (key) {
        case Qt.Key_Up:
        case Qt.Key_Down:
            if (open)
                moveHighlightTo(Math.max(0, Math.min(count - 1, highlight + (key === Qt.Key_Up ? -1 : 1))))
            else
                openAt(from >= 0 ? from : 0)
            return true
        case Qt.Key_Home:
        case Qt.Key_End:
            if (fromField)
                return false
            openAt(key === Qt.Key_Home ? 0 : count - 1)
            return true
        case Qt.Key_Space:
            if (fromField && filter !== "")
                return false
            if (open)
                pickHighlighted()
            else
                openAt(from >= 0 ? from : 0)
            answeredKey = key
            return true
        case Qt.Key_Return:
        case Qt.Key_Enter:
            if (!open)
                return false
            pickHighlighted()
            answeredKey = key
            return true
        case Qt.Key_Escape:
            if (!open)
                return false
            closeKeeping()
            answeredKey = key
            return true
        case Qt.Key_Tab:
        case Qt.Key_Backtab:
            if (open)
                closeKeeping()
            return false
        }
        if (!typed || fromField)
            return false
        // Typed at the box of a list that filters: the text is the filter, as in its field.
        if (textEditable) {
            field.forceActiveFocus()
            field.text = event.text
            typeFilter(event.text)
            return true
        }
        var match = nextStartingWith(event.text, from)
        openAt(match >= 0 ? match : from)
        return true
    }

    Keys.onPressed: event.accepted = answerKey(event, false)
    Keys.onReleased: {
        // The control opens or closes its list when Space is let go; every Space is answered here.
        event.accepted = event.key === answeredKey || event.key === Qt.Key_Space
        if (event.key === answeredKey)
            answeredKey = -1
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
            control.filter = ""
            if (!chosen)
                control.textEdited("")
            control.activatedSinceFocus = false
        }
        onTextEdited: control.typeFilter(text)

        // The open pop-up would take Escape as its own shortcut.
        Keys.onShortcutOverride: event.accepted = event.key === Qt.Key_Escape
        Keys.onPressed: {
            if (control.answerKey(event, true)) {
                event.accepted = true
                return
            }
            switch (event.key) {
            case Qt.Key_Return:
            case Qt.Key_Enter:
            case Qt.Key_Escape:
                // With the list closed: the typed text gives way to the value in use, the box
                // keeps the keyboard.
                if (event.key !== Qt.Key_Escape)
                    control.textAccepted(text)
                control.closeKeeping()
                text = control.shownText()
                selectAll()
                break
            case Qt.Key_Tab:
            case Qt.Key_Backtab:
                // On from the box itself: the field is not in the chain, the box is.
                var next = control.nextItemInFocusChain(event.key === Qt.Key_Tab)
                control.closeKeeping()
                if (next)
                    next.forceActiveFocus()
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
            // Where the key that opened it put the highlight, else on the value in use.
            var at = control.openingHighlight >= 0 ? control.openingHighlight
                                                   : control.currentIndex >= 0 ? control.currentIndex : 0
            control.openingHighlight = -1
            control.moveHighlightTo(at)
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
