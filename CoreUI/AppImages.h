#pragma once

// The image catalogue (FeatureSupport/Assets/AppImageResource.h) as QML reads it.

#include "FeatureSupport/Assets/AppImageResource.h"

#include <QColor>
#include <QObject>
#include <QQmlPropertyMap>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// QML face of the catalogue. Creating it installs the "coreui" image provider in the
// engine, so every image drawn through it can be found.
class AppImages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QQmlPropertyMap *iconsMenu READ iconsMenu CONSTANT)
    Q_PROPERTY(QQmlPropertyMap *iconsTab READ iconsTab CONSTANT)
    Q_PROPERTY(QQmlPropertyMap *iconsCommon READ iconsCommon CONSTANT)
    Q_PROPERTY(QQmlPropertyMap *effects READ effects CONSTANT)
    Q_PROPERTY(QQmlPropertyMap *images READ images CONSTANT)
    Q_PROPERTY(AppImageResource record READ record CONSTANT)
    Q_PROPERTY(QVariantMap system READ system CONSTANT)
public:
    explicit AppImages(QObject *parent = nullptr);
    static AppImages *create(QQmlEngine *engine, QJSEngine *);
    static void installImageProvider(QQmlEngine *engine);

    QQmlPropertyMap *iconsMenu() const { return m_iconsMenu; }
    QQmlPropertyMap *iconsTab() const { return m_iconsTab; }
    QQmlPropertyMap *iconsCommon() const { return m_iconsCommon; }
    QQmlPropertyMap *effects() const { return m_effects; }
    QQmlPropertyMap *images() const { return m_images; }
    AppImageResource record() const { return {QString::fromLatin1(AppImageAssets::record)}; }
    QVariantMap system() const;

    // The URL of a resource, tinted when `tint` is a valid colour.
    Q_INVOKABLE QUrl url(const QVariant &resource, const QColor &tint = QColor()) const;

private:
    QQmlPropertyMap *m_iconsMenu;
    QQmlPropertyMap *m_iconsTab;
    QQmlPropertyMap *m_iconsCommon;
    QQmlPropertyMap *m_effects;
    QQmlPropertyMap *m_images;
    mutable bool m_providerInstalled = false;
};
