// The service as the app's HTTP stack meets it: Qt Network requests, including the shapes that
// a hand-written client would not send (an empty POST, PATCH, a dropped connection).

#include "DevServiceProcess.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

// These tests drive one running service through QNetworkAccessManager and check the statuses,
// headers and JSON that come back. A single process and one signed-in token serve the whole run,
// so state left by one slot is still there for the next. Each request passes through finished(),
// which turns Qt's asynchronous reply into a blocking call, and the result is held in a
// unique_ptr.
class tst_QtClient : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DevServiceProcess> service;
    QString token;
    QNetworkAccessManager network;

    QNetworkRequest request(const QString &path) const
    {
        QNetworkRequest r(QUrl(service->baseUrl() + path));
        r.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        // A redirect is followed only within the same scheme, host and port, so the bearer token
        // set above is not carried to another origin.
        r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        return r;
    }

    static QNetworkReply *finished(QNetworkReply *reply)
    {
        QSignalSpy spy(reply, &QNetworkReply::finished);
        // The spy exists before this check. A reply that is already finished will not emit again,
        // so waiting on it would use up the full 20 seconds. The wait also runs the event loop,
        // without which the reply makes no progress.
        if (!reply->isFinished())
            spy.wait(20000);
        return reply;
    }

    static int status(QNetworkReply *reply)
    {
        // Without an HTTP response the attribute is invalid and converts to 0, so a transport
        // failure can't match any expected status.
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

private slots:
    void initTestCase()
    {
        service = std::make_unique<DevServiceProcess>();
        token = service->signIn();
    }
    void cleanupTestCase() { service.reset(); }

    void logoutAsAnEmptyPost()
    {
        // Logging out with the shared token would make later slots fail with 401, so this slot
        // signs in for a token of its own. That is also why it can't use request().
        const QString other = service->signIn();
        QNetworkRequest r(QUrl(service->baseUrl() + "/api/internal/v3/mobile/logout"));
        r.setRawHeader("Authorization", "Bearer " + other.toUtf8());
        std::unique_ptr<QNetworkReply> reply(finished(network.post(r, QByteArray())));
        QCOMPARE(status(reply.get()), 200);
        std::unique_ptr<QNetworkReply> after(finished(network.get([&] {
            QNetworkRequest me(QUrl(service->baseUrl() + "/api/internal/v3/mobile/me"));
            me.setRawHeader("Authorization", "Bearer " + other.toUtf8());
            return me;
        }())));
        QCOMPARE(status(after.get()), 401);
    }

    void patchEchoesTheProject()
    {
        QNetworkRequest create = request("/api/internal/v3/mobile/projects");
        create.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
        create.setRawHeader("Accept-Language", "ja");
        std::unique_ptr<QNetworkReply> made(finished(network.post(create, R"({"genres":["citypop"]})")));
        QCOMPARE(status(made.get()), 200);
        const QJsonObject project = QJsonDocument::fromJson(made->readAll()).object().value("project").toObject();
        // Missing keys or an empty track list give undefined values along this chain, and in the
        // end an empty string, so a wrong shape fails the comparison instead of crashing.
        QCOMPARE(project.value("track_data")
                     .toObject()
                     .value("tracks")
                     .toArray()
                     .first()
                     .toObject()
                     .value("stem_name")
                     .toString(),
                 QStringLiteral("コード"));

        // QNetworkAccessManager has no call for PATCH. Reusing the create request keeps its token,
        // content type and language, so only the method and body differ from the POST.
        std::unique_ptr<QNetworkReply> patched(finished(
            network.sendCustomRequest(create, "PATCH", QJsonDocument(QJsonObject{{"project", project}}).toJson())));
        QCOMPARE(status(patched.get()), 200);
        QCOMPARE(QJsonDocument::fromJson(patched->readAll()).object().value("project").toObject().value("track_data"),
                 project.value("track_data"));
    }

    void droppedConnectionIsATransportError()
    {
        auto armed = service->client()->Post("/__test/faults",
                                             R"({"method":"GET","path":"/api/internal/v3/mobile/me","drop":true})",
                                             "application/json");
        QVERIFY(armed && armed->status == 200);
        std::unique_ptr<QNetworkReply> reply(finished(network.get(request("/api/internal/v3/mobile/me"))));
        QVERIFY(reply->error() != QNetworkReply::NoError);
        // Qt maps a 401 to this error. The app must be able to tell a lost connection from a
        // rejected token.
        QVERIFY(reply->error() != QNetworkReply::AuthenticationRequiredError);
        // The armed fault applies to one request: the same GET now succeeds with the same token.
        std::unique_ptr<QNetworkReply> next(finished(network.get(request("/api/internal/v3/mobile/me"))));
        QCOMPARE(status(next.get()), 200);
        QCOMPARE(next->header(QNetworkRequest::ContentTypeHeader).toString(),
                 QStringLiteral("application/json; charset=utf-8"));
    }

    void entityTagsTravelUnchanged()
    {
        QNetworkRequest create = request("/api/internal/v3/mobile/projects");
        create.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> made(finished(network.post(create, R"({"genres":["rock"]})")));
        const QJsonObject project = QJsonDocument::fromJson(made->readAll()).object().value("project").toObject();
        QNetworkRequest saveRequest = request("/api/internal/v3/mobile/projects/save");
        saveRequest.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        saveRequest.setRawHeader("Idempotency-Key", QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8());
        std::unique_ptr<QNetworkReply> saved(
            finished(network.post(saveRequest, QJsonDocument(QJsonObject{{"project", project}}).toJson())));
        QCOMPARE(status(saved.get()), 201);
        // The raw bytes are kept, quotes included, and go back in If-Match without any parsing or
        // trimming.
        const QByteArray tag = saved->rawHeader("ETag");
        const QString id =
            QJsonDocument::fromJson(saved->readAll()).object().value("project").toObject().value("id").toString();
        QNetworkRequest remove = request("/api/internal/v3/mobile/projects/" + id);
        remove.setRawHeader("If-Match", tag);
        std::unique_ptr<QNetworkReply> deleted(finished(network.deleteResource(remove)));
        QCOMPARE(status(deleted.get()), 204);
    }
};

QTEST_GUILESS_MAIN(tst_QtClient)
#include "tst_QtClient.moc"
