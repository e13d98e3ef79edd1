#include "Core/Client/KeyChainClient.h"

#include "NoSecretService.h"
#include "tests/support/RunTask.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

// Without any secret store the token must stay in memory only: QtKeychain's
// plaintext fallback would write it into a settings file.
class TestPlatformKeyChainNoService : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        testing::useNoSecretService(m_home);
        // A KDE 4 session makes QtKeychain use the wallet over D-Bus, the one
        // path where it falls back to a plaintext settings file when allowed.
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        qputenv("KDE_SESSION_VERSION", "4");
        QCoreApplication::setOrganizationName("MelvaronKeyChainTest");
        QCoreApplication::setApplicationName("NoService");
    }

    void tokenIsNeverWrittenInTheClear()
    {
        const V3TokenResponse token{.accessToken = "plain-secret-access-token", .tokenType = "Bearer"};
        const KeyChainClient keyChain = KeyChainClient::live();
        runTask(keyChain.saveToken(token));
        // This run still has it in memory...
        QCOMPARE(runTask(keyChain.loadToken()), std::optional(token));
        // ...but nothing was stored: a new client finds nothing...
        QCOMPARE(runTask(KeyChainClient::live().loadToken()), std::nullopt);
        // ...and no file anywhere under the home holds the secret.
        QDirIterator it(m_home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains("plain-secret-access-token"), qPrintable(f.fileName()));
        }
    }
};

QTEST_GUILESS_MAIN(TestPlatformKeyChainNoService)
#include "tst_PlatformKeyChainNoService.moc"
