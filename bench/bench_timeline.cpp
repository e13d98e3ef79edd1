// The editor timeline while a 36-block, 8-track song plays, against the same
// window idle: frames drawn per second and the process's CPU (every thread, the
// audio render thread of the silent device included). Idle is measured again after
// a sample has been previewed and stopped. A last figure plays with the window
// hidden, so the timeline's own share can be read off.
// Runs on the platform of QT_QPA_PLATFORM (offscreen when unset); under Xvfb
// with QT_QPA_PLATFORM=xcb it measures a desktop session with software rendering.
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"
#include "BenchProject.h"
#include "Core/Dependencies/Dependencies.h"
#include "CoreUI/AppStyle.h"
#include "CoreUI/Handler/ErrorHandler.h"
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
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Melvaron_CoreUIPlugin)
Q_IMPORT_QML_PLUGIN(Melvaron_ProjectEditTimelinePlugin)

namespace {
constexpr int settleMs = 1500;
constexpr int measureMs = 4000;

// The benchmarks' song at 36 blocks, with three more music tracks copied from
// the first three: eight tracks.
BenchProject::Fixture eightTrackSong(const QString &folder)
{
    BenchProject::Fixture fixture = BenchProject::makeFixture(folder, 36);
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

int main(int argc, char **argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    Dependencies::useTestValues();

    QTemporaryDir folder;
    const BenchProject::Fixture fixture = eightTrackSong(folder.path());
    const PlaybackAudioSource source = BenchProject::fixtureSource(fixture);
    AudioPlayerServiceLive::Options options;
    options.engine.device = AudioGraph::DeviceKind::Null;
    auto player = std::make_shared<AudioPlayerServiceLive>(source, options);
    const auto scope = Dependencies::override([&](Dependencies &d) {
        d.set<AudioPlayerService>(std::static_pointer_cast<AudioPlayerService>(player));
        AnalyticsClient analytics = AnalyticsClient::unimplemented();
        analytics.track = [](const AnalyticsEvent &) {};
        d.set<AnalyticsClient>(analytics);
        d.set<ErrorHandler>(ErrorHandler([](std::exception_ptr error, ErrorHandler::Retry) {
            std::printf("error: %s\n", qPrintable(ErrorHandler::describe(error)));
        }));
    });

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
    auto *view = qobject_cast<QQuickItem *>(component.createWithInitialProperties({{"viewModel", QVariant::fromValue(&model)}}));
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
