import QtQuick

// Reports the laid-out height of `target` each time it changes to a positive value.
QtObject {
    id: root
    property Item target
    signal measured(real height)

    property Connections watcher: Connections {
        target: root.target
        function onHeightChanged() { root.report() }
    }
    function report() {
        if (target && target.height > 0 && isFinite(target.height))
            measured(target.height)
    }
    Component.onCompleted: report()
}
