/*
 * Checks the client's error values and its record of replaceable operations. The error tests
 * compare texts in both app languages, UTF-8 lengths and equality of values with payloads. The
 * client tests call operations that fail with their own name, and failureOf() turns each
 * asynchronous call into a plain optional message by blocking on a local event loop. For
 * cancellation, recordTokens() wraps the operations first, the record is then bound to a token,
 * and the tokens noted during the calls must all follow one source.
 */
#include "V3APIClient/V3APICancellation.h"
#include "V3APIClient/V3APIClient.h"
#include "V3APIClient/V3APIError.h"

#include "Core/Environment/Localized.h"

#include <QtTest>

namespace {
using Case = V3APIError::Case;

// Blocks until the task ends and gives the exception's text, or nullopt when it finished normally.
// The task's value is dropped, so one helper serves every result type.
template <typename T> std::optional<QString> failureOf(QCoro::Task<T> task)
{
    std::optional<QString> message;
    QEventLoop loop;
    bool done = false;
    // The frame owns the task; its result (or exception) lands in `message`.
    [](QCoro::Task<T> t, std::optional<QString> *out, bool *finished, QEventLoop *l) -> QCoro::Task<> {
        // The task and the pointers come in as parameters because the closure is a temporary:
        // captures would die with the statement, while parameters live on in the coroutine frame.
        // The pointers stay valid since failureOf() returns after this body has set the flag.
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            *out = QString::fromUtf8(e.what());
        }
        *finished = true;
        l->quit();
    }(std::move(task), &message, &done, &loop);
    // A task that never suspends has already called quit() by now, and quitting a loop that isn't
    // running does nothing. Entering exec() then would wait forever, hence the flag.
    if (!done)
        loop.exec();
    return message;
}

// Notes the scope's token of every call before handing it on.
template <typename R, typename... Args>
void recordTokens(std::function<R(Args...)> &operation, std::shared_ptr<QList<CancellationToken>> seen)
{
    // The init-capture copies the old function before the assignment replaces it; capturing the
    // operation by reference would make the wrapper call itself. The list is shared so that copies
    // of the record still write to the same one.
    operation = [inner = operation, seen](Args... args) {
        seen->append(TaskCancellation::current());
        return inner(std::forward<Args>(args)...);
    };
}

// Local ids are fresh for every new value, so equal copies come from one original.
const V3Project baseProject;

// Two results with the same name compare equal because both copy the ids of baseProject; a
// V3Project built here would get fresh ids and differ every time.
V3PersistedProjectResponse persisted(const QString &name)
{
    V3PersistedProjectResponse p;
    p.project = baseProject;
    p.project.name = name;
    p.remoteId = QStringLiteral("r1");
    return p;
}
} // namespace

// QTest runs each private slot as a test, and texts_data() supplies the rows for texts() through
// its name.
class TestV3APIClient : public QObject {
    Q_OBJECT

private slots:
    void texts_data()
    {
        // The case travels as an int, a built-in metatype, and texts() casts it back.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("conflict") << int(Case::conflict) << "Project was modified on another device";
        QTest::newRow("limit") << int(Case::projectLimitReached)
                               << "You've reached your project limit. Upgrade to save more.";
        QTest::newRow("quota") << int(Case::downloadQuotaExceeded)
                               << "You've used all your downloads. Upgrade to download more.";
        QTest::newRow("network") << int(Case::networkError) << "Network connection failed";
        QTest::newRow("invalid") << int(Case::invalidRequest) << "Invalid request parameters";
        QTest::newRow("noData") << int(Case::noData) << "No data received";
        QTest::newRow("parsing") << int(Case::parsingError) << "Failed to parse response";
        QTest::newRow("unauthorized") << int(Case::unauthorized) << "Unauthorized access";
        QTest::newRow("update") << int(Case::needUpdateVersion) << "App update required";
        QTest::newRow("server") << int(Case::serverError) << "Server error occurred";
        QTest::newRow("notFound") << int(Case::notFound) << "Resource not found";
        QTest::newRow("duplicate") << int(Case::duplicateRequest)
                                   << QString::fromUtf8("A save is already in progress — please try again");
        QTest::newRow("gone") << int(Case::projectGone)
                              << "This project was deleted on another device or through another process";
        QTest::newRow("unknown") << int(Case::unknown) << "An unknown error occurred";
    }
    void texts()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        // English whatever the app language.
        for (bool japanese : {false, true}) {
            Localization::setResolver([japanese] { return japanese; });
            const V3APIError e(static_cast<Case>(kind));
            QCOMPARE(e.errorDescription(), text);
            QCOMPARE(QString::fromUtf8(e.what()), text);
        }
        // The resolver is global state, so the test's lambda is taken out again before other tests
        // run.
        Localization::setResolver({});
    }

    // Pins the dash as one character: it is one UTF-16 unit but three UTF-8 bytes, so 48 units
    // become 47 + 3 = 50 bytes. A hyphen in its place would give 48 for both.
    void duplicateTextLength()
    {
        const QString t = V3APIError(Case::duplicateRequest).errorDescription();
        QCOMPARE(t.size(), 48);
        QCOMPARE(t.toUtf8().size(), 50);
    }

    // Equality takes in the case and its payload. Each unequal pair differs in one thing: the
    // presence or name of the project, the last argument, or the case with the same numbers.
    void equality()
    {
        QVERIFY(V3APIError::conflict(std::nullopt) == V3APIError::conflict(std::nullopt));
        QVERIFY(V3APIError::conflict(persisted("a")) == V3APIError::conflict(persisted("a")));
        QVERIFY(V3APIError::conflict(std::nullopt) != V3APIError::conflict(persisted("a")));
        QVERIFY(V3APIError::conflict(persisted("a")) != V3APIError::conflict(persisted("b")));
        QVERIFY(V3APIError::projectLimitReached(3, 3, std::nullopt) != V3APIError::projectLimitReached(3, 3, "stripe"));
        QVERIFY(V3APIError::projectLimitReached(3, 3, std::nullopt)
                != V3APIError::downloadQuotaExceeded(3, 3, std::nullopt));
        QVERIFY(V3APIError::projectLimitReached(3, 3, "x") == V3APIError::projectLimitReached(3, 3, "x"));
        QVERIFY(V3APIError(Case::notFound) != V3APIError(Case::projectGone));
        QVERIFY(V3APIError(Case::networkError) == V3APIError(Case::networkError));
        // The values never show in the text.
        QVERIFY(!V3APIError::projectLimitReached(7, 9, "x").errorDescription().contains('7'));
        // The first argument is the one read back as needed; unequal numbers (5 and 1) make a swap
        // show up.
        QCOMPARE(V3APIError::downloadQuotaExceeded(5, 1, std::nullopt).asDownloadQuotaExceeded()->needed, 5);
    }

    void testValueFailsEveryOperationByName()
    {
        const V3APIClient c = V3APIClient::unimplemented();
        QCOMPARE(failureOf(c.getTags()), std::optional<QString>("Unimplemented: 'V3APIClient.getTags'"));
        QCOMPARE(failureOf(c.getSamples({}, std::nullopt, std::nullopt)),
                 std::optional<QString>("Unimplemented: 'V3APIClient.getSamples'"));
        QCOMPARE(failureOf(c.logout()), std::optional<QString>("Unimplemented: 'V3APIClient.logout'"));
        QCOMPARE(failureOf(c.permanentlyDeleteProject("id", "tag")),
                 std::optional<QString>("Unimplemented: 'V3APIClient.permanentlyDeleteProject'"));
        // The preview record is checked too: saving fails there with the same kind of message.
        QCOMPARE(failureOf(V3APIClient::preview().saveProject(V3Project{})),
                 std::optional<QString>("Unimplemented: 'V3APIClient.saveProject'"));
    }

    // Each operation of a bound record runs in the token's scope, with no scope of the caller's.
    void aBoundClientCarriesTheTokenToEveryOperation()
    {
        auto seen = std::make_shared<QList<CancellationToken>>();
        V3APIClient c = V3APIClient::unimplemented();
        // Each operation has its own signature, so the lambda is generic, and it takes a reference
        // to replace the member inside the record.
        const auto record = [&seen](auto &operation) { recordTokens(operation, seen); };
        record(c.getTags);
        record(c.createProject);
        record(c.updateProject);
        record(c.getSamples);
        record(c.searchStemsByQuery);
        record(c.getUserStatus);
        record(c.getVorlDownloadUsage);
        record(c.recordVorlDownload);
        record(c.token);
        record(c.logout);
        record(c.getGenreGroupsBpmsKeys);
        record(c.listProjects);
        record(c.saveProject);
        record(c.getProject);
        record(c.replaceProject);
        record(c.forceReplaceProject);
        record(c.deleteProject);
        record(c.forceDeleteProject);
        record(c.permanentlyDeleteProject);

        CancellationSource source;
        // Binding comes after the recording wrappers are in place, so they run inside the scope
        // that the bound operation sets up.
        const V3APIClient bound = V3APICancellation::bind(c, source.token());
        // The failures are ignored here: each stub throws, but its wrapper has noted the token by
        // then.
        failureOf(bound.getTags());
        failureOf(bound.createProject({}));
        failureOf(bound.updateProject({}));
        failureOf(bound.getSamples({}, 1, 2));
        failureOf(bound.searchStemsByQuery({}));
        failureOf(bound.getUserStatus());
        failureOf(bound.getVorlDownloadUsage());
        failureOf(bound.recordVorlDownload(V3VorlDownloadKind::stems, 1, std::nullopt));
        failureOf(bound.token({}));
        failureOf(bound.logout());
        failureOf(bound.getGenreGroupsBpmsKeys());
        failureOf(bound.listProjects(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
        failureOf(bound.saveProject({}));
        failureOf(bound.getProject("r"));
        failureOf(bound.replaceProject("r", {}, "e"));
        failureOf(bound.forceReplaceProject("r", {}, "e"));
        failureOf(bound.deleteProject("r", "e"));
        failureOf(bound.forceDeleteProject("r", "e"));
        failureOf(bound.permanentlyDeleteProject("r", "e"));
        // One token for each of the 19 wrapped operations. A new operation needs a record line, a
        // call and a higher count here.
        QCOMPARE(seen->size(), 19);
        QVERIFY(!TaskCancellation::current().isCancelled());
        // Cancelling after the calls shows that each noted token is tied to this source; one from
        // another scope would stay uncancelled. The index in a failure follows the call order, so
        // 0 is getTags and 18 is permanentlyDeleteProject.
        source.cancel();
        for (qsizetype i = 0; i < seen->size(); ++i)
            QVERIFY2(seen->at(i).isCancelled(), qPrintable(QString::number(i)));
        // The record it came from is left as it was.
        failureOf(c.getTags());
        // The last entry is now the twentieth, noted by the unbound call just above, after the
        // source was cancelled.
        QVERIFY(!seen->last().isCancelled());
    }

    void replacingOneOperationKeepsTheOthersFailing()
    {
        V3APIClient c = V3APIClient::unimplemented();
        c.getUserStatus = []() -> QCoro::Task<V3UserResponse> {
            V3UserResponse u;
            u.email = QStringLiteral("a@example.com");
            co_return u;
        };
        // nullopt means that the replacement ran to its end without an exception.
        QCOMPARE(failureOf(c.getUserStatus()), std::nullopt);
        QCOMPARE(failureOf(c.getVorlDownloadUsage()),
                 std::optional<QString>("Unimplemented: 'V3APIClient.getVorlDownloadUsage'"));
    }
};

// The macro creates a QCoreApplication, which the event loops in failureOf() need, but no GUI. The
// moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestV3APIClient)
#include "tst_V3APIClient.moc"
