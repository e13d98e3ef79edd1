#pragma once

// State of the key (transpose) sheet: the offset it shows and the stepper's range, with
// the key line, the stepper label and the range line in the app language.

#include "Core/ProjectState/GlobalSelectionHandling.h"
#include "Core/Task/Cancellation.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class KeySelectionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(int semitoneOffset READ semitoneOffset NOTIFY offsetChanged)
    Q_PROPERTY(int lowerBound READ lowerBound NOTIFY rangeChanged)
    Q_PROPERTY(int upperBound READ upperBound NOTIFY rangeChanged)
    Q_PROPERTY(QString keyName READ keyName NOTIFY textsChanged)
    Q_PROPERTY(QString keyLine READ keyLine NOTIFY textsChanged)
    Q_PROPERTY(QString stepperLabel READ stepperLabel NOTIFY textsChanged)
    Q_PROPERTY(QString rangeLine READ rangeLine NOTIFY textsChanged)
public:
    static constexpr ClosedRange initialRange{-12, 12};

    explicit KeySelectionController(QObject *parent = nullptr);

    QObject *context() const { return m_contextObject; }
    void setContext(QObject *context);
    void setModel(GlobalKeySelectionHandling *model);

    int semitoneOffset() const { return m_offset; }
    ClosedRange range() const { return m_range; }
    int lowerBound() const { return m_range.lowerBound; }
    int upperBound() const { return m_range.upperBound; }

    // The model's key as it is at offset 0; otherwise the key transposed by the offset.
    QString keyName() const;
    QString keyLine() const;
    QString stepperLabel() const;
    QString rangeLine() const;

    static QString signedText(int n);
    static QString rangeText(ClosedRange range);
    // Every root named with a sharp, a minor key kept minor.
    static ScaleKey transposed(const ScaleKey &key, int semitones);

    Q_INVOKABLE void appear();
    Q_INVOKABLE void step(int written);
    Q_INVOKABLE void reset();
    // The model's key may have changed (the sheet reads it on every rebuild).
    Q_INVOKABLE void refreshKey() { emit textsChanged(); }

signals:
    void contextChanged();
    void offsetChanged();
    void rangeChanged();
    void textsChanged();
    void rangeLoaded();

private:
    void setOffset(int value);
    QPointer<QObject> m_contextObject;
    GlobalKeySelectionHandling *m_model = nullptr;
    int m_offset = 0;
    ClosedRange m_range = initialRange;
    TaskHandle m_rangeTask;
};
