/*
 * Changes the song's tempo and key, keeping the editor's project, the project state and the player
 * in step. Each setter starts from the current project, publishes a changed copy through the
 * editor callbacks and then informs the player. With a project state, the key and offset are read
 * from it; otherwise this object's own baseline and offset serve. Analytics are debounced, and the
 * value from before the first step is kept so a run of steps can be reported as one change.
 */
#include "ProjectEditFeature/ProjectEditTempoKey.h"

#include "Core/Music/KeyStepperHelper.h"

ProjectEditTempoKey::ProjectEditTempoKey(std::shared_ptr<AudioPlayerService> player,
                                         std::shared_ptr<V3ProjectState> projectState, AnalyticsDebouncer &debouncer,
                                         AnalyticsClient analytics, CancellationToken alive, Editor editor,
                                         QObject *parent)
    : QObject(parent)
    , m_player(std::move(player))
    , m_projectState(std::move(projectState))
    , m_debouncer(debouncer)
    , m_analytics(std::move(analytics))
    , m_alive(std::move(alive))
    , m_editor(std::move(editor))
{
}

// Sets the reference values that later key changes are measured from, so it has to run before
// setSemitoneOffset() is used. A project state may carry an offset chosen earlier, and its
// baseline is then the key before that offset.
void ProjectEditTempoKey::takeBaseline(const V3Project &project)
{
    if (m_projectState) {
        m_initialProjectBpm = m_projectState->bpmSelectionBaseline();
        m_baselineKey = m_projectState->keySelectionBaselineKey();
        m_offset = m_projectState->keySelectionOffset();
    } else {
        m_initialProjectBpm = project.bpm;
        m_baselineKey = project.key;
    }
}

void ProjectEditTempoKey::setOffset(int offset)
{
    if (m_offset == offset)
        return;
    m_offset = offset;
    emit offsetChanged();
}

// Clamped on reading as well, so a project whose stored tempo lies outside the limits still shows
// a value within them.
qint64 ProjectEditTempoKey::bpm() const
{
    const std::optional<V3Project> &project = m_editor.project();
    return std::clamp(project ? project->bpm : m_initialProjectBpm, minBpm, maxBpm);
}

void ProjectEditTempoKey::setBPM(qint64 value)
{
    // Clamped before the comparison, so stepping up at maxBpm changes nothing and sends no event.
    const qint64 bpm = std::clamp(value, minBpm, maxBpm);
    const std::optional<V3Project> &current = m_editor.project();
    if (!current || current->bpm == bpm)
        return;
    // Set at the first step of a run. Going 120, 121, 122 before the event is sent keeps 120, and
    // the report reads 120 to 122.
    if (!m_pendingOldBpm)
        m_pendingOldBpm = current->bpm;
    V3Project project = *current;
    project.bpm = bpm;
    m_editor.setProject(project);
    if (m_projectState)
        m_projectState->applyBpmSelection(bpm);
    m_player->setBPM(bpm);
    // Copied for the callback, which may run after this object has gone. It then reads no member,
    // and reports the new value as the old one too.
    const CancellationToken alive = m_alive;
    const AnalyticsClient analytics = m_analytics;
    m_debouncer.debounce(QStringLiteral("bpm"), [this, alive, analytics, bpm] {
        qint64 old = bpm;
        if (!alive.isCancelled())
            old = std::exchange(m_pendingOldBpm, std::nullopt).value_or(bpm);
        if (analytics.track)
            analytics.track(AnalyticsEvent::ProjectSettingChanged{AnalyticsEvent::ProjectSetting::bpm,
                                                                  QString::number(old), QString::number(bpm),
                                                                  AnalyticsEvent::Editor::song});
    });
}

int ProjectEditTempoKey::semitoneOffset() const
{
    return m_projectState ? m_projectState->keySelectionOffset() : m_offset;
}

const ScaleKey &ProjectEditTempoKey::key() const
{
    return m_projectState ? m_projectState->keySelectionBaselineKey() : m_baselineKey;
}

void ProjectEditTempoKey::setSemitoneOffset(int offset)
{
    const std::optional<V3Project> &current = m_editor.project();
    if (!current || semitoneOffset() == offset)
        return;
    // Transposed from the baseline, not from the current key. Going from offset 2 to 3 moves the
    // baseline by 3 semitones and not by 5, and offset 0 gives back the baseline itself.
    const ScaleKey newKey = offset != 0 ? KeyStepperHelper::transpose(key(), offset) : key();
    if (!m_pendingOldKey)
        m_pendingOldKey = current->key.name();
    V3Project project = *current;
    project.key = newKey;
    // Every holder of the offset has the new one before anyone is told: a reader woken by
    // one of the notifications below reads the new key wherever it looks.
    const bool offsetMoved = m_offset != offset;
    m_offset = offset;
    if (m_projectState)
        m_projectState->applyKeySelection(offset);
    m_editor.setProject(project);
    m_player->setKey(newKey, offset);
    if (offsetMoved)
        emit offsetChanged();
    if (m_editor.keyChanged)
        m_editor.keyChanged();
    const CancellationToken alive = m_alive;
    const AnalyticsClient analytics = m_analytics;
    const QString newName = newKey.name();
    // As with the tempo, the token is checked before the pending name is touched, and taking the
    // name empties it for the next run of steps.
    m_debouncer.debounce(QStringLiteral("key"), [this, alive, analytics, newName] {
        QString old = newName;
        if (!alive.isCancelled())
            old = std::exchange(m_pendingOldKey, std::nullopt).value_or(newName);
        if (analytics.track)
            analytics.track(AnalyticsEvent::ProjectSettingChanged{AnalyticsEvent::ProjectSetting::key, old, newName,
                                                                  AnalyticsEvent::Editor::song});
    });
}
