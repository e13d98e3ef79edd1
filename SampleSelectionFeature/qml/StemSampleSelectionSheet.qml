import QtQuick
import Melvaron.CoreUI
import Melvaron.SampleSelection

// The add-a-stem sheet: the kind of stem (chords, drum, bass, melody) over the prompt
// search of that stem. Switching kind stops the audition of the last one; Select
// hands on the sample the user chose. Every showing starts at chords.
Column {
    id: root
    objectName: "stemSampleSheet"
    property SampleSelectionScreenModel screenModel
    property bool isLoadingSelection: false
    property string stem: "bc"
    signal selectWithSample(string stem, string sampleId)
    spacing: 16
    // A click on the picker replaces its selection binding, so both start again.
    onVisibleChanged: if (visible) { stem = "bc"; picker.selection = stem }

    AppSegmentedPicker {
        id: picker
        objectName: "stemPicker"
        x: 16
        width: parent.width - 32
        items: ["bc", "dr", "bs", "me"]
        selection: root.stem
        titleOf: function (code) { return root.screenModel ? root.screenModel.stemName(code) : code }
        onSelected: function (code) {
            if (code === root.stem)
                return
            root.screenModel.stopAudition()
            root.stem = code
        }
    }
    PromptSampleSearchView {
        objectName: "stemPromptSearch"
        width: parent.width
        stem: root.stem
        viewModel: root.screenModel
        showSelectButton: true
        isLoadingSelection: root.isLoadingSelection
        onSampleSelected: function (sampleId) { root.selectWithSample(root.stem, sampleId) }
    }
}
