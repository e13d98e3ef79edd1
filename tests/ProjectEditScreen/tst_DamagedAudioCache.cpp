// Cached sample files damaged after the fetcher checked them (their size and time kept, as bit
// rot or a time-preserving copy leaves them), met by each consumer of the cache: the player's
// load, the full-mix export and sample selection's preview, against the real development
// service. The damaged file is fetched once more and decodes; when the service serves bad bytes
// too, the consumer fails with the audio error the screens show, and nothing plays.

#include "AudioGraph/AudioFile.h"
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"
#include "AudioSequencer/AudioSequencer.h"
#include "AudioSequencer/SampleSelectionErrorHandler.h"
#include "Core/Audio/AudioCacheCheck.h"
#include "Core/Audio/NormalizedBufferCache.h"
#include "Core/AudioFetcher/TrackAudioFileFetcher.h"
#include "Core/Environment/Localized.h"
#include "ProjectAudioPlayerService/ExporterSession.h"
#include "SampleSelectionFeature/Audio/SampleSelectionPreviewAudio.h"
#include "tests/support/RunTask.h"
#include "tests/ProjectAudioPlayerService/ExportTestSupport.h"
#include "tests/V3APIClientLive/DevServiceSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// Each data row damages a freshly filled cache and hands it to one of three consumers, then judges
// the outcome from the service's request journal and the state the consumer is left in. The order
// matters: faults are cleared, the files are fetched and damaged, the journal is emptied and the
// fault is set before the consumer runs. The service, the signed-in client and one project are
// made once and shared by the rows, while the cache folder and fetcher belong to a single row. The
// consumer cases leave their result in the same three variables, so the checks at the end serve
// them all.
enum class Damage { garbledHeader, cutToHalf, randomBytes };
enum class Consumer { playerLoad, fullMixExport, preview };

// Damages the file in place; its modification time stays (and its size, but for the cut).
void damageFile(const QString &path, Damage kind)
{
    // Read before the file is opened, because the write below moves the modification time and this
    // value is needed to put it back.
    const QDateTime modified = QFileInfo(path).lastModified();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const qsizetype size = bytes.size();
    switch (kind) {
    case Damage::garbledHeader:
        // Overwrites at most the first 64 bytes and leaves the rest as it was. The value depends
        // on the index: byte 0 becomes 0x5a, byte 1 0x5b and byte 2 0x58.
        for (int i = 0; i < 64 && i < size; ++i)
            bytes[i] = char(0x5a ^ i);
        break;
    // Integer division rounds down, so a file of 1001 bytes keeps its first 500.
    case Damage::cutToHalf: bytes.truncate(size / 2); break;
    case Damage::randomBytes: {
        // The fixed seed gives the same bytes on every run, so a failing row can be repeated. The
        // generator starts anew for each file.
        QRandomGenerator random(46);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char(random.bounded(256));
        break;
    }
    }
    // readAll left the position at the end of the file; without going back, the damaged bytes
    // would be appended to the good ones.
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(bytes), bytes.size());
    // Writing fewer bytes over a longer file leaves the old tail in place, so the cut needs this
    // resize. For the other two kinds the size is already right.
    QVERIFY(file.resize(bytes.size()));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    // Read anew after closing, so that a time moved by the write or the close would show here and
    // not as a puzzling result later.
    QCOMPARE(QFileInfo(path).lastModified(), modified);
}

// Counts a file that opens but holds no frames as not decoding. Standard exceptions become false;
// anything else passes through to the caller.
bool decodes(const QString &path)
{
    try {
        return AudioGraph::decodeAudioFile(QFile::encodeName(path).toStdString())->frameLength() > 0;
    } catch (const std::exception &) {
        return false;
    }
}

// Root mean square of the first channel: samples 0.5 and -0.5 sum to 0.5 in squares, their mean is
// 0.25 and the result 0.5. An empty file gives 0 and avoids the division by zero. A decoding error
// is thrown on to the caller.
double rmsOf(const QString &path)
{
    const auto audio = AudioGraph::decodeAudioFile(QFile::encodeName(path).toStdString());
    double sum = 0;
    for (int64_t i = 0; i < audio->frameLength(); ++i)
        sum += double(audio->channel(0)[i]) * audio->channel(0)[i];
    return audio->frameLength() > 0 ? std::sqrt(sum / double(audio->frameLength())) : 0.0;
}

// The fetcher's results are ordered maps while the player's source wants hashes; the keys and
// values are carried over unchanged.
QHash<QString, QUrl> toHash(const QMap<QString, QUrl> &map)
{
    return QHash<QString, QUrl>(map.keyValueBegin(), map.keyValueEnd());
}

} // namespace

// Qt Test runs initTestCase once, then the test slot for each data row, then cleanupTestCase. The
// project is not changed by the rows, so they may share it.
class TestDamagedAudioCache : public QObject {
    Q_OBJECT

    DevServiceSession m_service;
    // Empty until the service has started and can hand out a client for itself.
    std::optional<V3APIClient> m_client;
    V3Project m_project;
    QTemporaryDir m_exports;

    // How often each address was asked for since the journal was emptied.
    QHash<QString, int> audioRequests()
    {
        QJsonObject journal;
        // The QVERIFY macros return without a value and so cannot be used in a function that
        // returns one; a missing journal ends the program instead.
        if (m_service.control("GET", "journal", {}, &journal) != 200)
            qFatal("no journal");
        QHash<QString, int> counts;
        for (const QJsonValue &request : journal.value("requests").toArray()) {
            // Other requests are passed over, so the counts speak of audio downloads alone. Two
            // GET entries for one target give that target a count of 2.
            const QJsonObject r = request.toObject();
            if (r.value("method").toString() == QLatin1String("GET")
                && r.value("target").toString().startsWith(QLatin1String("/audio/")))
                ++counts[r.value("target").toString()];
        }
        return counts;
    }

private slots:
    void initTestCase()
    {
        // Comes first, since the client, the sign-in and the project all need a running service.
        const std::optional<QString> failure = m_service.start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        m_client = m_service.liveClient();
        QVERIFY(m_service.signIn(*m_client));
        Localization::setResolver([] { return false; });
        AudioCacheCheck::install(); // as the program does at start
        std::optional<V3TagsResponse> tags;
        QVERIFY(outcomeOf(m_client->getTags(), &tags).succeeded);
        std::optional<V3ProjectResponse> created;
        // Any genre will do, so the first one the service lists is taken.
        QVERIFY(outcomeOf(m_client->createProject({QStringList{tags->genres.firstKey()}, std::nullopt, std::nullopt}),
                          &created)
                    .succeeded);
        m_project = created->project;
        // The composition is tested first because it is optional. Without audio addresses the rows
        // would have nothing to damage and would prove nothing.
        QVERIFY(m_project.composition && !TrackAudioFileFetcher::compositionAudioURLs(m_project).isEmpty());
    }

    void cleanupTestCase() { m_service.stop(); }

    void aDamagedFileIsFetchedOnceMore_data()
    {
        // The enums travel as int, which Qt's meta-type system knows already, and are cast back in
        // the test.
        QTest::addColumn<int>("damage");
        QTest::addColumn<int>("consumer");
        QTest::addColumn<bool>("serviceServesBadBytes");
        const std::pair<Damage, const char *> damages[] = {{Damage::garbledHeader, "garbled header"},
                                                           {Damage::cutToHalf, "cut to half"},
                                                           {Damage::randomBytes, "same-size random bytes"}};
        const std::pair<Consumer, const char *> consumers[] = {{Consumer::playerLoad, "player load"},
                                                               {Consumer::fullMixExport, "full-mix export"},
                                                               {Consumer::preview, "preview"}};
        // Three kinds of damage, three consumers and two states of the service make 18 rows, named
        // for instance "cut to half, preview".
        for (const auto &[damage, damageName] : damages)
            for (const auto &[consumer, consumerName] : consumers)
                for (bool bad : {false, true})
                    QTest::addRow("%s, %s%s", damageName, consumerName, bad ? ", the service's bytes bad too" : "")
                        << int(damage) << int(consumer) << bad;
    }

    void aDamagedFileIsFetchedOnceMore()
    {
        QFETCH(int, damage);
        QFETCH(int, consumer);
        QFETCH(bool, serviceServesBadBytes);
        // The fault of an earlier row may have uses left, and would then spoil this row's first
        // fetch, which has to bring good files.
        QCOMPARE(m_service.control("DELETE", "faults"), 200);
        // A fresh cache each row, every file passing the check once, then all damaged in place.
        QTemporaryDir cacheDir;
        // Declared after the folder it works in, so it is destroyed before the folder is removed.
        TrackAudioFileFetcher fetcher(cacheDir.path());
        // This cache is shared by the whole process. Buffers left from an earlier row could let a
        // consumer succeed without reading the damaged file.
        NormalizedBufferCache::shared().clear();
        // The project's own files and those of its composition are merged by key, so a file found
        // in both is damaged once.
        QMap<QString, QUrl> fetched = runTask(fetcher.fetchAudioFiles(m_project));
        fetched.insert(runTask(fetcher.fetchCompositionAudioFiles(m_project)));
        QVERIFY(!fetched.isEmpty());
        for (const QUrl &file : std::as_const(fetched)) {
            damageFile(file.toLocalFile(), Damage(damage));
            // A failed QVERIFY inside damageFile leaves that function alone, so the failure has to
            // be looked for here to end the row.
            if (QTest::currentTestFailed())
                return;
            // The row rests on this: if a damaged file still decoded, the consumer would have no
            // reason to fetch it again.
            QVERIFY2(!decodes(file.toLocalFile()), "the damage left audio that decodes");
        }
        // Emptied after the first fetch, so the journal holds just what the consumer causes. The
        // fault is set after that fetch too, and its count is set high so that it does not run out
        // halfway.
        QCOMPARE(m_service.control("DELETE", "journal"), 200);
        if (serviceServesBadBytes)
            QCOMPARE(
                m_service.control("POST", "faults",
                                  {{"method", "GET"}, {"path", "/audio/*"}, {"body", "not audio"}, {"count", 500}}),
                200);

        // Carries an exception out of the consumer's case, so the checks after the switch can
        // treat the three consumers alike.
        std::exception_ptr failure;
        bool playing = false;
        QStringList decodedFiles; // local files the consumer now plays
        switch (Consumer(consumer)) {
        case Consumer::playerLoad: {
            // The three callbacks are the player's way to the files: by project, by path, and by
            // path with a new download. They hold the fetcher by reference, which is sound here
            // because it is declared outside the switch and outlives the player.
            PlaybackAudioSource source{
                [&](V3Project project) -> QCoro::Task<QHash<QString, QUrl>> {
                    co_return toHash(co_await fetcher.fetchCompositionAudioFiles(std::move(project)));
                },
                [&](QStringList paths) -> QCoro::Task<QHash<QString, QUrl>> {
                    co_return toHash(co_await fetcher.fetchAudioFiles(std::move(paths)));
                },
                [&](QStringList paths) -> QCoro::Task<QHash<QString, QUrl>> {
                    co_return toHash(co_await fetcher.refetchAudioFiles(std::move(paths)));
                },
            };
            AudioPlayerServiceLive::Options options;
            // The null device lets the engine run on a machine without sound hardware.
            options.engine.device = AudioGraph::DeviceKind::Null;
            AudioPlayerServiceLive player(source, options);
            try {
                runTask(player.load(m_project, false));
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) {
                // Every track that plays has its chains, over files that decode.
                QSet<QString> chained;
                // Several player keys can name the same track, so they are gathered into a set
                // before the composition's tracks are looked up in it.
                for (const PlayerKey &key : player.sequencer()->playerKeys())
                    chained.insert(key.trackId);
                for (auto it = m_project.composition->cbegin(); it != m_project.composition->cend(); ++it)
                    QVERIFY2(chained.contains(it.key()), qPrintable(it.key()));
            }
            // Called after a failed load as well: over bad bytes the checks below demand that even
            // an explicit play starts nothing.
            player.play(0, false);
            // Read before stop, which ends the playing state being tested.
            playing = player.status() == AudioPlayerStatus::playing;
            player.stop();
            break;
        }
        case Consumer::fullMixExport: {
            // Unlike the player's source, the callbacks take a cancellation token and hand back
            // the fetcher's own task, with no conversion of the result.
            ExportAudioSource source{
                [&](V3Project project, CancellationToken token) {
                    return fetcher.fetchCompositionAudioFiles(std::move(project), std::move(token));
                },
                [&](QStringList paths, CancellationToken token) {
                    return fetcher.fetchAudioFiles(std::move(paths), std::move(token));
                },
                [&](QStringList paths, CancellationToken token) {
                    return fetcher.refetchAudioFiles(std::move(paths), std::move(token));
                },
            };
            ExporterSession session(FileClient::live(m_exports.path(), m_exports.path()), source);
            try {
                // The returned file is decoded again by rmsOf, so a mix that cannot be read also
                // lands in the catch below and counts as a failure.
                const QUrl mix = runTask(session.exportFullMix(m_project, false, AudioExportFormat::wav));
                // A song, not a gap: the rendered mix is audible.
                QVERIFY2(rmsOf(mix.toLocalFile()) > 0.01, "the exported mix is silent");
            } catch (...) {
                failure = std::current_exception();
            }
            break;
        }
        case Consumer::preview: {
            SampleSelectionAudio audio;
            audio.fetchProjectFiles = [&](V3Project project, CancellationToken token) {
                return fetcher.fetchAudioFiles(std::move(project), std::move(token));
            };
            audio.fetchFiles = [&](QStringList paths, CancellationToken token) {
                return fetcher.fetchAudioFiles(std::move(paths), std::move(token));
            };
            audio.refetchFiles = [&](QStringList paths, CancellationToken token) {
                return fetcher.refetchAudioFiles(std::move(paths), std::move(token));
            };
            audio.makeSequencer = [](double bpm, ScaleKey key) -> std::shared_ptr<AudioSequencing> {
                return std::make_shared<AudioSequencer>(bpm, std::move(key));
            };
            // The test sends no audio session events, so registering a listener does nothing here.
            audio.addSessionListener = [](AudioSessionListenerCallbacks) { return AudioSessionListenerToken{}; };
            audio.removeSessionListener = [](AudioSessionListenerToken) {};
            SampleSelectionPreviewAudio preview(audio, AnalyticsClient{});
            // Stands outside the try block: what is tested as the consumer's failure is the
            // filling of the slot further down.
            runTask(preview.fetchProjectFiles(m_project, {}));
            preview.makeSequencer(double(m_project.bpm), m_project.key, [] {});
            const std::shared_ptr<AudioSequencing> sequencer = preview.sequencer();
            // A stem without tempo versions: the preview plays the very file fetched above.
            const auto track = std::find_if(m_project.trackData.tracks.cbegin(), m_project.trackData.tracks.cend(),
                                            [](const V3Track &t) { return !hasTempoVersions(t.stem); });
            // Checked before the iterator is used, since find_if gives the end when no track
            // qualifies.
            QVERIFY(track != m_project.trackData.tracks.cend());
            const V3Sample sample = track->samples.first();
            try {
                // A refusal may come as false or as an exception. False is turned into a download
                // error, so both end up in the same variable.
                if (!runTask(preview.replaceSlotWithSample(sequencer, 0, sample, m_project.bpm, {})))
                    throw TrackAudioFileFetcher::FetcherError(
                        TrackAudioFileFetcher::FetcherError::Kind::failedToDownload, QUrl(), {});
                // The cast holds because makeSequencer above builds this very type.
                const auto &held = std::static_pointer_cast<AudioSequencer>(sequencer)->trackSlots();
                QVERIFY(!held.empty() && held.front().audioFileURL);
                decodedFiles << held.front().audioFileURL->toLocalFile();
            } catch (...) {
                failure = std::current_exception();
            }
            // The slot holds nothing to play after a failure.
            const auto &held = std::static_pointer_cast<AudioSequencer>(sequencer)->trackSlots();
            // Read before the cleanup below, while the sequencer still holds its slots. On success
            // the filled slot counts as playing.
            playing = !held.empty() && held.front().audioFileURL.has_value();
            runTask(sequencer->cleanup());
            break;
        }
        }

        // Each damaged file the consumer met was asked for once more, and no more: over bad bytes,
        // a path whose fetch failed is asked for at most once again by the consumer's own second
        // batch of missing files.
        const QHash<QString, int> requests = audioRequests();
        // No request at all would mean that the consumer used the damaged files without noticing.
        QVERIFY(!requests.isEmpty());
        for (auto it = requests.cbegin(); it != requests.cend(); ++it)
            QVERIFY2(it.value() == 1 || (serviceServesBadBytes && it.value() == 2),
                     qPrintable(QStringLiteral("%1 asked for %2 times").arg(it.key()).arg(it.value())));
        if (serviceServesBadBytes) {
            QVERIFY2(failure, "a load over bad bytes passed for a success");
            // Having failed is not enough: the exception must be one for which the error handler
            // has a text to show.
            QVERIFY(SampleSelectionErrorHandler::text(failure).has_value());
            QVERIFY(!playing);
            return;
        }
        // Rethrown to get at the message, so that the test log says why a good service did not
        // help.
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &e) {
                QFAIL(e.what());
            }
        }
        // Filled by the preview alone; for the other consumers the list is empty and the loop does
        // nothing.
        for (const QString &file : std::as_const(decodedFiles))
            QVERIFY2(decodes(file), qPrintable(file));
        // The copies fetched again are audio.
        for (auto it = requests.cbegin(); it != requests.cend(); ++it) {
            // The journal holds bare paths such as /audio/x, while the cache path is derived from
            // the full address, so the path is resolved against the service's base first.
            const QString local = fetcher.cacheFilePath(m_service.baseURL().resolved(QUrl(it.key())));
            QVERIFY2(decodes(local), qPrintable(it.key()));
        }
        if (Consumer(consumer) == Consumer::preview)
            QVERIFY(playing); // the slot holds the fresh copy
    }
};

// Supplies main and runs the slots. The class is declared in a .cpp file, so its generated
// meta-object code is included after it.
QTEST_MAIN(TestDamagedAudioCache)
#include "tst_DamagedAudioCache.moc"
