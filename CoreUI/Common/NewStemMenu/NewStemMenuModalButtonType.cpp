/*
 * Supplies the new-stem menu's rows: each entry's raw number, its title in the app language and
 * its icon. The QML model and the raw-value lookup walk the same entry list, so an entry left out
 * of it would be missing from both.
 */
#include "CoreUI/Common/NewStemMenu/NewStemMenuModalButtonType.h"

#include "Core/Environment/Localized.h"
#include "Core/Environment/LanguageState.h"

namespace NewStemMenu {

QList<NewStemMenuModalButtonType> allCases()
{
    return {NewStemMenuModalButtonType::add, NewStemMenuModalButtonType::recording};
}

std::optional<NewStemMenuModalButtonType> fromRawValue(int raw)
{
    // Matching against the listed entries, rather than casting, keeps an unlisted number from
    // becoming an enum value: 1 gives recording, 2 gives nullopt.
    for (auto type : allCases())
        if (int(type) == raw)
            return type;
    return std::nullopt;
}

QString title(NewStemMenuModalButtonType type)
{
    switch (type) {
    case NewStemMenuModalButtonType::add:
        return Localization::localized(QStringLiteral("Add stems"), QStringLiteral("ステムを追加"));
    case NewStemMenuModalButtonType::recording:
        return Localization::localized(QStringLiteral("Recording"), QStringLiteral("録音"));
    }
    return {};
}

AppImageResource icon(NewStemMenuModalButtonType type)
{
    return type == NewStemMenuModalButtonType::add ? AppImageResource::Icons::Common::add()
                                                   : AppImageResource{QString::fromLatin1(AppImageAssets::record)};
}

} // namespace NewStemMenu

NewStemMenuModel::NewStemMenuModel(QObject *parent)
    : QObject(parent)
{
    // The rows are not stored. The signal makes QML read rows() again, which fetches the titles in
    // the new language.
    connect(&LanguageState::shared(), &LanguageState::changed, this, &NewStemMenuModel::rowsChanged);
}

QVariantList NewStemMenuModel::rows() const
{
    QVariantList rows;
    for (auto type : NewStemMenu::allCases())
        rows.append(QVariantMap{{QStringLiteral("rawValue"), int(type)},
                                {QStringLiteral("title"), NewStemMenu::title(type)},
                                {QStringLiteral("icon"), QVariant::fromValue(NewStemMenu::icon(type))}});
    return rows;
}
