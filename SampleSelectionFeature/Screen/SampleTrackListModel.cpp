/*
 * Turns a list of tracks into rows for a QML view and reports changes as small row operations
 * instead of a model reset. setTracks() compares the new list with the current rows by track id,
 * while setLoadingTrackIds() and retext() only announce roles whose values changed beside the
 * track data. data() computes each value when asked, so a signal must follow the change to the
 * stored state it reports. Loading ids are kept apart from the tracks and survive a new track
 * list.
 */
#include "SampleSelectionFeature/Screen/SampleTrackListModel.h"

#include "Core/Entity/RawValue.h"
#include "CoreUI/AppStyle.h"
#include "FeatureSupport/Assets/GenreAssets.h"

SampleTrackListModel::SampleTrackListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int SampleTrackListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent means a row is being asked for its children; a flat list must answer 0 there.
    return parent.isValid() ? 0 : int(m_tracks.size());
}

QString SampleTrackListModel::genreLabel(const V3Track &track)
{
    if (track.samples.isEmpty())
        return {};
    const V3Sample &sample = track.samples.first();
    // The pack name is used only when the genre list is empty. A first genre that is itself an
    // empty string gives an empty label, not the pack name.
    const QString text = sample.genres.isEmpty() ? sample.packName : sample.genres.first();
    return text.isEmpty() ? QString() : GenreDisplayMapper::displayName(text);
}

QColor SampleTrackListModel::stemColor(V3Stem stem)
{
    const auto &colours = AppStyle::color();
    switch (stem) {
    case V3Stem::melody: return colours.melody1;
    case V3Stem::chords: return colours.chords1;
    case V3Stem::bass: return colours.bass1;
    case V3Stem::drums:
    case V3Stem::fillStart:
    case V3Stem::fillEnd: return colours.drum1;
    }
    // Covers values outside the enum, which the switch lets through, with the drum colour.
    return colours.drum1;
}

QVariant SampleTrackListModel::data(const QModelIndex &index, int role) const
{
    // Rejects stale rows too: with 3 tracks, row 3 gives an empty value instead of reading past
    // the end.
    if (!index.isValid() || index.row() >= m_tracks.size())
        return {};
    const V3Track &track = m_tracks.at(index.row());
    switch (role) {
    case TrackIdRole: return track.id;
    case StemRole: return rawValue(track.stem);
    case StemNameRole: return displayName(track.stem);
    case GenreLabelRole: return genreLabel(track);
    case VolumeRole: return track.volume;
    case IsMutedRole: return track.volume == 0;
    case IsTrackLoadingRole: return m_loadingTrackIds.contains(track.id);
    case IndexRole: return index.row();
    case StemColorRole: return stemColor(track.stem);
    default: return {};
    }
}

QHash<int, QByteArray> SampleTrackListModel::roleNames() const
{
    return {{TrackIdRole, "trackId"},
            {StemRole, "stem"},
            {StemNameRole, "stemName"},
            {GenreLabelRole, "genreLabel"},
            {VolumeRole, "volume"},
            {IsMutedRole, "isMuted"},
            {IsTrackLoadingRole, "isTrackLoading"},
            {IndexRole, "trackIndex"},
            {StemColorRole, "stemColor"}};
}

void SampleTrackListModel::setTracks(const QList<V3Track> &tracks)
{
    // Kept to compare at the end, so replacing one track by another emits no countChanged.
    const int before = count();
    QSet<QString> incoming;
    for (const V3Track &track : tracks)
        incoming.insert(track.id);
    // Rows whose track went, from the bottom so the indexes stay right.
    for (int row = int(m_tracks.size()) - 1; row >= 0; --row) {
        if (incoming.contains(m_tracks.at(row).id))
            continue;
        beginRemoveRows({}, row, row);
        m_tracks.removeAt(row);
        endRemoveRows();
    }
    // Then each position in turn: the track already there, one moved up from further
    // down, or a new one inserted.
    for (int row = 0; row < tracks.size(); ++row) {
        // Rows above this one already match the new list, so the search starts here and a match
        // can only be at this row or below. For A, B, C becoming C, A, D: B is removed first, C
        // moves from row 1 to 0, A is then in place, and D is inserted at row 2. This relies on
        // ids being unique.
        const V3Track &track = tracks.at(row);
        int found = -1;
        for (int i = row; i < m_tracks.size(); ++i)
            if (m_tracks.at(i).id == track.id) {
                found = i;
                break;
            }
        if (found < 0) {
            beginInsertRows({}, row, row);
            m_tracks.insert(row, track);
            endInsertRows();
            continue;
        }
        if (found != row) {
            // The begin call must come before the list changes and the end call after it, as views
            // and persistent indexes follow these pairs. Since found is greater than row, the
            // destination needs no adjustment for the row taken out.
            beginMoveRows({}, found, found, {}, row);
            m_tracks.move(found, row);
            endMoveRows();
        }
        // The id matches but other fields may differ. No roles are named, so views read all of
        // them again, including the derived ones such as muted and genre label.
        if (!(m_tracks.at(row) == track)) {
            m_tracks[row] = track;
            emit dataChanged(index(row), index(row));
        }
    }
    // Every row's index role may have moved.
    if (!m_tracks.isEmpty())
        emit dataChanged(index(0), index(int(m_tracks.size()) - 1), {IndexRole});
    if (count() != before)
        emit countChanged();
}

void SampleTrackListModel::setLoadingTrackIds(const QSet<QString> &ids)
{
    if (ids == m_loadingTrackIds)
        return;
    // The ids in exactly one of the two sets: going from a, b to b, c gives a, c, so the row of b
    // is not redrawn.
    const QSet<QString> changed = (ids - m_loadingTrackIds) + (m_loadingTrackIds - ids);
    m_loadingTrackIds = ids;
    for (int row = 0; row < m_tracks.size(); ++row)
        if (changed.contains(m_tracks.at(row).id))
            emit dataChanged(index(row), index(row), {IsTrackLoadingRole});
}

void SampleTrackListModel::retext()
{
    if (!m_tracks.isEmpty())
        emit dataChanged(index(0), index(int(m_tracks.size()) - 1), {StemNameRole, GenreLabelRole});
}
