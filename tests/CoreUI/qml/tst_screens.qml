import QtQuick
import QtQuick.Window
import QtTest
import Melvaron.CoreUI

Item {
    id: root
    width: 400
    height: 400

    Item {
        id: holder
        anchors.fill: parent
        Item {
            id: page
            visible: false
            AnalyticsScreenTracker { screen: "loop_editor" }
        }
        Item {
            id: sheet
            visible: false
            AnalyticsScreenTracker { screen: "download_sheet" }
        }
    }

    // A second window, not shown yet.
    Window {
        id: other
        visible: false
        width: 100
        height: 100
        Item {
            id: profilePage
            AnalyticsScreenTracker { screen: "profile" }
        }
    }

    TestCase {
        name: "ScreenViews"
        when: windowShown

        function cleanup() {
            page.visible = false
            sheet.visible = false
            holder.visible = true
        }

        function test_everyAppearanceReports() {
            screenViews.clear()
            page.visible = true
            compare(screenViews.screens, ["loop_editor"])
            page.visible = false
            page.visible = true
            compare(screenViews.screens, ["loop_editor", "loop_editor"])
            sheet.visible = true
            compare(screenViews.screens, ["loop_editor", "loop_editor", "download_sheet"])
        }

        function test_aHiddenWindowHidesTheScreen() {
            screenViews.clear()
            compare(screenViews.screens.length, 0)
            other.show()
            tryCompare(screenViews, "screens", ["profile"])
            other.hide()
            profilePage.visible = false
            profilePage.visible = true
            compare(screenViews.screens, ["profile"])
            // Taken out of its window, the page is shown nowhere.
            profilePage.parent = null
            compare(screenViews.screens, ["profile"])
        }

        function test_aHiddenAncestorHidesTheScreen() {
            screenViews.clear()
            holder.visible = false
            page.visible = true
            compare(screenViews.screens.length, 0)
            holder.visible = true
            compare(screenViews.screens, ["loop_editor"])
        }
    }
}
