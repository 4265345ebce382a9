import QtQuick 2.7

Rectangle {
    height: 2
    color: "#3f484b"
}
