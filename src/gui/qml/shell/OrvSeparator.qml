import QtQuick 2.7
import "."

Rectangle {
    width: 1
    color: Style.color.separatorA2
}
