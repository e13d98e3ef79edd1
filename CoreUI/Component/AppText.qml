pragma Singleton
import QtQuick
import Melvaron.CoreUI

// Picks the English or the Japanese text by the app language; bindings that call it
// are rebuilt when the language changes.
QtObject {
    function localized(en, ja) {
        return LanguageState.japanese ? ja : en
    }
    function signed(n) {
        return n < 0 ? String(n) : "+" + n
    }
}
