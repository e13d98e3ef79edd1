#pragma once

// The app language as QML bindings see it. Texts of the kit pick English or Japanese
// from `japanese`, so a change of language rebuilds them. Qt's own texts (its dialogs'
// buttons, a text field's menu) follow too, through Qt's translations for the language.

#include <QObject>
#include <QTranslator>

#include <memory>
#include <vector>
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
    void installQtTranslations();
    bool m_japanese = false;
    std::vector<std::unique_ptr<QTranslator>> m_qtTranslations;
};
