import QtQuick 2.7

// What the window drivers share: numbered steps, their progress on standard error as "step: ..."
// lines, a failure that ends the program with status 3, and a tick every 50 ms that runs the
// driver's own tick(). A step that waits more than `patience` ticks fails, saying what
// stuckState() tells of the window. On the X server, askAnswered() presses F12 after whatever
// the driver asked for so far; answered() is true once the window has taken it, so every key,
// click and picture asked for before it is done.
Item {
    id: driver

    property var gw: null
    property int step: 0
    property int lastStep: -1
    property int waited: 0
    property int patience: 1200
    property int marks: 0
    property int awaited: 0

    Shortcut {
        sequence: "F12"
        context: Qt.ApplicationShortcut
        onActivated: driver.marks += 1
    }

    function askAnswered() {
        awaited = marks + 1
        log("keys on *|F12")
    }

    function answered() {
        return marks >= awaited
    }

    function log(text) {
        console.log("step: " + text)
    }

    function fail(text) {
        log("failed " + text)
        Qt.exit(3)
    }

    // What a stuck step's failure says after its number.
    function stuckState() {
        return ""
    }

    // The driver's own steps.
    function tick() {
    }

    Timer {
        interval: 50
        repeat: true
        running: true
        onTriggered: {
            try {
                driver.waited = driver.step === driver.lastStep ? driver.waited + 1 : 0
                driver.lastStep = driver.step
                if (driver.waited > driver.patience)
                    return driver.fail("stuck at step " + driver.step + driver.stuckState())
                driver.tick()
            } catch (e) {
                driver.fail("error " + e)
            }
        }
    }
}
