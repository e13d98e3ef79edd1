#pragma once

// An error that wraps another, as the HTTP layer wraps a middleware's failure.

#include "Core/Error/WrappingError.h"

#include <exception>
#include <stdexcept>

class Wrapper : public std::runtime_error, public WrappingError {
public:
    explicit Wrapper(std::exception_ptr inner)
        : std::runtime_error("wrapped")
        , m_inner(std::move(inner))
    {
    }
    std::exception_ptr wrappedError() const override { return m_inner; }

private:
    std::exception_ptr m_inner;
};
