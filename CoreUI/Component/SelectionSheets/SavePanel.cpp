#include "CoreUI/Component/SelectionSheets/SavePanel.h"

#include "Core/Environment/Localized.h"
#include "CoreUI/Component/ToastManager.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QSaveFile>
#include <QtConcurrent>

namespace {

QString failureText()
{
    return Localization::localized(QStringLiteral("The file could not be saved."),
                                   QStringLiteral("ファイルを保存できませんでした。"));
}

} // namespace

SavePanel::SavePanel(QObject *parent) : QObject(parent) {}

SavePanel &SavePanel::shared()
{
    static SavePanel *instance = new SavePanel;
    return *instance;
}

SavePanel *SavePanel::create(QQmlEngine *, QJSEngine *)
{
    SavePanel *instance = &shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

void SavePanel::answer(int request, const QUrl &chosen)
{
    emit answered(request, chosen);
}

QCoro::Task<std::optional<QUrl>> SavePanel::chooseThroughHost(QString proposedName)
{
    if (!hasHost())
        co_return std::nullopt;
    const int request = m_nextRequest++;
    emit chooseRequested(request, proposedName);
    for (;;) {
        const auto reply = co_await qCoro(this, &SavePanel::answered);
        const auto &[id, chosen] = reply;
        if (id != request)
            continue;
        if (chosen.isEmpty())
            co_return std::nullopt;
        co_return chosen;
    }
}

QCoro::Task<SavePanel::Result> SavePanel::save(QUrl file)
{
    if (!shared().hasHost())
        co_return Result{std::nullopt, false, failureText()};
    co_return co_await save(std::move(file), [](QString name) { return shared().chooseThroughHost(std::move(name)); });
}

QCoro::Task<SavePanel::Result> SavePanel::save(QUrl file, Chooser chooser)
{
    const QString source = file.toLocalFile();
    const auto chosen = co_await chooser(QFileInfo(source).fileName());
    if (!chosen || !chosen->isLocalFile())
        co_return Result{};
    const QString destination = chosen->toLocalFile();
    Result result = co_await QtConcurrent::run([source, destination] { return copy(source, destination); });
    if (result.savedTo)
        result.savedTo = *chosen;
    co_return result;
}

QCoro::Task<SavePanel::Result> SavePanel::saveAndReport(QUrl file)
{
    const Result result = co_await save(std::move(file));
    if (const auto toast = toastFor(result))
        ToastManager::shared().show(*toast);
    co_return result;
}

std::optional<Toast> SavePanel::toastFor(const Result &result)
{
    if (result.failure)
        return Toast(Toast::Style::error, *result.failure);
    if (result.savedTo && result.replacedExisting)
        return Toast(Toast::Style::success,
                     Localization::localized(QStringLiteral("Saved. The existing file was replaced."),
                                             QStringLiteral("保存しました。既存のファイルは置き換えられました。")));
    return std::nullopt;
}

SavePanel::Result SavePanel::copy(const QString &source, const QString &destination)
{
    const QFileInfo sourceInfo(source);
    const QFileInfo destinationInfo(destination);
    if (!sourceInfo.isFile())
        return Result{std::nullopt, false, failureText()};
    if (sourceInfo.canonicalFilePath() == destinationInfo.canonicalFilePath())
        return Result{QUrl::fromLocalFile(destination), false, std::nullopt};
    if (destinationInfo.exists() && !destinationInfo.isFile())
        return Result{std::nullopt, false, failureText()};
    const bool replacing = destinationInfo.exists();

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return Result{std::nullopt, false, failureText()};
    // Written beside the target and renamed over it only when complete, so a failed
    // copy never leaves the user with a damaged or missing file.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return Result{std::nullopt, false, failureText()};
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            out.cancelWriting();
            out.commit();
            return Result{std::nullopt, false, failureText()};
        }
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n) {
            out.cancelWriting();
            out.commit();
            return Result{std::nullopt, false, failureText()};
        }
    }
    if (!out.commit())
        return Result{std::nullopt, false, failureText()};
    return Result{QUrl::fromLocalFile(destination), replacing, std::nullopt};
}
