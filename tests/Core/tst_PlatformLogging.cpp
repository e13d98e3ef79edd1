/*
 * Checks the text of error records, the category they are logged under, what redaction leaves
 * readable, and how a plan string from the API maps to a Plan. Tests that look at log output
 * install a Qt message handler that fills two file-level variables, make one call, and put the
 * previous handler back before comparing.
 */
#include "Core/Client/Plan.h"
#include "Core/Environment/BundleIdentifier.h"
#include "Core/Logging/Logging.h"

#include <QtTest>

namespace {
// File-level because a Qt message handler is a plain function pointer and cannot carry captured
// state.
QStringList captured;
QString capturedCategory;
void capture(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    captured.append(message);
    capturedCategory = QString::fromUtf8(context.category);
}
} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)

class TestPlatformLogging : public QObject {
    Q_OBJECT

private slots:
    // Runs before each data row too, so the size checks count one row's messages. capturedCategory
    // keeps its old value until the next message.
    void init() { captured.clear(); }

    void errorRecordFormat()
    {
        // Must stay directly above the errorRecord call: the record carries the caller's line, and
        // +1 is right only while nothing stands between the two.
        const int line = __LINE__ + 1;
        const QString record = Logging::errorRecord(QStringLiteral("The network connection was lost."));
        const QStringList parts = record.split('\n');
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[1], QString("The network connection was lost."));
        QVERIFY2(parts[0].startsWith(QString("tst_PlatformLogging.cpp:%1 #").arg(line)), qPrintable(parts[0]));
        QVERIFY(parts[0].contains("errorRecordFormat"));
    }

    void logErrorWritesTheRecordToItsCategory()
    {
        // With an empty identifier the subsystem is com.melvaron.core, the prefix expected below.
        setBundleIdentifier({});
        const QLoggingCategory &category = Logging::category(Logging::subsystem(), "ErrorHandler");
        QCOMPARE(QString(category.categoryName()), QString("com.melvaron.core.ErrorHandler"));
        QCOMPARE(&Logging::category("com.melvaron.core", "ErrorHandler"), &category); // made once
        setBundleIdentifier("com.melvaron.app");
        QCOMPARE(QString(Logging::category(Logging::subsystem(), "v3-logging-middleware").categoryName()),
                 QString("com.melvaron.app.v3-logging-middleware"));
        setBundleIdentifier({});

        // The handler is restored before any QCOMPARE, since a failed compare returns at once and
        // would leave capture installed for later tests.
        const auto previous = qInstallMessageHandler(capture);
        Logging::logError(category, "boom");
        qInstallMessageHandler(previous);
        QCOMPARE(captured.size(), 1);
        QCOMPARE(capturedCategory, QString("com.melvaron.core.ErrorHandler"));
        QVERIFY(captured[0].endsWith("\nboom"));
    }

    void redaction()
    {
        QCOMPARE(Logging::redacted(QStringLiteral("Bearer secret-token")), QString("<private>"));
        // The URL overload keeps scheme, host, port and path, and drops user info, query and
        // fragment.
        const QString url = Logging::redacted(QUrl("https://user:pw@host.example:8443/oauth/callback?code=abc#frag"));
        QCOMPARE(url, QString("https://host.example:8443/oauth/callback"));
    }

    void planFromAPIValue_data()
    {
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<int>("plan");
        QTest::addColumn<bool>("logged");
        QTest::newRow("none") << std::optional<QString>() << int(Plan::free) << false;
        QTest::newRow("empty") << std::optional<QString>("") << int(Plan::free) << false;
        QTest::newRow("free") << std::optional<QString>("free") << int(Plan::free) << false;
        QTest::newRow("pro") << std::optional<QString>("artist_pro") << int(Plan::artistPro) << false;
        QTest::newRow("unlimited") << std::optional<QString>("artist_unlimited") << int(Plan::artistUnlimited) << false;
        // Matching is case-sensitive: a near miss becomes free and is logged, while a missing or
        // empty value becomes free silently.
        QTest::newRow("case differs") << std::optional<QString>("Artist_Pro") << int(Plan::free) << true;
        QTest::newRow("unknown") << std::optional<QString>("artist_starter") << int(Plan::free) << true;
    }
    void planFromAPIValue()
    {
        QFETCH(std::optional<QString>, value);
        QFETCH(int, plan);
        QFETCH(bool, logged);
        const auto previous = qInstallMessageHandler(capture);
        // The leading :: is needed because this test method has the same name and hides the free
        // function.
        const Plan result = ::planFromAPIValue(value);
        qInstallMessageHandler(previous);
        QCOMPARE(int(result), plan);
        QCOMPARE(captured.size(), logged ? 1 : 0);
        if (logged)
            QCOMPARE(captured[0], QString("Unrecognized plan tier '%1' from /me; defaulting to .free").arg(*value));
        QCOMPARE(allCases<Plan>()[1], Plan::artistPro);
    }
};

QTEST_GUILESS_MAIN(TestPlatformLogging)
#include "tst_PlatformLogging.moc"
