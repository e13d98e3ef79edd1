#pragma once

#include "Core/API/Entity/V3Project.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

// One row of the editor's timeline: a music track (by track id), the one fill
// row standing for every fill track, or a vocal row (kept for the row set; the
// editor never makes one).
struct TimelineRowID {
    struct V3Track {
        QString trackId;
        bool operator==(const V3Track &) const = default;
    };
    struct Fill {
        bool operator==(const Fill &) const = default;
    };
    struct RecordingTrack {
        QUuid id;
        bool operator==(const RecordingTrack &) const = default;
    };
    struct VocalTrack {
        QUuid id;
        bool operator==(const VocalTrack &) const = default;
    };

    std::variant<V3Track, Fill, RecordingTrack, VocalTrack> value;

    static TimelineRowID v3Track(QString trackId) { return {V3Track{std::move(trackId)}}; }
    static TimelineRowID fill() { return {Fill{}}; }
    static TimelineRowID recordingTrack(QUuid id) { return {RecordingTrack{id}}; }
    static TimelineRowID vocalTrack(QUuid id) { return {VocalTrack{id}}; }

    // The track id of a v3Track row; none for the others.
    std::optional<QString> trackId() const;
    bool operator==(const TimelineRowID &) const = default;
};

size_t qHash(const TimelineRowID &row, size_t seed = 0);

// The seconds of one 16-beat block at a tempo; 0 when the tempo is none (0 or
// less), so every length and position derived from it is 0 too.
double secondsPerBlock(qint64 bpm);
// "m:ss" of a time, the whole editor's one time format: halves rounded away from zero
// (59.5 s reads "1:00"); negative and non-finite times (a tempo of 0 from the service)
// read "0:00".
QString formatPlaybackTime(double seconds);

// The timeline's layout state shared by the editor model (its only writer of
// the project-derived values) and the timeline views. Main thread only; a
// write of the value already held emits nothing.
class TimelineViewContext : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        double dynamicHeaderWidth READ dynamicHeaderWidth WRITE setDynamicHeaderWidth NOTIFY dynamicHeaderWidthChanged)
    Q_PROPERTY(double strengthToggleWidth READ strengthToggleWidth CONSTANT)
    Q_PROPERTY(double blockWidth READ blockWidth CONSTANT)
    Q_PROPERTY(double horizontalPadding READ horizontalPadding CONSTANT)
    Q_PROPERTY(double timestampRowHeight READ timestampRowHeight CONSTANT)
    Q_PROPERTY(double trackRowHeight READ trackRowHeight CONSTANT)
    Q_PROPERTY(double stemRowHeight READ stemRowHeight CONSTANT)
    Q_PROPERTY(double fillRowHeight READ fillRowHeight CONSTANT)
    Q_PROPERTY(double spacing READ spacing CONSTANT)
    Q_PROPERTY(double extraBottomPadding READ extraBottomPadding CONSTANT)
    Q_PROPERTY(double waveformColumnWidth READ waveformColumnWidth CONSTANT)
    Q_PROPERTY(qint64 waveformColumnPerBlock READ waveformColumnPerBlock CONSTANT)
    Q_PROPERTY(double maxSongDuration READ maxSongDuration CONSTANT)
    Q_PROPERTY(qint64 compositionBlockCount READ compositionBlockCount WRITE setCompositionBlockCount NOTIFY
                   compositionBlockCountChanged)
    Q_PROPERTY(double offsetCenterX READ offsetCenterX WRITE setOffsetCenterX NOTIFY offsetCenterXChanged)
    Q_PROPERTY(bool updateDataSource READ updateDataSource NOTIFY updateDataSourceChanged)
    Q_PROPERTY(qint64 maxBlockCount READ maxBlockCount NOTIFY v3ProjectChanged)
    Q_PROPERTY(qint64 bpm READ bpm NOTIFY v3ProjectChanged)

public:
    enum class SelectedTrack { none, music, vocal };

    explicit TimelineViewContext(std::optional<V3Project> project, QObject *parent = nullptr);

    static constexpr double kStrengthToggleWidth = 64;
    static constexpr double kBlockWidth = 72;
    static constexpr double kMaxSongDuration = 300;

    double dynamicHeaderWidth() const { return m_dynamicHeaderWidth; }
    void setDynamicHeaderWidth(double width);
    double strengthToggleWidth() const { return kStrengthToggleWidth; }
    double blockWidth() const { return kBlockWidth; }
    double horizontalPadding() const { return 16; }
    double timestampRowHeight() const { return 32; }
    double trackRowHeight() const { return 56; }
    double stemRowHeight() const { return 64; }
    double fillRowHeight() const { return 40; }
    double spacing() const { return 8; }
    double extraBottomPadding() const { return 72; }
    double waveformColumnWidth() const { return 3; }
    qint64 waveformColumnPerBlock() const { return 24; }
    double maxSongDuration() const { return kMaxSongDuration; }

    const std::optional<V3Project> &v3Project() const { return m_v3Project; }
    void setV3Project(const std::optional<V3Project> &project);
    qint64 compositionBlockCount() const { return m_compositionBlockCount; }
    void setCompositionBlockCount(qint64 count);
    SelectedTrack selectedTrack() const { return m_selectedTrack; }
    void setSelectedTrack(SelectedTrack track);
    double offsetCenterX() const { return m_offsetCenterX; }
    void setOffsetCenterX(double x);
    // Flipped by the editor model each time it hands the timeline its project.
    bool updateDataSource() const { return m_updateDataSource; }
    void flipUpdateDataSource();

    // The project's tempo; 0 without a project.
    qint64 bpm() const { return m_v3Project ? m_v3Project->bpm : 0; }
    // Seconds to points at the project's tempo; 0 without a project or tempo.
    Q_INVOKABLE double xOffset(double seconds) const;
    // Points to seconds, the inverse of xOffset.
    Q_INVOKABLE double seconds(double x) const;
    // One column fewer than fits in the longest song, at least 1.
    qint64 maxBlockCount() const;

signals:
    void dynamicHeaderWidthChanged();
    void v3ProjectChanged();
    void compositionBlockCountChanged();
    void selectedTrackChanged();
    void offsetCenterXChanged();
    void updateDataSourceChanged();

private:
    double m_dynamicHeaderWidth = 144;
    std::optional<V3Project> m_v3Project;
    qint64 m_compositionBlockCount = 0;
    SelectedTrack m_selectedTrack = SelectedTrack::none;
    double m_offsetCenterX = 0;
    bool m_updateDataSource = false;
};

// The largest number of blocks of any track; 0 without a composition.
qint64 largestBlockCount(const std::optional<V3Composition> &composition);
