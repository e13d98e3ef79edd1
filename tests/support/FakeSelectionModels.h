#pragma once

// Owners of the tempo and key panels: they record what the panels send and answer the ranges a
// test gives them. QML reads `sent` as a list.

#include "Core/ProjectState/GlobalSelectionHandling.h"

#include <QList>
#include <QObject>
#include <QVariantList>

// What a panel sent its owner, oldest first.
class SentValues : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList sent READ sentList NOTIFY sentChanged)
public:
    QList<int> sent;

    QVariantList sentList() const
    {
        QVariantList list;
        for (int v : sent)
            list.append(v);
        return list;
    }

signals:
    void sentChanged();

protected:
    void record(int value)
    {
        sent.append(value);
        emit sentChanged();
    }
};

class FakeTempoModel : public SentValues, public GlobalBPMSelectionHandling {
    Q_OBJECT
    Q_INTERFACES(GlobalBPMSelectionHandling)
public:
    explicit FakeTempoModel(int bpm = 120)
        : value(bpm)
    {
    }

    int value = 120;
    ClosedRange range{60, 200};

    int bpm() const override { return value; }
    void setBPM(int bpm) override
    {
        value = bpm;
        record(bpm);
    }
    QCoro::Task<ClosedRange> bpmRange() override { co_return range; }
    Q_INVOKABLE void reset(int bpm)
    {
        value = bpm;
        sent.clear();
        emit sentChanged();
    }
};

class FakeKeyModel : public SentValues, public GlobalKeySelectionHandling {
    Q_OBJECT
    Q_INTERFACES(GlobalKeySelectionHandling)
public:
    int offset = 0;
    ScaleKey scaleKey = ScaleKey::fromName(QStringLiteral("Eb"));
    ClosedRange range{-12, 12};

    int semitoneOffset() const override { return offset; }
    ScaleKey key() const override { return scaleKey; }
    void setSemitoneOffset(int o) override
    {
        offset = o;
        record(o);
    }
    QCoro::Task<ClosedRange> semitoneRange() override { co_return range; }
};
