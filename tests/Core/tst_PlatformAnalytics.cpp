/*
 * Checks what analytics sends: the name and parameters of events, the raw names of screens and
 * user properties, the text form of decimals and the delayed sending of repeated events. Event
 * rows are compared with the exact map expected, including the type of each value. The client is
 * tested over a backend of recording functions, so nothing leaves the process. The debouncer tests
 * run on real timers and need the event loop to turn, which the waiting calls of QtTest take care
 * of.
 */
#include "Core/Client/AnalyticsClient.h"

#include <QtTest>

#include <clocale>

using E = AnalyticsEvent;
using namespace std::chrono_literals;

// QtTest carries column values as QVariant, so the type is made known to the meta-type system. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(AnalyticsEvent)
Q_DECLARE_METATYPE(std::optional<QVariantMap>)

namespace {
// One call received by the fake backend. The optional keeps an event without parameters apart from
// one with an empty map.
struct Logged {
    QString name;
    std::optional<QVariantMap> parameters;
};

// Wraps a count as a 64-bit integer. A plain literal such as 3 would be stored as int and fail the
// type comparison in eventNamesAndParameters.
QVariant n(qint64 v)
{
    return QVariant::fromValue<qlonglong>(v);
}
} // namespace

class TestPlatformAnalytics : public QObject {
    Q_OBJECT

private slots:
    // Each row holds an event, the name it must report and the complete parameter map. A key
    // missing from the event or added to it fails the row.
    void eventNamesAndParameters_data()
    {
        QTest::addColumn<AnalyticsEvent>("event");
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QVariantMap>>("parameters");
        // A typed variable is needed because a streamed value must have exactly the column's type,
        // which std::nullopt does not have.
        const std::optional<QVariantMap> none;
        using M = QVariantMap;

        QTest::newRow("login") << E(E::Login{}) << "login" << none;
        QTest::newRow("logout") << E(E::Logout{}) << "logout" << none;
        QTest::newRow("first login") << E(E::FirstLogin{}) << "first_login" << none;
        QTest::newRow("loop editor viewed") << E(E::LoopEditorViewed{}) << "loop_editor_viewed" << none;
        QTest::newRow("switch song to loop") << E(E::SwitchSongToLoop{}) << "switch_song_to_loop" << none;
        QTest::newRow("project duplicated") << E(E::ProjectDuplicated{}) << "project_duplicated" << none;
        QTest::newRow("account deletion") << E(E::AccountDeletionStarted{}) << "account_deletion_started" << none;

        // The genres become one string, joined by a comma without a space. At 14 characters this
        // one stays below the limit of 100 and arrives whole.
        QTest::newRow("project generated, joined")
            << E(E::ProjectGenerated{.genres = {"funk", "soul", "jazz"}}) << "project_generated"
            << std::optional(M{{"genres", "funk,soul,jazz"}});
        const QStringList many(30, QStringLiteral("genre")); // 30 * 6 - 1 = 179 characters joined
        // The limit applies to the joined text, not to each genre. Sixteen times "genre," makes 96
        // characters, so the cut falls inside the next word and leaves "genr" at the end.
        QTest::newRow("project generated, cut to 100") << E(E::ProjectGenerated{.genres = many}) << "project_generated"
                                                       << std::optional(M{{"genres", many.join(',').left(100)}});
        QTest::newRow("generated with genre") << E(E::ProjectGeneratedWithGenre{.genre = "lofi"})
                                              << "project_generated_with_genre" << std::optional(M{{"genre", "lofi"}});

        // With every field set, this row fixes all the keys at once. The single genre is 120
        // characters long and must arrive cut to 100, so the limit is not special to joined lists.
        QTest::newRow("sample action, all") << E(E::SampleAction{.action = E::SampleActionKind::previewToTrack,
                                                                 .gesture = E::Gesture::swipe,
                                                                 .stem = E::Stem::fillStart,
                                                                 .pack = "p1",
                                                                 .genre = QString(120, QChar('g')),
                                                                 .oldPack = "p0",
                                                                 .editor = E::Editor::loop})
                                            << "sample_action"
                                            << std::optional(M{{"action", "preview_to_track"},
                                                               {"gesture", "swipe"},
                                                               {"stem", "fill_start"},
                                                               {"pack", "p1"},
                                                               {"genre", QString(100, QChar('g'))},
                                                               {"old_pack", "p0"},
                                                               {"editor", "loop"}});
        // Pack, genre and old pack are not set here, and their keys must be absent instead of
        // holding empty strings.
        QTest::newRow("sample action, values left out")
            << E(E::SampleAction{.action = E::SampleActionKind::addTrack,
                                 .gesture = E::Gesture::button,
                                 .stem = E::Stem::fillEnd,
                                 .editor = E::Editor::song})
            << "sample_action"
            << std::optional(
                   M{{"action", "add_track"}, {"gesture", "button"}, {"stem", "fill_end"}, {"editor", "song"}});

        // The flag stays a boolean in the map; the text "true" or the number 1 would fail the type
        // check.
        QTest::newRow("track mute") << E(
            E::TrackMuteToggled{.stem = E::Stem::bass, .muted = true, .editor = E::Editor::song})
                                    << "track_mute_toggled"
                                    << std::optional(M{{"stem", "bass"}, {"muted", true}, {"editor", "song"}});
        QTest::newRow("block menu") << E(E::BlockMenuOpened{.stem = E::Stem::drums, .editor = E::Editor::song})
                                    << "block_menu_opened" << std::optional(M{{"stem", "drums"}, {"editor", "song"}});
        // The surface is a screen, so its text is the same raw value that screenNames checks.
        QTest::newRow("playback control")
            << E(E::PlaybackControl{.surface = AnalyticsScreen::songEditor, .action = E::PlaybackAction::rewind})
            << "playback_control" << std::optional(M{{"surface", "song_editor"}, {"action", "rewind"}});
        // Old and new value are text already and pass through unchanged, so "0.10" keeps its
        // trailing zero.
        QTest::newRow("effect changed") << E(E::EffectChanged{.stem = E::Stem::chords,
                                                              .effectType = "reverb",
                                                              .oldValue = "0.10",
                                                              .newValue = "0.50",
                                                              .editor = E::Editor::loop})
                                        << "effect_changed"
                                        << std::optional(M{{"stem", "chords"},
                                                           {"effect_type", "reverb"},
                                                           {"old_value", "0.10"},
                                                           {"new_value", "0.50"},
                                                           {"editor", "loop"}});
        QTest::newRow("setting changed")
            << E(E::ProjectSettingChanged{
                   .setting = E::ProjectSetting::bpm, .oldValue = "120", .newValue = "96", .editor = E::Editor::loop})
            << "project_setting_changed"
            << std::optional(M{{"setting", "bpm"}, {"old_value", "120"}, {"new_value", "96"}, {"editor", "loop"}});
        QTest::newRow("undo redo") << E(E::UndoRedo{.direction = E::UndoDirection::redo, .editor = E::Editor::loop})
                                   << "undo_redo" << std::optional(M{{"direction", "redo"}, {"editor", "loop"}});
        QTest::newRow("tutorial begin") << E(E::TutorialBegin{.source = E::TutorialSource::firstOpen})
                                        << "tutorial_begin" << std::optional(M{{"source", "first_open"}});
        QTest::newRow("tutorial complete") << E(E::TutorialComplete{.outcome = E::TutorialOutcome::skipped})
                                           << "tutorial_complete" << std::optional(M{{"outcome", "skipped"}});
        // Counts that are not set leave no key behind, so an unknown count cannot be mistaken for
        // zero.
        QTest::newRow("project saved, no counts")
            << E(E::ProjectSaved{.editor = E::Editor::song}) << "project_saved" << std::optional(M{{"editor", "song"}});
        // The same event with its counts set gains two keys, both of them integers.
        QTest::newRow("project saved, counts")
            << E(E::ProjectSaved{.editor = E::Editor::loop, .projectCount = 3, .trackCount = 5}) << "project_saved"
            << std::optional(M{{"editor", "loop"}, {"project_count", n(3)}, {"track_count", n(5)}});
        QTest::newRow("loop editor export") << E(E::LoopEditorExport{.format = E::ExportFormat::m4a,
                                                                     .creditsUsed = 2,
                                                                     .dedupedCredits = 1,
                                                                     .downloadsRemaining = 7,
                                                                     .trackCount = 4})
                                            << "loop_editor_export"
                                            << std::optional(M{{"format", "m4a"},
                                                               {"credits_used", n(2)},
                                                               {"deduped_credits", n(1)},
                                                               {"downloads_remaining", n(7)},
                                                               {"track_count", n(4)}});
        // Two cases meet in this row: the unset number of remaining downloads has no key, while
        // the known count of 0 deduplicated credits is still sent.
        QTest::newRow("drag export, remaining unknown")
            << E(E::LoopEditorDragExport{
                   .stem = E::Stem::melody, .creditsUsed = 1, .dedupedCredits = 0, .trackCount = 1})
            << "loop_editor_drag_export"
            << std::optional(
                   M{{"stem", "melody"}, {"credits_used", n(1)}, {"deduped_credits", n(0)}, {"track_count", n(1)}});
        // Here the remaining downloads are known to be 0 and must be sent. A test for nonzero in
        // place of one for presence would drop this key.
        QTest::newRow("song editor export") << E(E::SongEditorExport{.type = E::ExportType::unmasteredMix,
                                                                     .format = E::ExportFormat::wav,
                                                                     .creditsUsed = 0,
                                                                     .dedupedCredits = 2,
                                                                     .downloadsRemaining = 0,
                                                                     .trackCount = 6})
                                            << "song_editor_export"
                                            << std::optional(M{{"type", "unmastered_mix"},
                                                               {"format", "wav"},
                                                               {"credits_used", n(0)},
                                                               {"deduped_credits", n(2)},
                                                               {"downloads_remaining", n(0)},
                                                               {"track_count", n(6)}});
        // The search text is sent as typed, with its space, and the result count as an integer.
        QTest::newRow("prompt searched") << E(E::PromptSearched{
            .query = "warm piano", .stem = E::Stem::melody, .resultCount = 12, .editor = E::Editor::loop})
                                         << "prompt_searched"
                                         << std::optional(M{{"query", "warm piano"},
                                                            {"stem", "melody"},
                                                            {"result_count", n(12)},
                                                            {"editor", "loop"}});
        QTest::newRow("sample previewed")
            << E(E::SamplePreviewed{.stem = E::Stem::drums, .editor = E::Editor::song}) << "sample_previewed"
            << std::optional(M{{"stem", "drums"}, {"editor", "song"}});
        // Only the fields set here may appear in the map, which therefore has exactly three keys.
        QTest::newRow("timeline edit, partial")
            << E(E::TimelineEdit{.action = E::TimelineAction::outroToggle, .newValue = "on", .blockCount = 9})
            << "timeline_edit"
            << std::optional(M{{"action", "outro_toggle"}, {"new_value", "on"}, {"block_count", n(9)}});
        // The kind of limit decides which keys describe it: a project limit reports the current
        // count and the cap.
        QTest::newRow("limit reached, projects")
            << E(E::LimitReached{.limit = E::LimitSnapshot::projects(5, 5), .surface = AnalyticsScreen::myProjects})
            << "limit_reached"
            << std::optional(
                   M{{"limit", "projects"}, {"current_count", n(5)}, {"cap", n(5)}, {"surface", "my_projects"}});
        // A download limit reports what remains and what is needed instead. The unequal numbers
        // also fix the argument order: downloads(1, 3) means 1 remaining and 3 needed.
        QTest::newRow("limit reached, downloads")
            << E(E::LimitReached{.limit = E::LimitSnapshot::downloads(1, 3), .surface = AnalyticsScreen::downloadSheet})
            << "limit_reached"
            << std::optional(
                   M{{"limit", "downloads"}, {"remaining", n(1)}, {"needed", n(3)}, {"surface", "download_sheet"}});
        QTest::newRow("language changed") << E(E::LanguageChanged{.language = E::LanguageSelection::system})
                                          << "language_changed" << std::optional(M{{"language", "system"}});
        QTest::newRow("profile link") << E(E::ProfileLinkOpened{.link = E::ProfileLink::privacy})
                                      << "profile_link_opened" << std::optional(M{{"link", "privacy"}});
        QTest::newRow("mixer opened") << E(E::MixerOpened{.editor = E::Editor::song}) << "mixer_opened"
                                      << std::optional(M{{"editor", "song"}});
    }
    void eventNamesAndParameters()
    {
        QFETCH(AnalyticsEvent, event);
        QFETCH(QString, name);
        QFETCH(std::optional<QVariantMap>, parameters);
        QCOMPARE(event.name(), name);
        const auto actual = event.parameters();
        // Presence is compared first. A failed QCOMPARE returns from the function, so the code
        // below never dereferences an empty optional.
        QCOMPARE(actual.has_value(), parameters.has_value());
        if (parameters) {
            // QMap returns its keys sorted, so this finds missing and extra keys whatever order
            // the event inserted them in.
            QCOMPARE(actual->keys(), parameters->keys());
            for (auto it = parameters->cbegin(); it != parameters->cend(); ++it) {
                // Equality alone is not enough: QVariant converts between number types when
                // comparing, so an int 3 equals a 64-bit 3. The type is therefore compared as
                // well.
                QCOMPARE(actual->value(it.key()), it.value());
                // Counts travel as integers, flags as booleans, the rest as text.
                QCOMPARE(actual->value(it.key()).metaType(), it.value().metaType());
            }
        }
    }

    // Builds a client over functions that write to local lists and then checks what arrived. The
    // lists are declared before the client, so they outlive the functions that refer to them.
    void clientForwardsToBackend()
    {
        QList<Logged> events;
        QList<std::pair<QString, std::optional<QString>>> properties;
        QList<std::optional<QString>> userIDs;
        const AnalyticsClient client = AnalyticsClient::over({
            .logEvent =
                [&](const QString &name, const std::optional<QVariantMap> &p) {
                    events.append({name, p});
                },
            .setUserID = [&](const std::optional<QString> &id) { userIDs.append(id); },
            .setUserProperty =
                [&](const QString &name, const std::optional<QString> &v) {
                    properties.append({name, v});
                },
            .appInstanceID = [] { return std::optional<QString>("instance-1"); },
        });

        // A screen view has no backend function of its own; it arrives through logEvent as
        // "screen_view" with the screen's raw name as its parameter.
        client.logScreenView(AnalyticsScreen::loopEditor);
        client.track(E::Logout{});
        client.track(E::MixerOpened{.editor = E::Editor::loop});
        client.setUserProperty(AnalyticsUserProperty::appLanguage, QStringLiteral("system"));
        // Having no value must reach the backend as nullopt, neither skipped nor turned into an
        // empty string.
        client.setUserProperty(AnalyticsUserProperty::loginState, std::nullopt);
        client.setUserProperty(AnalyticsUserProperty::planTier, QStringLiteral("free"));
        client.setUserID(std::nullopt);

        // The size is checked before the indexing below, so a lost event ends the test here and
        // not with an access past the end of the list.
        QCOMPARE(events.size(), 3);
        QCOMPARE(events[0].name, QString("screen_view"));
        QCOMPARE(events[0].parameters, std::optional(QVariantMap{{"screen_name", "loop_editor"}}));
        QCOMPARE(events[1].name, QString("logout"));
        QVERIFY(!events[1].parameters); // no map at all, not an empty one
        QCOMPARE(events[2].parameters, std::optional(QVariantMap{{"editor", "loop"}}));
        QCOMPARE(properties.size(), 3);
        QCOMPARE(properties[0], std::pair(QString("app_language"), std::optional<QString>("system")));
        QCOMPARE(properties[1], std::pair(QString("login_state"), std::optional<QString>()));
        QCOMPARE(properties[2].first, QString("plan_tier"));
        // One entry holding nullopt is expected, not an empty list: clearing the user ID is a call
        // the backend has to see.
        QCOMPARE(userIDs, QList<std::optional<QString>>{std::nullopt});
        QCOMPARE(client.appInstanceID(), std::optional<QString>("instance-1"));
    }

    void screenNames_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<QString>("raw");
        // The order follows allCases, as each name is paired with the case at the same index.
        // Swapping two screens therefore fails as surely as renaming one.
        const char *expected[] = {"login",   "create",      "my_projects", "profile",
                                  "account", "loop_editor", "song_editor", "download_sheet"};
        const auto all = allCases<AnalyticsScreen>();
        // A screen added without a name in the table stops here; otherwise the loop below would
        // read past the end of the table.
        QCOMPARE(all.size(), std::size(expected));
        for (std::size_t i = 0; i < all.size(); ++i)
            QTest::newRow(expected[i]) << int(all[i]) << QString(expected[i]);
    }
    void screenNames()
    {
        QFETCH(int, screen);
        QFETCH(QString, raw);
        QCOMPARE(rawValue(AnalyticsScreen(screen)), raw);
        // Converting back must give the same screen, so two screens cannot share one raw name.
        QCOMPARE(fromRawValue<AnalyticsScreen>(raw), std::optional(AnalyticsScreen(screen)));
    }

    void userPropertyNamesInOrder()
    {
        const auto all = allCases<AnalyticsUserProperty>();
        QCOMPARE(all.size(), 3u);
        QCOMPARE(rawValue(all[0]), QString("plan_tier"));
        QCOMPARE(rawValue(all[1]), QString("login_state"));
        QCOMPARE(rawValue(all[2]), QString("app_language"));
    }

    // The rows fix the format: always two decimals, a point as separator, no grouping and no
    // exponent, with "0.00" standing for a missing value.
    void decimalString_data()
    {
        QTest::addColumn<std::optional<double>>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << std::optional<double>() << "0.00";
        // A double holds 1e20 exactly, so all of its digits are known. The row rules out both
        // exponent notation and a detour through a 64-bit integer, which would overflow.
        QTest::newRow("large") << std::optional(1e20) << "100000000000000000000.00";
        QTest::newRow("rounds") << std::optional(0.125) << "0.12"; // binary 0.125 is exact: round half to even
        QTest::newRow("rounds up") << std::optional(0.666) << "0.67";
        QTest::newRow("whole") << std::optional(3.0) << "3.00";
        QTest::newRow("negative") << std::optional(-1.5) << "-1.50";
    }
    void decimalString()
    {
        QFETCH(std::optional<double>, value);
        QFETCH(QString, text);
        QCOMPARE(analyticsDecimalString(value), text);
    }

    // Switches both the Qt default locale and the C library's number locale to German, where 1.25
    // is written with a comma, because a formatter could depend on either one.
    void decimalStringIgnoresLocale()
    {
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // A null second argument only asks for the current locale and changes nothing.
        const char *previous = std::setlocale(LC_NUMERIC, nullptr);
        // The name is copied because a later setlocale call may overwrite the string the pointer
        // refers to.
        const std::string restore = previous ? previous : "C";
        // If the locale is not installed, setlocale returns null and leaves the current one in
        // place. The test still goes on with the Qt half.
        const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        const QString text = analyticsDecimalString(1.25);
        // Both locales go back before the comparison, since a failed QCOMPARE returns at once and
        // would leave German set for the tests that follow.
        std::setlocale(LC_NUMERIC, restore.c_str());
        QLocale::setDefault(saved);
        QCOMPARE(text, QString("1.25"));
        if (!german)
            qInfo("de_DE.UTF-8 is not installed; only the Qt locale was switched");
    }

    // Both keys start with 50 ms to wait. After about 20 ms "bpm" is called again and becomes due
    // at about 70 ms, while "key" stays due at about 50 ms and so runs first.
    void debouncerRunsOnlyTheLatestPerKey()
    {
        AnalyticsDebouncer debouncer(50ms);
        QStringList ran;
        debouncer.debounce("bpm", [&] { ran << "bpm 1"; });
        debouncer.debounce("key", [&] { ran << "key 1"; });
        QTest::qWait(20);
        debouncer.debounce("bpm", [&] { ran << "bpm 2"; }); // restarts the wait of "bpm" only
        // QTRY_COMPARE keeps the event loop turning until the list matches, which is what lets the
        // timers fire.
        QTRY_COMPARE(ran, QStringList{"key 1"});
        QTRY_COMPARE(ran, (QStringList{"key 1", "bpm 2"}));
        // This wait is longer than the delay of 50 ms, so a replaced "bpm 1" that was still alive
        // would show up as a third entry.
        QTest::qWait(80);
        QCOMPARE(ran.size(), 2);
        // Once its action has run, the key must no longer count as pending.
        QVERIFY(!debouncer.hasPending("bpm"));
    }

    void debouncerWaitsTheFullDelayAfterTheLastCall()
    {
        AnalyticsDebouncer debouncer(60ms);
        QElapsedTimer clock;
        // A value of -1 means not run yet, as the clock never reports a negative time.
        qint64 ranAt = -1;
        clock.start();
        debouncer.debounce("k", [&] { ranAt = clock.elapsed(); });
        QTest::qWait(30);
        // Read just before the second call, so the time measured from here includes the whole
        // delay and does not come out too short.
        const qint64 lastCall = clock.elapsed();
        debouncer.debounce("k", [&] { ranAt = clock.elapsed(); });
        QTRY_VERIFY(ranAt >= 0);
        // Had the first timer survived, it would fire at about 60 ms, only 30 ms after the last
        // call, and fail. Asking for 59 rather than 60 leaves one millisecond for rounding.
        QVERIFY2(ranAt - lastCall >= 59, qPrintable(QString::number(ranAt - lastCall)));
    }

    void cancelledActionsNeverRun()
    {
        int ran = 0;
        {
            // The inner block ends the debouncer's life while an action is pending. The counter
            // lives outside it, so it can still be read afterwards.
            AnalyticsDebouncer debouncer(20ms);
            debouncer.debounce("a", [&] { ++ran; });
            debouncer.debounce("b", [&] { ++ran; });
            debouncer.cancelAll();
            // Waits more than twice the delay, so actions that survived the cancelling would have
            // run by now.
            QTest::qWait(50);
            QCOMPARE(ran, 0);
            debouncer.debounce("a", [&] { ++ran; }); // usable after cancelAll
            QTRY_COMPARE(ran, 1);
            debouncer.debounce("a", [&] { ++ran; });
        } // destroyed with one pending
        // Gives the action left pending at destruction enough time to run if its timer had
        // outlived the debouncer.
        QTest::qWait(50);
        QCOMPARE(ran, 1);
    }

    // An action may put itself back under its own key while it is running, so the debouncer must
    // accept a new entry for a key whose action has not returned yet.
    void actionMayDebounceAgain()
    {
        AnalyticsDebouncer debouncer(10ms);
        int ran = 0;
        // The function needs a name and a reference capture to be able to pass itself on. It runs
        // three times: the counter reaches 1 and 2, which schedule another run, and then 3, which
        // does not.
        std::function<void()> again = [&] {
            if (++ran < 3)
                debouncer.debounce("k", again);
        };
        debouncer.debounce("k", again);
        QTRY_COMPARE(ran, 3);
    }
};

QTEST_GUILESS_MAIN(TestPlatformAnalytics)
#include "tst_PlatformAnalytics.moc"
