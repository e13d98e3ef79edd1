/*
 * Turns the editor model's project and playback state into what the timeline draws, and passes the
 * user's gestures back to that model. Model signals lead to refresh, which rebuilds the track rows
 * and fill cells, and to refreshPlayingTime, which caches the playhead position and info text.
 * Gestures change the model, and the timeline follows through those same signals instead of
 * editing its own rows. Without a model the getters fall back to defaults and the edits do
 * nothing.
 */
#include "ProjectEditFeature/Timeline/TimelineController.h"

#include "Core/Dependencies/Dependencies.h"
#include "Core/Environment/Localized.h"
#include "Core/Environment/LanguageState.h"
#include "ProjectEditFeature/Timeline/TimelineStyle.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcTimeline, "com.melvaron.ProjectEditFeature.Timeline")

namespace {

using Strength = V3CompositionEntry::Strength;

// Returns a pointer into the project's own track list, so it must not be kept past a change of the
// project. Null means that no track has this stem.
const V3Track *firstTrack(const V3Project &project, V3Stem stem)
{
    for (const V3Track &track : project.trackData.tracks)
        if (track.stem == stem)
            return &track;
    return nullptr;
}

// Runs a model coroutine after the current event, only if the editor still exists.
void deferOnModel(QObject *context, QPointer<ProjectEditViewModel> model,
                  std::function<QCoro::Task<>(ProjectEditViewModel &)> body)
{
    // With context as the receiver, Qt drops the call if that object is destroyed before the event
    // loop gets to it.
    QTimer::singleShot(0, context, [model, body = std::move(body)] {
        if (!model)
            return;
        // The model pointer and the body are parameters, not captures, so they are copied into the
        // coroutine's frame. The timer's lambda can then be destroyed while the body is suspended,
        // and the body's own captures stay alive until it finishes.
        [](QPointer<ProjectEditViewModel> model,
           std::function<QCoro::Task<>(ProjectEditViewModel &)> body) -> QCoro::Task<> {
            try {
                co_await body(*model);
            } catch (const std::exception &error) {
                // Nobody awaits this task, so an exception is logged here or it would go
                // unnoticed.
                qCWarning(lcTimeline) << "timeline action failed:" << error.what();
            }
        }(model, body);
    });
}

} // namespace

TimelineController::TimelineController(QObject *parent)
    : QObject(parent)
    , m_analytics(Dependencies::current().get<AnalyticsClient>())
{
    // About 30 updates a second; followPlaying starts and stops the timer.
    m_playingRefresh.setInterval(33);
    connect(&m_playingRefresh, &QTimer::timeout, this, &TimelineController::refreshPlayingTime);
    connect(&LanguageState::shared(), &LanguageState::changed, this, &TimelineController::followLanguage);
    // The texts are announced again with each layout change, so emitters of layoutChanged need not
    // emit both.
    connect(this, &TimelineController::layoutChanged, this, &TimelineController::textsChanged);
    // Fills the cached text before a model is set, so the first binding reads the placeholder and
    // not an empty string.
    refreshPlayingTime();
}

void TimelineController::setViewModel(ProjectEditViewModel *model)
{
    if (m_viewModel == model)
        return;
    // The old model may live on, and its signals must no longer reach this controller.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_viewModel = model;
    if (model) {
        const TimelineViewContext *timeline = &model->timelineViewContext();
        // refresh comes before layoutChanged because contentHeight reads the row count and the
        // fill flag that refresh stores. The other way round, bindings would take the old height.
        m_connections << connect(model, &ProjectEditViewModel::v3ProjectChanged, this,
                                 [this] {
                                     refresh();
                                     emit layoutChanged();
                                 })
                      << connect(model, &ProjectEditViewModel::mutedStemsChanged, this, &TimelineController::refresh)
                      << connect(model, &ProjectEditViewModel::stateRefreshTokenChanged, this,
                                 &TimelineController::refresh)
                      << connect(model, &QObject::destroyed, this,
                                 [this] {
                                     refresh();
                                     followPlaying();
                                     emit viewModelChanged();
                                     emit layoutChanged();
                                 })
                      << connect(model, &ProjectEditViewModel::isPlayingChanged, this,
                                 &TimelineController::followPlaying);
        // These signals can alter the tempo, key or duration shown in the info text even when
        // nothing is playing, so the timer alone would miss them.
        for (auto signal : {&ProjectEditViewModel::v3ProjectChanged, &ProjectEditViewModel::keySelectionOffsetChanged,
                            &ProjectEditViewModel::stateRefreshTokenChanged})
            m_connections << connect(model, signal, this, &TimelineController::refreshPlayingTime);
        // While playback rests, the playhead is the context's centre offset, so scrolling has to
        // refresh it.
        for (auto signal : {&TimelineViewContext::offsetCenterXChanged, &TimelineViewContext::v3ProjectChanged})
            m_connections << connect(timeline, signal, this, &TimelineController::refreshPlayingTime);
    }
    // The new model's state is taken over before the signals go out, so handlers already see its
    // rows and playhead.
    refresh();
    followPlaying();
    emit viewModelChanged();
    emit layoutChanged();
}

void TimelineController::followPlaying()
{
    if (m_viewModel && m_viewModel->isPlaying())
        m_playingRefresh.start();
    else
        m_playingRefresh.stop();
    // Also needed after stopping: the last tick left the player's time in the cache, and this
    // replaces it with the resting position.
    refreshPlayingTime();
}

void TimelineController::followLanguage()
{
    m_rows.refreshLabels();
    emit textsChanged();
    refreshPlayingTime();
}

// Recomputes both values and signals each one separately when it differs from its cached copy.
// Timer ticks that change nothing visible therefore cause no binding updates.
void TimelineController::refreshPlayingTime()
{
    const QString info = playbackInfo();
    if (info != m_playbackInfo) {
        m_playbackInfo = info;
        emit playbackInfoChanged();
    }
    const double x = currentPlayheadX();
    if (x != m_playheadX) {
        m_playheadX = x;
        emit playheadXChanged();
    }
}

QString TimelineController::fillRowLabel() const
{
    return Timeline::fillRowLabel();
}

TimelineViewContext *TimelineController::context() const
{
    return m_viewModel ? &m_viewModel->timelineViewContext() : nullptr;
}

bool TimelineController::hasProject() const
{
    return m_viewModel && m_viewModel->v3Project();
}

bool TimelineController::hasComposition() const
{
    return hasProject() && m_viewModel->v3Project()->composition;
}

int TimelineController::columnCount() const
{
    // A negative count is treated as no columns, which keeps the row width and the clamp range in
    // stepPlayhead valid.
    return m_viewModel ? int(std::max<qint64>(m_viewModel->compositionBlockCount(), 0)) : 0;
}

qint64 TimelineController::bpm() const
{
    return hasProject() ? m_viewModel->v3Project()->bpm : 0;
}

double TimelineController::rowWidth() const
{
    // One block width more than the columns take: 8 columns give 9 widths.
    return (columnCount() + 1) * Timeline::blockWidth;
}

double TimelineController::contentHeight() const
{
    const qint64 music = hasProject() ? m_rows.count() : 0;
    const qint64 fill = m_hasFillTrack ? 1 : 0;
    // Each music row adds 64, the fill row 40, and each gap between neighbouring rows 8. Four
    // music rows and a fill row give 32 + 256 + 40 + 32 = 360; with no rows the gap count is held
    // at 0 and the result is 32.
    return 32 + 64 * music + 40 * fill + 8 * std::max<qint64>(music + fill - 1, 0);
}

QString TimelineController::projectName() const
{
    // The fallback covers a missing project; a project with an empty name returns that empty name.
    if (hasProject())
        return m_viewModel->v3Project()->name;
    return Localization::localized(QStringLiteral("Untitled"), QStringLiteral("無題"));
}

// Rebuilds everything from the project into local lists first and hands them over at the end. With
// no project the lists stay empty, which clears the rows and the fill cells through the same path.
void TimelineController::refresh()
{
    QList<TimelineRow> rows;
    bool hasFill = false;
    QList<TimelineCell> fillCells;
    QString fillIds[2];
    if (hasProject()) {
        const V3Project &project = *m_viewModel->v3Project();
        for (const V3Track &track : project.trackData.tracks) {
            if (isFill(track.stem)) {
                // Set by either fill track alone, so the fill row can exist while it has no cells.
                hasFill = true;
                continue;
            }
            TimelineRow row{track.id, track.stem, m_viewModel->isTrackMuted(track.id), track.outroEnabled, {}};
            // A track with no entry in the composition gets an empty block list.
            if (project.composition)
                row.blocks = project.composition->value(track.id);
            rows.append(row);
        }
        // A fill column shows only where both fill tracks have a block.
        const V3Track *start = firstTrack(project, V3Stem::fillStart);
        const V3Track *end = firstTrack(project, V3Stem::fillEnd);
        if (project.composition && start && end && project.composition->contains(start->id)
            && project.composition->contains(end->id)) {
            // The ids stay empty unless both tracks have an entry, and tapFill relies on that to
            // ignore taps.
            fillIds[0] = start->id;
            fillIds[1] = end->id;
            const auto &startBlocks = *project.composition->constFind(start->id);
            const auto &endBlocks = *project.composition->constFind(end->id);
            // Blocks are paired by index, so 8 start blocks and 6 end blocks give 6 columns. The
            // start block's id is the cell's key.
            const qsizetype both = std::min(startBlocks.size(), endBlocks.size());
            for (qsizetype i = 0; i < both; ++i)
                fillCells.append(TimelineCell{startBlocks.at(i).id, int(startBlocks.at(i).strength),
                                              startBlocks.at(i).sampleIndex, int(endBlocks.at(i).strength),
                                              endBlocks.at(i).sampleIndex});
        }
    }
    // Without a composition no row is drawn (the header column still lists the tracks).
    m_rows.setRows(rows);
    const bool fillMuted = m_viewModel && m_viewModel->isFillMuted();
    // Stored before setCells signals its changes, so a handler reacting to those finds ids that
    // belong to the new cells.
    m_fillTrackIds[0] = fillIds[0];
    m_fillTrackIds[1] = fillIds[1];
    m_fillCells.setCells(fillCells);
    if (hasFill != m_hasFillTrack || fillMuted != m_fillMuted) {
        m_hasFillTrack = hasFill;
        m_fillMuted = fillMuted;
        emit fillChanged();
    }
}

double TimelineController::currentPlayheadX() const
{
    if (!m_viewModel)
        return 0;
    const TimelineViewContext &context = m_viewModel->timelineViewContext();
    // The player may have no time to report even while playing; the resting offset is used then.
    if (m_viewModel->isPlaying())
        if (const auto time = m_viewModel->player().playingTime())
            return context.xOffset(*time);
    return context.offsetCenterX();
}

QString TimelineController::playbackInfo() const
{
    const QString separator = QStringLiteral(" \u00B7 ");
    // With no project there is no tempo or key to ask for, so fixed placeholders keep the text in
    // its usual shape.
    if (!hasProject())
        return formatPlaybackTime(0) + QStringLiteral(" / ") + formatPlaybackTime(0) + separator + QStringLiteral("120")
               + separator + QStringLiteral("C");
    const TimelineViewContext &context = m_viewModel->timelineViewContext();
    // Starts from the resting playhead converted to seconds and gives way to the player's time
    // when there is one, the same choice as in currentPlayheadX. Text and playhead thus agree.
    double position = context.seconds(context.offsetCenterX());
    if (m_viewModel->isPlaying())
        if (const auto time = m_viewModel->player().playingTime())
            position = *time;
    return formatPlaybackTime(position) + QStringLiteral(" / ") + formatPlaybackTime(m_viewModel->songDuration())
           + separator + m_viewModel->bpmText() + separator + m_viewModel->keyText();
}

void TimelineController::track(const AnalyticsEvent &event) const
{
    // The client's track function may be unset, and calling an empty one would throw.
    if (m_analytics.track)
        m_analytics.track(event);
}

void TimelineController::tapBlock(const QString &trackId, int blockIndex)
{
    if (m_viewModel)
        m_viewModel->cycleStrength(trackId, blockIndex);
}

void TimelineController::blockMenuOpened(int stem)
{
    track(AnalyticsEvent::BlockMenuOpened{.stem = V3Stem(stem), .editor = AnalyticsEvent::Editor::song});
}

void TimelineController::changeSample(const QString &trackId, int blockIndex)
{
    if (!m_viewModel)
        return;
    // Position captured and playback paused before the picker opens.
    m_viewModel->prepareSampleSelection();
    // The id and index are captured by value, since the caller's reference may be gone when the
    // deferred call runs.
    deferOnModel(this, m_viewModel, [trackId, blockIndex](ProjectEditViewModel &model) {
        return model.openSampleSelection(trackId, blockIndex);
    });
}

void TimelineController::changeEffect(const QString &trackId, int blockIndex)
{
    if (!m_viewModel)
        return;
    deferOnModel(this, m_viewModel, [trackId, blockIndex](ProjectEditViewModel &model) -> QCoro::Task<> {
        model.openEffectEditor(trackId, blockIndex);
        // openEffectEditor is a plain call; this line makes the lambda a coroutine, the form
        // deferOnModel accepts.
        co_return;
    });
}

void TimelineController::duplicateColumn(int blockIndex)
{
    if (!m_viewModel)
        return;
    // Playback is paused before the columns change, here and in deleteColumn.
    m_viewModel->pausePlayback();
    m_viewModel->duplicateColumn(blockIndex);
}

void TimelineController::deleteColumn(int blockIndex)
{
    if (!m_viewModel)
        return;
    m_viewModel->pausePlayback();
    m_viewModel->deleteColumn(blockIndex);
}

void TimelineController::toggleOutro(const QString &trackId)
{
    if (m_viewModel)
        m_viewModel->toggleOutro(trackId);
}

void TimelineController::tapFill(int side, int blockIndex)
{
    // Side 0 is the fill-start track and 1 the fill-end track. The range check must come before
    // the array is indexed.
    if (m_viewModel && (side == 0 || side == 1) && !m_fillTrackIds[side].isEmpty())
        m_viewModel->cycleStrength(m_fillTrackIds[side], blockIndex);
}

void TimelineController::toggleTrackMute(const QString &trackId)
{
    if (m_viewModel)
        m_viewModel->setTrackMuted(!m_viewModel->isTrackMuted(trackId), trackId);
}

void TimelineController::toggleFillMute()
{
    // Both fill tracks share one mute state, unlike the music tracks, which are toggled by id.
    if (m_viewModel)
        m_viewModel->setFillsMuted(!m_viewModel->isFillMuted());
}

void TimelineController::scrub(double seconds)
{
    if (m_viewModel)
        m_viewModel->scrub(seconds);
}

// Moves to the next or previous block boundary, judged from where the playhead is now, playing or
// resting. The size of direction does not matter, just its sign.
void TimelineController::stepPlayhead(int direction)
{
    if (!m_viewModel || direction == 0)
        return;
    const TimelineViewContext &context = m_viewModel->timelineViewContext();
    const double block = secondsPerBlock(context.bpm());
    // Written as a negation so that NaN is rejected along with zero and negatives before the
    // division below.
    if (!(block > 0))
        return;
    double position = context.seconds(context.offsetCenterX());
    if (m_viewModel->isPlaying())
        if (const auto time = m_viewModel->player().playingTime())
            position = *time;
    // A playhead a hair off a boundary (rounding of points to seconds) counts as on it.
    const double at = position / block;
    // From 2.4 blocks, forward gives 3 and back gives 2. From 2.9999999, forward gives 4 and not
    // 3, which would look like no move; from 3.0000001, back gives 2.
    const double boundary = direction > 0 ? std::floor(at + 1e-6) + 1 : std::ceil(at - 1e-6) - 1;
    // The boundary is held between the start and the end of the last column: with 8 columns,
    // forward from 8 computes 9 and stays at 8. It is then turned back into seconds.
    scrub(std::clamp(boundary, 0.0, double(columnCount())) * block);
}

void TimelineController::togglePlaying()
{
    if (m_viewModel)
        m_viewModel->setPlaying(!m_viewModel->isPlaying(), true);
}

void TimelineController::skipToStart()
{
    if (!m_viewModel)
        return;
    track(AnalyticsEvent::PlaybackControl{.surface = AnalyticsScreen::songEditor,
                                          .action = AnalyticsEvent::PlaybackAction::rewind});
    m_viewModel->scrub(0);
    // A counter instead of a flag: its value differs after each call, so a repeated skip is still
    // seen as a change and nobody has to reset it.
    ++m_scrollToStartTrigger;
    emit scrollToStartTriggerChanged();
}

void TimelineController::undo()
{
    // The model is asked first, so a shortcut pressed with nothing to undo has no effect; redo
    // does likewise.
    if (m_viewModel && m_viewModel->canUndo())
        m_viewModel->undo();
}

void TimelineController::redo()
{
    if (m_viewModel && m_viewModel->canRedo())
        m_viewModel->redo();
}
