/*
 * Posts the logout notification for QML, without a payload; ToastManager clears on it.
 */
#include "CoreUI/Handler/LogoutNotification.h"

#include "Core/Notification/NotificationCenter.h"

void LogoutNotification::post()
{
    NotificationCenter::defaultCenter().post(Notifications::logoutNotification);
}
