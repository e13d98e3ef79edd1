import QtQuick

// A text redacted while its content loads: placed inside the Text, a rounded block as
// long as the text's line stands in for it; the owner makes the text itself transparent.
Rectangle {
    objectName: "placeholder"
    property bool active: false
    property color tone
    visible: active && parent.text.length > 0
    width: parent.contentWidth
    height: Math.max(6, Math.round(parent.contentHeight * 0.6))
    anchors.verticalCenter: parent.verticalCenter
    x: parent.horizontalAlignment === Text.AlignHCenter ? (parent.width - width) / 2 : parent.leftPadding
    radius: height / 2
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.3)
}
