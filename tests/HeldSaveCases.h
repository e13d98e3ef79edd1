#pragma once
// A project save held on the development service while the user does something
// else, and how that save ends: stored, stored with an edit made meanwhile, or
// refused on every try.
#include <QJsonObject>
#include <QList>
#include <QString>

namespace heldsave {

struct Case {
    const char *name;
    bool editedMeanwhile;
    bool refused;
};

inline const QList<Case> &cases()
{
    static const QList<Case> all{{"saved", false, false}, {"edited meanwhile", true, false}, {"refused", false, true}};
    return all;
}

// The body for the service's `faults` control: the next save waits `delayMs`, then
// runs or, refused, is answered 500 (its retries too).
inline QJsonObject fault(int delayMs, bool refused)
{
    QJsonObject body{
        {"method", "POST"}, {"path", QStringLiteral("/api/internal/v3/mobile/projects/save")}, {"delay_ms", delayMs}};
    if (refused) {
        body.insert("status", 500);
        body.insert("count", 10);
    }
    return body;
}

} // namespace heldsave
