/*
 * Checks that findWrapped digs a cause of the asked type out of an exception_ptr, whether it is
 * held directly or under one or two Wrapper layers. Each depth carries its own code, so a result
 * from the wrong exception would show. The second test pins the empty result.
 */
#include "Core/Error/WrappingError.h"
#include "tests/Core/WrappedError.h"

#include <QtTest>

#include <stdexcept>

namespace {
struct Cause {
    int code = 0;
};
} // namespace

class TestWrappingError : public QObject {
    Q_OBJECT

private slots:
    void findsTheCauseAtAnyDepth()
    {
        const auto bare = std::make_exception_ptr(Cause{1});
        QCOMPARE(findWrapped<Cause>(bare)->code, 1);
        const auto once = std::make_exception_ptr(Wrapper(std::make_exception_ptr(Cause{2})));
        QCOMPARE(findWrapped<Cause>(once)->code, 2);
        const auto twice =
            std::make_exception_ptr(Wrapper(std::make_exception_ptr(Wrapper(std::make_exception_ptr(Cause{3})))));
        QCOMPARE(findWrapped<Cause>(twice)->code, 3);
    }

    void nothingWhenTheChainHoldsNone()
    {
        // {} is a null exception_ptr, so the search must end quietly both here and at a Wrapper
        // that holds null.
        QVERIFY(!findWrapped<Cause>({}));
        QVERIFY(!findWrapped<Cause>(std::make_exception_ptr(std::runtime_error("other"))));
        QVERIFY(!findWrapped<Cause>(std::make_exception_ptr(Wrapper({}))));
        QVERIFY(!findWrapped<Cause>(std::make_exception_ptr(Wrapper(std::make_exception_ptr(std::logic_error("x"))))));
    }
};

QTEST_GUILESS_MAIN(TestWrappingError)
#include "tst_WrappingError.moc"
