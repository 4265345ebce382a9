import QtQuick 2.7

// Drives the conversion screen of a running program: imports a master, picks the print master
// format at 25 fps, converts, waits for the finished view and saves the window's picture.
// The test fills in the @...@ paths before the program loads this file.
Item {
    id: driver

    property var gateway: null
    property bool converting: false
    property int polls: 0

    function log(text) {
        console.log("conversion-screen: " + text)
    }

    function findByName(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        var kids = item.children
        for (var i = 0; i < kids.length; ++i) {
            var found = findByName(kids[i], name)
            if (found)
                return found
        }
        return null
    }

    function fail(text) {
        log("failed " + text)
        Qt.exit(3)
    }

    Component.onCompleted: {
        mainWindow.openConversion()
        gateway = application.conversionGateway()
        log("title " + mainWindow.title)
        gateway.handleImportMedia("@INPUT_URL@")
    }

    Connections {
        target: driver.gateway
        ignoreUnknownSignals: true

        function onLoadingChanged() {
            if (driver.gateway.loading || driver.converting)
                return
            if (!driver.gateway.convertEnabled)
                return driver.fail("import")
            driver.log("imported " + driver.gateway.master.name + " " + driver.gateway.master.framerate)
            driver.gateway.selectedFileFormatIdx = 1
            driver.gateway.selectedFrameRateIdx = 1
            driver.log("output " + driver.gateway.getOutputFormatExtension() + " " + driver.gateway.outputFrameRate)
            if (!driver.gateway.hasValidOutputParameters())
                return driver.fail("parameters")
            driver.converting = true
            driver.gateway.handleConvertMaster("@OUTPUT_URL@")
        }

        function onConversionFinishedChanged() {
            if (driver.gateway.conversionFinished)
                poll.start()
        }

        function onIsConvertEnabledChanged() {
            if (!driver.gateway.convertEnabled)
                driver.fail("import")
        }
    }

    Connections {
        target: notificationGateway
        function onNotificationChanged() {
            driver.fail("notification")
        }
    }

    // The finished view fades in; take the picture once it is fully shown.
    Timer {
        id: poll
        interval: 100
        repeat: true
        onTriggered: {
            var text = driver.findByName(mainWindow.contentItem, "finishedText")
            var group = driver.findByName(mainWindow.contentItem, "finishedGroup")
            if (!text || !group)
                return driver.fail("no finished view")
            if (group.opacity < 1 || !text.visible)
                return
            stop()
            driver.log("finished " + text.text)
            mainWindow.contentItem.grabToImage(function(result) {
                driver.log("saved " + result.saveToFile("@SCREENSHOT@"))
                Qt.quit()
            })
        }
    }
}
