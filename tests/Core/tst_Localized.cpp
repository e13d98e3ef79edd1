/*
 * Checks how the app picks between English and Japanese text, and how enum cases turn into their
 * raw strings and back. A test installs a resolver function that answers whether Japanese is
 * wanted, and both the text lookup and the language code follow it. The resolver is state shared
 * by the whole process, so it is reset after each test.
 */
#include "Core/Entity/RawValue.h"
#include "Core/Environment/Localized.h"

#include <QtTest>

namespace {
enum class Fruit { apple, pear };
}
template <> struct RawValues<Fruit> {
    // The raw text of pear differs from its identifier on purpose, so a conversion that used the
    // identifier would fail.
    static constexpr std::array cases{std::pair{Fruit::apple, "apple"}, std::pair{Fruit::pear, "pear_x"}};
};

class TestLocalized : public QObject {
    Q_OBJECT

private slots:
    // Without this the process would keep a resolver that refers to a local variable of a finished
    // test.
    void cleanup() { Localization::setResolver({}); }

    void picksByResolvedLanguage_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::newRow("english") << false << "Save"
                                 << "en";
        QTest::newRow("japanese") << true << "保存"
                                  << "ja";
    }
    void picksByResolvedLanguage()
    {
        QFETCH(bool, japanese);
        QFETCH(QString, text);
        QFETCH(QString, code);
        Localization::setResolver([japanese] { return japanese; });
        QCOMPARE(Localization::localized("Save", "保存"), text);
        QCOMPARE(Localization::languageCode(), code);
    }

    void followsAChangeAtTheNextCall()
    {
        bool japanese = false;
        // Capturing by reference lets the test switch the answer without installing a new
        // resolver; a cached language would fail the second comparison.
        Localization::setResolver([&] { return japanese; });
        QCOMPARE(Localization::localized("a", "あ"), QString("a"));
        japanese = true;
        QCOMPARE(Localization::localized("a", "あ"), QString("あ"));
    }

    void rawValues()
    {
        QCOMPARE(rawValue(Fruit::pear), QString("pear_x"));
        QCOMPARE(fromRawValue<Fruit>("pear_x"), std::optional(Fruit::pear));
        // Only the exact raw text matches: neither the identifier nor another letter case is
        // accepted.
        QCOMPARE(fromRawValue<Fruit>("pear"), std::nullopt);
        QCOMPARE(fromRawValue<Fruit>("Apple"), std::nullopt);
        // Being constexpr, this line also proves at compile time that the list of cases needs no
        // run-time setup.
        constexpr auto all = allCases<Fruit>();
        QCOMPARE(all.size(), 2u);
        QCOMPARE(all[0], Fruit::apple);
    }
};

QTEST_GUILESS_MAIN(TestLocalized)
#include "tst_Localized.moc"
