#pragma once

// The app language as QML bindings see it. Texts of the kit pick English or Japanese
// from `japanese`, so a change of language rebuilds them.

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

class LanguageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool japanese READ japanese NOTIFY changed)
public:
    static LanguageState &shared();
    static LanguageState *create(QQmlEngine *, QJSEngine *);

    bool japanese() const { return m_japanese; }
    // Reads the app language again; emits changed when it moved.
    Q_INVOKABLE void refresh();

signals:
    void changed();

private:
    explicit LanguageState(QObject *parent = nullptr);
    bool m_japanese = false;
};
