/*
 * Constructing the object subscribes it to the notification that audio output is unavailable, and
 * each one received becomes an error notice.
 */
#include "app/Audio/AudioOutputNotice.h"

#include "Core/Environment/Localized.h"
#include "Core/Notification/NotificationCenter.h"
#include "Core/Client/NotificationClient.h"

AudioOutputNotice::AudioOutputNotice(QObject *parent)
    : QObject(parent)
{
    // The notification client is looked up once, here, while text() runs anew for each notice.
    NotificationCenter::defaultCenter().observe(
        Notifications::audioOutputUnavailable, this,
        [notices = Dependencies::current().get<NotificationClient>()](const Notification &) { notices.error(text()); });
}

QString AudioOutputNotice::text()
{
    return Localization::localized(QStringLiteral("No audio output is available."),
                                   QStringLiteral("オーディオ出力が見つかりません。"));
}
