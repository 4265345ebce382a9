import QtQuick 2.7

OrvSlider {
    horizontal: true
}
