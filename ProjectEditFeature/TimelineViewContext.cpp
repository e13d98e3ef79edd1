/*
 * Holds the timeline's shared view state and converts between seconds, blocks and points. The
 * setters must run on the main thread and signal only when the value really changes, which keeps
 * bindings from echoing. The conversions all rest on secondsPerBlock, whose 0 stands for "no
 * usable tempo" and has to be handled before dividing by it.
 */
#include "ProjectEditFeature/TimelineViewContext.h"

#include "Core/Task/MainThread.h"

#include <cmath>

std::optional<QString> TimelineRowID::trackId() const
{
    if (const auto *track = std::get_if<V3Track>(&value))
        return track->trackId;
    return std::nullopt;
}

// The alternative's index is mixed in, so a track and another kind of row with the same id hash
// differently. Fill has no payload to add.
size_t qHash(const TimelineRowID &row, size_t seed)
{
    return std::visit(
        [seed, index = row.value.index()](const auto &payload) -> size_t {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, TimelineRowID::V3Track>)
                return qHashMulti(seed, index, payload.trackId);
            else if constexpr (std::is_same_v<T, TimelineRowID::Fill>)
                return qHashMulti(seed, index);
            else
                return qHashMulti(seed, index, payload.id);
        },
        row.value);
}

double secondsPerBlock(qint64 bpm)
{
    // A block is 16 beats of 60 / bpm seconds each, hence 960 / bpm: 8 seconds at 120 bpm.
    return bpm > 0 ? 960.0 / double(bpm) : 0.0;
}

QString formatPlaybackTime(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("0:00");
    // Halves round away from zero, unlike the ruler's labels: 22.5 seconds reads "0:23" here and
    // "0:22" there.
    const double rounded = std::round(seconds);
    // Far beyond the longest song; also keeps the integer conversion defined.
    if (rounded < 0 || rounded > 1e12)
        return QStringLiteral("0:00");
    const qint64 total = qint64(rounded);
    // Minutes are not split into hours, so 3600 seconds reads "60:00".
    return QString::asprintf("%lld:%02lld", total / 60, total % 60);
}

qint64 largestBlockCount(const std::optional<V3Composition> &composition)
{
    // The longest track decides; no composition, or one without entries, gives 0.
    qint64 largest = 0;
    if (composition)
        for (const auto &entries : *composition)
            largest = std::max(largest, qint64(entries.size()));
    return largest;
}

TimelineViewContext::TimelineViewContext(std::optional<V3Project> project, QObject *parent)
    : QObject(parent)
    , m_v3Project(std::move(project))
{
}

void TimelineViewContext::setDynamicHeaderWidth(double width)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_dynamicHeaderWidth == width)
        return;
    m_dynamicHeaderWidth = width;
    emit dynamicHeaderWidthChanged();
}

void TimelineViewContext::setV3Project(const std::optional<V3Project> &project)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_v3Project == project)
        return;
    m_v3Project = project;
    emit v3ProjectChanged();
}

void TimelineViewContext::setCompositionBlockCount(qint64 count)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_compositionBlockCount == count)
        return;
    m_compositionBlockCount = count;
    emit compositionBlockCountChanged();
}

void TimelineViewContext::setSelectedTrack(SelectedTrack track)
{
    MELVARON_ASSERT_MAIN_THREAD();
    if (m_selectedTrack == track)
        return;
    m_selectedTrack = track;
    emit selectedTrackChanged();
}

void TimelineViewContext::setOffsetCenterX(double x)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // A non-finite x leaves the old value in place. NaN would also never compare equal, so each
    // later call would signal again.
    if (!std::isfinite(x) || m_offsetCenterX == x)
        return;
    m_offsetCenterX = x;
    emit offsetCenterXChanged();
}

void TimelineViewContext::flipUpdateDataSource()
{
    MELVARON_ASSERT_MAIN_THREAD();
    // The signal is sent on each call, as the flip always changes the value.
    m_updateDataSource = !m_updateDataSource;
    emit updateDataSourceChanged();
}

double TimelineViewContext::xOffset(double seconds) const
{
    const double block = secondsPerBlock(bpm());
    if (block <= 0 || !std::isfinite(seconds))
        return 0;
    // The inverse of seconds(): one block's duration maps to kBlockWidth points, with no row
    // padding added.
    return seconds * kBlockWidth / block;
}

double TimelineViewContext::seconds(double x) const
{
    // Needs no tempo check because it only multiplies by the block's duration; without a tempo the
    // result is 0 for a finite x.
    return x * secondsPerBlock(bpm()) / kBlockWidth;
}

qint64 TimelineViewContext::maxBlockCount() const
{
    const double block = secondsPerBlock(bpm());
    if (block <= 0)
        return 1;
    // One block fewer than fit completely, but at least one: a limit 10.5 blocks long gives 10 - 1
    // = 9.
    return std::max<qint64>(qint64(std::floor(kMaxSongDuration / block)) - 1, 1);
}
