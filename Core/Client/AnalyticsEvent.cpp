/*
 * Turns each usage event into the name and parameter map that a backend receives.
 * AnalyticsEvent::name() and parameters() visit the variant and forward to the event it holds;
 * each event's parameters() here chains calls on a Parameters builder and ends with done(). The
 * builder converts enumerations to text and drops empty optionals, so the event methods can pass
 * optional fields straight in. The order of the chained calls has no effect on the result, because
 * QVariantMap sorts by key.
 */
#include "Core/Client/AnalyticsEvent.h"

#include <charconv>

namespace {

// Counted in QChar units, as QString::left() does. It limits the joined genres of ProjectGenerated
// and the genre of SampleAction; other texts go out at full length.
constexpr qsizetype maxTextLength = 100;

// Analytics names stems in words, not by their wire codes.
QString analyticsName(V3Stem stem)
{
    // There is no default label, so a compiler can warn when a new stem lacks a word. A value
    // outside the listed ones falls through to an empty string, which is still sent as a
    // parameter.
    switch (stem) {
    case V3Stem::melody: return QStringLiteral("melody");
    case V3Stem::chords: return QStringLiteral("chords");
    case V3Stem::bass: return QStringLiteral("bass");
    case V3Stem::drums: return QStringLiteral("drums");
    case V3Stem::fillStart: return QStringLiteral("fill_start");
    case V3Stem::fillEnd: return QStringLiteral("fill_end");
    }
    return {};
}

template <typename E> QString parameterText(E value)
{
    // Stems must be picked out here, because rawValue() would send their wire code instead of the
    // word.
    if constexpr (std::is_same_v<E, V3Stem>)
        return analyticsName(value);
    else
        return rawValue(value);
}

// Builds a parameter map; values without a value are left out.
class Parameters {
public:
    template <typename E> Parameters &raw(const char *key, E value)
    {
        m_map.insert(QString::fromLatin1(key), parameterText(value));
        return *this;
    }
    // For an optional argument this overload is the more specialised one and wins over the plain
    // template. An empty optional adds no key; a held value goes through the plain overload.
    template <typename E> Parameters &raw(const char *key, const std::optional<E> &value)
    {
        if (value)
            raw(key, *value);
        return *this;
    }
    Parameters &text(const char *key, const QString &value)
    {
        m_map.insert(QString::fromLatin1(key), value);
        return *this;
    }
    Parameters &text(const char *key, const std::optional<QString> &value)
    {
        if (value)
            text(key, *value);
        return *this;
    }
    Parameters &number(const char *key, qint64 value)
    {
        m_map.insert(QString::fromLatin1(key), QVariant::fromValue<qlonglong>(value));
        return *this;
    }
    Parameters &number(const char *key, const std::optional<qint64> &value)
    {
        if (value)
            number(key, *value);
        return *this;
    }
    Parameters &flag(const char *key, bool value)
    {
        m_map.insert(QString::fromLatin1(key), value);
        return *this;
    }
    // Returns a copy of the map in an optional that is always engaged, even if no key was added.
    // Events with nothing to report return std::nullopt themselves instead of using this builder.
    std::optional<QVariantMap> done() const { return m_map; }

private:
    QVariantMap m_map;
};

} // namespace

using E = AnalyticsEvent;

std::optional<QVariantMap> E::ProjectGenerated::parameters() const
{
    // The keys become one comma-separated text, so "pop" and "jazz" give "pop,jazz". The cut comes
    // after the join and can fall inside a key. An empty list still sends genres, with an empty
    // text.
    return Parameters().text("genres", genres.join(QLatin1Char(',')).left(maxTextLength)).done();
}

std::optional<QVariantMap> E::ProjectGeneratedWithGenre::parameters() const
{
    return Parameters().text("genre", genre).done();
}

std::optional<QVariantMap> E::TrackMuteToggled::parameters() const
{
    return Parameters().raw("stem", stem).flag("muted", muted).raw("editor", editor).done();
}

std::optional<QVariantMap> E::MixerOpened::parameters() const
{
    return Parameters().raw("editor", editor).done();
}

std::optional<QVariantMap> E::EffectChanged::parameters() const
{
    return Parameters()
        .raw("stem", stem)
        .text("effect_type", effectType)
        .text("old_value", oldValue)
        .text("new_value", newValue)
        .raw("editor", editor)
        .done();
}

std::optional<QVariantMap> E::TutorialComplete::parameters() const
{
    return Parameters().raw("outcome", outcome).done();
}

std::optional<QVariantMap> E::TutorialBegin::parameters() const
{
    return Parameters().raw("source", source).done();
}

std::optional<QVariantMap> E::SampleAction::parameters() const
{
    // pack, genre and old_pack disappear from the map when unset. The genre is tested before it is
    // shortened, since an empty optional must not be dereferenced.
    return Parameters()
        .raw("action", action)
        .raw("gesture", gesture)
        .raw("stem", stem)
        .text("pack", pack)
        .text("genre", genre ? std::optional(genre->left(maxTextLength)) : std::nullopt)
        .text("old_pack", oldPack)
        .raw("editor", editor)
        .done();
}

std::optional<QVariantMap> E::PlaybackControl::parameters() const
{
    return Parameters().raw("surface", surface).raw("action", action).done();
}

std::optional<QVariantMap> E::ProjectSettingChanged::parameters() const
{
    return Parameters()
        .raw("setting", setting)
        .text("old_value", oldValue)
        .text("new_value", newValue)
        .raw("editor", editor)
        .done();
}

std::optional<QVariantMap> E::ProjectRenamed::parameters() const
{
    return Parameters().raw("editor", editor).done();
}

std::optional<QVariantMap> E::UndoRedo::parameters() const
{
    return Parameters().raw("direction", direction).raw("editor", editor).done();
}

std::optional<QVariantMap> E::ProjectSaved::parameters() const
{
    // A count of 0 is sent as 0, whereas an unset count leaves its key out, so the two cases stay
    // distinct.
    return Parameters()
        .raw("editor", editor)
        .number("project_count", projectCount)
        .number("track_count", trackCount)
        .done();
}

std::optional<QVariantMap> E::LoopEditorExport::parameters() const
{
    return Parameters()
        .raw("format", format)
        .number("credits_used", creditsUsed)
        .number("deduped_credits", dedupedCredits)
        .number("downloads_remaining", downloadsRemaining)
        .number("track_count", trackCount)
        .done();
}

std::optional<QVariantMap> E::LoopEditorDragExport::parameters() const
{
    return Parameters()
        .raw("stem", stem)
        .number("credits_used", creditsUsed)
        .number("deduped_credits", dedupedCredits)
        .number("downloads_remaining", downloadsRemaining)
        .number("track_count", trackCount)
        .done();
}

std::optional<QVariantMap> E::PromptSearched::parameters() const
{
    return Parameters()
        .text("query", query)
        .raw("stem", stem)
        .number("result_count", resultCount)
        .raw("editor", editor)
        .done();
}

std::optional<QVariantMap> E::SamplePreviewed::parameters() const
{
    return Parameters().raw("stem", stem).raw("editor", editor).done();
}

std::optional<QVariantMap> E::TimelineEdit::parameters() const
{
    return Parameters()
        .raw("action", action)
        .raw("stem", stem)
        .text("old_value", oldValue)
        .text("new_value", newValue)
        .number("block_count", blockCount)
        .done();
}

std::optional<QVariantMap> E::LimitReached::parameters() const
{
    Parameters p;
    // The limit key says which pair of numbers goes with it. LimitSnapshot::projects(3, 3) on the
    // create screen gives limit "projects", current_count 3, cap 3 and surface "create".
    if (const auto *projects = std::get_if<LimitSnapshot::Projects>(&limit.value)) {
        p.text("limit", QStringLiteral("projects"))
            .number("current_count", projects->currentCount)
            .number("cap", projects->cap);
    } else {
        // The else branch assumes exactly two alternatives; with a third one std::get would throw
        // std::bad_variant_access here.
        const auto &downloads = std::get<LimitSnapshot::Downloads>(limit.value);
        p.text("limit", QStringLiteral("downloads"))
            .number("remaining", downloads.remaining)
            .number("needed", downloads.needed);
    }
    return p.raw("surface", surface).done();
}

std::optional<QVariantMap> E::SongEditorExport::parameters() const
{
    return Parameters()
        .raw("type", type)
        .raw("format", format)
        .number("credits_used", creditsUsed)
        .number("deduped_credits", dedupedCredits)
        .number("downloads_remaining", downloadsRemaining)
        .number("track_count", trackCount)
        .done();
}

std::optional<QVariantMap> E::BlockMenuOpened::parameters() const
{
    return Parameters().raw("stem", stem).raw("editor", editor).done();
}

std::optional<QVariantMap> E::LanguageChanged::parameters() const
{
    return Parameters().raw("language", language).done();
}

std::optional<QVariantMap> E::ProfileLinkOpened::parameters() const
{
    return Parameters().raw("link", link).done();
}

QString AnalyticsEvent::name() const
{
    // The generic lambda is compiled for each alternative, so an event type without eventName
    // fails to build. decay_t strips the const reference to reach the static member.
    return std::visit([](const auto &c) { return QString::fromLatin1(std::decay_t<decltype(c)>::eventName); }, value);
}

std::optional<QVariantMap> AnalyticsEvent::parameters() const
{
    return std::visit([](const auto &c) { return c.parameters(); }, value);
}

QString analyticsDecimalString(std::optional<double> value)
{
    // std::to_chars rounds exactly as printf's "%.2f" (0.125 gives "0.12"), but
    // never with the process locale's decimal comma; QString::asprintf rounds
    // halves away from zero.
    char buffer[400];
    // The largest double has 309 digits before the point, so sign, point and two decimals fit in
    // the 400 bytes. to_chars writes no terminating null, hence the length taken from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.value_or(0.0), std::chars_format::fixed, 2);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}
