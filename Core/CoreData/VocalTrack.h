/*
 * Keeps the editable state of a take behind setters that all end in one private template, assign,
 * which compares, stores and then emits the matching signal. Directly connected observers
 * therefore run inside the setter call and already read the new value. The style has no field of
 * its own: each read looks it up from the stored id and each write reduces it to its id, so
 * artistEffectStyleIDChanged announces style changes too.
 */
#pragma once

#include "Core/Entity/ArtistEffectStyle.h"
#include "Core/Task/MainThread.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

// One recorded vocal take, as the store's "vocal_track" rows keep it. A change
// of an attribute notifies its observers; writing the value it holds does not.
// Main thread only.
class VocalTrack : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(qint64 orderIndex READ orderIndex WRITE setOrderIndex NOTIFY orderIndexChanged)
    Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(double offset READ offset WRITE setOffset NOTIFY offsetChanged)
    Q_PROPERTY(double trimmingStart READ trimmingStart WRITE setTrimmingStart NOTIFY trimmingStartChanged)
    Q_PROPERTY(double trimmingEnd READ trimmingEnd WRITE setTrimmingEnd NOTIFY trimmingEndChanged)

public:
    // Without an argument the take gets a fresh random id, so a take that stands for an existing
    // row needs that row's id passed in or set.
    explicit VocalTrack(QUuid id = QUuid::createUuid(), QObject *parent = nullptr)
        : QObject(parent)
        , m_id(id)
    {
    }

    QUuid id() const { return m_id; }
    void setId(const QUuid &v) { assign(m_id, v, &VocalTrack::idChanged); }
    qint64 orderIndex() const { return m_orderIndex; }
    void setOrderIndex(qint64 v) { assign(m_orderIndex, v, &VocalTrack::orderIndexChanged); }
    float volume() const { return m_volume; }
    void setVolume(float v) { assign(m_volume, v, &VocalTrack::volumeChanged); }
    const std::optional<QString> &artistEffectStyleID() const { return m_artistEffectStyleID; }
    void setArtistEffectStyleID(const std::optional<QString> &v)
    {
        assign(m_artistEffectStyleID, v, &VocalTrack::artistEffectStyleIDChanged);
    }
    const std::optional<QUuid> &recordID() const { return m_recordID; }
    void setRecordID(const std::optional<QUuid> &v) { assign(m_recordID, v, &VocalTrack::recordIDChanged); }
    double offset() const { return m_offset; }
    void setOffset(double v) { assign(m_offset, v, &VocalTrack::offsetChanged); }
    double trimmingStart() const { return m_trimmingStart; }
    void setTrimmingStart(double v) { assign(m_trimmingStart, v, &VocalTrack::trimmingStartChanged); }
    double trimmingEnd() const { return m_trimmingEnd; }
    void setTrimmingEnd(double v) { assign(m_trimmingEnd, v, &VocalTrack::trimmingEndChanged); }

    // The style whose id the take keeps; none for an id no style has.
    std::optional<ArtistEffectStyle> artistEffectStyle() const
    {
        // An id that matches no style yields none here but stays stored, so reading the style
        // never loses it.
        return m_artistEffectStyleID ? ArtistEffectStyle::fromId(*m_artistEffectStyleID) : std::nullopt;
    }
    void setArtistEffectStyle(const std::optional<ArtistEffectStyle> &style)
    {
        // Only the id is kept: a scale key carried by the style is dropped, and passing none
        // clears the stored id.
        setArtistEffectStyleID(style ? std::optional<QString>(style->id()) : std::nullopt);
    }

signals:
    void idChanged();
    void orderIndexChanged();
    void volumeChanged();
    void artistEffectStyleIDChanged();
    void recordIDChanged();
    void offsetChanged();
    void trimmingStartChanged();
    void trimmingEndChanged();

private:
    // T is deduced from both the field and the value, so a setter has to take exactly the type of
    // its field.
    template <typename T> void assign(T &field, const T &value, void (VocalTrack::*signal)())
    {
        MELVARON_ASSERT_MAIN_THREAD();
        // Two empty optionals compare equal and stay silent, while a NaN differs even from itself
        // and notifies on every write.
        if (field == value)
            return;
        field = value;
        emit(this->*signal)();
    }

    QUuid m_id;
    qint64 m_orderIndex = 0;
    float m_volume = 1;
    std::optional<QString> m_artistEffectStyleID;
    std::optional<QUuid> m_recordID;
    double m_offset = 0;
    double m_trimmingStart = 0;
    double m_trimmingEnd = 0;
};
