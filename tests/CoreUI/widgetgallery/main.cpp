// The sample and export widgets of the kit, each in the states a user meets, over a
// model with a fixed catalogue. With --screenshot it renders one frame, saves it and quits.

#include "Core/ProjectState/SampleSelectable.h"
#include "Core/Task/Cancellation.h"
#include "CoreUI/Common/PromptSampleSearchController.h"
#include "CoreUI/Common/StemSampleSelectionController.h"
#include "CoreUI/Component/DownloadOptionView/DownloadOptionController.h"
#include "tests/CoreUI/GalleryApp.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Builds the same sample for the same stem and number, so ids can be compared between calls. For n
// = 7 the instrument is 7 % 5 = 2, "Strings", and the genre (7 / 2) % 3 = 0, "Funk". Halving n
// first lets neighbouring rows share a genre while their instruments differ. n must not be
// negative, or the remainder would index before the list.
V3Sample catalogueSample(V3Stem stem, int n)
{
    static const QStringList instruments{"Piano", "Rhodes", "Strings", "Synth Pad", "Guitar"};
    static const QList<std::pair<QString, QString>> genres{{"funk", "Funk"}, {"lofi", "Lo-Fi"}, {"soul", "Soul"}};
    V3Sample s;
    s.id = QStringLiteral("%1-%2").arg(rawValue(stem)).arg(n);
    s.stemId = stem;
    s.instrumentName = instruments[n % instruments.size()];
    s.genres.insert(genres[(n / 2) % genres.size()].first, genres[(n / 2) % genres.size()].second);
    return s;
}

// A model with a fixed catalogue: pages come at once, previews start at once.
class GallerySampleModel : public QObject, public SampleSelectable {
    Q_OBJECT
public:
    PromptCacheManager cache;

    GallerySampleModel()
    {
        // The cache gets its pages through this callback, which leads back to the model's own
        // fetchSamples, so both routes serve the same catalogue.
        cache.fetchSamples = [this](V3Stem stem, std::optional<QStringList> g, std::optional<QStringList> i,
                                    std::optional<qint64> p, std::optional<qint64> n,
                                    CancellationToken t) { return fetchSamples(stem, g, i, p, n, t); };
        cache.searchStemsByQuery = [](V3StemSearchQueryRequest r, CancellationToken) -> QCoro::Task<QList<V3Sample>> {
            QList<V3Sample> out;
            // Numbers 40, 42, 44 and 46 lie past the 30 samples that fetchSamples serves, so
            // search hits never share an id with a listed row. Their instruments are Piano,
            // Strings, Guitar and Rhodes.
            for (int k = 0; k < 4; ++k)
                out.append(catalogueSample(r.stem.value_or(V3Stem::melody), 40 + k * 2));
            co_return out;
        };
        cache.getTagsForStem = [](V3Stem) { return QStringList{"Piano", "Warm", "Bright", "Dreamy"}; };
        cache.getProjectContext = [] { return PromptCacheManager::ProjectContext{ScaleKey::cMajor, 120, {}}; };
    }
    // Pages count from zero and hold 20 samples unless a size is given. The catalogue stops at 30:
    // page 0 gives 0 to 19, page 1 gives 20 to 29, and page 2 is empty. The tag filters are
    // ignored.
    QCoro::Task<QList<V3Sample>> fetchSamples(V3Stem stem, std::optional<QStringList>, std::optional<QStringList>,
                                              std::optional<qint64> page, std::optional<qint64> size,
                                              CancellationToken) override
    {
        QList<V3Sample> out;
        const qint64 n = size.value_or(20);
        for (qint64 k = page.value_or(0) * n; k < std::min<qint64>(30, (page.value_or(0) + 1) * n); ++k)
            out.append(catalogueSample(stem, int(k)));
        co_return out;
    }
    QStringList tagsForStem(const QStringList &tags, V3Stem) const override { return tags; }
    QStringList searchTags(V3Stem) const override { return {"Piano", "Warm", "Bright", "Dreamy", "Lo-Fi"}; }
    bool usesPlaceholderTags(V3Stem) const override { return false; }
    void startSamplePreview(const V3Sample &s) override
    {
        // One id is kept, so starting a preview ends the previous one. It is set before the
        // signal, so that listeners asking isPreviewing() get the new answer.
        m_previewing = s.id;
        emit samplePreviewChanged();
    }
    void stopSamplePreview() override
    {
        m_previewing.clear();
        emit samplePreviewChanged();
    }
    bool isPreviewing(const V3Sample &s) const override { return m_previewing == s.id; }
    bool isLoadingSample(const V3Sample &) const override { return false; }
    PromptCacheManager &promptCacheManager() override { return cache; }

signals:
    void samplePreviewChanged();

private:
    QString m_previewing;
};

// Busy until the gallery quits.
DownloadOptionController::Action never(CancellationToken quitting)
{
    // The token is captured by value, so the action does not depend on the argument of never()
    // still being there.
    return [quitting]() -> QCoro::Task<std::optional<QUrl>> {
        try {
            // The length merely has to outlast any session; cancelling the token is the way out.
            // That arrives as CancelledError, which is caught so that the action ends normally,
            // with no URL.
            co_await cancellableSleep(24h, quitting);
        } catch (const CancelledError &) {
        }
        co_return std::nullopt;
    };
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption lang = GalleryApp::languageOption();
    const QCommandLineOption shot = GalleryApp::screenshotOption();
    parser.addOptions({lang, shot});
    parser.process(app);

    // Set before the controllers and the QML exist, so their first texts are already in the chosen
    // language.
    GalleryApp::useLanguage(parser.value(lang));

    // One model per search view: the prompt is one for all stems of a model.
    GallerySampleModel searchModel;
    GallerySampleModel suggestedModel;
    GallerySampleModel pickerModel;
    StemSampleSelectionController picker;
    picker.setStem(V3Stem::chords);
    // Number 99 is in neither the paged catalogue nor the search hits, so the current sample
    // matches no listed row by id.
    picker.setCurrentSample(catalogueSample(V3Stem::chords, 99));
    picker.setContext(&pickerModel);
    // Declared before the download controllers, so it is destroyed after them.
    const CancellationSource quitting;
    const CancellationToken until = quitting.token();
    DownloadOptionController idleDownloads;
    idleDownloads.setActions(never(until), never(until), never(until), [] {});
    DownloadOptionController busyDownloads;
    busyDownloads.setActions(never(until), never(until), never(until), [] {});

    // Created after the models and controllers it exposes. Locals are destroyed in reverse order,
    // so the QML goes first and never binds to an object that is already gone.
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("searchModel"), &searchModel);
    engine.rootContext()->setContextProperty(QStringLiteral("suggestedModel"), &suggestedModel);
    engine.rootContext()->setContextProperty(QStringLiteral("pickerController"), &picker);
    engine.rootContext()->setContextProperty(QStringLiteral("idleDownloads"), &idleDownloads);
    engine.rootContext()->setContextProperty(QStringLiteral("busyDownloads"), &busyDownloads);
    QQuickWindow *window = GalleryApp::loadWindow(engine, QUrl(QStringLiteral("qrc:/widgetgallery/WidgetGallery.qml")));
    // No action has been started yet at this point, so leaving here needs no cancelling.
    if (!window)
        return 1;

    // The states a user reaches by typing and tapping.
    searchModel.setPromptText(QStringLiteral("warm pads"));
    searchModel.performPromptSearch(V3Stem::melody);
    // Starts an action that waits for `quitting`, which keeps this controller busy for as long as
    // the gallery runs. The idle one has the same actions but is never tapped here.
    busyDownloads.tap(DownloadOptionController::wavId);
    // The delay gives the lists time to fill before a row is tapped. The search controller is
    // reached through its QML object; if the name or the property is not found, that tap is
    // skipped. Capturing `picker` by reference works because main() is still inside exec() when
    // the timer fires.
    QTimer::singleShot(100, &app, [window, &picker] {
        if (auto *search = window->findChild<QObject *>(QStringLiteral("searchWithResults")))
            if (auto *controller = search->property("controller").value<PromptSampleSearchController *>())
                controller->tapRow(1);
        picker.tapRow(2);
    });

    if (parser.isSet(shot))
        GalleryApp::saveFrameAndQuit(window, parser.value(shot));
    const int status = app.exec();
    // The busy button's action ends before everything it refers to goes.
    quitting.cancel();
    // exec() has returned, so nothing else would deliver events posted by the cancellation; they
    // are handled here while the controllers still exist.
    QCoreApplication::sendPostedEvents();
    return status;
}

#include "main.moc"
