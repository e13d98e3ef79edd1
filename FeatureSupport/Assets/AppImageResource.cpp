/*
 * Expands the header's asset tables twice, into the accessor functions and into the list of names,
 * so one table entry feeds both. The two URL methods share one builder, which adds the tint as a
 * query item.
 */
#include "FeatureSupport/Assets/AppImageResource.h"

#include <QUrlQuery>

// The entry X(add, "Icons/common/add") becomes AppImageResource::Icons::Common::add(), which
// returns a resource holding that name.
#define CORE_UI_DEFINE_MEMBER(ns, member, asset)                                                                       \
    AppImageResource AppImageResource::ns::member()                                                                    \
    {                                                                                                                  \
        return {QStringLiteral(asset)};                                                                                \
    }
// The tables pass only a member and an asset, so these wrappers supply the struct that the member
// belongs to.
#define CORE_UI_MENU(m, a) CORE_UI_DEFINE_MEMBER(Icons::Menu, m, a)
#define CORE_UI_TAB(m, a) CORE_UI_DEFINE_MEMBER(Icons::Tab, m, a)
#define CORE_UI_COMMON(m, a) CORE_UI_DEFINE_MEMBER(Icons::Common, m, a)
#define CORE_UI_EFFECT(m, a) CORE_UI_DEFINE_MEMBER(Effects, m, a)
#define CORE_UI_IMAGE(m, a) CORE_UI_DEFINE_MEMBER(Images, m, a)
CORE_UI_ICONS_MENU(CORE_UI_MENU)
CORE_UI_ICONS_TAB(CORE_UI_TAB)
CORE_UI_ICONS_COMMON(CORE_UI_COMMON)
CORE_UI_EFFECTS(CORE_UI_EFFECT)
CORE_UI_IMAGES(CORE_UI_IMAGE)

namespace {

QUrl makeUrl(const QString &asset, const QColor &tint)
{
    QUrl url(QStringLiteral("image://%1/%2").arg(QLatin1String(AppImageAssets::imageProviderId), asset));
    // An invalid colour stands for no tint and leaves the URL without a query; url() relies on
    // this.
    if (tint.isValid()) {
        QUrlQuery query;
        // HexArgb gives "#AARRGGBB" and mid(1) drops the hash sign, so opaque red becomes
        // tint=ffff0000.
        query.addQueryItem(QStringLiteral("tint"), tint.name(QColor::HexArgb).mid(1));
        url.setQuery(query);
    }
    return url;
}

} // namespace

QUrl AppImageResource::url() const
{
    return makeUrl(resource, QColor());
}
QUrl AppImageResource::tintedUrl(const QColor &tint) const
{
    return makeUrl(resource, tint);
}

QStringList AppImageAssets::allAssetNames()
{
    QStringList names;
// Here each table entry becomes one append statement; the names without a member are added by the
// loop below.
#define CORE_UI_NAME(m, a) names.append(QStringLiteral(a));
    CORE_UI_ICONS_MENU(CORE_UI_NAME)
    CORE_UI_ICONS_TAB(CORE_UI_NAME)
    CORE_UI_ICONS_COMMON(CORE_UI_NAME)
    CORE_UI_EFFECTS(CORE_UI_NAME)
    CORE_UI_IMAGES(CORE_UI_NAME)
#undef CORE_UI_NAME
    for (const char *extra :
         {record, systemMinus, systemPlus, systemPlayFill, systemXmarkCircleFill, systemArrowUp, systemMusicNoteList})
        names.append(QString::fromLatin1(extra));
    return names;
}
