// No Secret Service: the token cannot be kept and the next start asks to sign
// in again, so the user is told, once per run, through the toast manager.
#include "../Core/NoSecretService.h"
#include "tests/support/RunTask.h"

#include "Core/Client/KeyChainClient.h"
#include "Core/Environment/Localized.h"
#include "tests/support/Notices.h"
#include "app/Auth/TokenStorageNotice.h"

#include <QTemporaryDir>
#include <QtTest>

using testing::runTask;

class tst_TokenStorageNotice : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        notices::record();
        QVERIFY(m_home.isValid());
        testing::useNoSecretService(m_home);
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    void cleanup()
    {
        Localization::setResolver({});
        notices::clear();
    }

    void toldOncePerRun_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("en") << false << "sign in again";
        QTest::newRow("ja") << true << "もう一度サインイン";
    }
    void toldOncePerRun()
    {
        QFETCH(bool, japanese);
        QFETCH(QString, fragment);
        Localization::setResolver([japanese] { return japanese; });
        notices::clear();
        TokenStorageNotice notice; // one run
        const V3TokenResponse token{.accessToken = "access", .tokenType = "Bearer"};
        const KeyChainClient keyChain = KeyChainClient::live();
        runTask(keyChain.saveToken(token));
        QTRY_COMPARE(notices::count(), 1);
        const Notice toast = notices::all().constFirst();
        QCOMPARE(toast.style, Notice::Style::warning);
        QCOMPARE(toast.text, TokenStorageNotice::text());
        QVERIFY2(toast.text.contains(fragment), qPrintable(toast.text));
        QVERIFY(toast.text.contains(QStringLiteral("Secret Service")));

        // Signing in again in the same run says nothing new.
        runTask(KeyChainClient::live().saveToken(token));
        QTest::qWait(50);
        QCOMPARE(notices::count(), 1);
        // Signing out (deleting nothing) is no reason to tell.
        notices::clear();
        TokenStorageNotice nextRun;
        runTask(KeyChainClient::live().saveToken(std::nullopt));
        QTest::qWait(50);
        QCOMPARE(notices::count(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_TokenStorageNotice)
#include "tst_TokenStorageNotice.moc"
