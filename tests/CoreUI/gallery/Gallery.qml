import QtQuick
import QtQuick.Window
import Melvaron.CoreUI

Window {
    width: 1600; height: 1000; visible: true
    color: AppStyle.color.dark
    Text { text: AppText.localized("Gallery", "ギャラリー"); color: AppStyle.color.bright; font: AppStyle.font.titleLarge }
}
