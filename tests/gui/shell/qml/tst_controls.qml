import QtQuick 2.7
import QtTest 1.2
import "qrc:/qml"

Item {
    id: root
    width: 600
    height: 400

    OrvButton { id: okButton; text: "OK" }
    OrvButton { id: longButton; y: 30; text: "A much longer button text than eighty" }

    ListModel { id: filtered }
    property var allLanguages: ["English", "French", "German", "Spanish"]
    property string chosen: ""
    property string selectedName: "English"
    property var edits: []

    function applyFilter(text) {
        filtered.clear()
        for (var i = 0; i < allLanguages.length; ++i)
            if (allLanguages[i].toLowerCase().indexOf(text.toLowerCase()) >= 0)
                filtered.append({ name: allLanguages[i] })
        // As a gateway does: the current entry follows the chosen language.
        combo.currentIndex = -1
        for (var j = 0; j < filtered.count; ++j)
            if (filtered.get(j).name === selectedName)
                combo.currentIndex = j
    }

    OrvComboBox {
        id: combo
        x: 10
        y: 80
        width: 150
        textEditable: true
        textRole: "name"
        model: filtered
        onTextEdited: { root.edits.push(text); root.applyFilter(text) }
        onActivated: {
            root.chosen = filtered.get(index).name
            root.selectedName = root.chosen
        }
    }
    Rectangle {
        id: nextInChain
        x: 200
        y: 80
        width: 20
        height: 20
        activeFocusOnTab: true
    }

    // A box over a value held elsewhere, as the gateways' boxes are.
    property int boundRate: 1
    property var rates: ["23.976 fps", "24 fps", "25 fps", "30 fps"]
    OrvComboBox {
        id: boundBox
        x: 300
        y: 80
        width: 150
        model: root.rates
        currentIndex: root.boundRate
        onActivated: root.boundRate = index
    }

    OrvHSlider {
        id: slider
        x: 10
        y: 300
        discrete: true
        steps: 0.25
        from: 0
        to: 1
        value: 0.3
    }

    TestCase {
        name: "Controls"
        when: windowShown

        function init() {
            root.selectedName = "English"
            root.applyFilter("")
            root.chosen = ""
            root.edits = []
            nextInChain.forceActiveFocus()
        }

        function type(text) {
            for (var i = 0; i < text.length; ++i)
                keyClick(text[i])
        }

        function test_button_width_follows_its_text() {
            compare(okButton.width, 80)
            verify(longButton.width > 80)
            fuzzyCompare(longButton.width, longButton.children[0].implicitWidth + 20, 0.01)
        }

        // Tab leaves an open list as every list box does: closed, the value in use kept, the filter
        // dropped (the next opening shows the whole list), the keyboard on the next control.
        function test_combo_tab_keeps_the_value_in_use_and_drops_the_filter() {
            combo.field.forceActiveFocus()
            type("ger")
            compare(root.edits[root.edits.length - 1], "ger")
            compare(filtered.count, 1)
            verify(combo.popup.visible)
            keyClick(Qt.Key_Tab)
            compare(root.chosen, "")
            verify(!combo.popup.visible)
            verify(nextInChain.activeFocus)
            compare(root.edits[root.edits.length - 1], "")
            compare(filtered.count, 4)
            compare(root.selectedName, "English")
            compare(combo.field.text, "English")
        }

        // Escape closes the list and drops the filter; the box keeps the keyboard, so the next Tab
        // goes on from it.
        function test_combo_escape_clears_the_filter_and_keeps_the_focus() {
            combo.field.forceActiveFocus()
            type("fr")
            compare(filtered.count, 1)
            keyClick(Qt.Key_Escape)
            compare(root.edits[root.edits.length - 1], "")
            compare(filtered.count, 4)
            verify(!combo.popup.visible)
            verify(combo.field.activeFocus)
            compare(root.chosen, "")
        }

        function test_combo_leaving_without_a_choice_restores_the_shown_text() {
            root.selectedName = "French"
            root.applyFilter("")
            combo.field.forceActiveFocus()
            type("sp")
            nextInChain.forceActiveFocus()
            compare(root.edits[root.edits.length - 1], "")
            compare(filtered.count, 4)
            compare(combo.field.text, "French")
        }

        function test_combo_empty_list_tab_sends_an_empty_filter() {
            combo.field.forceActiveFocus()
            type("xyz")
            compare(filtered.count, 0)
            keyClick(Qt.Key_Tab)
            compare(root.chosen, "")
            compare(root.edits[root.edits.length - 1], "")
        }

        // The box shows the value in use after the user's own choice, when the value then
        // changes elsewhere (a master of another rate is imported), by click or by key.
        function test_combo_keeps_following_its_value_after_a_choice() {
            var ways = ["click", "tab"]
            for (var w = 0; w < ways.length; ++w) {
                root.boundRate = 1
                compare(boundBox.currentIndex, 1)
                if (ways[w] === "click") {
                    mouseClick(boundBox)
                    verify(boundBox.popup.visible)
                    var list = boundBox.popup.contentItem
                    waitForRendering(list)
                    var third = list.itemAtIndex ? list.itemAtIndex(2) : null
                    verify(third !== null, "no entry to click")
                    mouseClick(third)
                } else {
                    boundBox.moveHighlightTo(2)
                    boundBox.activateEntry(boundBox.highlight)
                }
                compare(root.boundRate, 2, ways[w])
                compare(boundBox.currentIndex, 2, ways[w])
                compare(boundBox.field.text, "25 fps", ways[w])
                verify(!boundBox.popup.visible)

                root.boundRate = 0
                compare(boundBox.currentIndex, 0, ways[w] + ": the box follows its value")
                compare(boundBox.field.text, "23.976 fps", ways[w])
            }
        }

        function test_slider_steps_on_the_step_grid() {
            slider.value = 0.3
            compare(slider.shownValue, 0.25)
            slider.forceActiveFocus()
            keyClick(Qt.Key_Right)
            compare(slider.value, 0.5)
            keyClick(Qt.Key_Left)
            keyClick(Qt.Key_Left)
            keyClick(Qt.Key_Left)
            compare(slider.value, 0)
            keyClick(Qt.Key_Right, Qt.ShiftModifier)
            compare(slider.value, 0)
            keyClick(Qt.Key_Up)
            compare(slider.value, 0)
            slider.value = 0.9
            keyClick(Qt.Key_Right)
            compare(slider.value, 1)
        }
    }
}
