// First: the engine layer's step sequencer has a member named like Qt's emit keyword.
#include "AudioSequencer/AudioSequencer.h"

// Sample selection's stem download and its drag-out charge on the real model, exporter
// and audio fetcher against the real development service: what the service counts (its
// usage and its journal), what the saved archive holds as read by tools outside the app,
// and what is left behind when the service refuses or fails.

#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Client/FileClient.h"
#include "Core/Client/UserDefaultsClient.h"
#include "Core/CoreData/LocalStore.h"
#include "Core/Environment/Localized.h"
#include "tests/support/Notices.h"
#include "SampleSelectionFeature/SampleSelectionViewModel.h"
#include "SampleSelectionFeature/Screen/SampleSelectionScreenModel.h"
#include "tests/support/RunTask.h"
#include "tests/V3APIClientLive/DevServiceSession.h"

#include <QDirIterator>
#include <QDrag>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QTimer>

namespace {

const QString downloadsPath = QStringLiteral("/api/internal/v3/mobile/downloads");

// A download record as the service received it.
struct Record {
    QString kind;
    qint64 credits = 0;
    QString idempotencyKey;
};

// What a program outside the app prints; nothing when it did not run cleanly.
std::optional<QString> toolOutput(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        qWarning().noquote() << program << arguments << "failed:" << tool.readAllStandardError();
        return std::nullopt;
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The charge keys a stem download of the project covers: each track that is not a fill
// and has a sample, with that sample.
qint64 chargedTrackCount(const V3Project &project)
{
    return qint64(std::count_if(project.trackData.tracks.cbegin(), project.trackData.tracks.cend(),
                                [](const V3Track &track) { return !isFill(track.stem) && !track.samples.isEmpty(); }));
}

enum class Failure { unavailable, answerLost };
enum class Refusal { quota, unavailable, answerLost };

} // namespace

class SampleSelectionDownloadLiveTest : public QObject {
    Q_OBJECT

    DevServiceSession m_service;
    std::optional<V3APIClient> m_client;
    std::optional<Dependencies::Scope> m_scope;
    std::shared_ptr<LocalStore> m_store = LocalStore::inMemory();
    QTemporaryDir m_temporary; // the app's temporary folder, where the exporter works
    QTemporaryDir m_documents;
    QTemporaryDir m_audioCache; // the model's sample files
    std::unique_ptr<TrackAudioFileFetcher> m_fetcher;
    QList<AnalyticsEvent> m_events; // what analytics heard

    V3APIClient client() const { return *m_client; }

    V3VorlDownloadUsageResponse usage()
    {
        std::optional<V3VorlDownloadUsageResponse> current;
        if (!outcomeOf(client().getVorlDownloadUsage(), &current).succeeded)
            throw std::runtime_error("no usage");
        return *current;
    }

    V3Project composedProject()
    {
        std::optional<V3ProjectResponse> created;
        if (!outcomeOf(client().createProject({std::nullopt, std::nullopt, std::nullopt}), &created).succeeded)
            throw std::runtime_error("the service made no project");
        return created->project;
    }

    bool fault(QJsonObject fault)
    {
        fault.insert("method", "POST");
        fault.insert("path", downloadsPath);
        return m_service.control("POST", "faults", fault) == 200;
    }

    // The allowance left as it is now, plus `left`.
    bool leaveDownloads(qint64 left)
    {
        return m_service.control("POST", "limits", {{"downloads_per_period", usage().downloadsUsed + left}}) == 200;
    }

    // The download records that reached the service since the journal was emptied.
    QList<Record> records()
    {
        QJsonObject journal;
        m_service.control("GET", "journal", {}, &journal);
        QList<Record> found;
        for (const QJsonValue entry : journal.value("requests").toArray()) {
            const QJsonObject request = entry.toObject();
            if (request.value("method").toString() != "POST" || request.value("target").toString() != downloadsPath)
                continue;
            const QJsonObject body = QJsonDocument::fromJson(request.value("body").toString().toUtf8()).object();
            Record record{body.value("kind").toString(), qint64(body.value("credits").toDouble()), {}};
            for (const QJsonValue header : request.value("headers").toArray())
                if (header[0].toString().compare("Idempotency-Key", Qt::CaseInsensitive) == 0)
                    record.idempotencyKey = header[1].toString();
            found << record;
        }
        return found;
    }

    // Every file and folder in the app's temporary folder: an export leaves neither behind.
    QStringList temporaryFiles() const
    {
        QStringList files;
        QDirIterator it(m_temporary.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        return files;
    }

    SampleSelectionAudio audio()
    {
        SampleSelectionAudio audio = SampleSelectionAudio::live();
        audio.fetchProjectFiles = [this](V3Project project, CancellationToken token) {
            return m_fetcher->fetchAudioFiles(std::move(project), std::move(token));
        };
        audio.fetchFiles = [this](QStringList paths, CancellationToken token) {
            return m_fetcher->fetchAudioFiles(std::move(paths), std::move(token));
        };
        audio.makeSequencer = [](double bpm, ScaleKey key) -> std::shared_ptr<AudioSequencing> {
            AudioSequencer::Options options;
            options.engine.device = AudioGraph::DeviceKind::Null;
            return std::make_shared<AudioSequencer>(bpm, std::move(key), options);
        };
        return audio;
    }

    // A composed project opened, its tracks loaded and their drag-out files rendered.
    std::unique_ptr<SampleSelectionViewModel> open()
    {
        auto model = std::make_unique<SampleSelectionViewModel>(
            std::make_shared<V3ProjectState>(composedProject(), true), QMap<QString, QString>{}, V3InstrumentTags{},
            std::nullopt, SampleSelectionViewModel::OnProjectSaved{}, audio());
        if (!QTest::qWaitFor([&] { return !model->isLoading(); }, 30000))
            qFatal("the model did not load");
        waitForDragOutFiles(*model);
        return model;
    }

    // Every track's drag-out file rendered (the screen's showing renders them afresh).
    static void waitForDragOutFiles(SampleSelectionViewModel &model)
    {
        if (!QTest::qWaitFor([&] { return model.exportReadyURLs().size() == model.tracks().size(); }, 60000))
            qFatal("the drag-out files were not rendered");
    }

    // Runs a stem download to its end; the archive it offers, if any.
    // The archive rendered and offered to the save dialog (nothing charged yet).
    static std::optional<QUrl> render(SampleSelectionViewModel &model, AudioExportFormat format)
    {
        model.downloadStems(format);
        if (!QTest::qWaitFor([&] { return !model.isDownloading(); }, 120000))
            qFatal("the download did not end");
        return model.downloadedFileURL();
    }
    // Rendered, and a destination chosen in the dialog: charged and written there. The file
    // written, or nothing.
    std::optional<QUrl> download(SampleSelectionViewModel &model, AudioExportFormat format)
    {
        const std::optional<QUrl> offered = render(model, format);
        if (!offered)
            return std::nullopt;
        const QUrl destination = QUrl::fromLocalFile(
            m_saved.filePath(QStringLiteral("%1-%2").arg(++m_saves).arg(QFileInfo(offered->toLocalFile()).fileName())));
        if (!QCoro::waitFor(model.saveDownloadedFile(destination)))
            return std::nullopt;
        return destination;
    }
    QTemporaryDir m_saved;
    int m_saves = 0;

    static bool toastShown(const QString &text)
    {
        const QList<Notice> &toasts = notices::all();
        return std::any_of(toasts.cbegin(), toasts.cend(), [&](const Notice &toast) { return toast.text == text; });
    }

    // The archive as `unzip` and `ffprobe` read it: its folders are the project's tracks,
    // and each holds audio in the chosen format, one block of the project long.
    void checkArchive(const QString &archive, const V3Project &project, AudioExportFormat format)
    {
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(4), QByteArray("PK\x03\x04", 4));
        file.close();
        const std::optional<QString> listing = toolOutput(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
        QVERIFY(listing);
        QStringList entries;
        for (const QString &entry : listing->split(u'\n', Qt::SkipEmptyParts))
            if (!entry.endsWith(u'/'))
                entries << entry;
        QSet<QString> folders;
        for (const QString &entry : std::as_const(entries))
            folders.insert(entry.section(u'/', 0, 0));
        QSet<QString> expected;
        for (int i = 0; i < project.trackData.tracks.size(); ++i)
            if (!project.trackData.tracks[i].samples.isEmpty())
                expected.insert(
                    QStringLiteral("track_%1_%2").arg(i + 1).arg(displayName(project.trackData.tracks[i].stem)));
        QCOMPARE(folders, expected);

        QTemporaryDir unpacked;
        QVERIFY(toolOutput(QStringLiteral("unzip"),
                           {QStringLiteral("-q"), archive, QStringLiteral("-d"), unpacked.path()}));
        const QString codec = format == AudioExportFormat::wav ? QStringLiteral("pcm_s16le") : QStringLiteral("aac");
        const double blockSeconds = 960.0 / double(project.bpm);
        for (const QString &entry : std::as_const(entries)) {
            QVERIFY2(entry.endsWith(u'.' + rawValue(format)), qPrintable(entry));
            const std::optional<QString> probed =
                toolOutput(QStringLiteral("ffprobe"),
                           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                            QStringLiteral("stream=codec_name,sample_rate,channels:format=duration"),
                            QStringLiteral("-of"), QStringLiteral("json"), QDir(unpacked.path()).filePath(entry)});
            QVERIFY2(probed, qPrintable(entry));
            const QJsonObject info = QJsonDocument::fromJson(probed->toUtf8()).object();
            const QJsonObject stream = info.value("streams").toArray().first().toObject();
            QCOMPARE(stream.value("codec_name").toString(), codec);
            QCOMPARE(stream.value("sample_rate").toString(), QStringLiteral("44100"));
            QCOMPARE(stream.value("channels").toInt(), 2);
            const double seconds = info.value("format").toObject().value("duration").toString().toDouble();
            // An encoder's priming and padding lengthen an M4A by a few frames.
            QVERIFY2(std::abs(seconds - blockSeconds) < 0.1,
                     qPrintable(QStringLiteral("%1: %2 s, a block is %3 s").arg(entry).arg(seconds).arg(blockSeconds)));
        }
    }

private slots:
    void initTestCase()
    {
        notices::record();
        Localization::setResolver([] { return false; });
        QLoggingCategory::setFilterRules(QStringLiteral("com.melvaron.sampleselection.viewmodel.debug=false\n"
                                                        "com.melvaron.core.v3-logging-middleware.debug=false"));
        const std::optional<QString> failure = m_service.start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        m_client = m_service.liveClient();
        QVERIFY(m_service.signIn(client()));
        m_fetcher = std::make_unique<TrackAudioFileFetcher>(m_audioCache.path());
        UserDefaultsClient defaults = UserDefaultsClient::unimplemented();
        defaults.hasOpenedSampleSelection = [] { return true; };
        AnalyticsClient analytics = AnalyticsClient::unimplemented();
        analytics.track = [this](const AnalyticsEvent &event) { m_events << event; };
        m_scope.emplace(Dependencies::override([&](Dependencies &d) {
            d.set<V3APIClient>(client());
            d.set<LocalStore>(m_store);
            d.set<UserDefaultsClient>(defaults);
            d.set<AnalyticsClient>(analytics);
            d.set<FileClient>(FileClient::live(m_temporary.path(), m_documents.path()));
        }));
        // The exporter's session reads the file client when it is made.
        Dependencies::current().set<V3AudioExporter>(V3AudioExporter::live());
    }

    void init()
    {
        QCOMPARE(m_service.control("POST", "reset"), 200);
        QCOMPARE(m_service.control("POST", "limits", {{"downloads_per_period", 1000}}), 200);
        notices::clear();
    }

    void cleanupTestCase()
    {
        m_scope.reset();
        m_service.stop();
    }

    void stemsAreChargedOnceAndSaved_data()
    {
        QTest::addColumn<int>("formatValue");
        QTest::addColumn<int>("replayValue");
        QTest::newRow("WAV, replayed as M4A") << int(AudioExportFormat::wav) << int(AudioExportFormat::m4a);
        QTest::newRow("M4A, replayed as WAV") << int(AudioExportFormat::m4a) << int(AudioExportFormat::wav);
    }

    // One record of a credit per track's sample; the saved archive holds the tracks' audio in
    // the chosen format; success is told once the file is saved, and the same samples again
    // cost nothing.
    void stemsAreChargedOnceAndSaved()
    {
        QFETCH(int, formatValue);
        QFETCH(int, replayValue);
        const auto format = AudioExportFormat(formatValue);
        const auto replayFormat = AudioExportFormat(replayValue);
        auto model = open();
        const QStringList rendered = temporaryFiles();
        const V3Project project = model->selectedProject();
        const qint64 keys = chargedTrackCount(project);
        QVERIFY(keys >= 1);
        const qint64 usedBefore = usage().downloadsUsed;
        QCOMPARE(m_service.control("DELETE", "journal"), 200);

        const std::optional<QUrl> offered = render(*model, format);
        QVERIFY(offered && QFile::exists(offered->toLocalFile()));
        // Offered to the dialog: nothing charged until a destination is chosen.
        QCOMPARE(usage().downloadsUsed, usedBefore);
        QVERIFY(records().isEmpty());
        QVERIFY(!toastShown(SampleSelectionViewModel::downloadSucceededText()));

        QTemporaryDir chosen;
        const QString saved = chosen.filePath(QFileInfo(offered->toLocalFile()).fileName());
        QVERIFY(QCoro::waitFor(model->saveDownloadedFile(QUrl::fromLocalFile(saved))));
        QCOMPARE(usage().downloadsUsed, usedBefore + keys);
        const QList<Record> sent = records();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].kind, QStringLiteral("sample_stems"));
        QCOMPARE(sent[0].credits, keys);
        QVERIFY(!sent[0].idempotencyKey.isEmpty());
        QCOMPARE(notices::all().last().text, SampleSelectionViewModel::downloadSucceededText());
        QVERIFY(!QFile::exists(offered->toLocalFile()));
        QCOMPARE(temporaryFiles(), rendered);
        checkArchive(saved, project, format);
        if (QTest::currentTestFailed())
            return;

        // The same samples again: the archive, and no second charge.
        notices::clear();
        const std::optional<QUrl> again = render(*model, replayFormat);
        QVERIFY(again && QFile::exists(again->toLocalFile()));
        // A copy that fails is said, and nothing is told of success.
        QVERIFY(!QCoro::waitFor(
            model->saveDownloadedFile(QUrl::fromLocalFile(chosen.filePath(QStringLiteral("missing/stems.zip"))))));
        QCOMPARE(records().size(), 1);
        QCOMPARE(usage().downloadsUsed, usedBefore + keys);
        QCOMPARE(notices::count(), 1);
        QCOMPARE(notices::all().last().style, Notice::Style::error);
        QVERIFY(!toastShown(SampleSelectionViewModel::downloadSucceededText()));
        QVERIFY(!model->downloadedFileURL());
    }

    void quotaExceeded_data()
    {
        QTest::addColumn<bool>("knownBefore");
        QTest::newRow("the model asks the service first") << false;
        QTest::newRow("the service refuses the record") << true;
    }

    // The allowance used up: the quota message, nothing charged, no file anywhere.
    void quotaExceeded()
    {
        QFETCH(bool, knownBefore);
        auto model = open();
        const QStringList before = temporaryFiles();
        if (knownBefore)
            model->setUsage(usage()); // as the model last heard it, with downloads left
        QVERIFY(leaveDownloads(0));
        const qint64 usedBefore = usage().downloadsUsed;
        QCOMPARE(m_service.control("DELETE", "journal"), 200);

        QVERIFY(!download(*model, AudioExportFormat::wav));
        QCOMPARE(notices::all().last().text, SampleSelectionViewModel::downloadQuotaText());
        QVERIFY(!toastShown(SampleSelectionViewModel::downloadSucceededText()));
        QCOMPARE(temporaryFiles(), before);
        QCOMPARE(usage().downloadsUsed, usedBefore);
        QCOMPARE(records().size(), knownBefore ? 1 : 0);
    }

    void unrecordedDownload_data()
    {
        QTest::addColumn<int>("failureValue");
        QTest::newRow("the service is unavailable") << int(Failure::unavailable);
        QTest::newRow("the service counted it, the answers were lost") << int(Failure::answerLost);
    }

    // A record that does not come back is a failure: the archive goes, an error is shown;
    // the retry is asked under the same idempotency key, so it is counted once.
    void unrecordedDownload()
    {
        QFETCH(int, failureValue);
        const auto failure = Failure(failureValue);
        auto model = open();
        const qint64 keys = chargedTrackCount(model->selectedProject());
        const qint64 usedBefore = usage().downloadsUsed;
        const QStringList before = temporaryFiles();
        QCOMPARE(m_service.control("DELETE", "journal"), 200);
        // Every send of the client's three tries.
        QJsonObject broken{{"status", 503}, {"count", 3}};
        if (failure == Failure::answerLost)
            broken = {{"status", 500}, {"count", 3}, {"after_dispatch", true}};
        QVERIFY(fault(broken));

        QVERIFY(!download(*model, AudioExportFormat::m4a));
        QCOMPARE(notices::all().last().style, Notice::Style::error);
        QCOMPARE(notices::all().last().text, SampleSelectionViewModel::downloadFailedText());
        QCOMPARE(temporaryFiles(), before);
        const QList<Record> tried = records();
        QVERIFY(!tried.isEmpty());
        QCOMPARE(usage().downloadsUsed, usedBefore + (failure == Failure::answerLost ? keys : 0));

        notices::clear();
        const std::optional<QUrl> saved = download(*model, AudioExportFormat::m4a);
        QVERIFY(saved && QFile::exists(saved->toLocalFile()));
        QCOMPARE(notices::count(), 1);
        QCOMPARE(notices::all().last().text, SampleSelectionViewModel::downloadSucceededText());
        QCOMPARE(usage().downloadsUsed, usedBefore + keys);
        const QList<Record> all = records();
        QVERIFY(all.size() > tried.size());
        for (const Record &record : all) {
            QCOMPARE(record.idempotencyKey, tried.first().idempotencyKey);
            QCOMPARE(record.credits, keys);
        }
        model->cleanupDownloadedFile();
        QCOMPARE(temporaryFiles(), before);
    }

    // The answers of a counted record were lost, then a track took another sample: the next
    // download is another request, counted on its own, never taken for the lost one.
    void changedDownloadAfterALostAnswerIsCountedAgain()
    {
        auto model = open();
        const qint64 keys = chargedTrackCount(model->selectedProject());
        const qint64 usedBefore = usage().downloadsUsed;
        QCOMPARE(m_service.control("DELETE", "journal"), 200);
        QVERIFY(fault({{"status", 500}, {"count", 3}, {"after_dispatch", true}}));
        QVERIFY(!download(*model, AudioExportFormat::wav));
        const QList<Record> lost = records();
        QVERIFY(!lost.isEmpty());
        QCOMPARE(usage().downloadsUsed, usedBefore + keys);

        const V3Track track = model->tracks().first();
        model->replaceTrack(track);
        QTRY_VERIFY_WITH_TIMEOUT(model->tracks().first().samples.first().id != track.samples.first().id
                                     && model->loadingTrackIds().isEmpty(),
                                 30000);
        const std::optional<QUrl> offered = download(*model, AudioExportFormat::wav);
        QVERIFY(offered);
        const Record last = records().last();
        QVERIFY(last.idempotencyKey != lost.first().idempotencyKey);
        QCOMPARE(last.credits, keys);
        QCOMPARE(usage().downloadsUsed, usedBefore + keys + last.credits);
        model->cleanupDownloadedFile();
    }

    // The Export drag of the screen: offered with downloads left; a drop a target took is
    // charged once per track and sample; not offered once the allowance is used up, the
    // stem download's use of it included.
    void dragOutIsChargedOncePerSample()
    {
        const QStringList before = temporaryFiles();
        auto model = open();
        SampleSelectionScreenModel screen;
        screen.setViewModel(model.get());
        int drags = 0;
        screen.exportDrag().execute = [&](QDrag &) {
            ++drags;
            return Qt::CopyAction;
        };
        QSignalSpy charged(&screen.exportCharge(), &TrackExportCharge::chargeFinished);
        const QList<V3Track> tracks = model->tracks();
        QVERIFY(tracks.size() >= 2);
        // The stems take all that is left but the first drop.
        const qint64 keys = chargedTrackCount(model->selectedProject());
        QVERIFY(leaveDownloads(keys + 1));
        const qint64 usedBefore = usage().downloadsUsed;
        QCOMPARE(m_service.control("DELETE", "journal"), 200);
        screen.appear();
        QTRY_VERIFY_WITH_TIMEOUT(screen.canExport(), 10000);
        waitForDragOutFiles(*model);

        QVERIFY(screen.dragExport(tracks[0].id));
        QTRY_COMPARE_WITH_TIMEOUT(charged.size(), 1, 10000);
        QCOMPARE(usage().downloadsUsed, usedBefore + 1);
        QVERIFY(screen.dragExport(tracks[0].id));
        QTRY_COMPARE_WITH_TIMEOUT(charged.size(), 2, 10000);
        QCOMPARE(usage().downloadsUsed, usedBefore + 1);
        QList<Record> sent = records();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].kind, QStringLiteral("single_track_wav"));
        QCOMPARE(sent[0].credits, qint64(1));
        QCOMPARE(drags, 2);
        QVERIFY(notices::all().isEmpty());
        // Both drops told, the second at no cost.
        QList<AnalyticsEvent> dragEvents;
        for (const AnalyticsEvent &event : std::as_const(m_events))
            if (std::holds_alternative<AnalyticsEvent::LoopEditorDragExport>(event.value))
                dragEvents << event;
        const qint64 trackCount = model->selectedProject().analyticsTrackCount();
        const std::optional<qint64> remaining = usage().downloadsRemaining;
        using Drag = AnalyticsEvent::LoopEditorDragExport;
        QCOMPARE(dragEvents, (QList<AnalyticsEvent>{Drag{tracks[0].stem, 1, 0, remaining, trackCount},
                                                    Drag{tracks[0].stem, 0, 1, remaining, trackCount}}));

        // The stems use up the rest: the next track's file is no longer handed over.
        // Offered through the screen's save dialog, answered with a place: charged, then saved.
        SavePanel::shared().attachHost();
        const QMetaObject::Connection answering =
            connect(&SavePanel::shared(), &SavePanel::chooseRequested, this, [this](int request, const QString &name) {
                QTimer::singleShot(0, this, [this, request, name] {
                    SavePanel::shared().answer(request, QUrl::fromLocalFile(m_saved.filePath(name)));
                });
            });
        const auto detach = qScopeGuard([&] {
            disconnect(answering);
            SavePanel::shared().detachHost();
        });
        QVERIFY(render(*model, AudioExportFormat::wav));
        QTRY_VERIFY_WITH_TIMEOUT(!model->downloadedFileURL() && !model->isDownloading(), 20000);
        QCOMPARE(usage().downloadsRemaining, std::optional<qint64>(0));
        QVERIFY(!screen.canExport());
        QVERIFY(!screen.dragExport(tracks[1].id));
        QCOMPARE(drags, 2);

        // Shown again with none left: not offered either.
        SampleSelectionScreenModel reopened;
        reopened.setViewModel(model.get());
        reopened.exportDrag().execute = screen.exportDrag().execute;
        reopened.appear();
        QTRY_VERIFY_WITH_TIMEOUT(reopened.exportCharge().usage(), 10000);
        waitForDragOutFiles(*model);
        QVERIFY(!reopened.canExport());
        QVERIFY(!reopened.dragExport(tracks[1].id));
        QCOMPARE(drags, 2);
        QCOMPARE(records().size(), 2);

        // The screen left: nothing of the drag-out files or the archive stays.
        model->cleanupDownloadedFile();
        testing::runTask(model->cleanup());
        // A render cut short removes its folder when its job on the pool ends.
        QTRY_COMPARE(temporaryFiles(), before);
    }

    void refusedDropCharge_data()
    {
        QTest::addColumn<int>("refusalValue");
        QTest::newRow("the allowance ran out meanwhile") << int(Refusal::quota);
        QTest::newRow("the service is unavailable") << int(Refusal::unavailable);
        QTest::newRow("the service counted it, the answers were lost") << int(Refusal::answerLost);
    }

    // A drop whose charge the service does not take, or does not answer, is said so and
    // never counts as paid; the same drop again, once the service answers, is paid once.
    void refusedDropCharge()
    {
        QFETCH(int, refusalValue);
        const auto refusal = Refusal(refusalValue);
        auto model = open();
        SampleSelectionScreenModel screen;
        screen.setViewModel(model.get());
        screen.exportDrag().execute = [](QDrag &) { return Qt::CopyAction; };
        QSignalSpy charged(&screen.exportCharge(), &TrackExportCharge::chargeFinished);
        const V3Track track = model->tracks().first();
        screen.appear();
        QTRY_VERIFY_WITH_TIMEOUT(screen.canExport(), 10000);
        waitForDragOutFiles(*model);
        // Used up elsewhere after the screen asked, or no answer to any of the client's tries.
        if (refusal == Refusal::quota)
            QVERIFY(leaveDownloads(0));
        else if (refusal == Refusal::unavailable)
            QVERIFY(fault({{"status", 503}, {"count", 3}}));
        else
            QVERIFY(fault({{"status", 500}, {"count", 3}, {"after_dispatch", true}}));
        const bool counted = refusal == Refusal::answerLost;
        const qint64 usedBefore = usage().downloadsUsed;

        QVERIFY(screen.dragExport(track.id));
        QTRY_COMPARE_WITH_TIMEOUT(charged.size(), 1, 10000);
        QCOMPARE(notices::count(), 1);
        QCOMPARE(notices::all().last().style, Notice::Style::error);
        QCOMPARE(notices::all().last().text, refusal == Refusal::quota ? TrackExportCharge::noDownloadsLeftText()
                                                                       : TrackExportCharge::chargeFailedText());
        QCOMPARE(usage().downloadsUsed, usedBefore + (counted ? 1 : 0));
        const V3DownloadChargeKey key{track.id, track.samples.first().id};
        QVERIFY(
            !model->projectState().downloadChargeCache().chargedKeys(V3VorlDownloadKind::singleTrackWav).contains(key));
        QCOMPARE(screen.canExport(), refusal != Refusal::quota);
        if (refusal != Refusal::quota) {
            // The service back: the same drop is paid now, once in all.
            QVERIFY(screen.dragExport(track.id));
            QTRY_COMPARE_WITH_TIMEOUT(charged.size(), 2, 20000);
            QCOMPARE(notices::count(), 1);
            QCOMPARE(usage().downloadsUsed, usedBefore + 1);
            QVERIFY(model->projectState()
                        .downloadChargeCache()
                        .chargedKeys(V3VorlDownloadKind::singleTrackWav)
                        .contains(key));
        }
    }
};

QTEST_MAIN(SampleSelectionDownloadLiveTest)
#include "tst_SampleSelectionDownloadLive.moc"
