import QtQuick 2.7
import QtQuick.Controls 2.0
import "."

// The conversion screen: the imported master above, the output bar below, and the loading and
// converting overlays over both.
Item {
    id: root

    property string title: qsTr("title:conversion_view")
    property var gateway: application.conversionGateway()

    // Convert, from the menu as from the button.
    function convert() {
        outputView.convert()
    }

    ImportMediaFileDialog {
        id: importDialog
        objectName: "importDialog"
        onAccepted: root.gateway.handleImportMedia(fileUrl)
    }

    SaveMasterFileDialog {
        id: saveDialog
        gateway: root.gateway
        onAccepted: root.gateway.handleConvertMaster(fileUrl)
    }

    Connections {
        target: root.gateway
        function onOpenImportFileDialog(folder) {
            importDialog.folder = folder
            importDialog.open()
            // The dialog takes a folder given before it is shown as a mere default; set again
            // once it is open, it opens there.
            importDialog.folder = folder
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

        ConversionMainView {
            id: mainView
            width: parent.width
            height: parent.height - separator.height - outputView.height
            gateway: root.gateway
        }

        HorizontalSeparator {
            id: separator
            width: parent.width
        }

        ConversionOutputView {
            id: outputView
            width: parent.width
            gateway: root.gateway
        }
    }

    LoadProgressView {
        anchors.fill: parent
        loading: root.gateway.loading
        progress: root.gateway.progress
        loadingText: qsTr("label:loading_file %1").arg(root.gateway.progressViewFileName)
        onCanceledChanged: {
            if (canceled)
                root.gateway.handleCancelLoad()
        }
    }

    OutputProgressView {
        anchors.fill: parent
        compositionMode: false
        bottomRegionHeight: outputView.height
        processing: root.gateway.processing
        progress: root.gateway.progress
        conversionFinished: root.gateway.conversionFinished
        outputFileName: root.gateway.progressViewFileName
        outputPath: root.gateway.outputPath
        onCanceled: root.gateway.handleCancelConversion()
        onConfirmed: root.gateway.handleConfirmed()
    }
}
