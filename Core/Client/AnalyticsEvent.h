/*
 * Defines the closed set of usage events as small structs held in one std::variant, and the texts
 * their enumerations send. An event struct carries its own eventName and parameters(), the latter
 * inline for events without data and defined in the source file for the others. AnalyticsEvent
 * wraps the variant, converts implicitly from its members and forwards name() and parameters() to
 * the one it holds. A new event needs a struct, an entry in Case and, if it has data, a
 * parameters() definition; a new enumeration needs a RawValues table at namespace scope.
 */
#pragma once

// The analytics vocabulary: usage events with their names and parameters, the
// reported screens and the user properties.
//
//   analytics.track(AnalyticsEvent::TrackMuteToggled{.stem = AnalyticsEvent::Stem::bass,
//                                                    .muted = true,
//                                                    .editor = AnalyticsEvent::Editor::song});
//
// Parameter keys and enumeration values are snake_case; a parameter without a
// value is left out; an event without parameters has none (not an empty map).

#include "Core/API/Entity/V3Stem.h"
#include "Core/Entity/RawValue.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <variant>

// Serves two roles: the screen_name of a screen view, and the surface parameter of PlaybackControl
// and LimitReached.
enum class AnalyticsScreen { login, create, myProjects, profile, account, loopEditor, songEditor, downloadSheet };

template <> struct RawValues<AnalyticsScreen> {
    // std::pair deduces const char * for each literal whatever its length, so the elements share
    // one type and std::array can deduce its own. A new enumerator needs a row here to have a
    // text.
    static constexpr std::array cases{
        std::pair{AnalyticsScreen::login, "login"},
        std::pair{AnalyticsScreen::create, "create"},
        std::pair{AnalyticsScreen::myProjects, "my_projects"},
        std::pair{AnalyticsScreen::profile, "profile"},
        std::pair{AnalyticsScreen::account, "account"},
        std::pair{AnalyticsScreen::loopEditor, "loop_editor"},
        std::pair{AnalyticsScreen::songEditor, "song_editor"},
        std::pair{AnalyticsScreen::downloadSheet, "download_sheet"},
    };
};

// The text of a property is the name under which AnalyticsClient::over() passes it to the backend,
// so planTier arrives there as "plan_tier".
enum class AnalyticsUserProperty { planTier, loginState, appLanguage };

template <> struct RawValues<AnalyticsUserProperty> {
    static constexpr std::array cases{std::pair{AnalyticsUserProperty::planTier, "plan_tier"},
                                      std::pair{AnalyticsUserProperty::loginState, "login_state"},
                                      std::pair{AnalyticsUserProperty::appLanguage, "app_language"}};
};

// A value type that holds one event. The nested enumerations and event structs live in its scope,
// so callers write AnalyticsEvent::MixerOpened and hand it over directly.
struct AnalyticsEvent {
    // loop comes first and so is the value of an editor field that a caller does not set, since
    // those fields are initialised with {}.
    enum class Editor { loop, song };
    // The stem as analytics names it (the domain's stem kinds, one for one).
    // Sent as "melody", "chords", "bass", "drums", "fill_start", "fill_end".
    using Stem = V3Stem;
    enum class TutorialOutcome { completed, skipped };
    enum class TutorialSource { firstOpen, menu };
    // Named apart from the event struct SampleAction below, because both names share this scope.
    enum class SampleActionKind { change, refresh, addTrack, removeTrack, previewToTrack };
    enum class Gesture { swipe, button };
    enum class PlaybackAction { play, pause, rewind };
    // Says which setting the old and new texts of ProjectSettingChanged belong to.
    enum class ProjectSetting { bpm, key };
    enum class UndoDirection { undo, redo };
    enum class ExportFormat { wav, m4a };
    // Travels next to ExportFormat in SongEditorExport, as two separate parameters, type and
    // format.
    enum class ExportType { masteredMix, unmasteredMix, stems };
    // removeBlock and deleteBlock are two distinct actions and go out as "remove_block" and
    // "delete_block".
    enum class TimelineAction { appendBlock, removeBlock, duplicateBlock, deleteBlock, strengthChange, outroToggle };
    // The texts are not all enumerator names: english sends "en" and japanese "ja", while system
    // sends "system".
    enum class LanguageSelection { english, japanese, system };
    enum class ProfileLink { faq, feedback, terms, license, privacy, account };

    // The numbers behind a reached limit, in one of two shapes. LimitReached::parameters() reads
    // the held shape to choose the keys, so a third alternative needs a branch there.
    struct LimitSnapshot {
        struct Projects {
            qint64 currentCount = 0;
            qint64 cap = 0;
            bool operator==(const Projects &) const = default;
        };
        struct Downloads {
            qint64 remaining = 0;
            qint64 needed = 0;
            bool operator==(const Downloads &) const = default;
        };
        // Default construction gives Projects with both counts 0, as Projects is the first
        // alternative.
        std::variant<Projects, Downloads> value;
        // Equal only if both hold the same alternative with the same numbers: projects(3, 3)
        // differs from downloads(3, 3).
        bool operator==(const LimitSnapshot &) const = default;
        // The factories spare callers the nested braces around the variant and store the numbers
        // as given.
        static LimitSnapshot projects(qint64 currentCount, qint64 cap) { return {Projects{currentCount, cap}}; }
        static LimitSnapshot downloads(qint64 remaining, qint64 needed) { return {Downloads{remaining, needed}}; }
    };

// Makes a complete event without data. parameters() returns std::nullopt, so the backend gets no
// map, and two values of one such type always compare equal.
#define MELVARON_ANALYTICS_PLAIN_EVENT(Type, wireName)                                                                 \
    struct Type {                                                                                                      \
        static constexpr const char *eventName = wireName;                                                             \
        std::optional<QVariantMap> parameters() const { return std::nullopt; }                                         \
        bool operator==(const Type &) const = default;                                                                 \
    };
    // Each line defines one struct, which can be tracked only because it is also listed in Case.
    MELVARON_ANALYTICS_PLAIN_EVENT(Login, "login")
    MELVARON_ANALYTICS_PLAIN_EVENT(Logout, "logout")
    MELVARON_ANALYTICS_PLAIN_EVENT(FirstLogin, "first_login")
    MELVARON_ANALYTICS_PLAIN_EVENT(LoopEditorViewed, "loop_editor_viewed")
    MELVARON_ANALYTICS_PLAIN_EVENT(SongEditorViewed, "song_editor_viewed")
    MELVARON_ANALYTICS_PLAIN_EVENT(SwitchLoopToSong, "switch_loop_to_song")
    MELVARON_ANALYTICS_PLAIN_EVENT(SwitchSongToLoop, "switch_song_to_loop")
    MELVARON_ANALYTICS_PLAIN_EVENT(ProjectRefreshed, "project_refreshed")
    MELVARON_ANALYTICS_PLAIN_EVENT(FirstProjectSaved, "first_project_saved")
    MELVARON_ANALYTICS_PLAIN_EVENT(ProjectOpened, "project_opened")
    MELVARON_ANALYTICS_PLAIN_EVENT(ProjectDuplicated, "project_duplicated")
    MELVARON_ANALYTICS_PLAIN_EVENT(ProjectDeleted, "project_deleted")
    MELVARON_ANALYTICS_PLAIN_EVENT(AccountDeletionStarted, "account_deletion_started")
#undef MELVARON_ANALYTICS_PLAIN_EVENT

#define MELVARON_ANALYTICS_EVENT(Type, wireName)                                                                       \
    static constexpr const char *eventName = wireName;                                                                 \
    std::optional<QVariantMap> parameters() const;                                                                     \
    bool operator==(const Type &) const = default;

    struct ProjectGenerated {
        // Sent as one comma-separated text, cut to 100 characters.
        QStringList genres; // genre keys
        // The macro adds no data members, so the struct stays an aggregate and designated
        // initialisers keep working. Its first argument must be the enclosing struct, as it types
        // the operand of the defaulted comparison.
        MELVARON_ANALYTICS_EVENT(ProjectGenerated, "project_generated")
    };
    struct ProjectGeneratedWithGenre {
        // Sent at full length, unlike the joined genres above.
        QString genre;
        MELVARON_ANALYTICS_EVENT(ProjectGeneratedWithGenre, "project_generated_with_genre")
    };
    struct TrackMuteToggled {
        Stem stem{};
        bool muted = false;
        Editor editor{};
        MELVARON_ANALYTICS_EVENT(TrackMuteToggled, "track_mute_toggled")
    };
    struct MixerOpened {
        Editor editor{};
        MELVARON_ANALYTICS_EVENT(MixerOpened, "mixer_opened")
    };
    struct EffectChanged {
        Stem stem{};
        QString effectType;
        // Old and new values are text, so a caller turns a number into text first, for instance
        // with analyticsDecimalString(), where 0.5 becomes "0.50".
        QString oldValue;
        QString newValue;
        Editor editor{};
        MELVARON_ANALYTICS_EVENT(EffectChanged, "effect_changed")
    };
    struct TutorialComplete {
        TutorialOutcome outcome{};
        MELVARON_ANALYTICS_EVENT(TutorialComplete, "tutorial_complete")
    };
    struct TutorialBegin {
        TutorialSource source{};
        MELVARON_ANALYTICS_EVENT(TutorialBegin, "tutorial_begin")
    };
    struct SampleAction {
        SampleActionKind action{};
        Gesture gesture{};
        Stem stem{};
        // The optional texts are left out when unset. A set but empty string is still sent.
        std::optional<QString> pack;
        // Cut to 100 characters before sending.
        std::optional<QString> genre;
        std::optional<QString> oldPack;
        Editor editor{};
        MELVARON_ANALYTICS_EVENT(SampleAction, "sample_action")
    };
    struct PlaybackControl {
        AnalyticsScreen surface{};
        PlaybackAction action{};
        MELVARON_ANALYTICS_EVENT(PlaybackControl, "playback_control")
    };
    struct ProjectSettingChanged {
        ProjectSetting setting{};
        QString oldValue;
        QString newValue;
        Editor editor{};
        MELVARON_ANALYTICS_EVENT(ProjectSettingChanged, "project_setting_changed")
    };
    struct ProjectRenamed {
        Editor editor{};
        MELVARON_ANALYTICS_EVENT(ProjectRenamed, "project_renamed")
    };
    struct UndoRedo {
        UndoDirection direction{};
        Editor editor{};
        MELVARON_ANALYTICS_EVENT(UndoRedo, "undo_redo")
    };
    struct ProjectSaved {
        Editor editor{};
        // Unset means the count is not reported; 0 is reported as 0.
        std::optional<qint64> projectCount;
        std::optional<qint64> trackCount;
        MELVARON_ANALYTICS_EVENT(ProjectSaved, "project_saved")
    };
    struct LoopEditorExport {
        ExportFormat format{};
        qint64 creditsUsed = 0;
        qint64 dedupedCredits = 0;
        // Unset leaves downloads_remaining out of the event; the other counts are always sent, 0
        // included.
        std::optional<qint64> downloadsRemaining;
        qint64 trackCount = 0;
        MELVARON_ANALYTICS_EVENT(LoopEditorExport, "loop_editor_export")
    };
    struct LoopEditorDragExport {
        Stem stem{};
        qint64 creditsUsed = 0;
        qint64 dedupedCredits = 0;
        std::optional<qint64> downloadsRemaining;
        qint64 trackCount = 0;
        MELVARON_ANALYTICS_EVENT(LoopEditorDragExport, "loop_editor_drag_export")
    };
    struct PromptSearched {
        QString query;
        // A search without a stem sends no stem key.
        std::optional<Stem> stem;
        qint64 resultCount = 0;
        Editor editor{};
        MELVARON_ANALYTICS_EVENT(PromptSearched, "prompt_searched")
    };
    struct SamplePreviewed {
        Stem stem{};
        Editor editor{};
        MELVARON_ANALYTICS_EVENT(SamplePreviewed, "sample_previewed")
    };
    struct TimelineEdit {
        TimelineAction action{};
        // The stem and both values can be missing, so an edit may send just action and
        // block_count.
        std::optional<Stem> stem;
        std::optional<QString> oldValue;
        std::optional<QString> newValue;
        qint64 blockCount = 0;
        MELVARON_ANALYTICS_EVENT(TimelineEdit, "timeline_edit")
    };
    struct LimitReached {
        // Expands to three parameters: limit and the two numbers of the held alternative.
        LimitSnapshot limit;
        AnalyticsScreen surface{};
        MELVARON_ANALYTICS_EVENT(LimitReached, "limit_reached")
    };
    struct SongEditorExport {
        ExportType type{};
        ExportFormat format{};
        qint64 creditsUsed = 0;
        qint64 dedupedCredits = 0;
        std::optional<qint64> downloadsRemaining;
        qint64 trackCount = 0;
        MELVARON_ANALYTICS_EVENT(SongEditorExport, "song_editor_export")
    };
    struct BlockMenuOpened {
        Stem stem{};
        Editor editor{};
        MELVARON_ANALYTICS_EVENT(BlockMenuOpened, "block_menu_opened")
    };
    struct LanguageChanged {
        LanguageSelection language{};
        MELVARON_ANALYTICS_EVENT(LanguageChanged, "language_changed")
    };
    struct ProfileLinkOpened {
        ProfileLink link{};
        MELVARON_ANALYTICS_EVENT(ProfileLinkOpened, "profile_link_opened")
    };
#undef MELVARON_ANALYTICS_EVENT

    using Case =
        std::variant<Login, Logout, FirstLogin, LoopEditorViewed, SongEditorViewed, SwitchLoopToSong, SwitchSongToLoop,
                     ProjectGenerated, ProjectGeneratedWithGenre, TrackMuteToggled, MixerOpened, EffectChanged,
                     TutorialComplete, TutorialBegin, SampleAction, PlaybackControl, ProjectSettingChanged,
                     ProjectRenamed, ProjectRefreshed, UndoRedo, ProjectSaved, FirstProjectSaved, LoopEditorExport,
                     LoopEditorDragExport, PromptSearched, SamplePreviewed, TimelineEdit, LimitReached,
                     SongEditorExport, BlockMenuOpened, ProjectOpened, ProjectDuplicated, ProjectDeleted,
                     LanguageChanged, ProfileLinkOpened, AccountDeletionStarted>;

    // Takes an alternative of Case implicitly, so track() accepts an event struct directly. The
    // constraint rejects unrelated types and AnalyticsEvent itself: without it, copying a
    // non-const event would prefer this template over the copy constructor and fail to build.
    template <typename T, typename = std::enable_if_t<std::is_constructible_v<Case, T &&>>> AnalyticsEvent(T &&c)
        : value(std::forward<T>(c))
    {
    }

    // Public, so callers can inspect the held event with std::visit or std::get_if.
    Case value;
    // Events are equal when they hold the same struct type with equal fields; two MixerOpened
    // events with different editors are not.
    bool operator==(const AnalyticsEvent &) const = default;

    QString name() const;
    // Gives std::nullopt for events without data and a map for the rest.
    std::optional<QVariantMap> parameters() const;
};

// Variadic, because the preprocessor splits arguments at commas even inside the braces of
// std::pair. It is used after AnalyticsEvent, as these specialisations must stand at namespace
// scope and the nested enumerations must be known by then.
#define MELVARON_RAW(E, ...)                                                                                           \
    template <> struct RawValues<E> {                                                                                  \
        static constexpr std::array cases{__VA_ARGS__};                                                                \
    };
// A table must come before the first use that instantiates RawValues for its enumeration, or the
// program is ill-formed, so the tables belong in this header next to the enumerations. A new
// enumerator needs its pair here.
MELVARON_RAW(AnalyticsEvent::Editor, std::pair{AnalyticsEvent::Editor::loop, "loop"},
             std::pair{AnalyticsEvent::Editor::song, "song"})
MELVARON_RAW(AnalyticsEvent::TutorialOutcome, std::pair{AnalyticsEvent::TutorialOutcome::completed, "completed"},
             std::pair{AnalyticsEvent::TutorialOutcome::skipped, "skipped"})
MELVARON_RAW(AnalyticsEvent::TutorialSource, std::pair{AnalyticsEvent::TutorialSource::firstOpen, "first_open"},
             std::pair{AnalyticsEvent::TutorialSource::menu, "menu"})
MELVARON_RAW(AnalyticsEvent::SampleActionKind, std::pair{AnalyticsEvent::SampleActionKind::change, "change"},
             std::pair{AnalyticsEvent::SampleActionKind::refresh, "refresh"},
             std::pair{AnalyticsEvent::SampleActionKind::addTrack, "add_track"},
             std::pair{AnalyticsEvent::SampleActionKind::removeTrack, "remove_track"},
             std::pair{AnalyticsEvent::SampleActionKind::previewToTrack, "preview_to_track"})
MELVARON_RAW(AnalyticsEvent::Gesture, std::pair{AnalyticsEvent::Gesture::swipe, "swipe"},
             std::pair{AnalyticsEvent::Gesture::button, "button"})
MELVARON_RAW(AnalyticsEvent::PlaybackAction, std::pair{AnalyticsEvent::PlaybackAction::play, "play"},
             std::pair{AnalyticsEvent::PlaybackAction::pause, "pause"},
             std::pair{AnalyticsEvent::PlaybackAction::rewind, "rewind"})
MELVARON_RAW(AnalyticsEvent::ProjectSetting, std::pair{AnalyticsEvent::ProjectSetting::bpm, "bpm"},
             std::pair{AnalyticsEvent::ProjectSetting::key, "key"})
MELVARON_RAW(AnalyticsEvent::UndoDirection, std::pair{AnalyticsEvent::UndoDirection::undo, "undo"},
             std::pair{AnalyticsEvent::UndoDirection::redo, "redo"})
MELVARON_RAW(AnalyticsEvent::ExportFormat, std::pair{AnalyticsEvent::ExportFormat::wav, "wav"},
             std::pair{AnalyticsEvent::ExportFormat::m4a, "m4a"})
MELVARON_RAW(AnalyticsEvent::ExportType, std::pair{AnalyticsEvent::ExportType::masteredMix, "mastered_mix"},
             std::pair{AnalyticsEvent::ExportType::unmasteredMix, "unmastered_mix"},
             std::pair{AnalyticsEvent::ExportType::stems, "stems"})
MELVARON_RAW(AnalyticsEvent::TimelineAction, std::pair{AnalyticsEvent::TimelineAction::appendBlock, "append_block"},
             std::pair{AnalyticsEvent::TimelineAction::removeBlock, "remove_block"},
             std::pair{AnalyticsEvent::TimelineAction::duplicateBlock, "duplicate_block"},
             std::pair{AnalyticsEvent::TimelineAction::deleteBlock, "delete_block"},
             std::pair{AnalyticsEvent::TimelineAction::strengthChange, "strength_change"},
             std::pair{AnalyticsEvent::TimelineAction::outroToggle, "outro_toggle"})
MELVARON_RAW(AnalyticsEvent::LanguageSelection, std::pair{AnalyticsEvent::LanguageSelection::english, "en"},
             std::pair{AnalyticsEvent::LanguageSelection::japanese, "ja"},
             std::pair{AnalyticsEvent::LanguageSelection::system, "system"})
MELVARON_RAW(AnalyticsEvent::ProfileLink, std::pair{AnalyticsEvent::ProfileLink::faq, "faq"},
             std::pair{AnalyticsEvent::ProfileLink::feedback, "feedback"},
             std::pair{AnalyticsEvent::ProfileLink::terms, "terms"},
             std::pair{AnalyticsEvent::ProfileLink::license, "license"},
             std::pair{AnalyticsEvent::ProfileLink::privacy, "privacy"},
             std::pair{AnalyticsEvent::ProfileLink::account, "account"})
#undef MELVARON_RAW

// "%.2f" of the value, always with a decimal point; none gives "0.00".
QString analyticsDecimalString(std::optional<double> value);
