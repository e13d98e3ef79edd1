import QtQuick
import Melvaron.CoreUI

// Stands where a feature screen goes until that screen exists.
Column {
    id: root
    objectName: "featureEmptyState"
    property string screen
    property string title
    spacing: 16

    AnalyticsScreenTracker { screen: root.screen }

    Text {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: root.title
        font: AppStyle.font.titleLarge
        color: AppStyle.color.bright
    }
    Text {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: shellText.text("This screen is not available in this version yet.", LanguageState.japanese)
        font: AppStyle.font.bodyBase
        color: AppStyle.color.gray
    }
}
