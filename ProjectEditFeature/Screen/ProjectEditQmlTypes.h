#pragma once

// The editor's C++ types as the screen's QML sees them.

#include "ProjectEditFeature/Component/V3Download/V3DownloadViewModel.h"

#include <QtQml/qqml.h>

struct V3DownloadViewModelForeign {
    Q_GADGET
    QML_FOREIGN(V3DownloadViewModel)
    QML_NAMED_ELEMENT(V3DownloadViewModel)
    QML_UNCREATABLE("made by the editor for each presentation of the download sheet")
};
