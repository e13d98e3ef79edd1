/*
 * Keeps the state of a save dialog and turns each user action into changed properties, an open
 * question or a final answer. show() comes first, since it sets the folder and the proposed name
 * that the rest works from. save() resolves the typed name through SavePanel's path helpers, then
 * enters a folder, reports a problem, opens the replace question or finishes; replace() and
 * cancel() settle that question. No file is written here: the outcome leaves through the chosen or
 * cancelled signal.
 */
#include "FeatureSupport/Saving/SaveDialogModel.h"

#include "Core/Environment/LanguageState.h"
#include "Core/Environment/Localized.h"
#include "FeatureSupport/Saving/SavePanel.h"

#include <QFileInfo>

namespace {

// The extension of a file name, lower case; none for a name without one or a dot file.
QString extensionOf(const QString &fileName)
{
    // The dot has to be past index 0: "Take.WAV" gives "wav", while ".zip" (dot at 0) and "take"
    // (-1) give an empty string.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.mid(dot + 1).toLower() : QString();
}

} // namespace

SaveDialogModel::SaveDialogModel(QObject *parent)
    : QObject(parent)
{
    // Both texts are built in the current language each time they are read, so a language change
    // needs only the signals that make bindings read them again.
    connect(&LanguageState::shared(), &LanguageState::changed, this, [this] {
        emit typeTextChanged();
        if (m_problem != Problem::None)
            emit problemTextChanged();
    });
}

bool SaveDialogModel::canGoUp() const
{
    return !SavePanel::parentFolder(m_folder).isEmpty();
}

QStringList SaveDialogModel::nameFilters() const
{
    const QString extension = extensionOf(m_proposedName);
    return {extension.isEmpty() ? QStringLiteral("*") : QStringLiteral("*.") + extension};
}

QString SaveDialogModel::replacingName() const
{
    return m_replacing.isEmpty() ? QString() : QFileInfo(m_replacing.toLocalFile()).fileName();
}

QString SaveDialogModel::problemText() const
{
    switch (m_problem) {
    case Problem::None: return {};
    case Problem::FolderInTheWay:
        return Localization::localized(QStringLiteral("A folder of that name is in the way."),
                                       QStringLiteral("同じ名前のフォルダがあります。"));
    case Problem::NoSuchFolder:
        return Localization::localized(QStringLiteral("There is no folder at that place."),
                                       QStringLiteral("その場所にフォルダがありません。"));
    case Problem::FolderNotMade:
        return Localization::localized(QStringLiteral("The folder could not be made."),
                                       QStringLiteral("フォルダを作成できませんでした。"));
    }
    return {};
}

QString SaveDialogModel::filterFor(const QString &fileName)
{
    const QString extension = extensionOf(fileName);
    if (extension == QLatin1String("wav"))
        return Localization::localized(QStringLiteral("WAV audio (*.wav)"), QStringLiteral("WAV オーディオ (*.wav)"));
    if (extension == QLatin1String("m4a"))
        return Localization::localized(QStringLiteral("M4A audio (*.m4a)"), QStringLiteral("M4A オーディオ (*.m4a)"));
    if (extension == QLatin1String("zip"))
        return Localization::localized(QStringLiteral("ZIP archive (*.zip)"), QStringLiteral("ZIP アーカイブ (*.zip)"));
    return Localization::localized(QStringLiteral("All files (*)"), QStringLiteral("すべてのファイル (*)"));
}

void SaveDialogModel::show(const QUrl &folder, const QString &name)
{
    setFolder(folder);
    // The type line and the name filters derive from the proposed name, so they are announced only
    // when it changes.
    if (name != m_proposedName) {
        m_proposedName = name;
        emit proposedNameChanged();
        emit typeTextChanged();
    }
    setTypedName(name);
    // A question, folder name or problem left from an earlier showing must not appear in the new
    // one.
    setReplacing({});
    setMakingFolder(false);
    setProblem(Problem::None);
}

void SaveDialogModel::openFolder(const QUrl &folder)
{
    setFolder(folder);
    setProblem(Problem::None);
}

void SaveDialogModel::goUp()
{
    const QUrl parent = SavePanel::parentFolder(m_folder);
    // At the root the parent is empty, and the folder shown stays as it is.
    if (!parent.isEmpty())
        openFolder(parent);
}

void SaveDialogModel::editName(const QString &name)
{
    setTypedName(name);
    setProblem(Problem::None);
}

void SaveDialogModel::pickFile(const QString &fileName)
{
    setTypedName(fileName);
}

SaveDialogModel::SaveStep SaveDialogModel::save()
{
    // While the question is open the file it asks about must not change; only replace() or
    // cancel() moves on from here.
    if (isAskingToReplace())
        return SaveStep::Ignored;
    const QUrl typed = SavePanel::destinationFor(m_folder, m_typedName);
    // Tested on the name as typed, before an extension is added, so that "Mixes" or ".." can be
    // used to move between folders.
    if (SavePanel::destinationKind(typed) == SavePanel::Destination::Folder) {
        openFolder(typed);
        setTypedName(m_proposedName);
        return SaveStep::EnteredFolder;
    }
    // The file is of the export's type: its name ends in that extension once.
    const QUrl destination = SavePanel::withExtensionOf(typed, m_proposedName);
    // With "mix.wav" proposed, a typed "song" is "song.wav" by now, so a folder found here bears
    // the completed name. A blank name arrives as None and is ignored.
    switch (SavePanel::destinationKind(destination)) {
    case SavePanel::Destination::Folder: setProblem(Problem::FolderInTheWay); return SaveStep::Refused;
    case SavePanel::Destination::ExistingFile: setReplacing(destination); return SaveStep::Asking;
    case SavePanel::Destination::NewFile: finish(destination); return SaveStep::Chosen;
    case SavePanel::Destination::Unusable: setProblem(Problem::NoSuchFolder); return SaveStep::Refused;
    case SavePanel::Destination::None: break;
    }
    return SaveStep::Ignored;
}

void SaveDialogModel::replace()
{
    if (isAskingToReplace())
        finish(m_replacing);
}

void SaveDialogModel::startNewFolder()
{
    setMakingFolder(true);
}

bool SaveDialogModel::makeFolder(const QString &name)
{
    const QUrl made = SavePanel::makeFolder(m_folder, name);
    if (made.isEmpty()) {
        // The name entry stays open after a failure, so another name can be tried.
        setProblem(Problem::FolderNotMade);
        return false;
    }
    setMakingFolder(false);
    openFolder(made);
    return true;
}

bool SaveDialogModel::cancel()
{
    // Each call takes back one step: the replace question first, then the folder name, and the
    // dialog itself only when neither is open.
    if (isAskingToReplace()) {
        setReplacing({});
        return true;
    }
    if (m_makingFolder) {
        setMakingFolder(false);
        return true;
    }
    emit cancelled();
    return false;
}

void SaveDialogModel::setFolder(const QUrl &folder)
{
    if (folder == m_folder)
        return;
    m_folder = folder;
    emit folderChanged();
}

void SaveDialogModel::setTypedName(const QString &name)
{
    if (name == m_typedName)
        return;
    m_typedName = name;
    emit typedNameChanged();
}

void SaveDialogModel::setReplacing(const QUrl &file)
{
    if (file == m_replacing)
        return;
    m_replacing = file;
    emit replacingChanged();
}

void SaveDialogModel::setMakingFolder(bool making)
{
    if (making == m_makingFolder)
        return;
    m_makingFolder = making;
    emit makingFolderChanged();
}

void SaveDialogModel::setProblem(Problem problem)
{
    if (problem == m_problem)
        return;
    m_problem = problem;
    emit problemChanged();
    // The text is derived from the problem and has its own signal, which the language change also
    // uses.
    emit problemTextChanged();
}

void SaveDialogModel::finish(QUrl destination)
{
    // Closed before the signal goes out, so a listener to chosen() no longer finds the question
    // open.
    setReplacing({});
    emit chosen(destination);
}
