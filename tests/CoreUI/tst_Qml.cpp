// Qt Quick Test runner for the kit's QML controls (tests in qml/).

#include "Core/Client/AnalyticsClient.h"
#include "Core/Entity/RawValue.h"
#include "Core/Environment/Localized.h"
#include "Core/ProjectState/GlobalSelectionHandling.h"
#include "Core/Environment/LanguageState.h"
#include "tests/CoreUI/FakeSampleModel.h"
#include "tests/support/FakeSelectionModels.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

// Lets a test switch the app language.
class TestLanguage : public QObject {
    Q_OBJECT
public:
    // Replaces the resolver first and refreshes LanguageState afterwards, so the new answer is in
    // place when the refresh runs. The resolver keeps its own copy of the flag and stays valid
    // after the call.
    Q_INVOKABLE void setJapanese(bool japanese)
    {
        Localization::setResolver([japanese] { return japanese; });
        LanguageState::shared().refresh();
    }
};

// Puts text on the clipboard, for a paste with the keyboard.
class TestClipboard : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void setText(const QString &text) { QGuiApplication::clipboard()->setText(text); }
};

// Receives the screen views that the trackers send through the analytics client.
class ScreenViews : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList screens READ screens NOTIFY changed)
public:
    // Change it through add() or clear(): both emit changed(), without which a QML binding to
    // screens would keep the old list.
    QStringList list;
    QStringList screens() const { return list; }
    Q_INVOKABLE void clear()
    {
        list.clear();
        emit changed();
    }
    void add(AnalyticsScreen s)
    {
        list.append(rawValue(s));
        emit changed();
    }
signals:
    void changed();
};

// A fresh owner model for each test of the sample widgets.
class FakeSampleModels : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE QObject *create(int total)
    {
        // The parent set below keeps the model owned by C++. Without one, the QML engine could
        // take ownership of an object returned from an invokable method and collect it during a
        // test.
        auto *model = new FakeSamples::FakeModel;
        model->setParent(this);
        model->total = total;
        return model;
    }
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    // Qt Quick Test finds this slot by its name and signature, so renaming it would silently leave
    // the QML tests without their context objects.
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        // The context does not take ownership of these objects. They are members of Setup and so
        // live as long as it does.
        engine->rootContext()->setContextProperty(QStringLiteral("fakeTempo"), &m_tempo);
        engine->rootContext()->setContextProperty(QStringLiteral("fakeKey"), &m_key);
        engine->rootContext()->setContextProperty(QStringLiteral("testLanguage"), &m_language);
        engine->rootContext()->setContextProperty(QStringLiteral("screenViews"), &m_screens);
        engine->rootContext()->setContextProperty(QStringLiteral("testClipboard"), &m_clipboard);
        engine->rootContext()->setContextProperty(QStringLiteral("fakeSampleModels"), &m_sampleModels);
        AnalyticsClient analytics = AnalyticsClient::unimplemented();
        // Only this call is filled in; it sends the screen views to the list that QML reads as
        // screenViews. It must be assigned before the client is handed to Dependencies.
        analytics.logScreenView = [this](AnalyticsScreen s) { m_screens.add(s); };
        Dependencies::current().set<AnalyticsClient>(analytics);
        m_language.setJapanese(false);
    }

private:
    FakeTempoModel m_tempo{250};
    FakeKeyModel m_key;
    TestLanguage m_language;
    ScreenViews m_screens;
    TestClipboard m_clipboard;
    FakeSampleModels m_sampleModels;
};

QUICK_TEST_MAIN_WITH_SETUP(CoreUIQml, Setup)
#include "tst_Qml.moc"
