// The kit's gallery. With --screenshot it renders one frame, saves it and quits.

#include "Core/ProjectState/GlobalSelectionHandling.h"
#include "FeatureSupport/Saving/SavePanel.h"
#include "tests/CoreUI/GalleryApp.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>

namespace {
// Stands in for a view model in the sheets of the gallery.
class GalleryModel : public QObject, public GlobalBPMSelectionHandling {
    Q_OBJECT
    Q_INTERFACES(GlobalBPMSelectionHandling)
public:
    int bpm() const override { return m_bpm; }
    // Stored as given: bpmRange() tells the caller the limits, but nothing clamps to them here.
    void setBPM(int bpm) override { m_bpm = bpm; }
    // Finishes without suspending, so the range is ready as soon as the caller awaits it.
    QCoro::Task<ClosedRange> bpmRange() override { co_return ClosedRange{60, 200}; }

private:
    int m_bpm = 120;
};

class GalleryKeyModel : public QObject, public GlobalKeySelectionHandling {
    Q_OBJECT
    Q_INTERFACES(GlobalKeySelectionHandling)
public:
    int semitoneOffset() const override { return m_offset; }
    // The key stays the same whatever offset is set; only m_offset moves.
    ScaleKey key() const override { return ScaleKey::fromName(QStringLiteral("Bbm")); }
    void setSemitoneOffset(int offset) override { m_offset = offset; }
    QCoro::Task<ClosedRange> semitoneRange() override { co_return ClosedRange{-12, 12}; }

private:
    int m_offset = 2;
};
} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption lang = GalleryApp::languageOption();
    const QCommandLineOption height(QStringLiteral("height"), QStringLiteral("window height"), QStringLiteral("px"),
                                    QStringLiteral("1000"));
    const QCommandLineOption shot = GalleryApp::screenshotOption();
    const QCommandLineOption saveDialog(QStringLiteral("save-dialog"),
                                        QStringLiteral("open the save dialog for this file"), QStringLiteral("file"));
    parser.addOptions({lang, height, shot, saveDialog});
    parser.process(app);

    GalleryApp::useLanguage(parser.value(lang));

    QQmlApplicationEngine engine;
    GalleryModel model;
    GalleryKeyModel keyModel;
    // Both models are registered before the load, so bindings find them when they are first
    // evaluated. The context takes no ownership; the objects live on main's stack.
    engine.rootContext()->setContextProperty(QStringLiteral("galleryModel"), &model);
    engine.rootContext()->setContextProperty(QStringLiteral("galleryKeyModel"), &keyModel);
    QQuickWindow *window = GalleryApp::loadWindow(engine, QUrl(QStringLiteral("qrc:/gallery/Gallery.qml")));
    // Exit codes tell the failures apart: 1 when no window loads, 2 when the screenshot can't be
    // written.
    if (!window)
        return 1;

    window->setHeight(parser.value(height).toInt());
    // The timer fires only once app.exec() runs. Its 200 ms end well before the 1500 ms of
    // saveFrameAndQuit(), so with both options the dialog is asked for before the frame is
    // grabbed.
    if (parser.isSet(saveDialog))
        QTimer::singleShot(
            200, &app, [file = parser.value(saveDialog)] { SavePanel::shared().saveFile(QUrl::fromLocalFile(file)); });
    // Without this option the program stays open until the user closes it.
    if (parser.isSet(shot))
        GalleryApp::saveFrameAndQuit(window, parser.value(shot));
    return app.exec();
}

#include "main.moc"
