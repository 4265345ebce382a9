import QtQuick 2.7

// Stands in for the composition gateway: the properties the views bind to, list models with
// the gateway's role names, its signals, and operations that record their calls.
QtObject {
    id: stub

    property var calls: []
    function record(name, args) {
        var entry = [name]
        for (var i = 0; i < args.length; ++i)
            entry.push(args[i])
        calls.push(entry)
    }
    function callsOf(name) {
        return calls.filter(function(c) { return c[0] === name })
    }

    property real separatorSize: 24
    property real clipsHeight: 112
    property real clipsY: 30
    property real totalClipsSize: 900
    property bool popupOpened: false
    property bool popupCanceled: false
    property bool animateEnabled: false
    property bool enableModalMode: false
    property bool empty: false
    property var selectedClip: ({ pos: 0, size: 0, name: "", isSilence: false })
    property int selectedClipIndex: -1
    property bool selectedClipCanBeSplit: false
    property bool selectedClipCanBeReset: true
    property int hoveredClipIndex: -1
    property int hoveredHandle: 0
    property int insertClipSeparatorIndex: -1
    property int insertSilenceSeparatorIndex: -1
    property real dragPos: 0
    property int dragDirection: 0
    property int trimSide: 0
    property real flickDistance: 0
    property real markerPos: 100
    property string markerTimeCode: "01:00:00:10"
    property bool markerInClip: true
    property bool markerVisible: true
    property string sourceFrameRate: "24"
    property string sourceStartTime: "01:00:00:00"
    property real zoom: 0.5
    property bool detailsOpened: false

    property real universeMarkerPos: 40
    property string universeMarkerTimeCode: "01:00:02:00"
    property bool universeMarkerVisible: true
    property string universeStartTimeCode: "01:00:00:00"
    property string universeEndTimeCode: "01:00:12:00"
    property string universeDurationTimeCode: "00:00:12:00"
    property int universeHoveredIndex: -1
    property var universeHoveredSegment: ({})
    property var universeHoveredClip: ({})
    property bool outputFormatHasFfoa: true
    property bool outputFfoaEnabled: false
    property string outputFfoa: ""
    property bool outputFormatHasLanguage: false
    property bool convertEnabled: true
    property bool validOutput: true

    property var fileFormats: [{ name: "RPL" }, { name: "OTMF" }]
    property int selectedFileFormatIdx: 0
    property var offeredFileFormats: fileFormats
    property int selectedOfferedFileFormatIdx: selectedFileFormatIdx
    property var frameRates: [{ name: "24" }, { name: "25" }]
    property int selectedFrameRateIdx: 0
    property var masterNamesFromClips: ["first"]
    property int primaryMasterIndex: 0
    property var languagesGateway: null
    property string convertedOutputStart: ""
    property string convertedOutputFfoa: ""
    property string convertedOutputEnd: ""
    property string convertedOutputLength: ""
    property bool invalidOutputFfoa: false
    property bool crossingMidnightBoundary: false

    property var selectedMaster: ({})
    property int selectedIndex: -1

    property ListModel clips: ListModel {
        ListElement { name: "first"; pos: 0; size: 300; isSilence: false; loading: false; loadProgress: 0
            trimmedStart: "01:00:00:00"; trimmedEnd: "01:00:05:00"; trimmedLength: "00:00:05:00"
            targetStart: "01:00:00:00"; targetEnd: "01:00:05:00"; isStartPadded: true; isEndPadded: false }
        ListElement { name: "Silence"; pos: 324; size: 120; isSilence: true; loading: false; loadProgress: 0
            trimmedStart: "00:00:00:00"; trimmedEnd: "00:00:02:00"; trimmedLength: "00:00:02:00"
            targetStart: "01:00:05:00"; targetEnd: "01:00:07:00"; isStartPadded: false; isEndPadded: false }
        ListElement { name: "second"; pos: 468; size: 400; isSilence: false; loading: true; loadProgress: 0.25
            trimmedStart: "10:00:00:00"; trimmedEnd: "10:00:05:00"; trimmedLength: "00:00:05:00"
            targetStart: "01:00:07:00"; targetEnd: "01:00:12:00"; isStartPadded: false; isEndPadded: true }
    }
    property ListModel separators: ListModel {
        ListElement { pos: 300 }
        ListElement { pos: 444 }
    }
    property ListModel segments: ListModel {
        ListElement { isSilence: false; pos: 0; size: 100; clipIdx: 0 }
        ListElement { isSilence: true; pos: 100; size: 40; clipIdx: 1 }
        ListElement { isSilence: false; pos: 140; size: 160; clipIdx: 2 }
    }
    property ListModel masters: ListModel {
        ListElement { name: "first"; filename: "/m/first.tavrel"; filetype: ".tavrel"; framerate: "24"
            samplerate: "48000"; ffoa: "01:00:00:00"; loading: false; loadProgress: 1 }
        ListElement { name: "second"; filename: "/m/second.otmf"; filetype: "OTMF"; framerate: "24"
            samplerate: "48000"; ffoa: "10:00:00:00"; loading: true; loadProgress: 0.5 }
    }

    signal hidePopups()
    signal jumpToPos(real pos)
    signal scrollToPos(real pos)
    signal stopScrollAnimation()
    signal showTrimPopup(real popupX, real popupY, string startValue, string endValue)
    signal showTrimStartPopup(real popupX, real popupY, string value)
    signal showTrimEndPopup(real popupX, real popupY, string value)
    signal showSplitPopup(real popupX, real popupY, string value)
    signal showEditLengthPopup(real popupX, real popupY, string value)
    signal showSeparatorPopup(real popupX, real popupY)
    signal showClipContextMenu(real popupX, real popupY)
    signal showSilenceContextMenu(real popupX, real popupY)
    signal showMasterContextMenu(real popupX, real popupY)
    signal showInvalidClipLengthPopup()
    signal showInvalidClipTrimStartPopup()
    signal showInvalidClipTrimEndPopup()
    signal showInvalidSilenceLengthPopup()

    function handleFlickableScrolled(x) { record("handleFlickableScrolled", arguments) }
    function setFlickableWidth(w) { record("setFlickableWidth", arguments) }
    function setFlickableHeight(h) { record("setFlickableHeight", arguments) }
    function cancelPopup(fromQml) { record("cancelPopup", arguments) }
    function setPopupCanceled(c) { record("setPopupCanceled", arguments) }
    function setPopupLocation(x, y) { record("setPopupLocation", arguments) }
    function handleMouseAreaMouseEntered() { record("handleMouseAreaMouseEntered", arguments) }
    function handleMouseAreaMouseExited() { record("handleMouseAreaMouseExited", arguments) }
    function handleMouseAreaPressed(x, y, right) { record("handleMouseAreaPressed", arguments); return true }
    function handleMouseAreaReleased(x, y) { record("handleMouseAreaReleased", arguments) }
    function handleMouseAreaPositionChanged(x, y, pressed) { record("handleMouseAreaPositionChanged", arguments) }
    function handleMenuZoomIn() { record("handleMenuZoomIn", arguments) }
    function handleMenuZoomOut() { record("handleMenuZoomOut", arguments) }
    function handleDropAreaEntered(text) { record("handleDropAreaEntered", arguments); return true }
    function handleDropAreaPositionChanged(x, y, text) { record("handleDropAreaPositionChanged", arguments) }
    function handleDropAreaDropped(x, y, text) { record("handleDropAreaDropped", arguments); return true }
    function handleDropAreaExited() { record("handleDropAreaExited", arguments) }
    function handleMasterListDropped(x, y, text) { record("handleMasterListDropped", arguments); return true }
    function setTrimmedStartEnd(a, b) { record("setTrimmedStartEnd", arguments) }
    function setTrimmedStart(a) { record("setTrimmedStart", arguments) }
    function setTrimmedEnd(a) { record("setTrimmedEnd", arguments) }
    function insertSilence(a) { record("insertSilence", arguments) }
    function split(a) { record("split", arguments) }
    function setLength(a) { record("setLength", arguments) }
    function handleContextTrim() { record("handleContextTrim", arguments) }
    function handleContextSplit() { record("handleContextSplit", arguments) }
    function handleContextReset() { record("handleContextReset", arguments) }
    function handleContextRemove() { record("handleContextRemove", arguments) }
    function handleContextEditLength() { record("handleContextEditLength", arguments) }
    function handleContextRemoveMaster() { record("handleContextRemoveMaster", arguments) }
    function setUniverseWidth(w) { record("setUniverseWidth", arguments) }
    function handleSegmentSelection(i) { record("handleSegmentSelection", arguments) }
    function handleSegmentHovered(i) { record("handleSegmentHovered", arguments) }
    function setSourceStartTime(t) { record("setSourceStartTime", arguments) }
    function setOutputFfoaInSourceFps(t) { record("setOutputFfoaInSourceFps", arguments) }
    function handleSelectMaster(i, x, y, right) { record("handleSelectMaster", arguments) }
    function handleCancelMasterLoad(i, ignore) { record("handleCancelMasterLoad", arguments) }
    function handleMasterDragActive(a) { record("handleMasterDragActive", arguments) }
    function setPrimaryMasterIndex(i) { record("setPrimaryMasterIndex", arguments) }
    function updatePrimaryMasterIndex() { record("updatePrimaryMasterIndex", arguments) }
    function selectLanguage(i) { record("selectLanguage", arguments) }
    function hasValidOutputParameters() { record("hasValidOutputParameters", arguments); return validOutput }
    function handleConvertOutputFilenameSelector(force) { record("handleConvertOutputFilenameSelector", arguments) }
}
