// The download sheet's model over a fake exporter, service and save step: what is
// charged and when, what the user gets, and that no exported file outlives its download.

#include "tests/support/Notices.h"
#include "Core/Environment/Localized.h"
#include "ProjectEditFeature/Component/V3Download/V3DownloadViewModel.h"
#include "V3APIClient/V3APIError.h"
#include "tests/support/Gate.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>

using Type = V3DownloadViewModel::DownloadType;
using Case = V3APIError::Case;

namespace {

// The arguments of one call to the service's record function, kept so a test can check what was
// charged and compare the keys of two calls.
struct RecordCall {
    V3VorlDownloadKind kind;
    qint64 credits;
    std::optional<QString> key;
};

// The limit is always 10 here, so the used count follows: 8 remaining means 2 used.
V3VorlDownloadUsageResponse usageWith(qint64 remaining)
{
    V3VorlDownloadUsageResponse u;
    u.downloadsRemaining = remaining;
    u.downloadsLimit = 10;
    u.downloadsUsed = 10 - remaining;
    return u;
}

V3Sample sample(const QString &id, QMap<QString, QString> genres = {})
{
    V3Sample s;
    s.id = id;
    s.genres = std::move(genres);
    return s;
}

// Two tracks with one sample each. Only the drums sample has a genre, which the genre test relies
// on, and a stems download of this project is expected to need 2 credits before anything is
// rendered.
V3Project twoTrackProject()
{
    V3Project p;
    p.name = QStringLiteral("Night Drive");
    V3Track drums;
    drums.id = QStringLiteral("drums");
    drums.stem = V3Stem::drums;
    drums.samples = {sample(QStringLiteral("d1"), {{QStringLiteral("zz"), QStringLiteral("Lo-Fi")}})};
    V3Track bass;
    bass.id = QStringLiteral("bass");
    bass.stem = V3Stem::bass;
    bass.samples = {sample(QStringLiteral("b1"))};
    p.trackData.tracks = {drums, bass};
    return p;
}

// Builds pairs from short names: "a" becomes the pair "t-a" and "a". Equal names give equal keys,
// which is how a test says that something was charged before.
V3DownloadChargeKeySet keysOf(std::initializer_list<const char *> samples)
{
    V3DownloadChargeKeySet keys;
    for (const char *s : samples)
        keys.insert({QStringLiteral("t-") + QLatin1String(s), QLatin1String(s)});
    return keys;
}

int countOf(const QList<Notice> &toasts, Notice::Style style)
{
    return int(std::count_if(toasts.begin(), toasts.end(), [style](const Notice &t) { return t.style == style; }));
}

} // namespace

class TestV3DownloadViewModel : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_exports;
    // Plays the folder the user picks in the save dialog. It is apart from the exports folder, so
    // a saved file and a leftover export can be told apart.
    std::optional<QTemporaryDir> m_chosen;
    // Holds the overrides for one test. Optional, so that it can be filled in init and dropped in
    // cleanup.
    std::optional<Dependencies::Scope> m_scope;

    // The fake service and exporter.
    std::optional<V3VorlDownloadUsageResponse> m_usage;
    // Counts calls as they start, so one that is held at the gate or fails is counted too.
    int m_usageReads = 0;
    // Open unless a test closes it, and then the fake stops there until release. The other three
    // gates work the same way.
    Gate m_usageGate{true};
    QList<RecordCall> m_records;
    // Answers for the coming record calls, first in, first out. They are functions and not values
    // so that one can throw. An empty queue means the normal answer.
    std::deque<std::function<V3VorlDownloadUsageResponse()>> m_recordAnswers;
    Gate m_recordGate{true};
    // Renders finished so far, and also the number in the next file's name.
    int m_exports_made = 0;
    Gate m_exportGate{true};
    std::optional<QString> m_exportFailure;
    // The keys the fake hands back with a stems export. A test may change them between two
    // downloads, as if the song had gained a sample.
    V3DownloadChargeKeySet m_billableKeys;
    QList<AnalyticsEvent> m_events;
    // The save step.
    QList<QUrl> m_offered;
    Gate m_saveGate{true};
    bool m_userCancelsSave = false;

    // Writes a small real file, because the model has to copy and remove it. The counter goes up
    // first, so the first wav is export-1.wav. The file is closed when the function returns.
    QUrl writeExport(const QString &suffix)
    {
        const QString path = m_exports->filePath(QStringLiteral("export-%1.%2").arg(++m_exports_made).arg(suffix));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("audio");
        return QUrl::fromLocalFile(path);
    }

    // Lists what still lies in the exports folder. Empty is the expected end of a download, except
    // when an export is kept for a retry.
    QStringList exportFilesLeft() const { return QDir(m_exports->path()).entryList(QDir::Files); }

    std::unique_ptr<V3DownloadViewModel> model(std::shared_ptr<V3ProjectState> state)
    {
        // A null state is passed on as null, and the model then works on a project of its own with
        // nowhere to remember charges.
        const V3Project project = state ? state->project() : twoTrackProject();
        return std::make_unique<V3DownloadViewModel>(
            project, state, [this](QString proposed) -> QCoro::Task<std::optional<QUrl>> {
                // The exports are made in the test's folder and offered under their own name.
                m_offered.append(QUrl::fromLocalFile(m_exports->filePath(proposed)));
                // The offer is noted before this wait, so a dialog held open already counts as
                // offered.
                co_await m_saveGate.wait();
                if (m_userCancelsSave)
                    co_return std::nullopt;
                // Only the place is returned and nothing is written. A file found in this folder
                // was put there by the model.
                co_return QUrl::fromLocalFile(m_chosen->filePath(proposed));
            });
    }

    static std::shared_ptr<V3ProjectState> freshState()
    {
        return std::make_shared<V3ProjectState>(twoTrackProject(), false);
    }

    // Runs the event loop until the model is at rest and its save step, if any, is done.
    static void settle(V3DownloadViewModel &m)
    {
        // On a timeout the macro returns from this helper only, and the test goes on to its own
        // checks.
        QTRY_VERIFY_WITH_TIMEOUT(m.activeDownload().isNone(), 5000);
        // A short extra turn of the event loop catches work that is still queued when the model
        // reports itself idle.
        QTest::qWait(20);
    }

private slots:
    void initTestCase()
    {
        Dependencies::useTestValues();
        // False selects the English texts, which most checks compare with. Tests that switch to
        // Japanese set it back.
        Localization::setResolver([] { return false; });
    }

    void init()
    {
        // Runs before each data row as well as each plain test. Replacing the folders removes the
        // old ones with their files, so file names and counts start afresh.
        m_exports.emplace();
        m_chosen.emplace();
        m_usage = usageWith(10);
        m_usageReads = 0;
        m_usageGate.isOpen = true;
        m_records.clear();
        m_recordAnswers.clear();
        m_recordGate.isOpen = true;
        m_exports_made = 0;
        m_exportGate.isOpen = true;
        m_exportFailure.reset();
        // Two keys, so a first stems download costs 2, the same as a full mix.
        m_billableKeys = keysOf({"a", "b"});
        m_events.clear();
        m_offered.clear();
        m_saveGate.isOpen = true;
        m_userCancelsSave = false;
        notices::clear();

        // Starts from a client with nothing implemented. The model gets just the two calls set
        // below.
        V3APIClient api = V3APIClient::unimplemented();
        api.getVorlDownloadUsage = [this]() -> QCoro::Task<V3VorlDownloadUsageResponse> {
            ++m_usageReads;
            co_await m_usageGate.wait();
            // Looked at after the gate, so a test can still change the answer while the call is
            // held. No value stands for a failing service.
            if (!m_usage)
                throw V3APIError(Case::serverError);
            co_return *m_usage;
        };
        api.recordVorlDownload = [this](V3VorlDownloadKind kind, qint64 credits,
                                        std::optional<QString> key) -> QCoro::Task<V3VorlDownloadUsageResponse> {
            // Noted before the gate and before a failure, so a refused or cancelled charge is
            // still seen as an attempt.
            m_records.append({kind, credits, key});
            co_await m_recordGate.wait();
            if (!m_recordAnswers.empty()) {
                // Taken off the queue before it is called, so an answer that throws is used up.
                // With one error queued, the first call fails and the retry gets the normal
                // answer.
                auto answer = m_recordAnswers.front();
                m_recordAnswers.pop_front();
                co_return answer();
            }
            // Normally 10 remaining less 2 credits gives 8. The stored usage is not changed, so a
            // second call counts from 10 again. Without a known usage the answer is 5.
            co_return usageWith(m_usage ? *m_usage->downloadsRemaining - credits : 5);
        };
        V3AudioExporter exporter = V3AudioExporter::unimplemented();
        // Like a render that does not stop at once: the file appears even after a cancel.
        exporter.exportFullMix = [this](V3Project, bool mastered, AudioExportFormat format) -> QCoro::Task<QUrl> {
            // Stops a full mix that asks for mastering, before any file is made.
            if (mastered)
                throw std::logic_error("the download sheet exports without mastering");
            co_await m_exportGate.wait();
            // Checked before the file is written, so a failed export leaves nothing behind and
            // does not count as made.
            if (m_exportFailure)
                throw V3AudioExporterError::renderFailed(*m_exportFailure);
            co_return writeExport(rawValue(format));
        };
        exporter.exportStems = [this](V3Project, AudioExportFormat) -> QCoro::Task<V3StemsExportResult> {
            co_await m_exportGate.wait();
            if (m_exportFailure)
                throw V3AudioExporterError::zipFailed(*m_exportFailure);
            // The sample count 3 differs from the two default keys, so the credits charged show
            // which of the two figures was used.
            co_return V3StemsExportResult{writeExport(QStringLiteral("zip")), 3, m_billableKeys};
        };
        AnalyticsClient analytics = AnalyticsClient::unimplemented();
        analytics.track = [this](const AnalyticsEvent &e) { m_events.append(e); };
        m_scope.emplace(Dependencies::override([&](Dependencies &d) {
            d.set<V3APIClient>(api);
            d.set<V3AudioExporter>(exporter);
            d.set<AnalyticsClient>(analytics);
            d.set<FileClient>(FileClient::live(m_exports->path(), m_exports->path()));
        }));
    }

    // The models are locals of the tests and already gone here, so the overrides outlive every
    // model that used them.
    void cleanup() { m_scope.reset(); }

    void fullMixIsChargedTwoCreditsOnceAndDeduplicatedByItsFingerprint()
    {
        // The state lives outside the inner block, so what was paid for has to survive the first
        // model in it.
        auto state = freshState();
        {
            auto m = model(state);
            m->loadUsage();
            // Waiting here means the download finds the allowance known, and the one read counted
            // further down is this one.
            QTRY_VERIFY(m->usage().has_value());
            m->downloadFullMix(AudioExportFormat::wav);
            // The sheet is busy as soon as the call returns, before the event loop runs again.
            QCOMPARE(m->activeDownload(), Type::fullMix(AudioExportFormat::wav));
            settle(*m);
            QCOMPARE(m_records.size(), 1);
            QCOMPARE(m_records[0].kind, V3VorlDownloadKind::fullMix);
            QCOMPARE(m_records[0].credits, 2);
            QCOMPARE(m_records[0].key->size(), 36);
            QCOMPARE(m_offered.size(), 1);
            QVERIFY(QFile::exists(m_chosen->filePath(QStringLiteral("export-1.wav"))));
            QCOMPARE(m->savedFileURL().toLocalFile(), m_chosen->filePath(QStringLiteral("export-1.wav")));
            // The fingerprint is kept in the shared state, which lets the next sheet find it.
            QVERIFY(state->downloadChargeCache().fullMixFingerprint().has_value());
        }
        // A later sheet on the same open project: no check, no charge.
        auto again = model(state);
        // Another format of the same mix is still free: the fingerprint does not tell wav from
        // m4a.
        again->downloadFullMix(AudioExportFormat::m4a);
        settle(*again);
        QCOMPARE(m_records.size(), 1);
        // Still the one read by the first sheet: with nothing to charge, the second did not ask
        // for the allowance.
        QCOMPARE(m_usageReads, 1);
        QCOMPARE(m_offered.size(), 2);
        QCOMPARE(m_events.size(), 2);
        const auto first = std::get<AnalyticsEvent::SongEditorExport>(m_events[0].value);
        const auto second = std::get<AnalyticsEvent::SongEditorExport>(m_events[1].value);
        QCOMPARE(first.type, AnalyticsEvent::ExportType::unmasteredMix);
        QCOMPARE(first.creditsUsed, 2);
        QCOMPARE(first.dedupedCredits, 0);
        // The figure comes from the service's answer to the charge: 10 less 2.
        QCOMPARE(first.downloadsRemaining, std::optional<qint64>(8));
        QCOMPARE(second.creditsUsed, 0);
        // The credits that were spared are reported on their own, so 0 used and 2 deduplicated add
        // up to the full price.
        QCOMPARE(second.dedupedCredits, 2);
        QCOMPARE(second.format, AnalyticsEvent::ExportFormat::m4a);
        QCOMPARE(countOf(notices::all(), Notice::Style::success), 2);
        // Saved or not, the export in the working folder has to go. The message lists what was
        // left.
        QVERIFY2(exportFilesLeft().isEmpty(), qPrintable(exportFilesLeft().join(", ")));
    }

    void fullMixWithoutStateIsAlwaysCharged()
    {
        // With no state there is no record of what was paid, so the same song costs its credits
        // again.
        auto m = model(nullptr);
        m->downloadFullMix(AudioExportFormat::wav);
        settle(*m);
        m->downloadFullMix(AudioExportFormat::wav);
        settle(*m);
        QCOMPARE(m_records.size(), 2);
        // Different keys keep the service from taking the second download for a repeat of the
        // first.
        QVERIFY(m_records[0].key != m_records[1].key);
    }

    void stemsAreChargedPerNewKeyOnly()
    {
        auto state = freshState();
        auto m = model(state);
        m->downloadStems(AudioExportFormat::wav);
        settle(*m);
        // One key is new and two are already paid for, so this download costs 1 and not 3.
        m_billableKeys = keysOf({"a", "b", "c"});
        m->downloadStems(AudioExportFormat::wav);
        settle(*m);
        m->downloadStems(AudioExportFormat::m4a);
        settle(*m);
        // Three downloads, two charges: the last found all its keys paid and made no call for 0
        // credits.
        QCOMPARE(m_records.size(), 2);
        QCOMPARE(m_records[0].kind, V3VorlDownloadKind::stems);
        QCOMPARE(m_records[0].credits, 2);
        QCOMPARE(m_records[1].credits, 1);
        QCOMPARE(state->downloadChargeCache().chargedKeys(V3VorlDownloadKind::stems), keysOf({"a", "b", "c"}));
        QCOMPARE(m_events.size(), 3);
        QList<std::pair<qint64, qint64>> charged;
        for (const auto &e : m_events) {
            const auto ev = std::get<AnalyticsEvent::SongEditorExport>(e.value);
            QCOMPARE(ev.type, AnalyticsEvent::ExportType::stems);
            charged.append({ev.creditsUsed, ev.dedupedCredits});
        }
        // Credits used and credits spared for each download. Each pair adds up to its number of
        // keys: 2, then 3, then 3.
        QCOMPARE(charged, (QList<std::pair<qint64, qint64>>{{2, 0}, {1, 2}, {0, 3}}));
        QCOMPARE(m_offered.size(), 3);
        QVERIFY(exportFilesLeft().isEmpty());
    }

    // With no keys to go by, the price falls back to the export's sample count of 3. Nothing is
    // remembered as paid, since there is no key to store.
    void stemsWithoutBillableKeysChargeTheSampleCount()
    {
        m_billableKeys.clear();
        auto state = freshState();
        auto m = model(state);
        m->downloadStems(AudioExportFormat::wav);
        settle(*m);
        QCOMPARE(m_records.size(), 1);
        QCOMPARE(m_records[0].credits, 3);
        QVERIFY(state->downloadChargeCache().chargedKeys(V3VorlDownloadKind::stems).isEmpty());
    }

    // A refusal says how many the download needs and how many remain (the plain text when
    // none remain), and the remaining line stays with that figure.
    void quotaRefusals_data()
    {
        // Tells who refuses: the model, from the allowance it has read, or the service, when the
        // charge is recorded.
        QTest::addColumn<bool>("byService");
        QTest::addColumn<bool>("stems");
        QTest::addColumn<qint64>("remaining");
        QTest::newRow("known allowance, full mix") << false << false << qint64(1);
        QTest::newRow("known allowance, stems") << false << true << qint64(1);
        QTest::newRow("service, full mix") << true << false << qint64(1);
        QTest::newRow("service, stems") << true << true << qint64(1);
        QTest::newRow("known allowance, none left") << false << false << qint64(0);
        QTest::newRow("service, none left") << true << true << qint64(0);
    }
    void quotaRefusals()
    {
        QFETCH(bool, byService);
        QFETCH(bool, stems);
        QFETCH(qint64, remaining);
        auto m = model(freshState());
        if (byService)
            m_recordAnswers.push_back([remaining]() -> V3VorlDownloadUsageResponse {
                // The error carries its own figures, 2 needed and the row's remaining count. The
                // model has to take them over from here.
                throw V3APIError::downloadQuotaExceeded(2, remaining, QString("app"));
            });
        else
            m_usage = usageWith(remaining);
        m->loadUsage();
        QTRY_VERIFY(m->usage().has_value());
        // By the service: the known allowance lets it through.
        if (byService)
            m_usage = usageWith(5);
        m->loadUsage();
        // Waits for the second read to arrive. Having a usage at all would not do, since the first
        // read already left one.
        QTRY_COMPARE(m->usage(), m_usage);
        stems ? m->downloadStems(AudioExportFormat::wav) : m->downloadFullMix(AudioExportFormat::wav);
        // A refusal from the known allowance comes within the call itself, so the sheet never
        // turns busy.
        if (!byService)
            QCOMPARE(m->activeDownload(), Type::none());
        settle(*m);
        // The model's own refusal comes before any render. The service refuses only at the charge,
        // when the export has been made.
        QCOMPARE(m_exports_made, byService ? 1 : 0);
        QVERIFY(m->usage());
        // In the service rows the model last read 5, so 1 or 0 here can only come from the
        // refusal.
        QCOMPARE(m->usage()->downloadsRemaining, std::optional<qint64>(remaining));
        QVERIFY(!m->remainingDownloadsLine().isEmpty());
        // The service refuses once the user has chosen where the file goes: nothing is written.
        QCOMPARE(m_offered.size(), byService ? 1 : 0);
        QVERIFY(QDir(m_chosen->path()).entryList(QDir::Files).isEmpty());
        QVERIFY(exportFilesLeft().isEmpty());
        const QList<Notice> toasts = notices::all();
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0].style, Notice::Style::warning);
        // With none left the sentence has no figures, because "you have 0" would add nothing.
        // Otherwise both numbers are named.
        QCOMPARE(
            toasts[0].text,
            remaining == 0
                ? QStringLiteral("You've used all your downloads. Upgrade to download more.")
                : QStringLiteral("Not enough downloads left: this one needs 2, you have 1. Upgrade to download more."));
        // The last event, since the refusal is reported at the very end.
        const auto limit = std::get<AnalyticsEvent::LimitReached>(m_events.last().value);
        const qint64 needed = stems ? 2 : 2;
        QCOMPARE(limit.limit, AnalyticsEvent::LimitSnapshot::downloads(remaining, needed));
        QCOMPARE(limit.surface, AnalyticsScreen::downloadSheet);
    }

    // What each button costs: the full mix its credits until this project has paid for it,
    // then nothing, told to the sheet when it changes.
    void costsFollowWhatWasCharged()
    {
        auto m = model(freshState());
        QSignalSpy costs(m.get(), &V3DownloadViewModel::costsChanged);
        QCOMPARE(m->fullMixCost(), V3DownloadViewModel::fullMixCredits);
        QCOMPARE(m->fullMixCostText(), QStringLiteral("Uses 2 downloads"));
        QVERIFY(m->stemsCost() >= 1);
        // The button's text has to follow from the cost itself, whatever the estimate for the
        // stems is.
        QCOMPARE(m->stemsCostText(), V3DownloadViewModel::costText(m->stemsCost()));
        m->loadUsage();
        QTRY_VERIFY(m->usage().has_value());
        m->downloadFullMix(AudioExportFormat::m4a);
        settle(*m);
        QCOMPARE(m_records.size(), 1);
        QCOMPARE(m->fullMixCost(), 0);
        // Without this signal the sheet would go on showing the old price after the charge.
        QVERIFY(!costs.isEmpty());
        QCOMPARE(m->fullMixCostText(), QStringLiteral("Already downloaded: uses no downloads"));
        Localization::setResolver([] { return true; });
        // Set the language back through a guard, because a failing check returns early and would
        // leave later tests in Japanese.
        const auto restore = qScopeGuard([] { Localization::setResolver([] { return false; }); });
        QCOMPARE(V3DownloadViewModel::costText(1), QStringLiteral("1ダウンロードを使用"));
        QCOMPARE(V3DownloadViewModel::costText(10), QStringLiteral("10ダウンロードを使用"));
        // The first number is what the download needs, the second what remains.
        QCOMPARE(V3DownloadViewModel::quotaExceededText(10, 8),
                 QStringLiteral("ダウンロードが足りません（必要：10、残り：8）。アップグレードしてください。"));
        // A remaining count of 0 selects the plain text, and the needed 10 is left out.
        QCOMPARE(V3DownloadViewModel::quotaExceededText(10, 0),
                 QStringLiteral("ダウンロードの上限に達しました。アップグレードしてください。"));
    }

    void remainingEqualToCreditsPasses()
    {
        // The boundary: 2 remaining for a price of 2 is enough. With 1 remaining the same download
        // is refused.
        m_usage = usageWith(2);
        auto m = model(freshState());
        m->loadUsage();
        QTRY_VERIFY(m->usage().has_value());
        m->downloadFullMix(AudioExportFormat::m4a);
        settle(*m);
        QCOMPARE(m_records.size(), 1);
        QCOMPARE(m_offered.size(), 1);
    }

    // An export the service could not record is no download: no file, no success; the
    // same button again records it under the same key without a second render.
    void unrecordedDownloadFailsAndIsKeptForARetry_data()
    {
        QTest::addColumn<bool>("stems");
        QTest::newRow("full mix") << false;
        QTest::newRow("stems") << true;
    }
    void unrecordedDownloadFailsAndIsKeptForARetry()
    {
        QFETCH(bool, stems);
        auto state = freshState();
        auto m = model(state);
        const auto download = [&] {
            stems ? m->downloadStems(AudioExportFormat::wav) : m->downloadFullMix(AudioExportFormat::wav);
        };
        // One failing answer only, so the second press meets a service that works again.
        m_recordAnswers.push_back([]() -> V3VorlDownloadUsageResponse { throw V3APIError(Case::serverError); });
        download();
        settle(*m);
        QCOMPARE(m_records.size(), 1);
        // The place was asked for before the charge failed, so the dialog counts even though no
        // file was written there.
        QCOMPARE(m_offered.size(), 1);
        QVERIFY(QDir(m_chosen->path()).entryList(QDir::Files).isEmpty());
        QCOMPARE(countOf(notices::all(), Notice::Style::success), 0);
        QCOMPARE(countOf(notices::all(), Notice::Style::error), 1);
        QVERIFY(m_events.isEmpty());
        // A failed charge must not be remembered as paid, or the retry would be free.
        QVERIFY(!state->downloadChargeCache().fullMixFingerprint());
        QVERIFY(state->downloadChargeCache().chargedKeys(V3VorlDownloadKind::stems).isEmpty());
        QVERIFY(m->retainedExportURL().has_value());
        // The one case where an export stays: it waits for the retry.
        QCOMPARE(exportFilesLeft().size(), 1);

        download();
        settle(*m);
        QCOMPARE(m_exports_made, 1);
        QCOMPARE(m_records.size(), 2);
        // The same key lets the service recognise the charge, should the first one have arrived
        // after all.
        QCOMPARE(m_records[1].key, m_records[0].key);
        // The export is kept but the chosen place is not: the user is asked again.
        QCOMPARE(m_offered.size(), 2);
        QCOMPARE(QDir(m_chosen->path()).entryList(QDir::Files).size(), 1);
        QVERIFY(!m->retainedExportURL());
        QVERIFY(exportFilesLeft().isEmpty());
    }

    void keptExportGoesWithTheSheet()
    {
        auto m = model(freshState());
        m_recordAnswers.push_back([]() -> V3VorlDownloadUsageResponse { throw V3APIError(Case::serverError); });
        m->downloadFullMix(AudioExportFormat::wav);
        settle(*m);
        QCOMPARE(exportFilesLeft().size(), 1);
        // No download is running any more, yet the cancel still has to drop the export kept from
        // the failed charge.
        m->cancelDownload();
        QVERIFY(exportFilesLeft().isEmpty());
        QVERIFY(!m->retainedExportURL());
    }

    void exportFailureShowsTheFailure()
    {
        m_exportFailure = QStringLiteral("disk full");
        auto m = model(freshState());
        m->downloadFullMix(AudioExportFormat::wav);
        settle(*m);
        // A failed render ends the download before the dialog and before the charge.
        QVERIFY(m_records.isEmpty());
        QVERIFY(m_offered.isEmpty());
        const QList<Notice> toasts = notices::all();
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0].style, Notice::Style::error);
        // The toast has the general text. The exporter's own "disk full" is not shown in it.
        QCOMPARE(toasts[0].text, QStringLiteral("Download Failed"));
    }

    // A cancel (the sheet closing) at each await of a download: nothing further is shown or
    // offered, and the export, if one was made, is removed, also when it finishes late.
    void cancelAtEachStep_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("destroyModel");
        // Five steps, each once with a cancel and once with the model destroyed, make ten rows.
        // They stand in the order a download passes through them.
        for (const char *step : {"usage", "export", "pause", "savePanel", "record"}) {
            QTest::newRow((QByteArray(step) + ", cancel").constData()) << QString(step) << false;
            QTest::newRow((QByteArray(step) + ", model gone").constData()) << QString(step) << true;
        }
    }
    void cancelAtEachStep()
    {
        QFETCH(QString, step);
        QFETCH(bool, destroyModel);
        // The pause lies inside the model and has no gate, so it is found by its effect instead.
        Gate *gate = step == "usage"       ? &m_usageGate
                     : step == "export"    ? &m_exportGate
                     : step == "record"    ? &m_recordGate
                     : step == "savePanel" ? &m_saveGate
                                           : nullptr;
        // Only the chosen gate is closed. The download passes all steps before it and stops
        // exactly there.
        if (gate)
            gate->isOpen = false;
        auto m = model(freshState());
        m->downloadStems(AudioExportFormat::wav);
        if (gate)
            QTRY_COMPARE(gate->waiting, 1);
        else
            QTRY_VERIFY(m->downloadedFileURL()); // offered, in the pause before the dialog
        // Counted just before the cancel, so any toast that comes after it shows as a difference.
        const int toastsBefore = notices::count();
        if (destroyModel) {
            m.reset();
        } else {
            m->cancelDownload();
            // The cancel takes effect at once, while the held call is still waiting.
            QCOMPARE(m->activeDownload(), Type::none());
        }
        // Released after the cancel, so the held call finishes late, with a model that has given
        // up or is gone.
        if (gate)
            gate->release();
        // The pause row has to wait longer than the pause lasts, or a dialog still to come would
        // be missed.
        QTest::qWait(step == "pause" ? 700 : 50);
        // Retried, because a late render writes its file first and the removal follows.
        QTRY_VERIFY2(exportFilesLeft().isEmpty(), qPrintable(exportFilesLeft().join(", ")));
        QCOMPARE(notices::count(), toastsBefore);
        // The dialog comes before the charge.
        QCOMPARE(m_offered.size(), step == "savePanel" || step == "record" ? 1 : 0);
        // Only the last step reaches the service. The call is counted although its answer came
        // after the cancel.
        QCOMPARE(m_records.size(), step == "record" ? 1 : 0);
        QCOMPARE(countOf(notices::all(), Notice::Style::success), 0);
        if (m)
            QCOMPARE(m->activeDownload(), Type::none());
    }

    // The sheet stays busy while the save panel is open: no second download can start and
    // remove the file the panel is about to copy.
    void busyWhileTheSavePanelIsOpen()
    {
        m_saveGate.isOpen = false;
        auto m = model(freshState());
        m->downloadFullMix(AudioExportFormat::wav);
        QTRY_COMPARE(m_saveGate.waiting, 1);
        QCOMPARE(m->activeDownload(), Type::fullMix(AudioExportFormat::wav));
        // The offered address is built from the proposed name, so this also shows that the export
        // is offered under its own file name.
        QCOMPARE(m->downloadedFileURL(), std::optional<QUrl>(m_offered[0]));
        m->downloadStems(AudioExportFormat::m4a);
        m->downloadFullMix(AudioExportFormat::wav);
        // Checked without running the event loop, while the panel is held open. Just the first
        // render has been made.
        QCOMPARE(m_exports_made, 1);
        QVERIFY(QFile::exists(m_offered[0].toLocalFile()));
        m_saveGate.release();
        settle(*m);
        QVERIFY(QFile::exists(m_chosen->filePath(QStringLiteral("export-1.wav"))));
        // Once saved, the model forgets the export as well as removing it.
        QVERIFY(!m->downloadedFileURL());
        QVERIFY(exportFilesLeft().isEmpty());
    }

    void savePanelResultIsReported_data()
    {
        QTest::addColumn<bool>("userCancels");
        QTest::newRow("saved") << false;
        QTest::newRow("cancelled") << true;
    }
    void savePanelResultIsReported()
    {
        QFETCH(bool, userCancels);
        m_userCancelsSave = userCancels;
        auto m = model(freshState());
        // Listens from before the download, so that a cancelled dialog can be shown to send no
        // signal at all.
        QSignalSpy saved(m.get(), &V3DownloadViewModel::savedFileURLChanged);
        m->downloadStems(AudioExportFormat::m4a);
        settle(*m);
        QCOMPARE(m->savedFileURL().isEmpty(), userCancels);
        QCOMPARE(saved.size(), userCancels ? 0 : 1);
        if (!userCancels)
            QVERIFY(QFile::exists(m->savedFileURL().toLocalFile()));
        QVERIFY(exportFilesLeft().isEmpty());
    }

    // Cancel in the save dialog: nothing is charged, nothing told of success, the export goes;
    // the next download is charged as the first would have been.
    void cancelInTheDialogChargesNothing_data()
    {
        QTest::addColumn<bool>("stems");
        QTest::newRow("full mix") << false;
        QTest::newRow("stems") << true;
    }
    void cancelInTheDialogChargesNothing()
    {
        QFETCH(bool, stems);
        auto state = freshState();
        auto m = model(state);
        const auto download = [&] {
            stems ? m->downloadStems(AudioExportFormat::wav) : m->downloadFullMix(AudioExportFormat::wav);
        };
        m_userCancelsSave = true;
        download();
        settle(*m);
        // The dialog did open, so what is missing below is due to the user's answer and not to a
        // download that never got there.
        QCOMPARE(m_offered.size(), 1);
        QVERIFY(m_records.isEmpty());
        QCOMPARE(countOf(notices::all(), Notice::Style::success), 0);
        QVERIFY(m_events.isEmpty());
        QVERIFY(!state->downloadChargeCache().fullMixFingerprint());
        QVERIFY(state->downloadChargeCache().chargedKeys(V3VorlDownloadKind::stems).isEmpty());
        QVERIFY(exportFilesLeft().isEmpty());
        QVERIFY(m->savedFileURL().isEmpty());

        m_userCancelsSave = false;
        download();
        settle(*m);
        // A single charge after two presses: the cancelled one left none behind, neither at the
        // service nor in the cache.
        QCOMPARE(m_records.size(), 1);
        QCOMPARE(m_records[0].credits, 2);
        QCOMPARE(countOf(notices::all(), Notice::Style::success), 1);
        QCOMPARE(QDir(m_chosen->path()).entryList(QDir::Files).size(), 1);
        QVERIFY(exportFilesLeft().isEmpty());
    }

    void secondPressWhileRunningDoesNothing()
    {
        m_exportGate.isOpen = false;
        auto m = model(freshState());
        m->downloadFullMix(AudioExportFormat::wav);
        // Makes sure the first render is under way, so the next two presses meet a busy model.
        QTRY_COMPARE(m_exportGate.waiting, 1);
        m->downloadFullMix(AudioExportFormat::m4a);
        m->downloadStems(AudioExportFormat::wav);
        // Still the wav: a later press neither replaces the running download nor queues behind it.
        QCOMPARE(m->activeDownload(), Type::fullMix(AudioExportFormat::wav));
        m_exportGate.release();
        settle(*m);
        // Checked after everything has finished, so a press that was only put off would show up
        // here.
        QCOMPARE(m_exports_made, 1);
        QCOMPARE(m_offered.size(), 1);
    }

    void remainingDownloadsText_data()
    {
        QTest::addColumn<std::optional<qint64>>("remaining");
        QTest::addColumn<bool>("withReset");
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("low");
        // No figure means no limit: the line is empty and nothing is marked low.
        QTest::newRow("no limit") << std::optional<qint64>() << false << false << QString() << false;
        QTest::newRow("0") << std::optional<qint64>(0) << false << false << "No downloads remaining" << true;
        // A count below zero reads as none left, not as "-2".
        QTest::newRow("-2") << std::optional<qint64>(-2) << false << true << "残りダウンロードがありません" << true;
        QTest::newRow("1") << std::optional<qint64>(1) << false << false << "1 download remaining" << true;
        QTest::newRow("1 ja") << std::optional<qint64>(1) << false << true << "残り1ダウンロード" << true;
        // The first count that is not low: 1 and below are marked, 2 is not. It is also where the
        // English plural begins.
        QTest::newRow("2") << std::optional<qint64>(2) << false << false << "2 downloads remaining" << false;
        QTest::newRow("7 reset") << std::optional<qint64>(7) << true << false << "7 downloads remaining · resets Mar 5"
                                 << false;
        QTest::newRow("7 reset ja") << std::optional<qint64>(7) << true << true << "残り7ダウンロード・3月5日にリセット"
                                    << false;
    }
    void remainingDownloadsText()
    {
        QFETCH(std::optional<qint64>, remaining);
        QFETCH(bool, withReset);
        QFETCH(bool, japanese);
        QFETCH(QString, expected);
        QFETCH(bool, low);
        Localization::setResolver([japanese] { return japanese; });
        auto restore = qScopeGuard([] { Localization::setResolver([] { return false; }); });
        V3VorlDownloadUsageResponse u;
        u.downloadsRemaining = remaining;
        // Noon keeps the date away from midnight, so a shift of a few hours would not change the
        // day shown.
        if (withReset)
            u.periodResetsAt = QDateTime(QDate(2027, 3, 5), QTime(12, 0));
        m_usage = u;
        auto m = model(freshState());
        // Before the first read there is no text at all, which differs from the empty line shown
        // for an unlimited account.
        QCOMPARE(m->remainingDownloadsText(), std::optional<QString>());
        m->loadUsage();
        QTRY_VERIFY(m->usage().has_value());
        QCOMPARE(m->remainingDownloadsLine(), expected);
        QCOMPARE(m->remainingDownloadsLow(), low);
    }

    void failedUsageLeavesNoLine()
    {
        // An empty usage makes the fake throw a server error on each read.
        m_usage.reset();
        auto m = model(freshState());
        m->loadUsage();
        QTRY_COMPARE(m_usageReads, 1);
        // The count goes up before the error is thrown, so the model needs a moment to deal with
        // it.
        QTest::qWait(10);
        QVERIFY(!m->usage());
        QVERIFY(m->remainingDownloadsLine().isEmpty());
        // The download goes on; the service decides.
        m->downloadFullMix(AudioExportFormat::wav);
        settle(*m);
        // The allowance check is passed over when it fails. The dialog opens and the charge is
        // left to the service.
        QCOMPARE(m_offered.size(), 1);
    }

    void offeredFileName_data()
    {
        // In the rows below a run of dots shrinks to one, leading dots go, and a name with nothing
        // left becomes "untitled". For ".._.._etc_x.wav" that gives "._._etc_x.wav" and then
        // "_._etc_x.wav".
        QTest::addColumn<QString>("exported");
        QTest::addColumn<QString>("offered");
        QTest::newRow("plain") << "Night Drive.wav"
                               << "Night Drive.wav";
        QTest::newRow("parent parts") << ".._.._etc_x.wav"
                                      << "_._etc_x.wav";
        QTest::newRow("dots inside") << "a...b.zip"
                                     << "a.b.zip";
        QTest::newRow("hidden") << ".profile.m4a"
                                << "profile.m4a";
        QTest::newRow("only an extension") << "...wav"
                                           << "wav";
        QTest::newRow("dot only") << "."
                                  << "untitled";
    }
    void offeredFileName()
    {
        QFETCH(QString, exported);
        QFETCH(QString, offered);
        QCOMPARE(V3DownloadViewModel::offeredFileName(exported), offered);
    }

    void genreKeyComesFromTheFirstSampleWithAKnownGenre()
    {
        auto m = model(freshState());
        // The value "Lo-Fi" comes back in lower case, and its map key "zz" plays no part in the
        // result.
        QCOMPARE(m->genreKey(), std::optional<QString>(QStringLiteral("lo-fi")));
        V3Project plain = twoTrackProject();
        // The bass sample never had a genre, so clearing the drums' one leaves the whole project
        // without.
        plain.trackData.tracks[0].samples[0].genres.clear();
        V3DownloadViewModel none(plain, nullptr);
        QCOMPARE(none.genreKey(), std::optional<QString>());
    }
};

QTEST_MAIN(TestV3DownloadViewModel)
#include "tst_V3DownloadViewModel.moc"
