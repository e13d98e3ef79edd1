import QtQuick
import QtTest
import Melvaron.CoreUI

Item {
    id: root
    width: 800
    height: 600

    ToastScreen { id: screen }

    // Under the overlay: clicks must reach it.
    MouseArea {
        id: beneath
        x: 0; y: 0; width: 800; height: 200
        property int clicks: 0
        onClicked: clicks++
    }

    TestCase {
        name: "Toasts"
        when: windowShown

        function banners() {
            var found = []
            function walk(item) {
                for (var i = 0; i < item.children.length; ++i) {
                    var c = item.children[i]
                    if (c.objectName === "toastBanner")
                        found.push(c)
                    walk(c)
                }
            }
            walk(screen)
            found.sort(function (a, b) { return a.y - b.y })
            return found
        }

        function cleanup() { ToastManager.clear() }

        function test_burstStacksInOrderAndLeavesInOrder() {
            ToastManager.show(ToastManager.Success, "first")
            wait(300)
            ToastManager.show(ToastManager.Warning, "second")
            ToastManager.show(ToastManager.Error, "third")
            tryCompare(screen, "bannerCount", 3)
            wait(250)
            var b = banners()
            compare(b.length, 3)
            compare(b[0].text, "first")
            compare(b[1].text, "second")
            compare(b[2].text, "third")
            compare(b[1].y - (b[0].y + b[0].height), 16)
            compare(b[0].mapToItem(root, 0, 0).y, 8)
            // The first leaves about 300 ms before the others.
            tryCompare(ToastManager, "count", 2, 2500)
            compare(banners()[0].text, "second")
            wait(100)
            compare(ToastManager.count, 2)
            tryCompare(ToastManager, "count", 0, 1000)
        }

        function test_sameTextTwiceIsTwoBanners() {
            ToastManager.show(ToastManager.Success, "Saved")
            ToastManager.show(ToastManager.Success, "Saved")
            tryCompare(screen, "bannerCount", 2)
        }

        function test_bannerStaysForTwoSeconds() {
            ToastManager.show(ToastManager.Success, "Saved")
            wait(1800)
            compare(ToastManager.count, 1)
            tryCompare(ToastManager, "count", 0, 1000)
        }

        function test_clicksPassThrough() {
            ToastManager.show(ToastManager.Error, "Over the button")
            tryCompare(screen, "bannerCount", 1)
            wait(200)
            var b = banners()[0]
            var p = b.mapToItem(root, b.width / 2, b.height / 2)
            mouseClick(root, p.x, p.y)
            compare(beneath.clicks, 1)
        }

        // Posted through the manager and shown by the screen, as the app shows them.
        function test_bannerShowsThePostedStyle_data() {
            return [
                { tag: "success", style: ToastManager.Success, foreground: AppStyle.color.success,
                  fill: AppStyle.color.successTransparent, icon: "Icons/common/check" },
                { tag: "warning", style: ToastManager.Warning, foreground: AppStyle.color.warning,
                  fill: AppStyle.color.warningTransparent, icon: "Icons/common/xmark" },
                { tag: "error", style: ToastManager.Error, foreground: AppStyle.color.error,
                  fill: AppStyle.color.errorTransparent, icon: "Icons/common/warning-triangle-solid" }
            ]
        }
        function test_bannerShowsThePostedStyle(data) {
            ToastManager.show(data.style, "Could not save — please try again")
            tryCompare(screen, "bannerCount", 1)
            var b = banners()[0]
            compare(b.toastStyle, data.style)
            compare(b.foreground, data.foreground)
            compare(b.fill, data.fill)
            compare(b.icon.resource, data.icon)
        }

        function test_styles() {
            var v = createTemporaryObject(Qt.createComponent("qrc:/Melvaron/CoreUI/ToastView.qml"), root, { toastStyle: ToastManager.Warning, text: "w" })
            compare(v.foreground, AppStyle.color.warning)
            compare(v.fill, AppStyle.color.warningTransparent)
            compare(v.icon.resource, "Icons/common/xmark")
            v.toastStyle = ToastManager.Error
            compare(v.icon.resource, "Icons/common/warning-triangle-solid")
            compare(v.fill, AppStyle.color.errorTransparent)
        }
    }
}
