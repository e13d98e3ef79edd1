/*
 * Follows messages to the user from their source to the toast queue, and errors to the log. Toasts
 * are queued in the shared ToastManager; notices sent through the NotificationClient found in
 * Dependencies reach the same queue, and the logout notification empties it. That manager outlives
 * each test, so init() clears it first. The error handler tests install a message handler of their
 * own, collect the records of one log category in a list, and put the former handler back before
 * they compare anything.
 */
#include "CoreUI/Component/ToastManager.h"
#include "Core/Client/NotificationClient.h"
#include "Core/Error/ErrorHandler.h"
#include "CoreUI/Handler/LogoutNotification.h"
#include "Core/Notification/NotificationCenter.h"

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

namespace {
// Lives at file scope because a Qt message handler is a plain function pointer and can carry no
// state. It outlasts a test, so whoever installs capture() clears it first.
QStringList captured;
QtMessageHandler previous = nullptr;
// Stores a record as type number, bar and text, so one string comparison covers both severity and
// wording. Messages of other categories go on to the former handler and still reach the test log.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (QLatin1String(context.category) == QLatin1String("com.melvaron.ErrorHandler"))
        captured.append(QString::number(int(type)) + QLatin1Char('|') + message);
    else if (previous)
        previous(type, context, message);
}
} // namespace

class tst_Feedback : public QObject {
    Q_OBJECT
private slots:
    void init() { ToastManager::shared().clear(); }

    void queueKeepsArrivalOrderAndDuplicates()
    {
        auto &m = ToastManager::shared();
        QSignalSpy changed(&m, &ToastManager::toastsChanged);
        const Toast a(Toast::Style::success, "Saved"), b(Toast::Style::success, "Saved"),
            c(Toast::Style::error, "Failed");
        m.show(a);
        m.show(b);
        m.show(c);
        QCOMPARE(m.toasts(), (QList<Toast>{a, b, c}));
        // Style and text are equal here, so the id is what tells the two toasts apart when one is
        // dismissed.
        QVERIFY(a.id != b.id);
        QCOMPARE(changed.count(), 3);
        QCOMPARE(m.rowCount(), 3);
        QCOMPARE(m.data(m.index(2), ToastManager::TextRole).toString(), QStringLiteral("Failed"));
        QCOMPARE(m.data(m.index(2), ToastManager::StyleRole).toInt(), int(ToastManager::Error));
    }

    void dismissRemovesOnlyThatToast()
    {
        auto &m = ToastManager::shared();
        const Toast a(Toast::Style::warning, "A"), b(Toast::Style::warning, "B");
        m.show(a);
        m.show(b);
        // Created after both show() calls, so it counts the changes made by dismiss() alone.
        QSignalSpy changed(&m, &ToastManager::toastsChanged);
        m.dismiss(a.id);
        QCOMPARE(m.toasts(), QList<Toast>{b});
        m.dismiss(a.id); // the timer of a toast already gone
        m.dismiss(QUuid::createUuid());
        QCOMPARE(m.toasts(), QList<Toast>{b});
        // Of the three dismiss() calls only the first finds its toast; an id that is not queued
        // changes nothing and sends no signal.
        QCOMPARE(changed.count(), 1);
    }

    // A model tells the user through Core's client, read from the dependencies as models read it.
    void noticesReachTheToastQueue_data()
    {
        QTest::addColumn<int>("notice");
        QTest::addColumn<int>("style");
        QTest::newRow("success") << int(Notice::Style::success) << int(ToastManager::Success);
        QTest::newRow("warning") << int(Notice::Style::warning) << int(ToastManager::Warning);
        QTest::newRow("error") << int(Notice::Style::error) << int(ToastManager::Error);
    }
    void noticesReachTheToastQueue()
    {
        QFETCH(int, notice);
        QFETCH(int, style);
        // Runs again for each data row in the same process. The count of 2 below therefore also
        // shows that repeated calls do not deliver a notice twice.
        ToastManager::presentNotices(); // as the app does when it starts
        const NotificationClient client = Dependencies::current().get<NotificationClient>();
        client.show(Notice{Notice::Style(notice), QStringLiteral("Project duplicated")});
        // An equal notice is sent again on purpose: it must become a second toast and not be
        // merged with the first.
        client.show(Notice{Notice::Style(notice), QStringLiteral("Project duplicated")});
        auto &m = ToastManager::shared();
        QCOMPARE(m.count(), 2);
        QCOMPARE(m.data(m.index(1), ToastManager::TextRole).toString(), QStringLiteral("Project duplicated"));
        QCOMPARE(m.data(m.index(1), ToastManager::StyleRole).toInt(), style);
    }

    void signOutClearsTheQueue()
    {
        auto &m = ToastManager::shared();
        m.show(Toast(Toast::Style::success, "Saved for the previous user"));
        NotificationCenter::defaultCenter().post(Notifications::logoutNotification);
        // No event loop runs between the post and this check, so the queue has to be emptied
        // inside post() itself.
        QCOMPARE(m.count(), 0);
    }

    void qmlPostsTheSignOutRequest()
    {
        int seen = 0;
        const auto connection = NotificationCenter::defaultCenter().observe(Notifications::logoutNotification, this,
                                                                            [&](const Notification &) { ++seen; });
        LogoutNotification::post();
        // The observer holds a reference to the local counter, while its context object lives on
        // after this function, so the connection must be cut here.
        disconnect(connection);
        QCOMPARE(seen, 1);
    }

    void errorHandlerWritesOneRecordThenHandsOn()
    {
        captured.clear();
        previous = qInstallMessageHandler(capture);
        std::exception_ptr received;
        bool retryReceived = false;
        // Stays -1 if the handler is never called; 1 means the record was already written when the
        // handler ran.
        int loggedBeforeHandler = -1;
        ErrorHandler handler([&](std::exception_ptr e, ErrorHandler::Retry retry) {
            loggedBeforeHandler = int(captured.size());
            received = e;
            retryReceived = bool(retry);
        });
        const auto error = std::make_exception_ptr(std::runtime_error("The project could not be saved."));
        // The record names the line of the handle() call, so this statement must stand directly
        // above it. A line put between the two makes the expected number wrong.
        const int line = __LINE__ + 1;
        handler.handle(error, []() -> QCoro::Task<> { co_return; });
        // Put back before the checks, since a failed QCOMPARE returns at once and would leave
        // capture() installed for later tests.
        qInstallMessageHandler(previous);

        QCOMPARE(captured.size(), 1);
        const QString expected = QStringLiteral("%1|%2:%3 #%4\nThe project could not be saved.")
                                     .arg(int(QtCriticalMsg))
                                     .arg(QString::fromUtf8(__FILE__))
                                     .arg(line)
                                     .arg(QString::fromUtf8(std::source_location::current().function_name()));
        QCOMPARE(captured.first(), expected);
        QCOMPARE(loggedBeforeHandler, 1);
        // Two exception pointers are equal only if they refer to the same exception object, so the
        // handler must receive the original.
        QVERIFY(received == error);
        QVERIFY(retryReceived);
    }

    void defaultHandlerOnlyLogs()
    {
        captured.clear();
        previous = qInstallMessageHandler(capture);
        // An int is no std::exception and has no what() text, which leads to the fallback wording
        // checked below.
        Dependencies::current().get<ErrorHandler>().handle(std::make_exception_ptr(42));
        qInstallMessageHandler(previous);
        QCOMPARE(captured.size(), 1);
        QVERIFY(captured.first().endsWith(QStringLiteral("\nunknown error")));
    }
};

QTEST_GUILESS_MAIN(tst_Feedback)
#include "tst_Feedback.moc"
