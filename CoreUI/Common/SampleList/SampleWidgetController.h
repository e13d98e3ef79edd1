#pragma once

// What the two sample widgets' controllers share: the owner's model (a QObject that also
// derives from SampleSelectable, set as `context`), the stem, and the owner's busy flag.
// A new model or stem starts the widget afresh; the model's changes rebuild its rows.

#include "CoreUI/Common/SampleList/SampleModelLink.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class SampleWidgetController : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject *context READ context WRITE setContext NOTIFY contextChanged)
    // The stem's raw code ("me", "bc", "bs", "dr", "ff", "fe").
    Q_PROPERTY(QString stem READ stemCode WRITE setStemCode NOTIFY stemChanged)
    // The owner is applying a chosen sample: Select shows progress and is disabled.
    Q_PROPERTY(bool isLoadingSelection READ isLoadingSelection WRITE setLoadingSelection NOTIFY changed)
public:
    QObject *context() const { return m_link.object(); }
    void setContext(QObject *context);
    SampleSelectable *model() const { return m_link.model(); }

    V3Stem stem() const { return m_stem; }
    void setStem(V3Stem stem);
    QString stemCode() const;
    void setStemCode(const QString &code);
    bool isLoadingSelection() const { return m_isLoadingSelection; }
    void setLoadingSelection(bool loading);

public slots:
    // The owner's preview marks moved.
    void refreshMarks() { rebuild(); }
    // The owner forwards to another prompt cache now: follow that one, from the start.
    void rebindModel();

signals:
    void contextChanged();
    void stemChanged();
    void changed();

protected:
    explicit SampleWidgetController(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    // A new model or stem.
    virtual void restart() = 0;
    // The model's prompt cache changed.
    virtual void modelChanged() { rebuild(); }
    virtual void rebuild() = 0;

private:
    void bind(QObject *context, SampleSelectable *model);

    SampleModelLink m_link;
    V3Stem m_stem = V3Stem::melody;
    bool m_isLoadingSelection = false;
};
