#pragma once

// Telling the user: a short notice with its style and its text, already picked for the app
// language. Models post through this client and never see the UI kit; the kit's toast manager
// presents what they post (a toast). Main thread.

#include "Core/Dependencies/Dependencies.h"

#include <QString>

#include <functional>

struct Notice {
    enum class Style { success, warning, error };

    Style style = Style::success;
    QString text;

    bool operator==(const Notice &) const = default;
};

struct NotificationClient {
    std::function<void(const Notice &)> show;

    void success(const QString &text) const { show(Notice{Notice::Style::success, text}); }
    void warning(const QString &text) const { show(Notice{Notice::Style::warning, text}); }
    void error(const QString &text) const { show(Notice{Notice::Style::error, text}); }

    // Hands each notice to the presenter installed at the time it is shown; with none, logs it.
    static NotificationClient live();
    static NotificationClient unimplemented();

    // The one presenter of the program: the UI kit installs its toast manager when it is linked
    // in. Installing replaces the one before; an empty one removes it.
    using Presenter = std::function<void(const Notice &)>;
    static void installPresenter(Presenter presenter);
};

template <> struct DependencyKey<NotificationClient> {
    using Value = NotificationClient;
    static NotificationClient liveValue() { return NotificationClient::live(); }
    // Tests read what a model told the user where the user would see it: in the toast queue.
    static NotificationClient testValue() { return NotificationClient::live(); }
};
