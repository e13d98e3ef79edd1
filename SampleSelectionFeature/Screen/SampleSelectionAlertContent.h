#pragma once

// What the screen's alert shows for each alert state, in the app language: the
// title, the message and the buttons in order, each with its role and the action
// the screen runs for it.

#include "SampleSelectionFeature/SampleSelectionTypes.h"

#include <QList>
#include <QString>

struct SampleSelectionAlertContent {
    enum class Role { none, cancel, destructive };
    struct Button {
        QString actionId;
        QString label;
        Role role = Role::none;
        bool operator==(const Button &) const = default;
    };

    QString title;
    QString message;
    QList<Button> buttons;
    // The rename alert's name field, with its placeholder.
    bool hasNameField = false;
    QString namePlaceholder;

    static SampleSelectionAlertContent of(const SampleSelectionAlertState &alert);
    static QString roleName(Role role);
};
