/*
 * Keeps one current cancellation token per thread; nested scopes swap theirs in and restore the
 * previous one.
 */
#include "Core/Task/CancellationScope.h"

namespace TaskCancellation {

namespace {
thread_local CancellationToken currentToken;
}

CancellationToken current()
{
    return currentToken;
}

Scope::Scope(CancellationToken token)
    : m_previous(std::exchange(currentToken, std::move(token)))
{
}

Scope::~Scope()
{
    currentToken = std::move(m_previous);
}

} // namespace TaskCancellation
