/*
 * Checks that userText finds a message fit for display beneath nested wrappers, and otherwise
 * gives a general text in the current language. The language comes from a resolver set globally,
 * so init() installs one before each test and cleanup() removes it afterwards.
 */
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Environment/Localized.h"
#include "Core/Error/UserText.h"
#include "Core/Error/WrappingError.h"

#include <QtTest>

#include <stdexcept>

namespace {
class Wrapper : public std::runtime_error, public WrappingError {
public:
    explicit Wrapper(std::exception_ptr inner)
        : std::runtime_error("wrapper with request details")
        , m_inner(inner)
    {
    }
    std::exception_ptr wrappedError() const override { return m_inner; }

private:
    std::exception_ptr m_inner;
};

// Depth 0 returns the error untouched; depth 2 gives a Wrapper around a Wrapper around it.
std::exception_ptr wrapped(std::exception_ptr inner, int depth)
{
    for (int i = 0; i < depth; ++i)
        inner = std::make_exception_ptr(Wrapper(inner));
    return inner;
}

const QString general = QStringLiteral("An unknown error occurred.");
const QString generalJapanese = QStringLiteral("不明なエラーが発生しました。");
} // namespace

Q_DECLARE_METATYPE(std::exception_ptr)

class TestUserText : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        Localization::setResolver([] { return false; });
    }
    void cleanup() { Localization::setResolver({}); }

    void findsTheUserTextAtAnyDepth_data()
    {
        QTest::addColumn<int>("depth");
        QTest::newRow("bare") << 0;
        QTest::newRow("wrapped once") << 1;
        QTest::newRow("wrapped three times") << 3;
    }
    void findsTheUserTextAtAnyDepth()
    {
        QFETCH(int, depth);
        // The URL has a query so that the expected text can show it being cut off.
        const TrackAudioFileFetcher::FetcherError fetcher(TrackAudioFileFetcher::FetcherError::Kind::failedToDownload,
                                                          QUrl("https://host/a.wav?token=secret"), "timed out");
        QCOMPARE(userText(wrapped(std::make_exception_ptr(fetcher), depth)),
                 QStringLiteral("Failed to download https://host/a.wav: timed out"));
    }

    void otherErrorsShowTheGeneralText_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::newRow("standard exception") << std::make_exception_ptr(std::runtime_error("GET /me?token=secret"));
        QTest::newRow("wrapper of a standard exception")
            << wrapped(std::make_exception_ptr(std::runtime_error("details")), 2);
        // A thrown int does not derive from std::exception, so a handler for that type alone would
        // miss it.
        QTest::newRow("not an exception") << std::make_exception_ptr(42);
        QTest::newRow("no error") << std::exception_ptr();
    }
    void otherErrorsShowTheGeneralText()
    {
        QFETCH(std::exception_ptr, error);
        QCOMPARE(userText(error), general);
        // The same error now gives the Japanese text, so the language is looked up at each call
        // and not stored with the error.
        Localization::setResolver([] { return true; });
        QCOMPARE(userText(error), generalJapanese);
    }
};

QTEST_GUILESS_MAIN(TestUserText)
#include "tst_UserText.moc"
