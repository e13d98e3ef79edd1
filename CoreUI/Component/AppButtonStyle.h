/*
 * Holds a button's look as a plain C++ value and offers the same presets to QML through a
 * singleton. Each property getter builds a preset with the static factories of AppButtonStyleValue
 * and flattens it with toVariant(), so C++ callers can work with typed fields while QML gets a
 * map.
 */
#pragma once

// The button presets: label colour, fill at rest, fill while pressed, and height.
// QML reads AppButtonStyle.bright and rebuilds a preset with withHeight(style, 40).

#include <QColor>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

struct AppButtonStyleValue {
    QColor foregroundColor;
    QColor backgroundColor;
    QColor backgroundColorOnPress;
    qreal height = 48;

    // Returns a new value and leaves this one unchanged, so a preset can be adjusted in one
    // expression.
    AppButtonStyleValue withHeight(qreal h) const
    {
        return {foregroundColor, backgroundColor, backgroundColorOnPress, h};
    }
    QVariantMap toVariant() const;
    bool operator==(const AppButtonStyleValue &) const = default;

    static AppButtonStyleValue bright();
    static AppButtonStyleValue dark();
    static AppButtonStyleValue error();
    static AppButtonStyleValue primary();
    static AppButtonStyleValue secondary();
};

// QML gets maps because the value struct has no meta-object through which its fields could be
// read. The properties are CONSTANT, so a binding is not told of any later palette change.
class AppButtonStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantMap bright READ bright CONSTANT)
    Q_PROPERTY(QVariantMap dark READ dark CONSTANT)
    Q_PROPERTY(QVariantMap error READ error CONSTANT)
    Q_PROPERTY(QVariantMap primary READ primary CONSTANT)
    Q_PROPERTY(QVariantMap secondary READ secondary CONSTANT)
public:
    using QObject::QObject;
    QVariantMap bright() const { return AppButtonStyleValue::bright().toVariant(); }
    QVariantMap dark() const { return AppButtonStyleValue::dark().toVariant(); }
    QVariantMap error() const { return AppButtonStyleValue::error().toVariant(); }
    QVariantMap primary() const { return AppButtonStyleValue::primary().toVariant(); }
    QVariantMap secondary() const { return AppButtonStyleValue::secondary().toVariant(); }
    Q_INVOKABLE QVariantMap withHeight(const QVariantMap &style, qreal height) const;
    // Custom colours start at the presets' height of 48; pass the result to withHeight() for
    // another one.
    Q_INVOKABLE QVariantMap make(const QColor &foreground, const QColor &background, const QColor &pressed) const
    {
        return AppButtonStyleValue{foreground, background, pressed, 48}.toVariant();
    }
};
