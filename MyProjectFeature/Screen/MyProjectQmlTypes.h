#pragma once

// The Projects screen's model types as its QML sees them: known by their properties, never
// created from QML.

#include "MyProjectFeature/MyProjectListViewModel.h"

#include <QtQml/qqml.h>

struct MyProjectListViewModelForeign {
    Q_GADGET
    QML_FOREIGN(MyProjectListViewModel)
    QML_NAMED_ELEMENT(MyProjectListViewModel)
    QML_UNCREATABLE("The shell owns the project list model")
};
