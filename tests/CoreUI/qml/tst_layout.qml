import QtQuick
import QtTest
import Melvaron.CoreUI

Item {
    id: root
    width: 800
    height: 800

    Component {
        id: stackComponent
        AppDividedStack {
            width: 300
            delegate: Rectangle { property var modelData; property int index; height: 20; color: "red" }
        }
    }
    Component {
        id: chipsComponent
        GenericTagSelectionHStack { width: 800; tags: ["A", "B", "C", "D", "E", "F", "G"]; maxSelection: 5 }
    }
    Component {
        id: pickerComponent
        AppSegmentedPicker { width: 400; items: ["chords", "drums", "bass", "melody"] }
    }
    Component {
        id: menuComponent
        NewStemMenuModal { width: 300 }
    }
    Component {
        id: sheetMenuComponent
        SheetMenu { width: 300 }
    }
    SignalSpy { id: spy }

    TestCase {
        name: "Layout"
        when: windowShown
        function cleanup() { testLanguage.setJapanese(false) }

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

        function test_dividers_data() {
            return [
                { tag: "three children", model: [1, 2, 3], dividers: 2 },
                { tag: "one child", model: [1], dividers: 0 },
                { tag: "empty", model: [], dividers: 0 },
                { tag: "same key as the last", model: ["a", "b", "a"], dividers: 1 }
            ]
        }
        function test_dividers(data) {
            var stack = createTemporaryObject(stackComponent, root, { model: data.model })
            if (data.tag === "same key as the last")
                stack.keyOf = function (m) { return m }
            wait(0)
            compare(stack.dividerCount, data.dividers)
        }

        // The count follows children made and dropped later, and a last child that changes.
        function test_dividersFollowTheModel() {
            var stack = createTemporaryObject(stackComponent, root, { model: [1, 2, 3] })
            stack.keyOf = function (m) { return m }
            compare(stack.dividerCount, 2)
            stack.model = [1]
            compare(stack.dividerCount, 0)
            stack.model = ["a", "b", "a", "c"]
            compare(stack.dividerCount, 3)
            stack.model = []
            compare(stack.dividerCount, 0)
        }

        function test_chipRowRefusesASixthTag() {
            var row = createTemporaryObject(chipsComponent, root)
            watch(row, "selectedTagsEdited")
            var order = ["C", "A", "B", "D", "E"]
            for (var i = 0; i < order.length; ++i)
                mouseClick(findByName(row, "chip_" + order[i]))
            compare(row.selectedTags, order)
            mouseClick(findByName(row, "chip_F"))
            compare(row.selectedTags, order)
            compare(spy.count, 5)
            mouseClick(findByName(row, "chip_A"))
            compare(row.selectedTags, ["C", "B", "D", "E"])
            mouseClick(findByName(row, "chip_F"))
            compare(row.selectedTags, ["C", "B", "D", "E", "F"])
        }

        function test_pickerMarker() {
            var picker = createTemporaryObject(pickerComponent, root, { selection: "nothing" })
            var marker = findByName(picker, "marker")
            verify(!marker.visible)
            waitForRendering(picker)
            mouseClick(picker, picker.width * 5 / 8, picker.height / 2)
            compare(picker.selection, "bass")
            verify(marker.visible)
            tryCompare(marker, "x", 2 * (picker.width - 16) / 4)
            picker.selection = "chords"
            tryCompare(marker, "x", 0)
        }

        function test_sheetMenu() {
            var clicked = []
            var menu = createTemporaryObject(sheetMenuComponent, root)
            var a = menu.item("Same", AppImages.iconsMenu.save, function () { clicked.push("a") })
            var b = menu.item("Same", AppImages.iconsMenu.save, function () { clicked.push("b") })
            verify(a.id !== b.id)
            menu.items = [a, b]
            waitForRendering(menu)
            verify(!menu.hasTitle)
            compare(menu.height, 56 * 2 + 1)
            mouseClick(menu, 150, 56 + 1 + 28)
            compare(clicked, ["b"])
            menu.title = "Heading"
            waitForRendering(menu)
            verify(menu.height > 56 * 2 + 1)
            menu.items = []
            waitForRendering(menu)
            verify(menu.height > 0 && menu.height < 56)
        }

        function buttonTexts(item) {
            var texts = []
            if (item.hasOwnProperty("iconResource") && item.hasOwnProperty("text"))
                texts.push(item.text)
            for (var i = 0; i < item.children.length; ++i)
                texts = texts.concat(buttonTexts(item.children[i]))
            return texts
        }

        function test_newStemMenu() {
            var menu = createTemporaryObject(menuComponent, root)
            watch(menu, "tapped")
            wait(0)
            verify(menu.height > 48 * 2)
            mouseClick(menu, menu.width / 2, menu.height - 20)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], 1)
            // The titles follow a change of language while the menu shows.
            compare(buttonTexts(menu), ["Add stems", "Recording"])
            testLanguage.setJapanese(true)
            compare(buttonTexts(menu), ["ステムを追加", "録音"])
            testLanguage.setJapanese(false)
            compare(buttonTexts(menu), ["Add stems", "Recording"])
        }
    }
}
