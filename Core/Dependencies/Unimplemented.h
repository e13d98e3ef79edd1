#pragma once

// Test values of client records: every operation fails with
// "Unimplemented: 'Client.operation'". An operation that returns a
// QCoro::Task throws inside the task, as a real failure would.
//
//   KeyChainClient KeyChainClient::unimplemented()
//   {
//       return {.loadToken = ::unimplemented<decltype(loadToken)>("KeyChainClient.loadToken"), ...};
//   }

#include "Core/Dependencies/Dependencies.h"

#include <QCoroTask>

#include <functional>

namespace detail {

template <typename R> struct UnimplementedResult {
    template <typename... Args> static std::function<R(Args...)> make(const char *operation)
    {
        return [operation](Args...) -> R { throw UnimplementedError(operation); };
    }
};

template <typename T> struct Thrower {
    const char *operation;
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    T await_resume() const { throw UnimplementedError(operation); }
};

template <typename T> QCoro::Task<T> failingTask(const char *operation)
{
    if constexpr (std::is_void_v<T>)
        co_await Thrower<void>{operation};
    else
        co_return co_await Thrower<T>{operation};
}

template <typename T> struct UnimplementedResult<QCoro::Task<T>> {
    template <typename... Args> static std::function<QCoro::Task<T>(Args...)> make(const char *operation)
    {
        return [operation](Args...) { return failingTask<T>(operation); };
    }
};

template <typename F> struct UnimplementedFunction;
template <typename R, typename... Args> struct UnimplementedFunction<std::function<R(Args...)>> {
    static std::function<R(Args...)> make(const char *operation)
    {
        return UnimplementedResult<R>::template make<Args...>(operation);
    }
};

} // namespace detail

// `operation` must outlive the value (a string literal).
template <typename F> F unimplemented(const char *operation)
{
    return detail::UnimplementedFunction<F>::make(operation);
}
