#pragma once

// What the tempo and key sheets need of the model they edit. View models adopt these
// next to QObject and declare them with Q_INTERFACES, so QML can hand the model itself
// to a sheet.

#include "Core/Entity/ScaleKey.h"

#include <QCoroTask>
#include <QtPlugin>

#include <algorithm>

struct ClosedRange {
    int lowerBound = 0;
    int upperBound = 0;

    // Either order of ends gives the same range.
    static ClosedRange between(int a, int b) { return {std::min(a, b), std::max(a, b)}; }
    int clamped(int value) const { return std::min(std::max(value, lowerBound), upperBound); }
    bool operator==(const ClosedRange &) const = default;
};

class GlobalBPMSelectionHandling {
public:
    virtual ~GlobalBPMSelectionHandling() = default;
    virtual int bpm() const = 0;
    virtual void setBPM(int bpm) = 0;
    virtual QCoro::Task<ClosedRange> bpmRange() = 0;
};

#define GlobalBPMSelectionHandling_iid "com.melvaron.CoreUI.GlobalBPMSelectionHandling"
Q_DECLARE_INTERFACE(GlobalBPMSelectionHandling, GlobalBPMSelectionHandling_iid)

class GlobalKeySelectionHandling {
public:
    virtual ~GlobalKeySelectionHandling() = default;
    // Transposition in semitones relative to key().
    virtual int semitoneOffset() const = 0;
    virtual ScaleKey key() const = 0;
    virtual void setSemitoneOffset(int offset) = 0;
    virtual QCoro::Task<ClosedRange> semitoneRange() = 0;
};

#define GlobalKeySelectionHandling_iid "com.melvaron.CoreUI.GlobalKeySelectionHandling"
Q_DECLARE_INTERFACE(GlobalKeySelectionHandling, GlobalKeySelectionHandling_iid)
