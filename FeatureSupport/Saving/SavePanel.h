#pragma once

// Puts a copy of an exported file where the user chooses, through the desktop's save
// dialog. The dialog is shown by the kit's SavePanelHost placed once in the window (QML
// reads this as the SavePanel singleton); the call is suspended (never blocking) while it
// is open, and the copy runs off the GUI thread.
//
// Unlike a plain copy, a chosen file that already exists is replaced atomically (the
// dialog has asked already), and every failure comes back as a message for the caller.

#include "Core/Client/NotificationClient.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QHash>

#include <coroutine>
#include <functional>
#include <optional>

class SavePanel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasHost READ hasHost NOTIFY hostChanged)
    // The desktop offers a file chooser of its own (a portal or a platform theme); without
    // one the kit's save dialog is shown.
    Q_PROPERTY(bool desktopChooser READ desktopChooser CONSTANT)
public:
    // What a name typed in the kit's dialog points at (capitalised: QML reads the keys).
    enum class Destination { None, NewFile, ExistingFile, Folder, Unusable };
    Q_ENUM(Destination)

    struct Result {
        std::optional<QUrl> savedTo;    // where the copy was written
        bool replacedExisting = false;  // a file was there and was replaced
        std::optional<QString> failure; // why nothing was written (bilingual text)
        bool cancelled() const { return !savedTo && !failure; }
        bool operator==(const Result &) const = default;
    };
    // Asks the user for a destination, proposing a file name; nothing means cancelled.
    using Chooser = std::function<QCoro::Task<std::optional<QUrl>>(QString proposedName)>;

    static SavePanel &shared();

    // Through the window's save dialog.
    static QCoro::Task<Result> save(QUrl file);
    static QCoro::Task<Result> save(QUrl file, Chooser chooser);
    // The two steps of save(), for a caller with work between them (a charge once the user
    // has chosen): the destination asked through the window's dialog (nothing when cancelled
    // or when no dialog can be shown: hasHost() says which), then the copy to it, off the
    // GUI thread, named with the file's extension.
    static QCoro::Task<std::optional<QUrl>> choose(QString proposedName);
    static QCoro::Task<Result> copyTo(QUrl file, QUrl chosen);
    static Result noDialogResult();
    // Why nothing could be written at `chosen` (named with `file`'s extension), if it is
    // plain already: checked before anything is spent on the file.
    static std::optional<Result> unwritable(const QUrl &file, const QUrl &chosen);
    // save(), then a notice (a toast) for a failure or a replaced file.
    static QCoro::Task<Result> saveAndReport(QUrl file);
    // For QML owners: saveAndReport() without waiting for it; finished() tells the outcome.
    Q_INVOKABLE void saveFile(const QUrl &file);
    // The notice save() results call for, if any.
    static std::optional<Notice> noticeFor(const Result &result);
    // The copy step alone: source to destination, replacing atomically.
    static Result copy(const QString &source, const QString &destination);

    bool hasHost() const { return m_hosts > 0; }
    static bool desktopChooser();
    // The typed name (a plain name, or a path absolute or from ~) in `folder`; empty when
    // there is nothing to save to.
    Q_INVOKABLE static QUrl destinationFor(const QUrl &folder, const QString &typed);
    Q_INVOKABLE static Destination destinationKind(const QUrl &destination);
    // The destination ending in the proposed name's extension exactly once: kept when it ends
    // in it already (in any case), else appended, also after another extension ("a.m4a" in a
    // WAV dialog saves "a.m4a.wav": the bytes are WAV whatever the name says).
    Q_INVOKABLE static QUrl withExtensionOf(const QUrl &destination, const QString &proposedName);
    // Makes the folder `name` in `parent`; its URL, or empty when it could not be made.
    Q_INVOKABLE static QUrl makeFolder(const QUrl &parent, const QString &name);
    // The parent folder, or empty at the root.
    Q_INVOKABLE static QUrl parentFolder(const QUrl &folder);
    // Called by SavePanelHost.
    Q_INVOKABLE void attachHost()
    {
        ++m_hosts;
        emit hostChanged();
    }
    Q_INVOKABLE void detachHost()
    {
        --m_hosts;
        emit hostChanged();
    }
    // Where the dialog opens: the folder of the last save, else Downloads, with the name.
    Q_INVOKABLE QUrl proposedLocation(const QString &fileName) const;
    Q_INVOKABLE QUrl proposedFolder() const;
    // The host's answer to a request; an empty URL means cancelled.
    Q_INVOKABLE void answer(int request, const QUrl &chosen);

    struct Waiting {
        std::coroutine_handle<> handle;
        std::optional<QUrl> *result = nullptr;
    };

signals:
    void chooseRequested(int request, const QString &proposedName);
    // A request has its answer (from any host); a dialog still open for it closes.
    void answered(int request);
    void hostChanged();
    void finished(const QUrl &file, const QUrl &savedTo, bool failed);

private:
    explicit SavePanel(QObject *parent = nullptr);
    QCoro::Task<std::optional<QUrl>> chooseThroughHost(QString proposedName);
    int m_hosts = 0;
    int m_nextRequest = 1;
    QHash<int, Waiting> m_waiting;
    QString m_lastFolder;
};
