import QtQuick
import Melvaron.CoreUI

// An image asset of the bundle. A template icon takes `tint` as its colour; a picture
// (tinted: false) is drawn as it is.
Image {
    property var resource
    property color tint: AppStyle.color.bright
    property bool tinted: true
    property real size: 24

    width: size
    height: size
    fillMode: Image.PreserveAspectFit
    sourceSize: Qt.size(Math.ceil(width * Screen.devicePixelRatio), Math.ceil(height * Screen.devicePixelRatio))
    source: resource ? (tinted ? AppImages.url(resource, tint) : AppImages.url(resource)) : ""
    smooth: true
    mipmap: false
}
