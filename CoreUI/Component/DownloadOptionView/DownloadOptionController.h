#pragma once

// The download options' state: which format button's action runs (at most one), and the
// finished file on its way to the save step. Idle → busy (the clicked button) → the
// file, if one came back, goes to the save step while the buttons are enabled again.
// An action that fails is reported as an error toast.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class DownloadOptionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The button whose action runs; None while none runs.
    Q_PROPERTY(Button downloadingButton READ downloadingButton NOTIFY stateChanged)
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY stateChanged)
    Q_PROPERTY(bool hasCancel READ hasCancel NOTIFY actionsChanged)
public:
    // The format buttons as QML tells them apart.
    enum class Button { None, M4a, Wav, WavStems };
    Q_ENUM(Button)

    // Produces the file and returns where it is, or nothing when there is nothing to save.
    using Action = std::function<QCoro::Task<std::optional<QUrl>>()>;
    // Hands the finished file to the user's chosen place (and reports its own failures).
    using SaveStep = std::function<QCoro::Task<>(QUrl)>;

    static inline const QString m4aId = QStringLiteral("M4A");
    static inline const QString wavId = QStringLiteral("WAV");
    static inline const QString wavStemsId = QStringLiteral("WAV + stems");

    explicit DownloadOptionController(QObject *parent = nullptr);

    void setActions(Action m4a, Action wav, Action wavStems, std::function<void()> cancel = {});
    // The save dialog by default.
    void setSaveStep(SaveStep step) { m_save = std::move(step); }

    // The identifier of the button whose action runs ("M4A", "WAV", "WAV + stems"); empty while none runs.
    QString downloadingButtonId() const { return m_downloading.value_or(QString()); }
    Button downloadingButton() const;
    bool isBusy() const { return m_downloading.has_value(); }
    bool isExporting() const { return m_isExporting; }
    const std::optional<QUrl> &downloadedUrl() const { return m_downloadedUrl; }
    bool hasCancel() const { return bool(m_cancel); }

    // A click on the format button with this identifier; ignored while an action runs.
    Q_INVOKABLE void tap(const QString &buttonId);
    Q_INVOKABLE void cancel();

signals:
    void stateChanged();
    void actionsChanged();

private:
    QCoro::Task<> run(Action action);
    QCoro::Task<> exportFile(QUrl file);

    Action m_m4a;
    Action m_wav;
    Action m_wavStems;
    std::function<void()> m_cancel;
    SaveStep m_save;
    std::optional<QString> m_downloading;
    std::optional<QUrl> m_downloadedUrl;
    bool m_isExporting = false;
};
