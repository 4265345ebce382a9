import QtQuick 2.7
import QtTest 1.2
import "qrc:/qml"

Item {
    id: root
    width: 400
    height: 200

    OrvTimeCodeField {
        id: field
        x: 10
        y: 10
    }
    OrvTimeCodeField {
        id: other
        x: 10
        y: 60
        frameRate: "30"
    }
    Rectangle {
        id: elsewhere
        x: 300
        y: 100
        width: 50
        height: 50
        activeFocusOnTab: true
    }

    SignalSpy { id: accepted; target: field; signalName: "accepted" }
    SignalSpy { id: finished; target: field; signalName: "editingFinished" }
    SignalSpy { id: canceled; target: field; signalName: "canceled" }
    SignalSpy { id: textChanges; target: field; signalName: "textChanged" }

    TestCase {
        name: "TimeCodeField"
        when: windowShown

        function start(rate, text) {
            elsewhere.forceActiveFocus()
            field.acceptOnFocusOut = true
            field.frameRate = rate
            field.text = text
            compare(field.text, text)
            field.forceActiveFocus()
            accepted.clear()
            finished.clear()
            canceled.clear()
            textChanges.clear()
        }

        function type(keys) {
            for (var i = 0; i < keys.length; ++i)
                keyClick(keys[i])
        }

        function leave() {
            elsewhere.forceActiveFocus()
        }

        function test_typing_with_the_whole_code_selected() {
            start("30", "00:00:00:00")
            type("123")
            compare(field.text, "00:00:01:23")
            start("30", "00:00:00:00")
            type("1.")
            compare(field.text, "00:00:01:00")
            // The frames are now selected: the next digit starts them afresh.
            type("5")
            compare(field.text, "00:00:01:05")
        }

        function test_typing_in_one_field_clears_the_later_fields() {
            start("30", "01:23:45:12")
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Right)
            type("4")
            compare(field.text, "01:04:00:00")
            type("5")
            compare(field.text, "01:45:00:00")
        }

        function test_stepping_carries_and_wraps_at_24_hours_data() {
            return [
                { tag: "25 fps frames carry", rate: "25", text: "00:00:00:24", key: Qt.Key_Up, result: "00:00:01:00" },
                { tag: "up wraps", rate: "30", text: "23:59:59:29", key: Qt.Key_Up, result: "00:00:00:00" },
                { tag: "down wraps", rate: "30", text: "00:00:00:00", key: Qt.Key_Down, result: "23:59:59:29" },
                { tag: "drop frame up", rate: "29.97df", text: "00:00:59;29", key: Qt.Key_Up, result: "00:01:00;02" },
                { tag: "drop frame down", rate: "29.97df", text: "00:01:00;02", key: Qt.Key_Down, result: "00:00:59;29" },
                { tag: "tenth minute keeps frame 0", rate: "29.97df", text: "00:09:59;29", key: Qt.Key_Up, result: "00:10:00;00" },
            ]
        }
        function test_stepping_carries_and_wraps_at_24_hours(data) {
            start(data.rate, data.text)
            keyClick(data.key)
            compare(field.text, data.result)
            verify(field.isLegal)
        }

        function test_focus_out_normalises_drop_frame_and_overflow_data() {
            return [
                { tag: "dropped label", rate: "29.97df", text: "00:01:00;00", result: "00:01:00;02" },
                { tag: "tenth minute", rate: "29.97df", text: "00:10:00;00", result: "00:10:00;00" },
                { tag: "75 minutes", rate: "25", text: "00:75:00:00", result: "01:15:00:00" },
                { tag: "hours past 24", rate: "25", text: "25:00:00:00", result: "01:00:00:00" },
            ]
        }
        function test_focus_out_normalises_drop_frame_and_overflow(data) {
            start(data.rate, data.text)
            leave()
            compare(field.text, data.result)
            compare(accepted.count, 1)
            compare(finished.count, 1)
        }

        function test_escape_restores_the_code_shown_when_editing_began() {
            start("25", "01:02:03:04")
            type("987")
            verify(field.text !== "01:02:03:04")
            keyClick(Qt.Key_Escape)
            compare(field.text, "01:02:03:04")
            verify(canceled.count >= 1)
            compare(accepted.count, 0)
            verify(!field.activeFocus)
        }

        function test_return_without_accept_on_focus_out() {
            start("25", "00:00:10:00")
            field.acceptOnFocusOut = false
            type("5")
            keyClick(Qt.Key_Return)
            compare(accepted.count, 1)
            compare(finished.count, 1)
            field.forceActiveFocus()
            leave()
            compare(accepted.count, 1)
            compare(finished.count, 1)
        }

        function test_paste_whole_code_and_single_field() {
            // Whole code on the clipboard.
            other.text = "12:34:56:07"
            other.copyAction()
            start("30", "00:00:00:00")
            keyClick(Qt.Key_Right)  // hours
            verify(!field.pasteEnabled)
            field.pasteAction()
            compare(field.text, "00:00:00:00")
            // Two digits on the clipboard: pasted into the selected field only.
            other.forceActiveFocus()
            keyClick(Qt.Key_Right)  // hours of 12:34:56:07
            other.copyAction()
            field.forceActiveFocus()
            keyClick(Qt.Key_Right)
            verify(field.pasteEnabled)
            field.pasteAction()
            compare(field.text, "12:00:00:00")
        }

        function test_paste_of_a_whole_code_replaces_the_text() {
            other.text = "12:34:56:07"
            elsewhere.forceActiveFocus()
            other.forceActiveFocus()
            other.copyAction()
            start("30", "00:00:00:00")
            verify(field.pasteEnabled)
            field.pasteAction()
            compare(field.text, "12:34:56:07")
        }

        function test_text_set_while_editing_is_ignored() {
            start("25", "00:00:01:00")
            field.text = "05:00:00:00"
            compare(field.text, "00:00:01:00")
            textChanges.clear()
            field.changeText("06:00:00:00")
            compare(field.text, "00:00:01:00")
            compare(textChanges.count, 1)
        }

        function test_wrong_shape_empties_the_field() {
            elsewhere.forceActiveFocus()
            field.frameRate = "25"
            field.text = "00:00:00:01"
            field.text = "12:34"
            compare(field.text, "--:--:--:--")
            // Typing into an empty field starts from zeros.
            field.forceActiveFocus()
            type("7")
            compare(field.text, "00:00:00:07")
        }

        function test_invalid_rate_counts_thirty_frames_and_is_never_legal() {
            start("48", "00:00:00:29")
            keyClick(Qt.Key_Up)
            compare(field.text, "00:00:01:00")
            verify(!field.isLegal)
        }
    }
}
