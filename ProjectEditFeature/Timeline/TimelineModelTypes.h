#pragma once

// The editor model's types as the timeline's QML sees them: known by their
// properties, never created from QML.

#include "ProjectEditFeature/ProjectEditViewModel.h"
#include "ProjectEditFeature/TimelineViewContext.h"

#include <QtQml/qqml.h>

struct TimelineForeignEditModel {
    Q_GADGET
    QML_FOREIGN(ProjectEditViewModel)
    QML_NAMED_ELEMENT(ProjectEditViewModel)
    QML_UNCREATABLE("the shell creates the editor model")
};

struct TimelineForeignViewContext {
    Q_GADGET
    QML_FOREIGN(TimelineViewContext)
    QML_NAMED_ELEMENT(TimelineViewContext)
    QML_UNCREATABLE("the editor model owns the timeline context")
};
