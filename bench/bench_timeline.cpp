// The editor timeline while a 36-block, 8-track song plays, against the same
// window idle: frames drawn per second and the process's CPU (every thread, the
// audio render thread of the silent device included). Idle is measured again after
// a sample has been previewed and stopped. A last figure plays with the window
// hidden, so the timeline's own share can be read off.
// Then, at 8, 32 and 128 blocks (or at the block counts given as arguments, which
// skip the playback figures), the time from an edit (length +1, a strength change,
// undo, redo) to the next frame drawn, against the 16 ms of one frame at 60 Hz, the
// cells each edit created, and the process's resident memory before the timeline,
// with it, and after it is gone.
// Runs on the platform of QT_QPA_PLATFORM (offscreen when unset); under Xvfb
// with QT_QPA_PLATFORM=xcb it measures a desktop session with software rendering.
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"
#include "BenchProject.h"
#include "Core/Dependencies/Dependencies.h"
#include "CoreUI/AppStyle.h"
#include "Core/Audio/NormalizedBufferCache.h"
#include "Core/Error/ErrorHandler.h"
#include "ProjectEditFeature/ProjectEditViewModel.h"
#include "WindowFigures.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <optional>
#include <unistd.h>

namespace {
constexpr int settleMs = 1500;
constexpr int measureMs = 4000;

// The benchmarks' song (36 blocks unless told), with three more music tracks copied from
// the first three: eight tracks.
BenchProject::Fixture eightTrackSong(const QString &folder, int blocks = 36)
{
    BenchProject::Fixture fixture = BenchProject::makeFixture(folder, blocks);
    V3Project &project = fixture.project;
    for (int t = 0; t < 3; ++t) {
        V3Track copy = project.trackData.tracks.at(t);
        const QString source = copy.id;
        copy.id += QStringLiteral("-copy");
        project.trackData.tracks.append(copy);
        QList<V3CompositionEntry> entries = project.composition->value(source);
        for (V3CompositionEntry &entry : entries)
            entry.id = QUuid::createUuid();
        project.composition->insert(copy.id, entries);
    }
    return fixture;
}

void measure(const char *what, QQuickWindow *window)
{
    QTest::qWait(settleMs);
    const BenchWindow::Figures figures = BenchWindow::measure(window, measureMs);
    std::printf("%-22s %6.1f frames/s   CPU %6.1f ms/s (%5.1f %% of one core)\n", what, figures.framesPerSecond(),
                figures.cpuMs / figures.seconds, figures.percentOfOneCore());
}
} // namespace

// The live player over the fixture's files, on the silent device.
std::shared_ptr<AudioPlayerServiceLive> silentPlayer(const BenchProject::Fixture &fixture)
{
    PlaybackAudioSource source = BenchProject::fixtureSource(fixture);
    AudioPlayerServiceLive::Options options;
    options.engine.device = AudioGraph::DeviceKind::Null;
    return std::make_shared<AudioPlayerServiceLive>(source, options);
}

// The player, no analytics, and errors printed.
auto benchDependencies(const std::shared_ptr<AudioPlayerServiceLive> &player)
{
    return Dependencies::override([&](Dependencies &d) {
        d.set<AudioPlayerService>(std::static_pointer_cast<AudioPlayerService>(player));
        AnalyticsClient analytics = AnalyticsClient::unimplemented();
        analytics.track = [](const AnalyticsEvent &) {};
        d.set<AnalyticsClient>(analytics);
        d.set<ErrorHandler>(ErrorHandler([](std::exception_ptr error, ErrorHandler::Retry) {
            std::printf("error: %s\n", qPrintable(ErrorHandler::describe(error)));
        }));
    });
}

double residentMB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// A "Name:   1234 kB" line of /proc/self/status, in MB.
double statusMB(const QByteArray &name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Resident memory (anonymous, and pages of mapped files such as the libraries), what the
// allocator hands out to live objects, and the loop cache.
void printHeld(const char *when)
{
    const struct mallinfo2 heap = mallinfo2();
    const double mb = 1024.0 * 1024.0;
    std::printf("%s resident %4.0f MB (anonymous %4.0f, files %4.0f); allocated %4.0f MB; loop cache %4.0f MB\n", when,
                residentMB(), statusMB("RssAnon"), statusMB("RssFile") + statusMB("RssShmem"),
                double(heap.uordblks + heap.hblkhd) / mb, double(NormalizedBufferCache::shared().byteCount()) / mb);
}

// Marks every cell now under `root`; gives how many were not marked yet.
int markCells(QQuickItem *root)
{
    int fresh = 0;
    const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        const QString name = item->objectName();
        if (name.startsWith(QLatin1String("block-")) || name.startsWith(QLatin1String("fill-"))) {
            if (!item->property("benchSeen").toBool())
                ++fresh;
            item->setProperty("benchSeen", true);
        }
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(root);
    return fresh;
}

struct EditFigure {
    double ms = 0;
    int cellsCreated = 0;
};

// From the edit to the end of the next frame the window draws.
EditFigure timeToFrame(QQuickWindow *window, QQuickItem *view, const std::function<void()> &edit)
{
    QTest::qWait(50);
    markCells(view);
    bool drawn = false;
    QElapsedTimer clock;
    const auto done = QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&] { drawn = true; }, Qt::DirectConnection);
    clock.start();
    edit();
    if (!QTest::qWaitFor([&] { return drawn; }, 5000))
        std::printf("no frame was drawn after the edit\n");
    EditFigure figure{double(clock.nsecsElapsed()) / 1e6, 0};
    QObject::disconnect(done);
    figure.cellsCreated = markCells(view);
    return figure;
}

// The edits' figures at one song length, the median of a few rounds of each.
int editFigures(int blocks)
{
    QTemporaryDir folder;
    BenchProject::Fixture fixture = eightTrackSong(folder.path(), blocks);
    // A tempo at which the song and one more block fit the longest song allowed.
    fixture.project.bpm = std::max<qint64>(BenchProject::kProjectBpm, qint64(std::ceil(960.0 * (blocks + 2) / 300.0)));
    std::shared_ptr<AudioPlayerServiceLive> player = silentPlayer(fixture);
    std::optional<Dependencies::Scope> scope(benchDependencies(player));
    auto state = std::make_shared<V3ProjectState>(fixture.project, false);
    QQuickWindow window;
    window.setColor(AppStyle::color().dark);
    window.resize(1440, 900);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::printf("the window was not shown\n");
        return 1;
    }
    QTest::qWait(200);
    malloc_trim(0);
    const double before = residentMB();
    printHeld("  before the timeline:      ");
    double with = 0;
    {
        ProjectEditViewModel model(fixture.project, true, state, {},
                                   SamplePreviewAudio{{}, AudioGraph::DeviceKind::Null});
        QCoro::waitFor(model.viewDidLoad());
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Melvaron.ProjectEditTimeline\nMacTimelineView {}", QUrl());
        std::unique_ptr<QQuickItem> view(qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{"viewModel", QVariant::fromValue(&model)}})));
        if (!view) {
            std::printf("the timeline did not load: %s\n", qPrintable(component.errorString()));
            return 1;
        }
        view->setParentItem(window.contentItem());
        view->setSize(QSizeF(1440, 900));
        QTest::qWait(500);
        with = residentMB();
        printHeld("  with it:                  ");

        const QString track = fixture.project.trackData.tracks.first().id;
        const std::pair<const char *, std::function<void()>> edits[] = {
            {"length +1", [&] { model.setCompositionBlockCount(model.compositionBlockCount() + 1); }},
            {"strength change", [&] { model.cycleStrength(track, 1); }},
            {"undo", [&] { model.undo(); }},
            {"redo", [&] { model.redo(); }},
        };
        std::printf("%3d blocks, %lld tracks, a frame is 16 ms:\n", blocks,
                    qint64(fixture.project.trackData.tracks.size()));
        for (const auto &[name, edit] : edits) {
            QList<double> times;
            int created = 0;
            for (int round = 0; round < 5; ++round) {
                // Something to redo, outside the measurement.
                if (QByteArrayView(name) == "redo")
                    model.undo();
                const EditFigure figure = timeToFrame(&window, view.get(), edit);
                times << figure.ms;
                created = std::max(created, figure.cellsCreated);
                // Back to where the round started, outside the measurement.
                if (QByteArrayView(name) == "length +1")
                    model.setCompositionBlockCount(model.compositionBlockCount() - 1);
                else if (QByteArrayView(name) == "undo")
                    model.redo();
                QTest::qWait(50);
            }
            std::sort(times.begin(), times.end());
            std::printf("  %-16s %7.1f ms to the next frame (median of 5, worst %.1f)  %s  cells created %d\n", name,
                        times.at(2), times.last(), times.at(2) <= 16.0 ? "within a frame" : "OVER A FRAME", created);
        }
        view.reset();
        QTest::qWait(200);
        QCoro::waitFor(model.shutDownAudio());
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(200);
    // No trim here: the figure is what the app holds once the editor has closed.
    std::printf("  resident memory: %.0f MB before the timeline, %.0f MB with it, %.0f MB after it is gone\n", before,
                with, residentMB());
    // What stays: the player outlives the editor (the shell keeps it); the process-wide cache of
    // normalised loops forgets on the player's unload what only that player played.
    printHeld("  editor gone, player kept: ");
    scope.reset();
    player.reset();
    state.reset();
    QTest::qWait(200);
    printHeld("  player released too:      ");
    // What is left over the live objects is freed memory the allocator has kept.
    malloc_trim(0);
    printHeld("  heap trimmed:             ");
    return 0;
}

int playbackFigures()
{
    QTemporaryDir folder;
    const BenchProject::Fixture fixture = eightTrackSong(folder.path());
    const auto player = silentPlayer(fixture);
    const auto scope = benchDependencies(player);

    auto state = std::make_shared<V3ProjectState>(fixture.project, false);
    SamplePreviewAudio preview;
    preview.device = AudioGraph::DeviceKind::Null;
    preview.fetchFiles = [&fixture](QStringList paths, CancellationToken) -> QCoro::Task<QMap<QString, QUrl>> {
        QMap<QString, QUrl> found;
        for (const QString &path : paths)
            if (fixture.files.contains(path))
                found.insert(path, fixture.files.value(path));
        co_return found;
    };
    ProjectEditViewModel model(fixture.project, true, state, {}, preview);
    QCoro::waitFor(model.viewDidLoad());

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Melvaron.ProjectEditTimeline\nMacTimelineView {}", QUrl());
    auto *view =
        qobject_cast<QQuickItem *>(component.createWithInitialProperties({{"viewModel", QVariant::fromValue(&model)}}));
    if (!view) {
        std::printf("the timeline did not load: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.setColor(AppStyle::color().dark);
    window.resize(1440, 800);
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(1440, 800));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::printf("the window was not shown\n");
        return 1;
    }
    std::printf("36 blocks, %lld tracks, %s\n", qint64(fixture.project.trackData.tracks.size()),
                qPrintable(QGuiApplication::platformName()));
    measure("idle", &window);
    // The sample preview runs its own engine; once stopped it should cost what idle does.
    const V3Sample previewed = fixture.project.trackData.tracks.first().samples.first();
    model.startSamplePreview(previewed);
    if (!QTest::qWaitFor([&] { return model.isPreviewing(previewed); }, 10000)) {
        std::printf("the sample preview did not start\n");
        return 1;
    }
    QTest::qWait(1000);
    model.stopSamplePreview();
    measure("idle after a preview", &window);
    model.setPlaying(true, false);
    measure("playing", &window);
    window.hide();
    measure("playing, window hidden", &window);
    model.pausePlayback();
    QCoro::waitFor(model.shutDownAudio());
    delete view;
    return 0;
}

int main(int argc, char **argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    Dependencies::useTestValues();
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        if (const int blocks = QByteArray(argv[i]).toInt(); blocks > 0)
            counts << blocks;
    if (counts.isEmpty()) {
        if (const int failed = playbackFigures())
            return failed;
        counts = {8, 32, 128};
    }
    for (int blocks : counts)
        if (const int failed = editFigures(blocks))
            return failed;
    return 0;
}
