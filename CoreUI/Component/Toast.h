#pragma once

// A short self-dismissing notice: a style and a text already picked for the app language.

#include <QMetaType>
#include <QString>
#include <QUuid>

struct Toast {
    enum class Style { success, warning, error };

    QUuid id = QUuid::createUuid();
    Style style = Style::success;
    QString text;

    Toast() = default;
    Toast(Style s, QString t)
        : style(s)
        , text(std::move(t))
    {
    }

    bool operator==(const Toast &) const = default;
};

Q_DECLARE_METATYPE(Toast)
