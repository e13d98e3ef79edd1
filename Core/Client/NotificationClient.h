#pragma once

// Telling the user: a short notice with its style and its text, already picked for the app
// language. Models post through this client and never see the UI kit; the kit's toast manager
// presents what they post (a toast) once the app installs it. Main thread.

#include "Core/Dependencies/Dependencies.h"

#include <QList>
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
    // Keeps each notice, in order, in one record of the program (see recorded()).
    static NotificationClient recording();
    static QList<Notice> recorded();
    static void clearRecorded();

    // The one presenter of the program: the app installs the UI kit's toast manager as it
    // starts. Installing replaces the one before; an empty one removes it.
    using Presenter = std::function<void(const Notice &)>;
    static void installPresenter(Presenter presenter);
};

template <> struct DependencyKey<NotificationClient> {
    using Value = NotificationClient;
    static NotificationClient liveValue() { return NotificationClient::live(); }
    // Tests read what a model told the user from the record, without the UI kit.
    static NotificationClient testValue() { return NotificationClient::recording(); }
};
