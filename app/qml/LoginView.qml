import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI
import Melvaron.App

// The logo, the loading circle, "Start now" and the support footer.
Rectangle {
    id: root
    // The browser sign-in, while it is open.
    required property WebAuthenticator webSignIn
    property bool isLoading: false
    // A line above "Start now" ("" for none): why the stored session could not be restored.
    property string notice
    signal loginAction()
    // The button shown with the notice, and its action.
    property string noticeAction: ShellText.text("Try again", LanguageState.japanese)
    signal retryAction()

    color: AppStyle.color.dark

    // The glow along the bottom edge: the main gradient in a soft ellipse.
    Canvas {
        width: 473 * 1.6
        height: 160 * 1.6
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: -height / 2
        opacity: 0.5
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            var colours = AppStyle.gradient.main
            var across = ctx.createLinearGradient(0, 0, width, 0)
            for (var i = 0; i < colours.length; ++i)
                across.addColorStop(i / (colours.length - 1), colours[i])
            ctx.fillStyle = across
            ctx.fillRect(0, 0, width, height)
            // Fade out towards the rim of the ellipse.
            ctx.globalCompositeOperation = "destination-in"
            ctx.save()
            ctx.translate(width / 2, height / 2)
            ctx.scale(width / height, 1)
            var fade = ctx.createRadialGradient(0, 0, 0, 0, 0, height / 2)
            fade.addColorStop(0, "rgba(0,0,0,1)")
            fade.addColorStop(1, "rgba(0,0,0,0)")
            ctx.fillStyle = fade
            ctx.fillRect(-height, -height, 2 * height, 2 * height)
            ctx.restore()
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
            tinted: false
        }
        LoadingCircle {
            objectName: "loadingCircle"
            anchors.horizontalCenter: parent.horizontalCenter
            lineWidth: 4
            opacity: root.isLoading ? 1 : 0
            // Hidden, not only transparent, so that its animation stops.
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
        }
    }

    // While the browser sign-in is open: what to do, and a way out, since the
    // browser's own cancel cannot be seen from here.
    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        y: parent.height * 0.75 - height / 2
        spacing: 16
        visible: root.isLoading && root.webSignIn.pending
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: ShellText.text("Continue signing in in your browser.", LanguageState.japanese)
            font: AppStyle.font.bodyBase
            color: AppStyle.color.bright
        }
        AppButton {
            objectName: "cancelSignIn"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200
            style: AppButtonStyle.secondary
            text: ShellText.text("Cancel", LanguageState.japanese)
            onClicked: root.webSignIn.cancel()
        }
    }

    Column {
        width: parent.width
        // Placed by the button and the footer alone; the notice adds below the button.
        y: parent.height / 2 + (parent.height / 2 - startNow.height - spacing - footer.height) / 2 - 36
        spacing: 40
        opacity: root.isLoading ? 0 : 1
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        AppButton {
            id: startNow
            objectName: "startNow"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200
            style: AppButtonStyle.primary
            text: ShellText.text("Start now", LanguageState.japanese)
            enabled: !root.isLoading
            onClicked: root.loginAction()
        }
        // Under "Start now", so that the button stays where it always is.
        Column {
            visible: root.notice.length > 0
            width: parent.width
            spacing: 16
            Text {
                objectName: "serviceNotice"
                width: parent.width - 64
                x: 32
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font: AppStyle.font.bodyBase
                color: AppStyle.color.warning
                text: root.notice
            }
            AppButton {
                objectName: "retryRestore"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 200
                style: AppButtonStyle.secondary
                text: root.noticeAction
                enabled: !root.isLoading
                onClicked: root.retryAction()
            }
        }
        Text {
            id: footer
            objectName: "footer"
            width: parent.width - 64
            x: 32
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
            font: AppStyle.font.bodyMedium
            color: AppStyle.color.bright
            linkColor: AppStyle.color.secondary
            // The pages too are in the app language, so both follow a change.
            readonly property string faqLink: ShellText.faqLink
            readonly property string supportLink: ShellText.customerSupportLink
            text: LanguageState.japanese
                  ? "サインインでお困りですか？<a href=\"" + faqLink + "\"><b>よくある質問</b></a>をご覧いただくか、"
                    + "<a href=\"" + supportLink + "\"><b>カスタマーサポート</b></a>にお問い合わせください。"
                  : "Problem with signing in? Check out our <a href=\"" + faqLink + "\"><b>FAQ</b></a>"
                    + " or contact <a href=\"" + supportLink + "\"><b>Customer Support</b></a>."
            onLinkActivated: function(link) { Qt.openUrlExternally(link) }
            HoverHandler { cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor }
        }
    }
}
