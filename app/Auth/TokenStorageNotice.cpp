/*
 * Turns the first token-not-stored notification into a warning toast; m_shown makes later ones
 * return without a word.
 */
#include "app/Auth/TokenStorageNotice.h"

#include "Core/Client/KeyChainClient.h"
#include "Core/Environment/Localized.h"
#include "Core/Notification/NotificationCenter.h"
#include "Core/Client/NotificationClient.h"

TokenStorageNotice::TokenStorageNotice(QObject *parent)
    : QObject(parent)
{
    // The notification client is looked up now and kept in the closure, so the dependency values
    // must be set before construction. The text is read at each showing.
    NotificationCenter::defaultCenter().observe(
        KeyChainClient::tokenNotStoredNotification, this,
        [this, notices = Dependencies::current().get<NotificationClient>()](const Notification &) {
            if (m_shown)
                return;
            m_shown = true;
            notices.warning(text());
        });
}

QString TokenStorageNotice::text()
{
    return Localization::localized(
        QStringLiteral("Your sign-in cannot be kept: no Secret Service (such as GNOME Keyring or KWallet) is running. "
                       "You will be asked to sign in again at the next start."),
        QStringLiteral("サインイン情報を保存できません。Secret Service（GNOME キーリングや KWallet など）が"
                       "動いていないため、次回の起動時にもう一度サインインが必要です。"));
}
