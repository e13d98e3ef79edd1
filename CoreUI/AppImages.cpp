/*
 * Serves the bundled images to QML. Property maps give the resource behind a member name, url()
 * turns a resource into a URL with an optional tint, and the image provider renders the SVG when
 * QML loads that URL. The tint travels in the query part of the image id. An engine needs the
 * provider before it can load such a URL, so both create() and the first calls of url() see to its
 * installation.
 */
#include "CoreUI/AppImages.h"

#include "CoreUI/CoreUIBundle.h"

#include <QFile>
#include <QPainter>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickImageProvider>
#include <QSvgRenderer>
#include <QUrlQuery>

namespace {

// Renders an SVG asset at the requested size; a tint recolours every drawn pixel and
// keeps its coverage, which is how template images take their foreground colour.
class CoreUIImageProvider : public QQuickImageProvider {
public:
    CoreUIImageProvider()
        : QQuickImageProvider(QQuickImageProvider::Image)
    {
    }

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override
    {
        // The id may carry a query: "name?tint=ff0000" gives the asset "name" and a colour parsed
        // from "#ff0000". Without a tint, or with one that does not parse, the colour stays
        // invalid and the SVG keeps its own colours.
        const qsizetype q = id.indexOf(QLatin1Char('?'));
        const QString asset = q < 0 ? id : id.left(q);
        QColor tint;
        if (q >= 0) {
            const QUrlQuery query(id.mid(q + 1));
            if (query.hasQueryItem(QStringLiteral("tint")))
                tint = QColor(QLatin1Char('#') + query.queryItemValue(QStringLiteral("tint")));
        }
        QSvgRenderer renderer(CoreUIBundle::imagePath(asset));
        if (!renderer.isValid())
            return {};
        const QSize natural = renderer.defaultSize();
        // When only one side is requested, the other follows the asset's aspect ratio: a 24x12
        // asset asked for at width 48 gets the height 48 * 12 / 24 = 24. The inner qMax prevents a
        // division by zero, the outer one an image without rows or columns.
        QSize target = natural;
        if (requestedSize.width() > 0 && requestedSize.height() > 0)
            target = requestedSize;
        else if (requestedSize.width() > 0)
            target = QSize(requestedSize.width(),
                           qMax(1, requestedSize.width() * natural.height() / qMax(1, natural.width())));
        else if (requestedSize.height() > 0)
            target = QSize(qMax(1, requestedSize.height() * natural.width() / qMax(1, natural.height())),
                           requestedSize.height());
        QImage image(target, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels, so it must be cleared before anything is painted.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(target)));
        if (tint.isValid()) {
            // SourceIn scales the tint by the alpha already in the image, so the SVG has to be
            // painted first and untouched pixels stay transparent.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), tint);
        }
        painter.end();
        // Reports the asset's own size, even when the image was rendered at another.
        if (size)
            *size = natural;
        return image;
    }
};

QQmlPropertyMap *makeMap(QObject *parent, const QList<std::pair<QString, QString>> &members)
{
    auto *map = new QQmlPropertyMap(parent);
    for (const auto &[member, asset] : members)
        map->insert(member, QVariant::fromValue(AppImageResource{asset}));
    // Once frozen, the map accepts no new keys.
    map->freeze();
    return map;
}

#define CORE_UI_PAIR(m, a) {QStringLiteral(#m), QStringLiteral(a)},

QList<std::pair<QString, QString>> commonMembers()
{
    QList<std::pair<QString, QString>> members = {CORE_UI_ICONS_COMMON(CORE_UI_PAIR)};
    // "delete" is a C++ keyword; QML sees the member under its own name.
    for (auto &member : members)
        if (member.first == QLatin1String("delete_"))
            member.first = QStringLiteral("delete");
    return members;
}

} // namespace

AppImages::AppImages(QObject *parent)
    : QObject(parent)
    , m_iconsMenu(makeMap(this, {CORE_UI_ICONS_MENU(CORE_UI_PAIR)}))
    , m_iconsTab(makeMap(this, {CORE_UI_ICONS_TAB(CORE_UI_PAIR)}))
    , m_iconsCommon(makeMap(this, commonMembers()))
    , m_effects(makeMap(this, {CORE_UI_EFFECTS(CORE_UI_PAIR)}))
    , m_images(makeMap(this, {CORE_UI_IMAGES(CORE_UI_PAIR)}))
{
}

AppImages *AppImages::create(QQmlEngine *engine, QJSEngine *)
{
    installImageProvider(engine);
    return new AppImages;
}

void AppImages::installImageProvider(QQmlEngine *engine)
{
    // The engine takes ownership of the provider. The lookup makes repeated calls harmless, and a
    // null engine is ignored.
    if (engine && !engine->imageProvider(QLatin1String(AppImageAssets::imageProviderId)))
        engine->addImageProvider(QLatin1String(AppImageAssets::imageProviderId), new CoreUIImageProvider);
}

QVariantMap AppImages::system() const
{
    return {
        {QStringLiteral("minus"),
         QVariant::fromValue(AppImageResource{QString::fromLatin1(AppImageAssets::systemMinus)})},
        {QStringLiteral("plus"),
         QVariant::fromValue(AppImageResource{QString::fromLatin1(AppImageAssets::systemPlus)})},
        {QStringLiteral("playFill"),
         QVariant::fromValue(AppImageResource{QString::fromLatin1(AppImageAssets::systemPlayFill)})},
        {QStringLiteral("xmarkCircleFill"),
         QVariant::fromValue(AppImageResource{QString::fromLatin1(AppImageAssets::systemXmarkCircleFill)})},
        {QStringLiteral("arrowUp"),
         QVariant::fromValue(AppImageResource{QString::fromLatin1(AppImageAssets::systemArrowUp)})},
        {QStringLiteral("musicNoteList"),
         QVariant::fromValue(AppImageResource{QString::fromLatin1(AppImageAssets::systemMusicNoteList)})},
    };
}

QUrl AppImages::url(const QVariant &resource, const QColor &tint) const
{
    QString asset;
    // canConvert alone would also accept types that merely convert to a resource, so the exact
    // type is checked as well. Other values are read as an asset name.
    if (resource.canConvert<AppImageResource>() && resource.metaType() == QMetaType::fromType<AppImageResource>())
        asset = resource.value<AppImageResource>().resource;
    else
        asset = resource.toString();
    if (asset.isEmpty())
        return {};
    if (!m_providerInstalled) {
        // The engine is known only once QML uses the singleton.
        installImageProvider(qmlEngine(this));
        // Stays false while no engine is known, so that a later call tries again.
        m_providerInstalled = qmlEngine(this) != nullptr;
    }
    return AppImageResource{asset}.tintedUrl(tint);
}
