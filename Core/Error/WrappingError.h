#pragma once

// An error that carries the error it was caused by (the HTTP layer wraps a
// middleware's failure this way). Lets code below that layer find the cause
// without knowing the wrapper's type.

#include <exception>
#include <optional>

class WrappingError {
public:
    virtual ~WrappingError() = default;
    virtual std::exception_ptr wrappedError() const = 0;
};

// A copy of the first error of type E in the chain starting at `error`, bare or
// wrapped at any depth; nothing when the chain holds none.
template <typename E> std::optional<E> findWrapped(const std::exception_ptr &error)
{
    std::exception_ptr current = error;
    while (current) {
        try {
            std::rethrow_exception(current);
        } catch (const E &e) {
            return e;
        } catch (const WrappingError &w) {
            current = w.wrappedError();
            continue;
        } catch (...) {
        }
        break;
    }
    return std::nullopt;
}
