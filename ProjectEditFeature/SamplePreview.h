#pragma once

#include "AudioGraph/Engine.h"
#include "AudioGraph/PCMBuffer.h"
#include "AudioGraph/PlayerNode.h"
#include "Core/API/Entity/V3CompositionEntry.h"
#include "Core/API/Entity/V3Sample.h"
#include "Core/Audio/DeviceIdler.h"
#include "Core/Task/Cancellation.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <stdexcept>

// What the editor's sample preview plays through: the file fetch and the output device.
struct SamplePreviewAudio {
    // A batch of paths to their local files; failures are left out; throws the fetcher's error.
    std::function<QCoro::Task<QMap<QString, QUrl>>(QStringList, CancellationToken)> fetchFiles;
    AudioGraph::DeviceKind device = AudioGraph::DeviceKind::Automatic;

    // The shared audio file fetcher and the default output.
    static SamplePreviewAudio live();
};

// Turns a sample into the local file a preview plays: the path for the
// block's strength, for drums the stored tempo version nearest the project
// tempo. Stateless; the file table is the caller's.
class SamplePreviewResolver {
public:
    struct Resolution {
        QUrl url;
        double bpm = 0; // the file's own tempo
        bool operator==(const Resolution &) const = default;
    };
    struct ResolverError : std::runtime_error {
        enum class Kind { failedToFetch, missingAudioPath };
        ResolverError(Kind kind, QUrl url);
        Kind kind;
        QUrl url; // failedToFetch: the path that gave no file
    };

    explicit SamplePreviewResolver(SamplePreviewAudio audio)
        : m_audio(std::move(audio))
    {
    }

    // low: the first path; special: the third, else the second, else the first;
    // any other strength or none: the second, else the first.
    static std::optional<QString> path(const V3Sample &sample, std::optional<V3CompositionEntry::Strength> filter);

    // `cache` gets the fetched files only when the whole resolution succeeds.
    QCoro::Task<Resolution> resolve(V3Sample sample, qint64 projectBpm, QMap<QString, QUrl> &cache,
                                    std::optional<V3CompositionEntry::Strength> filter, CancellationToken token) const;

private:
    QCoro::Task<std::optional<QUrl>> fetch(QString path, QMap<QString, QUrl> &cache, CancellationToken token) const;
    SamplePreviewAudio m_audio;
};

// The preview output: its own engine with one player that loops a decoded
// file, apart from the song player. Its device pulls only while a preview
// plays (and its tail dies away). Main thread only.
class SamplePreviewPlayer : public QObject {
    Q_OBJECT

public:
    explicit SamplePreviewPlayer(AudioGraph::DeviceKind device, QObject *parent = nullptr);
    ~SamplePreviewPlayer() override;

    // Starts the engine when it is not running, its device idle until something plays; throws AudioError.
    void ensureRunning();
    bool isEngineRunning() const { return m_engine.isRunning(); }
    // Replaces what plays by the buffer, looped from its start. Throws AudioError.
    void playLooping(AudioGraph::PCMBufferPtr buffer);
    void stop();
    bool isPlaying() const { return m_buffer != nullptr; }
    // Times the loop came back to its start since the last playLooping.
    int loopsPlayed() const { return m_loopsPlayed; }
    AudioGraph::Engine &engine() { return m_engine; }

private:
    void scheduleOnce();

    AudioGraph::Engine m_engine;
    DeviceIdler m_idler{m_engine};
    std::shared_ptr<AudioGraph::PlayerNode> m_player;
    AudioGraph::PCMBufferPtr m_buffer;
    quint64 m_generation = 0; // a completion of an earlier play is ignored
    int m_loopsPlayed = 0;
};
