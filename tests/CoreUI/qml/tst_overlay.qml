import QtQuick
import QtTest
import Melvaron.CoreUI

Item {
    id: root
    width: 800
    height: 600

    Component { id: screenComponent; ToastScreen {} }
    Component { id: buttonComponent; AppButton { width: 120 } }

    TestCase {
        name: "ToastOverlayLifetime"
        when: windowShown

        function cleanup() { ToastManager.clear() }

        // Waiting toasts start their two seconds only once an overlay shows them.
        function test_toastWaitsForAnOverlay() {
            ToastManager.show(ToastManager.Success, "posted at sign-in")
            wait(2300)
            compare(ToastManager.count, 1)
            var screen = createTemporaryObject(screenComponent, root)
            tryCompare(screen, "bannerCount", 1)
            wait(1500)
            compare(ToastManager.count, 1)
            tryCompare(ToastManager, "count", 0, 1500)
        }

        function test_overlayLeavingDismissesItsBanners() {
            var screen = createTemporaryObject(screenComponent, root)
            ToastManager.show(ToastManager.Warning, "a")
            ToastManager.show(ToastManager.Warning, "b")
            tryCompare(screen, "bannerCount", 2)
            screen.destroy()
            tryCompare(ToastManager, "count", 0, 200)
        }
    }

    TestCase {
        name: "AppButton"
        when: windowShown

        function test_presetsAndStates() {
            var b = createTemporaryObject(buttonComponent, root, { text: "Go", style: AppButtonStyle.primary })
            compare(b.height, 48)
            compare(b.background.color, AppStyle.color.primary)
            b.down = true
            compare(b.background.color, AppStyle.color.primaryHover)
            b.down = undefined
            b.enabled = false
            compare(b.opacity, 0.5)
            compare(b.background.color, AppStyle.color.primary)
            b.style = AppButtonStyle.withHeight(AppButtonStyle.primary, 40)
            compare(b.height, 40)
            compare(AppButtonStyle.primary.height, 48)
            compare(AppButtonStyle.error.foregroundColor, AppStyle.color.error)
            compare(AppButtonStyle.error.backgroundColor, AppStyle.color.dark)
        }

        function test_longLabelShrinksOnOneLine() {
            var b = createTemporaryObject(buttonComponent, root, { text: "A label far too long for a narrow slab of a button", style: AppButtonStyle.dark })
            waitForRendering(b)
            var label = b.contentItem.children[0]
            compare(label.lineCount, 1)
            verify(label.width <= b.width - 32)
            verify(label.truncated || label.fontInfo.pixelSize < 16)
            compare(b.height, 48)
        }
    }
}
