/*
 * Turns slider changes into edits of a track's effect list and remembers which track and block is
 * being edited. open() seeds the editing values from the track, update() rewrites the track in a
 * copy of the project, and end() forgets the session. The project is reached solely through the
 * Editor callbacks, so this class keeps no copy of it between calls. Editing values are always
 * replaced or cleared before editingChanged() goes out, so listeners can read them from the
 * signal.
 */
#include "ProjectEditFeature/ProjectEditEffects.h"

#include "Core/API/Entity/V3TrackLookup.h"
#include "Core/Music/EffectCodec.h"

#include <cmath>

ProjectEditEffects::ProjectEditEffects(std::shared_ptr<AudioPlayerService> player, AnalyticsDebouncer &debouncer,
                                       AnalyticsClient analytics, CancellationToken alive, Editor editor,
                                       QObject *parent)
    : QObject(parent)
    , m_player(std::move(player))
    , m_debouncer(debouncer)
    , m_analytics(std::move(analytics))
    , m_alive(std::move(alive))
    , m_editor(std::move(editor))
{
}

QMap<EffectSelectionType, double> ProjectEditEffects::defaultValues(V3Stem stem)
{
    QMap<EffectSelectionType, double> values;
    for (EffectSelectionType effect : effectsFor(stem))
        values.insert(effect, 0);
    return values;
}

QMap<EffectSelectionType, double> ProjectEditEffects::mergedValues(const QMap<EffectSelectionType, double> &values,
                                                                   V3Stem stem)
{
    // Starting from the zeros gives a slider to each effect of the stem, even those the track
    // doesn't carry. Keys outside the stem's own list are kept too, not filtered out.
    QMap<EffectSelectionType, double> merged = defaultValues(stem);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        merged.insert(it.key(), std::clamp(it.value(), 0.0, 1.0));
    return merged;
}

void ProjectEditEffects::open(const QString &trackId, int blockIndex)
{
    const std::optional<V3Project> &project = m_editor.project();
    // An unknown track or a missing project returns here, before the selection, the editing state
    // or the modal has changed.
    const V3Track *track = project ? trackWithId(project->trackData, trackId) : nullptr;
    if (!track)
        return;
    m_editor.selectBlock(blockIndex);
    m_editingTrackId = trackId;
    m_editingBlockIndex = blockIndex;
    m_editingValues = mergedValues(EffectCodec::values(track->effects.value_or(QList<V3TrackEffect>{})), track->stem);
    emit editingChanged();
    m_editor.setModal(ProjectEditModalType::effect(trackId, track->stem, blockIndex));
}

QMap<EffectSelectionType, double> ProjectEditEffects::values(const QString &trackId, int blockIndex, V3Stem stem) const
{
    // The edited values win only when both track and block match. Another block of the same track
    // falls through to the track's stored effects.
    if (m_editingTrackId == trackId && m_editingBlockIndex == blockIndex && !m_editingValues.isEmpty())
        return mergedValues(m_editingValues, stem);
    const std::optional<V3Project> &project = m_editor.project();
    if (const V3Track *track = project ? trackWithId(project->trackData, trackId) : nullptr)
        return mergedValues(EffectCodec::values(track->effects.value_or(QList<V3TrackEffect>{})), stem);
    return defaultValues(stem);
}

void ProjectEditEffects::update(const QString &trackId, int blockIndex, EffectSelectionType effect, double value)
{
    const std::optional<V3Project> &current = m_editor.project();
    if (!current || !std::isfinite(value))
        return;
    // The edit is made on a full copy, and the editor sees it only through setProject(), never
    // half done.
    V3Project project = *current;
    V3Track *track = trackWithId(project.trackData, trackId);
    if (!track)
        return;
    QMap<EffectSelectionType, double> values = EffectCodec::values(track->effects.value_or(QList<V3TrackEffect>{}));
    const QString key = QStringLiteral("effect_%1_%2").arg(trackId, rawValue(effect));
    // Only the first change of a burst records the old value. Going 0.2, 0.5, 0.7 within one burst
    // keeps the text for 0.2, and the event reports 0.2 to 0.7. An effect the track lacks is
    // recorded from nullopt, not from 0.
    if (!m_pendingOldValues.contains(key))
        m_pendingOldValues.insert(key, analyticsDecimalString(values.contains(effect)
                                                                  ? std::optional<double>(values.value(effect))
                                                                  : std::nullopt));
    if (value <= EffectCodec::tolerance)
        values.remove(effect);
    else
        values.insert(effect, value);
    track->effects = EffectCodec::effects<V3TrackEffect>(values);
    const V3Stem stem = track->stem;
    m_editor.setProject(project);
    m_editingTrackId = trackId;
    m_editingBlockIndex = blockIndex;
    // Merging puts a removed effect back as 0 here, so its slider stays visible although the track
    // no longer stores it.
    m_editingValues = mergedValues(values, stem);
    emit editingChanged();
    if (project.composition)
        m_player->updateComposition(*project.composition, project);
    const QString newText =
        analyticsDecimalString(values.contains(effect) ? std::optional<double>(values.value(effect)) : std::nullopt);
    const CancellationToken alive = m_alive;
    const AnalyticsClient analytics = m_analytics;
    const QString code = rawValue(effect);
    // The token, the analytics client and the texts are captured by value, so the event can still
    // go out after this object is gone. Members are touched only while the token is not cancelled.
    // Erasing the pending entry lets the next burst record a fresh old value.
    m_debouncer.debounce(key, [this, alive, analytics, key, newText, stem, code] {
        QString oldText = newText;
        if (!alive.isCancelled()) {
            oldText = m_pendingOldValues.value(key, newText);
            m_pendingOldValues.remove(key);
        }
        if (analytics.track)
            analytics.track(AnalyticsEvent::EffectChanged{stem, code, oldText, newText, AnalyticsEvent::Editor::song});
    });
}

void ProjectEditEffects::end()
{
    m_editor.setModal(ProjectEditModalType::none());
    m_editingTrackId.reset();
    m_editingBlockIndex.reset();
    m_editingValues.clear();
    emit editingChanged();
}
