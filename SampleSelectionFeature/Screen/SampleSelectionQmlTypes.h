#pragma once

// The sample selection model as the screen's QML sees it: known by its type, never created
// from QML.

#include "SampleSelectionFeature/SampleSelectionViewModel.h"

#include <QtQml/qqml.h>

struct SampleSelectionForeignViewModel {
    Q_GADGET
    QML_FOREIGN(SampleSelectionViewModel)
    QML_NAMED_ELEMENT(SampleSelectionViewModel)
    QML_UNCREATABLE("the shell creates the sample selection model")
};
