#include "app/Shell/ContentViewModel.h"

#include "Core/Notification/NotificationCenter.h"

ContentViewModel::ContentViewModel(QObject *parent) : QObject(parent)
{
    // Posted by the project list; no project is open while the list shows.
    NotificationCenter::defaultCenter().observe(Notifications::navigateToCreateProjectTab, this,
                                                [this](const Notification &) {
                                                    if (m_selectedItem == SidebarItem::projects)
                                                        select(SidebarItem::create);
                                                });
}

QString ContentViewModel::selectedItemRaw() const
{
    return m_selectedItem ? rawValue(*m_selectedItem) : QString();
}

QString ContentViewModel::appDisplayName() { return QStringLiteral("MELVARON Vorl"); }

void ContentViewModel::select(const QString &rawItem) { select(fromRawValue<SidebarItem>(rawItem)); }

void ContentViewModel::select(std::optional<SidebarItem> item)
{
    if (item == m_selectedItem)
        return;
    m_selectedItem = item;
    emit selectedItemChanged();
}
