import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// The logo, the loading circle, "Start now" and the support footer.
Rectangle {
    id: root
    property bool isLoading: false
    signal loginAction()

    color: AppStyle.color.dark

    // The glow along the bottom edge.
    Rectangle {
        width: 473
        height: 160
        radius: 80
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: -80
        opacity: 0.35
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: AppStyle.gradient.main[0] }
            GradientStop { position: 0.25; color: AppStyle.gradient.main[1] }
            GradientStop { position: 0.5; color: AppStyle.gradient.main[2] }
            GradientStop { position: 0.75; color: AppStyle.gradient.main[3] }
            GradientStop { position: 1.0; color: AppStyle.gradient.main[4] }
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 40
        AppIcon {
            objectName: "logo"
            anchors.horizontalCenter: parent.horizontalCenter
            resource: AppImages.iconsCommon.logo
            size: 96
            tint: AppStyle.color.bright
        }
        LoadingCircle {
            objectName: "loadingCircle"
            anchors.horizontalCenter: parent.horizontalCenter
            lineWidth: 4
            opacity: root.isLoading ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
        }
    }

    // While the browser sign-in is open: what to do, and a way out, since the
    // browser's own cancel cannot be seen from here.
    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        y: parent.height * 0.75 - height / 2
        spacing: 16
        visible: root.isLoading && webSignIn.pending
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: shellText.text("Continue signing in in your browser.", LanguageState.japanese)
            font: AppStyle.font.bodyBase
            color: AppStyle.color.bright
        }
        AppButton {
            objectName: "cancelSignIn"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200
            style: AppButtonStyle.secondary
            text: shellText.text("Cancel", LanguageState.japanese)
            onClicked: webSignIn.cancel()
        }
    }

    Column {
        width: parent.width
        y: parent.height / 2 + (parent.height / 2 - height) / 2 - 36
        spacing: 40
        opacity: root.isLoading ? 0 : 1
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        AppButton {
            objectName: "startNow"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200
            style: AppButtonStyle.primary
            text: shellText.text("Start now", LanguageState.japanese)
            enabled: !root.isLoading
            onClicked: root.loginAction()
        }
        Text {
            objectName: "footer"
            width: parent.width - 64
            x: 32
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
            font: AppStyle.font.bodyMedium
            color: AppStyle.color.bright
            linkColor: AppStyle.color.secondary
            text: "Problem with signing in? Check out our <a href=\"" + helpLinks.faq + "\"><b>FAQ</b></a>"
                  + " or contact <a href=\"" + helpLinks.customerSupport + "\"><b>Customer Support</b></a>."
            onLinkActivated: function(link) { Qt.openUrlExternally(link) }
            HoverHandler { cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor }
        }
    }
}
