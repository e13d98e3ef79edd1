#pragma once

// Small helpers the parts of the sample selection view model share.

#include "Core/Task/Cancellation.h"

#include <QCoroTask>
#include <QLoggingCategory>

#include <exception>
#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcSampleSelection)

namespace SampleSelectionTasks {

bool isCancellation(const std::exception_ptr &error);

// Runs `body` detached with `alive` (its owner's lifetime) as its token; a failure other than
// a cancellation is logged.
void runWhileAlive(CancellationToken alive, std::function<QCoro::Task<>(CancellationToken)> body);

// Awaits one sequencer call; its failure is shown, a cancellation passed on.
QCoro::Task<> showingFailure(QCoro::Task<> call, CancellationToken token);

} // namespace SampleSelectionTasks
