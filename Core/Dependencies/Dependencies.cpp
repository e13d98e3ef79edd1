/*
 * Swaps whole value maps: override copies the map before the change runs and the Scope puts that
 * copy back, which also drops values first built inside the scope, so nested scopes must end in
 * reverse order.
 */
#include "Core/Dependencies/Dependencies.h"

#include <QString>

Dependencies &Dependencies::current()
{
    static Dependencies instance;
    return instance;
}

Dependencies::Scope Dependencies::override(const std::function<void(Dependencies &)> &change)
{
    Dependencies &d = current();
    std::map<std::type_index, std::any> saved;
    {
        std::lock_guard lock(d.m_mutex);
        saved = d.m_values;
    }
    // Runs unlocked, because set() takes the same non-recursive mutex.
    change(d);
    return Scope(std::move(saved));
}

Dependencies::Scope::~Scope()
{
    if (!m_active)
        return;
    Dependencies &d = current();
    std::lock_guard lock(d.m_mutex);
    d.m_values = std::move(m_saved);
}

void Dependencies::useTestValues()
{
    current().m_testValues.store(true);
}

UnimplementedError::UnimplementedError(const char *operation)
    : std::logic_error(QStringLiteral("Unimplemented: '%1'").arg(QString::fromUtf8(operation)).toStdString())
{
}
