import QtQuick
import QtTest
import Melvaron.CoreUI

Item {
    id: root
    width: 800
    height: 800

    Component { id: macStepper; MacPlusMinusStepper { width: 300; label: "x" } }
    Component { id: customStepper; CustomStepper { width: 300; label: "x" } }
    Component { id: tempoSheet; BPMSelectionSheet { width: 300 } }
    Component { id: keySheet; KeySelectionSheet { width: 300 } }
    Component { id: errorDialog; ErrorDialog { width: 440 } }
    Component {
        id: loadingHost
        Item { width: 200; height: 100; property alias indicator: indicator; LoadingIndicator { id: indicator } }
    }
    Component {
        id: sheetHost
        Item {
            width: 600; height: 500
            property alias sheet: sheet
            property int toolbarClicks: 0
            MouseArea { x: 0; y: 440; width: 600; height: 60; onClicked: parent.toolbarClicks++ }
            CustomSheetView {
                id: sheet
                toolbarHeight: 60
                Rectangle { width: 600; height: 150; color: "transparent" }
            }
        }
    }
    Component {
        id: dialogComponent
        AppDialog { width: 320 }
    }
    SignalSpy { id: spy }

    TestCase {
        name: "Controls"
        when: windowShown

        function watch(target, signalName) {
            spy.target = null
            spy.signalName = signalName
            spy.target = target
            spy.clear()
        }

        function findByName(item, name) {
            if (item.objectName === name)
                return item
            for (var i = 0; i < item.children.length; ++i) {
                var f = findByName(item.children[i], name)
                if (f)
                    return f
            }
            return null
        }
        function cleanup() { testLanguage.setJapanese(false) }

        function test_stepperBounds_data() {
            return [
                { tag: "at lower", value: 0, lo: 0, hi: 5, minus: false, plus: true },
                { tag: "at upper", value: 5, lo: 0, hi: 5, minus: true, plus: false },
                { tag: "equal bounds", value: 3, lo: 3, hi: 3, minus: false, plus: false },
                { tag: "below lower", value: -2, lo: 0, hi: 5, minus: false, plus: true },
                { tag: "above upper", value: 9, lo: 0, hi: 5, minus: true, plus: false }
            ]
        }
        function test_stepperBounds(data) {
            var s = createTemporaryObject(macStepper, root, { value: data.value, lowerBound: data.lo, upperBound: data.hi })
            compare(findByName(s, "minusButton").enabled, data.minus)
            compare(findByName(s, "plusButton").enabled, data.plus)
            watch(s, "written")
            if (data.plus) {
                mouseClick(findByName(s, "plusButton"))
                compare(spy.signalArguments[0][0], data.value + 1)
            }
        }

        function test_customStepperCallsActionOncePerChange() {
            var s = createTemporaryObject(customStepper, root, { value: 4, lowerBound: 1, upperBound: 8 })
            s.written.connect(function (v) { s.value = v })
            watch(s, "action")
            mouseClick(findByName(s, "plusSegment"))
            compare(s.value, 5)
            compare(spy.count, 1)
            s.value = 2 // from outside
            compare(spy.count, 2)
            s.value = 8
            mouseClick(findByName(s, "plusSegment")) // refused at the bound
            compare(s.value, 8)
            compare(spy.count, 3)
        }

        function test_tempoSheetShowsTheClampedTempoThenSendsSteps() {
            fakeTempo.reset(250)
            var sheet = createTemporaryObject(tempoSheet, root, { context: fakeTempo })
            var stepper = findByName(sheet, "tempoStepper")
            tryCompare(stepper, "label", "BPM 200")
            compare(fakeTempo.sent.length, 0)
            mouseClick(findByName(stepper, "minusButton"))
            compare(fakeTempo.sent, [199])
            verify(!findByName(stepper, "plusButton").enabled || stepper.value < 200)
        }

        function test_keySheetTextsInBothLanguages() {
            var sheet = createTemporaryObject(keySheet, root, { context: fakeKey })
            tryCompare(findByName(sheet, "rangeLine"), "text", "Range -12 to +12 semitones")
            compare(findByName(sheet, "keyLine").text, "Key: Eb")
            mouseClick(findByName(findByName(sheet, "keyStepper"), "plusButton"))
            compare(findByName(sheet, "keyLine").text, "Key: E")
            compare(findByName(sheet, "keyStepper").label, "+1 semitones")
            testLanguage.setJapanese(true)
            compare(findByName(sheet, "keyStepper").label, "+1半音")
            compare(findByName(sheet, "rangeLine").text, "範囲 -12〜+12半音")
            compare(findByName(sheet, "keyLine").text, "キー: E")
            mouseClick(findByName(sheet, "resetButton"))
            compare(fakeKey.sent[fakeKey.sent.length - 1], 0)
            compare(findByName(sheet, "keyLine").text, "キー: Eb")
        }

        function test_errorDialog_data() {
            return [
                { tag: "en", ja: false, overline: "*SAD COMPUTER NOISES*", title: "Oops, something\nwent wrong",
                  message: "That’s embarrassing.\nRefresh this page or try again later. ", button: "Refresh" },
                { tag: "ja", ja: true, overline: "エラー", title: "エラーが\n発生しました",
                  message: "お手数ですが、ページを再読み込みするか、\nしばらくしてからもう一度お試しください。", button: "再読み込み" }
            ]
        }
        function test_errorDialog(data) {
            testLanguage.setJapanese(data.ja)
            var d = createTemporaryObject(errorDialog, root)
            compare(findByName(d, "overline").text, data.overline)
            compare(findByName(d, "title").text, data.title)
            compare(findByName(d, "message").text, data.message)
            var button = findByName(d, "refreshButton")
            compare(button.text, data.button)
            watch(d, "refreshRequested")
            mouseClick(button)
            compare(spy.count, 1)
            d.busy = true
            mouseClick(button)
            compare(spy.count, 1)
        }

        function test_loadingOverlayWaitsForTheDelay() {
            var host = createTemporaryObject(loadingHost, root)
            var ind = host.indicator
            ind.delay = 0.3
            ind.isLoading = true
            wait(100)
            ind.isLoading = false
            wait(400)
            verify(!ind.isShowingIndicator)
            ind.delay = 0
            ind.isLoading = true
            verify(!ind.isShowingIndicator) // only through the timer, not in the same update
            tryCompare(ind, "isShowingIndicator", true, 500)
            ind.isLoading = false
            verify(!ind.isShowingIndicator)
        }

        function test_sheetClosesPastTheThreshold() {
            var host = createTemporaryObject(sheetHost, root)
            var sheet = host.sheet
            watch(sheet, "closeRequested")
            sheet.finishDrag(80)
            compare(spy.count, 0)
            sheet.finishDrag(81)
            compare(spy.count, 1)
            // A drag that went far but came back springs back.
            sheet.dragTo(200)
            sheet.dragTo(60)
            sheet.finishDrag(60)
            compare(spy.count, 1)
            tryCompare(sheet, "offset", 0)
            sheet.dragTo(-30)
            compare(sheet.offset, 0)
        }

        function test_sheetBackdropAndToolbarStrip() {
            var host = createTemporaryObject(sheetHost, root)
            watch(host.sheet, "closeRequested")
            mouseClick(host, 300, 20)
            compare(spy.count, 1)
            mouseClick(host, 300, 470)
            compare(spy.count, 1)
            compare(host.toolbarClicks, 1)
            var sheetBody = findByName(host.sheet, "sheet")
            compare(sheetBody.y + sheetBody.height, 440)
        }

        function test_realDragOnTheSheet() {
            var host = createTemporaryObject(sheetHost, root)
            watch(host.sheet, "closeRequested")
            waitForRendering(host)
            var body = findByName(host.sheet, "sheet")
            compare(body.height, 6 + 5 + 20 + 150)
            var p = body.mapToItem(host, body.width / 2, 40)
            mousePress(host, p.x, p.y)
            for (var dy = 5; dy <= 120; dy += 5) {
                mouseMove(host, p.x, p.y + dy, 10, Qt.LeftButton)
                if (dy === 60)
                    compare(host.sheet.offset, 60)
            }
            mouseRelease(host, p.x, p.y + 120)
            tryCompare(spy, "count", 1)
        }

        function test_dialogWithoutTitleAndCancel() {
            var d = createTemporaryObject(dialogComponent, root, { message: "Body" })
            var c = d.cancelButton(function () {})
            compare(c.title, "Cancel")
            // Like every other text of a Japanese dialog.
            testLanguage.setJapanese(true)
            compare(d.cancelButton(null).title, "キャンセル")
        }
    }
}
