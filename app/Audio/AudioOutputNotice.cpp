#include "app/Audio/AudioOutputNotice.h"

#include "Core/Environment/Localized.h"
#include "Core/Notification/NotificationCenter.h"
#include "CoreUI/Component/ToastManager.h"

AudioOutputNotice::AudioOutputNotice(QObject *parent) : QObject(parent)
{
    NotificationCenter::defaultCenter().observe(Notifications::audioOutputUnavailable, this, [](const Notification &) {
        ToastManager::shared().show(Toast(Toast::Style::error, text()));
    });
}

QString AudioOutputNotice::text()
{
    return Localization::localized(QStringLiteral("No audio output is available."),
                                   QStringLiteral("オーディオ出力が見つかりません。"));
}
