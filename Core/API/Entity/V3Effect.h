#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <concepts>

namespace Json {
class Reader;
}

// A named effect value: an effect code (an EffectSelectionType raw code) and
// its amount. make(name, value) gives the new value a fresh id.
template <typename E>
concept NamedEffect = requires(const E &e, QString name, double value)
{
    {
        e.id
        } -> std::convertible_to<QUuid>;
    {
        e.name
        } -> std::convertible_to<QString>;
    {
        e.value
        } -> std::convertible_to<double>;
    {
        E::make(name, value)
        } -> std::same_as<E>;
};

// An effect on a whole track.
struct V3TrackEffect {
    QUuid id;
    QString name;
    double value = 0;

    static V3TrackEffect make(QString name, double value) { return {QUuid::createUuid(), std::move(name), value}; }
    bool operator==(const V3TrackEffect &) const = default;

    QJsonObject toJson() const;
    static V3TrackEffect fromJson(const Json::Reader &reader); // throws Json::DecodingError
};

// An effect on one block of a track.
struct V3CompositionEffect {
    QUuid id;
    QString name;
    double value = 0;

    static V3CompositionEffect make(QString name, double value)
    {
        return {QUuid::createUuid(), std::move(name), value};
    }
    bool operator==(const V3CompositionEffect &) const = default;

    QJsonObject toJson() const;
    static V3CompositionEffect fromJson(const Json::Reader &reader); // throws Json::DecodingError
};

static_assert(NamedEffect<V3TrackEffect>);
static_assert(NamedEffect<V3CompositionEffect>);
