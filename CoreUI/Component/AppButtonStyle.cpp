/*
 * Builds the button presets from the AppStyle palette and converts them to the maps QML reads. A
 * preset is filled in member order: label, fill at rest, fill while pressed, height.
 */
#include "CoreUI/Component/AppButtonStyle.h"

#include "CoreUI/AppStyle.h"

QVariantMap AppButtonStyleValue::toVariant() const
{
    // These keys are what QML looks up, and withHeight() below writes "height" under the same
    // spelling.
    return {{QStringLiteral("foregroundColor"), foregroundColor},
            {QStringLiteral("backgroundColor"), backgroundColor},
            {QStringLiteral("backgroundColorOnPress"), backgroundColorOnPress},
            {QStringLiteral("height"), height}};
}

AppButtonStyleValue AppButtonStyleValue::bright()
{
    const auto &c = AppStyle::color();
    return {c.dark, c.bright, c.brightHover, 48};
}

AppButtonStyleValue AppButtonStyleValue::dark()
{
    const auto &c = AppStyle::color();
    return {c.bright, c.dark, c.darkHover, 48};
}

AppButtonStyleValue AppButtonStyleValue::error()
{
    const auto &c = AppStyle::color();
    // The error colour goes on the label; the fills are those of dark().
    return {c.error, c.dark, c.darkHover, 48};
}

AppButtonStyleValue AppButtonStyleValue::primary()
{
    const auto &c = AppStyle::color();
    return {c.dark, c.primary, c.primaryHover, 48};
}

AppButtonStyleValue AppButtonStyleValue::secondary()
{
    const auto &c = AppStyle::color();
    return {c.dark, c.secondary, c.secondaryHover, 48};
}

QVariantMap AppButtonStyle::withHeight(const QVariantMap &style, qreal height) const
{
    QVariantMap copy = style;
    // Replaces the height in the copy only, so the caller's map keeps its own.
    copy.insert(QStringLiteral("height"), height);
    return copy;
}
