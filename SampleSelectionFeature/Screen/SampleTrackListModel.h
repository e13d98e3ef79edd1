#pragma once

// The rows of the sample selection track list, one per track in display order,
// keyed by the track id: a new project state moves, inserts and removes rows and
// changes the data of the rows that stay, so the list keeps its delegates.

#include "Core/API/Entity/V3Track.h"

#include <QAbstractListModel>
#include <QColor>
#include <QSet>
#include <QtQml/qqmlregistration.h>

class SampleTrackListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the screen model owns its track list")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        TrackIdRole = Qt::UserRole + 1,
        StemRole,       // raw value: "me", "ch", "ba", "dr", ...
        StemNameRole,   // the stem's display name
        GenreLabelRole, // the first sample's genre group, or its pack name
        VolumeRole,
        IsMutedRole, // volume exactly 0
        IsTrackLoadingRole,
        IndexRole,
        StemColorRole, // the panel's colour
    };

    explicit SampleTrackListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_tracks.size()); }

    const QList<V3Track> &tracks() const { return m_tracks; }
    void setTracks(const QList<V3Track> &tracks);
    void setLoadingTrackIds(const QSet<QString> &ids);
    // The app language changed: the stem names read again.
    void retext();

    static QColor stemColor(V3Stem stem);
    // The label under the stem name: the first genre of the first sample, else its pack, as a group name.
    static QString genreLabel(const V3Track &track);

signals:
    void countChanged();

private:
    QList<V3Track> m_tracks;
    QSet<QString> m_loadingTrackIds;
};
