/*
 * Maps genre names to a fixed set of keys, and each key to a card, a display name and a place in
 * the order. The lookup tables for these three are built from genreRows on first use and then
 * shared by reference. canonicalKey turns service text into a key by trying several sources in
 * turn, while displayName turns service text into a label through genreGroups and the display
 * names.
 */
#include "FeatureSupport/Assets/GenreAssets.h"

#include <QRegularExpression>

namespace {

// The card is kept as a function, so no image resource is built until cardImages is first called.
struct GenreRow {
    const char *key;
    const char *displayName;
    AppImageResource (*card)();
};

// The order of the rows is the display order, as genreOrder copies it. Keys must be unique, since
// a repeated key would overwrite the earlier row in the hashes, and lower case, since canonicalKey
// lowers its input before the lookup.
const GenreRow genreRows[] = {
    {"hip-hop", "Hip-Hop", &AppImageResource::Images::hipHopCard},
    {"trap", "Trap", &AppImageResource::Images::trapCard},
    {"r-b", "R&B", &AppImageResource::Images::rnbCard},
    {"lo-fi", "Lo-fi", &AppImageResource::Images::loFiCard},
    {"afro", "Afro", &AppImageResource::Images::afroCard},
    {"ambient", "Ambient", &AppImageResource::Images::ambientCard},
    {"citypop", "City Pop", &AppImageResource::Images::cityPopCard},
    {"jazz", "Jazz", &AppImageResource::Images::jazzCard},
    {"rock", "Rock", &AppImageResource::Images::rockCard},
    {"pop", "Pop", &AppImageResource::Images::popCard},
    {"acoustic", "Acoustic", &AppImageResource::Images::acousticCard},
    {"orchestra", "Orchestra", &AppImageResource::Images::orchestraCard},
    {"funk", "Funk", &AppImageResource::Images::funkCard},
    {"drum-bass", "Drum & Bass", &AppImageResource::Images::drumNBassCard},
    {"techno", "Techno", &AppImageResource::Images::technoCard},
    {"house", "House", &AppImageResource::Images::houseCard},
};

// Ignores case but not spaces or hyphens, which is why the tables list "Jersey Club",
// "Jersey-Club" and "JerseyClub" separately. The first group that matches wins, so a name placed
// in two groups resolves to the earlier one.
std::optional<QString> findInGroups(const QList<std::pair<QString, QStringList>> &groups, const QString &name)
{
    for (const auto &[key, names] : groups)
        for (const QString &candidate : names)
            if (candidate.compare(name, Qt::CaseInsensitive) == 0)
                return key;
    return std::nullopt;
}

} // namespace

namespace GenreAssets {

const QHash<QString, AppImageResource> &cardImages()
{
    static const QHash<QString, AppImageResource> table = [] {
        QHash<QString, AppImageResource> t;
        for (const auto &row : genreRows)
            t.insert(QString::fromUtf8(row.key), row.card());
        return t;
    }();
    return table;
}

const QHash<QString, QString> &displayNames()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const auto &row : genreRows)
            t.insert(QString::fromUtf8(row.key), QString::fromUtf8(row.displayName));
        return t;
    }();
    return table;
}

const QStringList &genreOrder()
{
    static const QStringList order = [] {
        QStringList o;
        for (const auto &row : genreRows)
            o.append(QString::fromUtf8(row.key));
        return o;
    }();
    return order;
}

const QList<std::pair<QString, QStringList>> &serviceGenreNames()
{
    // Nothing sorts these groups: they are written in the order of genreRows, and a new or moved
    // genre has to be placed alike in both.
    static const QList<std::pair<QString, QStringList>> table = {
        {"hip-hop",
         {"Hip-Hop", "Hip Hop", "Hiphop", "Drill", "Jersey Club", "Jersey-Club", "JerseyClub", "Sexy Drill",
          "Sexy-Drill", "SexyDrill", "Boom Bap", "Boom-Bap", "BoomBap"}},
        {"trap", {"Trap"}},
        {"r-b", {"R&B"}},
        {"lo-fi", {"Lo-fi", "Lo fi", "Lofi", "Beats", "Lofi Hiphop", "Lofi Hip-hop", "LofiHiphop"}},
        {"afro", {"Afro", "Afrobeats", "Reggaeton", "Dancehall", "Latin", "Reggae", "World"}},
        {"ambient", {"Ambient", "Electronica"}},
        {"citypop", {"City Pop", "City-Pop", "CityPop"}},
        {"jazz", {"Jazz"}},
        {"rock", {"Rock", "Corporate Rock"}},
        {"pop", {"Pop", "Christmas"}},
        {"acoustic", {"Acoustic", "Country"}},
        {"orchestra", {"Orchestra"}},
        {"funk", {"Funk"}},
        {"drum-bass", {"Drum and Bass", "Drum & Bass", "UK Garage", "UK-Garage", "UKGarage"}},
        {"techno", {"Techno", "Techno&Trance", "Techno & Trance"}},
        {"house",
         {"Electro&Dance", "Electro & Dance", "Electro Dance", "House", "Tropical House", "Tropical-House",
          "TropicalHouse", "Phonk"}},
    };
    return table;
}

bool isOrderedBefore(const std::pair<QString, QString> &a, const std::pair<QString, QString> &b)
{
    // indexOf gives -1 for an unknown key. "trap" is at 1 and "house" at 15, so trap comes first
    // whatever the names in the pairs are.
    const qsizetype ia = genreOrder().indexOf(a.first);
    const qsizetype ib = genreOrder().indexOf(b.first);
    if (ia >= 0 && ib >= 0)
        return ia < ib;
    if (ia >= 0)
        return true;
    if (ib >= 0)
        return false;
    // Equal names give false in both directions, as a sort predicate must.
    return a.second < b.second;
}

std::optional<QString> canonicalKey(const QString &genre)
{
    // The whole text is tried before it is split, because some keys contain the separator
    // themselves: "lo-fi" would be cut down to "fi" and missed.
    const QString t = genre.trimmed().toLower();
    if (cardImages().contains(t))
        return t;
    static const QRegularExpression separators(QStringLiteral("[_-]"));
    // Takes the part after the last underscore or hyphen, so "Deep-House" gives "house".
    // "Jersey-Club" gives "club", which is no key, and goes on to the name tables. split returns
    // at least one part, so last() is valid for empty text too.
    const QString last = t.split(separators).last();
    if (cardImages().contains(last))
        return last;
    // Past this point the untrimmed input is compared, as the service sends it.
    for (const auto &row : genreRows)
        if (genre.compare(QString::fromUtf8(row.displayName), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(row.key);
    // Finds names that are neither a key nor a display name: "Drill" gives "hip-hop".
    if (auto key = findInGroups(serviceGenreNames(), genre))
        return key;
    return findInGroups(GenreDisplayMapper::genreGroups(), genre);
}

} // namespace GenreAssets

namespace GenreDisplayMapper {

const QList<std::pair<QString, QStringList>> &genreGroups()
{
    // Lists fewer names than serviceGenreNames. "Lofi" is missing here, so displayName returns it
    // unchanged although canonicalKey maps it to "lo-fi". A name added to one table does not reach
    // the other.
    static const QList<std::pair<QString, QStringList>> table = {
        {"afro", {"Afrobeats", "Reggaeton", "Dancehall", "Latin", "Reggae", "World"}},
        {"ambient", {"Ambient", "Electronica"}},
        {"acoustic", {"Acoustic", "Country"}},
        {"citypop", {"City Pop", "City-Pop", "CityPop"}},
        {"drum-bass", {"Drum and Bass", "UK Garage", "UK-Garage", "UKGarage"}},
        {"funk", {"Funk"}},
        {"hip-hop",
         {"Hiphop", "Hip-hop", "Hip hop", "Drill", "Jersey Club", "Jersey-Club", "JerseyClub", "Sexy Drill",
          "Sexy-Drill", "SexyDrill", "Boom Bap", "Boom-Bap", "BoomBap"}},
        {"house",
         {"Electro&Dance", "Electro Dance", "House", "Tropical House", "Tropical-House", "TropicalHouse", "Phonk"}},
        {"jazz", {"Jazz"}},
        {"lo-fi", {"Beats", "Lofi Hiphop", "Lofi Hip-hop", "LofiHiphop"}},
        {"orchestra", {"Orchestra"}},
        {"pop", {"Pop", "Christmas"}},
        {"r-b", {"R&B"}},
        {"techno", {"Techno&Trance"}},
        {"trap", {"Trap"}},
        {"rock", {"Rock", "Corporate Rock"}},
    };
    return table;
}

QString displayName(const QString &serviceName)
{
    const auto key = findInGroups(genreGroups(), serviceName);
    // A name outside the groups is shown as the service sent it, while "Drill" goes on with the
    // key "hip-hop" and comes out as "Hip-Hop".
    if (!key)
        return serviceName;
    const QString name = GenreAssets::displayNames().value(*key);
    if (!name.isEmpty())
        return name;
    // Reached only when a group's key has no display name in genreRows. Each word then gets a
    // capital: a key "new age" would give "New Age". The empty check guards w[0], since doubled
    // spaces split into empty words.
    QStringList words = key->split(QLatin1Char(' '));
    for (QString &w : words)
        if (!w.isEmpty())
            w[0] = w[0].toUpper();
    return words.join(QLatin1Char(' '));
}

} // namespace GenreDisplayMapper
