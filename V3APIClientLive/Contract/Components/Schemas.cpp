/*
 * Implements the copy-on-write handle around a sample's shared record.
 */
#include "V3APIClientLive/Contract/Components/Schemas.h"

namespace V3APIContract::Components::Schemas {

Sample::Sample()
    : m_storage(std::make_shared<Storage>())
{
}

Sample::Sample(Storage storage)
    : m_storage(std::make_shared<Storage>(std::move(storage)))
{
}

Sample::Storage &Sample::mutableStorage()
{
    // A count of 2 or more means another Sample still reads this record, so it stays untouched.
    if (m_storage.use_count() > 1)
        m_storage = std::make_shared<Storage>(*m_storage);
    return *m_storage;
}

bool Sample::operator==(const Sample &other) const
{
    return m_storage == other.m_storage || *m_storage == *other.m_storage;
}

} // namespace V3APIContract::Components::Schemas
