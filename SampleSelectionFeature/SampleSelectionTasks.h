#pragma once

// Small helpers the parts of the sample selection view model share.

#include "Core/Task/TaskScope.h"

#include <QCoroTask>
#include <QLoggingCategory>

#include <exception>

Q_DECLARE_LOGGING_CATEGORY(lcSampleSelection)

namespace SampleSelectionTasks {

// Awaits one sequencer call; its failure is shown, a cancellation passed on.
QCoro::Task<> showingFailure(QCoro::Task<> call, CancellationToken token);

} // namespace SampleSelectionTasks
