#pragma once

// The state of the kit's own save dialog (SaveFileDialog): the folder it shows, the proposed
// and the typed name, the question before a file already there is replaced, a new folder
// being named, and what stands in the way. The QML draws it and keeps the keyboard focus.
// Main thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class SaveDialogModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl folder READ folder NOTIFY folderChanged)
    // The folder as a path, for showing.
    Q_PROPERTY(QString folderPath READ folderPath NOTIFY folderChanged)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY folderChanged)
    Q_PROPERTY(QString proposedName READ proposedName NOTIFY proposedNameChanged)
    // The list's name filters: files of the proposed name's type ("*.wav"), or all.
    Q_PROPERTY(QStringList nameFilters READ nameFilters NOTIFY proposedNameChanged)
    // The type line: "WAV audio (*.wav)", in the app language.
    Q_PROPERTY(QString typeText READ typeText NOTIFY typeTextChanged)
    Q_PROPERTY(QString typedName READ typedName NOTIFY typedNameChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY typedNameChanged)
    // The file the replace question is about; empty while it is not asked.
    Q_PROPERTY(QUrl replacing READ replacing NOTIFY replacingChanged)
    Q_PROPERTY(bool isAskingToReplace READ isAskingToReplace NOTIFY replacingChanged)
    Q_PROPERTY(QString replacingName READ replacingName NOTIFY replacingChanged)
    Q_PROPERTY(bool makingFolder READ makingFolder NOTIFY makingFolderChanged)
    Q_PROPERTY(Problem problem READ problem NOTIFY problemChanged)
    // The problem said in the app language; empty for none.
    Q_PROPERTY(QString problemText READ problemText NOTIFY problemTextChanged)

public:
    enum class Problem { None, FolderInTheWay, NoSuchFolder, FolderNotMade };
    Q_ENUM(Problem)
    // What a save() did.
    enum class SaveStep {
        Ignored,       // nothing to save to, or the replace question is open
        EnteredFolder, // the name was a folder: it is shown, with the proposed name again
        Asking,        // a file is there: the replace question is open
        Refused,       // problem() says why
        Chosen,        // chosen() was emitted
    };
    Q_ENUM(SaveStep)

    explicit SaveDialogModel(QObject *parent = nullptr);

    QUrl folder() const { return m_folder; }
    QString folderPath() const { return m_folder.toLocalFile(); }
    bool canGoUp() const;
    QString proposedName() const { return m_proposedName; }
    QStringList nameFilters() const;
    QString typeText() const { return filterFor(m_proposedName); }
    QString typedName() const { return m_typedName; }
    bool canSave() const { return !m_typedName.trimmed().isEmpty(); }
    QUrl replacing() const { return m_replacing; }
    bool isAskingToReplace() const { return !m_replacing.isEmpty(); }
    QString replacingName() const;
    bool makingFolder() const { return m_makingFolder; }
    Problem problem() const { return m_problem; }
    QString problemText() const;

    // The filter line of a file's type, from its name's extension: "WAV audio (*.wav)", or
    // all files for a type without one.
    Q_INVOKABLE static QString filterFor(const QString &fileName);

    // Opened afresh in `folder`, proposing `name`.
    Q_INVOKABLE void show(const QUrl &folder, const QString &name);
    Q_INVOKABLE void openFolder(const QUrl &folder);
    Q_INVOKABLE void goUp();
    // Typed by the user: a problem said goes with the edit.
    Q_INVOKABLE void editName(const QString &name);
    // A file picked in the list.
    Q_INVOKABLE void pickFile(const QString &fileName);
    // The typed name saved in the folder shown: a folder is entered, a file of the export's
    // type (its name ending in the proposed name's extension once) is chosen, or asked about
    // when it is there.
    Q_INVOKABLE SaveStep save();
    // The replace question answered "Replace".
    Q_INVOKABLE void replace();
    Q_INVOKABLE void startNewFolder();
    // The new folder made in the one shown, and entered; false (and the problem said) when
    // it could not be made.
    Q_INVOKABLE bool makeFolder(const QString &name);
    // Escape or Cancel: steps back from the replace question or the new folder's name (true:
    // the dialog stays), else cancels the dialog (cancelled()).
    Q_INVOKABLE bool cancel();

signals:
    void folderChanged();
    void proposedNameChanged();
    void typeTextChanged();
    void typedNameChanged();
    void replacingChanged();
    void makingFolderChanged();
    void problemChanged();
    void problemTextChanged();
    // The dialog's answer: the file to write, or none.
    void chosen(const QUrl &destination);
    void cancelled();

private:
    void setFolder(const QUrl &folder);
    void setTypedName(const QString &name);
    void setReplacing(const QUrl &file);
    void setMakingFolder(bool making);
    void setProblem(Problem problem);
    // By value: the question's file it may be given is cleared first.
    void finish(QUrl destination);

    QUrl m_folder;
    QString m_proposedName;
    QString m_typedName;
    QUrl m_replacing;
    bool m_makingFolder = false;
    Problem m_problem = Problem::None;
};
