// Failures the client can name say so, in both languages: no connection to the service,
// and a refusal the service explained in its body. Through the live client over a
// loopback server to the texts the save shows; a refusal without words, and a failure
// of the service itself, keep the general text.

#include "Core/Dependencies/Dependencies.h"
#include "Core/Environment/Localized.h"
#include "Core/Error/UserText.h"
#include "ProjectService/ProjectSaveHelper.h"
#include "tests/V3APIClientLive/LiveClientFixture.h"

#include <QTcpServer>
#include <QTest>

namespace {
// Each value selects the scripted reply that the loopback server gives to the save request.
enum class Answer { noConnection, refusedWithMessage, refusedAsInvalid, serverErrorWithMessage, refusedWithoutMessage };
}
// Lets the enum travel through a QTest data column; it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Answer)

class TestFailureCauses : public QObject {
    Q_OBJECT

    std::optional<SignedInTestValues> m_values;

private slots:
    // Built here and not with the test object, so that the signed-in values exist only between
    // initTestCase() and cleanupTestCase().
    void initTestCase() { m_values.emplace(); }
    void cleanupTestCase()
    {
        Localization::setResolver({});
        m_values.reset();
    }

    // Each row gives the server's answer, the language and the exact text the user must read. The
    // service's own words appear untranslated in both languages; only the sentence around them
    // changes.
    void savingTellsTheCause_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<QString>("shown");
        const QString noConnectionEn =
            QStringLiteral("Could not connect to the service. Check your internet connection.");
        const QString noConnectionJa =
            QStringLiteral("サービスに接続できませんでした。インターネット接続を確認してください。");
        QTest::newRow("no connection, en") << Answer::noConnection << false << noConnectionEn;
        QTest::newRow("no connection, ja") << Answer::noConnection << true << noConnectionJa;
        QTest::newRow("refused with a message, en")
            << Answer::refusedWithMessage << false
            << QStringLiteral("The service could not do this: project name is reserved");
        QTest::newRow("refused with a message, ja")
            << Answer::refusedWithMessage << true
            << QStringLiteral("サービスが処理できませんでした：project name is reserved");
        // Validation errors are flattened to field and message, joined by a semicolon: project.bpm
        // with "must be a number" and project.name with "is too long" become one line.
        QTest::newRow("validation refused, en")
            << Answer::refusedAsInvalid << false
            << QStringLiteral("The service could not do this: project.bpm must be a number; project.name is too long");
        // A 5xx body is not quoted even when it has words, so "internal error" must not reach the
        // user.
        QTest::newRow("server error with words, en")
            << Answer::serverErrorWithMessage << false << QStringLiteral("Failed to save project");
        QTest::newRow("refused without words, en")
            << Answer::refusedWithoutMessage << false << QStringLiteral("Failed to save project");
        QTest::newRow("refused without words, ja")
            << Answer::refusedWithoutMessage << true << QStringLiteral("プロジェクトの保存に失敗しました");
    }
    // Sends one save through the live client to a server scripted for this row, then checks the
    // text shown, the text the error itself carries and the error's case.
    void savingTellsTheCause()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, japanese);
        QFETCH(QString, shown);
        // Captures the flag by value, because the resolver stays installed after this function has
        // returned.
        Localization::setResolver([japanese] { return japanese; });
        ScriptedServer server;
        const QByteArray target = "/api/internal/v3/mobile/projects/save";
        switch (answer) {
        // The server closes the connection without a response, which the client must report as a
        // networkError.
        case Answer::noConnection: server.route(target, {{}, ScriptedServer::Behaviour::close}); break;
        case Answer::refusedWithMessage:
            server.route(target, {ScriptedServer::response(403, R"({"message":"project name is reserved"})",
                                                           {{"Content-Type", "application/json"}})});
            break;
        case Answer::refusedAsInvalid:
            server.route(target,
                         {ScriptedServer::response(
                             422, R"({"errors":{"project.bpm":["must be a number"],"project.name":["is too long"]}})",
                             {{"Content-Type", "application/json"}})});
            break;
        case Answer::serverErrorWithMessage:
            server.route(target, {ScriptedServer::response(503, R"({"error":"internal error"})",
                                                           {{"Content-Type", "application/json"}})});
            break;
        case Answer::refusedWithoutMessage:
            // Valid JSON, but with neither a message nor errors in it, so there is nothing to
            // quote and the general text must be shown.
            server.route(target,
                         {ScriptedServer::response(403, R"({"detail":7})", {{"Content-Type", "application/json"}})});
            break;
        }
        const V3APIClient client = liveClient(server);
        const Outcome outcome = outcomeOf(client.saveProject(sampleProject()));
        // Both forms of the failure must be present: the rest of the test reads outcome.error, and
        // the case comes from the API error.
        QVERIFY(outcome.apiError);
        QVERIFY(outcome.error);
        QCOMPARE(ProjectSaveHelper::failedSaveText(outcome.error), shown);
        // The error's own text says the same where it knows the cause.
        if (answer == Answer::noConnection || answer == Answer::refusedWithMessage
            || answer == Answer::refusedAsInvalid) {
            QCOMPARE(causeText(outcome.error), std::optional<QString>(shown));
            QCOMPARE(userText(outcome.error), shown);
        } else {
            // With no known cause causeText() is empty, and the general text comes from the save
            // helper.
            QCOMPARE(causeText(outcome.error), std::nullopt);
        }
        // The kind callers act on stays what the contract makes of the status.
        QCOMPARE(caseName(outcome),
                 answer == Answer::noConnection ? QStringLiteral("networkError") : QStringLiteral("unknown"));
    }

    // The service's words are held to one line of reasonable length, and are no part of
    // what makes two errors equal.
    void serviceWordsAreKeptShort()
    {
        // 500 letters and a line break are cut to 200 characters, the last of them an ellipsis, so
        // 199 letters remain.
        const V3APIError long_ = V3APIError::refused(V3APIError::Case::serverError, QString(500, u'x') + u'\n');
        QCOMPARE(long_.serviceMessage().size(), 200);
        QVERIFY(long_.serviceMessage().endsWith(QChar(0x2026)));
        // Equal to an error of the same case without any message, so code that compares errors is
        // not affected by what the service wrote.
        QVERIFY(long_ == V3APIError(V3APIError::Case::serverError));
        // White space is trimmed at the ends and a tab inside becomes a single space.
        QCOMPARE(V3APIError::refused(V3APIError::Case::unknown, QStringLiteral("  a\tb ")).serviceMessage(),
                 QStringLiteral("a b"));
    }
};

QTEST_GUILESS_MAIN(TestFailureCauses)
#include "tst_FailureCauses.moc"
