#pragma once

// An error that carries the error it was caused by (the HTTP layer wraps a
// middleware's failure this way). Lets code below that layer find the cause
// without knowing the wrapper's type.

#include <exception>
#include <optional>
#include <utility>

class WrappingError {
public:
    virtual ~WrappingError() = default;
    virtual std::exception_ptr wrappedError() const = 0;
};

// What `read` gives of the first error of type E in the chain starting at `error`, bare or
// wrapped at any depth; nothing when the chain holds none. E may be abstract.
template <typename E, typename Read> auto readWrapped(const std::exception_ptr &error, Read read)
    -> std::optional<decltype(read(std::declval<const E &>()))>
{
    std::exception_ptr current = error;
    while (current) {
        try {
            std::rethrow_exception(current);
        } catch (const E &e) {
            return read(e);
        } catch (const WrappingError &w) {
            current = w.wrappedError();
            continue;
        } catch (...) {
        }
        break;
    }
    return std::nullopt;
}

// A copy of the first error of type E in the chain starting at `error`, bare or
// wrapped at any depth; nothing when the chain holds none.
template <typename E> std::optional<E> findWrapped(const std::exception_ptr &error)
{
    return readWrapped<E>(error, [](const E &e) { return e; });
}
