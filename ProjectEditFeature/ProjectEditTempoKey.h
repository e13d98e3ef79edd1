#pragma once

#include "Core/API/Entity/V3Project.h"
#include "Core/AudioPlayerService/AudioPlayerService.h"
#include "Core/Client/AnalyticsClient.h"
#include "Core/Music/Tempo.h"
#include "Core/ProjectState/V3ProjectState.h"
#include "Core/Task/Cancellation.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// The song editor's tempo and key. The key is a semitone offset from a baseline
// key; both, with the tempo, live in the shared project state when there is one
// (it is the sample selection's too) and here otherwise. Each change reaches the
// working copy, the shared state and the player at once, and sends one analytics
// event per burst, a second after its last change. Main thread only.
class ProjectEditTempoKey : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 minBpm = Tempo::minimum;
    static constexpr qint64 maxBpm = Tempo::maximum;
    static constexpr int minSemitoneOffset = -12;
    static constexpr int maxSemitoneOffset = 12;

    // What it edits through: the editor's working copy and what depends on the key.
    struct Editor {
        std::function<const std::optional<V3Project> &()> project;
        // Writes the working copy (the editor keeps its views and the shared state in step).
        std::function<void(const V3Project &)> setProject;
        // The key changed: what was found for the old key is stale.
        std::function<void()> keyChanged;
    };

    // `debouncer` is the editor's (leaving drops every pending event at once); its
    // events after `alive` fires carry the new value as the old one too.
    ProjectEditTempoKey(std::shared_ptr<AudioPlayerService> player, std::shared_ptr<V3ProjectState> projectState,
                        AnalyticsDebouncer &debouncer, AnalyticsClient analytics, CancellationToken alive,
                        Editor editor, QObject *parent = nullptr);

    // The baselines from the shared state, or from the project without one.
    void takeBaseline(const V3Project &project);
    qint64 initialProjectBpm() const { return m_initialProjectBpm; }
    const ScaleKey &baselineKey() const { return m_baselineKey; }
    int offset() const { return m_offset; }
    // The offset the player was last loaded with.
    void setOffset(int offset);

    // The project's tempo (initialProjectBpm without one) held to 40...210.
    qint64 bpm() const;
    void setBPM(qint64 bpm);
    // The shared state's offset and baseline key first.
    int semitoneOffset() const;
    const ScaleKey &key() const;
    void setSemitoneOffset(int offset);

signals:
    void offsetChanged();

private:
    const std::shared_ptr<AudioPlayerService> m_player;
    const std::shared_ptr<V3ProjectState> m_projectState;
    AnalyticsDebouncer &m_debouncer;
    const AnalyticsClient m_analytics;
    const CancellationToken m_alive;
    const Editor m_editor;
    qint64 m_initialProjectBpm = 120;
    ScaleKey m_baselineKey;
    int m_offset = 0;
    // The values before the running burst, until its event is sent.
    std::optional<qint64> m_pendingOldBpm;
    std::optional<QString> m_pendingOldKey;
};
