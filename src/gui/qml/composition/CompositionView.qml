import QtQuick 2.7
import "."

// The composition screen: main area above the output bar, the file dialogs, and the loading
// and converting overlays over both.
Item {
    id: root

    property string title: qsTr("title:composition_view")
    property var gateway: application.compositionGateway()
    // The composition file chosen while a question about the current one is open.
    property url pendingCompositionUrl
    readonly property alias mainView: mainView

    ImportMediaFileDialog {
        id: emptyTimelineImportDialog
        selectMultiple: true
        onAccepted: root.gateway.handleImportMediaFromEmptyTimeline(fileUrls)
    }

    ImportMediaFileDialog {
        id: importDialog
        selectMultiple: true
        onAccepted: root.gateway.handleImportMedia(fileUrls)
    }

    LoadCompositeXmlFileDialog {
        id: compositionDialog
        onAccepted: root.compositionChosen(fileUrl)
    }

    SaveMasterFileDialog {
        id: saveDialog
        gateway: root.gateway
        onAccepted: root.gateway.handleConvertToMaster(fileUrl)
    }

    function loadPendingComposition() {
        root.gateway.clear()
        root.gateway.handleLoadComposition(root.pendingCompositionUrl)
    }

    function compositionChosen(url) {
        pendingCompositionUrl = url
        var message = ""
        if (gateway.loadingMaster)
            message = qsTr("message:load_new_composition_cancels_load")
        else if (!gateway.empty)
            message = qsTr("message:load_new_composition_removes_old")
        if (message === "") {
            gateway.handleLoadComposition(url)
            return
        }
        utility.createPopupDialog(null, "Warning", qsTr("warning:load_new_composition_removes_old"), message,
                                  qsTr("button:ok"), loadPendingComposition, qsTr("button:cancel"), null)
    }

    Connections {
        target: root.gateway
        function onOpenImportFileDialogFromEmptyTimeline(folder) {
            emptyTimelineImportDialog.folder = folder
            emptyTimelineImportDialog.open()
        }
        function onOpenImportFileDialog(folder) {
            if (compositionDialog.visible)
                return
            importDialog.folder = folder
            importDialog.open()
        }
        function onOpenLoadCompositeXmlFileDialog(folder) {
            if (importDialog.visible)
                return
            compositionDialog.folder = folder
            compositionDialog.open()
        }
        function onOpenConvertToIMFForcedStartTime() {
            utility.createPopupDialog(null, "Info", qsTr("info:imf_conversion_start_time"),
                                      qsTr("message:imf_conversion_start_time"), qsTr("button:convert"),
                                      function() { root.gateway.handleConvertOutputFilenameSelector(true) },
                                      qsTr("button:cancel"), null)
        }
        function onOpenConvertOutputFileDialog(folder) {
            saveDialog.folder = folder
            saveDialog.outputExtension = root.gateway.getOutputFormatExtension()
            saveDialog.open()
        }
    }

    ModalGuard {
        content: screen
        modal: root.gateway.loading || root.gateway.processing || root.gateway.conversionFinished
    }

    Column {
        id: screen
        anchors.fill: parent

        CompositionMainView {
            id: mainView
            objectName: "compositionMainView"
            gateway: root.gateway
            width: parent.width
            height: parent.height - separator.height - outputView.height
        }

        HorizontalSeparator {
            id: separator
            width: parent.width
        }

        CompositionOutputView {
            id: outputView
            objectName: "compositionOutputView"
            gateway: root.gateway
            width: parent.width
        }
    }

    LoadProgressView {
        anchors.fill: parent
        loading: root.gateway.loading
        progress: root.gateway.progress
        loadingText: qsTr("label:opening_file %1").arg(root.gateway.progressViewFileName)
        onCanceledChanged: {
            if (canceled)
                root.gateway.handleCancelLoad()
        }
    }

    OutputProgressView {
        anchors.fill: parent
        compositionMode: true
        bottomRegionHeight: outputView.height
        processing: root.gateway.processing
        progress: root.gateway.progress
        conversionFinished: root.gateway.conversionFinished
        outputFileName: root.gateway.progressViewFileName
        outputPath: root.gateway.outputPath
        onCanceled: root.gateway.handleCancelConvert()
        onConfirmed: root.gateway.handleConfirmConvert()
    }
}
