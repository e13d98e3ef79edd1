#pragma once

#include "Core/Client/AnalyticsClient.h"
#include "ProjectEditFeature/ProjectEditViewModel.h"
#include "ProjectEditFeature/Timeline/TimelineRowsModel.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// What the timeline views show of the editor model, and where their clicks go.
// The rows follow the model's project and mute set; nothing here follows the
// playing time except the playback line and the playhead, on a timer that runs only
// while playing.
class TimelineController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ProjectEditViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(TimelineViewContext *context READ context NOTIFY viewModelChanged)
    Q_PROPERTY(TimelineRowsModel *rows READ rows CONSTANT)
    Q_PROPERTY(bool hasProject READ hasProject NOTIFY layoutChanged)
    Q_PROPERTY(bool hasComposition READ hasComposition NOTIFY layoutChanged)
    Q_PROPERTY(int columnCount READ columnCount NOTIFY layoutChanged)
    Q_PROPERTY(qint64 bpm READ bpm NOTIFY layoutChanged)
    Q_PROPERTY(bool hasFillTrack READ hasFillTrack NOTIFY layoutChanged)
    Q_PROPERTY(bool fillMuted READ fillMuted NOTIFY fillChanged)
    // The fill row's columns, keyed by their fill-start block.
    Q_PROPERTY(TimelineCellsModel *fillCells READ fillCells CONSTANT)
    Q_PROPERTY(double rowWidth READ rowWidth NOTIFY layoutChanged)
    Q_PROPERTY(double contentHeight READ contentHeight NOTIFY layoutChanged)
    Q_PROPERTY(QString projectName READ projectName NOTIFY textsChanged)
    Q_PROPERTY(QString fillRowLabel READ fillRowLabel NOTIFY textsChanged)
    Q_PROPERTY(qint64 scrollToStartTrigger READ scrollToStartTrigger NOTIFY scrollToStartTriggerChanged)
    // "position / length · tempo · key"; refreshed every 33 ms while playing.
    Q_PROPERTY(QString playbackInfo READ playbackInfo NOTIFY playbackInfoChanged)
    // The playhead's x; refreshed with the playback line.
    Q_PROPERTY(double playheadX READ playheadX NOTIFY playheadXChanged)

public:
    explicit TimelineController(QObject *parent = nullptr);

    ProjectEditViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(ProjectEditViewModel *model);
    TimelineViewContext *context() const;
    TimelineRowsModel *rows() { return &m_rows; }
    bool hasProject() const;
    bool hasComposition() const;
    int columnCount() const;
    qint64 bpm() const;
    bool hasFillTrack() const { return m_hasFillTrack; }
    bool fillMuted() const { return m_fillMuted; }
    TimelineCellsModel *fillCells() { return &m_fillCells; }
    double rowWidth() const;
    double contentHeight() const;
    QString projectName() const;
    QString fillRowLabel() const;
    qint64 scrollToStartTrigger() const { return m_scrollToStartTrigger; }

    // The playhead's x: from the player's time while it reports one during
    // playback, else the resting playhead.
    double playheadX() const { return m_playheadX; }
    // "position / length · tempo · key": the player's time while it reports one during
    // playback, else the resting playhead.
    QString playbackInfo() const;

    Q_INVOKABLE void tapBlock(const QString &trackId, int blockIndex);
    Q_INVOKABLE void blockMenuOpened(int stem);
    Q_INVOKABLE void changeSample(const QString &trackId, int blockIndex);
    Q_INVOKABLE void changeEffect(const QString &trackId, int blockIndex);
    Q_INVOKABLE void duplicateColumn(int blockIndex);
    Q_INVOKABLE void deleteColumn(int blockIndex);
    Q_INVOKABLE void toggleOutro(const QString &trackId);
    // Side 0 is the fill-start block of the column, 1 the fill-end block.
    Q_INVOKABLE void tapFill(int side, int blockIndex);
    Q_INVOKABLE void toggleTrackMute(const QString &trackId);
    Q_INVOKABLE void toggleFillMute();
    Q_INVOKABLE void scrub(double seconds);
    // The ruler's arrow keys: the playhead to the next (direction > 0) or previous block
    // boundary from where it rests or plays, within the song.
    Q_INVOKABLE void stepPlayhead(int direction);
    Q_INVOKABLE void togglePlaying();
    Q_INVOKABLE void skipToStart();
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();

signals:
    void viewModelChanged();
    void layoutChanged();
    void fillChanged();
    void scrollToStartTriggerChanged();
    void playbackInfoChanged();
    void playheadXChanged();
    // The project's name or the app language changed.
    void textsChanged();

private:
    void refresh();
    void followPlaying();
    // The playback line and the playhead, from the player's time now.
    void refreshPlayingTime();
    double currentPlayheadX() const;
    void followLanguage();
    void track(const AnalyticsEvent &event) const;

    const AnalyticsClient m_analytics;
    QPointer<ProjectEditViewModel> m_viewModel;
    QList<QMetaObject::Connection> m_connections;
    TimelineRowsModel m_rows;
    bool m_hasFillTrack = false;
    bool m_fillMuted = false;
    TimelineCellsModel m_fillCells;
    QString m_fillTrackIds[2];
    qint64 m_scrollToStartTrigger = 0;
    QString m_playbackInfo;
    double m_playheadX = 0;
    QTimer m_playingRefresh;
};
