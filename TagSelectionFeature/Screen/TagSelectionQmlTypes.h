#pragma once

// The Create screen's model types as its QML sees them: known by their properties, never
// created from QML.

#include "TagSelectionFeature/GenreCardListModel.h"
#include "TagSelectionFeature/TagSelectionViewModel.h"

#include <QtQml/qqml.h>

struct TagSelectionViewModelForeign {
    Q_GADGET
    QML_FOREIGN(TagSelectionViewModel)
    QML_NAMED_ELEMENT(TagSelectionViewModel)
    QML_UNCREATABLE("the shell creates the one tag selection model")
};

struct GenreCardListModelForeign {
    Q_GADGET
    QML_FOREIGN(GenreCardListModel)
    QML_NAMED_ELEMENT(GenreCardListModel)
    QML_UNCREATABLE("the tag selection view model owns its card lists")
};
