import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Melvaron.CoreUI
import Melvaron.Profile

// The Profile item: the logo, the usage card, the account, app settings, support and
// legal sections, the version, and the question before signing out. Loads the
// account each time it comes on screen and stops loading when it goes.
Item {
    id: root
    objectName: "profileScreen"
    property ProfileViewModel viewModel

    AnalyticsScreenTracker { screen: "profile" }

    function showChanged() {
        if (!viewModel)
            return
        if (visible)
            viewModel.load()
        else
            viewModel.cancelLoad()
    }
    onVisibleChanged: showChanged()
    Component.onCompleted: showChanged()
    Component.onDestruction: if (viewModel) viewModel.cancelLoad()

    // Drawn once there is a model to read.
    Loader {
        anchors.fill: parent
        active: !!root.viewModel
        sourceComponent: Component {
            Flickable {
                id: scroller
                objectName: "profileScroller"
                contentWidth: width
                contentHeight: column.implicitHeight + 64
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

                Column {
                    id: column
                    x: (scroller.width - width) / 2
                    y: 32
                    width: Math.max(336, Math.min(640, scroller.width - 64))
                    spacing: 32

                    AppIcon {
                        objectName: "profileLogo"
                        resource: AppImages.iconsCommon.logo
                        size: 64
                        tinted: false
                    }

                    SubscriptionPlanCard {
                        objectName: "planCard"
                        visible: root.viewModel.shouldShowPlanCard
                        viewModel: root.viewModel
                        availableWidth: column.width
                    }

                    Section {
                        objectName: "accountSection"
                        title: AppText.localized("Account", "アカウント")
                        ProfileRow {
                            objectName: "emailRow"
                            width: parent.width
                            title: root.viewModel.email.length > 0 ? root.viewModel.email : AppText.localized("Account", "アカウント")
                        }
                        ProfileRow {
                            objectName: "logoutRow"
                            width: parent.width
                            title: AppText.localized("Log out", "ログアウト")
                            icon: AppImages.iconsCommon.logout02
                            clickable: true
                            onClicked: root.viewModel.isLogoutConfirmationDialogPresented = true
                        }
                        ProfileRow {
                            objectName: "deleteAccountRow"
                            width: parent.width
                            title: AppText.localized("Delete your account", "アカウントを削除")
                            titleColor: AppStyle.color.error
                            clickable: true
                            onClicked: root.viewModel.openDeleteAccount()
                        }
                    }

                    Section {
                        objectName: "appSettingsSection"
                        title: AppText.localized("App settings", "アプリ設定")
                        ProfileLanguageRow {
                            objectName: "languageRow"
                            width: parent.width
                            viewModel: root.viewModel
                        }
                    }

                    Section {
                        objectName: "supportSection"
                        title: AppText.localized("Support and feedback", "サポートとフィードバック")
                        ProfileRow {
                            objectName: "faqRow"
                            width: parent.width
                            title: "FAQ"
                            icon: AppImages.iconsCommon.navArrowRight
                            clickable: true
                            onClicked: root.viewModel.openFAQ()
                        }
                        ProfileRow {
                            objectName: "feedbackRow"
                            width: parent.width
                            title: AppText.localized("Send feedback", "フィードバックを送信")
                            icon: AppImages.iconsCommon.navArrowRight
                            clickable: true
                            onClicked: root.viewModel.openFeedback()
                        }
                    }

                    Section {
                        objectName: "termsSection"
                        title: AppText.localized("Terms and policies", "利用規約とポリシー")
                        ProfileRow {
                            objectName: "licenseRow"
                            width: parent.width
                            title: AppText.localized("License", "ライセンス")
                            icon: AppImages.iconsCommon.navArrowRight
                            clickable: true
                            onClicked: root.viewModel.openLicense()
                        }
                        ProfileRow {
                            objectName: "termsRow"
                            width: parent.width
                            title: AppText.localized("Terms of service", "利用規約")
                            icon: AppImages.iconsCommon.navArrowRight
                            clickable: true
                            onClicked: root.viewModel.openTermsOfService()
                        }
                        ProfileRow {
                            objectName: "privacyRow"
                            width: parent.width
                            title: AppText.localized("Privacy policy", "プライバシーポリシー")
                            icon: AppImages.iconsCommon.navArrowRight
                            clickable: true
                            onClicked: root.viewModel.openPrivacyPolicy()
                        }
                    }

                    Text {
                        objectName: "versionLine"
                        width: parent.width
                        text: AppText.localized("Version", "バージョン") + " " + root.viewModel.version
                        textFormat: Text.PlainText
                        font: AppStyle.font.bodySmall
                        color: AppStyle.color.copy
                    }
                }
            }
        }
    }

    // Asked before signing out; any button closes it, "Log out" asks the shell to sign out.
    // Enter logs out (the one button besides Cancel); Escape or a press outside only closes it.
    Popup {
        id: logoutDialog
        objectName: "logoutDialog"
        readonly property bool wanted: root.viewModel ? root.viewModel.isLogoutConfirmationDialogPresented : false
        function logOut() {
            close()
            root.viewModel.logOut()
        }
        onWantedChanged: wanted ? open() : close()
        onClosed: if (root.viewModel) root.viewModel.isLogoutConfirmationDialogPresented = false
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        focus: true
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: null
        T.Overlay.modal: Rectangle { color: "#99000000" }
        contentItem: DialogKeys {
            implicitWidth: logoutPanel.implicitWidth
            implicitHeight: logoutPanel.implicitHeight
            active: logoutDialog.opened
            confirm: function() { logoutDialog.logOut() }
            cancel: function() { logoutDialog.close() }
            AppDialog {
                id: logoutPanel
                objectName: "logoutPanel"
                anchors.fill: parent
                title: AppText.localized("Log out", "ログアウト")
                message: AppText.localized("Are you sure you want to log out from the app?",
                                           "アプリからログアウトしてもよろしいですか？")
                messageFormat: Text.PlainText
                buttons: [
                    Object.assign(cancelButton(function() { logoutDialog.close() }), { name: "logoutCancel" }),
                    { name: "logoutConfirm", title: AppText.localized("Log out", "ログアウト"), icon: undefined,
                      style: AppButtonStyle.error, action: function() { logoutDialog.logOut() } }
                ]
            }
        }
    }

    // A titled group of rows.
    component Section: Column {
        property alias title: label.text
        width: parent ? parent.width : 0
        spacing: 16
        ProfileSectionLabel { id: label; width: parent.width }
    }
}
