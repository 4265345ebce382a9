import QtQuick 2.7
import QtQuick.Controls 2.0
import "."

// One row per detail of the imported master; the bed list expands on its action row.
Column {
    id: root

    spacing: 8
    // The labels' column is as wide as its widest label, so no label is cut.
    property real labelWidth: 90

    // A path breaks after its separators, never inside a name.
    function breakable(text) {
        return String(text).replace(/([\/\\])/g, "$1\u200b")
    }

    Repeater {
        model: detailsGateway.masterDetails

        delegate: Item {
            id: row

            width: root.width
            height: Math.max(actionText.height, label.height, showAlt ? altText.height : valueText.height)

            Behavior on height {
                enabled: detailsGateway.animateEnabled
                NumberAnimation { duration: 300; easing.type: Easing.InOutQuad }
            }

            OrvText {
                id: label
                width: root.labelWidth
                Component.onCompleted: root.labelWidth = Math.max(root.labelWidth, Math.ceil(implicitWidth))
                onImplicitWidthChanged: root.labelWidth = Math.max(root.labelWidth, Math.ceil(implicitWidth))
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignTop
                text: field
                color: "#606e75"
            }

            OrvText {
                id: valueText
                x: root.labelWidth + 10
                width: row.width - x
                verticalAlignment: Text.AlignTop
                wrapMode: Text.Wrap
                text: root.breakable(value)
                color: "#9fa6a9"
                opacity: showAlt ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
            }

            OrvText {
                id: altText
                x: root.labelWidth + 10
                width: row.width - x
                verticalAlignment: Text.AlignTop
                wrapMode: Text.Wrap
                text: root.breakable(valueAlt)
                color: "#9fa6a9"
                opacity: showAlt ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
            }

            OrvText {
                id: actionText
                x: root.labelWidth + 10
                verticalAlignment: Text.AlignTop
                text: action
                color: "#606e75"
                visible: action !== ""
                activeFocusOnTab: visible
                Keys.onPressed: {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                        event.accepted = true
                        detailsGateway.handleActionClicked(index)
                    }
                }

                FocusRing {
                    gap: 2
                }

                MouseArea {
                    anchors.fill: parent
                    enabled: action !== ""
                    cursorShape: Qt.PointingHandCursor
                    onClicked: detailsGateway.handleActionClicked(index)
                }
            }
        }
    }
}
