#pragma once

// State of the tempo sheet: the tempo it shows and the stepper's range. Every step is
// clamped into the range and handed to the model at once.

#include "Core/ProjectState/GlobalSelectionHandling.h"
#include "Core/Music/Tempo.h"
#include "Core/Task/Cancellation.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class BPMSelectionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(int bpm READ bpm NOTIFY bpmChanged)
    Q_PROPERTY(int lowerBound READ lowerBound NOTIFY rangeChanged)
    Q_PROPERTY(int upperBound READ upperBound NOTIFY rangeChanged)
    Q_PROPERTY(QString stepperLabel READ stepperLabel NOTIFY bpmChanged)
public:
    static constexpr ClosedRange initialRange{int(Tempo::minimum), int(Tempo::maximum)};

    explicit BPMSelectionController(QObject *parent = nullptr);

    QObject *context() const { return m_contextObject; }
    void setContext(QObject *context);
    // For models that are not QObjects (and tests).
    void setModel(GlobalBPMSelectionHandling *model);

    int bpm() const { return m_bpm; }
    ClosedRange range() const { return m_range; }
    int lowerBound() const { return m_range.lowerBound; }
    int upperBound() const { return m_range.upperBound; }
    QString stepperLabel() const { return QStringLiteral("BPM %1").arg(m_bpm); }

    // The sheet came on screen: load the range, then take the model's tempo clamped into it.
    Q_INVOKABLE void appear();
    // A value written by the stepper.
    Q_INVOKABLE void step(int written);

signals:
    void contextChanged();
    void bpmChanged();
    void rangeChanged();
    void rangeLoaded();

private:
    void setBPM(int value);

    QPointer<QObject> m_contextObject;
    GlobalBPMSelectionHandling *m_model = nullptr;
    int m_bpm = 0;
    ClosedRange m_range = initialRange;
    TaskHandle m_rangeTask;
};
