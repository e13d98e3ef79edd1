#pragma once
// The main window's sidebar selection. The feature screens behind the three
// items are not built yet, so no project can be open and a change of item
// never needs the leave-project question.
#include "Core/Entity/RawValue.h"
#include "app/Shell/EditorViewAnalyticsCoordinator.h"
#include <QObject>
#include <QString>
#include <optional>

enum class SidebarItem { create, projects, profile };
template <> struct RawValues<SidebarItem> {
    static constexpr std::array cases{std::pair{SidebarItem::create, "create"},
                                      std::pair{SidebarItem::projects, "projects"},
                                      std::pair{SidebarItem::profile, "profile"}};
};

class ContentViewModel : public QObject {
    Q_OBJECT
    // The raw value of the selected item; "" for no selection (shows Create).
    Q_PROPERTY(QString selectedItem READ selectedItemRaw NOTIFY selectedItemChanged)
    Q_PROPERTY(QString appDisplayName READ appDisplayName CONSTANT)

public:
    explicit ContentViewModel(QObject *parent = nullptr);

    std::optional<SidebarItem> selectedItem() const { return m_selectedItem; }
    QString selectedItemRaw() const;
    static QString appDisplayName();

    // A selection written by the sidebar; unknown raw values mean no selection.
    Q_INVOKABLE void select(const QString &rawItem);
    void select(std::optional<SidebarItem> item);

    // Reset when a project opens; told when either editor comes on screen.
    EditorViewAnalyticsCoordinator &editorAnalytics() { return m_editorAnalytics; }

signals:
    void selectedItemChanged();

private:
    std::optional<SidebarItem> m_selectedItem = SidebarItem::create;
    EditorViewAnalyticsCoordinator m_editorAnalytics;
};
