#pragma once

// One image asset of the resource bundle, named by its asset name. Screens take the
// members of the namespaces below (AppImageResource::Icons::Tab::create()) and never
// spell an asset name; QML reads the same members from AppImages.iconsTab.create (the kit's
// AppImages, CoreUI/AppImages.h).

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

struct AppImageResource {
    Q_GADGET
    Q_PROPERTY(QString resource MEMBER resource CONSTANT)
public:
    QString resource; // the asset name, e.g. "Icons/common/add"

    bool operator==(const AppImageResource &) const = default;

    // "image://coreui/<asset>": the picture as drawn; with a tint, a template image
    // recoloured to that colour.
    QUrl url() const;
    QUrl tintedUrl(const QColor &tint) const;

    struct Icons {
        struct Menu;
        struct Tab;
        struct Common;
    };
    struct Effects;
    struct Images;
};

// The asset tables keep their hand layout: the formatter breaks them inside entries.
// clang-format off
#define CORE_UI_ICONS_MENU(X)                                                                      \
    X(duplicate, "Icons/Menu/Duplicate") X(save, "Icons/Menu/Save") X(trash, "Icons/Menu/Trash")   \
    X(sampleMenu, "Icons/Menu/sample-menu")

#define CORE_UI_ICONS_TAB(X)                                                                       \
    X(create, "Icons/tab/create") X(createFill, "Icons/tab/create-fill")                           \
    X(project, "Icons/tab/project") X(projectFill, "Icons/tab/project-fill")                       \
    X(profile, "Icons/tab/profile") X(profileFill, "Icons/tab/profile-fill")

#define CORE_UI_ICONS_COMMON(X)                                                                    \
    X(add, "Icons/common/add") X(addNew, "Icons/common/add_new")                                   \
    X(calendarDownload, "Icons/common/calendar-download") X(cardIcon, "Icons/common/card-icon")    \
    X(check, "Icons/common/check") X(copy, "Icons/common/copy") X(cut, "Icons/common/cut")         \
    X(delete_, "Icons/common/delete") X(download, "Icons/common/download")                         \
    X(effect, "Icons/common/effect") X(filterHorizontal, "Icons/common/filter-horizontal")         \
    X(folderMusic, "Icons/common/folder-music") X(tiledLayoutIcon, "Icons/common/tiled-layout")    \
    X(logo, "Icons/common/Logo") X(logout02, "Icons/common/logout-02")                             \
    X(metronome, "Icons/common/metronome")                                                         \
    X(microphoneSolid, "Icons/common/microphone-solid")                                            \
    X(minusCircleSolid, "Icons/common/minus-circle-solid") X(music, "Icons/common/music")          \
    X(navArrowLeft, "Icons/common/nav-arrow-left") X(navArrowRight, "Icons/common/nav-arrow-right")\
    X(openNewWindow, "Icons/common/open-new-window") X(pauseSolid, "Icons/common/pause-solid")     \
    X(playSolid, "Icons/common/play-solid") X(plusCircle, "Icons/common/plus-circle")              \
    X(plusCircleSolid, "Icons/common/plus-circle-solid") X(redo, "Icons/common/redo")              \
    X(refresh, "Icons/common/refresh") X(removeSquare, "Icons/common/remove-square")               \
    X(settings01, "Icons/common/settings-01") X(skipPrevSolid, "Icons/common/skip-prev-solid")     \
    X(soundHigh, "Icons/common/sound-high") X(soundHighSolid, "Icons/common/sound-high-solid")     \
    X(soundLow, "Icons/common/sound-low") X(soundMin, "Icons/common/sound-min")                    \
    X(soundOff, "Icons/common/sound-off") X(squareSolid, "Icons/common/square-solid")              \
    X(undo, "Icons/common/undo") X(volume, "Icons/common/volume")                                  \
    X(volumeMute, "Icons/common/volume_mute") X(warningTriangle, "Icons/common/warning-triangle")  \
    X(warningTriangleSolid, "Icons/common/warning-triangle-solid") X(xmark, "Icons/common/xmark")

#define CORE_UI_EFFECTS(X)                                                                         \
    X(velvet, "Effects/Velvet") X(prism, "Effects/Prism") X(haze, "Effects/Haze")                  \
    X(grit, "Effects/Grit") X(neon, "Effects/Neon") X(orbit, "Effects/Orbit")

#define CORE_UI_IMAGES(X)                                                                          \
    X(acousticCard, "Images/acoustic-card") X(afroCard, "Images/afro-card")                        \
    X(ambientCard, "Images/ambient-card") X(cityPopCard, "Images/city-pop-card")                   \
    X(drumNBassCard, "Images/drum-n-bass-card") X(funkCard, "Images/funk-card")                    \
    X(hipHopCard, "Images/hip-hop-card") X(houseCard, "Images/house-card")                         \
    X(jazzCard, "Images/jazz-card") X(loFiCard, "Images/lo-fi-card")                               \
    X(orchestraCard, "Images/orchestra-card") X(popCard, "Images/pop-card")                        \
    X(rnbCard, "Images/rnb-card") X(rockCard, "Images/rock-card")                                  \
    X(technoCard, "Images/techno-card") X(trapCard, "Images/trap-card")                            \
    X(noProjectImages, "Images/no-project-images")                                                 \
    X(songEditorBackground, "Images/song-editor-background")                                       \
    X(promptViewBackground, "Images/prompt-view-background")

// clang-format on

#define CORE_UI_DECLARE_MEMBER(member, asset) static AppImageResource member();
struct AppImageResource::Icons::Menu {
    CORE_UI_ICONS_MENU(CORE_UI_DECLARE_MEMBER)
};
struct AppImageResource::Icons::Tab {
    CORE_UI_ICONS_TAB(CORE_UI_DECLARE_MEMBER)
};
struct AppImageResource::Icons::Common {
    CORE_UI_ICONS_COMMON(CORE_UI_DECLARE_MEMBER)
};
struct AppImageResource::Effects {
    CORE_UI_EFFECTS(CORE_UI_DECLARE_MEMBER)
};
struct AppImageResource::Images {
    CORE_UI_IMAGES(CORE_UI_DECLARE_MEMBER)
};
#undef CORE_UI_DECLARE_MEMBER

namespace AppImageAssets {
// The image provider the kit installs in each QML engine; the URLs above name it.
inline constexpr char imageProviderId[] = "coreui";
// The symbol without a member: the new-stem menu's record icon.
inline constexpr char record[] = "Icons/common/record";
// Glyphs that stand in for the desktop's system symbols.
inline constexpr char systemMinus[] = "Icons/system/minus";
inline constexpr char systemPlus[] = "Icons/system/plus";
inline constexpr char systemPlayFill[] = "Icons/system/play-fill";
inline constexpr char systemXmarkCircleFill[] = "Icons/system/xmark-circle-fill";
inline constexpr char systemArrowUp[] = "Icons/system/arrow-up";
inline constexpr char systemMusicNoteList[] = "Icons/system/music-note-list";

// Every asset name of the bundle: the members, "record" and the system glyphs.
QStringList allAssetNames();
} // namespace AppImageAssets
