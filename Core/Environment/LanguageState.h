#pragma once

// The app language as bindings see it (QML reads it as the kit's LanguageState singleton).
// Texts of the kit pick English or Japanese from `japanese`, so a change of language rebuilds
// them. Qt's own texts (its dialogs'
// buttons, a text field's menu) follow too, through Qt's translations for the language.

#include <QObject>
#include <QTranslator>

#include <memory>
#include <vector>

class LanguageState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool japanese READ japanese NOTIFY changed)
public:
    static LanguageState &shared();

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
