#pragma once

// The app language: English, Japanese, or none (follow the system's preferred
// language). Stored in the user defaults under "preferredLanguage" as "en" or
// "ja"; every write posts "AppLanguageDidChange" with the model as object.
// The model installs the resolution of the bilingual text picker (Localized.h).
// Lives on the main thread; the selection may be read from any thread.

#include "Core/Client/UserDefaultsClient.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Entity/RawValue.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <optional>

enum class AppLanguageSelection { english, japanese };

template <> struct RawValues<AppLanguageSelection> {
    static constexpr std::array cases{std::pair{AppLanguageSelection::english, "en"},
                                      std::pair{AppLanguageSelection::japanese, "ja"}};
};

class AppLanguageModel : public QObject {
    Q_OBJECT
    // "en", "ja", or "" for the system's language.
    Q_PROPERTY(QString selectionCode READ selectionCode WRITE setSelectionCode NOTIFY selectionChanged)
    // The resolved language, "en" or "ja": bind texts to it so they follow a change.
    Q_PROPERTY(QString languageCode READ languageCode NOTIFY selectionChanged)
    Q_PROPERTY(bool isJapanese READ isJapanese NOTIFY selectionChanged)

public:
    explicit AppLanguageModel(UserDefaultsClient userDefaults, QObject *parent = nullptr);

    std::optional<AppLanguageSelection> selection() const;
    // Stores, persists and posts "AppLanguageDidChange" on every write;
    // selectionChanged() only when the value changes.
    void setSelection(std::optional<AppLanguageSelection> selection);

    QString selectionCode() const;
    void setSelectionCode(const QString &code); // unknown codes mean the system's language
    QString languageCode() const;
    bool isJapanese() const;

signals:
    void selectionChanged();

private:
    struct State {
        mutable std::mutex mutex;
        std::optional<AppLanguageSelection> selection;
    };
    std::shared_ptr<State> m_state;
    UserDefaultsClient m_userDefaults;
};

// The live model reads the live user defaults; the application creates it on the
// main thread before any other reader.
template <> struct DependencyKey<AppLanguageModel> {
    using Value = std::shared_ptr<AppLanguageModel>;
    static Value liveValue();
    static Value testValue();
};
