/*
 * Supplies the URL opener's two values: one hands the URL to QDesktopServices and returns its
 * answer, the other stands in unimplemented.
 */
#include "ProfileFeature/URLOpenerClient.h"

#include "Core/Dependencies/Unimplemented.h"

#include <QDesktopServices>

URLOpenerClient URLOpenerClient::live()
{
    return URLOpenerClient{.open = [](const QUrl &url) { return QDesktopServices::openUrl(url); }};
}

URLOpenerClient URLOpenerClient::unimplemented()
{
    return URLOpenerClient{.open = ::unimplemented<decltype(URLOpenerClient::open)>("URLOpenerClient.open")};
}
