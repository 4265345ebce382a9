import QtQuick 2.7
import "."

// What the screen shows before a master is imported.
ViewEmpty {
    iconSource: "../images/iconSoundDocument56x70.svg"
    headerText: qsTr("header:conversion_empty")
    actionText: qsTr("header:conversion_empty_browse")
}
