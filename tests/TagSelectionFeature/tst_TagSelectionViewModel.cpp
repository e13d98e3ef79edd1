// The tag selection view model over a fake service client: loading, the selection
// limit, tempo conflicts, the cards, and project creation.
#include "Core/Environment/Localized.h"
#include "Core/Music/KeyStepperHelper.h"
#include "Core/Notification/NotificationCenter.h"
#include "Core/Task/Cancellation.h"
#include "FeatureSupport/Assets/AppImageResource.h"
#include "tests/support/Notices.h"
#include "TagSelectionFeature/TagSelectionViewModel.h"
#include "tests/TagSelectionFeature/FakeTagService.h"
#include "V3APIClient/V3APIError.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;
using State = TagSelectionViewModel::LoadingState;

namespace {

V3Sample sampleOfPack(const QString &pack, const QString &chord)
{
    V3Sample sample;
    // Pack and chord joined, so samples made from different pairs get different ids here. The
    // history writes the same pair with a colon, as in "p:1".
    sample.id = pack + chord;
    sample.packId = pack;
    sample.chordId = chord;
    return sample;
}

QStringList ids(const QList<CardItem> &cards)
{
    QStringList list;
    for (const CardItem &card : cards)
        list << card.id;
    return list;
}

} // namespace

class TestTagSelectionViewModel : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeService> m_service;
    // Holds this test's service, settings and analytics in force from init until cleanup resets
    // it.
    std::optional<Dependencies::Scope> m_scope;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<QSettings> m_settings;
    QList<AnalyticsEvent> m_events;
    // The language of the running test. The resolver reads it at each call, so a test can set it
    // after init has run.
    bool m_japanese = false;

    std::unique_ptr<TagSelectionViewModel> loadedModel()
    {
        auto model = std::make_unique<TagSelectionViewModel>();
        model->loadTags();
        // QTRY_COMPARE leaves with a plain `return;` on failure, which does not compile in a
        // function with a result, hence the lambda. After a timeout the model comes back unloaded,
        // with the failure recorded.
        [&] { QTRY_COMPARE(model->loadingState(), State::loaded); }();
        return model;
    }

private slots:
    void initTestCase() { Dependencies::useTestValues(); }

    void init()
    {
        m_japanese = false;
        Localization::setResolver([this] { return m_japanese; });
        m_service = std::make_shared<FakeService>();
        // Listed in neither genre nor name order, so cardOrderAndArtwork cannot pass on the order
        // of insertion. Six genres are also one more than the selection limit.
        m_service->tagAnswers = {tags({{"jazz", "Jazz"},
                                       {"hip-hop", "Hip Hop"},
                                       {"zydeco", "Zydeco"},
                                       {"r-b", "R&B"},
                                       {"polka", "Polka"},
                                       {"rock", "Rock"}})};
        // No genre has a tempo range unless a test gives it one, so by default nothing conflicts.
        m_service->rangeAnswers = {{}};
        m_dir = std::make_unique<QTemporaryDir>();
        // A fresh file per test: the excluded pack history starts empty and the user's own
        // settings are left alone.
        m_settings = std::make_shared<QSettings>(m_dir->filePath("defaults.ini"), QSettings::IniFormat);
        m_events.clear();
        m_scope.emplace(Dependencies::override([this](Dependencies &d) {
            d.set<V3APIClient>(clientOver(m_service));
            d.set<UserDefaultsClient>(UserDefaultsClient::live(m_settings));
            AnalyticsClient analytics = AnalyticsClient::unimplemented();
            // Kept in the order sent, which the creation test compares.
            analytics.track = [this](const AnalyticsEvent &event) { m_events << event; };
            d.set<AnalyticsClient>(analytics);
        }));
        notices::clear();
    }

    void cleanup()
    {
        m_scope.reset();
        // The resolver set in init points at this object, so it is taken out again after each
        // test.
        Localization::setResolver({});
        notices::clear();
    }

    void tagLimitShowsOneToast_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<QString>("text");
        QTest::newRow("en") << false << QStringLiteral("You can select up to 5 tags only");
        QTest::newRow("ja") << true << QStringLiteral("選択できるタグは5個までです");
    }
    void tagLimitShowsOneToast()
    {
        QFETCH(bool, japanese);
        QFETCH(QString, text);
        m_japanese = japanese;
        auto model = loadedModel();
        // Exactly the limit: the fifth tag is still accepted, without a toast.
        for (const char *key : {"jazz", "hip-hop", "zydeco", "r-b", "polka"})
            model->toggleTag(QString::fromLatin1(key));
        QCOMPARE(model->selectedTags().size(), 5);
        QCOMPARE(notices::count(), 0);

        // The sixth is refused. It neither replaces an earlier pick nor gets in, and it brings the
        // one warning.
        model->toggleTag(QStringLiteral("rock"));
        QCOMPARE(model->selectedTags().size(), 5);
        QVERIFY(!model->selectedTags().contains(QStringLiteral("rock")));
        QCOMPARE(notices::count(), 1);
        QCOMPARE(notices::all().first().style, Notice::Style::warning);
        QCOMPARE(notices::all().first().text, text);

        // Dropping one of the five works without a toast.
        model->toggleTag(QStringLiteral("jazz"));
        QCOMPARE(model->selectedTags().size(), 4);
        // Still the toast from the refused pick; removing a tag added none.
        QCOMPARE(notices::count(), 1);
    }

    void rangeConflicts_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<QString>("message");
        QTest::newRow("en") << false << QStringLiteral("Incompatible with Hip Hop");
        QTest::newRow("ja") << true << QStringLiteral("Hip Hopとは組み合わせられません");
    }
    void rangeConflicts()
    {
        QFETCH(bool, japanese);
        QFETCH(QString, message);
        m_japanese = japanese;
        // Hip Hop (80 to 100) and Jazz (100 to 120) share just the tempo 100, as both ends belong
        // to a range. Rock (90 to 100) includes it and stays available, while R&B (101 to 130)
        // misses it by one.
        m_service->rangeAnswers = {{{"hip-hop", 80, 100},
                                    {"jazz", 100, 120},
                                    {"rock", 90, 100},
                                    {"r-b", 101, 130},
                                    {"polka", 1, 2},
                                    {"polka", 130, 140}}};
        auto model = loadedModel();
        QVERIFY(model->incompatibleGenreKeys().isEmpty());
        model->toggleTag(QStringLiteral("hip-hop"));
        model->toggleTag(QStringLiteral("jazz"));
        QCOMPARE(model->selectedBpmRange(), (TagSelectionViewModel::BpmRange{100, 100}));
        // The later element of a group wins: polka is 130-140, so it conflicts with both.
        QCOMPARE(model->incompatibleGenreKeys(), (QSet<QString>{"r-b", "polka"}));
        QCOMPARE(model->conflictingTags(QStringLiteral("polka")), (QStringList{"Hip Hop", "Jazz"}));

        const QList<CardItem> cards = model->cardItems();
        const auto card = [&](const char *id) {
            // The iterator is used without comparing it to end(), so the id passed in must be one
            // of the six cards.
            return *std::find_if(cards.begin(), cards.end(),
                                 [&](const CardItem &c) { return c.id == QLatin1String(id); });
        };
        QVERIFY(!card("rock").isDisabled);
        QVERIFY(!card("zydeco").isDisabled); // no range: never disabled
        QVERIFY(card("r-b").isDisabled);
        // Only Hip Hop is named. R&B fails against the shared tempo of 100, but taken alone its
        // 101 to 130 overlaps Jazz's 100 to 120, so Jazz is not a genre it conflicts with.
        QCOMPARE(card("r-b").conflictMessage, std::optional<QString>(message));
        QVERIFY(!card("hip-hop").isDisabled);
        QVERIFY(card("hip-hop").isSelected);
        QCOMPARE(card("rock").conflictMessage, std::nullopt);
        // The grid's model carries the same.
        GenreCardListModel *shown = model->shownCards();
        // The row is looked up by id, because the model sorts the cards itself.
        const int row = int(ids(shown->cards()).indexOf(QStringLiteral("r-b")));
        QCOMPARE(shown->data(shown->index(row), GenreCardListModel::DisabledRole).toBool(), true);
        QCOMPARE(shown->data(shown->index(row), GenreCardListModel::ConflictMessageRole).toString(), message);
        const QString unavailable = japanese ? QStringLiteral("使用できません") : QStringLiteral("unavailable");
        // A screen reader gets the title, the state and the reason in one text, in the current
        // language: "R&B, unavailable. Incompatible with Hip Hop".
        QCOMPARE(shown->data(shown->index(row), GenreCardListModel::AccessibleNameRole).toString(),
                 QStringLiteral("R&B, ") + unavailable + QStringLiteral(". ") + message);
    }

    void disjointSelectionDisablesNothing()
    {
        // Hip Hop ends at 90 and Rock starts at 95, so the two share no tempo. Jazz would fit
        // either of them.
        m_service->rangeAnswers = {{{"hip-hop", 80, 90}, {"rock", 95, 100}, {"jazz", 60, 200}}};
        m_service->tagAnswers = {tags({{"hip-hop", "Hip Hop"}, {"jazz", "Jazz"}})};
        auto model = loadedModel();
        model->toggleTag(QStringLiteral("hip-hop"));
        model->toggleTag(QStringLiteral("rock")); // a key the screen did not offer: the model takes it
        // No common range means there is nothing to measure the other genres against, so none is
        // disabled, rather than all of them.
        QCOMPARE(model->selectedBpmRange(), std::nullopt);
        QVERIFY(model->incompatibleGenreKeys().isEmpty());
    }

    void cardOrderAndArtwork()
    {
        auto model = loadedModel();
        // Known keys by the fixed genre order, then unknown ones by name.
        QCOMPARE(ids(model->cardItems()), (QStringList{"hip-hop", "r-b", "jazz", "rock", "polka", "zydeco"}));
        const QList<CardItem> cards = model->cardItems();
        QCOMPARE(cards.first().image, AppImageResource::Images::hipHopCard().url());
        // Zydeco has no artwork of its own and falls back to the pop card, which the placeholders
        // use too.
        QCOMPARE(cards.last().image, AppImageResource::Images::popCard().url());
        QCOMPARE(ids(model->shownCards()->cards()), ids(cards));
    }

    void placeholdersWhileLoading()
    {
        // Holds the loading state long enough to look at the placeholders.
        m_service->tagsDelay = 200ms;
        TagSelectionViewModel model;
        QVERIFY(!model.canGoNext());
        model.loadTags();
        QCOMPARE(model.loadingState(), State::loadingTags);
        const QList<CardItem> shown = model.shownCards()->cards();
        // Nine placeholders, whatever the service will answer; the six real cards replace them
        // below.
        QCOMPARE(shown.size(), 9);
        for (int i = 0; i < 9; ++i) {
            QCOMPARE(shown[i].id, QStringLiteral("loading-%1").arg(i));
            QCOMPARE(shown[i].title, QStringLiteral("Loading"));
            QCOMPARE(shown[i].image, AppImageResource::Images::popCard().url());
        }
        QTRY_COMPARE(model.loadingState(), State::loaded);
        QCOMPARE(model.shownCards()->count(), 6);
        // Shown again: nothing is asked.
        model.loadTags();
        QCOMPARE(m_service->tagCalls, 1);
        QCOMPARE(model.loadingState(), State::loaded);
    }

    void languageChangeMidLoadDropsOldResults()
    {
        // The first load would end after 150 ms. The language change comes at about 20 ms, so the
        // second load ends at about 170 ms, while the first one's answers still arrive before
        // that.
        m_service->tagsDelay = 100ms;
        m_service->rangesDelay = 150ms;
        m_service->tagAnswers = {tags({{"jazz", "Jazz"}}), tags({{"jazz", "ジャズ"}, {"rock", "ロック"}})};
        // The first answer, 1 to 2, differs from the second, 60 to 90, so a range left over from
        // the old load would be noticed.
        m_service->rangeAnswers = {{{"jazz", 1, 2}}, {{"jazz", 60, 90}}};
        TagSelectionViewModel model;
        QSignalSpy genreChanges(&model, &TagSelectionViewModel::genreTagsChanged);
        model.loadTags();
        // Lets the first load get under way, but ends well before either of its answers.
        QTest::qWait(20);
        NotificationCenter::defaultCenter().post(Notifications::appLanguageDidChange);
        QCOMPARE(model.loadingState(), State::loadingTags);
        QTRY_COMPARE(model.loadingState(), State::loaded);
        QTest::qWait(200); // whatever the first load would still apply
        QCOMPARE(m_service->tagCalls, 2);
        QCOMPARE(model.genreTags().value(QStringLiteral("jazz")), QStringLiteral("ジャズ"));
        QCOMPARE(model.genreBpmRanges().value(QStringLiteral("jazz")), (TagSelectionViewModel::BpmRange{60, 90}));
        // The first answer never reached the tags.
        QCOMPARE(genreChanges.count(), 1);
    }

    void destroyingTheModelCancelsItsLoad()
    {
        m_service->tagsDelay = 200ms;
        auto model = std::make_unique<TagSelectionViewModel>();
        model->loadTags();
        // Both requests are noted before the event loop runs again, so loadTags starts them
        // together, not one after the other.
        QCOMPARE(m_service->tokens.size(), 2); // tags and ranges, both under way
        for (const auto &[operation, token] : m_service->tokens)
            QVERIFY2(!token.isCancelled(), qPrintable(operation));
        model.reset();
        // The service kept copies of the tokens. They still show the cancellation although the
        // model that caused it no longer exists.
        for (const auto &[operation, token] : m_service->tokens)
            QVERIFY2(token.isCancelled(), qPrintable(operation));
    }

    void destroyingTheModelCancelsItsCreation()
    {
        m_service->createDelay = 200ms;
        auto model = loadedModel();
        model->toggleTag(QStringLiteral("jazz"));
        // Drops the two tokens of the load, so that the one left is the creation's.
        m_service->tokens.clear();
        model->createProject();
        QCOMPARE(m_service->tokens.size(), 1);
        QCOMPARE(m_service->tokens.first().first, QStringLiteral("createProject"));
        QVERIFY(!m_service->tokens.first().second.isCancelled());
        model.reset();
        QVERIFY(m_service->tokens.first().second.isCancelled());
        // The service's answer still comes (the fake ignores the token): the gone model is not touched.
        QTest::qWait(250);
    }

    void languageChangeWhileIdleRequestsNothing()
    {
        TagSelectionViewModel model;
        // The language only matters once tags were asked for. A model that has not loaded stays
        // idle and leaves the first request to loadTags.
        NotificationCenter::defaultCenter().post(Notifications::appLanguageDidChange);
        QTest::qWait(10);
        QCOMPARE(m_service->tagCalls, 0);
        QCOMPARE(model.loadingState(), State::idle);
    }

    void failedTagsAfterLanguageChange()
    {
        m_service->rangeAnswers = {{{"jazz", 60, 90}}};
        auto model = loadedModel();
        model->toggleTag(QStringLiteral("jazz"));
        // Switched on after the first load, so it is the reload for the new language that fails.
        m_service->tagsFail = true;
        NotificationCenter::defaultCenter().post(Notifications::appLanguageDidChange);
        QTRY_COMPARE(model->loadingState(), State::tagsError);
        // The tags go, since they are texts in the old language. The ranges and the selection are
        // made of keys and numbers and survive the failure.
        QVERIFY(model->genreTags().isEmpty());
        QVERIFY(model->instrumentTags().isEmpty());
        QCOMPARE(model->genreBpmRanges().size(), 1);
        QCOMPARE(model->selectedTags(), (QSet<QString>{"jazz"}));
        // One genre is still selected, so it is the error state that keeps "Next" off.
        QVERIFY(!model->canGoNext());
    }

    void createSendsGenresAndExcludedPacks_data()
    {
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<std::optional<QStringList>>("excluded");
        // With nothing to exclude the field is left out of the request, not sent as an empty list.
        QTest::newRow("no rule, no history") << QStringList{"jazz"} << QStringList{} << std::optional<QStringList>();
        QTest::newRow("no rule, history")
            << QStringList{"jazz", "rock"} << QStringList{"a:1"} << std::optional<QStringList>(QStringList{"a:1"});
        // What the service should get when R&B is selected: the history first, then nine
        // "christmas" entries. The list goes from c07 to c09, so c08 is not excluded.
        QStringList rnb{"a:1"};
        for (const char *chord : {"c01", "c02", "c03", "c04", "c05", "c06", "c07", "c09", "c10"})
            rnb << QStringLiteral("christmas:") + QLatin1String(chord);
        QTest::newRow("pack rule") << QStringList{"r-b"} << QStringList{"a:1"} << std::optional<QStringList>(rnb);
    }
    void createSendsGenresAndExcludedPacks()
    {
        QFETCH(QStringList, selection);
        QFETCH(QStringList, history);
        QFETCH(std::optional<QStringList>, excluded);
        m_settings->setValue(UserDefaultsKeys::excludedPackHistory, history);
        V3Track track;
        // Two samples of the created project. After the creation their packs and chords join the
        // history as "p:1" and "q:2".
        track.samples = {sampleOfPack("p", "1"), sampleOfPack("q", "2")};
        m_service->createdProject.name = QStringLiteral("New loop");
        m_service->createdProject.trackData.tracks = {track};
        auto model = loadedModel();
        for (const QString &key : selection)
            model->toggleTag(key);
        model->createProject();
        // The state changes inside createProject, before an answer is in, so "Next" is off from
        // the first press.
        QCOMPARE(model->loadingState(), State::loadingProject);
        QVERIFY(!model->canGoNext());
        QTRY_COMPARE(model->loadingState(), State::loaded);

        QCOMPARE(m_service->createRequests.size(), 1);
        const V3ProjectCreateRequest request = m_service->createRequests.first();
        QCOMPARE(request.genres, std::optional<QStringList>(model->selectedTagList()));
        QCOMPARE(request.packPoolSize, std::nullopt);
        QCOMPARE(request.excludedPacks, excluded);
        QVERIFY(model->selectedProject());
        QCOMPARE(model->selectedProject()->name, QStringLiteral("New loop"));

        // One event for the project with all its genres, then one for each genre in the order of
        // the request.
        QList<AnalyticsEvent> expected{AnalyticsEvent::ProjectGenerated{*request.genres}};
        for (const QString &genre : *request.genres)
            expected << AnalyticsEvent::ProjectGeneratedWithGenre{genre};
        QCOMPARE(m_events, expected);
        // The new entries come after the old ones. In the R&B row the "christmas" entries are
        // missing here: a rule's packs are sent with the request but not remembered.
        QCOMPARE(m_settings->value(UserDefaultsKeys::excludedPackHistory).toStringList(),
                 (history + QStringList{"p:1", "q:2"}));
        QCOMPARE(model->isCreatingProject(), false);
    }

    void createWithNothingSelectedSendsNothing()
    {
        auto model = loadedModel();
        model->createProject();
        // Gives a request that should not exist the time to be made.
        QTest::qWait(10);
        QVERIFY(m_service->createRequests.isEmpty());
        QCOMPARE(model->loadingState(), State::loaded);
    }

    void twoQuickNextPressesSendOneRequest()
    {
        m_service->createDelay = 50ms;
        auto model = loadedModel();
        model->toggleTag(QStringLiteral("jazz"));
        model->createProject();
        // The second press comes before the event loop has run, so only what the first call set
        // synchronously can stop it.
        model->createProject();
        QTRY_COMPARE(model->loadingState(), State::loaded);
        // Outlasts another creation of 50 ms, in case one was queued behind the first.
        QTest::qWait(60);
        QCOMPARE(m_service->createRequests.size(), 1);
    }

    void languageChangeDuringCreateKeepsOneRequest()
    {
        // Much longer than the reload, which has no delay, so the reload is sure to end first.
        m_service->createDelay = 300ms;
        auto model = loadedModel();
        model->toggleTag(QStringLiteral("jazz"));
        model->createProject();
        NotificationCenter::defaultCenter().post(Notifications::appLanguageDidChange);
        // The reload ends while the creation still runs: "Next" stays off.
        QTRY_COMPARE(model->loadingState(), State::loaded);
        // The loading state already says loaded, so it cannot tell that a creation is running.
        // That is held separately, and canGoNext has to look at both.
        QVERIFY(model->isCreatingProject());
        QVERIFY(!model->canGoNext());
        // Must be ignored as well, even though the loading state would allow it.
        model->createProject();
        QTRY_VERIFY(model->selectedProject().has_value());
        QCOMPARE(m_service->createRequests.size(), 1);
        QVERIFY(model->canGoNext());
    }

    void creationEndingDuringReloadKeepsPlaceholders()
    {
        m_service->createDelay = 50ms;
        auto model = loadedModel();
        model->toggleTag(QStringLiteral("jazz"));
        // Set after the first load, so only the reload is slow: the creation ends after 50 ms, the
        // reload after 300 ms.
        m_service->tagsDelay = 300ms;
        model->createProject();
        NotificationCenter::defaultCenter().post(Notifications::appLanguageDidChange);
        QTRY_VERIFY(model->selectedProject().has_value());
        // The reload still runs: its placeholders stay and "Next" stays off.
        QCOMPARE(model->loadingState(), State::loadingTags);
        // The end of the creation must not put the state back to loaded; that would swap the
        // placeholders for cards while the new tags are still on their way.
        QCOMPARE(model->shownCards()->count(), 9);
        QVERIFY(!model->canGoNext());
        QTRY_COMPARE(model->loadingState(), State::loaded);
        QVERIFY(model->canGoNext());
    }

    void failureShowsToast_data()
    {
        QTest::addColumn<bool>("apiError");
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<QString>("text");
        // An error of the service's own type shows its own description. Any other shows the
        // general text in the current language, so "socket closed" does not reach the user.
        QTest::newRow("service error") << true << false << V3APIError::descriptionOf(V3APIError::Case::serverError);
        QTest::newRow("other, en") << false << false << QStringLiteral("Failed to create project");
        QTest::newRow("other, ja") << false << true << QStringLiteral("プロジェクトの作成に失敗しました");
    }
    void failureShowsToast()
    {
        QFETCH(bool, apiError);
        QFETCH(bool, japanese);
        QFETCH(QString, text);
        m_japanese = japanese;
        m_service->createError = apiError ? std::make_exception_ptr(V3APIError(V3APIError::Case::serverError))
                                          : std::make_exception_ptr(std::runtime_error("socket closed"));
        m_settings->setValue(UserDefaultsKeys::excludedPackHistory, QStringList{"a:1"});
        auto model = loadedModel();
        model->toggleTag(QStringLiteral("jazz"));
        // Created after the load, so it counts only the changes made by the creation.
        QSignalSpy states(model.get(), &TagSelectionViewModel::loadingStateChanged);
        model->createProject();
        QTRY_COMPARE(model->loadingState(), State::loaded);
        // The error state is passed through on the way back to loaded, and the wait above may not
        // see it. The count shows that it was there.
        QCOMPARE(states.count(), 3); // loadingProject, projectError, loaded
        QCOMPARE(notices::count(), 1);
        QCOMPARE(notices::all().first().style, Notice::Style::error);
        QCOMPARE(notices::all().first().text, text);
        QCOMPARE(model->selectedProject(), std::nullopt);
        QVERIFY(m_events.isEmpty());
        // A failed creation leaves no trace in the history or in the events, and the selection
        // stays, so the user can try again.
        QCOMPARE(m_settings->value(UserDefaultsKeys::excludedPackHistory).toStringList(), QStringList{"a:1"});
        QVERIFY(model->canGoNext());
    }

    void unchangedHistoryIsNotWritten()
    {
        // The history already holds the one sample that the project brings, so adding it changes
        // nothing.
        m_settings->setValue(UserDefaultsKeys::excludedPackHistory, QStringList{"p:1"});
        V3Track track;
        track.samples = {sampleOfPack("p", "1")};
        m_service->createdProject.trackData.tracks = {track};
        int writes = 0;
        // Lies over the scope from init. It is declared before the model and so stays in force for
        // as long as the model lives.
        auto scope = Dependencies::override([&](Dependencies &d) {
            UserDefaultsClient defaults = UserDefaultsClient::live(m_settings);
            // Counts instead of storing; reading still goes to the real settings file, where the
            // history above was put.
            defaults.setExcludedPackHistory = [&writes](const QStringList &) { ++writes; };
            d.set<UserDefaultsClient>(defaults);
        });
        auto model = loadedModel();
        model->toggleTag(QStringLiteral("jazz"));
        model->createProject();
        QTRY_VERIFY(model->selectedProject().has_value());
        QCOMPARE(writes, 0);
    }

    void promptsKeepTheirValues()
    {
        TagSelectionViewModel model;
        QCOMPARE(model.bpm(), 120);
        QCOMPARE(model.semitoneOffset(), 0);
        QCOMPARE(model.key(), ScaleKey(ScaleKey::cMajor));
        model.setBPM(300);
        // The model keeps 300 as given and sets no upper limit of its own.
        QCOMPARE(model.bpm(), 300);
        QSignalSpy offsets(&model, &TagSelectionViewModel::promptKeySemitoneOffsetChanged);
        // The offset is 0 already, so nothing is signalled, yet the prompt key reads C major
        // afterwards.
        model.setSemitoneOffset(0);
        QCOMPARE(offsets.count(), 0);
        QCOMPARE(model.promptKey(), std::optional<ScaleKey>(ScaleKey(ScaleKey::cMajor)));
        model.setSemitoneOffset(2);
        // Offsets do not add up: 2 followed by 5 gives C major moved by 5 semitones, not by 7.
        model.setSemitoneOffset(5);
        QCOMPARE(model.key(), KeyStepperHelper::transpose(ScaleKey(ScaleKey::cMajor), 5));
    }
};

QTEST_MAIN(TestTagSelectionViewModel)
#include "tst_TagSelectionViewModel.moc"
