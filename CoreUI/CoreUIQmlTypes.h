#pragma once

// Types of the libraries below the kit as QML sees them: they are registered here, in the
// kit's module, so that those libraries need no Qt Quick.

#include "Core/Environment/LanguageState.h"
#include "CoreUI/QmlShared.h"
#include "FeatureSupport/Assets/AppImageResource.h"
#include "FeatureSupport/Saving/SaveDialogModel.h"
#include "FeatureSupport/Saving/SavePanel.h"

#include <QtQml/qqml.h>

struct AppImageResourceForeign {
    Q_GADGET
    QML_FOREIGN(AppImageResource)
    QML_VALUE_TYPE(appImageResource)
    QML_UNCREATABLE("take a member of AppImages")
};

struct LanguageStateForeign {
    Q_GADGET
    QML_FOREIGN(LanguageState)
    QML_NAMED_ELEMENT(LanguageState)
    QML_SINGLETON
public:
    static LanguageState *create(QQmlEngine *, QJSEngine *) { return exposeShared(LanguageState::shared()); }
};

struct SavePanelForeign {
    Q_GADGET
    QML_FOREIGN(SavePanel)
    QML_NAMED_ELEMENT(SavePanel)
    QML_SINGLETON
public:
    static SavePanel *create(QQmlEngine *, QJSEngine *) { return exposeShared(SavePanel::shared()); }
};

struct SaveDialogModelForeign {
    Q_GADGET
    QML_FOREIGN(SaveDialogModel)
    QML_NAMED_ELEMENT(SaveDialogModel)
};
