// The kit's own save dialog without its window: what a typed name saves to (the export's
// extension exactly once, names with spaces, non-ASCII letters and percent signs taken as
// typed), the replace question, folders entered, made and refused, the type line and the
// problems in both languages, and the steps back of Escape.
#include "Core/Environment/LanguageState.h"
#include "Core/Environment/Localized.h"
#include "FeatureSupport/Saving/SaveDialogModel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A failed QVERIFY records the failure and returns from this helper only, so the calling test runs
// on. QVERIFY expands to a bare return, which is why the helper has to be void.
void writeFile(const QString &path)
{
    // QFile closes in its destructor, so the byte is on disk by the time the helper returns and
    // the model can see the file.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// Puts in the new resolver first and then refreshes, so that listeners read the new language when
// they are told. The tests count one change signal directly after this call, with no event loop in
// between, so the news has to arrive synchronously.
void useLanguage(bool japanese)
{
    Localization::setResolver([japanese] { return japanese; });
    LanguageState::shared().refresh();
}

} // namespace

// The cases share one folder on disk, but each builds its own model. The model only reports the
// chosen URL and writes no file, so rows that expect a free name such as "mix.wav" stay valid in
// whatever order the rows run.
class tst_SaveDialogModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set once in initTestCase and then only read. Folders made inside it stay until m_dir is
    // destroyed, so a new case must not reuse a name that another one creates.
    QUrl m_folder;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A folder whose path needs decoding both ways.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("My Mixes 100% 夜")));
        // fromLocalFile takes the path literally and encodes the percent sign, and toLocalFile
        // gives it back. Building the URL from a plain string would treat "%" as the start of an
        // escape.
        m_folder = QUrl::fromLocalFile(QDir(m_dir.path()).filePath(QStringLiteral("My Mixes 100% 夜")));
        const QDir folder(m_folder.toLocalFile());
        writeFile(folder.filePath(QStringLiteral("old.wav")));
        writeFile(folder.filePath(QStringLiteral("50% off.wav")));
        // Exists as .m4a only. The same typed name is therefore new when a .wav is proposed and
        // raises the replace question when an .m4a is.
        writeFile(folder.filePath(QStringLiteral("夜のドライブ.m4a")));
        QVERIFY(folder.mkdir(QStringLiteral("sub")));
        // A folder whose name ends in the export's extension, so that typing "box" runs into it
        // once ".wav" has been added.
        QVERIFY(folder.mkdir(QStringLiteral("box.wav")));
    }
    // Runs before each test function and each data row. Needed because typeLine ends in Japanese,
    // and the next row compares English text first.
    void init() { useLanguage(false); }

    // A name typed over the proposed one and saved: the file it chooses, or the question
    // before one already there is replaced (then answered "Replace").
    void typedNamesEndInTheExtensionOnce_data()
    {
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("file"); // in the folder
        QTest::addColumn<bool>("replacing");
        QTest::newRow("without an extension") << "Song One.wav"
                                              << "mix"
                                              << "mix.wav" << false;
        // Only the proposed name's own extension counts as already present. ".m4a" is taken as
        // part of the name, so "mix.m4a" gains ".wav" and is not turned into "mix.wav".
        QTest::newRow("another extension is kept") << "Song One.wav"
                                                   << "mix.m4a"
                                                   << "mix.m4a.wav" << false;
        // The extension is matched without regard to case, and the typed case is kept: "mix.WAV"
        // becomes neither "mix.WAV.wav" nor "mix.wav".
        QTest::newRow("ours in another case") << "Song One.wav"
                                              << "mix.WAV"
                                              << "mix.WAV" << false;
        // Trailing dots go before the extension is added; otherwise "mix.." would end up as
        // "mix...zip".
        QTest::newRow("trailing dots") << "Song One.zip"
                                       << "mix.."
                                       << "mix.zip" << false;
        QTest::newRow("spaces") << "Song One.wav"
                                << "  Night Drive (final) "
                                << "Night Drive (final).wav" << false;
        QTest::newRow("non-ASCII") << "Song One.wav"
                                   << "夜のドライブ"
                                   << "夜のドライブ.wav" << false;
        // The proposed name decides the extension: here it gives the .m4a that is on disk, so the
        // model asks, while the row above gives a free .wav.
        QTest::newRow("non-ASCII, another type there") << "Song One.m4a"
                                                       << "夜のドライブ"
                                                       << "夜のドライブ.m4a" << true;
        QTest::newRow("a percent sign") << "Song One.wav"
                                        << "100% mix"
                                        << "100% mix.wav" << false;
        // Decoding the typed text would turn this into "a b/c", a file "c" in a folder "a b". It
        // has to stay one file name.
        QTest::newRow("an escape is no escape") << "Song One.wav"
                                                << "a%20b%2Fc"
                                                << "a%20b%2Fc.wav" << false;
        QTest::newRow("there already") << "Song One.wav"
                                       << "old"
                                       << "old.wav" << true;
        QTest::newRow("there already, with a percent sign") << "Song One.wav"
                                                            << "50% off.wav"
                                                            << "50% off.wav" << true;
        // A slash does separate folders, and the extension goes on the last part only.
        QTest::newRow("into a sub-folder") << "Song One.wav"
                                           << "sub/take 2"
                                           << "sub/take 2.wav" << false;
    }
    // Rows with replacing false end at the first save. The others go through the question, where
    // the URL is held back until replace() is called.
    void typedNamesEndInTheExtensionOnce()
    {
        QFETCH(QString, proposed);
        QFETCH(QString, typed);
        QFETCH(QString, file);
        QFETCH(bool, replacing);
        SaveDialogModel model;
        QSignalSpy chosen(&model, &SaveDialogModel::chosen);
        model.show(m_folder, proposed);
        QCOMPARE(model.typedName(), proposed);
        model.editName(typed);
        QVERIFY(model.canSave());
        const QUrl expected = QUrl::fromLocalFile(QDir(m_folder.toLocalFile()).filePath(file));
        if (!replacing) {
            QCOMPARE(model.save(), SaveDialogModel::SaveStep::Chosen);
            QCOMPARE(chosen.count(), 1);
            QCOMPARE(chosen.first().first().toUrl(), expected);
            // Compares the decoded path as well as the URL, since the path is what a file gets
            // opened by.
            QCOMPARE(chosen.first().first().toUrl().toLocalFile(), QDir(m_folder.toLocalFile()).filePath(file));
            return;
        }
        QCOMPARE(model.save(), SaveDialogModel::SaveStep::Asking);
        // Asking must not report a choice yet, or the file would be overwritten before the user
        // agreed.
        QCOMPARE(chosen.count(), 0);
        QVERIFY(model.isAskingToReplace());
        QCOMPARE(model.replacing(), expected);
        QCOMPARE(model.replacingName(), QFileInfo(file).fileName());
        // Enter while asked answers nothing.
        QCOMPARE(model.save(), SaveDialogModel::SaveStep::Ignored);
        model.replace();
        QVERIFY(!model.isAskingToReplace());
        // One signal in total shows that the ignored second save() reported nothing and that
        // replace() reported once.
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.first().first().toUrl(), expected);
    }

    // A name that points at a folder enters it with the proposed name again; one that cannot
    // be a file says why, until the name is edited.
    void foldersAndRefusals()
    {
        SaveDialogModel model;
        QSignalSpy chosen(&model, &SaveDialogModel::chosen);
        model.show(m_folder, QStringLiteral("Song One.wav"));
        QCOMPARE(model.folderPath(), m_folder.toLocalFile());
        QVERIFY(model.folderPath().endsWith(QStringLiteral("/My Mixes 100% 夜")));
        QVERIFY(model.canGoUp());

        // The typed text is tried as a folder before the extension is added. "sub" is a folder and
        // is entered; had ".wav" come first, it would have been saved as "sub.wav".
        model.editName(QStringLiteral("sub"));
        QCOMPARE(model.save(), SaveDialogModel::SaveStep::EnteredFolder);
        QCOMPARE(model.folderPath(), QDir(m_folder.toLocalFile()).filePath(QStringLiteral("sub")));
        QCOMPARE(model.typedName(), QStringLiteral("Song One.wav"));
        model.goUp();
        // Compares whole URLs, so going up must give the folder in the same form as it was opened,
        // without a trailing slash.
        QCOMPARE(model.folder(), m_folder);

        // "box" becomes "box.wav", a folder.
        model.editName(QStringLiteral("box"));
        QCOMPARE(model.save(), SaveDialogModel::SaveStep::Refused);
        QCOMPARE(model.problem(), SaveDialogModel::Problem::FolderInTheWay);
        QCOMPARE(model.problemText(), QStringLiteral("A folder of that name is in the way."));
        // Created after the refused save, so it counts only the signal caused by the language
        // change and not the one for the problem itself.
        QSignalSpy problemText(&model, &SaveDialogModel::problemTextChanged);
        useLanguage(true);
        QCOMPARE(problemText.count(), 1);
        QCOMPARE(model.problemText(), QStringLiteral("同じ名前のフォルダがあります。"));
        useLanguage(false);
        model.editName(QStringLiteral("box2"));
        QCOMPARE(model.problem(), SaveDialogModel::Problem::None);
        QVERIFY(model.problemText().isEmpty());

        model.editName(QStringLiteral("nowhere/mix"));
        QCOMPARE(model.save(), SaveDialogModel::SaveStep::Refused);
        QCOMPARE(model.problem(), SaveDialogModel::Problem::NoSuchFolder);
        // Another folder opened clears it too.
        model.openFolder(m_folder);
        QCOMPARE(model.problem(), SaveDialogModel::Problem::None);

        // Blanks are trimmed to an empty name, so there is nothing to save. save() answers
        // Ignored, not Refused, and so raises no problem.
        model.editName(QStringLiteral("   "));
        QVERIFY(!model.canSave());
        QCOMPARE(model.save(), SaveDialogModel::SaveStep::Ignored);
        // Covers the whole test: entering a folder, two refusals and an ignored save must none of
        // them report a file.
        QCOMPARE(chosen.count(), 0);

        model.openFolder(QUrl::fromLocalFile(QDir::rootPath()));
        QVERIFY(!model.canGoUp());
        QCOMPARE(model.folderPath(), QDir::rootPath());
    }

    // The new folder is made and entered; a name that cannot be one says so. Escape steps
    // back from the new folder's name and the replace question before it cancels.
    void newFoldersAndEscape()
    {
        SaveDialogModel model;
        QSignalSpy cancelled(&model, &SaveDialogModel::cancelled);
        model.show(m_folder, QStringLiteral("Stems.wav"));
        model.startNewFolder();
        QVERIFY(model.makingFolder());
        // A refused name leaves the new folder's field open with the problem set, so the user can
        // correct it. The attempt that works closes the field and clears the problem.
        QVERIFY(!model.makeFolder(QStringLiteral("a/b")));
        QCOMPARE(model.problem(), SaveDialogModel::Problem::FolderNotMade);
        QVERIFY(model.makingFolder());
        QVERIFY(model.makeFolder(QStringLiteral("Takes 2%")));
        QVERIFY(!model.makingFolder());
        QCOMPARE(model.problem(), SaveDialogModel::Problem::None);
        QCOMPARE(model.folderPath(), QDir(m_folder.toLocalFile()).filePath(QStringLiteral("Takes 2%")));
        QVERIFY(QFileInfo(model.folderPath()).isDir());

        model.startNewFolder();
        // cancel() returns true when it only took one step back and false when it cancelled the
        // dialog. The cancelled signal goes with the false result alone.
        QVERIFY(model.cancel());
        QVERIFY(!model.makingFolder());
        // The model is still inside "Takes 2%", where there is no old.wav. Without going back, the
        // save below would choose the file and not ask.
        model.openFolder(m_folder);
        model.editName(QStringLiteral("old.wav"));
        QCOMPARE(model.save(), SaveDialogModel::SaveStep::Asking);
        QVERIFY(model.cancel());
        QVERIFY(!model.isAskingToReplace());
        QCOMPARE(cancelled.count(), 0);
        QVERIFY(!model.cancel());
        QCOMPARE(cancelled.count(), 1);

        // Shown again: nothing of the last time stays.
        model.startNewFolder();
        model.show(m_folder, QStringLiteral("Mix.wav"));
        QVERIFY(!model.makingFolder());
        QCOMPARE(model.typedName(), QStringLiteral("Mix.wav"));
    }

    // The list shows files of the proposed name's type; the type line names it in the app
    // language and follows a change of language.
    void typeLine_data()
    {
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("japanese");
        QTest::newRow("wav") << "Song One.wav"
                             << "*.wav"
                             << "WAV audio (*.wav)"
                             << "WAV オーディオ (*.wav)";
        QTest::newRow("m4a") << "夜.m4a"
                             << "*.m4a"
                             << "M4A audio (*.m4a)"
                             << "M4A オーディオ (*.m4a)";
        // The filter is built from the extension in lower case, so "Stems.ZIP" still gives
        // "*.zip".
        QTest::newRow("zip, upper case") << "Stems.ZIP"
                                         << "*.zip"
                                         << "ZIP archive (*.zip)"
                                         << "ZIP アーカイブ (*.zip)";
        // A type without a label of its own still narrows the list to its extension; only the text
        // falls back to "All files (*)".
        QTest::newRow("another type") << "notes.txt"
                                      << "*.txt"
                                      << "All files (*)"
                                      << "すべてのファイル (*)";
        QTest::newRow("no extension") << "Song"
                                      << "*"
                                      << "All files (*)"
                                      << "すべてのファイル (*)";
        // A leading dot starts the name, not an extension, so ".wav" is treated like "Song" and
        // the list shows everything.
        QTest::newRow("a dot file") << ".wav"
                                    << "*"
                                    << "All files (*)"
                                    << "すべてのファイル (*)";
    }
    void typeLine()
    {
        QFETCH(QString, proposed);
        QFETCH(QString, filter);
        QFETCH(QString, english);
        QFETCH(QString, japanese);
        SaveDialogModel model;
        model.show(m_folder, proposed);
        QCOMPARE(model.nameFilters(), QStringList{filter});
        QCOMPARE(model.typeText(), english);
        QCOMPARE(SaveDialogModel::filterFor(proposed), english);
        // Created after show(), so the count of one belongs to the language change alone.
        QSignalSpy changed(&model, &SaveDialogModel::typeTextChanged);
        useLanguage(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.typeText(), japanese);
    }
};

// The model needs no window, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(tst_SaveDialogModel)
#include "tst_SaveDialogModel.moc"
