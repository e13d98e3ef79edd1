// The live analytics client: what reaches the local file, and a missing or
// broken configuration keeping analytics off.
#include "app/Analytics/LocalAnalytics.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Reads one JSON object per line. A file that can't be opened gives an empty list, the same as an
// empty file, while a malformed line becomes an empty object and so still upsets a comparison.
QList<QJsonObject> records(const QString &path)
{
    QList<QJsonObject> result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // A newline after the last record leaves an empty final piece: "a\nb\n" splits into three.
    // Without the check below, that piece would count as an extra, empty record.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty()) {
            QJsonObject object = QJsonDocument::fromJson(line).object();
            // The time changes from run to run; without it, whole records can be compared with
            // fixed ones.
            object.remove(QStringLiteral("time"));
            result << object;
        }
    return result;
}

// The local QFile closes on return, so the text is flushed before the caller loads the path.
QString writeConfiguration(const QTemporaryDir &dir, const QByteArray &text)
{
    const QString path = dir.filePath(QStringLiteral("analytics.json"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}
} // namespace

class tst_LocalAnalytics : public QObject {
    Q_OBJECT

private slots:
    void theShippedConfigurationLoads()
    {
        const auto configuration = AnalyticsConfiguration::load(LocalAnalytics::configurationResource);
        // A failed check returns from the test, so the dereference below is reached only with a
        // value.
        QVERIFY(configuration);
        QVERIFY(configuration->enabled);
    }

    void recordsReachTheFile()
    {
        QTemporaryDir dir;
        // The limit, 1,048,576 bytes, is far above what these few calls write, so no record is
        // lost to it.
        const AnalyticsConfiguration configuration{
            .enabled = true, .storeFileName = "events.jsonl", .maximumStoreBytes = 1 << 20};
        const AnalyticsClient client = LocalAnalytics::make(configuration, dir.path());
        client.track(AnalyticsEvent::Login{});
        client.logScreenView(AnalyticsScreen::loopEditor);
        client.setUserID(QStringLiteral("41"));
        client.setUserID(std::nullopt);
        client.setUserProperty(AnalyticsUserProperty::appLanguage, QStringLiteral("system"));
        client.setUserProperty(AnalyticsUserProperty::appLanguage, std::nullopt);

        // Read while the client is still alive and without waiting, so each call must have written
        // its record before returning.
        const QList<QJsonObject> got = records(dir.filePath(QStringLiteral("events.jsonl")));
        const QList<QJsonObject> expected{
            QJsonObject{{"event", "login"}}, // no parameters at all, not an empty map
            QJsonObject{{"event", "screen_view"}, {"parameters", QJsonObject{{"screen_name", "loop_editor"}}}},
            QJsonObject{{"userID", "set"}},
            QJsonObject{{"userID", "cleared"}},
            QJsonObject{{"userProperty", "app_language"}, {"value", "system"}},
            QJsonObject{{"userProperty", "app_language"}, {"value", QJsonValue::Null}},
        };
        // Order, count and every field except the time must match. For the user ID this means just
        // "set" or "cleared", with no field holding the value.
        QCOMPARE(got, expected);
        QVERIFY(!QFile(dir.filePath(QStringLiteral("events.jsonl"))).readAll().contains("41"));
    }

    void instanceIDIsKeptAcrossLaunches()
    {
        QTemporaryDir dir;
        const AnalyticsConfiguration configuration{
            .enabled = true, .storeFileName = "events.jsonl", .maximumStoreBytes = 1 << 20};
        // This client is a temporary, destroyed before the next one is made on the same directory,
        // which stands in for a relaunch.
        const std::optional<QString> first = LocalAnalytics::make(configuration, dir.path()).appInstanceID();
        QVERIFY(first && !first->isEmpty());
        QCOMPARE(LocalAnalytics::make(configuration, dir.path()).appInstanceID(), first);
    }

    void theFileStartsOverAtItsLimit()
    {
        QTemporaryDir dir;
        const AnalyticsConfiguration configuration{
            .enabled = true, .storeFileName = "events.jsonl", .maximumStoreBytes = 400};
        const AnalyticsClient client = LocalAnalytics::make(configuration, dir.path());
        // Even {"event":"screen_view"} alone takes 23 bytes, so 50 records need over 1,150 and
        // must run into the 400-byte limit.
        for (int i = 0; i < 50; ++i)
            client.logScreenView(AnalyticsScreen::create);
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("events.jsonl"))).size() <= 400);
        // A missing file has size 0 and would pass the size check; this one requires a readable
        // record to remain.
        QVERIFY(!records(dir.filePath(QStringLiteral("events.jsonl"))).isEmpty());
    }

    void badConfigurationKeepsAnalyticsOff_data()
    {
        QTest::addColumn<QByteArray>("text"); // "" : no file
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{");
        // The three known keys are valid here, so the extra one alone must cause the rejection.
        QTest::newRow("unknown key") << QByteArray(
            "{\"enabled\":true,\"storeFileName\":\"a\",\"maximumStoreBytes\":10,\"endpoint\":\"x\"}");
        QTest::newRow("path outside the data directory")
            << QByteArray("{\"enabled\":true,\"storeFileName\":\"../a\",\"maximumStoreBytes\":10}");
        QTest::newRow("wrong type") << QByteArray(
            "{\"enabled\":\"yes\",\"storeFileName\":\"a\",\"maximumStoreBytes\":10}");
    }
    void badConfigurationKeepsAnalyticsOff()
    {
        QFETCH(QByteArray, text);
        QTemporaryDir dir;
        const QString path =
            text.isEmpty() ? dir.filePath(QStringLiteral("absent.json")) : writeConfiguration(dir, text);
        const auto configuration = AnalyticsConfiguration::load(path);
        QVERIFY(!configuration);
        const QString store = dir.filePath(QStringLiteral("store"));
        const AnalyticsClient client = LocalAnalytics::make(configuration, store);
        client.track(AnalyticsEvent::Login{});
        // The test never creates this subdirectory, so its presence would show that the client had
        // touched the disk.
        QVERIFY(!QDir(store).exists());
    }
};

QTEST_GUILESS_MAIN(tst_LocalAnalytics)
#include "tst_LocalAnalytics.moc"
