import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Melvaron.CoreUI
import Melvaron.App
import Melvaron.TagSelection
import Melvaron.Profile
import Melvaron.MyProject
import Melvaron.SampleSelection

// The main window content: the sidebar and the screen of the selected item. Built
// afresh on each sign-in.
Item {
    id: root
    objectName: "contentView"
    implicitWidth: 900
    implicitHeight: 600

    ContentViewModel { id: contentModel; objectName: "contentModel" }

    // The window's close: true when it may close now; otherwise it closes
    // again once the leave dialog is answered or a running save has ended.
    function requestQuit() { return contentModel.requestQuit() }
    Connections {
        target: contentModel
        function onQuitConfirmed() { root.Window.window.close() }
    }

    readonly property var items: [
        { raw: "create", item: ContentViewModel.Create, label: "Create", icon: AppImages.iconsTab.create,
          iconSelected: AppImages.iconsTab.createFill },
        { raw: "projects", item: ContentViewModel.Projects, label: "Projects", icon: AppImages.iconsTab.project,
          iconSelected: AppImages.iconsTab.projectFill },
        { raw: "profile", item: ContentViewModel.Profile, label: "Profile", icon: AppImages.iconsTab.profile,
          iconSelected: AppImages.iconsTab.profileFill }
    ]

    SplitView {
        anchors.fill: parent
        handle: Rectangle { implicitWidth: 1; color: AppStyle.color.darkHover }

        Rectangle {
            objectName: "sidebar"
            SplitView.preferredWidth: 240
            SplitView.minimumWidth: 180
            SplitView.maximumWidth: 360
            color: AppStyle.color.darkMid

            Column {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 4
                Text {
                    text: contentModel.appDisplayName
                    font: AppStyle.font.titleBase
                    color: AppStyle.color.bright
                    leftPadding: 8
                    bottomPadding: 16
                    topPadding: 8
                }
                Repeater {
                    model: root.items
                    delegate: Rectangle {
                        id: row
                        required property var modelData
                        readonly property bool selected: contentModel.selectedItem === modelData.item
                        objectName: "sidebar-" + modelData.raw
                        width: parent.width
                        height: 40
                        radius: 8
                        color: selected ? AppStyle.color.darkHover : (hover.hovered ? Qt.darker(AppStyle.color.darkHover, 1.3) : "transparent")
                        // Reached with Tab and chosen with Enter or Space, through the same select()
                        // as a click, so leaving an open project asks first. Over an open project
                        // Space stays its play key (the screen's shortcut takes it first).
                        activeFocusOnTab: true
                        FocusRing { radius: row.radius }
                        Keys.onReturnPressed: contentModel.select(row.modelData.raw)
                        Keys.onEnterPressed: contentModel.select(row.modelData.raw)
                        Keys.onSpacePressed: contentModel.select(row.modelData.raw)
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            x: 10
                            spacing: 10
                            AppIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                resource: row.selected ? row.modelData.iconSelected : row.modelData.icon
                                size: 22
                                tint: AppStyle.color.bright
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: ShellText.text(row.modelData.label, LanguageState.japanese)
                                font: AppStyle.font.bodyBase
                                color: AppStyle.color.bright
                            }
                        }
                        HoverHandler { id: hover }
                        TapHandler { onTapped: contentModel.select(row.modelData.raw) }
                    }
                }
            }
        }

        Rectangle {
            objectName: "detail"
            SplitView.fillWidth: true
            color: AppStyle.color.dark

            // The glows along the two side edges, fading towards the middle; not behind a project.
            SideGlow {
                visible: !contentModel.hasOpenProject
                anchors.left: parent.left; height: parent.height; width: Math.min(200, parent.width / 3)
            }
            SideGlow {
                visible: !contentModel.hasOpenProject
                anchors.right: parent.right; height: parent.height; width: Math.min(200, parent.width / 3); mirrored: true
            }

            // The Create screen.
            TagSelectionView {
                objectName: "createScreen"
                visible: !contentModel.hasOpenProject && (contentModel.selectedItem === ContentViewModel.None
                                                          || contentModel.selectedItem === ContentViewModel.Create)
                // A hidden screen keeps no keyboard focus: its Next would compose over the open project.
                enabled: visible
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.max(400, Math.min(640, parent.width - 48))
                height: parent.height
                viewModel: contentModel.tagSelection
                onNext: contentModel.createProject()
                AnalyticsScreenTracker { screen: "create" }
            }

            // The Profile screen, built afresh each time it shows, over the one model.
            Loader {
                objectName: "profileLoader"
                active: !contentModel.hasOpenProject && contentModel.selectedItem === ContentViewModel.Profile
                anchors.fill: parent
                sourceComponent: ProfileScreen { viewModel: contentModel.profile }
            }

            // The Projects screen.
            MyProjectListScreen {
                objectName: "projectsScreen"
                visible: !contentModel.hasOpenProject && contentModel.selectedItem === ContentViewModel.Projects
                enabled: visible
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.max(400, Math.min(640, parent.width - 48))
                height: parent.height
                viewModel: contentModel.projectList
                AnalyticsScreenTracker { screen: "my_projects" }
            }

            // The open project's screen: sample selection, or the editor over it.
            Loader {
                objectName: "sampleSelectionLoader"
                anchors.fill: parent
                active: contentModel.hasOpenProject
                visible: !contentModel.isEditorOpen
                // Under the editor its focused button would still take Enter.
                enabled: visible
                sourceComponent: SampleSelectionView {
                    objectName: "sampleSelectionScreen"
                    viewModel: contentModel.sampleSelection
                    AnalyticsScreenTracker { screen: "loop_editor" }
                }
            }

            // The song editor over the open project; closing it shows sample selection again.
            Loader {
                id: songEditor
                objectName: "songEditorLoader"
                anchors.fill: parent
                active: contentModel.hasOpenProject && contentModel.isEditorOpen && contentModel.projectEditor !== null
                source: "qrc:/Melvaron/ProjectEdit/MacProjectEditScreen.qml"
                onLoaded: item.viewModel = Qt.binding(function() { return contentModel.projectEditor })
                Connections {
                    target: songEditor.item ? songEditor.item.viewModel : null
                    function onShouldDismissProjectEditChanged() {
                        const editor = songEditor.item.viewModel
                        if (editor.shouldDismissProjectEdit)
                            contentModel.closeEditor(editor.shouldDismissPresentingFeature)
                    }
                }
            }
        }
    }

    // Asked before a sidebar change would drop unsaved work; any button closes it.
    WindowAlert {
        id: leaveDialog
        objectName: "leaveProjectDialog"
        owner: root
        shown: contentModel.showUnsavedChangesAlert

        // Enter saves and leaves (the default button), Escape stays.
        DialogKeys {
            implicitWidth: leavePanel.implicitWidth
            implicitHeight: leavePanel.implicitHeight
            active: leaveDialog.visible
            confirm: function() { contentModel.saveAndLeave() }
            cancel: function() { contentModel.cancelLeave() }

            AppDialog {
                id: leavePanel
                objectName: "leaveProjectPanel"
                anchors.fill: parent
                title: ShellText.text("Leave project?", LanguageState.japanese)
                message: ShellText.text("Save your changes before leaving or discard them.", LanguageState.japanese)
                buttons: [
                    { name: "leaveCancel", title: ShellText.text("Cancel", LanguageState.japanese), icon: undefined, style: null,
                      action: function() { contentModel.cancelLeave() } },
                    { name: "leaveDiscard", title: ShellText.text("Discard changes", LanguageState.japanese),
                      icon: undefined,
                      style: AppButtonStyle.error, action: function() { contentModel.discardChangesAndLeave() } },
                    { name: "leaveSave", title: ShellText.text("Save and leave", LanguageState.japanese),
                      icon: undefined,
                      style: AppButtonStyle.primary, action: function() { contentModel.saveAndLeave() } }
                ]
            }
        }
    }

    // On the window's overlay, above every sheet, alert and popup there; it still goes
    // with this view.
    readonly property Item windowOverlay: T.Overlay.overlay
    ToastScreen {
        objectName: "toastScreen"
        parent: root.windowOverlay ? root.windowOverlay : root
        anchors.fill: parent
    }
}
