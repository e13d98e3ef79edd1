// What the test programs add to the common headers. QtTest's umbrella header reads which Qt
// modules a program links, so only its parts that do not are here.
#pragma once

#include "Common.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/qtestcase.h>
