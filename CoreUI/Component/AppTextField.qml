import QtQuick
import QtQuick.Controls.Basic
import Melvaron.CoreUI

// The kit's one-line text field: bright text, a placeholder that reads on the dark fills,
// the kit's one selection colour (the prompt field selects the same way), and the focus
// ring while it takes the typing.
TextField {
    font: AppStyle.font.bodyBase
    color: AppStyle.color.bright
    placeholderTextColor: AppStyle.color.copy
    selectionColor: AppStyle.color.primary
    selectedTextColor: AppStyle.color.dark
    selectByMouse: true
    FocusRing {}
}
