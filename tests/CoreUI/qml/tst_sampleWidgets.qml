import QtQuick
import QtTest
import Melvaron.CoreUI

Item {
    id: root
    width: 800
    height: 800

    Component { id: slider; CustomEffectSlider { width: 216 } }
    Component { id: row; SampleRow { width: 400; title: "Piano Funk" } }
    Component { id: bars; PlayingBarsView {} }
    Component { id: effectPanel; EffectSelectionView { width: 400; stem: "dr" } }
    Component { id: downloads; DownloadOptionViewCore { width: 300 } }
    Component { id: promptField; PromptTextField { width: 300; placeholder: "Describe" } }
    Component { id: search; PromptSampleSearchView { width: 420; showSelectButton: true } }
    Component { id: picker; StemSampleSelectionView { width: 420 } }
    SignalSpy { id: spy }

    TestCase {
        name: "SampleWidgets"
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

        // A press anywhere on the track writes the value under it; a drag from there follows.
        function test_sliderDrag() {
            var s = createTemporaryObject(slider, root, { value: 0.5 })
            watch(s, "valueWritten")
            mousePress(s, 30, 8)        // on the track, beside the thumb
            mouseRelease(s, 30, 8)
            compare(spy.count, 1)
            fuzzyCompare(spy.signalArguments[0][0], 0.11, 1e-9)
            mousePress(s, 108, 8)       // the thumb's centre
            compare(spy.count, 2)
            compare(spy.signalArguments[1][0], 0.5)
            mouseMove(s, 58, 8)
            compare(spy.count, 3)
            compare(spy.signalArguments[2][0], 0.25)
            mouseMove(s, 900, 8)
            compare(spy.signalArguments[3][0], 1)
            mouseMove(s, -300, 8)
            compare(spy.signalArguments[4][0], 0)
            mouseRelease(s, -300, 8)
            compare(spy.count, 5)       // no extra write at the end of the drag
        }

        function test_sliderWithoutWidthIgnoresDrags() {
            var s = createTemporaryObject(slider, root, { value: 0.3, width: 12 })
            watch(s, "valueWritten")
            mousePress(s, 6, 8)
            mouseMove(s, 10, 8)
            mouseRelease(s, 10, 8)
            compare(spy.count, 0)
        }

        function test_sliderDrawsOnTheTrackForAnyValue_data() {
            return [ { tag: "above", value: 7, x: 200 }, { tag: "below", value: -3, x: 0 }, { tag: "NaN", value: NaN, x: 0 } ]
        }
        function test_sliderDrawsOnTheTrackForAnyValue(data) {
            var s = createTemporaryObject(slider, root, { value: data.value })
            compare(findByName(s, "thumb").x, data.x)
        }

        function test_rowStatusIcon_data() {
            return [
                { tag: "loading wins", loading: true, previewing: true, playing: false, icon: "spinner" },
                { tag: "previewing", loading: false, previewing: true, playing: false, icon: "bars" },
                { tag: "playing", loading: false, previewing: false, playing: true, icon: "bars" },
                { tag: "idle", loading: false, previewing: false, playing: false, icon: "play" },
            ]
        }
        function test_rowStatusIcon(data) {
            var r = createTemporaryObject(row, root, { isLoading: data.loading, isPreviewing: data.previewing, isPlaying: data.playing })
            compare(findByName(r, "statusIcon").item.objectName, data.icon)
        }

        function test_rowTapInsideItsPaddings() {
            var r = createTemporaryObject(row, root, { isSelected: true })
            watch(r, "rowTapped")
            mouseClick(r, 8, 24)        // in the side padding
            compare(spy.count, 0)
            mouseClick(r, 200, 24)
            compare(spy.count, 1)
        }

        // The bars move only while they are shown.
        function test_barsRunOnlyWhileVisible() {
            var b = createTemporaryObject(bars, root)
            tryVerify(function () { return b.time > 0.1 })
            b.visible = false
            var stopped = b.time
            wait(100)
            compare(b.time, stopped)
        }

        function test_promptPlaceholderAndSubmit() {
            var f = createTemporaryObject(promptField, root, { text: "" })
            var placeholder = findByName(f, "placeholder")
            verify(placeholder.visible)
            f.text = "  "
            verify(!placeholder.visible)
            watch(f, "focusEdited")
            findByName(f, "field").forceActiveFocus()
            compare(spy.count, 1)
            verify(spy.signalArguments[0][0])
            f.isFocused = true
            watch(f, "submitted")
            keyClick(Qt.Key_Return)
            compare(spy.count, 1)
            watch(f, "textEdited")
            keyClick(Qt.Key_A)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0].trim(), "a")
            // The owner drops the focus, as the search does after a submit.
            f.isFocused = false
            verify(!findByName(f, "field").activeFocus)
        }

        // A paste beyond the field's limit is cut where it went in; the text around it stays.
        function test_promptPasteIsCut_data() {
            return [
                { tag: "a megabyte into an empty field", before: "", cursor: 0, paste: 200000, kept: "" },
                { tag: "into the middle", before: "lofi keys", cursor: 4, paste: 1000, kept: "lofi" },
                { tag: "just fits", before: "ab", cursor: 2, paste: 99, kept: "ab" },
            ]
        }
        function test_promptPasteIsCut(data) {
            var f = createTemporaryObject(promptField, root, { text: data.before })
            // The owner keeps the text it is told, as the search's controller does.
            f.textEdited.connect(function (t) { f.text = t })
            var field = findByName(f, "field")
            field.forceActiveFocus()
            field.cursorPosition = data.cursor
            testClipboard.setText("loop ".repeat(data.paste))
            watch(f, "textEdited")
            keySequence(StandardKey.Paste)
            var expected = Math.min(data.before.length + 5 * data.paste, f.maximumLength)
            compare(field.length, expected)
            compare(f.text, field.text)
            compare(spy.signalArguments[spy.count - 1][0], field.text)
            verify(field.text.indexOf(data.kept) === 0)
            compare(field.text.slice(expected - (data.before.length - data.cursor)), data.before.slice(data.cursor))
            verify(f.height < 1000)
        }

        // Texts follow a change of language at once.
        function test_effectPanelFollowsTheLanguage() {
            var p = createTemporaryObject(effectPanel, root)
            compare(p.controller.title.indexOf(" Effect") > 0, true)
            compare(findByName(p, "effect_bitcrusher").text, "Bitcrusher")
            testLanguage.setJapanese(true)
            verify(p.controller.title.indexOf("エフェクト") > 0)
            compare(findByName(p, "effect_bitcrusher").text, "ビットクラッシャー")
        }

        function test_effectPanelKeepsItsAmountsWhenTheOwnersChange() {
            var p = createTemporaryObject(effectPanel, root, { currentEffectValues: { "high_cut": 0.42 } })
            compare(findByName(p, "amount").text, "42")
            p.currentEffectValues = { "high_cut": 0.9 }
            compare(findByName(p, "amount").text, "42")
        }

        function test_effectPanelReportsEachDragValue() {
            var p = createTemporaryObject(effectPanel, root)
            watch(p, "effectChange")
            mouseClick(findByName(p, "effect_distortion"))
            compare(spy.count, 0)
            var s = findByName(p, "slider")
            mousePress(s, 8, 8)
            mouseMove(s, s.width / 2, 8)
            mouseRelease(s, s.width / 2, 8)
            compare(spy.count, 2)
            compare(spy.signalArguments[0][0], "distortion")
            compare(spy.signalArguments[0][1], 0)
            compare(findByName(p, "amount").text, String(Math.trunc(spy.signalArguments[1][1] * 100)))
        }

        function test_downloadButtonsWithoutController() {
            var d = createTemporaryObject(downloads, root)
            compare(findByName(d, "format_WAV + stems").title, "WAV + stems")
            verify(!findByName(d, "cancel").visible)
            testLanguage.setJapanese(true)
            compare(findByName(d, "format_WAV + stems").title, "WAV + ステム")
            compare(findByName(d, "format_M4A").title, "M4A")
        }
    
        // Typing, a suggestion, the search, a tap and Select, as a user does them.
        function test_promptSearchFlow() {
            var model = fakeSampleModels.create(20)
            var v = createTemporaryObject(search, root, { viewModel: model, stem: "bc" })
            tryCompare(findByName(v, "resultsHeader"), "text", "Suggested")
            verify(!findByName(v, "clear").visible)
            verify(!findByName(v, "search").enabled)
            compare(findByName(v, "search").opacity, 0.4)
            mouseClick(findByName(v, "suggestion_Soul"))
            compare(v.controller.promptText, "Soul")
            verify(findByName(v, "clear").visible)
            verify(!findByName(v, "suggestion_Soul"))
            mouseClick(findByName(v, "search"))
            tryCompare(findByName(v, "resultsHeader"), "text", "Results for 'Soul'")
            var select = findByName(v, "select")
            verify(!select.enabled)
            watch(v, "sampleSelected")
            v.controller.tapRow(0)
            verify(select.enabled)
            mouseClick(select)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "Soul-a")
            testLanguage.setJapanese(true)
            compare(findByName(v, "resultsHeader").text, "「Soul」の検索結果")
            compare(select.text, "選択")
            mouseClick(findByName(v, "clear"))
            tryCompare(findByName(v, "resultsHeader"), "text", "おすすめ")
            verify(!select.enabled)
        }

        function test_pickerEmptyStateFollowsTheTags() {
            var model = fakeSampleModels.create(0)
            var v = createTemporaryObject(picker, root, { viewModel: model, stem: "dr" })
            var empty = findByName(v, "emptyState")
            tryVerify(function () { return empty.visible })
            verify(!findByName(v, "select").enabled)
            v.controller.selectedTags = ["Soul"]
            tryVerify(function () { return empty.visible })
            testLanguage.setJapanese(true)
            verify(empty.children[2].text.indexOf("タグの選択") === 0)
        }
    }
}
