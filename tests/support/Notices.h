#pragma once

// What the program told the user, oldest first: the notification client's test value keeps
// every notice (NotificationClient::recording()), so model tests read it without the UI kit.

#include "Core/Client/NotificationClient.h"

#include <QStringList>

namespace notices {

inline QList<Notice> all()
{
    return NotificationClient::recorded();
}

inline qsizetype count()
{
    return NotificationClient::recorded().size();
}

inline QStringList texts()
{
    QStringList result;
    for (const Notice &notice : NotificationClient::recorded())
        result << notice.text;
    return result;
}

inline void clear()
{
    NotificationClient::clearRecorded();
}

// For a test that runs on the live dependencies otherwise.
inline void record()
{
    Dependencies::current().set<NotificationClient>(NotificationClient::recording());
}

} // namespace notices
